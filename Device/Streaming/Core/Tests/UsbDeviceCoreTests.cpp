// The USB device core's behaviour on the simulated device, in virtual time.
#include "Device/Streaming/Core/Tests/CoreTestBench.h"

#include <algorithm>
#include <functional>

using namespace CoreTesting;

namespace {

TEST_F(CoreTest, FirstStartSetsTheRateThenStartsAfterTheHoldoff)
{
    Plug();
    ConfigureAndSetUpStreamer();
    EXPECT_EQ(Request(StreamRequestKind::Start), StreamRequestDone);
    EXPECT_FALSE(core->Streaming) << "the rate was set: the start continues in a work item";
    EXPECT_TRUE(core->StartPending);
    EXPECT_EQ(device->SampleRate(), 48000u);
    Pump(HoldoffMs * 1ms + 5ms);
    EXPECT_TRUE(core->Streaming);
    EXPECT_FALSE(core->StartPending);
    EXPECT_TRUE(core->GetTransport().Running);
    Pump(200ms);
    EXPECT_GT(core->GetSamplePosition(), 150u * 48);
    EXPECT_FALSE(client.flags.empty());

    // A stop 50 ms after a start is refused, later it succeeds.
    Pump(0ms);
    EXPECT_EQ(Request(StreamRequestKind::Start), StreamRequestNothingToDo); // marks a new start time
    Pump(50ms);
    EXPECT_EQ(Request(StreamRequestKind::Stop), StreamRequestStopRefused);
    Pump(100ms);
    EXPECT_EQ(Request(StreamRequestKind::Stop), StreamRequestDone);
    EXPECT_FALSE(core->Streaming);
    EXPECT_FALSE(core->GetTransport().Running);
    EXPECT_EQ(core->GetTransport().Iso.OutstandingTransfers(), 0);
    EXPECT_EQ(Request(StreamRequestKind::Stop), StreamRequestNothingToDo);
}

TEST_F(CoreTest, TheStopAfterTheLastClientIsCarriedOutAtOnceEvenRightAfterARestart)
{
    Plug();
    ConfigureAndSetUpStreamer();
    Request(StreamRequestKind::Start);
    Pump(HoldoffMs * 1ms + 200ms);
    ASSERT_TRUE(core->Streaming);
    // The bus ran late (a busy machine): a completion restarts the stream.
    AtDispatch([&] { return core->RequestStreaming(StreamRequestKind::Restart, false); });
    Pump(10ms);
    ASSERT_TRUE(core->Streaming);

    // The last client stops 10 ms after that restart. Nothing streams for a
    // client any more, so the device stops now: a program that stopped and
    // closed its handle leaves the device, and its rate, free for the next.
    Passive([&] {
        client.streaming = false;
        core->SetAudioStreaming(StreamControlStop);
        return 0;
    });
    EXPECT_FALSE(core->Streaming);
    EXPECT_FALSE(core->GetTransport().Running);
    EXPECT_EQ(core->GetTransport().Iso.OutstandingTransfers(), 0);
}

// The streamer judges late render writes by the bus frame: the core gives the bus's own frame
// while it streams, from either level, and nothing once it stopped.
TEST_F(CoreTest, BusFrameIsTheHostControllersWhileStreaming)
{
    Plug();
    ConfigureAndSetUpStreamer();
    ULONG frame = 0;
    EXPECT_FALSE(core->GetBusFrame(frame));
    Request(StreamRequestKind::Start);
    Pump(HoldoffMs * 1ms + 200ms);
    ASSERT_TRUE(core->Streaming);
    EXPECT_TRUE(Passive([&] { return LONG(core->GetBusFrame(frame)); }));
    EXPECT_EQ(frame, host.CurrentFrame());
    Pump(3ms);
    EXPECT_TRUE(AtDispatch([&] { return LONG(core->GetBusFrame(frame)); }));
    EXPECT_EQ(frame, host.CurrentFrame());

    Passive([&] {
        client.streaming = false;
        core->SetAudioStreaming(StreamControlStop);
        return 0;
    });
    ASSERT_FALSE(core->Streaming);
    EXPECT_FALSE(core->GetBusFrame(frame));
}

TEST_F(CoreTest, RequestsFromDispatchLevelAreDeferred)
{
    Plug();
    ConfigureAndSetUpStreamer();
    {
        WorkQueueBlocker gate;
        EXPECT_EQ(AtDispatch([&] { return core->RequestStreaming(StreamRequestKind::Start, false); }),
                  StreamRequestDeferred);
        EXPECT_EQ(AtDispatch([&] { return core->RequestStreaming(StreamRequestKind::Start, false); }),
                  StreamRequestNotPossible)
            << "a start already waits";
    }
    Pump(2 * HoldoffMs * 1ms + 10ms);
    EXPECT_TRUE(core->Streaming);
    EXPECT_FALSE(core->StartPending);

    // A restart from a completion (the transport's stream error path).
    Pump(200ms);
    {
        WorkQueueBlocker gate;
        EXPECT_EQ(AtDispatch([&] { return core->RequestStreaming(StreamRequestKind::Restart, false); }),
                  StreamRequestDeferred);
        EXPECT_EQ(AtDispatch([&] { return core->RequestStreaming(StreamRequestKind::Restart, false); }),
                  StreamRequestAlreadyPending);
    }
    Pump(50ms);
    EXPECT_FALSE(core->RestartPending);
    EXPECT_TRUE(core->Streaming);
    EXPECT_TRUE(core->GetTransport().Running);

    // A stop from dispatch level, 150 ms after the restart.
    Pump(150ms);
    {
        WorkQueueBlocker gate;
        EXPECT_EQ(AtDispatch([&] { return core->RequestStreaming(StreamRequestKind::Stop, false); }),
                  StreamRequestDeferred);
        EXPECT_EQ(AtDispatch([&] { return core->RequestStreaming(StreamRequestKind::Stop, false); }),
                  StreamRequestAlreadyPending);
    }
    Pump(30ms);
    EXPECT_FALSE(core->Streaming);
    EXPECT_FALSE(core->StopPending);
}

TEST_F(CoreTest, SetAudioStreamingFromDispatchLevelIsRepeatedAtPassiveLevel)
{
    Plug();
    ConfigureAndSetUpStreamer();
    Request(StreamRequestKind::Start);
    Pump(HoldoffMs * 1ms + 200ms);
    ASSERT_TRUE(core->Streaming);
    {
        // Two clients start from dispatch level while the stream runs: both
        // calls are repeated at passive level, which sets the streamer status.
        WorkQueueBlocker gate;
        core->StreamerStatus = -1000;
        AtDispatch([this] {
            core->SetAudioStreaming(1);
            core->SetAudioStreaming(1);
            return 0;
        });
        EXPECT_EQ(core->StreamerStatus, -1000) << "nothing happens at dispatch level";
    }
    Pump(0ms);
    EXPECT_EQ(core->StreamerStatus, 1);
    EXPECT_TRUE(core->Streaming);
    EXPECT_FALSE(core->StartPending);
}

TEST_F(CoreTest, DeferredRequestFindingTheDeviceStoppedClearsItsFlag)
{
    Plug();
    ConfigureAndSetUpStreamer();
    fake.started = false; // the device context leaves its started state before the work item runs
    EXPECT_EQ(AtDispatch([&] { return core->RequestStreaming(StreamRequestKind::Start, false); }),
              StreamRequestDeferred);
    Pump(10ms);
    EXPECT_FALSE(core->StartPending);
    EXPECT_FALSE(core->Streaming);
    fake.started = true;
    EXPECT_EQ(AtDispatch([&] { return core->RequestStreaming(StreamRequestKind::Start, false); }),
              StreamRequestDeferred)
        << "later requests are not refused for ever";
    Pump(2 * HoldoffMs * 1ms + 10ms);
    EXPECT_TRUE(core->Streaming);
}

TEST_F(CoreTest, StopAllStopsTheStreamWhileAStartIsPending)
{
    Plug();
    ConfigureAndSetUpStreamer();
    Request(StreamRequestKind::Start);
    Pump(HoldoffMs * 1ms + 200ms);
    ASSERT_TRUE(core->Streaming);
    {
        // A second client asks for a start from dispatch level while the
        // stream runs; before its work item runs, the device is removed.
        WorkQueueBlocker gate;
        ASSERT_EQ(AtDispatch([&] { return core->RequestStreaming(StreamRequestKind::Start, false); }),
                  StreamRequestDeferred);
        ASSERT_TRUE(core->StartPending);
        PassiveWhileWorkIsBlocked([this] { core->StopAll(6); });
        EXPECT_FALSE(core->GetTransport().Running);
        EXPECT_EQ(core->GetTransport().Iso.OutstandingTransfers(), 0);
        EXPECT_EQ(core->GetTransport().PipeCount, 0u);
    }
    Pump(20ms);
    EXPECT_FALSE(core->StartPending) << "the deferred start found the core unconfigured";
    EXPECT_FALSE(core->GetTransport().Running);
}

TEST_F(CoreTest, StreamErrorRestartsTheStream)
{
    Plug();
    ConfigureAndSetUpStreamer();
    Request(StreamRequestKind::Start);
    Pump(HoldoffMs * 1ms + 200ms);
    ASSERT_TRUE(core->Streaming);
    device->RejectStartFrame(Zq5100CaptureEndpoint, 1);
    Pump(5ms);
    Pump(100ms);
    EXPECT_TRUE(core->Streaming);
    EXPECT_TRUE(core->GetTransport().Running) << "restarted after the error";
    size_t before = client.flags.size();
    Pump(100ms);
    EXPECT_GT(client.flags.size(), before + 50);
}

// On a busy machine the thread that starts the stream can be held up past the
// frame its first transfer was scheduled for: the bus refuses that frame and
// the start fails. While a client streams, the start is tried again a little
// later, a first start, a restart and a start tried again alike; with no
// client streaming it is left at that.
TEST_F(CoreTest, AStartThatFallsBehindTheBusIsTriedAgainWhileAClientStreams)
{
    Plug();
    ConfigureAndSetUpStreamer();
    const auto pumpUntil = [&](const std::function<bool()>& done) {
        for (int ms = 0; ms < 200 && !done(); ++ms)
            Pump(1ms);
        return done();
    };
    const auto failed = [&](ULONG retries) {
        return pumpUntil([&] { return core->StartRetries == retries; }) && !core->Streaming && core->StartPending;
    };
    const auto streams = [&] {
        if (!pumpUntil([&] { return core->Streaming && core->GetTransport().Running; }))
            return false;
        const size_t periods = client.flags.size();
        Pump(100ms);
        return client.flags.size() > periods + 50;
    };
    // The first start, and the start tried again after it, both fall behind.
    device->RejectStartFrame(Zq5100CaptureEndpoint, 2);
    Request(StreamRequestKind::Start);
    EXPECT_TRUE(failed(1)) << "the start fell behind the bus";
    EXPECT_TRUE(failed(2)) << "so did the start tried again";
    EXPECT_TRUE(streams()) << "the start was not tried again";
    EXPECT_EQ(core->StartRetries, 0u);

    // The restart after a stream error (asked from a completion) falls
    // behind as well. Time stands still until the restart's work item waits
    // for the stopped stream's transfers, so no transfer of the running
    // stream meets the refused frame.
    AtDispatch([&] { return core->RequestStreaming(StreamRequestKind::Restart, false); });
    device->RejectStartFrame(Zq5100CaptureEndpoint, 1);
    EXPECT_TRUE(failed(1)) << "the restart fell behind the bus";
    EXPECT_TRUE(streams()) << "the restart was not tried again";

    // With no client streaming, a start that fails is not tried again.
    Passive([&] {
        client.streaming = false;
        core->SetAudioStreaming(StreamControlStop);
        return 0;
    });
    ASSERT_FALSE(core->Streaming);
    device->RejectStartFrame(Zq5100CaptureEndpoint, 1);
    Request(StreamRequestKind::Start);
    Pump(100ms);
    EXPECT_FALSE(core->Streaming);
    EXPECT_FALSE(core->StartPending);
    EXPECT_EQ(core->StartRetries, 0u);
}

// A client that stops while a start waits for its turn (the new rate's
// hold-off, or a try again after the start fell behind the bus) has the last
// word: the waiting start is dropped and no stream starts without a client,
// and the client's next start streams. One that starts again before that
// turn comes streams all the same.
enum class WaitingStart { HoldOff, TryAgain, TryAgainAfterARateChange };

class StopWhileAStartWaits : public CoreTest {
public:
    void TestBody() override {}

