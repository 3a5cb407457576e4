// Following buffer switches back through a latency trace to the USB frame
// that led to them, on hand-made traces.
#include "Device/ASIO/Host/SwitchChainReport.h"

#include <gtest/gtest.h>

namespace Quavix::Host {
namespace {

using Platform::LatencyTrace::Point;
using Platform::LatencyTrace::Record;

constexpr uint32_t kDpcThread = 11;
constexpr uint32_t kSwitchThread = 22;
constexpr int64_t kHalfEvent = 0x1000;
constexpr int64_t kOtherHalfEvent = 0x2000;
constexpr int64_t kMutex = 0x3000;

Record At(int64_t us, Point point, uint32_t thread, int64_t value = 0)
{
    return Record{us * 1000, value, thread, point};
}

// Two switches: the first set by its frame's DPC, with a mutex taken after
// the wake that must not count as the wake; the second set again by the
// buffer-switch thread itself (both halves were pending) after a long wait.
TEST(SwitchChainReport, SplitsEachSwitchIntoTheHopsOfItsChainAndBlamesTheLongest)
{
    const std::vector<Record> trace{
        At(1020, Point::TimerExpired, kDpcThread, 1000 * 1000),
        At(1050, Point::FrameDpcStart, kDpcThread, 1000 * 1000),
        At(1060, Point::EventSet, kDpcThread, kHalfEvent),
        At(1070, Point::FrameDpcEnd, kDpcThread),
        At(1090, Point::WaitWoken, kSwitchThread, kHalfEvent),
        At(1095, Point::WaitWoken, kSwitchThread, kMutex),
        At(1100, Point::HostSwitch, kSwitchThread, 0),
        At(1103, Point::SwitchDone, kSwitchThread, 0),
        At(2030, Point::FrameDpcStart, kDpcThread, 2000 * 1000),
        At(2040, Point::FrameDpcEnd, kDpcThread),
        At(2100, Point::EventSet, kSwitchThread, kOtherHalfEvent),
        At(3100, Point::WaitWoken, kSwitchThread, kOtherHalfEvent),
        At(3110, Point::HostSwitch, kSwitchThread, 1),
        At(3112, Point::SwitchDone, kSwitchThread, 1),
        At(3120, Point::HostSwitch, kDpcThread, 0), // no wake on this thread: not followed
    };
    const std::vector<SwitchHops> hops = FollowSwitches(trace);
    ASSERT_EQ(hops.size(), 2u);
    EXPECT_DOUBLE_EQ(hops[0].frameToTimerUs, 20);
    EXPECT_DOUBLE_EQ(hops[0].frameToDpcUs, 50);
    EXPECT_DOUBLE_EQ(hops[0].dpcToEventUs, 10);
    EXPECT_DOUBLE_EQ(hops[0].eventToWakeUs, 30);
    EXPECT_DOUBLE_EQ(hops[0].wakeToSwitchUs, 10);
    EXPECT_DOUBLE_EQ(hops[0].switchToDoneUs, 3);
    EXPECT_DOUBLE_EQ(hops[0].totalUs, 100);
    EXPECT_FALSE(hops[0].eventOutsideDpc);
    EXPECT_DOUBLE_EQ(hops[1].eventToWakeUs, 1000);
    EXPECT_DOUBLE_EQ(hops[1].totalUs, 1110);
    EXPECT_TRUE(hops[1].eventOutsideDpc);

    const std::string report = DescribeSwitchChain(hops, 500);
    EXPECT_NE(report.find("1 switches later than 500 us"), std::string::npos) << report;
    EXPECT_NE(report.find("event -> buffer-switch thread awake    1"), std::string::npos) << report;
}

} // namespace
} // namespace Quavix::Host
