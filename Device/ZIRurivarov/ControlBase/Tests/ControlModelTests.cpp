// The control tree as an object model: the child list and its orders, names, unclipped counts,
// the end of life, notification dispatch, scale and scrolling, and deferred closing.
#include <gtest/gtest.h>

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/Application/Testing/WindowTestKit.h"
#include "Device/ZIRurivarov/ControlBase/Control.h"
#include "Device/ZIRurivarov/Utilities/Storage/Exception.h"

namespace HY {
namespace {

RCPtr<LControl> Make(const RCPtr<LControl>& parent, const char16_t* name, int32_t lOrder = INT_MIN)
{
    RCPtr<LControl> c(new LControl(nullptr, name));
    if (lOrder != INT_MIN) {
        RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
        layout->lOrder = lOrder;
        c->SetLayoutDescriptor(layout);
    }
    if (parent)
        c->SetParent(parent);
    return c;
}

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
    Make(parent, u"a", 5);
    Make(parent, u"b", 1);
    Make(parent, u"c", 5);
    EXPECT_EQ(Names(*parent, 0), (std::vector<std::u16string>{u"b", u"a", u"c"})) << "equal keys keep insertion order";

    // Drawing: clipped first, then by docked axes, then z; tab: by tabStop.
    RCPtr<LControl> a(const_cast<LControl*>(parent->FindChild(u"a")));
    RCPtr<LControl> b(const_cast<LControl*>(parent->FindChild(u"b")));
    a->SetClip(false);
    b->SetZOrder(-1);
    EXPECT_EQ(Names(*parent, 1), (std::vector<std::u16string>{u"b", u"c", u"a"}));
    b->SetDockedBoth(true);
    EXPECT_EQ(Names(*parent, 1), (std::vector<std::u16string>{u"c", u"b", u"a"})) << "docked axes outrank z";
    RCPtr<LControl> c(const_cast<LControl*>(parent->FindChild(u"c")));
    c->SetDockedBoth(true);
    EXPECT_EQ(Names(*parent, 1), (std::vector<std::u16string>{u"b", u"c", u"a"})) << "docked ties fall back to z";
    RCPtr<LLayoutDescriptor> tab = c->GetLayoutDescriptor()->Clone();
    tab->tabStop = -1;
    c->SetLayoutDescriptor(tab);
    EXPECT_EQ(Names(*parent, 2), (std::vector<std::u16string>{u"c", u"b", u"a"}));

    EXPECT_THROW(parent->GetChildren().GetAt(0, 3), std::runtime_error);
    EXPECT_THROW(parent->GetChildren().GetAt(3, 0), std::runtime_error);

