#include "Device/Streaming/Streamer/ClientEndpoint.h"

#include "Device/Streaming/Audio/CaptureDecoder.h"
#include "Device/Streaming/Audio/ChannelRouting.h"
#include "Device/Streaming/Streamer/AudioStreamer.h"
#include "Device/Streaming/Streamer/EndpointOwner.h"
#include "Device/Streaming/Streamer/QueuedSpinLock.h"

#include <algorithm>
#include <limits>

namespace {

constexpr ULONG EndpointRingTag = PoolTag("ASCC");

ULONG SaturatingAdd(ULONG a, uint64_t b)
{
    return ULONG(std::min<uint64_t>(uint64_t(a) + b, std::numeric_limits<ULONG>::max()));
}

uint32_t ChannelArgument(ULONGLONG channels)
{
    return uint32_t(std::min<ULONGLONG>(channels, std::numeric_limits<uint32_t>::max()));
}

} // namespace

ClientEndpoint::ClientEndpoint(EndpointOwner* owner) : ClientEndpoint(owner, false) {}

ClientEndpoint::ClientEndpoint(EndpointOwner* owner, bool asio)
    : owner_(owner), asio_(asio), allocator_(NonPagedPool, EndpointRingTag), ring_(allocator_)
{
    KeInitializeSpinLock(&endpointLock_);
}

ClientEndpoint::~ClientEndpoint()
{
    owner_ = nullptr;
}

void ClientEndpoint::SetRunning(bool running)
{
    QueuedSpinLockGuard lock(stream_.clientLock_);
    stream_.running_.store(running, std::memory_order_relaxed);
    if (!running) {
        filled_ = StoppedFill;
        ring_.Reset();
        lateFrames_ = 0;
        stream_.position_.store(ClientStream::Unplaced, std::memory_order_relaxed);
    }
}

HRESULT ClientEndpoint::Configure(const AudioStreamerConfiguration& configuration, ULONG frames, ULONG bytesPerSample,
                                  ULONG interleavedChannels, ULONG firstChannel)
{
    if (stream_.IsRunning())
        return E_FAIL;
    QueuedSpinLockGuard lock(stream_.clientLock_);
    stream_.configurationId_ = configuration.ConfigurationID;
    stream_.sampleFormat_ = ClientSampleFormat(bytesPerSample);
    stream_.bufferFrames_ = frames;
    stream_.interleaved_ = interleavedChannels != 0;
    stream_.channelCount_ = interleavedChannels != 0 ? interleavedChannels : configuration.CaptureChannels.Count;
    stream_.firstChannel_.store(firstChannel, std::memory_order_relaxed);

    // The device delivers one plane per capture format entry; a ring or copy never describes
    // more than 32 planes.
    const auto& entries = configuration.CaptureFormats.Entries;
    devicePlaneCount_ = std::min(entries.size(), MaxPlanes);
    std::copy_n(entries.begin(), devicePlaneCount_, devicePlanes_.begin());
    uint32_t plane = 0;
    uint32_t channel = 0;
    deviceHasActiveChannel_ =
        FirstActiveChannel(std::span(devicePlanes_.data(), devicePlaneCount_), plane, channel) >= 0;
    // The client's own planes skip nothing; without skipped device channels a copy moves
    // whole runs of channels instead of one channel at a time.
    deviceSkipsChannels_ = HasInactiveChannels(std::span(devicePlanes_.data(), devicePlaneCount_));
    CaptureDecoder::DecodedLayout(std::span(devicePlanes_.data(), devicePlaneCount_), decodedPlanes_);

    const SampleFormat format = stream_.sampleFormat_;
    prefersDecoded_.store(!CaptureDecoder::Decodes(format) &&
                              std::any_of(devicePlanes_.begin(), devicePlanes_.begin() + devicePlaneCount_,
                                          [](const StreamFormatEntry& e) { return CaptureDecoder::Decodes(e.Format); }),
                          std::memory_order_relaxed);
    if (stream_.interleaved_) {
        clientPlanes_[0] = StreamFormatEntry{format, stream_.channelCount_, 0, 0};
        clientPlaneCount_ = 1;
    } else {
        clientPlaneCount_ = size_t(std::min<ULONGLONG>(stream_.channelCount_, MaxPlanes));
        for (size_t i = 0; i < clientPlaneCount_; ++i)
            clientPlanes_[i] = StreamFormatEntry{format, 1, 0, 0};
    }

    const HRESULT hr = ring_.Configure(std::max(frames, MinimumRingFrames),
                                       std::span(clientPlanes_.data(), clientPlaneCount_), 1);
    lateFrames_ = 0;
    captureRouteValid_ = false;
    // Without its overflow ring the endpoint would lose every frame beyond the client buffer.
    return hr < 0 ? hr : S_OK;
}

