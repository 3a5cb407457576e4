// The tooltip: its timing on the 32-bit millisecond clock (in virtual time, across the clock's
// wrap), the quick show after another tooltip went, where it is placed, and how the control base
// creates and removes it.
#include <gtest/gtest.h>

#include "Device/ZIRurivarov/Controls/Tests/ToolTipKnobFixture.h"

namespace HY::ControlTesting {
namespace {

class ToolTipTest : public ControlsFixture {
protected:
    ToolTipTest()
    {
        Testing::DescriptorBuilder tip(u"Framework.ToolTip", u"toolTip");
        Place(tip.Get(), 0, 0, tipWidth, tipHeight);
        tip.Get()->GetLayout()->clip = false;
        Start({tip.Get()});
        a = Button(u"a", 20, "Sample rate");
        b = Button(u"b", 90, "Buffer size");
    }

    RCPtr<LControl> Button(const char16_t* name, double x, const char* text)
    {
        RCPtr<LControl> c = Plain(top, name, {x, 20, 60, 20});
        c->SetToolTipText(WideString(std::u16string(text, text + std::char_traits<char>::length(text)).c_str()));
        return c;
    }

    static LToolTip* Tip(const RCPtr<LControl>& owner)
    {
        return dynamic_cast<LToolTip*>(const_cast<LControl*>(owner->FindChild(u"toolTip")));
    }
    static bool Visible(const LToolTip* tip) { return tip != nullptr && tip->GetLayout().visible; }
    // The window's mouse and its move, as the root window routes it.
    void MoveMouse(int32_t x, int32_t y)
    {
        window.mouse = {x, y};
        root->HandleMouseMove({x, y}, 0);
    }

    double tipWidth = 100;
    double tipHeight = 20;
    RCPtr<LControl> a;
    RCPtr<LControl> b;
};

TEST_F(ToolTipTest, CreatedFromTheSkinHiddenLastAndNeverFocusable)
{
    a->ShowToolTip(true);
    LToolTip* tip = Tip(a);
    ASSERT_NE(tip, nullptr) << "the control base found LToolTip behind its tooltip service";
    EXPECT_EQ(tip->GetDisplayState(), LToolTip::kWaiting);
    EXPECT_FALSE(Visible(tip)) << "hidden after creation until shown";
    EXPECT_EQ(std::u16string(tip->GetText().GetBuffer()), u"Sample rate");
    EXPECT_FALSE(tip->CanTakeFocus()) << "no NOT_FOCUSABLE in the descriptor, still never focusable";
    tip->SetFocus(true);
    EXPECT_FALSE(tip->HasFocus());
    EXPECT_EQ(tip->GetLayout().lOrder, INT_MAX);
    EXPECT_EQ(tip->GetIdleRequestCount(), 1);
}

// Waiting, shown, hidden: the boundaries of both delays, with the 32-bit millisecond clock
// wrapping from 2^32 - 1 to 0 at the moments that matter: while the tooltip waits, on the very
// millisecond it is due to show, and on the very millisecond it is due to go.
TEST_F(ToolTipTest, WaitsHalfASecondStaysFiveSecondsAcrossTheClockWrap)
{
    struct Case {
        const char* what;
        int64_t msBeforeWrap;
    };
    const Case cases[] = {
        {"the clock wraps during the wait", 300},
        {"the clock wraps as the tooltip is due to show", 501},
        {"the clock wraps as the tooltip is due to go", 501 + 5001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // On to the millisecond that lies that far before the clock's next wrap.
        constexpr int64_t kWrap = int64_t{1} << 32;
        const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                Platform::Clock::now().time_since_epoch()).count();
        const int64_t target = ((now + c.msBeforeWrap) / kWrap + 1) * kWrap - c.msBeforeWrap;
        Platform::Clock::AdvanceTo(Platform::Clock::time_point(std::chrono::milliseconds(target)));
        ASSERT_EQ(Platform::Clock::TickCountMs(), static_cast<uint32_t>(kWrap - c.msBeforeWrap));

        window.mouse = {30, 30};
        a->ShowToolTip(true);
        RCPtr<LToolTip> tip(Tip(a));
        ASSERT_TRUE(tip);
        Advance(500);
        EXPECT_EQ(tip->GetDisplayState(), LToolTip::kWaiting) << "500 ms is not yet more than 500";
        Advance(1);
        EXPECT_EQ(tip->GetDisplayState(), LToolTip::kShown);
        EXPECT_TRUE(Visible(tip.Get()));
        EXPECT_TRUE(tip->IsShowing(true));

        Advance(5000);
        EXPECT_EQ(tip->GetDisplayState(), LToolTip::kShown);
        Advance(1);
        EXPECT_EQ(tip->GetDisplayState(), LToolTip::kHidden) << "gone after 5 s with the pointer still";
        EXPECT_FALSE(Visible(tip.Get()));
        EXPECT_EQ(tip->GetIdleRequestCount(), 0);
        root->ProcessQueues(true);
        EXPECT_EQ(Tip(a), nullptr) << "the parent removed it at its next idle step";
        EXPECT_EQ(tip->GetParent(), nullptr);
    }
}

// Moving along a row of controls: a tooltip shown within 50 ms of another's hiding skips the
// wait; one hidden while still waiting was never seen and makes nothing quick.
TEST_F(ToolTipTest, QuickShowOnlyWithin50msOfAVisibleTooltipsHiding)
{
    struct Case {
        const char* what;
        bool firstShown;
        int64_t gap;
        LToolTip::DisplayState second;
    };
    const Case cases[] = {
        {"49 ms after a shown tooltip went", true, 49, LToolTip::kShown},
        {"50 ms after", true, 50, LToolTip::kWaiting},
        {"the first was hidden while waiting", false, 0, LToolTip::kWaiting},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LToolTip::ForgetLastHide();
        window.mouse = {30, 30};
        a->ShowToolTip(true);
        if (c.firstShown)
            Advance(501);
        ASSERT_EQ(Tip(a)->GetDisplayState(), c.firstShown ? LToolTip::kShown : LToolTip::kWaiting);
        a->ShowToolTip(false);
        clock.Advance(std::chrono::milliseconds(c.gap));
        window.mouse = {100, 30};
        b->ShowToolTip(true);
        LToolTip* second = Tip(b);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second->GetDisplayState(), c.second);
        EXPECT_EQ(Visible(second), c.second == LToolTip::kShown);
        b->ShowToolTip(false);
        Advance(1000);
        EXPECT_EQ(Tip(a), nullptr);
        EXPECT_EQ(Tip(b), nullptr);
    }
}

// The same through the root window's hover: the pointer rests on a, then moves to b.
TEST_F(ToolTipTest, HoverAlongARowShowsTheNextTipAtOnce)
{
    MoveMouse(30, 30);
    LToolTip* first = Tip(a);
    ASSERT_NE(first, nullptr);
    Advance(501);
    EXPECT_TRUE(Visible(first));
    MoveMouse(100, 30);
    LToolTip* second = Tip(b);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetDisplayState(), LToolTip::kShown);
    EXPECT_TRUE(Visible(second));
    EXPECT_EQ(second->GetRootPosition().ToPoint(), (PointL{100, 50}));
    MoveMouse(5, 140);
    EXPECT_FALSE(Visible(Tip(b)));
}