    void Run(WaitingStart waiting, bool startsAgain)
    {
        SetUp();
        Plug();
        ConfigureAndSetUpStreamer(0, LongHoldoffMs);
        if (waiting == WaitingStart::TryAgainAfterARateChange) {
            Request(StreamRequestKind::Start);
            ASSERT_TRUE(PumpUntil([&] { return core->Streaming && client.flags.size() > 10; }));
            // The restart on the new rate falls behind the bus; its try comes
            // 10 ms later and then waits until the hold-off (60 ms after the
            // rate was set) has passed: the client stops in between.
            device->RejectStartFrame(Zq5100CaptureEndpoint, 1);
            ULONG id = 7;
            ASSERT_EQ(core->Streamer().SelectSampleRate(id, 1), 48000u);
            ASSERT_TRUE(PumpUntil([&] { return core->StartRetries == 1; }));
            Pump(25ms);
        } else {
            if (waiting == WaitingStart::TryAgain)
                device->RejectStartFrame(Zq5100CaptureEndpoint, 1);
            Request(StreamRequestKind::Start);
            if (waiting == WaitingStart::TryAgain)
                ASSERT_TRUE(PumpUntil([&] { return core->StartRetries == 1; }));
            ASSERT_FALSE(core->Streaming);
        }
        ASSERT_TRUE(core->StartPending) << "a start waits for its turn";
        SetClientStreaming(false);
        if (startsAgain)
            SetClientStreaming(true);
        // Not even for a moment: a stream that started would hold the
        // device and its rate (and keep the bus awake) for nobody.
        bool ran = false;
        for (ULONG ms = 0; ms < LongHoldoffMs + 200; ++ms) {
            Pump(1ms);
            ran = ran || core->Streaming || core->GetTransport().Running;
        }
        EXPECT_EQ(ran, startsAgain);
        EXPECT_FALSE(core->StartPending);
        EXPECT_EQ(bool(core->Streaming), startsAgain);
        EXPECT_EQ(core->GetTransport().Running, startsAgain);
        if (!startsAgain) {
            EXPECT_EQ(core->GetTransport().Iso.OutstandingTransfers(), 0);
            const size_t periods = client.flags.size();
            SetClientStreaming(true);
            Pump(LongHoldoffMs * 1ms + 200ms);
            EXPECT_TRUE(core->Streaming) << "nothing is left refused";
            EXPECT_GT(client.flags.size(), periods + 50);
        }
        TearDown();
    }

private:
    static constexpr ULONG LongHoldoffMs = 60;
    bool PumpUntil(const std::function<bool()>& done)
    {
        for (int ms = 0; ms < 300 && !done(); ++ms)
            Pump(1ms);
        return done();
    }
    // The client starts or stops, as the streamer tells the core.
    void SetClientStreaming(bool streaming)
    {
        Passive([&] {
            client.streaming = streaming;
            core->SetAudioStreaming(streaming ? StreamControlStart : StreamControlStop);
            return 0;
        });
    }
};

TEST(CoreStop, AClientsStopWinsOverAStartThatWaitsForItsTurn)
{
    const struct {
        const char* name;
        WaitingStart waiting;
        bool startsAgain; // the client starts again before the waiting start's turn
    } cases[] = {
        {"the first start waits out the new rate's hold-off", WaitingStart::HoldOff, false},
        {"a start that fell behind the bus waits to be tried again", WaitingStart::TryAgain, false},
        {"the restart after a rate change fell behind and its try waits out the hold-off",
         WaitingStart::TryAgainAfterARateChange, false},
        {"the client starts again while the try waits", WaitingStart::TryAgain, true},
        {"the client starts again during the hold-off", WaitingStart::HoldOff, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StopWhileAStartWaits run;
        run.Run(c.waiting, c.startsAgain);
    }
}

TEST_F(CoreTest, RateChangeWhileStreamingRestartsOnTheNewRate)
{
    Plug();
    ConfigureAndSetUpStreamer(0);
    Request(StreamRequestKind::Start);
    Pump(HoldoffMs * 1ms + 200ms);
    ASSERT_TRUE(core->Streaming);
    EXPECT_EQ(device->SampleRate(), 44100u);
    ULONG id = 7;
    // The streamer asks with its lock held: the device request is deferred.
    EXPECT_EQ(core->Streamer().SelectSampleRate(id, 1), 48000u);
    Pump(2 * HoldoffMs * 1ms + 300ms);
    EXPECT_EQ(device->SampleRate(), 48000u);
    EXPECT_EQ(core->GetTransport().SampleRate, 48000u);
    EXPECT_TRUE(core->Streaming);
    EXPECT_TRUE(core->GetTransport().Running);
    EXPECT_EQ(core->GetTransport().Iso.FractionPerMs, 0u);
    // Packets of the old rate may meet the device's new clock until the
    // restart; after it every packet fits again.
    size_t errors = device->RenderErrors().size();
    size_t periods = client.flags.size();
    Pump(500ms);
    EXPECT_EQ(device->RenderErrors().size(), errors);
    EXPECT_GT(client.flags.size(), periods + 400);
}

TEST_F(CoreTest, LoopbackRampArrivesBitExact)
{
    Plug({.mode = AudioMode::Loopback});
    ConfigureAndSetUpStreamer();
    Request(StreamRequestKind::Start);
    Pump(HoldoffMs * 1ms + 1000ms);
    ASSERT_TRUE(core->Streaming);
    const auto& bytes = client.captured;
    size_t frames = bytes.size() / 12;
    auto value = [&](size_t frame, ULONG channel) {
        const uint8_t* p = &bytes[frame * 12 + channel * 3];
        return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16);
    };
    size_t first = 0;
    while (first < frames && value(first, 0) == 0)
        ++first;
    ASSERT_LT(first, frames);
    uint32_t start = value(first, 0);
    ASSERT_EQ((start - 1) % 4, 0u);
    uint64_t startFrame = (start - 1) / 4;
    // The ramp frame that went out first is back after a fixed delay.
    EXPECT_LT(first - startFrame, 48u * 30) << "delay in frames";
    ASSERT_GT(frames - first, 30000u);
    for (size_t f = first; f < frames; ++f) {
        for (ULONG c = 0; c < 4; ++c)
            ASSERT_EQ(value(f, c), static_cast<uint32_t>((startFrame + (f - first)) * 4 + c + 1) & 0xFFFFFF)
                << "frame " << f;
    }
}

TEST_F(CoreTest, CapturePipesOfOneCycleAreGatheredBeforeProcessing)
{
    Plug();
    ConfigureAndSetUpStreamer();
    // Two capture pipes of two channels each within the four hardware
    // channels, and one loopback entry beyond them.
    AudioStreamerConfiguration c = StreamerTest::DeviceConfiguration(8);
    c.CaptureFormats.Entries = {{SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, 2, 0, 0},
                                {SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, 2, 0, 0},
                                {SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, 4, 0, 0}};
    c.CaptureFormats.Count = 3;
    core->SetAudioConfiguration(c);
    EXPECT_EQ(core->CapturePipeCount, 2u);
    EXPECT_EQ(core->ExtraCapturePipes, 1u);

    uint8_t first[48 * 12] = {}, second[48 * 12] = {}, late[48 * 12] = {};
    size_t periods = client.planeLists.size();
    core->CycleComplete(100, 48, 1, second, 0, 48);
    core->CycleComplete(101, 48, 1, late, 0, 48); // the next cycle's second pipe arrives early
    EXPECT_EQ(client.planeLists.size(), periods) << "waits for the first pipe";
    core->CycleComplete(100, 48, 0, first, 8, 48);
    core->CycleComplete(100, 48, 5, first, 0, 48); // a pair offset beyond the pipes is ignored
    ASSERT_EQ(client.planeLists.size(), periods + 1);
    const auto& planes = client.planeLists.back();
    ASSERT_GE(planes.size(), 2u);
    EXPECT_EQ(planes[0], first);
    EXPECT_EQ(planes[1], second);
    EXPECT_TRUE(client.flags.back() & 8) << "the flags of the cycle's pipes are combined";
    core->CycleComplete(101, 48, 0, first, 0, 48);
    ASSERT_EQ(client.planeLists.size(), periods + 2);
    EXPECT_EQ(client.planeLists.back()[1], late);
}

TEST_F(CoreTest, CallbackDelayLivesInTheRegistryPerDeviceAndPort)
{
    Plug();
    ASSERT_EQ(core->SelectUsbConfiguration(0), STATUS_SUCCESS);
    // Vendor 0x2B7A, product 0x8001, little-endian four bytes each.
    std::u16string key = core->RegistryKey();
    EXPECT_EQ(key, std::u16string(DriverKey) + u"\\010203047A2B000001800000DECAFBAD");
    EXPECT_EQ(core->DelayValueName(1), u"CallbackDelay.01.0.20.0.3.0.0.0.0.0");
    EXPECT_EQ(core->DelayValueName(0x1F), u"CallbackDelay.1F.0.20.0.3.0.0.0.0.0");

    EXPECT_EQ(core->ReadCallbackDelay(0), DefaultCallbackDelay) << "missing value";
    EXPECT_EQ(core->WriteCallbackDelay(7, 0), STATUS_SUCCESS);
    EXPECT_EQ(core->ReadCallbackDelay(0), 7u);
    EXPECT_EQ(core->ReadCallbackDelay(1), DefaultCallbackDelay) << "another profile";

    // Only a DWORD counts.
    std::u16string name = core->DelayValueName(2);
    const char16_t text[] = u"9";
    ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, reinterpret_cast<PCWSTR>(key.c_str()),
                                    reinterpret_cast<PCWSTR>(name.c_str()), REG_SZ, const_cast<char16_t*>(text),
                                    sizeof text),
              STATUS_SUCCESS);
    EXPECT_EQ(core->ReadCallbackDelay(2), DefaultCallbackDelay);
    UCHAR shortValue[2] = {9, 0};
    name = core->DelayValueName(3);
    ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, reinterpret_cast<PCWSTR>(key.c_str()),
                                    reinterpret_cast<PCWSTR>(name.c_str()), REG_BINARY, shortValue, sizeof shortValue),
              STATUS_SUCCESS);
    EXPECT_EQ(core->ReadCallbackDelay(3), DefaultCallbackDelay);

    // Stored values reach the transport through SetCallbackDelay.
    struct Case {
        ULONG value;
        ULONG delay;
        LONGLONG safety;
    } cases[] = {{25, 10, 10}, {0xFFFFFFFF, 10, 10}, {0, 0, 5}, {4, 4, 4}};
    for (const Case& c : cases) {
        core->SetCallbackDelay(c.value);
        EXPECT_EQ(core->GetCallbackDelay(), c.delay) << c.value;
        EXPECT_EQ(core->GetTransport().SafetyFrames, c.safety) << c.value;
    }
}

