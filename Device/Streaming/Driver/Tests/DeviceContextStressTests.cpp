#include "Device/Streaming/Driver/DeviceContext.h"

#include "Device/Streaming/Driver/Tests/DriverTestBench.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using DriverTest::DriverBench;
using DriverTest::FakeControlClient;
using DriverTest::FakePin;

class DeviceContextStressTest : public DriverBench {};

// Control filters come and go while device events walk the list from
// dispatch level, and audio filters open and close while their pins are
// asked whether they run: every list is changed and walked under its lock.
TEST_F(DeviceContextStressTest, FilterListsSurviveChangesDuringWalks)
{
    ASSERT_EQ(PlugIn(), STATUS_SUCCESS);
    DeviceContext& context = Context();
    PKSFILTER controls[2] = {Open(KSCATEGORY_RENDER, u"LINE12O"), Open(KSCATEGORY_RENDER, u"LINE34O")};
    FakeControlClient clients[2];
    std::atomic<bool> done{false};

    std::thread raiser([&] {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        while (!done.load()) {
            context.RaiseControlEvent(KSPROPSETID_DriverControl, 0);
            context.IsAsioStreaming();
            context.IsPinStreaming();
            context.ApplyClientBufferFlags(1);
        }
        KeLowerIrql(old);
    });
    std::thread opener([&] {
        FakePin pin;
        pin.running = true;
        for (int i = 0; i < 200; ++i) {
            PKSFILTER filter = nullptr;
            if (NT_SUCCESS(Platform::Ks::OpenFilter(LinkOf(KSCATEGORY_CAPTURE, u"LINE12I"), &filter))) {
                StreamFilter::FromFilter(filter)->AddCapturePin(&pin);
                StreamFilter::FromFilter(filter)->RemoveCapturePin(&pin);
                Platform::Ks::CloseFilter(filter);
            }
        }
    });
    for (int i = 0; i < 2000; ++i) {
        const int k = i % 2;
        context.AddControlFilter(controls[k], &clients[k]);
        context.RemoveControlFilter(controls[k]);
    }
    opener.join();
    done = true;
    raiser.join();
    EXPECT_FALSE(context.IsAsioStreaming());
    EXPECT_EQ(context.GetOpenFilterCount(), 2);
}

} // namespace
