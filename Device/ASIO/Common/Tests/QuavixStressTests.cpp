// Host calls, a device change closing every device and a device arriving on
// the library's thread, all at once: the channel maps, totals and records
// change only under the close lock (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Device/ASIO/Common/FamilyRegistry.h"
#include "Device/ASIO/Common/Tests/QuavixTestAccess.h"
#include "Device/ASIO/Common/Tests/QuavixTestBench.h"
#include "Device/ASIO/Common/QuavixRegistration.h"
#include "Device/ASIO/Common/WorkQueue.h"
#include "Platform/Com/ComServer.h"
#include "Platform/Registry/RegistryStore.h"
#include "Platform/Win32/Events/UserEvents.h"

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

// A device side that answers at once; the driver's notification bits come
// and go while the host reports.
class InstantStream final : public DriverStream {
public:
    bool IsOpen() override { return true; }
    bool SetEvents(HANDLE first, HANDLE second) override
    {
        events[0] = first;
        events[1] = second;
        return true;
    }
    bool ReleaseEvents() override { return true; }
    bool Start() override { return true; }
    bool Stop() override { return true; }
    bool SamplePosition(uint64_t& position) override { return position = 0, true; }
    bool BufferDone(uint32_t) override { return ++reports % 7 != 0; }
    bool NotificationFlags(uint32_t& flags) override { return flags = (reports % 3 == 0 ? 0x20u : 0u), true; }
    bool PreferredBufferSize(int32_t& frames) override { return frames = 64, true; }
    std::atomic<HANDLE> events[2]{};
    std::atomic<uint32_t> reports{0};
};

std::atomic<uint32_t> switchesSeen{0};
void CountSwitch(int32_t, int32_t)
{
    ++switchesSeen;
}
int32_t AnswerNothing(int32_t, int32_t, void*, double*)
{
    return 0;
}

// A host lets go of a streaming driver while halves keep coming: from its own
// thread, in a buffer switch, or when the driver's bits ask it to reset. The
// object ends once, on whichever thread drops the last reference, and no
// thread touches it afterwards.
TEST(QuavixStressTest, AHostLetsGoOfAStreamingDriverWhileHalvesCome)
{
    using ReleaseOn = ReleasingHost::ReleaseOn;
    Platform::RegistryScope registry;
    ForgetCachedFamilyValues();
    FamilyValues values;
    values.deviceInterfaceLib = "Missing.dll";
    WriteFamilyValues(values);
    const int32_t liveBefore = Platform::Com::LiveObjectCount();
    for (int round = 0; round < 45; ++round) {
        const ReleaseOn when = round % 3 == 0   ? ReleaseOn::OwnThread
                               : round % 3 == 1 ? ReleaseOn::BufferSwitch
                                                : ReleaseOn::ResetRequest;
        InstantStream stream;
        DriverPointer made = MakeDriver();
        HalcyraASIO& driver = *made;
        HalcyraASIOTestAccess::UseStream(driver, &stream);
        ReleasingHost host(made.release(), when);
        HalcyraASIOTestAccess::PrepareStreaming(driver, host.Callbacks(), 64, false);
        ASSERT_EQ(driver.start(), ASE_OK);
        const std::array<HANDLE, 2> events = HalcyraASIOTestAccess::BufferEvents(driver);
        // The device side goes on signalling after the driver has gone (its
        // events are closed then, and a closed handle is never reused).
        std::atomic<bool> done{false};
        std::thread device([&] {
            for (int i = 0; !done; ++i)
                SetEvent(events[i % 2]);
        });
        if (when == ReleaseOn::OwnThread) {
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (host.BufferSwitches() < round % 7 + 1 && std::chrono::steady_clock::now() < limit)
                std::this_thread::yield();
            host.LetGoNow();
        }
        EXPECT_TRUE(host.WaitUntilDriverIsGone()) << "round " << round;
        done = true;
        device.join();
    }
    EXPECT_EQ(Platform::Com::LiveObjectCount(), liveBefore);
    ForgetCachedFamilyValues();
}

TEST(QuavixStressTest, PeriodsRaceHostCallsAndRestarts)
{
    Platform::RegistryScope registry;
    ForgetCachedFamilyValues();
    FamilyValues values;
    values.deviceInterfaceLib = "Missing.dll";
    WriteFamilyValues(values);
    DriverPointer driver = MakeDriver();
    InstantStream stream;
    HalcyraASIOTestAccess::UseStream(*driver, &stream);
    ASIOCallbacks callbacks{&CountSwitch, nullptr, &AnswerNothing, nullptr};
    HalcyraASIOTestAccess::PrepareStreaming(*driver, &callbacks, 64, false);

    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(driver->start(), ASE_OK);
        const std::array<HANDLE, 2> events = HalcyraASIOTestAccess::BufferEvents(*driver);
        std::atomic<bool> done{false};
        // The driver's side signals both halves in any order, the host asks
        // for the position and reports from its own thread meanwhile.
        std::thread device([&] {
            for (int i = 0; i < 500; ++i)
                SetEvent(events[(i * 7 / 3) % 2]);
            done = true;
        });
        std::thread host([&] {
            ASIOSamples position{};
            ASIOTimeStamp stamp{};
            while (!done) {
                driver->getSamplePosition(&position, &stamp);
                if (round % 2 == 1)
                    driver->outputReady();
            }
        });
        device.join();
        host.join();
        EXPECT_EQ(driver->stop(), ASE_OK);
    }
    EXPECT_GT(switchesSeen.load(), 0u);
    driver.reset();
    ForgetCachedFamilyValues();

    // Posting from several threads while the worker runs the calls.
    std::unique_ptr<WorkQueue> queue = WorkQueue::Create();
    ASSERT_NE(queue, nullptr);
    static std::atomic<uint64_t> ran{0};
    std::atomic<uint64_t> posted{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([&] {
            for (int i = 0; i < 2000; ++i)
                if (queue->Post([](uintptr_t, uintptr_t, uintptr_t, uintptr_t) { ++ran; }))
                    ++posted;
        });
    for (std::thread& poster : posters)
        poster.join();
    while (ran.load() < posted.load())
        std::this_thread::yield();
    EXPECT_EQ(ran.load(), posted.load());
    queue.reset();
}

} // namespace
} // namespace Quavix::Testing