TEST_F(CoreTest, FirmwareVersionAndClassTwoRanges)
{
    Plug({.variant = Zq5100Variant::Uac2HighSpeed, .bcdDevice = 0x0123});
    ULONG major, minor, sub, extra;
    core->GetFirmwareVersion(false, &major, &minor, &sub, &extra);
    EXPECT_EQ(std::vector<ULONG>({major, minor, sub, extra}), std::vector<ULONG>({0, 12, 3, 0}));
    core->GetFirmwareVersion(true, &major, &minor, &sub, &extra);
    EXPECT_EQ(std::vector<ULONG>({major, minor, sub, extra}), std::vector<ULONG>({1, 2, 3, 0}));

    ASSERT_EQ(core->SelectUsbConfiguration(0), STATUS_SUCCESS);
    ASSERT_EQ(core->Configure(3, HoldoffMs, 0), STATUS_SUCCESS);
    std::vector<ULONG> rates = core->GetRangeRates();
    ASSERT_FALSE(rates.empty());
    EXPECT_EQ(rates.front(), 44100u);
}

TEST_F(CoreTest, MidiPortRatesFollowTheirByteLimits)
{
    Plug();
    ConfigureAndSetUpStreamer();
    core->SetMidiConfiguration(MidiPorts(4, {3125, 0, 31250}));
    ASSERT_EQ(core->PortRateCount, 3u);
    EXPECT_EQ(core->PortRateStates[0].BytesPerMs, 3u);
    EXPECT_EQ(core->PortRateStates[0].FractionPerMs, 1250000u);
    EXPECT_EQ(core->PortRateStates[1].BytesPerMs, 0u);
    EXPECT_EQ(core->PortRateStates[2].BytesPerMs, 31u);
    EXPECT_EQ(core->PortRateStates[2].FractionPerMs, 2500000u);
    EXPECT_EQ(core->LastServedPort, 2u);
}

