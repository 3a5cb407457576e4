// Drag tracking in virtual time: kinetic scrolling and its fling, velocity smoothing, moving a
// control over drop targets with their cursors and edge scrolling, and slow auto-scroll.
#include <chrono>

#include <gtest/gtest.h>

#include "Device/ZIRurivarov/ControlBase/Tests/ControlInputFixture.h"
#include "Platform/Clock/Clock.h"

namespace HY::InputTesting {
namespace {

using namespace std::chrono_literals;

// Bits of the condition word handed to onConditions. The left-down bit comes with the press, the
// drag bit once the pointer has moved.
constexpr uint32_t kLeftDragBit = 0x80;
constexpr uint32_t kLeftDownBit = 0x10;

class DragTest : public InputTest {
protected:
    // A scroll view that arms kinetic scrolling on x when the left drag begins.
    RCPtr<Probe> AddScrollView()
    {
        RCPtr<Probe> view = Add(top, "view", {0, 0, 200, 100});
        // The range on x is far longer than any fling here travels, so a fling ends by slowing
        // down and not at the border.
        view->scrollRange = {0, 0, 100000, 0};
        // Arms only when the drag bit goes from clear to set, so later condition changes in the
        // same drag do not arm it again.
        view->onConditions = [](Probe& p, uint32_t before, uint32_t now) {
            if ((now & kLeftDragBit) != 0 && (before & kLeftDragBit) == 0)
                p.SetDragBehavior(6, 1);
        };
        return view;
    }
    // Idle passes every 33 ms for the given time.
    void RunIdle(std::chrono::milliseconds span)
    {
        // The span is rounded up to whole steps: 990 ms is exactly 30 passes, while 1000 ms takes
        // 31 and lasts 1023 ms.
        for (auto t = 0ms; t < span; t += 33ms) {
            // Time moves before the pass, so each pass sees 33 ms gone by.
            clock.Advance(33ms);
            root->ProcessQueues(true);
        }
    }
    // Moves left from x in steps of dx pixels, 10 ms apart.
    int32_t DragLeft(int32_t x, int32_t steps, int32_t dx)
    {
        for (int32_t i = 0; i < steps; ++i) {
            // The clock also moves before the first step, so that every move has 10 ms to be
            // measured against: 20 pixels give 2000 px/s.
            clock.Advance(10ms);
            x -= dx;
            Move(x, 50);
        }
        return x;
    }