HRESULT ClientEndpoint::ConfigureChecked(const AudioStreamerConfiguration& configuration, ULONG frames,
                                         ULONG bytesPerSample, ULONG interleavedChannels, ULONG firstChannel)
{
    if (frames > configuration.MaxBufferFrames)
        return E_FAIL;
    return Configure(configuration, frames, bytesPerSample, interleavedChannels, firstChannel);
}

bool ClientEndpoint::CaptureRouteLocked(uint32_t firstChannel, uint32_t channels, bool decoded)
{
    if (!captureRouteValid_ || captureRouteFirstChannel_ != firstChannel || captureRouteChannels_ != channels ||
        captureRouteDecoded_ != decoded) {
        const auto& planes = decoded ? decodedPlanes_ : devicePlanes_;
        captureRoute_.Prepare(channels, false, deviceSkipsChannels_, std::span(planes.data(), devicePlaneCount_),
                              firstChannel, std::span(clientPlanes_.data(), clientPlaneCount_), 0);
        captureRouteFirstChannel_ = firstChannel;
        captureRouteChannels_ = channels;
        captureRouteDecoded_ = decoded;
        captureRouteValid_ = true;
    }
    return captureRoute_.IsPrepared();
}

LONG ClientEndpoint::WriteCapture(ULONG frames, std::span<const uint8_t* const> devicePlanes, ULONG configurationID)
{
    int64_t needed = 0;
    return WriteCapture(frames, devicePlanes, configurationID, needed);
}