TEST_F(CoreTest, MidiInputReachesTheSchedulerAsEvents)
{
    Plug();
    ConfigureAndSetUpStreamer();
    FakeMidiSink sink;
    core->MidiScheduler().SetSink(&sink);
    core->MidiState = UsbDeviceCore::MidiRunning;

    // USB-MIDI packets: cable number = capture port; a trailing partial packet is not read.
    const UCHAR packets[] = {0x09, 0x90, 0x40, 0x7F, 0x2B, 0xB0, 0x07, 0x10, 0x09, 0x90};
    core->MidiInput(0, packets, sizeof packets);
    ASSERT_EQ(sink.delivered.size(), 2u);
    EXPECT_EQ(sink.delivered[0].port, 0u);
    EXPECT_EQ(sink.delivered[0].event, (MidiEvent{0x9, {0x90, 0x40, 0x7F}}));
    EXPECT_EQ(sink.delivered[1].port, 2u);
    EXPECT_EQ(sink.delivered[1].event, (MidiEvent{0xB, {0xB0, 0x07, 0x10}}));

    // Raw MIDI in HID reports: an 8-byte system exclusive comes as kinds 4, 4, 6.
    sink.delivered.clear();
    UCHAR report[64] = {0x40, 0, 0, 0, 0, 11, 0xF0, 1, 2, 3, 4, 5, 6, 0xF7, 0x90, 0x3C, 0x64};
    core->RawMidiInput(report, sizeof report);
    ASSERT_EQ(sink.delivered.size(), 4u);
    EXPECT_EQ(sink.delivered[0].event, (MidiEvent{4, {0xF0, 1, 2}}));
    EXPECT_EQ(sink.delivered[1].event, (MidiEvent{4, {3, 4, 5}}));
    EXPECT_EQ(sink.delivered[2].event, (MidiEvent{6, {6, 0xF7, 0}}));
    EXPECT_EQ(sink.delivered[3].event, (MidiEvent{9, {0x90, 0x3C, 0x64}}));

    // A byte count past the report is cut at the report's end: the message
    // that would run past it is not read.
    sink.delivered.clear();
    UCHAR overlong[64] = {0x40, 0, 0, 0, 0, 0xFF};
    std::fill(overlong + 6, overlong + 64, 0);
    for (int i = 6; i + 3 <= 63; i += 3) {
        overlong[i] = 0x90;
        overlong[i + 1] = 0x3C;
        overlong[i + 2] = 0x40;
    }
    overlong[63] = 0x90; // a message starting in the last byte
    core->RawMidiInput(overlong, sizeof overlong);
    EXPECT_EQ(sink.delivered.size(), 19u);
    core->MidiScheduler().SetSink(nullptr);
}

