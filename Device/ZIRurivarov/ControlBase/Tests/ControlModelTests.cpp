// The control tree as an object model: the child list and its orders, names, unclipped counts,
// the end of life, notification dispatch, scale and scrolling, and deferred closing.
#include <gtest/gtest.h>

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/Application/Testing/WindowTestKit.h"
#include "Device/ZIRurivarov/ControlBase/Control.h"
#include "Device/ZIRurivarov/ControlBase/MenuItemUpdater.h"
#include "Device/ZIRurivarov/ControlBase/Tests/TestLooks.h"
#include "Device/ZIRurivarov/StringTable/StringTable.h"
#include "Device/ZIRurivarov/Utilities/Storage/Exception.h"

namespace HY {
namespace {

// The returned reference may be dropped: an attached child stays alive because its parent's list
// holds it. INT_MIN stands for "no order asked", so that one value can't be requested as a real
// order.
RCPtr<LControl> Make(const RCPtr<LControl>& parent, const char16_t* name, int32_t lOrder = INT_MIN)
{
    RCPtr<LControl> c(new LControl(nullptr, name));
    if (lOrder != INT_MIN) {
        // A fresh descriptor is filled before it is handed over, so the control gets its lOrder in
        // one step.
        RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
        layout->lOrder = lOrder;
        c->SetLayoutDescriptor(layout);
    }
    // Attaching comes last so that the list already finds the child's lOrder when it places it.
    // The result is ignored, so a name the parent refuses gives back a control without a parent.
    if (parent)
        c->SetParent(parent);
    return c;
}

// Reads the children through GetAt with the given order (0 for lOrder, 1 for drawing, 2 for tab)
// and copies each name, so that a whole order can be compared by value in one expectation.
std::vector<std::u16string> Names(const LControl& parent, int32_t order)
{
    std::vector<std::u16string> names;
    for (uint32_t i = 0; i < parent.GetChildren().GetCount(); ++i) {
        const WideString& n = parent.GetChildren().GetAt(i, order)->GetName();
        names.emplace_back(n.GetBuffer(), n.GetLength());
    }
    return names;
}

TEST(ChildControlListTest, ThreeOrdersFollowTheirKeys)
{
    RCPtr<LControl> parent = Make(nullptr, u"p");
    // The keys 5, 1, 5 put b first and leave a and c tied.
    Make(parent, u"a", 5);
    Make(parent, u"b", 1);
    Make(parent, u"c", 5);
    EXPECT_EQ(Names(*parent, 0), (std::vector<std::u16string>{u"b", u"a", u"c"})) << "equal keys keep insertion order";

    // Drawing: clipped first, then by docked axes, then z; tab: by tabStop.
    RCPtr<LControl> a(const_cast<LControl*>(parent->FindChild(u"a")));
    RCPtr<LControl> b(const_cast<LControl*>(parent->FindChild(u"b")));
    // Only a becomes unclipped, which moves it to the end of the drawing order. Among the clipped
    // two, b's z of -1 puts it before c, whose z is left alone.
    a->SetClip(false);
    b->SetZOrder(-1);
    EXPECT_EQ(Names(*parent, 1), (std::vector<std::u16string>{u"b", u"c", u"a"}));
    // b now follows c despite its lower z, because the docked axes are compared first. a stays
    // last, because clipping is compared before both.
    b->SetDockedBoth(true);
    EXPECT_EQ(Names(*parent, 1), (std::vector<std::u16string>{u"c", u"b", u"a"})) << "docked axes outrank z";
    RCPtr<LControl> c(const_cast<LControl*>(parent->FindChild(u"c")));
    c->SetDockedBoth(true);
    EXPECT_EQ(Names(*parent, 1), (std::vector<std::u16string>{u"b", u"c", u"a"})) << "docked ties fall back to z";
    // The layout is changed on a clone and set again, so the control learns of the new key through
    // SetLayoutDescriptor. With tabStop -1, c comes first; b and a are left with equal stops, and
    // b precedes a although a was added first.
    RCPtr<LLayoutDescriptor> tab = c->GetLayoutDescriptor()->Clone();
    tab->tabStop = -1;
    c->SetLayoutDescriptor(tab);
    EXPECT_EQ(Names(*parent, 2), (std::vector<std::u16string>{u"c", u"b", u"a"}));

    // Orders run from 0 to 2, and with three children the indexes do too, so each call is just one
    // past its range. Both raise instead of returning null.
    EXPECT_THROW(parent->GetChildren().GetAt(0, 3), std::runtime_error);
    EXPECT_THROW(parent->GetChildren().GetAt(3, 0), std::runtime_error);

    // Sort puts a child whose key changed after it was added back in place.
    RCPtr<LLayoutDescriptor> late = a->GetLayoutDescriptor()->Clone();
    // 0 is below b's 1 and c's 5, so a must move from behind b to the front once the list is
    // sorted.
    late->lOrder = 0;
    a->SetLayoutDescriptor(late);
    parent->GetChildren().Sort();
    EXPECT_EQ(Names(*parent, 0).front(), u"a");
}

TEST(ChildControlListTest, NamesAreUniqueAndRenamesRewriteLaterReferences)
{
    RCPtr<LControl> parent = Make(nullptr, u"p");
    RCPtr<LControl> first = Make(parent, u"first", 0);
    RCPtr<LControl> second = Make(parent, u"second", 1);
    // The twin is built without a parent so that the clash is first met by Add itself, which
    // reports it as E_FAIL and leaves the count at 2.
    RCPtr<LControl> twin(new LControl(nullptr, u"first"));
    EXPECT_EQ(parent->GetChildren().Add(twin.Get()), E_FAIL);
    EXPECT_EQ(parent->GetChildren().GetCount(), 2u);
    // SetParent returns 0 even when the list refuses the child, so a caller can learn of the
    // refusal only by looking at GetParent afterwards.
    EXPECT_EQ(twin->SetParent(parent), 0) << "the refusal is not passed on";
    EXPECT_EQ(twin->GetParent(), nullptr);
    // The constructor behaves the same way: a name already taken raises nothing and leaves a
    // usable control with no parent.
    RCPtr<LControl> constructed(new LControl(parent, u"second"));
    EXPECT_EQ(constructed->GetParent(), nullptr);

    // second's x position refers to first; first's y position to second (an earlier sibling's
    // reference is never rewritten).
    RCPtr<LLayoutDescriptor> l2 = second->GetLayoutDescriptor()->Clone();
    l2->position[0].reference = LLayoutDescriptor::Sibling;
    l2->position[0].referenceName = u"first";
    second->SetLayoutDescriptor(l2);
    RCPtr<LLayoutDescriptor> l1 = first->GetLayoutDescriptor()->Clone();
    l1->position[1].reference = LLayoutDescriptor::Sibling;
    l1->position[1].referenceName = u"second";
    first->SetLayoutDescriptor(l1);

    LControl::ChildControlList& list = parent->GetChildren();
    // The three results before the first real rename are distinct: 1 when the child already has
    // the name, E_FAIL when a sibling has it, and E_INVALIDARG when the control is not in this
    // list, even though the name "other" is free.
    EXPECT_EQ(list.RenameChild(first.Get(), u"first"), 1);
    EXPECT_EQ(list.RenameChild(first.Get(), u"second"), E_FAIL);
    EXPECT_EQ(list.RenameChild(twin.Get(), u"other"), E_INVALIDARG);
    // second has lOrder 1 and so comes after first, whose lOrder is 0. Its x reference therefore
    // changes from "first" to "head" along with the rename.
    EXPECT_EQ(list.RenameChild(first.Get(), u"head"), S_OK);
    EXPECT_TRUE(second->GetLayout().position[0].referenceName.IsEqual(u"head"));
    // The other direction: first comes before the renamed child, so its y reference still reads
    // "second" after that child has become "tail".
    EXPECT_EQ(list.RenameChild(second.Get(), u"tail"), S_OK);
    EXPECT_TRUE(first->GetLayout().position[1].referenceName.IsEqual(u"second"));
}

TEST(ChildControlListTest, UnclippedCountsFollowAttachAndDetach)
{
    RCPtr<LControl> top = Make(nullptr, u"top");
    RCPtr<LControl> panel = Make(nullptr, u"panel");
    RCPtr<LControl> a = Make(panel, u"a");
    RCPtr<LControl> b = Make(panel, u"b");
    // The flags are set while panel is still detached, so the later SetParent has to carry a
    // finished subtree count upwards and not just the flag of one control.
    a->SetClip(false);
    b->SetClip(false);
    panel->SetClip(false);
    // A control's own flag is not in its own count: panel is unclipped as well, yet only a and b
    // are counted here.
    EXPECT_EQ(panel->GetUnclippedDescendants(), 2);
    panel->SetParent(top);
    EXPECT_EQ(top->GetUnclippedDescendants(), 3) << "the panel and both its children";
    // Removing a grandchild must reach every ancestor's count, not only that of the direct parent:
    // top goes from 3 to 2.
    b->SetParent(nullptr);
    EXPECT_EQ(top->GetUnclippedDescendants(), 2);
    // Clipping panel takes away its own 1 and leaves a's, because a clipped control still passes
    // on the count of its descendants.
    panel->SetClip(true);
    EXPECT_EQ(top->GetUnclippedDescendants(), 1);
    // Detaching takes off what the subtree holds at that moment, which is a's 1, and not the 3 it
    // brought when it was attached. Subtracting the old figure would leave top below zero.
    panel->SetParent(nullptr);
    EXPECT_EQ(top->GetUnclippedDescendants(), 0);
}

// Counts destructions, to show that a released tree is really freed.
class CountedControl : public LControl {
public:
    CountedControl(const RCPtr<LControl>& parent, const char16_t* name, int& destroyed)
        : LControl(parent, name), destroyed_(destroyed)
    {
    }
    ~CountedControl() override { ++destroyed_; }

private:
    // The counter belongs to the test and must outlive every control that refers to it. The tests
    // declare it before the controls, so it is still there when the last of them is destroyed at
    // the end of the scope.
    int& destroyed_;
};

TEST(ControlLifeTest, ReleasingTheLastOutsideReferenceDisposesTheTree)
{
    int destroyed = 0;
    RCPtr<LControl> parent(new CountedControl(nullptr, u"p", destroyed));
    RCPtr<LControl> kept(new CountedControl(parent, u"kept", destroyed));
    new CountedControl(parent, u"owned", destroyed); // held only by the list
    // The internal count covers references from within the tree, here one parent link from each of
    // the two children. Without telling these apart from outside references, parent and children
    // would keep each other alive.
    EXPECT_EQ(parent->GetInternalRefCount(), 2);
    // This was the only outside reference, so the parent lets go of its children and is freed.
    // "owned" goes with it, while "kept" survives through the local reference, now without a
    // parent.
    parent = nullptr;
    EXPECT_EQ(destroyed, 2) << "the parent and the child only it held";
    EXPECT_EQ(kept->GetParent(), nullptr);
    EXPECT_EQ(kept->GetRefCount(), 1);
}

// Records what reaches its handler.
class HandlingControl : public LControl {
public:
    HandlingControl() : LControl(nullptr, u"h") {}
    NHRESULT OnPing(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
    {
        ++pings;
        return NH_HANDLED;
    }
    int pings = 0;
};

TEST(ControlNotificationTest, DispatchStartsOnceTheControlIsCreated)
{
    RCPtr<HandlingControl> c(new HandlingControl());
    // The cast turns a pointer to a derived member into the base's handler type. That is valid
    // only because the object it is called on really is a HandlingControl.
    c->GetHandlerTable()->RegisterForDirectNotification(
        static_cast<LNotificationHandler<LControl>::Handler>(&HandlingControl::OnPing), u"NID_PING");
    RCPtr<LNotificationReceiver> receiver(c.Get());
    // Sent before SetCreated, this notification is dropped and not stored: the count after the
    // later sends is 1, so nothing is replayed once the control is created.
    LControl::SendDirectNotification(receiver, u"NID_PING", nullptr);
    EXPECT_EQ(c->pings, 0);
    c->SetCreated(true);
    LControl::SendDirectNotification(receiver, u"NID_PING", nullptr);
    // No handler is registered for this name, so it must not reach OnPing and the total stays at
    // 1.
    LControl::SendDirectNotification(receiver, u"NID_OTHER", nullptr);
    EXPECT_EQ(c->pings, 1);
}

// Counts what a distributor sends it.
class CountingClient : public LNotificationClient {
public:
    NHRESULT HandleNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&) override
    {
        ++count;
        return NH_HANDLED;
    }
    int count = 0;
};

class ControlWindowTest : public ::testing::Test {
protected:
    // The tree is taken off the root here, while the root and the window services both still
    // exist, since members are destroyed only after this body has run.
    ~ControlWindowTest() override { root->SetRootControl(nullptr); }
    // Declared before root because root is given its address: members are destroyed in reverse
    // order, so the services outlive the root window.
    Testing::FakeWindowServices window;
    RCPtr<LRootWindow> root = LRootWindow::Create(nullptr, &window);
};

TEST_F(ControlWindowTest, EffectiveScaleMultipliesUpTheTreeUnlessScalingIsOff)
{
    // 120 / 96 = 1.25. The fixture has already created the root at this point, so the new DPI has
    // to be picked up after creation.
    window.dpiX = window.dpiY = 120; // root scale 1.25
    RCPtr<LControl> top = Make(nullptr, u"top");
    RCPtr<LControl> parent = Make(top, u"parent");
    RCPtr<LControl> child = Make(parent, u"child");
    root->SetRootControl(top);
    ASSERT_FLOAT_EQ(root->GetScaleFactor(), 1.25f);
    parent->SetZoom(2.0f);
    child->SetZoom(1.5f);
    // 1.25 from the root, 1 from top, 2 from parent and 1.5 from the child itself give 3.75.
    EXPECT_DOUBLE_EQ(child->GetEffectiveScale(), 3.75);
    // A zoom of zero is refused and the former 1.5 stays in force.
    EXPECT_EQ(child->SetZoom(0), E_INVALIDARG);
    EXPECT_FLOAT_EQ(child->GetScale(), 1.5f);

    RCPtr<LLayoutDescriptor> unscaled(new LLayoutDescriptor());
    // The whole product falls back to 1, so the child's own zoom of 1.5 and the root's 1.25 drop
    // out too, not just the factor of the unscaled parent.
    unscaled->scaled = false;
    parent->SetLayoutDescriptor(unscaled);
    EXPECT_DOUBLE_EQ(child->GetEffectiveScale(), 1.0) << "an unscaled ancestor turns scaling off below it";

    // Placements are stored unscaled: what is set reads back in scaled units.
    child->SetLayoutDescriptor(RCPtr<LLayoutDescriptor>(new LLayoutDescriptor()));
    // With a scaled layout again the parent's zoom of 2 counts once more, so the factor for the
    // following placement is back at 3.75.
    parent->SetLayoutDescriptor(RCPtr<LLayoutDescriptor>(new LLayoutDescriptor()));
    LLayoutDescriptor::PositionRule p;
    // Stored as 7.5 / 3.75 = 2, and the width of 30 as 30 / 3.75 = 8. The bounds multiply the
    // width back to 30.
    p.absOffset = 7.5;
    LLayoutDescriptor::SizeRule s;
    s.absOffset = 30;
    EXPECT_FALSE(child->SetPlacement(0, p, s));
    EXPECT_DOUBLE_EQ(child->GetLayout().position[0].absOffset, 2.0);
    EXPECT_DOUBLE_EQ(child->GetLayout().size[0].absOffset, 8.0);
    EXPECT_EQ(child->GetBounds().width, 30.0);
    LLayoutDescriptor::PositionRule readP;
    LLayoutDescriptor::SizeRule readS;
    // Axis 0 is x and 1 is y; 2 is the first value out of range.
    EXPECT_EQ(child->GetPlacement(2, readP, readS), E_INVALIDARG);
}

TEST_F(ControlWindowTest, ScrollingRoundsNotifiesOnceAndDockedChildrenFollow)
{
    RCPtr<LControl> view = Make(nullptr, u"view");
    RCPtr<LControl> docked = Make(view, u"docked", 0);
    RCPtr<LControl> content = Make(view, u"content", 1);
    view->SetBounds(RectD{0, 0, 200, 100});
    LLayoutDescriptor::PositionRule p;
    p.docked = true;
    LLayoutDescriptor::SizeRule s;
    s.absOffset = 10;
    // Both children get the same horizontal rule apart from the docked flag, so any difference in
    // x after scrolling comes from docking alone.
    docked->SetPlacement(0, p, s);
    p.docked = false;
    content->SetPlacement(0, p, s);

    RCPtr<CountingClient> client(new CountingClient());
    client->RegisterForNotification(NotificationDistributorRCPtr(view.Get()), u"NID_SCROLL_OFFSET_CHANGE");
    // 10.4 becomes 10 and -3.5 becomes -4; rounding with floor(x + 0.5) would give -3 for the
    // second. The rounded offset is also what the call returns.
    EXPECT_EQ(view->SetScrollOffset({10.4, -3.5}), (PointD{10, -4}));
    // The same request rounds to the offset already in force, so it returns that offset without a
    // second notification.
    EXPECT_EQ(view->SetScrollOffset({10.4, -3.5}), (PointD{10, -4}));
    EXPECT_EQ(client->count, 1);
    // Bounds are kept in the coordinates of the scrolled content. To stay in view at an x offset
    // of 10 the docked child has to move to 10, while content keeps 0 and scrolls away.
    EXPECT_EQ(docked->GetBounds().x, 10.0) << "a docked child keeps its place in view";
    EXPECT_EQ(content->GetBounds().x, 0.0);
    client->UnregisterAllNotifications();
}

// Counts its idle requests through the base.
TEST(DeferredCloseTest, OneIdleRequestCoversEveryQueuedChild)
{
    RCPtr<LControl> parent = Make(nullptr, u"p");
    RCPtr<LControl> a = Make(parent, u"a");
    RCPtr<LControl> b = Make(parent, u"b");
    RCPtr<LControl> stranger = Make(nullptr, u"s");
    // A control that is not a child is rejected before anything happens to it, so it also stays
    // visible.
    EXPECT_EQ(parent->CloseChild(stranger), E_INVALIDARG);
    EXPECT_TRUE(stranger->GetLayout().visible);

    // A pass over an empty queue must not give back an idle request that was never made, or the
    // count would go below zero.
    EXPECT_EQ(parent->ProcessPendingCloses(), 0);
    EXPECT_EQ(parent->GetIdleRequestCount(), 0) << "an empty list releases nothing";
    // Closing hides the child at once but leaves it in the list. The first close makes the idle
    // request, and the second finds one already pending and adds none.
    EXPECT_EQ(parent->CloseChild(a), 0);
    EXPECT_EQ(parent->CloseChild(b), 0);
    EXPECT_FALSE(a->GetLayout().visible);
    EXPECT_EQ(parent->GetIdleRequestCount(), 1);
    EXPECT_EQ(parent->GetChildren().GetCount(), 2u) << "closing waits for idle time";
    parent->ProcessPendingCloses();
    EXPECT_EQ(parent->GetIdleRequestCount(), 0);
    EXPECT_EQ(parent->GetChildren().GetCount(), 0u);
    EXPECT_EQ(a->GetParent(), nullptr);

    // Attaching a new child first works off the queue.
    RCPtr<LControl> c = Make(parent, u"c");
    parent->CloseChild(c);
    // Make calls SetParent, which runs the queue before d is attached. So c is gone and the idle
    // request released without a call to ProcessPendingCloses here.
    RCPtr<LControl> d = Make(parent, u"d");
    EXPECT_EQ(c->GetParent(), nullptr);
    EXPECT_EQ(parent->GetIdleRequestCount(), 0);
}

// A child whose Detach queues a sibling's close: that one waits for the next pass.
class ClosingSiblingControl : public LControl {
public:
    using LControl::LControl;
    HRESULT Detach() override
    {
        // The parent has to be asked before the base's Detach runs, because after that GetParent
        // no longer returns it.
        if (LControl* p = GetParent(); p != nullptr && sibling)
            p->CloseChild(sibling);
        return LControl::Detach();
    }
    RCPtr<LControl> sibling;
};

TEST(DeferredCloseTest, AChildQueuedDuringThePassWaitsForTheNext)
{
    RCPtr<LControl> parent = Make(nullptr, u"p");
    RCPtr<ClosingSiblingControl> first(new ClosingSiblingControl(parent, u"first"));
    RCPtr<LControl> second = Make(parent, u"second");
    first->sibling = second;
    parent->CloseChild(RCPtr<LControl>(first.Get()));
    // The pass covers only what was queued when it began. Detaching first adds second to the
    // queue, so one close and one idle request remain; without that request nothing would prompt
    // the next pass.
    parent->ProcessPendingCloses();
    EXPECT_EQ(parent->GetPendingCloses().GetCount(), 1u);
    EXPECT_EQ(parent->GetIdleRequestCount(), 1);
    parent->ProcessPendingCloses();
    EXPECT_EQ(parent->GetIdleRequestCount(), 0);
    EXPECT_EQ(second->GetParent(), nullptr);
    first->sibling = nullptr;
}

// An edit target that takes every edit.
class EditingControl : public LControl {
public:
    using LControl::LControl;
    bool IsEditTarget() const override { return true; }
    bool CanPerformEdit(int32_t) override { return true; }
    // Handing back the kind as the result lets the test see that its argument arrived unchanged.
    HRESULT PerformEdit(int32_t kind) override { return kind; }
};

TEST(ControlObjectModelTest, TagsEditTargetsAndTheTreeAccessors)
{
    RCPtr<LControl> top = Make(nullptr, u"top");
    RCPtr<LControl> editor(new EditingControl(top, u"editor"));
    RCPtr<LControl> field = Make(editor, u"field");
    RCPtr<LControl> plain = Make(top, u"plain");

    // The tag base: one optional reference-counted object per control.
    RCPtr<LControl> tag = Make(nullptr, u"tag");
    field->SetTag(ConstRCPtr<LRefCountedObject>(tag.Get()));
    EXPECT_EQ(field->GetTag().Get(), static_cast<const LRefCountedObject*>(tag.Get()));
    EXPECT_NE(dynamic_cast<UITarget*>(field.Get()), nullptr);

    EXPECT_EQ(field->GetEditTarget().Get(), editor.Get()) << "the nearest edit target upwards";
    EXPECT_EQ(plain->GetEditTarget().Get(), nullptr);
    EXPECT_FALSE(plain->CanPerformEdit(2));
    try {
        plain->PerformEdit(2);
        ADD_FAILURE() << "the base must raise";
    } catch (const std::logic_error& e) {
        const std::string text = e.what();
        // rfind with position 0 checks the start of the text only, so whatever follows the last
        // colon is not compared.
        EXPECT_EQ(text.rfind("Logic Error : LControl::PerformEdit must be overridden : HY::LControl::PerformEdit : ", 0), 0u)
            << text;
    }
    EXPECT_EQ(editor->PerformEdit(3), 3);

    EXPECT_EQ(top->GetChild(u"plain").Get(), plain.Get());
    EXPECT_FALSE(top->GetChild(u"field")) << "children only, not descendants";
    EXPECT_EQ(top->GetChildIndex(plain.Get(), 0), 1);
    // A control that is no child and an order out of range both give -1, whereas GetAt on the list
    // raises for the same order 3.
    EXPECT_EQ(top->GetChildIndex(field.Get(), 0), -1);
    EXPECT_EQ(top->GetChildIndex(plain.Get(), 3), -1);
    EXPECT_EQ(field->GetTopLevelControl().Get(), top.Get());
    field->SetTag(nullptr);
}

TEST(ControlObjectModelTest, StringsComeFromThePrivateTable)
{
    RCPtr<LControl> c = Make(nullptr, u"c");
    EXPECT_TRUE(c->GetString(u"TOOLTIP").IsEmpty()) << "no table";
    LStringTable::EntryMap entries;
    entries[WideString(u"HARDWARE_CONFIG_ERROR_TITLE")].texts[LStringTable::kEnglish] = u"Hardware";
    c->SetStringTable(LStringTable::Create(entries));
    EXPECT_TRUE(c->GetString(u"HARDWARE_CONFIG_ERROR_TITLE").IsEqual(u"Hardware"));
    // A missing entry and a missing table both give an empty string, so a caller can't tell the
    // two apart by the result.
    EXPECT_TRUE(c->GetString(u"MISSING").IsEmpty());
}

// Counts destructions, and holds the menu link the way a menu does.
TEST(ControlObjectModelTest, DisposingEmptiesTheMenuLinkSoTheControlIsFreed)
{
    int destroyed = 0;
    RCPtr<LControl> parent(new CountedControl(nullptr, u"p", destroyed));
    new CountedControl(parent, u"child", destroyed);
    RCPtr<LMenuItemUpdater> updater = parent->GetMenuItemUpdater();
    EXPECT_EQ(parent->GetMenuItemUpdater().Get(), updater.Get()) << "made once";
    EXPECT_EQ(updater->GetControl().Get(), parent.Get());
    EXPECT_EQ(parent->GetInternalRefCount(), 2) << "the child's link and the updater's";
    // The local updater is still held, as a menu would hold it. Disposal clears the updater's link
    // to the control, which removes that internal reference and leaves the holder with a null
    // control instead of a dangling one.
    parent = nullptr;
    EXPECT_EQ(destroyed, 2) << "the menu's updater does not keep the control alive";
    EXPECT_FALSE(updater->GetControl());
}

// Window services that remember the title.
class TitleWindowServices : public Testing::FakeWindowServices {
public:
    HRESULT SetTitle(const WideString& title) override
    {
        // The parameter hides the member of the same name, hence the explicit this.
        this->title = title;
        // Calls are counted because a repeated equal title could not be seen from the text alone.
        ++titles;
        return 0;
    }
    WideString title;
    int titles = 0;
};

TEST(ControlObjectModelTest, TheTopLevelControlsTextIsTheWindowTitle)
{
    TitleWindowServices window;
    RCPtr<LRootWindow> root = LRootWindow::Create(nullptr, &window);
    RCPtr<LControl> top = Make(nullptr, u"top");
    RCPtr<LControl> child = Make(top, u"child");
    // The text is set before there is a window, so attaching the tree has to pass it on.
    top->SetText(u"ZQ5100");
    EXPECT_EQ(root->SetRootControl(top), S_OK);
    EXPECT_TRUE(window.title.IsEqual(u"ZQ5100")) << "given when the window is attached";
    EXPECT_EQ(top->SetText(u"ZQ5100 - 48 kHz"), S_OK);
    EXPECT_TRUE(window.title.IsEqual(u"ZQ5100 - 48 kHz"));
    // The test compares with the count so far, so it does not depend on how many calls attaching
    // took.
    const int titles = window.titles;
    EXPECT_EQ(top->SetText(u"ZQ5100 - 48 kHz"), 1);
    EXPECT_EQ(child->SetText(u"child"), S_OK);
    EXPECT_EQ(window.titles, titles) << "an equal text and a child's text leave the title";
    root->SetRootControl(nullptr);
}

TEST_F(ControlWindowTest, FontsFollowTheScaleAndTheirBase)
{
    window.dpiX = window.dpiY = 144; // root scale 1.5
    RCPtr<LControl> top = Make(nullptr, u"top");
    RCPtr<LControl> same = Make(top, u"same");
    RCPtr<LControl> twice = Make(top, u"twice");
    root->SetRootControl(top);
    same->SetInheritFont(true);
    twice->SetInheritFont(true);

    // 10 at scale 1.5 gives 15. The last argument, false here, decides how a size is read: with
    // true it is a factor on the base's size.
    EXPECT_EQ(top->SetFont(u"Arial", 10, LFont::kBold, false), 0);
    EXPECT_FLOAT_EQ(top->GetFontReference()->GetSize(), 15.0f) << "an absolute size is scaled";
    EXPECT_EQ(top->GetFontReference()->GetStyle(), LFont::kBold);
    // Size 0 takes the base's 10 and scales it once to 15. Starting from the base's already scaled
    // 15 would give 22.5.
    EXPECT_EQ(same->SetFont(u"", 0, -1, false), 0);
    EXPECT_FLOAT_EQ(same->GetFontReference()->GetSize(), 15.0f) << "a relative size takes the base's unscaled";
    EXPECT_TRUE(same->GetFontReference()->GetFamily().IsEqual(u"Arial"));
    // A factor of 2 on the base's unscaled 10 is 20, and at scale 1.5 that gives 30.
    twice->SetFont(u"", 2, -1, true);
    EXPECT_FLOAT_EQ(twice->GetFontReference()->GetSize(), 30.0f);
    EXPECT_EQ(top->SetFont(u"Arial", 10, LFont::kBold, false), 1) << "the same font stays";
    EXPECT_EQ(top->SetFontObject(nullptr), E_INVALIDARG);

    // A new parent font reaches the derived children; a zoom and a DPI change rescale them all.
    top->SetFont(u"Arial", 12, LFont::kBold, false);
    EXPECT_FLOAT_EQ(same->GetFontReference()->GetSize(), 18.0f);
    EXPECT_FLOAT_EQ(twice->GetFontReference()->GetSize(), 36.0f);
    // The effective scale is now 1.5 * 2 = 3, so 12 becomes 36 and the doubled font 72.
    top->SetZoom(2.0f);
    EXPECT_FLOAT_EQ(top->GetFontReference()->GetSize(), 36.0f);
    EXPECT_FLOAT_EQ(twice->GetFontReference()->GetSize(), 72.0f);
    // The arguments decide the new scale: the window services still report 144, yet the sizes
    // follow 96.
    root->OnDpiChanged(96, 96); // root scale 1
    EXPECT_FLOAT_EQ(top->GetFontReference()->GetSize(), 24.0f);
    EXPECT_FLOAT_EQ(same->GetFontReference()->GetSize(), 24.0f);
    // Updating again without a change must leave the sizes alone, which holds only if each is
    // worked out from the unscaled size and not from the last scaled one.
    top->UpdateScale();
    EXPECT_FLOAT_EQ(top->GetFontReference()->GetSize(), 24.0f) << "12 at own scale 2 and root scale 1";
    EXPECT_FLOAT_EQ(twice->GetFontReference()->GetSize(), 48.0f);

    // Without a parent's font a relative size derives from the application's (here the default
    // 9 points), which is in design units: it is scaled like an absolute size, and stays so.
    RCPtr<LControl> alone = Make(nullptr, u"alone");
    root->SetRootControl(alone);
    root->OnDpiChanged(192, 192); // root scale 2
    EXPECT_EQ(alone->SetFont(u"", 0, -1, false), 0);
    EXPECT_FLOAT_EQ(alone->GetFontReference()->GetSize(), 18.0f);
    // 9 * 2 as the factor * 2 as the root scale = 36. At root scale 1 the same font comes to 18.
    alone->SetFont(u"", 2, -1, true);
    EXPECT_FLOAT_EQ(alone->GetFontReference()->GetSize(), 36.0f);
    alone->UpdateScale();
    EXPECT_FLOAT_EQ(alone->GetFontReference()->GetSize(), 36.0f);
    root->OnDpiChanged(96, 96);
    EXPECT_FLOAT_EQ(alone->GetFontReference()->GetSize(), 18.0f);
}

// The looks write the control's text in the control's font: a look added to a control with a
// font, a font set after the looks, and a rescaled font all reach every look's text.
TEST_F(ControlWindowTest, EveryLookWritesTheTextInTheControlsFont)
{
    RCPtr<LControl> top = Make(nullptr, u"top");
    root->SetRootControl(top);
    // Returns the raw pointer, so the expectations below ask for the very same font object and not
    // merely an equal one. The look must have a label text, since it is used without a check.
    auto fontOf = [](const RCPtr<LLook>& look) { return look->GetLabelText()->GetFont().Get(); };
    const RCPtr<LLook> first = Testing::SolidLook(0xFF102030, {}, true);
    top->AddLook(first);
    ASSERT_EQ(top->SetFont(u"Arial", 10, LFont::kBold, false), 0);
    const RCPtr<LLook> second = Testing::SolidLook(0xFF102030, {}, true);
    top->AddLook(second);
    EXPECT_EQ(fontOf(first), top->GetFontReference().Get()) << "set after the look was added";
    EXPECT_EQ(fontOf(second), top->GetFontReference().Get()) << "added after the font was set";
    window.dpiX = window.dpiY = 192;
    root->OnDpiChanged(192, 192);
    EXPECT_FLOAT_EQ(top->GetFontReference()->GetSize(), 20.0f);
    EXPECT_EQ(fontOf(first), top->GetFontReference().Get()) << "rescaled";
    EXPECT_EQ(fontOf(second), top->GetFontReference().Get());
}

TEST_F(ControlWindowTest, PositionsInRootAndControlCoordinates)
{
    RCPtr<LControl> top = Make(nullptr, u"top");
    RCPtr<LControl> view = Make(top, u"view");
    RCPtr<LControl> item = Make(view, u"item");
    root->SetRootControl(top);
    top->SetBounds(RectD{0, 0, 300, 200});
    view->SetBounds(RectD{10, 20, 100, 100});
    view->AddLook(Testing::SolidLook(0xFFFFFFFF, {0, 4, 6, -6, -14})); // client 4, 6, 90, 80
    view->SetLookByIndex(0);
    view->SetScrollOffset({0, 30});
    item->SetBounds(RectD{5, 40, 10, 10});
    PointD recursive;
    EXPECT_EQ(item->GetRootPositionRecursive(recursive), 0);
    EXPECT_EQ(recursive, item->GetRootPosition());
    // x is 10 + 4 + 5 = 19: view's position, its client inset and the item's own. y is 20 + 6 + 40
    // - 30 = 36, where the scroll offset is subtracted.
    EXPECT_EQ(recursive, (PointD{19, 36}));

    PointL mouse;
    window.mouse = {50, 60};
    // Going from the window into the control, the scroll offset is added, the reverse of the root
    // position above.
    view->GetMousePositionInControl(mouse);
    // 50 - 10 + 0 - 4 + 6, 60 - 20 + 30 - 6 + 14
    EXPECT_EQ(mouse, (PointL{42, 78}));
}

} // namespace
} // namespace HY
