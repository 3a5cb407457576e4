/*
 * Simulates the audio device and its clients so that the streamer can be run period by period
 * without hardware. FakeAudioCore logs the start, nudge and stop requests it receives;
 * StreamerHarness::Run applies them between periods, and each RunPeriod fetches render packets and
 * then hands captured data to ProcessPeriod. CaptureClient, AsioClient and RenderClient own two
 * buffers each and swap them from the manager's callbacks, which keeps data flowing without
 * further calls from the test. Samples follow a computable pattern, so a test can tell which frame
 * and channel a value came from.
 */
#include "Device/Streaming/Streamer/Tests/StreamerHarness.h"

#include "Platform/Clock/Clock.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace StreamerTest {

namespace {

// Flipping the sign bit and subtracting its weight extends 24 bits to 32: bytes FF FF FF give
// 0xFFFFFF, then 0x7FFFFF, then -1.
int32_t Decode24(const uint8_t* p)
{
    const int32_t value = int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16);
    return (value ^ 0x800000) - 0x800000;
}

// Writes the low 24 bits, least significant byte first; the top byte of value is dropped.
void Encode24(uint8_t* p, int32_t value)
{
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
    p[2] = uint8_t(value >> 16);
}

// Frames in the first period milliseconds, rounded down. Taking differences of this total keeps
// rounding errors from adding up: at 44100 Hz nine periods have 44 frames and the tenth has 45
// (441 - 396).
uint64_t FramesBefore(uint64_t period, ULONG rate)
{
    return period * rate / 1000;
}

} // namespace

AudioStreamerConfiguration DeviceConfiguration(ULONG configurationID, std::vector<StreamFormatEntry> renderPlanes,
                                               std::vector<StreamFormatEntry> loopbackPlanes)
{
    // An empty list stands for the default device with one plane of four 24-bit channels.
    if (renderPlanes.empty())
        renderPlanes.push_back(StreamFormatEntry{SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, 4, 0, 0});
    AudioStreamerConfiguration c;
    c.ConfigurationID = configurationID;
    ULONGLONG renderChannels = 0;
    for (const StreamFormatEntry& entry : renderPlanes)
        renderChannels += entry.Channels;
    c.NumHardwareRenderChannels = renderChannels;
    c.RenderChannels.Count = renderChannels;
    c.RenderChannels.Types.assign(renderChannels, CHANNEL_TYPE_LINE);
    c.RenderChannels.Names.assign(renderChannels, u"Out");
    c.RenderFormats.Entries = renderPlanes;
    c.RenderFormats.Count = renderPlanes.size();

    c.NumHardwareCaptureChannels = 4;
    // The hardware plane has to stay first and 24-bit, because RunPeriod fills entry 0 with
    // Encode24. Loopback planes are appended after it and raise CaptureChannels.Count but not
    // NumHardwareCaptureChannels: one two-channel loopback plane gives 6 and 4.
    c.CaptureFormats.Entries.push_back(StreamFormatEntry{SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, 4, 0, 0});
    ULONGLONG captureChannels = 4;
    for (const StreamFormatEntry& entry : loopbackPlanes) {
        c.CaptureFormats.Entries.push_back(entry);
        captureChannels += entry.Channels;
    }
    c.CaptureFormats.Count = c.CaptureFormats.Entries.size();
    c.CaptureChannels.Count = captureChannels;
    c.CaptureChannels.Types.assign(captureChannels, CHANNEL_TYPE_LINE);
    c.CaptureChannels.Names.assign(captureChannels, u"In");

    // The harness constructor sizes its capture planes from the last rate, so the highest one
    // belongs at the end.
    const ULONG rates[] = {44100, 48000};
    SetRateList(c, rates, 2);
    c.MaxBufferFrames = 2048;
    c.RingThresholdFrames = 512;
    return c;
}

// Encodes frame and channel in one sample: frame 5, channel 2 gives 42. Up to eight channels stay
// distinct, and the 22-bit mask keeps the value positive in 24 bits; the pattern repeats after
// 524288 frames.
int32_t CaptureValue(uint64_t frame, uint32_t channel)
{
    return int32_t((frame * 8 + channel) & 0x3FFFFF);
}

// ---- FakeAudioCore ----

void FakeAudioCore::SetAudioConfiguration(const AudioStreamerConfiguration& configuration)
{
    Configurations.push_back(configuration.ConfigurationID);
}

