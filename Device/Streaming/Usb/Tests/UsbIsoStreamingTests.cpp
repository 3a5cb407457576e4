#include "Device/Streaming/Usb/UsbIsoStreaming.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "Device/Streaming/Usb/UsbTransport.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Testing/VirtualTime.h"
#include "Platform/Usb/SimulatedHostController.h"
#include "Platform/UsbSim/SimulatedZq5100.h"

using namespace std::chrono_literals;
using namespace UsbSim;
using Platform::VirtualClockScope;

namespace {

struct TestDeviceContext : UsbTransportOwner {
    explicit TestDeviceContext(PDEVICE_OBJECT lower) : lower(lower)
    {
        IoInitializeRemoveLock(&removeLock, PoolTag("HYDE"), 0, 0);
    }
    PDEVICE_OBJECT GetNextLowerDevice() override { return lower; }
    PIO_REMOVE_LOCK GetRemoveLock() override { return &removeLock; }
    PDEVICE_OBJECT lower;
    IO_REMOVE_LOCK removeLock;
};

// Stands in for the device core: plays a ramp (or nothing) and records
// what every callback saw.
struct Recorder {
    enum class Fill { Ramp, Nothing };
    Fill fill = Fill::Ramp;
    ULONG renderBytesPerSample = 0;
    ULONG captureBytesPerSample = 0;
    std::vector<std::vector<UCHAR>> buffers = std::vector<std::vector<UCHAR>>(32, std::vector<UCHAR>(8192));
    size_t nextBuffer = 0;
    uint64_t rampIndex = 0;

    std::vector<ULONG> filled;       // samples per FillRender
    std::vector<ULONG> rendered;     // samples per RenderDone
    std::vector<ULONG> captured;     // samples per capture CycleComplete
    std::vector<ULONG> renderCycles; // render samples of each CycleComplete
    std::vector<ULONG> flags;        // ErrorFlags of each CycleComplete
    std::vector<UCHAR> captureBytes;
    bool keepCapture = false;
    int streamErrors = 0;
    std::vector<LONGLONG> latencyChanges;

    IsoStreamCallbacks Callbacks()
    {
        IsoStreamCallbacks c;
        c.FillRender = &FillRender;
        c.RenderDone = &RenderDone;
        c.StreamContext = this;
        c.CycleComplete = &CycleComplete;
        c.CycleContext = this;
        c.StreamError = [](PVOID context) { ++static_cast<Recorder*>(context)->streamErrors; };
        c.ErrorContext = this;
        c.LatencyChanged = [](PVOID context, LONGLONG frames) {
            static_cast<Recorder*>(context)->latencyChanges.push_back(frames);
        };
        c.LatencyContext = this;
        return c;
    }

