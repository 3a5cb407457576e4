// Hit testing (drawing order, overflow, z-order, transparency) and Tab navigation of the control
// tree, inside a root window.
#include "Device/ZIRurivarov/ControlBase/Control.h"

#include <gtest/gtest.h>

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/Application/Testing/WindowTestKit.h"
#include "Device/ZIRurivarov/System/KeyParam.h"

namespace HY {
namespace {

using Testing::FakeWindowServices;
using Testing::RecordingControl;

// Fixture for a root window over fake window services, with a 100 x 100 recording control as its
// root control. The tests hang their own controls below top and ask root for hits and focus.
class ControlTreeTest : public ::testing::Test {
protected:
    ControlTreeTest() { root->SetRootControl(RCPtr<LControl>(top.Get())); }
    // The destructor body runs before any member is destroyed, so the tree leaves the root window
    // while window and log still exist.
    ~ControlTreeTest() override { root->SetRootControl(nullptr); }

    // Bounds are relative to the parent, and the order of the Add calls is the order among
    // siblings, so a control added later lies above an earlier one of equal z.
    RCPtr<RecordingControl> Add(const RCPtr<RecordingControl>& parent, const char* name, const RectD& bounds)
    {
        RCPtr<RecordingControl> c = RecordingControl::Make(log, name, bounds);
        RCPtr<LControl>(c.Get())->SetParent(parent);
        return c;
    }
    // For tests that need only the control and not the local point. The raw pointer is meant for
    // comparison, as the reference behind it ends with the statement.
    LControl* Hit(int32_t x, int32_t y)
    {
        PointL local{};
        return root->GetControlAtPoint({x, y}, local, false).Get();
    }
    // The key code 9 sits in the upper half of the word and the modifiers are ORed in as flag
    // bits. With fromWindow true the key counts as coming from the window; false stands for one
    // passed up by a child container.
    RCPtr<LKeyParam> Tab(bool shift, bool control, bool fromWindow)
    {
        // The key-down form of the Tab key.
        uint32_t word = (9u << 16) | KeyCode::kVirtualKeyFormBit;
        if (shift)
            word |= KeyCode::kShiftBit;
        if (control)
            word |= KeyCode::kCtrlBit;
        return LKeyParam::MakeKeyParam(KeyCode::FromWords(word, 0, 0), fromWindow);
    }

