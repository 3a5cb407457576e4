// A capture client of the streaming core (a capture pin) or an ASIO client (the control
// client): each period's captured frames go straight from the device planes into the client's
// current buffer, and what does not fit waits in a small overflow ring, in the client's
// layout, until the client hands over its next buffer. An ASIO endpoint also plays the host's
// output buffers into the streamer, one chunk per buffer period.
#pragma once

#include "Device/Streaming/Audio/ChannelRouting.h"
#include "Device/Streaming/Audio/StreamRingBuffer.h"
#include "Device/Streaming/Streamer/ClientStream.h"
#include "Device/Streaming/Streamer/StreamerClient.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

class EndpointOwner;

class ClientEndpoint : public ClientPoolObject {
public:
    // The overflow ring holds at least this many frames, or the buffer size when larger.
    static constexpr ULONG MinimumRingFrames = 388;
    // `filled` of a stopped endpoint.
    static constexpr ULONG StoppedFill = 0xFFFFFFFF;
    static constexpr size_t MaxPlanes = StreamRingBuffer::MaxPlanes;

    explicit ClientEndpoint(EndpointOwner* owner);
    virtual ~ClientEndpoint();
    ClientEndpoint(const ClientEndpoint&) = delete;
    ClientEndpoint& operator=(const ClientEndpoint&) = delete;

    // Under the client lock. A stop also empties the overflow ring, forgets late frames and
    // unplaces the endpoint.
    virtual void SetRunning(bool running);

    // E_FAIL while running. Takes the configuration's capture planes, the client's layout
    // (interleaved count channels, or one buffer per capture channel when 0, each
    // bytesPerSample wide) and sizes the overflow ring; 0, or the ring's allocation error.
    HRESULT Configure(const AudioStreamerConfiguration& configuration, ULONG frames, ULONG bytesPerSample,
                      ULONG interleavedChannels, ULONG firstChannel);
    // The same, refusing (E_FAIL) a buffer above the configuration's MaxBufferFrames.
    HRESULT ConfigureChecked(const AudioStreamerConfiguration& configuration, ULONG frames, ULONG bytesPerSample,
                             ULONG interleavedChannels, ULONG firstChannel);
    // Takes one period's frames from the device planes (one per capture format entry). Frames
    // beyond a completed buffer go into the buffer the owner hands over in its completion call
    // (when nothing waits before them), or else into the overflow ring. The frames, 1 when
    // there is nothing to capture, 0 for no frames, E_FAIL for another configuration, no
    // planes or a stopped endpoint.
    LONG WriteCapture(ULONG frames, std::span<const uint8_t* const> devicePlanes, ULONG configurationID);
    // The same, also giving the frames the endpoint needs afterwards (see NeededFrames), found
    // under the client lock the write takes unless the owner was called meanwhile. With
    // `decoded`, the planes are the device planes as CaptureDecoder::Decode leaves them.
    LONG WriteCapture(ULONG frames, std::span<const uint8_t* const> devicePlanes, ULONG configurationID,
                      int64_t& needed, bool decoded = false);
    // Whether the endpoint gains from the device planes decoded (see CaptureDecoder): the
    // device has a decoded plane and the client's samples are not packed 24-bit, which it
    // would otherwise copy as they come. Settled by Configure.
    bool PrefersDecodedCapture() const { return prefersDecoded_.load(std::memory_order_relaxed); }
    // Hands over the next client buffer (and, when frames is not 0, its new size) once the
    // current one is complete (else E_FAIL). Frames waiting in the overflow ring go into it
    // first; late frames are skipped over so that the buffer stays aligned with the device.
    HRESULT TransferBuffer(uint8_t* const* buffers, ULONG frames);
    // ASIO: plays one output chunk through the output sink at the endpoint's position. E_FAIL
    // without a sink, while another service runs, or when stopped; else the sink's result.
    HRESULT Service(const uint8_t* const* outputBuffers);

    // Frames still missing from the current buffer; 0 when complete or stopped.
    ULONG RemainingFrames();
    bool IsBelowBufferSize();
    // Frames waiting in the overflow ring plus late frames.
    ULONG PendingFrames();
    // The frames still missing from the current buffer, or when it is complete the buffer
    // size less the pending frames (negative when more than a buffer waits): RemainingFrames
    // or the buffer size less PendingFrames, read under the client lock once.
    int64_t NeededFrames();
    ULONG LateFrames();
    void NotifyOwner(ULONG code);

    // The endpoint lock, for an owner that serialises its own servicing with the capture
    // delivery. One holder at a time: the queue handle lives in the endpoint.
    void Lock();
    void Unlock();

    ClientStream& Stream() { return stream_; }
    const ClientStream& Stream() const { return stream_; }
    EndpointOwner* GetOwner() const { return owner_; }
    ClientEndpoint* GetNext() const { return next_; }
    void SetNext(ClientEndpoint* next) { next_ = next; }
    bool IsAsio() const { return asio_; }
    void SetOutputSink(IAsioOutput* sink) { outputSink_ = sink; }

protected:
    friend class ClientEndpointManager;
    ClientEndpoint(EndpointOwner* owner, bool asio);

    ClientStream stream_;

private:
    ULONGLONG PendingFramesLocked() const;
    int64_t NeededFramesLocked() const;
    // The route from the device planes into the client's buffers for the first channel and
    // channel count, worked out again only when they changed since the last period. False
    // when the route does not fit a prepared one (CopyPlanes then does it). Client lock held.
    bool CaptureRouteLocked(uint32_t firstChannel, uint32_t channels, bool decoded);

    // The fields every period reads come first, close together; the plane lists and the
    // route (several kilobytes) follow them.
    EndpointOwner* owner_ = nullptr;
    ClientEndpoint* next_ = nullptr;
    bool asio_ = false;
    // Counted in the manager's running count; the manager's, under its running lock. An
    // endpoint the manager stopped directly (a reset) stays counted until its owner stops it.
    bool counted_ = false;
    // Read by the period handling without the client lock.
    std::atomic<bool> prefersDecoded_{false};
    bool deviceHasActiveChannel_ = false;
    bool deviceSkipsChannels_ = false;
    ULONG filled_ = StoppedFill;
    ULONG lateFrames_ = 0;
    size_t devicePlaneCount_ = 0;
    size_t clientPlaneCount_ = 0;
    KSPIN_LOCK endpointLock_ = 0;
    KLOCK_QUEUE_HANDLE lockHandle_{};
    IAsioOutput* outputSink_ = nullptr;
    // What the capture route was prepared for; the client lock's, like the plane lists it is
    // made from (Configure forgets it).
    uint32_t captureRouteFirstChannel_ = 0;
    uint32_t captureRouteChannels_ = 0;
    bool captureRouteDecoded_ = false;
    bool captureRouteValid_ = false;
    PoolAllocator allocator_;
    StreamRingBuffer ring_;
    ChannelRoute captureRoute_;
    std::array<StreamFormatEntry, MaxPlanes> devicePlanes_{};
    // The same planes after decoding (CaptureDecoder::DecodedLayout).
    std::array<StreamFormatEntry, MaxPlanes> decodedPlanes_{};
    std::array<StreamFormatEntry, MaxPlanes> clientPlanes_{};
};

// The endpoint of an ASIO client: a state change waits until a running output service ends.
class AsioClientEndpoint final : public ClientEndpoint {
public:
    explicit AsioClientEndpoint(EndpointOwner* owner);
    void SetRunning(bool running) override;
};