TEST_F(CoreTest, MidiOutputTickSendsDueEventsAndSpyCopies)
{
    Plug();
    ConfigureAndSetUpStreamer();
    FakeMidiSink sink;
    core->MidiScheduler().SetSink(&sink);
    ASSERT_EQ(core->MidiScheduler().SetConfiguration(MidiPorts(5, {0})), S_OK);
    core->SetSpyRoute(0, 2, true);
    core->SetSpyRoute(0, 9, true); // outside the matrix: ignored
    const uint8_t bytes[] = {0x90, 0x40, 0x7F, 0x80, 0x40, 0x00};
    int client = 0;
    ASSERT_GE(core->MidiScheduler().Enqueue(5, 0, 0, bytes, sizeof bytes, &client), 0);

    Passive([this] {
        core->SetMidiStreaming(1);
        return 0;
    });
    EXPECT_TRUE(core->IsMidiRunning());
    Pump(10ms);
    auto received = device->MidiReceived();
    EXPECT_EQ(received, (std::vector<uint8_t>{0x09, 0x90, 0x40, 0x7F, 0x08, 0x80, 0x40, 0x00}));
    ASSERT_EQ(sink.delivered.size(), 2u);
    EXPECT_EQ(sink.delivered[0].port, 2u);
    EXPECT_EQ(sink.delivered[0].event, (MidiEvent{0x9, {0x90, 0x40, 0x7F}}));

    // A start while running changes nothing; a stop from dispatch level
    // marks the state at once and completes in the work item.
    Passive([this] {
        core->SetMidiStreaming(1);
        return 0;
    });
    EXPECT_EQ(core->MidiState, UsbDeviceCore::MidiRunning);
    {
        WorkQueueBlocker gate;
        AtDispatch([this] {
            core->RequestMidi(0, false);
            return 0;
        });
        EXPECT_EQ(core->MidiState, UsbDeviceCore::MidiStopping);
    }
    Pump(20ms);
    EXPECT_EQ(core->MidiState, UsbDeviceCore::MidiStopped);
    EXPECT_FALSE(core->IsMidiRunning());
    core->MidiScheduler().SetSink(nullptr);
}

