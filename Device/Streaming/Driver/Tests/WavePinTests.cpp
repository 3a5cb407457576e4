// The wave pins on the simulated ZQ5100: a render pin's sine goes out through
// the device's loopback and a capture pin brings it back, bit for bit; the
// position property follows what was played; stopping and closing with frames
// queued completes every request exactly once.
#include "Device/Streaming/Driver/WavePin.h"

#include "Device/Streaming/Driver/Tests/DriverTestBench.h"
#include "Device/Streaming/Streamer/ClientEndpointManager.h"
#include "Platform/Kernel/Kernel.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;

namespace {

using DriverTest::DriverBench;

// A client's stream requests on one pin: `count` requests of one frame each,
// `frames` audio frames of `frameBytes` bytes (2 channels of 32-bit samples
// unless said otherwise) per frame.
struct StreamClient {
    StreamClient(PKSPIN pin, size_t count, ULONG frames, ULONG frameBytes = 8)
        : StreamClient(pin, std::vector<ULONG>(count, frames), frameBytes)
    {
    }
    explicit StreamClient(PKSPIN pin, const std::vector<ULONG>& sizes, ULONG frameBytes = 8) : Pin(pin)
    {
        for (ULONG frames : sizes)
            Requests.push_back(std::make_unique<Request>((size_t(frames) * frameBytes + 3) / 4, frames * frameBytes,
                                                         frames * frameBytes));
    }
    void SubmitAll()
    {
        for (auto& request : Requests)
            ASSERT_EQ(request->Submit(Pin), STATUS_PENDING);
    }
    int Completions() const
    {
        int total = 0;
        for (const auto& request : Requests)
            total += request->Completions;
        return total;
    }

    using Request = DriverTest::PinRequest<int32_t>;

    PKSPIN Pin;
    std::vector<std::unique_ptr<Request>> Requests;
};

// A program's requests on one pin, each sent again from its own completion as
// a program's streaming thread sends it, so that the pin always holds a few
// and hands over from one to the next while the device runs. Before each
// submission a render request takes the next frames of the signal and a
// capture request is filled with a marker no recording holds: one that comes
// back still holding it was returned without being filled.
struct LoopingClient {
    static constexpr int32_t Unfilled = 0x5A5A5A5A;
    using Signal = int32_t (*)(size_t frame, ULONG rate);

    LoopingClient(PKSPIN pin, size_t depth, ULONG frames, ULONG rate, Signal signal = nullptr)
        : Pin(pin), Frames(frames), Rate(rate), Play(signal)
    {
        for (size_t i = 0; i < depth; ++i) {
            auto request = std::make_unique<Request>();
            request->Owner = this;
            request->Data.assign(size_t(frames) * 2, 0);
            request->Irp = IoAllocateIrp(1, FALSE);
            Requests.push_back(std::move(request));
        }
    }
    ~LoopingClient()
    {
        for (auto& request : Requests)
            IoFreeIrp(request->Irp);
    }
    // Before the pin runs: a submission at passive level processes at once.
    void Start()
    {
        running = true;
        for (auto& request : Requests)
            ASSERT_EQ(Submit(*request), STATUS_PENDING);
    }
    // No more resubmissions; what is queued completes when the pin stops.
    void Stop() { running = false; }
    // Completed requests are kept back, as by a program that falls behind, until Release
    // sends them again (at DISPATCH_LEVEL, so that the pin processes them on its own threads).
    void Hold() { holding = true; }
    void Release()
    {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        std::lock_guard lock(mutex);
        holding = false;
        for (Request* request : held)
            Submit(*request);
        held.clear();
        KeLowerIrql(old);
    }