    static void FillRender(PVOID context, LONG, ULONG samples, ULONG, PVOID* buffer, ULONG, LONG, ULONG)
    {
        auto* self = static_cast<Recorder*>(context);
        self->filled.push_back(samples);
        if (self->fill == Fill::Nothing)
            return;
        auto& out = self->buffers[self->nextBuffer++ % self->buffers.size()];
        // A 24-bit counter per sample frame in every 3-byte subslot (through a plain pointer:
        // the ten-minute runs write hundreds of millions of bytes here, in unoptimised builds too).
        UCHAR* const bytes = out.data();
        const ULONG frameBytes = self->renderBytesPerSample;
        for (ULONG s = 0; s < samples; ++s, ++self->rampIndex) {
            for (ULONG b = 0; b < frameBytes; b += 3) {
                uint32_t v = static_cast<uint32_t>(self->rampIndex + b) & 0xFFFFFF;
                UCHAR* p = bytes + s * frameBytes + b;
                p[0] = static_cast<UCHAR>(v);
                p[1] = static_cast<UCHAR>(v >> 8);
                p[2] = static_cast<UCHAR>(v >> 16);
            }
        }
        *buffer = out.data();
    }
    static void RenderDone(PVOID context, ULONG, ULONG samples, ULONG, PVOID)
    {
        static_cast<Recorder*>(context)->rendered.push_back(samples);
    }
    static void CycleComplete(PVOID context, ULONG, ULONG samples, ULONG, PVOID capture, ULONG errorFlags,
                              ULONG renderSamples, LONGLONG)
    {
        auto* self = static_cast<Recorder*>(context);
        self->flags.push_back(errorFlags);
        self->renderCycles.push_back(renderSamples);
        if (capture != nullptr) {
            self->captured.push_back(samples);
            if (self->keepCapture) {
                auto* bytes = static_cast<const UCHAR*>(capture);
                self->captureBytes.insert(self->captureBytes.end(), bytes,
                                          bytes + static_cast<size_t>(samples) * self->captureBytesPerSample);
            }
        }
    }
};

StreamingInterfaceTable TableFor(Zq5100Variant variant)
{
    StreamingInterfaceTable table{};
    table.AlternateSettings[1] = 1;
    if (variant == Zq5100Variant::RenderFeedbackFull || variant == Zq5100Variant::RenderFeedbackHigh)
        table.FeedbackEnabled = 1;
    else
        table.AlternateSettings[2] = 1;
    return table;
}

class IsoStreamingTest : public ::testing::Test {
protected:
    void Plug(Zq5100Options options, ULONG rate)
    {
        StreamingInterfaceTable table = TableFor(options.variant);
        bool classTwo = options.variant == Zq5100Variant::Uac2HighSpeed ||
                        options.variant == Zq5100Variant::RenderFeedbackHigh;
        device = std::make_unique<SimulatedZq5100>(std::move(options));
        host.Attach(*device);
        transport = std::make_unique<UsbTransport>(&context);
        ASSERT_EQ(transport->Configure(0, table, 0, true), STATUS_SUCCESS);
        ASSERT_EQ(classTwo ? transport->SetSampleRateClock(rate, true) : transport->SetSampleRateEndpoint(rate, true),
                  STATUS_SUCCESS);
        if (UsbPipe* render = transport->FindRenderPipe())
            recorder.renderBytesPerSample = render->Class.Channels * render->Class.SubslotBytes;
        if (UsbPipe* capture = transport->FindCapturePipe())
            recorder.captureBytesPerSample = capture->Class.Channels * capture->Class.SubslotBytes;
    }
    // Start and stop run at passive level and may wait for the bus (the
    // stop for transfers to come back, a high-speed control request for a
    // master completion): they run on their own thread, and time moves only
    // while that thread waits.
    template <class F>
    NTSTATUS Passive(F call)
    {
        return Platform::Testing::CallInVirtualTime(clock, std::move(call), Platform::Testing::AdvanceWhen::ClockWaits);
    }
    NTSTATUS Start()
    {
        return Passive([this] { return transport->Iso.StartStreaming(recorder.Callbacks(), SecondaryStartDelayDefault); });
    }
    NTSTATUS Stop()
    {
        return Passive([this] { return transport->Iso.StopStreaming(); });
    }
    void RunFor(std::chrono::milliseconds time) { clock.Advance(time); }
    void TearDown() override
    {
        if (transport)
            Stop();
        transport.reset();
        device.reset();
    }

    VirtualClockScope clock;
    Usb::SimulatedHostController host;
    TestDeviceContext context{host.DeviceObject()};
    std::unique_ptr<SimulatedZq5100> device;
    std::unique_ptr<UsbTransport> transport;
    Recorder recorder;
};

// ------------------------------------------------------------------ arithmetic

TEST(IsoArithmetic, LayoutFollowsTheSafetyMargin)
{
    VirtualClockScope clock;
    Usb::SimulatedHostController host;
    TestDeviceContext context{host.DeviceObject()};
    UsbTransport transport(&context);
    transport.SampleRate = 48000;
    struct Case {
        LONGLONG safety;
        ULONG slots;
        LONGLONG safetyAfter;
    } cases[] = {{0, 12, 5}, {5, 12, 5}, {1, 8, 1}, {8, 15, 8}, {12, 15, 12}};
    for (const Case& c : cases) {
        transport.SafetyFrames = c.safety;
        transport.Iso.ComputeTransferLayout();
        EXPECT_EQ(transport.Iso.TransfersInFlight, c.slots) << c.safety;
        EXPECT_EQ(transport.SafetyFrames, c.safetyAfter);
        EXPECT_EQ(transport.FramesPerTransfer, 1u);
        EXPECT_EQ(transport.Iso.SamplesPerTransfer, 48u);
    }
}

TEST(IsoArithmetic, FramesCarryTheRateWithTheFractionSpreadOut)
{
    VirtualClockScope clock;
    Usb::SimulatedHostController host;
    TestDeviceContext context{host.DeviceObject()};
    UsbTransport transport(&context);
    auto& iso = transport.Iso;
    transport.SampleRate = transport.EffectiveRate = 44100;
    iso.FractionPerMs = 100;
    transport.Iso.ComputeTransferLayout();
    std::vector<ULONG> sizes;
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(iso.ScheduleFrames(0), 1u);
        sizes.push_back(iso.Slots[0].NextSamples);
    }
    std::vector<ULONG> expected(20, 44);
    expected[9] = expected[19] = 45;
    EXPECT_EQ(sizes, expected);