NTSTATUS FakeAudioCore::SetSampleRate(ULONG configurationID, ULONG rateIndex)
{
    RateRequests.emplace_back(configurationID, rateIndex);
    return SampleRateStatus;
}

// Logs the request without acting on it, so the caller is never re-entered from here;
// ApplyRequests acts on it later. Once LogSize entries are held, further requests are not
// recorded.
void FakeAudioCore::SetAudioStreaming(ULONG on)
{
    std::lock_guard lock(mutex_);
    if (requestCount_ < LogSize)
        requests_[requestCount_++] = on;
}

std::vector<ULONG> FakeAudioCore::StreamRequests() const
{
    std::lock_guard lock(mutex_);
    return std::vector<ULONG>(requests_.begin(), requests_.begin() + requestCount_);
}

// Both counters go back together, since a leftover applied_ would hide new requests from
// NextRequest. Requests that were logged but not yet applied are dropped as well.
void FakeAudioCore::ClearStreamRequests()
{
    std::lock_guard lock(mutex_);
    requestCount_ = 0;
    applied_ = 0;
}

// Reads the log through a cursor of its own, so applied requests remain visible to StreamRequests.
bool FakeAudioCore::NextRequest(ULONG& kind)
{
    std::lock_guard lock(mutex_);
    if (applied_ >= requestCount_)
        return false;
    kind = requests_[applied_++];
    return true;
}

// ---- StreamerHarness ----

StreamerHarness::StreamerHarness(const AudioStreamerConfiguration& configuration, ULONG rateIndex)
{
    Streamer.SetPreRoll(PreRollMs);
    Streamer.Configure(configuration, rateIndex);
    renderChannels_ = configuration.RenderFormats.Entries.empty()
                          ? 0
                          : uint32_t(configuration.RenderFormats.Entries[0].Channels);
    captureEntries_ = configuration.CaptureFormats.Entries;
    // Room for the largest period at any rate of the device.
    const ULONG largest = configuration.SampleRates.empty() ? 0 : configuration.SampleRates.back() / 1000 + 2;
    // At a top rate of 48000 this is 50 frames, or 600 bytes for the four-channel 24-bit plane.
    for (const StreamFormatEntry& entry : captureEntries_)
        capturePlanes_.emplace_back(size_t(largest) * SampleWidth(entry.Format) * entry.Channels);
}

StreamerHarness::~StreamerHarness()
{
    if (Core.Streaming)
        StopStream();
}

// Restarts the counters that are relative to the stream, while sequence_ runs on across streams.
// Does nothing on a running stream, which is what makes a nudge harmless in ApplyRequests.
void StreamerHarness::StartStream(bool discontinuity)
{
    if (Core.Streaming)
        return;
    deviceFrames_ = 0;
    streamPeriods_ = 0;
    sentPeriods_ = 0;
    lastPacketFrames_ = 0;
    Streamer.OnStreamStart(discontinuity);
    Core.Streaming = true;
}

void StreamerHarness::StopStream(ULONG state)
{
    if (!Core.Streaming)
        return;
    // Cleared first, so Core.Streaming already reads false while OnStreamStop runs.
    Core.Streaming = false;
    Streamer.OnStreamStop(state);
}

void StreamerHarness::ApplyRequests()
{
    ULONG kind = 0;
    // The log is read afresh on each pass, so a request made by a start or stop in this loop is
    // applied in the same call.
    while (Core.NextRequest(kind)) {
        if (kind == StreamControlStop)
            StopStream();
        else
            StartStream(); // a nudge of a running stream calls back at once: the next period does
    }
    // Carries out the stop that RunPeriod asked for after a negative result, outside the period
    // and after the IRQL was lowered. StopStream ignores it if a logged stop came first.
    if (stopRequested_) {
        stopRequested_ = false;
        StopStream();
    }
}

