// Host calls, a device change closing every device and a device arriving on
// the library's thread, all at once: the channel maps, totals and records
// change only under the close lock (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Device/ASIO/Common/FamilyRegistry.h"
#include "Device/ASIO/Common/Tests/QuavixTestAccess.h"
#include "Device/ASIO/Common/Tests/QuavixTestBench.h"

namespace Quavix::Testing {
namespace {

TEST(QuavixStressTest, HostCallsRaceADeviceChangeAndAnArrival)
{
    QuavixTestBench bench;
    bench.AddUnit("1");
    bench.AddUnit("2");
    for (int round = 0; round < 8; ++round) {
        ForgetCachedFamilyValues();
        DriverPointer driver = MakeDriver();
        ASSERT_EQ(driver->init(nullptr), ASIOTrue);
        std::atomic<bool> done{false};
        std::thread host([&] {
            while (!done) {
                int32_t inputs = 0;
                int32_t outputs = 0;
                driver->getChannels(&inputs, &outputs);
                for (int32_t channel = 0; channel < 8; ++channel) {
                    ASIOChannelInfo info{};
                    info.channel = channel;
                    info.isInput = channel % 2 == 0 ? ASIOTrue : ASIOFalse;
                    const ASIOError result = driver->getChannelInfo(&info);
                    EXPECT_TRUE(result == ASE_OK || result == ASE_InvalidParameter);
                }
            }
        });
        HalcyraASIOTestAccess::ChangeDevice(*driver);
        bench.Units().UnplugDevice("2", false);
        bench.Units().PlugDevice("2", false);
        bench.Units().WaitUntilDelivered();
        done = true;
        host.join();
        int32_t inputs = 0;
        int32_t outputs = 0;
        driver->getChannels(&inputs, &outputs);
        EXPECT_EQ(inputs % 4, 0);
        EXPECT_EQ(inputs, outputs);
    }
}

} // namespace
} // namespace Quavix::Testing
