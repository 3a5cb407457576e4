// The wave pins' clients against the other filters' questions, on threads of
// their own: a pin that stops frees its client while the device asks, from
// dispatch level, whether any pin runs (as intersections and format checks do).
#include "Device/Streaming/Driver/WavePin.h"

#include "Device/Streaming/Driver/Tests/DriverTestBench.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using DriverTest::DriverBench;

class WavePinStressTest : public DriverBench {};

KSDATAFORMAT_WAVEFORMATEXTENSIBLE StereoFormat()
{
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE format{};
    format.DataFormat = {sizeof format, 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM,
                         KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
    format.WaveFormat.Format = {WAVE_FORMAT_EXTENSIBLE, 2, 48000, 48000 * 8, 8, 32, 22};
    format.WaveFormat.wValidBitsPerSample = 24;
    format.WaveFormat.dwChannelMask = 3;
    format.WaveFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    return format;
}

TEST_F(WavePinStressTest, IsRunningFromOtherFiltersSurvivesStopsThatFreeTheClient)
{
    ASSERT_EQ(PlugIn(), STATUS_SUCCESS);
    DeviceContext& context = Context();
    PKSFILTER filters[2] = {Open(KSCATEGORY_RENDER, u"LINE12O"), Open(KSCATEGORY_CAPTURE, u"LINE12I")};
    PKSPIN pins[2] = {};
    const auto format = StereoFormat();
    for (int k = 0; k < 2; ++k) {
        ASSERT_NE(filters[k], nullptr);
        ASSERT_EQ(Platform::Ks::CreatePin(filters[k], 0, &format, sizeof format, &pins[k]), STATUS_SUCCESS);
    }

    std::atomic<bool> done{false};
    std::atomic<int> walks{0};
    std::thread asker([&] {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        while (!done.load()) {
            context.IsPinStreaming();
            context.IsRateLocked();
            ++walks;
        }
        KeLowerIrql(old);
    });
    // Acquire makes each pin's client, stop destroys it; the rounds go on
    // until the walks have gone on alongside them for a while.
    while (walks.load() == 0)
        std::this_thread::yield();
    const int walksBefore = walks.load();
    bool cycled = true;
    for (int round = 0; cycled && (round < 400 || walks.load() < walksBefore + 400); ++round)
        for (PKSPIN pin : pins) {
            cycled = cycled && Platform::Ks::SetPinState(pin, KSSTATE_ACQUIRE) == STATUS_SUCCESS &&
                     WavePin::FromPin(pin)->HasClient() && Platform::Ks::SetPinState(pin, KSSTATE_STOP) == STATUS_SUCCESS;
        }
    done = true;
    asker.join();
    EXPECT_TRUE(cycled) << "every acquire made a client and every stop succeeded";
    EXPECT_FALSE(context.IsPinStreaming());
    Passive([&] {
        for (PKSFILTER filter : filters)
            Platform::Ks::CloseFilter(filter);
        return 0;
    });
}

} // namespace