    transport.EffectiveRate = 48000;
    iso.FractionPerMs = 0;
    iso.ScheduleFrames(1);
    EXPECT_EQ(iso.Slots[1].FrameSamples[0], 48u);

    // Implicit feedback: recorded capture frames one for one, 0 falls back.
    transport.Running = true;
    for (SHORT n : {SHORT(47), SHORT(0), SHORT(49)})
        iso.FrameSizeRing[iso.RingWrite++ % FrameSizeRingEntries] = n;
    std::vector<ULONG> followed;
    for (int i = 0; i < 4; ++i) {
        iso.ScheduleFrames(2);
        followed.push_back(iso.Slots[2].NextSamples);
    }
    EXPECT_EQ(followed, (std::vector<ULONG>{47, 48, 49, 48}));
    transport.Running = false;
}

TEST(IsoArithmetic, FrameSamplesSpreadOverMicroframePackets)
{
    struct Case {
        ULONG samples, packets;
        std::vector<ULONG> shares;
    } cases[] = {
        {48, 8, {6, 6, 6, 6, 6, 6, 6, 6}},
        {45, 8, {6, 6, 6, 6, 5, 6, 5, 5}},
        {44, 8, {6, 6, 5, 6, 5, 6, 5, 5}},
        {44, 1, {44}},
        {49, 2, {25, 24}},
    };
    for (const Case& c : cases) {
        std::vector<ULONG> out(c.packets);
        UsbIsoStreaming::SplitFrame(c.samples, c.packets, out.data());
        EXPECT_EQ(out, c.shares) << c.samples << " in " << c.packets;
    }
}

TEST(IsoArithmetic, FeedbackValuesAreAcceptedWithinTheirWindow)
{
    VirtualClockScope clock;
    Usb::SimulatedHostController host;
    TestDeviceContext context{host.DeviceObject()};
    UsbTransport transport(&context);
    transport.SampleRate = 48000;
    struct Case {
        std::vector<UCHAR> value;
        bool accepted;
        ULONG rate;
    } cases[] = {
        {{0x00, 0x00, 0x0C}, true, 48000},            // 10.14: 48.0
        {{0x00, 0x80, 0x0C}, true, 50000},            // 50.0, the top
        {{0x00, 0xC0, 0x0C}, false, 0},               // 51: refused
        {{0x00, 0x88, 0x0B}, true, 46125},            // 46.125, near the bottom (46.08)
        {{0x00, 0x80, 0x0B}, false, 0},               // 46.0: below 96 %
        {{0x00, 0x40, 0x0B}, false, 0},               // 45: refused
        {{0x00, 0x20, 0x0C}, true, 48500},            // 48.5
        {{0x00, 0x00, 0x06, 0x00}, true, 48000},      // 16.16: 6.0 per microframe
        {{0x00, 0xD0, 0x05, 0x00}, true, 46500},      // 5.8125
        {{0x00, 0x80, 0x05, 0x00}, false, 0},         // 5.5 (44 kHz): the integer part alone would pass
        {{0x00, 0x80, 0x06, 0x00}, false, 0},         // 6.5 (52 kHz): so would this
        {{0x00, 0x00, 0x07, 0x00}, false, 0},         // 7: refused
        {{0x00, 0x00, 0x00, 0x00, 0x00}, false, 0},   // no such length
    };
    for (const Case& c : cases) {
        transport.EffectiveRate = 0;
        bool accepted = transport.Iso.ParseFeedbackValue(c.value.data(), static_cast<ULONG>(c.value.size()));
        EXPECT_EQ(accepted, c.accepted) << c.value.size() << " bytes, rate " << c.rate;
        if (c.accepted) {
            EXPECT_EQ(transport.EffectiveRate, c.rate);
            EXPECT_EQ(transport.Iso.FractionPerMs, c.rate % 1000);
        }
    }
}

// ------------------------------------------------------------------ streaming

TEST_F(IsoStreamingTest, StopWithoutStartReturnsAtOnce)
{
    Plug({}, 48000);
    EXPECT_EQ(transport->Iso.StopStreaming(), STATUS_SUCCESS);
    EXPECT_EQ(transport->Iso.OutstandingTransfers(), 0);
}