    // Time advances by hand, which makes the speeds computed from it exact enough to compare with
    // EXPECT_DOUBLE_EQ.
    Platform::VirtualClockScope clock;
};

TEST_F(DragTest, KineticDragScrollsWithThePointer)
{
    RCPtr<Probe> view = AddScrollView();
    Press(150, 50);
    const int32_t x = DragLeft(150, 4, 10);
    EXPECT_EQ(x, 110);
    EXPECT_EQ(view->GetScrollOffset().x, 40) << "the content follows the pointer to the left";
    EXPECT_EQ(view->GetScrollOffset().y, 0) << "only x is armed";
    // Never beyond the range.
    view->scrollRange = {0, 0, 50, 0};
    // Three more moves would bring the offset to 70; it is held at 50.
    DragLeft(x, 3, 10);
    EXPECT_EQ(view->GetScrollOffset().x, 50);
    // The moves ran at 1000 px/s, which is enough for a fling, so it is this pause that prevents
    // it.
    clock.Advance(500ms);
    Release(80, 50);
    EXPECT_FALSE(view->IsAutoScrolling(0)) << "a slow release starts no fling";
}

TEST_F(DragTest, FastReleaseFlingsHoldsOneSecondThenSlowsAndStops)
{
    RCPtr<Probe> view = AddScrollView();
    Press(190, 50);
    DragLeft(190, 5, 20); // 2000 px/s
    EXPECT_DOUBLE_EQ(view->GetFlingVelocity().x, 2000.0);
    Release(90, 50);
    ASSERT_TRUE(view->IsAutoScrolling(0));
    EXPECT_EQ(view->GetIdleRequestCount(), 1);
    const double released = view->GetScrollOffset().x;

    RunIdle(990ms);
    EXPECT_DOUBLE_EQ(view->GetAutoScrollVelocity(0), 2000.0) << "full speed for the first second";
    // The tolerance of 0.034 s of travel, 68 pixels, allows for about one idle step.
    EXPECT_NEAR(view->GetScrollOffset().x - released, 2000.0 * 0.99, 2000.0 * 0.034);
    // 31 passes bring the fling to 2013 ms, 1013 ms into the slowing: 2000 - 1013 = 987 px/s,
    // between the two bounds.
    RunIdle(1000ms);
    EXPECT_LT(view->GetAutoScrollVelocity(0), 1100.0);
    EXPECT_GT(view->GetAutoScrollVelocity(0), 900.0) << "slowing by 1000 px/s every second";
    // 34 more passes end at 3135 ms, past the 3000 ms at which the speed reaches 0.
    RunIdle(1100ms);
    EXPECT_FALSE(view->IsAutoScrolling(0)) << "stopped two seconds after it began to slow";
    EXPECT_EQ(view->GetIdleRequestCount(), 0);
    EXPECT_FALSE(view->IsRegisteredForIdle());

    // A press during a fling stops it and gives its idle request back.
    Press(190, 50);
    DragLeft(190, 5, 20);
    Release(90, 50);
    RunIdle(100ms);
    ASSERT_TRUE(view->IsAutoScrolling(0));
    Press(100, 50);
    EXPECT_FALSE(view->IsAutoScrolling(0));
    EXPECT_EQ(view->GetIdleRequestCount(), 0);
    Release(100, 50);
}

TEST_F(DragTest, NoFlingAfterAPauseOrBelowTheMinimumSpeed)
{
    struct Case {
        int32_t dx;
        std::chrono::milliseconds pause;
        bool flings;
    } cases[] = {
        {20, 0ms, true},
        {20, 99ms, true},
        {20, 100ms, false}, // 100 ms or more after the last move
        {9, 0ms, false},    // 900 px/s
        {10, 0ms, true},    // exactly 1000 px/s
    };
    for (const Case& k : cases) {
        // Dragged pixels and pause in one number: 20099 is 20 pixels with a pause of 99 ms.
        SCOPED_TRACE(k.dx * 1000 + static_cast<int32_t>(k.pause.count()));
        RCPtr<Probe> view = AddScrollView();
        Press(190, 50);
        const int32_t x = DragLeft(190, 5, k.dx);
        clock.Advance(k.pause);
        // Releasing at the last position adds no travel, so only the step size and the pause
        // decide.
        Release(x, 50);
        EXPECT_EQ(view->IsAutoScrolling(0), k.flings);
        view->StopAutoScroll(0);
        // Each case adds its own view at the same place, so the old one is taken out of the tree
        // before the next press.
        RCPtr<LControl>(view.Get())->SetParent(nullptr);
    }
}

TEST_F(DragTest, VelocityIsSmoothedAndReplacedAfterAPause)
{
    RCPtr<Probe> view = AddScrollView();
    Press(190, 50);
    clock.Advance(10ms);
    Move(180, 50); // the drag begins: 1000 px/s
    EXPECT_DOUBLE_EQ(view->GetFlingVelocity().x, 1000.0);
    clock.Advance(10ms);
    Move(160, 50); // 2000 px/s, averaged with the last
    EXPECT_DOUBLE_EQ(view->GetFlingVelocity().x, 1500.0);
    clock.Advance(10ms);
    Move(170, 50); // back to the right: -1000 px/s
    // The average is taken with the smoothed value and not with the last raw one: (1500 - 1000) /
    // 2 = 250.
    EXPECT_DOUBLE_EQ(view->GetFlingVelocity().x, 250.0);
    clock.Advance(200ms);
    Move(160, 50); // after 0.2 s the new value replaces the old
    // 10 pixels in 0.2 s are 50 px/s; averaging with 250 would have given 150.
    EXPECT_DOUBLE_EQ(view->GetFlingVelocity().x, 50.0);
    Release(160, 50);
}

class MoveDragTest : public DragTest {
protected:
    MoveDragTest()
    {
        dragged = Add(top, "dragged", {10, 10, 20, 20});
        // The layout repeats the bounds given to Add, so recalculating leaves the control at 10,
        // 10 with a size of 20 by 20.
        RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
        layout->position[0].absOffset = 10;
        layout->position[1].absOffset = 10;
        layout->size[0].absOffset = 20;
        layout->size[1].absOffset = 20;
        dragged->SetLayoutDescriptor(layout);
        dragged->RecalculateBounds();
        // Droppable: armed when the left button goes down.
        dragged->onConditions = [](Probe& p, uint32_t before, uint32_t now) {
            // Unlike the scroll view, this control is armed at the press, before the pointer has
            // moved.
            if ((now & kLeftDownBit) != 0 && (before & kLeftDownBit) == 0)
                p.SetDragBehavior(1, 3);
        };
        target = Add(top, "target", {100, 100, 100, 100});
        target->acceptsDrop = true;
    }
    std::string Cursor() const { return cursors.NameOf(window.current); }

