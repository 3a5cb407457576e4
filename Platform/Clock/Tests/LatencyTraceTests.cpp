#include "Platform/Clock/LatencyTrace.h"

#include <gtest/gtest.h>

#include "Platform/Clock/Clock.h"

using namespace std::chrono_literals;
using Platform::VirtualClockScope;
namespace Trace = Platform::LatencyTrace;

// Off, a mark records nothing; on, the ring keeps the newest records in the
// order they were taken, stamped with the project clock; taking them ends
// the marking.
TEST(LatencyTrace, RingKeepsTheNewestMarksInOrderAndTakingEndsMarking)
{
    VirtualClockScope scope;
    Trace::Mark(Trace::Point::HostSwitch, 99);
    Trace::Enable(3);
    for (int64_t n = 0; n < 5; ++n) {
        Trace::Mark(Trace::Point::EventSet, n);
        scope.Advance(1ms);
    }
    const std::vector<Trace::Record> records = Trace::Take();
    ASSERT_EQ(records.size(), 3u);
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].value, int64_t(i) + 2);
        EXPECT_EQ(records[i].point, Trace::Point::EventSet);
        EXPECT_EQ(records[i].timeNs, (VirtualClockScope::DefaultStart + std::chrono::milliseconds(i + 2)).time_since_epoch().count());
    }
    Trace::Mark(Trace::Point::EventSet, 7);
    EXPECT_FALSE(Trace::Enabled());
}
