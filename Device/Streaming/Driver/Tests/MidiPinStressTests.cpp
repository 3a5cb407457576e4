// The MIDI capture pin's drain against the pin's close, on threads of their
// own: a drain asked for at dispatch level (as a delivery asks for one) is
// queued or already running when the pin closes and is freed.
#include "Device/Streaming/Driver/MidiPin.h"

#include "Device/Streaming/Driver/MidiFilterFactory.h"
#include "Device/Streaming/Driver/Tests/DriverTestBench.h"
#include "Platform/KS/KsMusic.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using DriverTest::DriverBench;

class MidiPinStressTest : public DriverTest::MidiFilterBench {};

// Every round asks for a drain and closes the pin at once; every fourth round
// the pin runs first, so that its drain also finds a client to read.
TEST_F(MidiPinStressTest, ClosingWaitsForTheDrainItQueued)
{
    const KSDATAFORMAT midi{sizeof(KSDATAFORMAT), 0, 0, 0, KSDATAFORMAT_TYPE_MUSIC, KSDATAFORMAT_SUBTYPE_MIDI,
                            KSDATAFORMAT_SPECIFIER_NONE};
    const ULONG capturePin = filter->Descriptor->PinDescriptorsCount == 5 ? 4 : 1;
    DeviceContext& context = Context();
    LONG references = 0;
    // The device's timers hold references of their own while they run (the MIDI tick's until
    // it has nothing to send or MIDI stops for want of a client, the MIDI port publisher's
    // until its retry a second after the start): the references are counted once the device
    // has come to rest, two seconds after it last had work.
    const auto rest = [&] {
        Platform::Kernel::WaitForKernelIdle();
        clock.Advance(2s);
        Platform::Kernel::WaitForKernelIdle();
    };
    for (int round = 0; round < 600; ++round) {
        if (round == 1) {
            rest();
            references = context.GetRemoveLock()->IoCount;
        }
        PKSPIN pin = nullptr;
        ASSERT_EQ(Platform::Ks::CreatePin(filter, capturePin, &midi, sizeof midi, &pin), STATUS_SUCCESS);
        const bool runs = round % 4 == 0;
        if (runs)
            ASSERT_EQ(Passive([&] { return Platform::Ks::SetPinState(pin, KSSTATE_RUN); }), STATUS_SUCCESS);
        auto* capture = static_cast<MidiCapturePin*>(MidiPin::FromPin(pin));
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        capture->QueueDrainWork();
        KeLowerIrql(old);
        if (runs)
            Passive([&] {
                Platform::Ks::ClosePin(pin);
                return 0;
            });
        else
            Platform::Ks::ClosePin(pin);
    }
    rest();
    EXPECT_EQ(context.GetRemoveLock()->IoCount, references) << "every drain let its reference go";
}

} // namespace