    // Members are built in declaration order: log must precede top, which records into it, and
    // window must precede root, which is given its address.
    std::vector<std::string> log;
    FakeWindowServices window;
    RCPtr<LRootWindow> root = LRootWindow::Create(nullptr, &window);
    RCPtr<RecordingControl> top = RecordingControl::Make(log, "top", {0, 0, 100, 100});
};

TEST_F(ControlTreeTest, LaterChildrenLieOnTopAndTransparencyPassesThrough)
{
    RCPtr<RecordingControl> panel = Add(top, "panel", {10, 10, 50, 50});
    RCPtr<RecordingControl> under = Add(panel, "under", {0, 0, 30, 30});
    RCPtr<RecordingControl> over = Add(panel, "over", {10, 10, 30, 30});
    RCPtr<RecordingControl> empty = Add(panel, "empty", {40, 40, 0, 10});
    Add(empty, "inEmpty", {0, 0, 10, 10});

    PointL local{};
    // Panel starts at 10 and over at 10 inside it, so over's origin is (20, 20) in the root and
    // the point 25 becomes 5 in local coordinates.
    EXPECT_EQ(root->GetControlAtPoint({25, 25}, local, false).Get(), static_cast<LControl*>(over.Get()));
    EXPECT_EQ(local, (PointL{5, 5}));
    // In panel coordinates this is (2, 2), which under covers but over, starting at 10, does not.
    EXPECT_EQ(Hit(12, 12), under.Get());
    // In panel coordinates this is (42, 42), past the ends of under (30) and over (40). Only
    // inEmpty would cover it, if the zero width of its parent did not rule it out.
    EXPECT_EQ(Hit(52, 52), panel.Get()) << "a control with width 0 and its children are never hit";

    // Each flag set from here on removes one more layer at the same point: over, then under, then
    // panel together with top, until nothing is left to hit.
    over->transparent = true;
    EXPECT_EQ(Hit(25, 25), under.Get());
    under->transparent = true;
    EXPECT_EQ(Hit(25, 25), panel.Get());
    panel->transparent = top->transparent = true;
    EXPECT_EQ(Hit(25, 25), nullptr);

    // Over takes hits again here, so the null below can come only from SetIgnoreHits.
    over->transparent = false;
    over->SetIgnoreHits(true);
    EXPECT_EQ(Hit(25, 25), nullptr) << "a control being dragged is not hit";
}

TEST_F(ControlTreeTest, UnclippedControlsOverflowAndTheLargerEffectiveZWins)
{
    // In root coordinates panel spans 10 to 30, high and low both span 25 to 55 on each axis, and
    // clipped spans 25 to 55 across and 10 to 20 down.
    RCPtr<RecordingControl> panel = Add(top, "panel", {10, 10, 20, 20});
    RCPtr<RecordingControl> high = Add(panel, "high", {15, 15, 30, 30});
    RCPtr<RecordingControl> low = Add(panel, "low", {15, 15, 30, 30});
    RCPtr<RecordingControl> clipped = Add(panel, "clipped", {15, 0, 30, 10});
    high->SetClip(false);
    high->SetZOrder(5);
    low->SetClip(false);
    low->SetZOrder(2);
    EXPECT_EQ(panel->GetUnclippedDescendants(), 2);
    // The count covers descendants at any depth: top sees both controls although its direct child,
    // panel, is itself clipped.
    EXPECT_EQ(top->GetUnclippedDescendants(), 2);

    EXPECT_EQ(Hit(45, 45), high.Get()) << "outside the parent; earlier in drawing order but higher z";
    EXPECT_EQ(Hit(45, 15), top.Get()) << "a clipped child is not hit outside its parent";
    EXPECT_EQ(Hit(28, 12), clipped.Get());

    // Once clipped, high ends at panel's edge at 30, so low is the only one left that reaches 45.
    high->SetClip(true);
    EXPECT_EQ(Hit(45, 45), low.Get());
    EXPECT_EQ(panel->GetUnclippedDescendants(), 1);
    // Detaching a subtree must also take its unclipped controls off the count of every ancestor,
    // not just of the direct parent.
    low->SetParent(nullptr);
    EXPECT_EQ(top->GetUnclippedDescendants(), 0);
    EXPECT_EQ(Hit(45, 45), top.Get());
}

TEST_F(ControlTreeTest, TabWrapsInsideAContainerAndPassesUpFromItsEnds)
{
    RCPtr<RecordingControl> group = Add(top, "group", {0, 0, 50, 50});
    RCPtr<RecordingControl> a = Add(group, "a", {0, 0, 10, 10});
    RCPtr<RecordingControl> b = Add(group, "b", {10, 0, 10, 10});
    RCPtr<RecordingControl> hidden = Add(group, "hidden", {20, 0, 10, 10});
    RCPtr<RecordingControl> c = Add(group, "c", {30, 0, 10, 10});
    RCPtr<RecordingControl> after = Add(top, "after", {60, 0, 10, 10});
    hidden->SetVisible(false);
    auto focus = [this] { return root->GetFocusControl().Get(); };

    // Keys from the window wrap among the group's own children and skip what is hidden.
    b->SetFocus(true);
    // The steps are chained, each starting from the focus the last one left: b to c past hidden, c
    // round to a, a back round to c, c back to b past hidden.
    struct Step {
        bool shift;
        LControl* expected;
    } steps[] = {{false, c.Get()}, {false, a.Get()}, {true, c.Get()}, {true, b.Get()}};
    for (const Step& s : steps) {
        RCPtr<LControl> from = root->GetFocusControl();
        from->OnKey(Tab(s.shift, false, true));
        EXPECT_EQ(focus(), s.expected);
    }

    // A key passed up by a child container (flag false) leaves at the last child: the group
    // records itself and the top control moves on to the next sibling.
    c->SetFocus(true);
    RCPtr<LKeyParam> key = Tab(false, false, false);
    // The list names the controls the key has already passed through, innermost first; group finds
    // c here and sees that it is the last child.
    key->targetControls.Add(RCPtr<LControl>(c.Get()));
    group->MoveFocus(key);
    EXPECT_EQ(focus(), after.Get());
    // An assertion that stops the test, because the next line indexes the second entry.
    ASSERT_EQ(key->targetControls.GetCount(), 2u);
    EXPECT_EQ(key->targetControls[1].Get(), static_cast<LControl*>(group.Get()));

    // Shift from the first child leaves backwards the same way, into the group's last child.
    a->SetFocus(true);
    // A fresh key is needed, since the first one already carries the records of its own way up.
    key = Tab(true, false, false);
    key->targetControls.Add(RCPtr<LControl>(a.Get()));
    group->MoveFocus(key);
    // Top has just two children, group and after, so a step back from group wraps round to after.
    EXPECT_EQ(focus(), after.Get());
}

TEST_F(ControlTreeTest, ControlTabLeavesTheContainerAndReachesTheWindowAsPlainTab)
{
    RCPtr<RecordingControl> a = Add(top, "a", {0, 0, 10, 10});
    RCPtr<RecordingControl> b = Add(top, "b", {10, 0, 10, 10});
    a->SetFocus(true);
    // Ctrl+Shift+Tab in the only window: the top control gives the focus to its last child.
    top->MoveFocus(Tab(true, true, true));
    EXPECT_EQ(root->GetFocusControl().Get(), static_cast<LControl*>(b.Get()));
    top->MoveFocus(Tab(false, true, true));
    EXPECT_EQ(root->GetFocusControl().Get(), static_cast<LControl*>(a.Get()));

    // An inactive window does not move the focus.
    window.active = false;
    // The same key moved the focus from a to b above, so its staying on a shows that the inactive
    // window alone blocks the move.
    top->MoveFocus(Tab(true, true, true));
    EXPECT_EQ(root->GetFocusControl().Get(), static_cast<LControl*>(a.Get()));
}

} // namespace
} // namespace HY
