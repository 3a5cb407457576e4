// The panel: Tab and Shift+Tab in tabStop order with the nested wrap rules, Ctrl+Tab, keys that
// climb from panel to panel before the hot keys, and sibling keys forwarded into a panel.
#include "Device/ZIRurivarov/Controls/Tests/ScrollControlsFixture.h"

namespace HY::ScrollTesting {
namespace {

// Builds small trees of panels from descriptors, makes each the window's root control and sends
// key presses through the window, as a user's keys would arrive. The result is read as the name of
// the focused control, or as the commands that CommandPart writes to the log. The factory creates
// those parts itself and cannot hand them the log, so they reach it through this pointer, which
// the fixture sets and clears. A test installs its tree first, then gives one field the focus, and
// only then sends keys.
Strings* g_log = nullptr;

// A part that logs the commands its key bindings send it.
class CommandPart : public Testing::TestControl {
public:
    using Testing::TestControl::TestControl;
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n) override
    {
        // Only commands that arrive without a sender are logged, in the form "innerKeys
        // NID_CMD_B"; each notification still goes on to the base class.
        if (!sender && g_log != nullptr && std::u16string_view(n->GetID()).starts_with(u"NID_CMD"))
            g_log->push_back(Narrow(GetName().GetBuffer()) + " " + Narrow(n->GetID()));
        return Testing::TestControl::HandleNotification(sender, n);
    }
};

constexpr const char16_t* kCommandPart = u"Test.CommandPart";

// Takes a virtual-key code, such as 9 for Tab or 0x42 for B, with the modifier bits held along
// with it.
RCPtr<LKeyParam> Key(uint32_t vk, uint32_t modifiers = 0)
{
    return LKeyParam::MakeKeyParam(LKeyParam::FromKey(vk, true, false, modifiers), true);
}

class PanelTest : public ScrollControlsTest {
protected:
    PanelTest()
    {
        g_log = &log;
        env.Factory().RegisterControlClass(kCommandPart, &LControl::Create<CommandPart>);
    }
    // Cleared so that a part notified while the rest is torn down finds null and logs nothing.
    ~PanelTest() override { g_log = nullptr; }