void StreamerHarness::RunPeriod()
{
    const ULONG rate = Rate();
    // Counted from the stream start, so the pattern of 44 and 45 frames at 44100 Hz begins anew
    // with each stream.
    const ULONG frames = ULONG(FramesBefore(streamPeriods_ + 1, rate) - FramesBefore(streamPeriods_, rate));

    // The device's capture of this period, numbered from the stream start, in the hardware
    // plane; loopback planes come from the streamer.
    std::array<const uint8_t*, AudioStreamer::MaxPlanes> planes{};
    const size_t planeCount = std::min(captureEntries_.size(), planes.size());
    if (planeCount > 0) {
        const StreamFormatEntry& entry = captureEntries_[0];
        uint8_t* data = capturePlanes_[0].data();
        for (ULONG f = 0; f < frames; ++f)
            for (uint32_t c = 0; c < entry.Channels; ++c)
                Encode24(data + (size_t(f) * entry.Channels + c) * 3, CaptureValue(deviceFrames_ + f, c));
        planes[0] = data;
    }

    KIRQL old;
    // Stays raised until ProcessPeriod has returned, so client callbacks made from within the
    // period also run at DISPATCH_LEVEL.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // The packets of this period and of the periods the bus runs ahead leave now, each once.
    for (; sentPeriods_ <= streamPeriods_ + BusAhead; ++sentPeriods_) {
        // With BusAhead 2 and sequence_ at s, the first period sends s, s + 1 and s + 2. The next
        // one sends just s + 3, as sequence_ and streamPeriods_ have both moved on by one.
        const LONG sequence = sequence_ + LONG(sentPeriods_ - streamPeriods_);
        // A packet sent ahead has the length of its own period, which may differ from that of the
        // current one.
        const ULONG packetFrames = ULONG(FramesBefore(sentPeriods_ + 1, rate) - FramesBefore(sentPeriods_, rate));
        uint8_t* packet = nullptr;
        Streamer.GetRenderPacket(sequence, packetFrames, 0, &packet, sequence - 1, lastPacketFrames_);
        // A null packet is logged as zeros, so that positions in rendered_ keep matching frames
        // sent.
        if (LogRender) {
            for (ULONG f = 0; f < packetFrames; ++f)
                for (uint32_t c = 0; c < renderChannels_; ++c)
                    rendered_.push_back(packet == nullptr ? 0
                                                          : Decode24(packet + (size_t(f) * renderChannels_ + c) * 3));
        }
        lastPacketFrames_ = packetFrames;
        // Sticky: once the bus has run ahead, BusFrame keeps being reported even if BusAhead
        // returns to 0.
        busFrameKnown_ |= BusAhead != 0;
        if (busFrameKnown_)
            Core.BusFrame = sequence;
    }
    // The flags apply to a single period and are taken before ProcessPeriod runs.
    const ULONG flags = nextFlags_;
    nextFlags_ = 0;
    // The clamp keeps a negative packet size from turning into a huge unsigned delay.
    const ULONG delay = ULONG(std::max<LONG>(DefaultMaxPacketFrames(rate), 0)) * Core.CallbackDelay;
    lastResult_ = Streamer.ProcessPeriod(sequence_, std::span(planes.data(), planeCount), frames, flags, frames, delay);
    KeLowerIrql(old);

    ++sequence_;
    deviceFrames_ += frames;
    ++streamPeriods_;
    if (lastResult_ < 0)
        stopRequested_ = true;
}

// Requests made during one period take effect before the next. Time passes whether or not the
// device streams, but the clock is moved only when it is virtual. The last ApplyRequests settles
// what the final period asked for, so the caller sees its effect.
void StreamerHarness::Run(uint32_t periods)
{
    for (uint32_t i = 0; i < periods; ++i) {
        ApplyRequests();
        if (Core.Streaming)
            RunPeriod();
        ++periods_;
        if (Platform::Clock::IsVirtual())
            Platform::Clock::Advance(std::chrono::milliseconds(1));
    }
    ApplyRequests();
}

// ---- CaptureClient ----

CaptureClient::CaptureClient(ClientEndpointManager& manager, bool asio) : manager_(manager), asio_(asio) {}

CaptureClient::~CaptureClient()
{
    Close();
}

HRESULT CaptureClient::Open(ULONG bufferFrames, ULONG interleavedChannels, ULONG firstChannel)
{
    Endpoint = asio_ ? manager_.CreateAsioEndpoint(this) : manager_.CreateCaptureEndpoint(this);
    if (Endpoint == nullptr)
        return E_OUTOFMEMORY;
    if (asio_)
        Endpoint->SetOutputSink(&manager_);
    // Stored before Reconfigure, which reads them. If that fails the endpoint still exists and is
    // released by Close.
    bufferFrames_ = bufferFrames;
    interleaved_ = interleavedChannels;
    firstChannel_ = firstChannel;
    return Reconfigure();
}