// A stop asked for at dispatch level whose work item has not run yet does not keep the
// device's removal from stopping MIDI: the output tick stops (and gives the device's remove
// lock back) and the input reads end before the transport lets go of its pipes.
TEST_F(CoreTest, StopAllStopsMidiWhileADeferredStopIsPending)
{
    Plug();
    ConfigureAndSetUpStreamer();
    Passive([this] {
        core->SetMidiStreaming(1);
        return 0;
    });
    ASSERT_EQ(core->MidiState, UsbDeviceCore::MidiRunning);
    ASSERT_TRUE(core->GetTransport().MidiInStarted);
    {
        WorkQueueBlocker gate;
        AtDispatch([this] {
            core->RequestMidi(0, false);
            return 0;
        });
        ASSERT_EQ(core->MidiState, UsbDeviceCore::MidiStopping);
        PassiveWhileWorkIsBlocked([this] { core->StopAll(6); });
        EXPECT_FALSE(core->GetTransport().MidiInStarted);
        EXPECT_EQ(host.PendingRequests(), 0u);
    }
    Pump(20ms); // the deferred stop runs and finds the core unconfigured
    EXPECT_EQ(fake.removeLock.IoCount, 1) << "the MIDI timer still holds the device";
}

TEST_F(CoreTest, MidiOutputTickVisitsEveryRenderPortOncePerTick)
{
    Plug();
    ConfigureAndSetUpStreamer();
    FakeMidiSink sink;
    core->MidiScheduler().SetSink(&sink);
    std::shared_ptr<void> unsetSink(nullptr, [this](void*) { core->MidiScheduler().SetSink(nullptr); });
    ASSERT_EQ(core->MidiScheduler().SetConfiguration(MidiPorts(5, {0, 0, 0})), S_OK);
    core->SetMidiConfiguration(MidiPorts(5, {0, 0, 0}));
    Passive([this] {
        core->SetMidiStreaming(1);
        return 0;
    });
    // Port by port, a note alone on its port leaves within a few ticks; then
    // all three ports at once.
    int client = 0;
    size_t seen = 0;
    for (ULONG port : {1u, 2u, 0u, 1u}) {
        const uint8_t note[] = {0x90, static_cast<uint8_t>(port), 0x40};
        ASSERT_GE(core->MidiScheduler().Enqueue(5, port, 0, note, sizeof note, &client), 0);
        Pump(3ms);
        auto received = device->MidiReceived();
        ASSERT_EQ(received.size(), seen + 4) << "port " << port;
        EXPECT_EQ(received[seen] >> 4, port);
        seen = received.size();
    }
    for (ULONG port = 0; port < 3; ++port) {
        const uint8_t note[] = {0x90, static_cast<uint8_t>(port), 0x40};
        ASSERT_GE(core->MidiScheduler().Enqueue(5, port, 0, note, sizeof note, &client), 0);
    }
    Pump(3ms);
    auto received = device->MidiReceived();
    ASSERT_EQ(received.size(), seen + 12);
    std::vector<int> cables;
    for (size_t i = seen; i < received.size(); i += 4)
        cables.push_back(received[i] >> 4);
    std::sort(cables.begin(), cables.end());
    EXPECT_EQ(cables, (std::vector<int>{0, 1, 2}));
}