    // Makes the descriptor the window's root control.
    RCPtr<LPanel> Install(const DescriptorBuilder& b)
    {
        // Created with the window itself as owner, so the outermost panel has no parent panel; the
        // wrap rule and the sibling key test depend on that. The result is null if the
        // descriptor's class is not a panel.
        RCPtr<LControl> out;
        env.Factory().CreateControlForDescriptor(out, b.Get(), root);
        root->SetRootControl(out);
        return RCPtr<LPanel>(dynamic_cast<LPanel*>(out.Get()));
    }
    // Names must be unique within the installed tree, since exactly one match is expected.
    LControl& Find(const char16_t* name) const
    {
        RCPtrArray<LControl> found;
        root->GetRootControl()->FindDescendantsByName(name, found);
        EXPECT_EQ(found.GetCount(), 1u) << Narrow(name);
        return *found.GetAt(0);
    }
    std::string Focused() const
    {
        const RCPtr<LControl> f = root->GetFocusControl();
        // A word in place of an empty name, so a failed comparison shows that the focus was lost.
        return f ? Narrow(f->GetName().GetBuffer()) : "none";
    }
    std::string Press(uint32_t vk, uint32_t modifiers = 0)
    {
        root->HandleKey(Key(vk, modifiers));
        return Focused();
    }
    // Tab stop and position are given separately, and child order is the order of the Child calls,
    // so a test can make all three disagree.
    static DescriptorBuilder Field(const std::string& name, int32_t tabStop, double x)
    {
        DescriptorBuilder b = Part(kPart, name, x, 0, 10, 10);
        b.TabStop(tabStop);
        return b;
    }
};

TEST_F(PanelTest, TabFollowsTabStopsAndTheTopLevelPanelWrapsRound)
{
    // The tab stops put the children c, a, d, e, b, whatever their order in the child list (d
    // and e share a stop and keep their order).
    DescriptorBuilder top = Part(u"Framework.Panel", "top", 0, 0, 300, 300);
    top.Child(Field("a", 2, 0)).Child(Field("b", 4, 20)).Child(Field("c", 1, 40));
    top.Child(Field("d", 3, 60)).Child(Field("e", 3, 80));
    Install(top);
    Find(u"c").SetFocus(true);
    EXPECT_EQ(Press(9), "a");
    EXPECT_EQ(Press(9), "d");
    EXPECT_EQ(Press(9), "e");
    EXPECT_EQ(Press(9), "b");
    EXPECT_EQ(Press(9), "c") << "the top-level panel wraps round";
    EXPECT_EQ(Press(9, KeyCode::kShift), "b");
    EXPECT_EQ(Press(9, KeyCode::kShift), "e");
    // A hidden or disabled field is passed over.
    Find(u"d").SetVisible(false);
    Find(u"b").SetEnabled(false);
    // With d hidden and b disabled only c, a and e are left: back from e to a, to c, and then
    // round past b to e.
    EXPECT_EQ(Press(9, KeyCode::kShift), "a");
    EXPECT_EQ(Press(9, KeyCode::kShift), "c");
    EXPECT_EQ(Press(9, KeyCode::kShift), "e");
}

// top: x | inner [i1 i2] | y, in that tab order.
class NestedPanelTest : public PanelTest {
protected:
    NestedPanelTest()
    {
        DescriptorBuilder inner = Part(u"Framework.Panel", "inner", 0, 50, 200, 100);
        inner.TabStop(1);
        inner.Child(Field("i1", 0, 0)).Child(Field("i2", 1, 20));
        DescriptorBuilder top = Part(u"Framework.Panel", "top", 0, 0, 300, 300);
        // Added in reverse of the tab stops, so a panel that went by child order would fail.
        top.Child(Field("y", 2, 0)).Child(inner).Child(Field("x", 0, 20));
        panel = Install(top);
    }
    RCPtr<LPanel> panel;
};

TEST_F(NestedPanelTest, TabLeavesANestedPanelForItsNextSiblingInsteadOfWrapping)
{
    Find(u"x").SetFocus(true);
    EXPECT_EQ(Press(9), "i1") << "into the panel, its first field";
    EXPECT_EQ(Press(9), "i2");
    EXPECT_EQ(Press(9), "y") << "past the nested panel's last field: its next sibling";
    EXPECT_EQ(Press(9), "x") << "the top-level panel wraps";
    EXPECT_EQ(Press(9, KeyCode::kShift), "y");
    EXPECT_EQ(Press(9, KeyCode::kShift), "i2") << "Shift+Tab enters at the last field";
    EXPECT_EQ(Press(9, KeyCode::kShift), "i1");
    EXPECT_EQ(Press(9, KeyCode::kShift), "x") << "out at the front as well";
}

TEST_F(NestedPanelTest, CtrlTabSkipsTheRestOfTheCurrentPanel)
{
    Find(u"i1").SetFocus(true);
    // i2 is still ahead in the inner panel but is skipped; the backward case below likewise passes
    // i1 on its way to x.
    EXPECT_EQ(Press(9, KeyCode::kCtrl), "y");
    Find(u"i2").SetFocus(true);
    EXPECT_EQ(Press(9, KeyCode::kCtrl | KeyCode::kShift), "x");
}

TEST_F(PanelTest, KeysClimbFromPanelToPanelInnermostFirst)
{
    DescriptorBuilder innerKeys = Part(kCommandPart, "innerKeys", 100, 0, 10, 10);
    // The property name ends in the command to send and its value is the key that sends it. Both
    // key parts bind Ctrl+B, and only the outer one binds Ctrl+C.
    innerKeys.Text(u"LHK.Control.NID_CMD_B", u"Ctrl+VKEY_B");
    DescriptorBuilder outerKeys = Part(kCommandPart, "outerKeys", 200, 0, 10, 10);
    outerKeys.Text(u"LHK.Control.NID_CMD_B", u"Ctrl+VKEY_B").Text(u"LHK.Control.NID_CMD_C", u"Ctrl+VKEY_C");
    // The focused field sits one panel deeper than innerKeys and two deeper than outerKeys, and
    // its own panel binds nothing, so both keys have to climb.
    DescriptorBuilder innermost = Part(u"Framework.Panel", "innermost", 0, 0, 50, 50);
    innermost.Child(Field("edit", 0, 0));
    DescriptorBuilder inner = Part(u"Framework.Panel", "inner", 0, 50, 200, 100);
    inner.Child(innermost).Child(innerKeys);
    DescriptorBuilder top = Part(u"Framework.Panel", "top", 0, 0, 300, 300);
    top.Child(inner).Child(outerKeys);
    Install(top);
    Find(u"edit").SetFocus(true);
    // Drops anything logged while the tree was built and the focus set.
    log.clear();
    root->HandleKey(Key(0x42, KeyCode::kCtrl));
    // Comparing the whole log also proves that outerKeys, bound to the same key, was not sent the
    // command as well.
    EXPECT_EQ(log, (Strings{"innerKeys NID_CMD_B"})) << "the nearer panel's binding wins";
    log.clear();
    root->HandleKey(Key(0x43, KeyCode::kCtrl));
    EXPECT_EQ(log, (Strings{"outerKeys NID_CMD_C"})) << "passed up through two panels";
    log.clear();
    // From the outer panel's side nothing goes down into the inner panel's own bindings twice.
    Find(u"outerKeys").SetFocus(true);
    root->HandleKey(Key(0x42, KeyCode::kCtrl));
    EXPECT_EQ(log, (Strings{"outerKeys NID_CMD_B"}));
}

TEST_F(PanelTest, SiblingKeysReachIntoAPanel)
{
    // A scroll bar inside a panel answers the arrow keys of a field beside the panel.
    DescriptorBuilder inner = Part(u"Framework.Panel", "inner", 100, 0, 50, 200);
    inner.Child(Bar("bar", 1, 132));
    DescriptorBuilder top = Part(u"Framework.Panel", "top", 0, 0, 300, 300);
    top.Child(Field("edit", 0, 0)).Child(inner);
    Install(top);
    // The cast to a reference throws if the control is not a scroll bar, so a wrong class cannot
    // go unnoticed.
    auto& bar = dynamic_cast<LScrollbar&>(Find(u"bar"));
    // Starts in the middle, so that both the small step to 0.52 and the jump to 1.0 show as
    // changes.
    bar.SetValue(0.5);
    Find(u"edit").SetFocus(true);
    root->HandleKey(Key(0x28));
    EXPECT_DOUBLE_EQ(bar.GetValue(), 0.52);
    root->HandleKey(Key(0x23));
    EXPECT_DOUBLE_EQ(bar.GetValue(), 1.0);
    // The bar answered without taking the focus from the field.
    EXPECT_EQ(Focused(), "edit");
}

TEST_F(PanelTest, OnlyAPanelWithAParentListensToItsParent)
{
    DescriptorBuilder top = Part(u"Framework.Panel", "top", 0, 0, 300, 300);
    top.Child(Part(u"Framework.Panel", "inner", 0, 0, 50, 50));
    RCPtr<LPanel> panel = Install(top);
    // The pool holds the clients registered on the outer panel for this notification. One
    // registration means the inner panel is listening and the outer one, which has no parent, has
    // added none of its own.
    const LNotificationDistributor::ClientPoolRCPtr pool =
        panel->FindClientPool(LNotification::InternID(u"NID_SIBLING_KEY"));
    ASSERT_TRUE(pool);
    EXPECT_EQ(pool->GetRegistrationCount(), 1u) << "the inner panel";
    EXPECT_EQ(dynamic_cast<LPanel*>(&Find(u"inner"))->GetParent(), panel.Get());
}

} // namespace
} // namespace HY::ScrollTesting