TEST_F(IsoStreamingTest, WarmUpThenSteadyStreamingThenCleanStop)
{
    Plug({}, 48000);
    auto pools = Platform::Kernel::TakePoolSnapshot();
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    EXPECT_EQ(transport->Iso.TransfersInFlight, 12u);
    EXPECT_EQ(transport->Iso.OutstandingTransfers(), 12) << "only the master runs during the warm-up";
    RunFor(20ms);
    EXPECT_TRUE(recorder.captured.empty()) << "nothing is delivered during the warm-up";
    RunFor(1000ms);
    EXPECT_EQ(transport->Iso.OutstandingTransfers(), 24) << "capture master and render secondary";
    ASSERT_GT(recorder.captured.size(), 900u);
    for (ULONG n : recorder.captured)
        ASSERT_EQ(n, 48u);
    EXPECT_EQ(recorder.streamErrors, 0);
    EXPECT_TRUE(device->RenderErrors().empty());
    EXPECT_EQ(Stop(), STATUS_SUCCESS);
    EXPECT_EQ(transport->Iso.OutstandingTransfers(), 0);
    EXPECT_EQ(Platform::Kernel::DescribePoolDifference(pools, Platform::Kernel::TakePoolSnapshot()), "");

    // A restart leaves nothing behind either.
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    RunFor(200ms);
    EXPECT_EQ(Stop(), STATUS_SUCCESS);
    EXPECT_EQ(Platform::Kernel::DescribePoolDifference(pools, Platform::Kernel::TakePoolSnapshot()), "");
}

TEST_F(IsoStreamingTest, RenderMasterWithoutBufferSendsSilenceDuringWarmUp)
{
    // A render-only device: the render pipe is the clock master and has no
    // data buffer of its own; the warm-up and an empty callback send zeros.
    Plug({.variant = Zq5100Variant::RenderFeedbackFull, .mode = AudioMode::Sink}, 48000);
    recorder.fill = Recorder::Fill::Nothing;
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    RunFor(500ms);
    EXPECT_EQ(recorder.streamErrors, 0);
    EXPECT_FALSE(recorder.filled.empty());
    auto bytes = device->RenderedBytes();
    ASSERT_GT(bytes.size(), 400u * 48 * recorder.renderBytesPerSample);
    for (UCHAR b : bytes)
        ASSERT_EQ(b, 0);
    EXPECT_TRUE(device->RenderErrors().empty());
}

TEST_F(IsoStreamingTest, PipeWithoutBytesPerSampleFrameCannotStream)
{
    // A descriptor announcing no subslot bytes would make every sample
    // frame 0 bytes long.
    Plug({}, 48000);
    transport->FindCapturePipe()->Class.SubslotBytes = 0;
    EXPECT_EQ(Start(), STATUS_INVALID_PARAMETER);
    EXPECT_FALSE(transport->Running);
    EXPECT_EQ(transport->Iso.OutstandingTransfers(), 0);
}

TEST_F(IsoStreamingTest, LostFeedbackRestartsTwelveTimesThenRunsOnTheNominalRate)
{
    // The device's feedback says 6 % slow (45 samples a frame): outside the accepted window.
    Plug({.variant = Zq5100Variant::RenderFeedbackFull, .driftPpm = -60000, .mode = AudioMode::Sink}, 48000);
    for (int restart = 1; restart <= 12; ++restart) {
        ASSERT_EQ(Start(), STATUS_SUCCESS);
        RunFor(100ms);
        EXPECT_EQ(recorder.streamErrors, restart);
        EXPECT_FALSE(transport->Running);
        EXPECT_EQ(transport->FeedbackRestarts, static_cast<ULONG>(restart));
        EXPECT_EQ(Stop(), STATUS_SUCCESS);
        EXPECT_EQ(transport->Iso.OutstandingTransfers(), 0);
    }
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    RunFor(200ms);
    EXPECT_EQ(recorder.streamErrors, 12) << "the twelfth restart was the last";
    EXPECT_TRUE(transport->Running);
    EXPECT_EQ(transport->FeedbackRestarts, 13u);
    EXPECT_FALSE(transport->FeedbackValid);
    EXPECT_EQ(transport->EffectiveRate, 48000u);
}

TEST_F(IsoStreamingTest, CompletionsReuseTheTransfersAllocatedAtStart)
{
    // Once streaming runs, no allocation can fail a slot: every transfer,
    // the render secondary's included, was allocated by the start.
    Plug({}, 48000);
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    RunFor(100ms); // past the warm-up: the render pipe runs
    ASSERT_EQ(transport->Iso.OutstandingTransfers(), 24);
    {
        Platform::Kernel::ScopedPoolFailure failure(Platform::Kernel::PoolFailureRule::EveryOfTag(PoolTag("TrOb")));
        Platform::Kernel::ScopedPoolFailure irps(Platform::Kernel::PoolFailureRule::EveryOfTag(PoolTag("Irp ")));
        RunFor(200ms);
        EXPECT_EQ(failure.Failures(), 0u);
        EXPECT_EQ(irps.Failures(), 0u);
    }
    EXPECT_EQ(transport->Iso.OutstandingTransfers(), 24);
    EXPECT_EQ(recorder.streamErrors, 0);
    EXPECT_TRUE(device->RenderErrors().empty());
}

