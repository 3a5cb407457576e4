// The control client's configuration-change work item against the client's
// teardown, on threads of their own: the change is reported at dispatch level
// and the client is destroyed at once, while the work item may still be
// queued, running, or ending.
#include "Device/Streaming/Driver/ControlClient.h"

#include "Device/Streaming/Driver/Tests/DriverTestBench.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

using DriverTest::DriverBench;

class ControlClientStressTest : public DriverBench {};

// Every round reports a change at dispatch level and tears the client down
// at once, while the work item runs on the kernel's work thread; another
// thread keeps the kernel's dispatcher busy, as a streaming device does, so
// that the end of the work item and the teardown meet in every order.
TEST_F(ControlClientStressTest, TeardownOutlivesTheConfigurationChangeItQueued)
{
    ASSERT_EQ(PlugIn(), STATUS_SUCCESS);
    DeviceContext& context = Context();
    std::atomic<bool> done{false};
    std::thread dispatcherLoad([&] {
        KEVENT busy;
        KeInitializeEvent(&busy, NotificationEvent, FALSE);
        while (!done.load()) {
            KeSetEvent(&busy, IO_NO_INCREMENT, FALSE);
            KeClearEvent(&busy);
        }
    });
    const LONG references = context.GetRemoveLock()->IoCount;
    for (ULONG round = 0; round < 1500; ++round) {
        auto client = std::make_unique<ControlClient>(&context, context.GetDeviceObject());
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        client->OnConfigurationMismatch(nullptr, round);
        KeLowerIrql(old);
        client.reset();
    }
    done = true;
    dispatcherLoad.join();
    Platform::Kernel::WaitForWorkQueueIdle();
    EXPECT_EQ(context.GetRemoveLock()->IoCount, references) << "every work item let its reference go";
}

} // namespace