    // Sort puts a child whose key changed after it was added back in place.
    RCPtr<LLayoutDescriptor> late = a->GetLayoutDescriptor()->Clone();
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
    RCPtr<LControl> twin(new LControl(nullptr, u"first"));
    EXPECT_EQ(parent->GetChildren().Add(twin.Get()), E_FAIL);
    EXPECT_EQ(parent->GetChildren().GetCount(), 2u);
    EXPECT_EQ(twin->SetParent(parent), 0) << "the refusal is not passed on";
    EXPECT_EQ(twin->GetParent(), nullptr);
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
    EXPECT_EQ(list.RenameChild(first.Get(), u"first"), 1);
    EXPECT_EQ(list.RenameChild(first.Get(), u"second"), E_FAIL);
    EXPECT_EQ(list.RenameChild(twin.Get(), u"other"), E_INVALIDARG);
    EXPECT_EQ(list.RenameChild(first.Get(), u"head"), S_OK);
    EXPECT_TRUE(second->GetLayout().position[0].referenceName.IsEqual(u"head"));
    EXPECT_EQ(list.RenameChild(second.Get(), u"tail"), S_OK);
    EXPECT_TRUE(first->GetLayout().position[1].referenceName.IsEqual(u"second"));
}

TEST(ChildControlListTest, UnclippedCountsFollowAttachAndDetach)
{
    RCPtr<LControl> top = Make(nullptr, u"top");
    RCPtr<LControl> panel = Make(nullptr, u"panel");
    RCPtr<LControl> a = Make(panel, u"a");
    RCPtr<LControl> b = Make(panel, u"b");
    a->SetClip(false);
    b->SetClip(false);
    panel->SetClip(false);
    EXPECT_EQ(panel->GetUnclippedDescendants(), 2);
    panel->SetParent(top);
    EXPECT_EQ(top->GetUnclippedDescendants(), 3) << "the panel and both its children";
    b->SetParent(nullptr);
    EXPECT_EQ(top->GetUnclippedDescendants(), 2);
    panel->SetClip(true);
    EXPECT_EQ(top->GetUnclippedDescendants(), 1);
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
    int& destroyed_;
};

TEST(ControlLifeTest, ReleasingTheLastOutsideReferenceDisposesTheTree)
{
    int destroyed = 0;
    RCPtr<LControl> parent(new CountedControl(nullptr, u"p", destroyed));
    RCPtr<LControl> kept(new CountedControl(parent, u"kept", destroyed));
    new CountedControl(parent, u"owned", destroyed); // held only by the list
    EXPECT_EQ(parent->GetInternalRefCount(), 2);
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
    c->GetHandlerTable()->RegisterForDirectNotification(
        static_cast<LNotificationHandler<LControl>::Handler>(&HandlingControl::OnPing), u"NID_PING");
    RCPtr<LNotificationReceiver> receiver(c.Get());
    LControl::SendDirectNotification(receiver, u"NID_PING", nullptr);
    EXPECT_EQ(c->pings, 0);
    c->SetCreated(true);
    LControl::SendDirectNotification(receiver, u"NID_PING", nullptr);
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
    ~ControlWindowTest() override { root->SetRootControl(nullptr); }
    Testing::FakeWindowServices window;
    RCPtr<LRootWindow> root = LRootWindow::Create(nullptr, &window);
};

TEST_F(ControlWindowTest, EffectiveScaleMultipliesUpTheTreeUnlessScalingIsOff)
{
    window.dpiX = window.dpiY = 120; // root scale 1.25
    RCPtr<LControl> top = Make(nullptr, u"top");
    RCPtr<LControl> parent = Make(top, u"parent");
    RCPtr<LControl> child = Make(parent, u"child");
    root->SetRootControl(top);
    ASSERT_FLOAT_EQ(root->GetScaleFactor(), 1.25f);
    parent->SetZoom(2.0f);
    child->SetZoom(1.5f);
    EXPECT_DOUBLE_EQ(child->GetEffectiveScale(), 3.75);
    EXPECT_EQ(child->SetZoom(0), E_INVALIDARG);
    EXPECT_FLOAT_EQ(child->GetScale(), 1.5f);

    RCPtr<LLayoutDescriptor> unscaled(new LLayoutDescriptor());
    unscaled->scaled = false;
    parent->SetLayoutDescriptor(unscaled);
    EXPECT_DOUBLE_EQ(child->GetEffectiveScale(), 1.0) << "an unscaled ancestor turns scaling off below it";

    // Placements are stored unscaled: what is set reads back in scaled units.
    child->SetLayoutDescriptor(RCPtr<LLayoutDescriptor>(new LLayoutDescriptor()));
    parent->SetLayoutDescriptor(RCPtr<LLayoutDescriptor>(new LLayoutDescriptor()));
    LLayoutDescriptor::PositionRule p;
    p.absOffset = 7.5;
    LLayoutDescriptor::SizeRule s;
    s.absOffset = 30;
    EXPECT_FALSE(child->SetPlacement(0, p, s));
    EXPECT_DOUBLE_EQ(child->GetLayout().position[0].absOffset, 2.0);
    EXPECT_DOUBLE_EQ(child->GetLayout().size[0].absOffset, 8.0);
    EXPECT_EQ(child->GetBounds().width, 30.0);
    LLayoutDescriptor::PositionRule readP;
    LLayoutDescriptor::SizeRule readS;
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
    docked->SetPlacement(0, p, s);
    p.docked = false;
    content->SetPlacement(0, p, s);

    RCPtr<CountingClient> client(new CountingClient());
    client->RegisterForNotification(NotificationDistributorRCPtr(view.Get()), u"NID_SCROLL_OFFSET_CHANGE");
    EXPECT_EQ(view->SetScrollOffset({10.4, -3.5}), (PointD{10, -4}));
    EXPECT_EQ(view->SetScrollOffset({10.4, -3.5}), (PointD{10, -4}));
    EXPECT_EQ(client->count, 1);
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
    EXPECT_EQ(parent->CloseChild(stranger), E_INVALIDARG);
    EXPECT_TRUE(stranger->GetLayout().visible);

    EXPECT_EQ(parent->ProcessPendingCloses(), 0);
    EXPECT_EQ(parent->GetIdleRequestCount(), 0) << "an empty list releases nothing";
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
    parent->ProcessPendingCloses();
    EXPECT_EQ(parent->GetPendingCloses().GetCount(), 1u);
    EXPECT_EQ(parent->GetIdleRequestCount(), 1);
    parent->ProcessPendingCloses();
    EXPECT_EQ(parent->GetIdleRequestCount(), 0);
    EXPECT_EQ(second->GetParent(), nullptr);
    first->sibling = nullptr;
}

} // namespace
} // namespace HY