TEST_F(IsoStreamingTest, AStartThatCannotHaveEveryTransferFailsAndLeavesNothing)
{
    // Explicit feedback (two feedback transfers besides the render master)
    // and implicit feedback (capture master, render secondary): whichever
    // transfer cannot be allocated, the start reports it and sends nothing.
    for (Zq5100Variant variant : {Zq5100Variant::RenderFeedbackFull, Zq5100Variant::Product}) {
        transport.reset();
        host.Unplug();
        device.reset();
        Plug({.variant = variant, .mode = AudioMode::Sink}, 48000);
        auto pools = Platform::Kernel::TakePoolSnapshot();
        for (uint64_t n = 1;; ++n) {
            SCOPED_TRACE(n);
            NTSTATUS status;
            uint64_t failures;
            {
                Platform::Kernel::ScopedPoolFailure failure({PoolTag("TrOb"), n - 1, 1});
                status = Start();
                failures = failure.Failures();
            }
            if (failures == 0) {
                EXPECT_EQ(status, STATUS_SUCCESS);
                RunFor(100ms);
                EXPECT_EQ(recorder.streamErrors, 0);
                EXPECT_EQ(Stop(), STATUS_SUCCESS);
                break;
            }
            EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
            EXPECT_FALSE(transport->Running);
            EXPECT_EQ(transport->Iso.OutstandingTransfers(), 0);
            EXPECT_EQ(Platform::Kernel::DescribePoolDifference(pools, Platform::Kernel::TakePoolSnapshot()), "");
        }
    }
}

TEST_F(IsoStreamingTest, RenderCountsReportedAreTheSamplesSent)
{
    // A render endpoint whose packets hold only 47 sample frames, on a
    // 48 kHz stream: 47 go out per frame, and 47 is what the cycle reports.
    Plug({}, 48000);
    UsbPipe* render = transport->FindRenderPipe();
    render->Info.MaximumPacketSize = static_cast<USHORT>(47 * recorder.renderBytesPerSample);
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    RunFor(300ms);
    ASSERT_GT(recorder.renderCycles.size(), 200u);
    for (ULONG n : recorder.renderCycles)
        ASSERT_LE(n, 47u);
    for (ULONG n : recorder.rendered)
        ASSERT_LE(n, 47u);
    for (ULONG n : recorder.filled)
        ASSERT_LE(n, 47u);
}

TEST_F(IsoStreamingTest, ConcealedFramesOfASlowDeviceKeepItsMeasuredSize)
{
    // 47.98 samples a millisecond: concealed frames carry 47 or 48, never 49.
    Plug({.driftPpm = -417}, 48000);
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    RunFor(500ms);
    ASSERT_EQ(transport->EffectiveRate / 1000, 47u);
    size_t before = recorder.captured.size();
    device->FaultCapturePackets(CapturePacketFault::ZeroLength, 40);
    RunFor(100ms);
    EXPECT_EQ(transport->Iso.ConcealedFrames, 40u);
    ASSERT_GT(recorder.captured.size(), before + 50);
    for (size_t i = before; i < recorder.captured.size(); ++i) {
        EXPECT_GE(recorder.captured[i], 47u) << "frame " << i;
        EXPECT_LE(recorder.captured[i], 48u) << "frame " << i;
    }
}

struct ConcealCase {
    const char* name;
    Zq5100Variant variant;
    CapturePacketFault fault;
    bool concealed;   // the frame is replaced with silence
    bool streamError; // the whole transfer failed
};

class IsoConcealmentTest : public IsoStreamingTest, public ::testing::WithParamInterface<ConcealCase> {};

