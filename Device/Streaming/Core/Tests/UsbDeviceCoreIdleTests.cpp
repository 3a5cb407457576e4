// The driver at rest: the simulated bus stops its frame timer and the MIDI tick stops while
// they have nothing to do, and whatever gives them work again (a stream, a MIDI message to
// send, a MIDI byte or an interrupt report from the device) is served when a driver whose
// timers never stopped would serve it.
#include "Device/Streaming/Core/Tests/CoreTestBench.h"

#include <optional>

#include "Platform/Usb/Tests/UrbSender.h"

using namespace CoreTesting;

namespace {

// A control request the device answers only in hours: while it is pending the bus has work
// every frame and never sleeps, as no bus slept before.
struct KeepBusAwake {
    KeepBusAwake(SimulatedZq5100& device, PDEVICE_OBJECT host)
        : sender(host), urb(sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST))
    {
        device.DelayControl(ControlMatch{.request = 0x77}, 10'000'000);
        UsbBuildVendorRequest(urb.Get(), URB_FUNCTION_VENDOR_DEVICE, urb.Size(), 0, 0, 0x77, 0, 0, nullptr, nullptr, 0,
                              nullptr);
        EXPECT_EQ(sender.Send(urb.Get()), STATUS_PENDING);
    }
    ~KeepBusAwake() { sender.Cancel(); }
    UsbTest::UrbSender sender;
    UsbTest::UrbBuffer urb;
};

// What a stream shows of its timing: when its first period came, where it was 100 ms later,
// and every byte it captured.
struct StreamTimeline {
    int64_t firstPeriodUs = -1; // after the start request
    uint64_t samplePosition = 0;
    std::vector<uint8_t> captured;
    bool operator==(const StreamTimeline&) const = default;
};

// One whole run of the core from plugging in to tear-down, in a virtual time of its own.
class CoreRun : public CoreTest {
public:
    void TestBody() override {}

    StreamTimeline Stream(bool keepBusAwake)
    {
        SetUp();
        Plug();
        // At 44.1 kHz the device's clock counts out 44 or 45 samples a frame, whole only every
        // tenth frame; a rest of 33 frames ends inside that cycle, so a clock that was not told
        // the frames slept through would count the stream's frames differently.
        ConfigureAndSetUpStreamer(0);
        std::optional<KeepBusAwake> awake;
        if (keepBusAwake)
            awake.emplace(*device, host.DeviceObject());
        Pump(33ms);
        sleptAtRest = host.Sleeping();
        StreamTimeline timeline;
        const auto start = clock.Now();
        EXPECT_EQ(Request(StreamRequestKind::Start), StreamRequestDone);
        while (client.flags.empty() && clock.Now() - start < 1s)
            Pump(1ms);
        timeline.firstPeriodUs = std::chrono::duration_cast<std::chrono::microseconds>(clock.Now() - start).count();
        Pump(100ms);
        timeline.samplePosition = core->GetSamplePosition();
        timeline.captured = client.captured;
        EXPECT_EQ(Request(StreamRequestKind::Stop), StreamRequestDone);
        Pump(10ms);
        sleptAfterStop = host.Sleeping();
        awake.reset();
        TearDown();
        return timeline;
    }

    bool sleptAtRest = false;
    bool sleptAfterStop = false;
};

// The MIDI port manager with clients that can all stop.
struct ClosingMidiSink : FakeMidiSink {
    bool AnyClientRunning() override { return running; }
    bool running = true;
};

class CoreIdleTest : public CoreTest {
protected:
    void StartMidi(ULONG coreMode = 1)
    {
        ASSERT_EQ(core->SelectUsbConfiguration(0), STATUS_SUCCESS);
        ASSERT_EQ(core->Configure(coreMode, HoldoffMs, 0), STATUS_SUCCESS);
        core->MidiScheduler().SetSink(&sink);
        ASSERT_EQ(core->MidiScheduler().SetConfiguration(MidiPorts(5, {0})), S_OK);
        core->SetMidiConfiguration(MidiPorts(5, {0}));
        Passive([this] {
            core->SetMidiStreaming(1);
            return 0;
        });
        ASSERT_EQ(core->MidiState, UsbDeviceCore::MidiRunning);
    }
    // Moves the clock to `before` ahead of the MIDI tick's next millisecond.
    void AdvanceToBeforeNextTick(std::chrono::microseconds before)
    {
        const LONGLONG period = UsbDeviceCore::MidiTickPeriod;
        const LONGLONG now = static_cast<LONGLONG>(KeQueryInterruptTime());
        LONGLONG next = core->MidiTickOrigin + ((now - core->MidiTickOrigin) / period + 1) * period;
        if (next - now <= before.count() * 10)
            next += period;
        clock.Advance(std::chrono::nanoseconds((next - now) * 100) - before);
    }