    struct Request {
        LoopingClient* Owner = nullptr;
        KSSTREAM_HEADER Header{};
        std::vector<int32_t> Data;
        PIRP Irp = nullptr;
    };
    NTSTATUS Submit(Request& request)
    {
        // Filling and queuing under one lock keeps the data's order the queue's
        // when completions on both processors resubmit at once.
        std::lock_guard lock(mutex);
        const bool render = Pin->DataFlow == KSPIN_DATAFLOW_IN;
        for (ULONG f = 0; f < Frames; ++f) {
            const int32_t sample = !render ? Unfilled : Play != nullptr ? Play(played + f, Rate) : 0;
            request.Data[2 * f] = request.Data[2 * f + 1] = sample;
        }
        if (render)
            played += Frames;
        const ULONG bytes = Frames * 8;
        request.Header = {sizeof(KSSTREAM_HEADER), 0, {0, 1, 1}, 0, bytes, render ? bytes : 0, request.Data.data(), 0, 0};
        request.Irp->IoStatus.Status = STATUS_PENDING;
        request.Irp->Cancel = FALSE;
        IoSetCompletionRoutine(request.Irp, Completed, &request, TRUE, TRUE, TRUE);
        return Platform::Ks::SubmitStreamRequest(Pin, request.Irp, {&request.Header, 1});
    }
    static NTSTATUS Completed(PDEVICE_OBJECT, PIRP irp, PVOID context)
    {
        auto& request = *static_cast<Request*>(context);
        LoopingClient& self = *request.Owner;
        ++self.completions;
        if ((request.Header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY) != 0)
            ++self.discontinuities;
        if (NT_SUCCESS(irp->IoStatus.Status)) {
            const ULONG frames = std::min(request.Header.DataUsed / 8, self.Frames);
            std::lock_guard lock(self.mutex);
            for (ULONG f = 0; f < frames; ++f) {
                self.unfilledFrames += request.Data[2 * f] == Unfilled;
                self.recording.push_back(request.Data[2 * f]);
            }
        }
        if (self.running && NT_SUCCESS(irp->IoStatus.Status)) {
            std::lock_guard lock(self.mutex);
            if (self.holding)
                self.held.push_back(&request);
            else
                self.Submit(request);
        }
        return STATUS_MORE_PROCESSING_REQUIRED;
    }

    PKSPIN Pin;
    ULONG Frames;
    ULONG Rate;
    Signal Play;
    std::vector<std::unique_ptr<Request>> Requests;
    std::atomic<bool> running{false};
    std::atomic<int> completions{0};
    // Requests returned marked as not played whole in their place.
    std::atomic<int> discontinuities{0};
    // Under the mutex: the render signal's next frame, what came back in order, requests held.
    std::recursive_mutex mutex;
    bool holding = false;
    std::vector<Request*> held;
    size_t played = 0;
    size_t unfilledFrames = 0;
    std::vector<int32_t> recording;
};

int32_t Sine(size_t frame, ULONG rate)
{
    // 997 Hz, never exactly zero at the start so that its return is found; 24 bits left-justified.
    const double value = std::sin(2.0 * M_PI * 997.0 * double(frame) / rate + 0.3);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(value * 0x3FFFFF)) << 8);
}