LONG ClientEndpoint::WriteCapture(ULONG frames, std::span<const uint8_t* const> devicePlanes, ULONG configurationID,
                                  int64_t& needed, bool decoded)
{
    const auto early = [&](LONG result) {
        needed = NeededFrames();
        return result;
    };
    if (configurationID != stream_.configurationId_)
        return early(E_FAIL);
    if (!deviceHasActiveChannel_ && stream_.channelCount_ != 0)
        return early(1);
    if (devicePlanes.empty())
        return early(E_FAIL);
    if (frames == 0)
        return early(0);

    KLOCK_QUEUE_HANDLE endpointHandle;
    KLOCK_QUEUE_HANDLE clientHandle;
    KeAcquireInStackQueuedSpinLock(&endpointLock_, &endpointHandle);
    KeAcquireInStackQueuedSpinLock(&stream_.clientLock_, &clientHandle);
    if (!stream_.IsRunning()) {
        needed = NeededFramesLocked();
        KeReleaseInStackQueuedSpinLock(&clientHandle);
        KeReleaseInStackQueuedSpinLock(&endpointHandle);
        return E_FAIL;
    }

    const std::span<const StreamFormatEntry> deviceList((decoded ? decodedPlanes_ : devicePlanes_).data(),
                                                        devicePlaneCount_);
    const uint32_t channels = ChannelArgument(stream_.channelCount_);
    const uint32_t firstChannel = stream_.GetFirstChannel();

    // The period's frames from `done` on go into the current buffer while it has room. When
    // they complete it with frames to spare and nothing waits before those, the owner is told
    // at once: an owner that hands over its next buffer in the call has the rest go straight
    // into that one, rather than into the overflow ring and out of it again. The client gets
    // the same frames in the same places either way.
    ULONG done = 0;
    bool completed = false;
    for (;;) {
        const ULONG bufferFrames = stream_.bufferFrames_;
        completed = false;
        if (filled_ < bufferFrames) {
            const ULONG intoBuffer = std::min(frames - done, bufferFrames - filled_);
            if (channels != 0) {
                std::span<uint8_t* const> clientBuffers;
                if (stream_.buffers_ != nullptr)
                    clientBuffers = std::span(stream_.buffers_, clientPlaneCount_);
                if (CaptureRouteLocked(firstChannel, channels, decoded))
                    captureRoute_.Run(intoBuffer, devicePlanes, done, clientBuffers, filled_);
                else
                    CopyPlanes(intoBuffer, channels, false, deviceSkipsChannels_, deviceList, devicePlanes,
                               firstChannel, done, std::span(clientPlanes_.data(), clientPlaneCount_), clientBuffers, 0,
                               filled_);
            }
            filled_ += intoBuffer;
            done += intoBuffer;
            completed = filled_ >= bufferFrames;
        }
        if (!completed || done == frames || owner_ == nullptr || channels == 0 || PendingFramesLocked() != 0)
            break;
        KeReleaseInStackQueuedSpinLock(&clientHandle);
        owner_->OnBufferComplete(this);
        KeAcquireInStackQueuedSpinLock(&stream_.clientLock_, &clientHandle);
        completed = false;
        // A stop meanwhile dropped what the period still held, as it empties the ring.
        if (!stream_.IsRunning())
            break;
        if (filled_ >= stream_.bufferFrames_)
            break; // no new buffer yet: the rest waits in the ring
    }

    // Frames beyond the client buffer wait in the overflow ring; what does not fit there is
    // counted as late and skipped over in the client's next buffer.
    bool overflow = false;
    const ULONG left = stream_.IsRunning() ? frames - done : 0;
    if (left > 0) {
        if (channels == 0) {
            lateFrames_ = SaturatingAdd(lateFrames_, left);
        } else {
            const ULONG stored = ULONG(std::min<uint64_t>(left, ring_.FreeFrom(StreamRingBuffer::AllPositions)));
            if (stored < left) {
                lateFrames_ = SaturatingAdd(lateFrames_, left - stored);
                overflow = true;
            }
            // The ring has the client's layout, so the capture route serves it as well.
            if (stored > 0 && CaptureRouteLocked(firstChannel, channels, decoded))
                RunRouteIntoRing(captureRoute_, ring_, stored, devicePlanes, done);
            else if (stored > 0)
                MixIntoRing(ring_, stored, false, 0, deviceList, devicePlanes, firstChannel, channels, done);
        }
    }
    // An owner called below may hand over its next buffer at once; what the endpoint needs is
    // then read again after it.
    const bool callsOwner = owner_ != nullptr && (overflow || completed);
    if (!callsOwner)
        needed = NeededFramesLocked();
    KeReleaseInStackQueuedSpinLock(&clientHandle);

    if (callsOwner) {
        if (overflow)
            owner_->OnEvent(this, EndpointEventOverflow);
        if (completed)
            owner_->OnBufferComplete(this);
        needed = NeededFrames();
    }
    KeReleaseInStackQueuedSpinLock(&endpointHandle);
    return LONG(std::min<ULONG>(frames, std::numeric_limits<LONG>::max()));
}

HRESULT ClientEndpoint::TransferBuffer(uint8_t* const* buffers, ULONG frames)
{
    bool completedAtOnce = false;
    {
        QueuedSpinLockGuard lock(stream_.clientLock_);
        // A client hands over its next buffer only after the previous one was completed.
        if (stream_.sampleFormat_ == SAMPLE_FORMAT_INVALID || filled_ < stream_.bufferFrames_)
            return E_FAIL;
        if (frames != 0)
            stream_.bufferFrames_ = frames;
        stream_.buffers_ = buffers;
        const ULONGLONG bufferFrames = stream_.bufferFrames_;

        const ULONGLONG pending = PendingFramesLocked();
        if (pending == 0) {
            filled_ = 0;
            return S_OK;
        }
        const ULONGLONG extra = pending >= bufferFrames ? pending - bufferFrames : 0;
        if (stream_.channelCount_ > 0) {
            const ULONGLONG taken = std::min<ULONGLONG>(ring_.Fill(), bufferFrames);
            std::span<uint8_t* const> destinations;
            if (buffers != nullptr)
                destinations = std::span(buffers, clientPlaneCount_);
            ring_.ReadFrames(destinations, 0, taken, false, false);
            if (ring_.Fill() == 0) {
                if (lateFrames_ > 0) {
                    // The late frames count as delivered without data, as far as they fit.
                    lateFrames_ = ULONG(extra);
                    filled_ = ULONG(pending - extra);
                } else {
                    filled_ = ULONG(taken);
                }
            } else {
                // The ring filled the whole buffer, whatever its new size.
                filled_ = ULONG(bufferFrames);
            }
        } else {
            lateFrames_ = ULONG(extra);
            filled_ = ULONG(pending - extra);
        }
        completedAtOnce = filled_ >= bufferFrames;
    }
    if (completedAtOnce && owner_ != nullptr)
        owner_->OnBufferComplete(this);
    return S_OK;
}

