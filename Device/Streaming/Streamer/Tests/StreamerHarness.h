// Drives the audio streamer in place of the USB side, in virtual time: a stand-in core that
// takes the stream requests and applies them between periods (as the device core's work
// items do), one capture period and one render packet per millisecond at DISPATCH_LEVEL,
// a log of what left on the render pipe, and small client owners that behave like a capture
// pin, a render pin and the ASIO control client. Tests of the layers above reuse it until the
// USB device core takes its place.
#pragma once

#include "Device/Streaming/Streamer/AudioStreamer.h"
#include "Device/Streaming/Streamer/ClientEndpointManager.h"
#include "Device/Streaming/Streamer/EndpointOwner.h"
#include "Device/Streaming/Streamer/RenderStreamOwner.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace StreamerTest {

// The device of the tests: 4 outputs and 4 inputs of 24-bit samples at 44100 and 48000 Hz,
// optionally with loopback capture planes (which take the render ring planes of their index).
AudioStreamerConfiguration DeviceConfiguration(ULONG configurationID, std::vector<StreamFormatEntry> renderPlanes = {},
                                               std::vector<StreamFormatEntry> loopbackPlanes = {});

// The 24-bit sample the device captures on a channel at a frame counted from the stream start.
int32_t CaptureValue(uint64_t frame, uint32_t channel);

class FakeAudioCore final : public IAudioCore {
public:
    bool IsStreaming() override { return Streaming.load(); }
    void SetAudioConfiguration(const AudioStreamerConfiguration& configuration) override;
    NTSTATUS SetSampleRate(ULONG configurationID, ULONG rateIndex) override;
    void SetAudioStreaming(ULONG on) override;
    ULONG GetMirrorFrames(ULONG rate) override { return rate / 1000 * 2 + 8; }
    ULONG GetCallbackDelay() override { return CallbackDelay; }
    ULONG GetMaxCallbackDelay() override { return 10; }
    // The bus frame BusFrame names; unknown while it is negative.
    bool GetBusFrame(ULONG& frame) override
    {
        const LONG now = BusFrame.load();
        frame = ULONG(now);
        return now >= 0;
    }

    // Every stream request so far, in order (a fixed log: requests on the period path allocate
    // nothing).
    std::vector<ULONG> StreamRequests() const;
    void ClearStreamRequests();
    // The next request not yet applied by the harness; false when none.
    bool NextRequest(ULONG& kind);

    std::atomic<bool> Streaming{false};
    std::atomic<LONG> BusFrame{-1};
    ULONG CallbackDelay = 3;
    NTSTATUS SampleRateStatus = STATUS_SUCCESS;
    std::vector<ULONG> Configurations;
    std::vector<std::pair<ULONG, ULONG>> RateRequests;

private:
    static constexpr size_t LogSize = 4096;
    mutable std::mutex mutex_;
    std::array<ULONG, LogSize> requests_{};
    size_t requestCount_ = 0;
    size_t applied_ = 0;
};

class StreamerHarness {
public:
    static constexpr ULONG PreRollMs = 15;

    explicit StreamerHarness(const AudioStreamerConfiguration& configuration = DeviceConfiguration(1),
                             ULONG rateIndex = 1);
    ~StreamerHarness();

    // Runs whole periods of one millisecond. Each applies the stream requests that came in
    // (at PASSIVE_LEVEL), then, while streaming, takes the render packet of the period and
    // hands the period's capture planes to the streamer (at DISPATCH_LEVEL), and moves the
    // virtual clock on by 1 ms when it is installed. A negative period result stops the
    // stream, as the device core does.
    void Run(uint32_t periods);
    // Requests the core handles on its own (configuration changes, stream errors).
    void StopStream(ULONG state = StreamStateStopped);
    void StartStream(bool discontinuity = false);
    // Gives the next started periods these flags once (the capture path's own flags).
    void SetNextFlags(ULONG flags) { nextFlags_ = flags; }
    // Periods the bus runs ahead of the period handling: their render packets leave (and are
    // logged) before the period that hands their capture to the streamer runs, as when the
    // completions are held up while the bus goes on. Once set, the fake core knows the bus
    // frame (the last packet that left).
    uint32_t BusAhead = 0;

    ULONG Rate() { return Streamer.GetRateInfo(nullptr, nullptr); }
    // Frames the device produced since the stream last started.
    uint64_t DeviceFrames() const { return deviceFrames_; }
    uint32_t Periods() const { return periods_; }
    LONG LastResult() const { return lastResult_; }
    // The USB frame number the next period's packet takes; a caller that runs periods of its
    // own (a benchmark) continues from it.
    LONG NextSequence() const { return sequence_; }
    // What left on the render pipe since the harness was made: plane 0 decoded to 24-bit
    // values, frame after frame (a null packet gives zeros).
    const std::vector<int32_t>& Rendered() const { return rendered_; }
    uint32_t RenderedChannels() const { return renderChannels_; }
    bool LogRender = true;

    FakeAudioCore Core;
    AudioStreamer Streamer{Core};
    ClientEndpointManager Manager{Streamer};

private:
    void ApplyRequests();
    void RunPeriod();

