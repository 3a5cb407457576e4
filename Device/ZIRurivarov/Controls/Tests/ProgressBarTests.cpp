#include <gtest/gtest.h>

#include <climits>

#include "Device/ZIRurivarov/Controls/ProgressBar.h"
#include "Device/ZIRurivarov/Controls/Tests/ControlTestSupport.h"
#include "Platform/Clock/Clock.h"

namespace HY {
namespace {

using ControlTesting::AddChild;
using ControlTesting::Finish;

const std::array<WideString, 7> kEnglish = {u"Hour", u"Hours", u"Minute", u"Minutes", u"Second", u"Seconds",
                                            u"Remaining"};

std::string Narrow(const WideString& text)
{
    return std::string(text.GetBuffer(), text.GetBuffer() + text.GetLength());
}

struct Bar {
    RCPtr<LProgressBar> bar;
    RCPtr<LControl> overlay, time, percent;
    ~Bar() { bar->Dispose(); }
};

std::unique_ptr<Bar> MakeBar(double width = 300)
{
    auto b = std::make_unique<Bar>();
    b->bar = RCPtr<LProgressBar>(new LProgressBar(nullptr, u"progress"));
    b->bar->SetBounds({0, 0, width, 20});
    const RCPtr<LControl> parent(b->bar.Get());
    b->overlay = AddChild(parent, u"activeOverlay", {0, 0, 10, 20});
    b->time = AddChild(parent, u"timeRemainingLabel", {0, 20, 200, 16});
    b->percent = AddChild(parent, u"percentCompleteLabel", {200, 20, 40, 16});
    Finish(b->bar);
    return b;
}

TEST(ProgressBarTest, TimeTextNamesHoursMinutesAndSeconds)
{
    const std::pair<int32_t, const char*> cases[] = {
        {3725, "1 Hour 2 Minutes 5 Seconds Remaining"},
        {3600, "1 Hour 0 Minutes 0 Seconds Remaining"},
        {7260, "2 Hours 1 Minute 0 Seconds Remaining"},
        {61, "1 Minute 1 Second Remaining"},
        {59, "59 Seconds Remaining"},
        {1, "1 Second Remaining"},
        {0, "0 Seconds Remaining"},
        {INT32_MAX, "596523 Hours 14 Minutes 7 Seconds Remaining"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(Narrow(LProgressBar::FormatTimeRemaining(seconds, kEnglish)), text) << seconds;
}

// The bar reads its words from the framework's table and shows them in its time label, which
// stays hidden until the first estimate.
TEST(ProgressBarTest, TimeLabelShowsTheWordsOfTheStringTable)
{
    auto b = MakeBar();
    EXPECT_FALSE(b->time->GetLayout().visible);
    b->bar->SetTimeRemaining(3725);
    EXPECT_TRUE(b->time->GetLayout().visible);
    EXPECT_EQ(Narrow(b->time->GetText()), "1 Hour 2 Minutes 5 Seconds Remaining");
}

// The bar is width x value wide and hidden when that rounds to nothing; the percentage has no
// decimals; progress may be given in percent through the value mapping.
TEST(ProgressBarTest, BarAndPercentFollowTheValue)
{
    auto b = MakeBar(300);
    EXPECT_FALSE(b->overlay->GetLayout().visible) << "nothing done yet";
    b->bar->SetValue(0.5);
    EXPECT_TRUE(b->overlay->GetLayout().visible);
    EXPECT_EQ(b->overlay->GetBounds().width, 150);
    EXPECT_EQ(Narrow(b->percent->GetText()), "50");
    b->bar->SetValue(0.001);
    EXPECT_FALSE(b->overlay->GetLayout().visible) << "0.3 rounds to nothing";
    EXPECT_EQ(Narrow(b->percent->GetText()), "0");
    b->bar->SetScaledValue(25.0);
    EXPECT_EQ(b->bar->GetValue(), 0.25);
    EXPECT_EQ(b->overlay->GetBounds().width, 75);
    EXPECT_FALSE(b->bar->CanTakeFocus());
}

// The estimate is the rest divided by the rate since estimation began, on the application's
// clock; it ends at 1 with the text for 0 seconds.
TEST(ProgressBarTest, EstimatesTheTimeRemainingInVirtualTime)
{
    Platform::VirtualClockScope clock;
    auto b = MakeBar();
    b->bar->SetValue(0.2);
    EXPECT_EQ(b->bar->SetEstimating(true), 0);
    clock.Advance(std::chrono::seconds(10));
    b->bar->SetValue(0.4);
    EXPECT_EQ(Narrow(b->time->GetText()), "30 Seconds Remaining") << "0.02 per second";
    b->bar->SetValue(0.4);
    EXPECT_EQ(Narrow(b->time->GetText()), "30 Seconds Remaining") << "no rise, no new estimate";
    clock.Advance(std::chrono::seconds(20));
    b->bar->SetValue(1.0);
    EXPECT_EQ(Narrow(b->time->GetText()), "0 Seconds Remaining");
    EXPECT_FALSE(b->bar->IsEstimating());
}

// A very slow rate gives the largest count of seconds, not a number that wrapped or a
// conversion outside the int range.
TEST(ProgressBarTest, SlowRateSaturatesTheEstimate)
{
    EXPECT_EQ(LProgressBar::EstimateSeconds(0.6, 0.02), 30);
    EXPECT_EQ(LProgressBar::EstimateSeconds(0.5, 1e-12), INT32_MAX);
    EXPECT_EQ(LProgressBar::EstimateSeconds(0.5, 0.0), INT32_MAX);
    EXPECT_EQ(LProgressBar::EstimateSeconds(0.0, 0.5), 0);

    Platform::VirtualClockScope clock;
    auto b = MakeBar();
    b->bar->SetEstimating(true);
    clock.Advance(std::chrono::seconds(1000));
    b->bar->SetValue(1e-9);
    EXPECT_EQ(Narrow(b->time->GetText()), "596523 Hours 14 Minutes 7 Seconds Remaining");
}

} // namespace
} // namespace HY