HRESULT ClientEndpoint::Service(const uint8_t* const* outputBuffers)
{
    if (outputSink_ == nullptr)
        return E_FAIL;
    if (!stream_.TryAcquireBusy())
        return E_FAIL;
    HRESULT result = E_FAIL;
    if (stream_.IsRunning()) {
        LONG position = stream_.GetPosition();
        const LONG before = position;
        // Each output chunk goes with one completed capture buffer, so the capture frames still
        // waiting for the host are how far its output is behind: a host that froze may be
        // behind by more than the whole ring, which its position alone cannot show.
        const ULONG lag = PendingFrames();
        result = outputSink_->WriteAsioOutput(&position, outputBuffers, stream_.bufferFrames_, stream_.sampleFormat_,
                                              stream_.GetInterleavedChannels(), stream_.GetFirstChannel(), lag);
        stream_.MovePosition(before, position);
        // An unplaced endpoint (the stream restarted and the period handling places it again)
        // loses the chunk like the restart's other frames; the output has not failed. A chunk
        // written whole but close to the reader lost nothing either; one cut at the reader did.
        if (result < 0 && result != E_PENDING && result != AudioStreamer::WithinThreshold)
            NotifyOwner(EndpointEventOutputFailed);
    }
    stream_.ReleaseBusy();
    return result;
}

ULONG ClientEndpoint::RemainingFrames()
{
    QueuedSpinLockGuard lock(stream_.clientLock_);
    const ULONG filled = filled_;
    const ULONG bufferFrames = stream_.bufferFrames_;
    return filled < bufferFrames ? bufferFrames - filled : 0;
}

bool ClientEndpoint::IsBelowBufferSize()
{
    QueuedSpinLockGuard lock(stream_.clientLock_);
    return filled_ < stream_.bufferFrames_;
}

ULONGLONG ClientEndpoint::PendingFramesLocked() const
{
    return (stream_.channelCount_ == 0 ? 0 : ring_.Fill()) + lateFrames_;
}

ULONG ClientEndpoint::PendingFrames()
{
    QueuedSpinLockGuard lock(stream_.clientLock_);
    return ULONG(std::min<ULONGLONG>(PendingFramesLocked(), std::numeric_limits<ULONG>::max()));
}

int64_t ClientEndpoint::NeededFramesLocked() const
{
    const ULONG bufferFrames = stream_.bufferFrames_;
    if (filled_ < bufferFrames)
        return int64_t(bufferFrames) - int64_t(filled_);
    return int64_t(bufferFrames) -
           int64_t(std::min<ULONGLONG>(PendingFramesLocked(), std::numeric_limits<ULONG>::max()));
}

int64_t ClientEndpoint::NeededFrames()
{
    QueuedSpinLockGuard lock(stream_.clientLock_);
    return NeededFramesLocked();
}

ULONG ClientEndpoint::LateFrames()
{
    QueuedSpinLockGuard lock(stream_.clientLock_);
    return lateFrames_;
}

void ClientEndpoint::NotifyOwner(ULONG code)
{
    if (owner_ != nullptr)
        owner_->OnEvent(this, code);
}

void ClientEndpoint::Lock()
{
    KeAcquireInStackQueuedSpinLock(&endpointLock_, &lockHandle_);
}

void ClientEndpoint::Unlock()
{
    KeReleaseInStackQueuedSpinLock(&lockHandle_);
}

AsioClientEndpoint::AsioClientEndpoint(EndpointOwner* owner) : ClientEndpoint(owner, true) {}

void AsioClientEndpoint::SetRunning(bool running)
{
    stream_.AcquireBusy();
    ClientEndpoint::SetRunning(running);
    stream_.ReleaseBusy();
}
