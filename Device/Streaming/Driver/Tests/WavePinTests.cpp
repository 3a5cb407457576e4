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
#include <chrono>
#include <cstring>
#include <cmath>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

using DriverTest::DriverBench;

// A client's stream requests on one pin: `count` requests of one frame each,
// `frames` audio frames of 2 channels of 32-bit samples per frame.
struct StreamClient {
    StreamClient(PKSPIN pin, size_t count, ULONG frames) : StreamClient(pin, std::vector<ULONG>(count, frames)) {}
    explicit StreamClient(PKSPIN pin, const std::vector<ULONG>& sizes) : Pin(pin)
    {
        for (ULONG frames : sizes) {
            auto request = std::make_unique<Request>();
            request->Data.assign(size_t(frames) * 2, 0);
            request->Header = {sizeof(KSSTREAM_HEADER), 0, {0, 1, 1}, 0, frames * 8, frames * 8,
                               request->Data.data(), 0, 0};
            request->Irp = IoAllocateIrp(1, FALSE);
            IoSetCompletionRoutine(request->Irp, Completed, request.get(), TRUE, TRUE, TRUE);
            Requests.push_back(std::move(request));
        }
    }
    ~StreamClient()
    {
        for (auto& request : Requests)
            IoFreeIrp(request->Irp);
    }
    void SubmitAll()
    {
        for (auto& request : Requests)
            ASSERT_EQ(Platform::Ks::SubmitStreamRequest(Pin, request->Irp, {&request->Header, 1}), STATUS_PENDING);
    }
    int Completions() const
    {
        int total = 0;
        for (const auto& request : Requests)
            total += request->Completions;
        return total;
    }

    struct Request {
        KSSTREAM_HEADER Header{};
        std::vector<int32_t> Data;
        PIRP Irp = nullptr;
        int Completions = 0;
        NTSTATUS Status = STATUS_PENDING;
    };
    static NTSTATUS Completed(PDEVICE_OBJECT, PIRP irp, PVOID context)
    {
        auto* request = static_cast<Request*>(context);
        ++request->Completions;
        request->Status = irp->IoStatus.Status;
        return STATUS_MORE_PROCESSING_REQUIRED;
    }

    PKSPIN Pin;
    std::vector<std::unique_ptr<Request>> Requests;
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

struct LoopCase {
    ULONG Rate;
    ULONG CaptureFrames; // audio frames per capture request
    ULONG RenderFrames;  // audio frames per render request
    bool EmptyRenderFrame; // one render request in the middle carries no data
};

class WavePinTest : public DriverBench, public testing::WithParamInterface<LoopCase> {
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
            if (renderFilter != nullptr)
                Platform::Ks::CloseFilter(renderFilter);
            if (captureFilter != nullptr)
                Platform::Ks::CloseFilter(captureFilter);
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
    void Pump(std::chrono::milliseconds time)
    {
        DeviceTest::Settle();
        for (auto t = 0ms; t < time; t += 1ms) {
            clock.Advance(1ms);
            DeviceTest::Settle();
            KeFlushQueuedDpcs();
        }
    }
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
    // The clients outlive the pins, whose closing completes what they still hold.
    std::unique_ptr<StreamClient> player;
    std::unique_ptr<StreamClient> recorder;
};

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

} // namespace