    ClosingMidiSink sink;
};

} // namespace

TEST(CoreIdle, AStreamFromRestRunsAsOnABusThatNeverSlept)
{
    StreamTimeline asleep, awake;
    bool sleptAtRest = false, sleptAfterStop = false, awakeSlept = true;
    {
        CoreRun run;
        asleep = run.Stream(false);
        sleptAtRest = run.sleptAtRest;
        sleptAfterStop = run.sleptAfterStop;
    }
    {
        CoreRun run;
        awake = run.Stream(true);
        awakeSlept = run.sleptAtRest || run.sleptAfterStop;
    }
    EXPECT_TRUE(sleptAtRest) << "configured, nothing streaming";
    EXPECT_TRUE(sleptAfterStop) << "the stream stopped";
    EXPECT_FALSE(awakeSlept);
    ASSERT_GE(asleep.firstPeriodUs, 0);
    EXPECT_GT(asleep.samplePosition, 90u * 44);
    EXPECT_FALSE(asleep.captured.empty());
    EXPECT_EQ(asleep.firstPeriodUs, awake.firstPeriodUs);
    EXPECT_EQ(asleep.samplePosition, awake.samplePosition);
    EXPECT_TRUE(asleep.captured == awake.captured) << "the same samples, frame for frame";
}

TEST_F(CoreIdleTest, FreeRunWakesTheBusAndItsEndLetsItSleep)
{
    Plug();
    ConfigureAndSetUpStreamer();
    client.streaming = false;
    Pump(5ms);
    EXPECT_TRUE(host.Sleeping());
    Passive([this] {
        core->Streamer().SetFreeRun(true);
        return 0;
    });
    Pump(HoldoffMs * 1ms + 100ms);
    EXPECT_TRUE(core->Streaming);
    EXPECT_FALSE(host.Sleeping());
    Passive([this] {
        core->Streamer().SetFreeRun(false);
        return 0;
    });
    Pump(100ms);
    EXPECT_FALSE(core->Streaming);
    EXPECT_TRUE(host.Sleeping());
}

TEST_F(CoreIdleTest, AMidiMessageWakesTheTickAndGoesOutAtOnceThenOnTheGrid)
{
    Plug();
    StartMidi();
    Pump(5ms);
    EXPECT_TRUE(core->MidiTickParked) << "nothing to send";
    EXPECT_TRUE(host.Sleeping()) << "the MIDI input read waits on the device's NAKs";

    // Due at once, queued 400 us before the tick's next millisecond: sent when queued, before
    // a tick that never stopped would have sent it.
    AdvanceToBeforeNextTick(400us);
    const uint8_t note[3] = {0x90, 0x40, 0x7F};
    int client = 0;
    ASSERT_GE(core->MidiScheduler().Enqueue(5, 0, 0, note, sizeof note, &client), 0);
    EXPECT_FALSE(core->MidiTickParked);
    ASSERT_TRUE(Platform::Kernel::WaitForKernelIdle());
    EXPECT_EQ(device->MidiReceived(), (std::vector<uint8_t>{0x09, 0x90, 0x40, 0x7F}));

    Pump(3ms);
    EXPECT_TRUE(core->MidiTickParked) << "sent: nothing left";

    // A message due later keeps the tick running on its grid until it is sent; one due at once
    // queued meanwhile goes out with the tick's next millisecond, as it always did.
    const int64_t due = static_cast<int64_t>(KeQueryInterruptTime()) + 200'000; // 20 ms
    const uint8_t off[3] = {0x80, 0x40, 0x00};
    ASSERT_GE(core->MidiScheduler().Enqueue(5, 0, due, off, sizeof off, &client), 0);
    ASSERT_TRUE(Platform::Kernel::WaitForKernelIdle());
    EXPECT_FALSE(core->MidiTickParked);
    AdvanceToBeforeNextTick(400us);
    const uint8_t second[3] = {0x90, 0x41, 0x7F};
    ASSERT_GE(core->MidiScheduler().Enqueue(5, 0, 0, second, sizeof second, &client), 0);
    ASSERT_TRUE(Platform::Kernel::WaitForKernelIdle());
    EXPECT_EQ(device->MidiReceived().size(), 4u) << "a running tick is not run again";
    clock.Advance(399us);
    EXPECT_EQ(device->MidiReceived().size(), 4u);
    clock.Advance(1us);
    EXPECT_EQ(device->MidiReceived().size(), 8u);
    Pump(5ms);
    EXPECT_FALSE(core->MidiTickParked);
    EXPECT_EQ(device->MidiReceived().size(), 8u);
    Pump(20ms);
    EXPECT_EQ(device->MidiReceived().size(), 12u);
    EXPECT_TRUE(core->MidiTickParked);
    EXPECT_TRUE(host.Sleeping());
}