KSDATAFORMAT_WAVEFORMATEXTENSIBLE StereoFormat(ULONG rate)
{
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE format{};
    format.DataFormat = {sizeof format, 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM,
                         KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
    format.WaveFormat.Format = {WAVE_FORMAT_EXTENSIBLE, 2, rate, rate * 8, 8, 32, 22};
    format.WaveFormat.wValidBitsPerSample = 24;
    format.WaveFormat.dwChannelMask = 3;
    format.WaveFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    return format;
}

// A PCM format of `channels` channels of 16-bit samples.
KSDATAFORMAT_WAVEFORMATEXTENSIBLE Pcm16Format(ULONG rate, USHORT channels)
{
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE format = StereoFormat(rate);
    const USHORT block = USHORT(2 * channels);
    format.WaveFormat.Format = {WAVE_FORMAT_EXTENSIBLE, channels, rate, rate * block, block, 16, 22};
    format.WaveFormat.wValidBitsPerSample = 16;
    format.WaveFormat.dwChannelMask = channels == 2 ? 0x3 : 0x33;
    return format;
}

int16_t Sine16(size_t frame, ULONG rate) { return static_cast<int16_t>(Sine(frame, rate) >> 16); }

void PutSample(std::vector<int32_t>& data, size_t index, int16_t sample)
{
    std::memcpy(reinterpret_cast<uint8_t*>(data.data()) + 2 * index, &sample, sizeof sample);
}

struct LoopCase {
    ULONG Rate;
    ULONG CaptureFrames; // audio frames per capture request
    ULONG RenderFrames;  // audio frames per render request
    bool EmptyRenderFrame; // one render request in the middle carries no data
};

// The device in loopback with the first render pair's and capture pair's filters open.
class WaveLoopBench : public DriverBench {
protected:
    void SetUp() override
    {
        DriverBench::SetUp();
        simulated->SetMode(UsbSim::AudioMode::Loopback);
        ASSERT_EQ(PlugIn(), STATUS_SUCCESS);
        renderFilter = Open(KSCATEGORY_RENDER, u"LINE12O");
        captureFilter = Open(KSCATEGORY_CAPTURE, u"LINE12I");
        ASSERT_NE(renderFilter, nullptr);
        ASSERT_NE(captureFilter, nullptr);
    }
    void TearDown() override
    {
        Passive([this] {
            for (PKSFILTER filter : {renderFilter, captureFilter, otherFilter})
                if (filter != nullptr)
                    Platform::Ks::CloseFilter(filter);
            return 0;
        });
        DriverBench::TearDown();
    }
    PKSPIN MakePin(PKSFILTER filter, ULONG rate)
    {
        const auto format = StereoFormat(rate);
        PKSPIN pin = nullptr;
        EXPECT_EQ(Platform::Ks::CreatePin(filter, 0, &format, sizeof format, &pin), STATUS_SUCCESS);
        return pin;
    }
    NTSTATUS SetState(PKSPIN pin, KSSTATE state)
    {
        return Passive([&] { return Platform::Ks::SetPinState(pin, state); });
    }
    void Pump(std::chrono::milliseconds time) { Platform::Testing::PumpVirtualTime(clock, time, [] { KeFlushQueuedDpcs(); }); }
    // The position pair of a pin.
    std::pair<ULONGLONG, ULONGLONG> Position(PKSPIN pin)
    {
        KSPROPERTY request{KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, KSPROPERTY_TYPE_GET};
        std::array<uint8_t, 16> data{};
        ULONG returned = 0;
        EXPECT_EQ(Platform::Ks::PropertyRequest(pin, {reinterpret_cast<uint8_t*>(&request), sizeof request}, data,
                                                &returned),
                  STATUS_SUCCESS);
        std::pair<ULONGLONG, ULONGLONG> position;
        std::memcpy(&position.first, data.data(), 8);
        std::memcpy(&position.second, data.data() + 8, 8);
        return position;
    }

    PKSFILTER renderFilter = nullptr;
    PKSFILTER captureFilter = nullptr;
    PKSFILTER otherFilter = nullptr; // one more a test opens
    // The clients outlive the pins, whose closing completes what they still hold.
    std::unique_ptr<StreamClient> player;
    std::unique_ptr<StreamClient> recorder;
    std::unique_ptr<LoopingClient> looper;
    std::unique_ptr<LoopingClient> listener;
};

class WavePinTest : public WaveLoopBench, public testing::WithParamInterface<LoopCase> {};

// The render pin imposes its rate, so it runs first; its first 20 ms are
// silence, which covers the capture pin's start. Capture requests smaller than
// the endpoint's smallest buffer are filled through the scratch buffer; render
// requests above the ring threshold go out in pieces; an empty render request
// completes without holding the stream up.
TEST_P(WavePinTest, ASineComesBackThroughTheLoopbackBitForBit)
{
    const LoopCase c = GetParam();
    PKSPIN render = MakePin(renderFilter, c.Rate);
    PKSPIN capture = MakePin(captureFilter, c.Rate);
    ASSERT_NE(render, nullptr);
    ASSERT_NE(capture, nullptr);

    const size_t silentFrames = c.Rate / 50;
    const size_t sineFrames = c.Rate * 4 / 10;
    std::vector<ULONG> sizes;
    for (size_t total = 0; total < silentFrames + sineFrames; total += c.RenderFrames)
        sizes.push_back(c.RenderFrames);
    if (c.EmptyRenderFrame)
        sizes.insert(sizes.begin() + sizes.size() / 2, 0);
    player = std::make_unique<StreamClient>(render, sizes);
    size_t n = 0;
    size_t all = 0;
    for (auto& request : player->Requests)
        for (ULONG f = 0; f < request->Header.DataUsed / 8; ++f, ++all)
            if (all >= silentFrames) {
                request->Data[2 * f] = request->Data[2 * f + 1] = Sine(n, c.Rate);
                ++n;
            }
    const size_t recordings = (c.Rate * 7 / 10) / c.CaptureFrames;
    recorder = std::make_unique<StreamClient>(capture, recordings, c.CaptureFrames);
    recorder->SubmitAll();
    player->SubmitAll();

    EXPECT_EQ(Passive([&] {
                  const NTSTATUS status = Platform::Ks::SetPinState(render, KSSTATE_RUN);
                  return NT_SUCCESS(status) ? Platform::Ks::SetPinState(capture, KSSTATE_RUN) : status;
              }),
              STATUS_SUCCESS);
    Pump(600ms);

    EXPECT_EQ(player->Completions(), int(sizes.size())) << "every render frame was consumed";
    const auto [played, written] = Position(render);
    EXPECT_EQ(played, all * 8);
    EXPECT_EQ(written, played);
    const auto [recorded, queued] = Position(capture);
    EXPECT_LE(recorded, queued);
    EXPECT_GT(recorder->Completions(), int(recordings / 2));

    EXPECT_EQ(SetState(render, KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(SetState(capture, KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(recorder->Completions(), int(recordings)) << "stopping completed the rest";

    // The recording: the frames completed with data, in order.
    std::vector<int32_t> left;
    for (auto& request : recorder->Requests)
        if (request->Status == STATUS_SUCCESS)
            for (ULONG f = 0; f < request->Header.DataUsed / 8; ++f)
                left.push_back(request->Data[2 * f]);
    size_t first = 0;
    while (first < left.size() && left[first] == 0)
        ++first;
    ASSERT_LT(first, left.size()) << "the sine never came back";
    ASSERT_GE(left.size() - first, n);
    for (size_t i = 0; i < n; ++i)
        ASSERT_EQ(left[first + i], Sine(i, c.Rate)) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(Loops, WavePinTest,
                         testing::Values(LoopCase{44100, 441, 441, false}, LoopCase{48000, 480, 480, false},
                                         LoopCase{48000, 7, 2400, true}, LoopCase{44100, 100, 1500, true}));

TEST_P(WavePinTest, ClosingPinsWithFramesQueuedCompletesEveryRequestOnce)
{
    const LoopCase c = GetParam();
    PKSPIN render = MakePin(renderFilter, c.Rate);
    PKSPIN capture = MakePin(captureFilter, c.Rate);
    ASSERT_NE(render, nullptr);
    ASSERT_NE(capture, nullptr);
    player = std::make_unique<StreamClient>(render, 30, c.RenderFrames);
    recorder = std::make_unique<StreamClient>(capture, 30, c.CaptureFrames);
    recorder->SubmitAll();
    player->SubmitAll();
    EXPECT_EQ(Passive([&] {
                  Platform::Ks::SetPinState(render, KSSTATE_RUN);
                  return Platform::Ks::SetPinState(capture, KSSTATE_RUN);
              }),
              STATUS_SUCCESS);
    Pump(20ms);
    // Pause first, then close without a stop: the layer stops the pins as their handles close.
    EXPECT_EQ(SetState(render, KSSTATE_PAUSE), STATUS_SUCCESS);
    EXPECT_EQ(SetState(capture, KSSTATE_PAUSE), STATUS_SUCCESS);
    const auto before = Platform::Kernel::PoolUsage(PoolTag("WFEX"));
    EXPECT_EQ(before.Blocks, 2u);
    Passive([&] {
        Platform::Ks::CloseFilter(renderFilter);
        Platform::Ks::CloseFilter(captureFilter);
        return 0;
    });
    renderFilter = captureFilter = nullptr;
    for (const auto* client : {player.get(), recorder.get()})
        for (const auto& request : client->Requests)
            EXPECT_EQ(request->Completions, 1);
    EXPECT_EQ(Platform::Kernel::PoolUsage(PoolTag("WFEX")).Blocks, 0u);
}

TEST_F(DriverBench, ThePositionSetterKeepsWholeBlocksAndStoredFormatsOnlyWhatWasSent)
{
    ASSERT_EQ(PlugIn(), STATUS_SUCCESS);
    PKSFILTER filter = Open(KSCATEGORY_RENDER, u"LINE12O");
    ASSERT_NE(filter, nullptr);
    // A plain PCM format: the header and an 18-byte wave format, nothing after it.
    std::vector<uint8_t> format(sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX));
    const KSDATAFORMAT header{ULONG(format.size()), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM,
                              KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
    const WAVEFORMATEX wave{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
    std::memcpy(format.data(), &header, sizeof header);
    std::memcpy(format.data() + sizeof header, &wave, sizeof wave);
    PKSPIN pin = nullptr;
    ASSERT_EQ(Platform::Ks::CreatePin(filter, 0, format.data(), ULONG(format.size()), &pin), STATUS_SUCCESS);
    const WavePin* object = WavePin::FromPin(pin);
    ASSERT_NE(object, nullptr);
    ASSERT_NE(object->Format, nullptr);
    EXPECT_EQ(object->Format->nBlockAlign, 4);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(object->Format)[sizeof(WAVEFORMATEX)], 0) << "nothing beyond the format";

    KSPROPERTY request{KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, KSPROPERTY_TYPE_SET};
    std::array<ULONGLONG, 2> position{400, 1001};
    ULONG returned = 0;
    ASSERT_EQ(Platform::Ks::PropertyRequest(pin, {reinterpret_cast<uint8_t*>(&request), sizeof request},
                                            {reinterpret_cast<uint8_t*>(position.data()), 16}, &returned),
              STATUS_SUCCESS);
    request.Flags = KSPROPERTY_TYPE_GET;
    position = {};
    ASSERT_EQ(Platform::Ks::PropertyRequest(pin, {reinterpret_cast<uint8_t*>(&request), sizeof request},
                                            {reinterpret_cast<uint8_t*>(position.data()), 16}, &returned),
              STATUS_SUCCESS);
    EXPECT_EQ(position[0], 400u);
    EXPECT_EQ(position[1], 1000u);
    Passive([&] {
        Platform::Ks::CloseFilter(filter);
        return 0;
    });
}

// A format set while a pin is stopped is the one its next start streams with:
// a render pin made for 32-bit stereo at 44100 Hz plays 16-bit stereo at
// 48000 Hz, and a capture pin made for the same stereo format records four
// channels, in requests smaller than the endpoint's smallest buffer (filled
// through the pin's scratch buffer); the device runs at the new rate and the
// sine comes back bit for bit. A change whose copy cannot be made is refused
// and leaves the format before it in force.
TEST_F(WaveLoopBench, AFormatSetWhileStoppedIsTheOneTheNextStartStreams)
{
    constexpr ULONG Rate = 48000;
    otherFilter = Open(KSCATEGORY_CAPTURE, u"MULTICHANNELI");
    ASSERT_NE(otherFilter, nullptr);
    PKSPIN render = MakePin(renderFilter, 44100);
    PKSPIN capture = MakePin(otherFilter, 44100);
    ASSERT_NE(render, nullptr);
    ASSERT_NE(capture, nullptr);
    // Both have had a client of the old format.
    for (PKSPIN pin : {render, capture}) {
        ASSERT_EQ(SetState(pin, KSSTATE_ACQUIRE), STATUS_SUCCESS);
        ASSERT_EQ(SetState(pin, KSSTATE_STOP), STATUS_SUCCESS);
    }

    const auto stereo16 = Pcm16Format(Rate, 2);
    auto quad = StereoFormat(Rate);
    quad.WaveFormat.Format = {WAVE_FORMAT_EXTENSIBLE, 4, Rate, Rate * 16, 16, 32, 22};
    quad.WaveFormat.dwChannelMask = 0x33;
    {
        Platform::Kernel::ScopedPoolFailure noCopy(Platform::Kernel::PoolFailureRule::EveryOfTag(PoolTag("WFEX")));
        EXPECT_EQ(Platform::Ks::SetPinDataFormat(capture, &quad, sizeof quad), STATUS_INSUFFICIENT_RESOURCES);
    }
    EXPECT_EQ(WavePin::FromPin(capture)->Channels(), 2u) << "the refused change left the format before it";
    ASSERT_EQ(Platform::Ks::SetPinDataFormat(render, &stereo16, sizeof stereo16), STATUS_SUCCESS);
    ASSERT_EQ(Platform::Ks::SetPinDataFormat(capture, &quad, sizeof quad), STATUS_SUCCESS);
    EXPECT_EQ(Platform::Kernel::PoolUsage(PoolTag("WFEX")).Blocks, 2u) << "each pin keeps one format";

    const size_t silentFrames = Rate / 50;
    const size_t sineFrames = Rate * 4 / 10;
    player = std::make_unique<StreamClient>(render, (silentFrames + sineFrames) / 480, 480, 4);
    size_t all = 0;
    for (auto& request : player->Requests)
        for (ULONG f = 0; f < 480; ++f, ++all)
            if (all >= silentFrames)
                for (ULONG c = 0; c < 2; ++c)
                    PutSample(request->Data, 2 * f + c, Sine16(all - silentFrames, Rate));
    recorder = std::make_unique<StreamClient>(capture, Rate * 7 / 10 / 7, 7, 16);
    recorder->SubmitAll();
    player->SubmitAll();
    EXPECT_EQ(Passive([&] {
                  const NTSTATUS status = Platform::Ks::SetPinState(render, KSSTATE_RUN);
                  return NT_SUCCESS(status) ? Platform::Ks::SetPinState(capture, KSSTATE_RUN) : status;
              }),
              STATUS_SUCCESS);
    Pump(600ms);
    EXPECT_EQ(Context().GetAudioDevice()->GetSampleRate(), Rate);
    EXPECT_EQ(player->Completions(), int(player->Requests.size()));
    EXPECT_EQ(Position(render).first, all * 4) << "16-bit stereo frames were played";
    EXPECT_EQ(SetState(render, KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(SetState(capture, KSSTATE_STOP), STATUS_SUCCESS);

    // The recording in four channels: the pair played on outputs 1 and 2, silence on 3 and 4.
    std::vector<std::array<int32_t, 4>> frames;
    for (auto& request : recorder->Requests)
        if (request->Status == STATUS_SUCCESS)
            for (ULONG f = 0; f < request->Header.DataUsed / 16; ++f)
                frames.push_back({request->Data[4 * f], request->Data[4 * f + 1], request->Data[4 * f + 2],
                                  request->Data[4 * f + 3]});
    size_t first = 0;
    while (first < frames.size() && frames[first][0] == 0)
        ++first;
    ASSERT_LT(first, frames.size()) << "the sine never came back";
    ASSERT_GE(frames.size() - first, sineFrames);
    for (size_t i = 0; i < sineFrames; ++i) {
        const int32_t played = int32_t(uint32_t(uint16_t(Sine16(i, Rate))) << 16);
        const std::array<int32_t, 4> expected{played, played, 0, 0};
        ASSERT_EQ(frames[first + i], expected) << "frame " << i;
    }
}

// The stream restarts under a running capture pin (the device refused a
// transfer) at a few places in the pin's requests, while a render pin plays.
// The capture pin holds every request queued on it; its endpoint starts again
// in the oldest one, so each request it returns holds what was recorded into
// it, and recording goes on once the device streams again. Both pins return
// a request marked where their data stops being continuous.
TEST_F(WaveLoopBench, ACaptureRestartReturnsNoRequestUnfilled)
{
    PKSPIN render = MakePin(renderFilter, 48000);
    PKSPIN capture = MakePin(captureFilter, 48000);
    ASSERT_NE(render, nullptr);
    ASSERT_NE(capture, nullptr);
    looper = std::make_unique<LoopingClient>(render, 8, 480, 48000, Sine);
    listener = std::make_unique<LoopingClient>(capture, 8, 480, 48000);
    looper->Start();
    listener->Start();
    ASSERT_EQ(SetState(render, KSSTATE_RUN), STATUS_SUCCESS);
    ASSERT_EQ(SetState(capture, KSSTATE_RUN), STATUS_SUCCESS);
    Pump(150ms);
    // A restart takes the device about 60 ms.
    for (auto wait : {150ms, 163ms, 177ms}) {
        const int before = listener->completions;
        simulated->RejectStartFrame(UsbSim::Zq5100CaptureEndpoint, 1);
        Pump(wait);
        EXPECT_GT(listener->completions, before + 6) << "recording went on after the restart";
    }
    looper->Stop();
    listener->Stop();
    ASSERT_EQ(SetState(capture, KSSTATE_STOP), STATUS_SUCCESS);
    ASSERT_EQ(SetState(render, KSSTATE_STOP), STATUS_SUCCESS);
    std::lock_guard lock(listener->mutex);
    EXPECT_EQ(listener->unfilledFrames, 0u) << "requests came back without being filled";
    EXPECT_EQ(listener->discontinuities, 3) << "each restart is marked once in the recording";
    EXPECT_GE(looper->discontinuities, 3) << "the render stream's restarts went unmarked";
}

// While another program streams, the device runs at that program's rate: a
// stream at another rate is refused when its pins start to run, as it is when
// they are made, with the status of a format the device does not take now (a
// client names the rate the device runs at from it). Pins made before the
// other program started passed the check at their making. The refusal changes
// nothing: the device keeps its rate and the other program's stream goes on.
// Once the other program stops, the same pins run at their own rate.
TEST_F(WaveLoopBench, AStreamAtAnotherRateThanTheRunningOneIsRefusedWhenItStarts)
{
    struct Case {
        const char* name;
        bool otherPlayed; // the other program's stream has played a while, or only just started
    };
    for (const Case c : {Case{"while the other program streams", true}, Case{"right after it started", false}}) {
        SCOPED_TRACE(c.name);
        PKSFILTER laterRender = Open(KSCATEGORY_RENDER, u"LINE12O");
        PKSFILTER laterCapture = Open(KSCATEGORY_CAPTURE, u"LINE12I");
        ASSERT_NE(laterRender, nullptr);
        ASSERT_NE(laterCapture, nullptr);
        // The later program's pins, made while the device is idle.
        PKSPIN laterPlay = MakePin(laterRender, 48000);
        PKSPIN laterRecord = MakePin(laterCapture, 48000);
        PKSPIN play = MakePin(renderFilter, 44100);
        PKSPIN record = MakePin(captureFilter, 44100);
        ASSERT_TRUE(laterPlay != nullptr && laterRecord != nullptr && play != nullptr && record != nullptr);

        looper = std::make_unique<LoopingClient>(play, 4, 441, 44100, Sine);
        listener = std::make_unique<LoopingClient>(record, 4, 441, 44100);
        looper->Start();
        listener->Start();
        ASSERT_EQ(SetState(play, KSSTATE_RUN), STATUS_SUCCESS);
        ASSERT_EQ(SetState(record, KSSTATE_RUN), STATUS_SUCCESS);
        if (c.otherPlayed)
            Pump(100ms);
        for (PKSPIN pin : {laterPlay, laterRecord}) {
            EXPECT_EQ(SetState(pin, KSSTATE_ACQUIRE), STATUS_SUCCESS) << "a pin may wait stopped";
            EXPECT_EQ(SetState(pin, KSSTATE_PAUSE), STATUS_SUCCESS);
            EXPECT_EQ(SetState(pin, KSSTATE_RUN), STATUS_NO_MATCH) << (pin == laterPlay ? "render" : "capture");
        }
        const int recordedBefore = listener->completions;
        Pump(100ms);
        EXPECT_EQ(Context().GetAudioDevice()->GetSampleRate(), 44100u);
        EXPECT_GT(listener->completions, recordedBefore) << "the other program's stream stopped";
        EXPECT_EQ(listener->discontinuities, 0) << "the other program's stream was disturbed";

        looper->Stop();
        listener->Stop();
        ASSERT_EQ(SetState(play, KSSTATE_STOP), STATUS_SUCCESS);
        ASSERT_EQ(SetState(record, KSSTATE_STOP), STATUS_SUCCESS);
        EXPECT_EQ(SetState(laterPlay, KSSTATE_RUN), STATUS_SUCCESS) << "nobody else streams now";
        EXPECT_EQ(SetState(laterRecord, KSSTATE_RUN), STATUS_SUCCESS);
        EXPECT_EQ(Context().GetAudioDevice()->GetSampleRate(), 48000u);
        EXPECT_EQ(SetState(laterPlay, KSSTATE_STOP), STATUS_SUCCESS);
        EXPECT_EQ(SetState(laterRecord, KSSTATE_STOP), STATUS_SUCCESS);
        Passive([&] {
            for (PKSFILTER filter : {laterRender, laterCapture})
                Platform::Ks::CloseFilter(filter);
            for (PKSPIN pin : {play, record})
                Platform::Ks::ClosePin(pin);
            return 0;
        });
        looper.reset();
        listener.reset();
    }
}

// A program that falls behind: its render requests stop coming for 40 ms and
// the stream runs dry. The first request it sends again is too late for its
// place; the pin returns it marked as not played whole (the data discontinuity
// flag), so the program hears of the loss. Requests played whole are not marked.
TEST_F(WaveLoopBench, ARenderRequestTooLateToPlayComesBackMarked)
{
    PKSPIN render = MakePin(renderFilter, 48000);
    ASSERT_NE(render, nullptr);
    looper = std::make_unique<LoopingClient>(render, 4, 480, 48000, Sine);
    looper->Start();
    ASSERT_EQ(SetState(render, KSSTATE_RUN), STATUS_SUCCESS);
    Pump(150ms);
    EXPECT_EQ(looper->discontinuities, 0) << "requests played whole were marked";
    looper->Hold();
    Pump(80ms);
    {
        std::lock_guard lock(looper->mutex);
        ASSERT_EQ(looper->held.size(), looper->Requests.size()) << "the stream did not run dry";
    }
    looper->Release();
    Pump(60ms);
    looper->Stop();
    ASSERT_EQ(SetState(render, KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_GE(looper->discontinuities, 1) << "the late request came back unmarked";
}

} // namespace