TEST_P(IsoConcealmentTest, BadCapturePacketsAreConcealedOrStopTheStream)
{
    const ConcealCase& c = GetParam();
    Plug({.variant = c.variant}, 48000);
    recorder.keepCapture = true;
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    RunFor(200ms);
    size_t before = recorder.captured.size();
    device->FaultCapturePackets(c.fault, 1);
    RunFor(50ms);
    EXPECT_EQ(recorder.streamErrors, c.streamError ? 1 : 0);
    if (c.streamError) {
        EXPECT_FALSE(transport->Running);
        return;
    }
    EXPECT_EQ(transport->Iso.ConcealedFrames, c.concealed ? 1u : 0u);
    size_t marked = 0;
    for (size_t i = before; i < recorder.flags.size(); ++i) {
        if (recorder.flags[i] & IsoCaptureProblem)
            ++marked;
    }
    EXPECT_EQ(marked, c.concealed ? 1u : 0u);
    // Every delivered frame stays whole sample frames within the window.
    ULONG bytes = recorder.captureBytesPerSample;
    ASSERT_EQ(recorder.captureBytes.size() % bytes, 0u);
    for (size_t i = before; i < recorder.captured.size(); ++i) {
        EXPECT_GE(recorder.captured[i], 46u) << "frame " << i;
        EXPECT_LE(recorder.captured[i], 50u) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, IsoConcealmentTest,
    ::testing::Values(
        ConcealCase{"ZeroLengthFull", Zq5100Variant::Product, CapturePacketFault::ZeroLength, true, false},
        ConcealCase{"PartialSampleFull", Zq5100Variant::Product, CapturePacketFault::NotWholeSamples, false, false},
        ConcealCase{"CrcErrorFull", Zq5100Variant::Product, CapturePacketFault::Error, false, true},
        ConcealCase{"CrcErrorHigh", Zq5100Variant::Uac2HighSpeed, CapturePacketFault::Error, true, false},
        ConcealCase{"ZeroLengthHigh", Zq5100Variant::Uac2HighSpeed, CapturePacketFault::ZeroLength, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IsoStreamingTest, AStartThatEndsWithTheStreamStoppedLeavesNoTransfers)
{
    // A stream error raised while the start still submits (here a device
    // that is gone and refuses every transfer) ends the start with a
    // failure. The caller then treats the stream as never started and does
    // not stop it, so the start itself must give back what it allocated;
    // otherwise the next start (a restart) forgets those transfers.
    Plug({}, 48000);
    auto pools = Platform::Kernel::TakePoolSnapshot();
    device->Remove();
    EXPECT_FALSE(NT_SUCCESS(Start()));
    EXPECT_FALSE(transport->Running);
    EXPECT_EQ(transport->Iso.OutstandingTransfers(), 0);
    EXPECT_EQ(Platform::Kernel::DescribePoolDifference(pools, Platform::Kernel::TakePoolSnapshot()), "");
    EXPECT_FALSE(NT_SUCCESS(Start())) << "a restart on the same pipes";
    EXPECT_EQ(Platform::Kernel::DescribePoolDifference(pools, Platform::Kernel::TakePoolSnapshot()), "");
}

TEST_F(IsoStreamingTest, ARestartAfterAStopThatGaveUpWaitingFreesTheOldTransfers)
{
    // One render transfer comes back 12 s late: the stop gives up after
    // 5 s and leaves the transfers allocated, as the bus still owns one.
    // A start stops them again first; while the bus keeps that one, it is
    // refused, and once the bus gave it back the start frees the old
    // transfers and streams.
    Plug({}, 48000);
    auto pools = Platform::Kernel::TakePoolSnapshot();
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    RunFor(100ms); // past the warm-up: the render pipe runs
    device->DelayCompletions(Zq5100RenderEndpoint, 12000, 1);
    RunFor(20ms);
    EXPECT_EQ(Stop(), STATUS_SUCCESS);
    EXPECT_EQ(transport->Iso.OutstandingTransfers(), 1);
    EXPECT_EQ(Start(), STATUS_DEVICE_BUSY) << "the late transfer is still the bus's";
    EXPECT_EQ(transport->Iso.OutstandingTransfers(), 1);
    RunFor(3000ms);
    EXPECT_EQ(transport->Iso.OutstandingTransfers(), 0);
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    RunFor(200ms);
    EXPECT_EQ(recorder.streamErrors, 0);
    EXPECT_EQ(Stop(), STATUS_SUCCESS);
    EXPECT_EQ(Platform::Kernel::DescribePoolDifference(pools, Platform::Kernel::TakePoolSnapshot()), "");
}

TEST_F(IsoStreamingTest, PipesDeletedWhileTheBusOwnsATransferAreFreedWhenItComesBack)
{
    // After a stop that gave up waiting, every way of deleting the pipes
    // (choosing the streaming interface again, unconfiguring, shutting down)
    // must leave the late transfer and what it points at alive until the bus
    // gives it back, and free them then.
    const std::pair<const char*, std::function<void(UsbTransport&)>> deletions[] = {
        {"interface chosen again", [](UsbTransport& t) { t.SelectInterface(1, 0); }},
        {"unconfigure", [](UsbTransport& t) { t.Unconfigure(); }},
        {"shutdown", [](UsbTransport& t) { t.Shutdown(); }},
    };
    for (const auto& [name, deletePipes] : deletions) {
        SCOPED_TRACE(name);
        Plug({}, 48000);
        ASSERT_EQ(Start(), STATUS_SUCCESS);
        RunFor(100ms); // past the warm-up: the render pipe runs
        device->DelayCompletions(Zq5100RenderEndpoint, 12000, 1);
        RunFor(20ms);
        EXPECT_EQ(Stop(), STATUS_SUCCESS);
        ASSERT_EQ(transport->Iso.OutstandingTransfers(), 1) << "the bus still owns one transfer";
        Passive([&] {
            deletePipes(*transport);
            return STATUS_SUCCESS;
        });
        EXPECT_LE(Platform::Kernel::PoolUsage(PoolTag("TrOb")).Blocks, 1u) << "at most the late transfer is kept";
        RunFor(13000ms); // the bus gives it back
        EXPECT_EQ(Platform::Kernel::PoolUsage(PoolTag("TrOb")).Blocks, 0u);
        transport.reset();
        device.reset();
        EXPECT_EQ(Platform::Kernel::PoolUsage(PoolTag("Pipe")).Blocks, 0u);
        EXPECT_EQ(Platform::Kernel::PoolUsage(PoolTag("Urb ")).Blocks, 0u);
    }
}

TEST_F(IsoStreamingTest, LateCompletionsAndBadStartFramesStopTheStream)
{
    Plug({}, 48000);
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    RunFor(5200ms); // the first latency window opens after 5000 frames
    // Completions 6 frames late: the margin grows to the measured 7 frames.
    device->DelayCompletions(Zq5100CaptureEndpoint, 6, 100);
    RunFor(150ms);
    EXPECT_EQ(recorder.streamErrors, 0);
    EXPECT_EQ(recorder.latencyChanges, (std::vector<LONGLONG>{7}));
    EXPECT_EQ(transport->SafetyFrames, 7);
    EXPECT_EQ(transport->MaxLatency, 7);
    // So late that the slot's next frame is already passing: streaming stops.
    device->DelayCompletions(Zq5100CaptureEndpoint, 12, 100);
    RunFor(100ms);
    EXPECT_EQ(recorder.streamErrors, 1);
    EXPECT_FALSE(transport->Running);
    EXPECT_EQ(Stop(), STATUS_SUCCESS);
    EXPECT_EQ(transport->Iso.OutstandingTransfers(), 0);

    // A refused start frame outside the warm-up.
    recorder = Recorder{};
    recorder.captureBytesPerSample = 12;
    recorder.renderBytesPerSample = 12;
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    EXPECT_EQ(transport->Iso.TransfersInFlight, 14u) << "the raised margin gives more transfers";
    RunFor(200ms);
    device->RejectStartFrame(Zq5100CaptureEndpoint, 1);
    RunFor(20ms);
    EXPECT_EQ(recorder.streamErrors, 1);
}

TEST_F(IsoStreamingTest, DeviceRemovalStopsStreamingOnce)
{
    Plug({}, 48000);
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    RunFor(100ms);
    device->Remove();
    RunFor(20ms);
    EXPECT_EQ(recorder.streamErrors, 1);
    EXPECT_FALSE(transport->Running);
    EXPECT_EQ(Stop(), STATUS_SUCCESS);
    EXPECT_EQ(transport->Iso.OutstandingTransfers(), 0);
}

TEST_F(IsoStreamingTest, LoopbackReturnsTheRampBitExact)
{
    Plug({.mode = AudioMode::Loopback}, 48000);
    recorder.keepCapture = true;
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    RunFor(1000ms);
    // Find the first ramp sample in the capture stream and check every
    // sample after it continues the ramp.
    ULONG b = recorder.captureBytesPerSample;
    const auto& bytes = recorder.captureBytes;
    size_t frames = bytes.size() / b;
    auto value = [&](size_t frame, ULONG offset) {
        const UCHAR* p = &bytes[frame * b + offset];
        return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16);
    };
    size_t first = 0;
    while (first < frames && value(first, 0) == 0)
        ++first;
    ASSERT_LT(first, frames);
    ASSERT_GT(frames - first, 40000u);
    uint32_t start = value(first, 0);
    EXPECT_EQ(start, 1u) << "the ramp arrives from its start (sample 0 is all zeros)";
    for (size_t f = first; f < frames; ++f) {
        for (ULONG c = 0; c < b; c += 3)
            ASSERT_EQ(value(f, c), (start + (f - first) + c) & 0xFFFFFF) << "frame " << f;
    }
}

// ------------------------------------------------------------------ long runs

struct RunCase {
    const char* name;
    Zq5100Variant variant;
    ULONG rate;
    int32_t driftPpm;
};

class IsoRunTest : public IsoStreamingTest, public ::testing::WithParamInterface<RunCase> {
protected:
    void Run(std::chrono::milliseconds duration)
    {
        const RunCase& c = GetParam();
        Plug({.variant = c.variant, .driftPpm = c.driftPpm, .mode = AudioMode::Sink}, c.rate);
        auto pools = Platform::Kernel::TakePoolSnapshot();
        ASSERT_EQ(Start(), STATUS_SUCCESS);
        bool explicitFeedback = transport->FeedbackEnabled;
        // Let the warm-up and the first feedback values pass.
        RunFor(200ms);
        size_t firstCycle = recorder.renderCycles.size();
        for (auto left = duration; left > 0ms; left -= 1000ms) {
            RunFor(std::min<std::chrono::milliseconds>(left, 1000ms));
            ASSERT_EQ(recorder.streamErrors, 0);
        }
        // The fraction stays a fraction whichever side of the nominal rate
        // the device runs, and the measured rate follows the device.
        EXPECT_LT(transport->Iso.FractionPerMs, 1000u);
        int64_t trueRate = int64_t(c.rate) * (1'000'000 + c.driftPpm) / 1'000'000;
        EXPECT_NEAR(double(transport->EffectiveRate), double(trueRate), 2.0);
        auto errors = device->RenderErrors();
        EXPECT_TRUE(errors.empty()) << errors.size() << " render packets out of the rules, first in frame "
                                    << (errors.empty() ? 0 : errors[0].frame);
        if (explicitFeedback) {
            // The render master follows the rate the device reports.
            uint64_t frames = recorder.renderCycles.size() - firstCycle;
            uint64_t samples = 0;
            for (size_t i = firstCycle; i < recorder.renderCycles.size(); ++i)
                samples += recorder.renderCycles[i];
            uint64_t expected = frames * transport->EffectiveRate / 1000;
            EXPECT_TRUE(transport->FeedbackValid);
            EXPECT_LE(samples > expected ? samples - expected : expected - samples, transport->EffectiveRate / 1000 + 1)
                << samples << " rendered in " << frames << " frames at " << transport->EffectiveRate;
        } else {
            // Implicit feedback: the render frames repeat the capture frames
            // one for one, a fixed number of frames later (a cycle of slots
            // and the frame the first completer of a slot runs ahead).
            ULONG slots = transport->Iso.TransfersInFlight;
            ASSERT_GT(recorder.captured.size(), 1000u);
            bool aligned = false;
            for (size_t lag = slots; lag <= 2 * slots + 2 && !aligned; ++lag) {
                size_t n = std::min(recorder.captured.size(), recorder.rendered.size() - lag);
                aligned = n > 1000;
                for (size_t i = 0; i < n && aligned; ++i)
                    aligned = recorder.rendered[i + lag] == recorder.captured[i];
            }
            EXPECT_TRUE(aligned) << "render frame sizes do not follow the capture frame sizes";
            uint64_t captured = 0;
            for (ULONG s : recorder.captured)
                captured += s;
            EXPECT_EQ(transport->Iso.SamplePosition, captured);
        }
        EXPECT_EQ(Stop(), STATUS_SUCCESS);
        EXPECT_EQ(transport->Iso.OutstandingTransfers(), 0);
        EXPECT_EQ(Platform::Kernel::DescribePoolDifference(pools, Platform::Kernel::TakePoolSnapshot()), "");
    }
};

TEST_P(IsoRunTest, TenSeconds) { Run(10'000ms); }

// Ten minutes of bus time; its own ctest entries.
TEST_P(IsoRunTest, TenMinutes) { Run(600'000ms); }

INSTANTIATE_TEST_SUITE_P(
    Streams, IsoRunTest,
    ::testing::Values(RunCase{"Implicit44100Full", Zq5100Variant::Product, 44100, 300},
                      RunCase{"Implicit48000Full", Zq5100Variant::Product, 48000, -300},
                      RunCase{"Implicit44100High", Zq5100Variant::Uac2HighSpeed, 44100, -500},
                      RunCase{"Implicit48000High", Zq5100Variant::Uac2HighSpeed, 48000, 500},
                      RunCase{"Explicit44100FullFast", Zq5100Variant::RenderFeedbackFull, 44100, 500},
                      RunCase{"Explicit48000FullSlow", Zq5100Variant::RenderFeedbackFull, 48000, -500},
                      RunCase{"Explicit44100HighSlow", Zq5100Variant::RenderFeedbackHigh, 44100, -500},
                      RunCase{"Explicit48000HighFast", Zq5100Variant::RenderFeedbackHigh, 48000, 500}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