TEST_F(CoreIdleTest, AMidiByteFromTheDeviceWakesTheBusAndArrivesAtTheEndOfItsFrame)
{
    Plug();
    StartMidi();
    Pump(5ms);
    ASSERT_TRUE(host.Sleeping());
    clock.Advance(300us);
    const uint8_t packet[4] = {0x09, 0x90, 0x3C, 0x40};
    device->SendMidi(packet);
    EXPECT_FALSE(host.Sleeping());
    clock.Advance(699us);
    EXPECT_TRUE(sink.delivered.empty());
    clock.Advance(1us);
    ASSERT_EQ(sink.delivered.size(), 1u);
    EXPECT_EQ(sink.delivered[0].event, (MidiEvent{0x9, {0x90, 0x3C, 0x40}}));
    EXPECT_EQ(sink.delivered[0].timestamp, static_cast<int64_t>(KeQueryInterruptTime()) - core->MidiInputOffset);
    Pump(3ms);
    EXPECT_TRUE(host.Sleeping());
}

TEST_F(CoreIdleTest, AnInterruptReportFromTheDeviceWakesTheBusAndArrivesAtTheEndOfItsFrame)
{
    Plug();
    StartMidi(6); // MIDI carried in the HID interface's reports
    Pump(5ms);
    ASSERT_TRUE(host.Sleeping());
    clock.Advance(300us);
    std::vector<uint8_t> report(64, 0);
    report[0] = 0x40;
    report[5] = 3;
    report[6] = 0x90;
    report[7] = 0x3C;
    report[8] = 0x40;
    device->QueueHidReport(report);
    EXPECT_FALSE(host.Sleeping());
    clock.Advance(699us);
    EXPECT_TRUE(sink.delivered.empty());
    // The interrupt endpoint is polled on its own interval: the report arrives within it.
    for (int ms = 0; ms < 32 && sink.delivered.empty(); ++ms)
        clock.Advance(1ms - (ms == 0 ? 699us : 0us));
    ASSERT_EQ(sink.delivered.size(), 1u);
    EXPECT_EQ(sink.delivered[0].event, (MidiEvent{0x9, {0x90, 0x3C, 0x40}}));
}

TEST_F(CoreIdleTest, TheLastMidiClientsStopAndAnUnplugLeaveNothingTicking)
{
    Plug();
    StartMidi();
    Pump(5ms);
    ASSERT_TRUE(core->MidiTickParked);

    // The last client stops: the tick wakes, finds no one and stops MIDI, input read included.
    sink.running = false;
    core->MidiScheduler().NotifyActivity();
    Pump(5ms);
    EXPECT_EQ(core->MidiState, UsbDeviceCore::MidiStopped);
    EXPECT_FALSE(core->MidiTickOn);
    EXPECT_TRUE(host.Sleeping());
    EXPECT_EQ(host.PendingRequests(), 0u);

    // Again running, then the device leaves.
    sink.running = true;
    Passive([this] {
        core->SetMidiStreaming(1);
        return 0;
    });
    ASSERT_EQ(core->MidiState, UsbDeviceCore::MidiRunning);
    Pump(5ms);
    ASSERT_TRUE(host.Sleeping());
    device->Remove();
    Passive([this] {
        core->StopAll(6);
        return 0;
    });
    Pump(5ms);
    EXPECT_TRUE(host.Sleeping());
    EXPECT_FALSE(core->MidiTickOn);
    EXPECT_EQ(Platform::Clock::PendingTimerCount(), 0u) << "nothing left to wake the driver";
}