    uint64_t deviceFrames_ = 0;
    uint64_t streamPeriods_ = 0;
    LONG sequence_ = 1000;
    ULONG lastPacketFrames_ = 0; // of the last packet that left
    uint64_t sentPeriods_ = 0;   // periods of the stream whose packets have left
    bool busFrameKnown_ = false;
    uint32_t periods_ = 0;
    LONG lastResult_ = 0;
    ULONG nextFlags_ = 0;
    bool stopRequested_ = false;
    uint32_t renderChannels_ = 0;
    std::vector<int32_t> rendered_;
    std::vector<std::vector<uint8_t>> capturePlanes_;
    std::vector<StreamFormatEntry> captureEntries_;
};

// A capture client as a capture pin or the ASIO control client uses one: 32-bit samples,
// interleaved (channels > 0) or one buffer per channel, two buffers used in turn.
class CaptureClient : public EndpointOwner {
public:
    CaptureClient(ClientEndpointManager& manager, bool asio = false);
    virtual ~CaptureClient();

    // Creates and configures the endpoint. 0 or the first failure.
    HRESULT Open(ULONG bufferFrames, ULONG interleavedChannels, ULONG firstChannel = 0);
    // Hands the first buffer and starts the endpoint.
    HRESULT Start();
    HRESULT Stop();
    void Close();
    // Takes the manager's current configuration again (after a mismatch) and restarts.
    HRESULT Reconfigure();

    void OnBufferComplete(ClientEndpoint* endpoint) override;
    void OnConfigurationMismatch(ClientEndpoint* endpoint, ULONG configurationID) override;
    void OnEvent(ClientEndpoint* endpoint, ULONG code) override;

    ClientEndpoint* Endpoint = nullptr;
    // Captured 32-bit samples, frame after frame, channel after channel.
    std::vector<int32_t> Captured;
    bool Record = true;
    // Keeps the completed buffer instead of handing the next one (a client that falls behind).
    bool HoldBuffers = false;
    uint32_t Completions = 0;
    std::vector<ULONG> Events;
    std::vector<ULONG> Mismatches;
    ULONG Channels = 0;

    // Hands the next buffer (for a client that held them).
    HRESULT HandNextBuffer();

protected:
    virtual void OnCaptured() {}

    ClientEndpointManager& manager_;
    bool asio_;
    ULONG bufferFrames_ = 0;
    ULONG interleaved_ = 0;
    ULONG firstChannel_ = 0;
    // Two buffers of bufferFrames x channels samples; pointers per plane.
    std::array<std::vector<int32_t>, 2> buffers_;
    std::array<std::array<uint8_t*, 32>, 2> planes_{};
    int current_ = 0;
};

// The ASIO control client's output side: with each completed input buffer it plays one output
// chunk (one 32-bit buffer per render channel) through the endpoint, one buffer later than the
// position the endpoint was placed at.
class AsioClient final : public CaptureClient {
public:
    explicit AsioClient(ClientEndpointManager& manager) : CaptureClient(manager, true) {}

    // What the control client does when told of a discontinuity: the manager resets the
    // endpoint, which starts again and plays one buffer after its new place.
    HRESULT Restart();

    // The 24-bit value played on a channel at an output frame counted from the first chunk.
    int32_t (*Output)(uint64_t frame, uint32_t channel) = nullptr;
    ULONG OutputChannels = 4;
    uint64_t FramesPlayed = 0;
    std::vector<HRESULT> ServiceResults;

protected:
    void OnCaptured() override;

private:
    bool positionPending_ = true;
    std::vector<int32_t> output_;
    std::array<const uint8_t*, 32> outputPlanes_{};
};

// A render pin's stream: 32-bit samples, interleaved, handing buffer after buffer.
class RenderClient final : public RenderStreamOwner {
public:
    explicit RenderClient(ClientEndpointManager& manager);
    ~RenderClient();

    HRESULT Open(ULONG bufferFrames, ULONG interleavedChannels, ULONG firstChannel = 0);
    // Hands buffers as a render pin does: the next one, and another as long as the manager
    // writes them at once. The last StartRenderStream result (E_PENDING: one waits).
    HRESULT Play();
    // Takes the manager's current configuration again (after a mismatch) and plays on.
    HRESULT Reconfigure();
    HRESULT Stop();
    void Close();

    void OnBufferConsumed(ClientStream* stream) override;
    void OnConfigurationMismatch(ClientStream* stream, ULONG configurationID) override;
    void OnEvent(ClientStream* stream, ULONG code) override;
    void OnStateChanged(ULONG state) override;

    ClientStream* Stream = nullptr;
    // The 24-bit value of a channel at a frame counted over every buffer handed so far.
    int32_t (*Generator)(uint64_t frame, uint32_t channel) = nullptr;
    bool HoldBuffers = false;
    bool Record = true;
    uint64_t FramesHanded = 0;
    uint32_t Consumed = 0;
    std::vector<ULONG> Events;
    std::vector<ULONG> Mismatches;
    std::vector<ULONG> States;

private:
    HRESULT HandBuffer();

    ClientEndpointManager& manager_;
    ULONG bufferFrames_ = 0;
    ULONG channels_ = 0;
    ULONG firstChannel_ = 0;
    std::array<std::vector<int32_t>, 2> buffers_;
    std::array<uint8_t*, 2> bufferPointers_{};
    int current_ = 0;
};

} // namespace StreamerTest