// Adopts the manager's current configuration. A running endpoint refuses to be configured, and its
// buffers are reallocated here, so it is stopped first and started again only if the new
// configuration was accepted.
HRESULT CaptureClient::Reconfigure()
{
    const bool wasRunning = Endpoint->Stream().IsRunning();
    if (wasRunning)
        Stop();
    AudioStreamerConfiguration caps;
    manager_.GetStreamCaps(caps);
    Channels = interleaved_ != 0 ? interleaved_ : ULONG(std::min<ULONGLONG>(caps.CaptureChannels.Count, 32));
    for (int b = 0; b < 2; ++b) {
        buffers_[b].assign(size_t(bufferFrames_) * Channels, 0);
        // Interleaved data needs one plane. Otherwise the channels lie one after another in the
        // same vector: with 256 frames, channel 2 starts at sample 512.
        for (ULONG c = 0; c < (interleaved_ != 0 ? 1 : Channels); ++c)
            planes_[b][c] = reinterpret_cast<uint8_t*>(buffers_[b].data() + size_t(c) * bufferFrames_);
    }
    const HRESULT hr = Endpoint->ConfigureChecked(caps, bufferFrames_, 4, interleaved_, firstChannel_);
    if (hr < 0 || !wasRunning)
        return hr;
    return Start();
}

HRESULT CaptureClient::HandNextBuffer()
{
    // Switched before the transfer, because frames waiting in the endpoint's ring can complete the
    // new buffer inside TransferBuffer, and OnBufferComplete then reads buffers_[current_].
    current_ ^= 1;
    return Endpoint->TransferBuffer(planes_[current_].data(), 0);
}

HRESULT CaptureClient::Start()
{
    // The endpoint needs a buffer before it runs; if it refuses this one, it is not started.
    const HRESULT hr = Endpoint->TransferBuffer(planes_[current_].data(), 0);
    if (hr < 0)
        return hr;
    return manager_.SetEndpointRunning(Endpoint, true);
}

HRESULT CaptureClient::Stop()
{
    return manager_.SetEndpointRunning(Endpoint, false);
}

// Can be called repeatedly, and the destructor relies on that after an explicit Close.
void CaptureClient::Close()
{
    if (Endpoint == nullptr)
        return;
    if (asio_)
        manager_.DestroyAsioEndpoint(Endpoint);
    else
        manager_.DestroyCaptureEndpoint(Endpoint);
    Endpoint = nullptr;
}

// The finished buffer is recorded and passed to OnCaptured before the next is handed over, since
// that changes current_ and may complete another buffer at once. Captured holds samples frame by
// frame for either layout. With HoldBuffers set, the test must call HandNextBuffer itself.
void CaptureClient::OnBufferComplete(ClientEndpoint*)
{
    ++Completions;
    if (Record) {
        const std::vector<int32_t>& buffer = buffers_[current_];
        for (ULONG f = 0; f < bufferFrames_; ++f)
            for (ULONG c = 0; c < Channels; ++c)
                Captured.push_back(interleaved_ != 0 ? buffer[size_t(f) * Channels + c]
                                                     : buffer[size_t(c) * bufferFrames_ + f]);
    }
    OnCaptured();
    if (!HoldBuffers)
        HandNextBuffer();
}

void CaptureClient::OnConfigurationMismatch(ClientEndpoint*, ULONG configurationID)
{
    if (Record)
        Mismatches.push_back(configurationID);
}

void CaptureClient::OnEvent(ClientEndpoint*, ULONG code)
{
    if (Record)
        Events.push_back(code);
}

// ---- AsioClient ----

HRESULT AsioClient::Restart()
{
    // Clears the running state but keeps the endpoint counted, so Start does not count it twice.
    // The endpoint will be placed anew, so the one-buffer advance in OnCaptured is due again.
    manager_.NotifyEndpoint(Endpoint);
    positionPending_ = true;
    return Start();
}