    CursorBook cursors;
    RCPtr<Probe> dragged;
    RCPtr<Probe> target;
};

TEST_F(MoveDragTest, DropTargetSearchShowsItsCursorsAndTheControlKeepsItsPlace)
{
    ASSERT_EQ(dragged->GetBounds().x, 10);
    // The press lands 5 pixels inside the control, and that distance is kept: the pointer at 40
    // puts the control at 35, and at 125 puts it at 120.
    Press(15, 15);
    Move(40, 40);
    EXPECT_EQ(dragged->GetBounds().x, 35) << "the control follows the pointer";
    EXPECT_EQ(dragged->GetBounds().y, 35);
    EXPECT_EQ(Cursor(), "UI_CURSOR_NO_DROP");
    EXPECT_FALSE(dragged->GetDropTarget());

    Move(120, 130);
    EXPECT_EQ(dragged->GetDropTarget().Get(), static_cast<LControl*>(target.Get()));
    EXPECT_EQ(Cursor(), "UI_CURSOR_DROP_MOVE");
    Move(60, 60);
    EXPECT_FALSE(dragged->GetDropTarget());
    Move(125, 125);
    Release(125, 125);
    // Leaving for 60, 60 and coming back gives a second enter, and the drop itself is followed by
    // a last leave.
    EXPECT_EQ(Filter("target"), (Strings{"target drag enter", "target drag leave", "target drag enter", "target drop",
                                         "target drag leave"}));
    EXPECT_EQ(Cursor(), "UI_CURSOR_ARROW");
    EXPECT_FALSE(dragged->GetDropTarget());
    EXPECT_EQ(dragged->GetBounds().x, 120) << "it stays where it was dropped";
    EXPECT_FALSE(dragged->IsDocked(0)) << "undocked again";
    // The new place is written into the layout as well, so a later recalculation from it does not
    // bring the control back to 10.
    EXPECT_EQ(dragged->GetLayout().position[0].absOffset, 120);
}

TEST_F(MoveDragTest, NoTargetShowsNoDropDuringTheDragAndTheArrowAfter)
{
    target->acceptsDrop = false;
    top->SetScrollOffset({0, 0});
    Press(15, 15);
    Move(150, 150);
    EXPECT_EQ(Cursor(), "UI_CURSOR_NO_DROP");
    Release(150, 150);
    EXPECT_EQ(Cursor(), "UI_CURSOR_ARROW");
    EXPECT_EQ(dragged->GetBounds().x, 145);
    // The pointer was released over the target, yet a control that refuses drops gets neither an
    // enter nor a drop.
    EXPECT_TRUE(Filter("target").empty());
}

TEST_F(MoveDragTest, TargetScrollsNearItsEdgesFasterDeeperInTheBand)
{
    // The three set bits cover the left, right and bottom edges; the top edge's bit stays clear.
    target->scrollEdges = (1 << 2) | (1 << 3) | (1 << 5);
    target->scrollRange = {0, 0, 500, 500};
    // The band is 30 pixels deep and each pixel adds 15 px/s. At x = 170 the pointer is one pixel
    // in, giving 15; at 185 it is 16 in, giving 240; at 199 all 30 give 450. The left edge scrolls
    // with a negative sign.
    struct Case {
        int32_t x;
        int32_t y;
        double vx; // 0: not scrolling
        double vy;
    } cases[] = {
        {199, 150, 450, 0},  // last pixel before the right edge
        {170, 150, 15, 0},   // the band's inner border
        {169, 150, 0, 0},    // outside the band
        {100, 150, -450, 0}, // the left edge
        {150, 199, 0, 450},  // bottom edge
        {150, 100, 0, 0},    // top edge: its bit is clear
        {185, 185, 240, 240},
    };
    Press(15, 15);
    // Finds the drop target first, since the scrolling belongs to the target under the dragged
    // control.
    Move(120, 120);
    ASSERT_TRUE(dragged->GetDropTarget());
    for (const Case& k : cases) {
        SCOPED_TRACE(k.x * 1000 + k.y);
        Move(k.x, k.y);
        EXPECT_EQ(target->IsAutoScrolling(0), k.vx != 0);
        EXPECT_EQ(target->IsAutoScrolling(1), k.vy != 0);
        if (k.vx != 0)
            EXPECT_EQ(target->GetAutoScrollVelocity(0), k.vx);
        if (k.vy != 0)
            EXPECT_EQ(target->GetAutoScrollVelocity(1), k.vy);
    }
    // The idle steps scroll the target and carry the dragged control along.
    Move(199, 150);
    RunIdle(330ms);
    // Ten passes of 33 ms at 450 px/s make about 148 pixels, so 100 leaves room for rounding in
    // each step.
    EXPECT_GT(target->GetScrollOffset().x, 100);
    Release(199, 150);
    EXPECT_FALSE(target->IsAutoScrolling(0)) << "the drop stops the target's scrolling";
    EXPECT_EQ(target->GetIdleRequestCount(), 0);
}

TEST_F(DragTest, SlowAutoScrollNeverMoves)
{
    RCPtr<Probe> view = Add(top, "view", {0, 0, 100, 100});
    // 10 px/s over 33 ms is 0.33 pixel, and no remainder is carried into the next step.
    ASSERT_EQ(view->StartAutoScroll(0, 10, 1000, 0, nullptr), 0);
    RunIdle(2000ms);
    EXPECT_EQ(view->GetScrollOffset().x, 0) << "each 33 ms step rounds to 0 and the start time moves on";
    view->StartAutoScroll(0, 100, 1000, 0, nullptr);
    RunIdle(1000ms);
    // At 100 px/s a step is 3.3 pixels; even rounded down to 3, the 31 passes give 93.
    EXPECT_GT(view->GetScrollOffset().x, 90);
    EXPECT_EQ(view->StopAutoScroll(0), 0);
    // The result 1 means that nothing was scrolling on this axis any more.
    EXPECT_EQ(view->StopAutoScroll(0), 1);
    // Starting again while the first scroll still ran must not leave a second idle request behind;
    // a single stop brings the count to 0.
    EXPECT_EQ(view->GetIdleRequestCount(), 0);
}

} // namespace
} // namespace HY::InputTesting