TEST_F(CoreTest, MidiByteRateLimitPacesAPort)
{
    Plug();
    ConfigureAndSetUpStreamer();
    FakeMidiSink sink;
    core->MidiScheduler().SetSink(&sink);
    // Port 0 at 3125 bytes per second, port 1 unlimited, 200 note-ons each.
    ASSERT_EQ(core->MidiScheduler().SetConfiguration(MidiPorts(6, {3125, 0})), S_OK);
    std::vector<uint8_t> notes;
    for (int i = 0; i < 200; ++i)
        notes.insert(notes.end(), {0x90, static_cast<uint8_t>(i & 0x7F), 0x40});
    int client = 0;
    ASSERT_GE(core->MidiScheduler().Enqueue(6, 0, 0, notes.data(), static_cast<ULONG>(notes.size()), &client), 0);
    ASSERT_GE(core->MidiScheduler().Enqueue(6, 1, 0, notes.data(), static_cast<ULONG>(notes.size()), &client), 0);
    Passive([this] {
        core->SetMidiStreaming(1);
        return 0;
    });
    Pump(100ms);
    size_t limited = 0, unlimited = 0;
    auto received = device->MidiReceived();
    for (size_t i = 0; i + 4 <= received.size(); i += 4)
        ++(received[i] >> 4 == 0 ? limited : unlimited);
    EXPECT_EQ(unlimited, 200u);
    // 312.5 bytes in 100 ms, plus the first tick's burst up to the 12-byte credit.
    EXPECT_GE(limited, 100u);
    EXPECT_LE(limited, 112u);
    core->MidiScheduler().SetSink(nullptr);
}

