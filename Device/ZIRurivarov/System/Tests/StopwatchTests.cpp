#include "Device/ZIRurivarov/System/Stopwatch.h"

#include "Platform/Clock/Clock.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

TEST(StopwatchTest, NeverStartedReportsZero)
{
    HY::Stopwatch watch;
    EXPECT_EQ(watch.GetElapsed(), 0);
}

TEST(StopwatchTest, StoppedStaysConstantRunningGrows)
{
    Platform::VirtualClockScope clock;
    HY::Stopwatch watch;
    watch.Start();
    clock.Advance(1500us);
    EXPECT_EQ(watch.GetElapsed(), 1500);
    clock.Advance(500us);
    EXPECT_EQ(watch.GetElapsed(), 2000);
    watch.Stop();
    clock.Advance(10s);
    EXPECT_EQ(watch.GetElapsed(), 2000);
}

// A nanosecond counter passes 9.2 x 10^12 counts after two and a half hours; converting by
// counter x 10^6 / frequency would overflow from then on.
TEST(StopwatchTest, StaysExactAfterDaysOfUptime)
{
    Platform::VirtualClockScope clock(Platform::Clock::time_point(std::chrono::hours(24 * 40)));
    HY::Stopwatch watch;
    watch.Start();
    clock.Advance(1234567us);
    watch.Stop();
    EXPECT_EQ(watch.GetElapsed(), 1234567);

    struct Case {
        int64_t counts;
        int64_t frequency;
        int64_t microseconds;
    };
    const Case cases[] = {
        {0, 1'000'000'000, 0},
        {999, 1'000'000'000, 0},
        {1'000, 1'000'000'000, 1},
        {9'300'000'000'000, 1'000'000'000, 9'300'000'000},          // just past the old limit
        {INT64_MAX, 1'000'000'000, INT64_MAX / 1'000},               // 292 years of counter
        {3'579'545LL * 86'400 * 365, 3'579'545, 86'400LL * 365 * 1'000'000}, // an old ACPI timer, one year
        {-2'000, 1'000'000'000, -2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HY::Stopwatch::CountsToMicroseconds(c.counts, c.frequency), c.microseconds) << c.counts;
}

} // namespace