// Where a shown tooltip lands, in root-window coordinates, for pointers in the window.
TEST_F(ToolTipTest, PlacedBelowThePointerAndKeptInsideTheWindow)
{
    struct Case {
        const char* what;
        PointL mouse;
        PointL expected;
    };
    const Case cases[] = {
        {"room below and right", {30, 40}, {30, 60}},
        {"bottom-right corner: ends at the window's edges", {199, 149}, {100, 130}},
        {"near the left edge", {0, 100}, {0, 120}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        window.mouse = c.mouse;
        a->ShowToolTip(true);
        LToolTip* tip = Tip(a);
        ASSERT_NE(tip, nullptr);
        Advance(501);
        ASSERT_TRUE(Visible(tip));
        EXPECT_EQ(tip->GetRootPosition().ToPoint(), c.expected);
        EXPECT_EQ(tip->GetWidth(), 100);
        EXPECT_EQ(tip->GetHeight(), 20);
        a->ShowToolTip(false);
        root->ProcessQueues(true);
        LToolTip::ForgetLastHide();
    }
}

// Larger than the window: no wider than the window less 8 (a long text wraps), and pulled back
// to 0 where it still does not fit.
TEST_F(ToolTipTest, ATooltipLargerThanTheWindowStartsAtItsEdge)
{
    Testing::DescriptorBuilder tip(u"Framework.ToolTip", u"toolTip");
    Place(tip.Get(), 0, 0, 400, 300);
    Start({tip.Get()});
    RCPtr<LControl> c = Plain(top, u"c", {0, 0, 50, 50});
    c->SetToolTipText(u"A long text");
    window.mouse = {5, 5};
    c->ShowToolTip(true);
    Advance(501);
    LToolTip* shown = Tip(c);
    ASSERT_TRUE(Visible(shown));
    EXPECT_EQ(shown->GetWidth(), 192);
    EXPECT_EQ(shown->GetHeight(), 300);
    EXPECT_EQ(shown->GetRootPosition().ToPoint(), (PointL{5, 0}));
}

// The tooltip's parent is the control it belongs to, wherever that sits: inside a panel whose
// look insets its children and which is scrolled.
TEST_F(ToolTipTest, PlacedAtThePointerInsideAnInsetScrolledParent)
{
    RCPtr<LControl> panel = Plain(top, u"panel", {40, 50, 150, 90});
    panel->AddLook(Testing::SolidLook(0xFF303030, {0, 3, 4, -3, -3}));
    panel->SetLookByIndex(0);
    RCPtr<LControl> c = Plain(panel, u"c", {10, 10, 40, 20});
    c->SetToolTipText(u"Inside");
    panel->SetScrollOffset({0, 5});
    window.mouse = {60, 70};
    c->ShowToolTip(true);
    Advance(501);
    LToolTip* tip = Tip(c);
    ASSERT_TRUE(Visible(tip));
    EXPECT_EQ(tip->GetRootPosition().ToPoint(), (PointL{60, 90}));
}

// A window partly below the screen's work area (a task bar over its bottom): the tooltip stays
// where the user can see it.
TEST_F(ToolTipTest, KeptInsideTheMonitorsWorkArea)
{
    Platform::Ui::MonitorInfo monitor;
    monitor.rect = {0, 0, 800, 600};
    monitor.workArea = {0, 0, 800, 560};
    env.system.SetMonitors({monitor});
    window.origin = {500, 440}; // the client area reaches y = 590 on the screen
    window.mouse = {20, 100};   // screen y 540
    a->ShowToolTip(true);
    Advance(501);
    LToolTip* tip = Tip(a);
    ASSERT_TRUE(Visible(tip));
    EXPECT_EQ(tip->GetRootPosition().ToPoint(), (PointL{20, 100})) << "bottom at the work area's 560";
}

} // namespace
} // namespace HY::ControlTesting