TEST_F(CoreTest, SameRateSendsNoRequestExceptTheFirstAfterConfigure)
{
    Plug();
    ConfigureAndSetUpStreamer();
    auto rateRequests = [&] {
        size_t n = 0;
        for (const auto& e : device->ControlLog())
            n += e.setup.bmRequestType == 0x22 && e.setup.bRequest == 0x01; // SET_CUR to an endpoint
        return n;
    };
    device->ClearControlLog();
    EXPECT_EQ(core->SetSampleRate(7, 1), STATUS_SUCCESS);
    size_t perChange = rateRequests(); // one per streaming endpoint
    EXPECT_EQ(perChange, 2u) << "the first request after Configure always goes out";
    EXPECT_EQ(core->SetSampleRate(7, 1), STATUS_SUCCESS);
    EXPECT_EQ(rateRequests(), perChange);
    EXPECT_EQ(core->SetSampleRate(7, 0), STATUS_SUCCESS);
    EXPECT_EQ(rateRequests(), 2 * perChange);
    EXPECT_EQ(device->SampleRate(), 44100u);
    EXPECT_EQ(core->SetSampleRate(99, 0), STATUS_UNSUCCESSFUL) << "another configuration";
}

TEST_F(CoreTest, RenderClientRampArrivesAtCaptureClientThroughTheDevice)
{
    // The clients of the endpoint manager start the stream themselves; the
    // device plays the render stream back on its capture endpoint.
    Plug({.mode = AudioMode::Loopback});
    ASSERT_EQ(core->SelectUsbConfiguration(0), STATUS_SUCCESS);
    ASSERT_EQ(core->Configure(1, HoldoffMs, 0), STATUS_SUCCESS);
    ASSERT_EQ(core->Streamer().Configure(StreamerTest::DeviceConfiguration(9), 1), S_OK);
    ClientEndpointManager manager(core->Streamer());
    core->Streamer().SetClient(&manager);
    StreamerTest::CaptureClient capture(manager);
    StreamerTest::RenderClient render(manager);
    render.Record = false;
    render.Generator = [](uint64_t frame, uint32_t channel) { return int32_t((frame * 4 + channel + 1) & 0x7FFFFF); };
    Passive([&] {
        EXPECT_EQ(capture.Open(480, 4), S_OK);
        EXPECT_EQ(capture.Start(), S_OK);
        EXPECT_EQ(render.Open(480, 4), S_OK);
        render.Play();
        return 0;
    });
    Pump(HoldoffMs * 1ms + 1500ms);
    EXPECT_TRUE(core->Streaming);
    const auto& samples = capture.Captured;
    size_t frames = samples.size() / 4;
    size_t first = 0;
    while (first < frames && samples[first * 4] == 0)
        ++first;
    ASSERT_LT(first, frames);
    uint32_t value = uint32_t(samples[first * 4]) >> 8;
    ASSERT_EQ((value - 1) % 4, 0u);
    uint64_t renderFrame = (value - 1) / 4;
    ASSERT_GT(frames - first, 40000u);
    for (size_t f = first; f < frames; ++f) {
        for (uint32_t c = 0; c < 4; ++c)
            ASSERT_EQ(samples[f * 4 + c], int32_t(uint32_t(render.Generator(renderFrame + (f - first), c)) << 8))
                << "capture frame " << f;
    }
    // Every render frame came back, from the first on, after the same delay.
    EXPECT_EQ(renderFrame, 0u);
    RecordProperty("round_trip_frames", std::to_string(first));
    Passive([&] {
        render.Stop();
        capture.Stop();
        return 0;
    });
    Pump(20ms);
    render.Close();
    capture.Close();
    core->Streamer().SetClient(nullptr);
}

} // namespace