void AsioClient::OnCaptured()
{
    const ULONG frames = Endpoint->Stream().GetBufferFrames();
    if (positionPending_) {
        // The first output chunk goes one buffer after the place the endpoint was given.
        manager_.AdvanceStreamPosition(&Endpoint->Stream(), frames);
        positionPending_ = false;
    }
    const ULONG channels = std::min<ULONG>(OutputChannels, 32);
    // The plane pointers refer into output_ and are renewed whenever it is reallocated here.
    if (output_.size() != size_t(frames) * channels) {
        output_.assign(size_t(frames) * channels, 0);
        for (ULONG c = 0; c < channels; ++c)
            outputPlanes_[c] = reinterpret_cast<const uint8_t*>(output_.data() + size_t(c) * frames);
    }
    // A host without output (Output null) plays silence: the buffers stay zero.
    if (Output != nullptr) {
        // Generated values are 24-bit and move to the top of the 32-bit sample: 1 becomes 256 and
        // -1 becomes -256. The unsigned cast avoids shifting a negative number.
        for (ULONG c = 0; c < channels; ++c)
            for (ULONG f = 0; f < frames; ++f)
                output_[size_t(c) * frames + f] = int32_t(uint32_t(Output(FramesPlayed + f, c)) << 8);
    }
    const HRESULT result = Endpoint->Service(outputPlanes_.data());
    if (Record)
        ServiceResults.push_back(result);
    // Advances even if Service failed, so the generated signal stays in step with the captured
    // buffers.
    FramesPlayed += frames;
}

// ---- RenderClient ----

RenderClient::RenderClient(ClientEndpointManager& manager) : manager_(manager) {}

RenderClient::~RenderClient()
{
    Close();
}

HRESULT RenderClient::Open(ULONG bufferFrames, ULONG interleavedChannels, ULONG firstChannel)
{
    Stream = manager_.CreateRenderStream(this);
    if (Stream == nullptr)
        return E_OUTOFMEMORY;
    bufferFrames_ = bufferFrames;
    channels_ = interleavedChannels;
    firstChannel_ = firstChannel;
    // Sized once, because Reconfigure keeps the frame and channel counts. The layout is always
    // interleaved 32-bit, matching the 4 bytes per sample given to Configure.
    for (int b = 0; b < 2; ++b) {
        buffers_[b].assign(size_t(bufferFrames) * interleavedChannels, 0);
        bufferPointers_[b] = reinterpret_cast<uint8_t*>(buffers_[b].data());
    }
    return Reconfigure();
}

HRESULT RenderClient::Reconfigure()
{
    const bool wasRunning = Stream->IsRunning();
    if (wasRunning)
        Stop();
    AudioStreamerConfiguration caps;
    manager_.GetStreamCaps(caps);
    const HRESULT hr = Stream->Configure(caps, bufferFrames_, 4, channels_, firstChannel_);
    if (hr < 0 || !wasRunning)
        return hr;
    return Play();
}

HRESULT RenderClient::HandBuffer()
{
    current_ ^= 1;
    if (Generator != nullptr) {
        std::vector<int32_t>& buffer = buffers_[current_];
        for (ULONG f = 0; f < bufferFrames_; ++f)
            for (ULONG c = 0; c < channels_; ++c)
                buffer[size_t(f) * channels_ + c] = int32_t(uint32_t(Generator(FramesHanded + f, c)) << 8);
    }
    // Refused while earlier data still waits in the stream. FramesHanded then stays put, and the
    // same frames are generated again for the next attempt.
    const HRESULT set = Stream->SetBuffer(&bufferPointers_[current_], bufferFrames_);
    if (set < 0)
        return set;
    FramesHanded += bufferFrames_;
    return manager_.StartRenderStream(Stream);
}

HRESULT RenderClient::Play()
{
    // A buffer written at once (on time, late or within the threshold) is done with; the
    // next follows until one has to wait for the period handling.
    HRESULT hr = E_FAIL;
    // E_PENDING is the usual way out, with one buffer waiting in the stream. The bound ends the
    // loop when buffer after buffer is taken at once.
    for (int i = 0; i < 64; ++i) {
        hr = HandBuffer();
        if (hr == E_PENDING || hr == E_FAIL)
            break;
    }
    return hr;
}

HRESULT RenderClient::Stop()
{
    return manager_.StopRenderStream(Stream);
}

void RenderClient::Close()
{
    if (Stream == nullptr)
        return;
    manager_.DestroyRenderStream(Stream);
    Stream = nullptr;
}

// Refills from inside the callback: Play hands over buffers until one has to wait, so a single
// callback can supply more than one.
void RenderClient::OnBufferConsumed(ClientStream*)
{
    ++Consumed;
    if (!HoldBuffers)
        Play();
}

void RenderClient::OnConfigurationMismatch(ClientStream*, ULONG configurationID)
{
    if (Record)
        Mismatches.push_back(configurationID);
}

void RenderClient::OnEvent(ClientStream*, ULONG code)
{
    if (Record)
        Events.push_back(code);
}

void RenderClient::OnStateChanged(ULONG state)
{
    if (Record)
        States.push_back(state);
}

} // namespace StreamerTest
