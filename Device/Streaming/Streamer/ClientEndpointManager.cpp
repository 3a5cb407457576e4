#include "Device/Streaming/Streamer/ClientEndpointManager.h"

#include "Device/Streaming/Streamer/EndpointOwner.h"
#include "Device/Streaming/Streamer/QueuedSpinLock.h"
#include "Device/Streaming/Streamer/RenderStreamOwner.h"

#include <algorithm>
#include <array>
#include <utility>

ClientEndpointManager::ClientEndpointManager(AudioStreamer& streamer) : streamer_(streamer)
{
    KeInitializeSpinLock(&listLock_);
    KeInitializeSpinLock(&runningLock_);
    KeInitializeSpinLock(&configurationLock_);
    streamer_.SetClient(this);
    AudioStreamerConfiguration configuration;
    streamer_.GetStreamCaps(configuration);
    ConfigureDecoder(configuration);
    QueuedSpinLockGuard lock(configurationLock_);
    std::swap(configuration_, configuration);
    configurationId_.store(configuration_.ConfigurationID, std::memory_order_relaxed);
    ringThresholdFrames_.store(configuration_.RingThresholdFrames, std::memory_order_relaxed);
}

ClientEndpointManager::~ClientEndpointManager()
{
    streamer_.SetClient(nullptr);
}

ULONG ClientEndpointManager::ConfigurationId()
{
    return configurationId_.load(std::memory_order_relaxed);
}

void ClientEndpointManager::LinkEndpoint(ClientEndpoint* endpoint)
{
    QueuedSpinLockGuard lock(listLock_);
    endpoint->SetNext(captureList_);
    captureList_ = endpoint;
}

void ClientEndpointManager::UnlinkEndpoint(ClientEndpoint* endpoint)
{
    QueuedSpinLockGuard lock(listLock_);
    for (ClientEndpoint** link = &captureList_; *link != nullptr; link = &(*link)->next_) {
        if (*link == endpoint) {
            *link = endpoint->GetNext();
            break;
        }
    }
}

ClientEndpoint* ClientEndpointManager::CreateAsioEndpoint(EndpointOwner* owner)
{
    ClientEndpoint* endpoint = new AsioClientEndpoint(owner);
    if (endpoint != nullptr) {
        LinkEndpoint(endpoint);
        ++asioEndpoints_;
    }
    return endpoint;
}

ClientEndpoint* ClientEndpointManager::CreateCaptureEndpoint(EndpointOwner* owner)
{
    ClientEndpoint* endpoint = new ClientEndpoint(owner);
    if (endpoint != nullptr)
        LinkEndpoint(endpoint);
    return endpoint;
}

ClientStream* ClientEndpointManager::CreateRenderStream(RenderStreamOwner* owner)
{
    ClientStream* stream = new ClientStream(owner);
    if (stream != nullptr) {
        QueuedSpinLockGuard lock(listLock_);
        stream->SetNext(renderList_);
        renderList_ = stream;
    }
    return stream;
}

void ClientEndpointManager::DestroyEndpoint(ClientEndpoint* endpoint)
{
    if (endpoint == nullptr)
        return;
    SetEndpointRunning(endpoint, false);
    UnlinkEndpoint(endpoint);
    delete endpoint;
}

void ClientEndpointManager::DestroyAsioEndpoint(ClientEndpoint* endpoint)
{
    if (endpoint != nullptr)
        --asioEndpoints_;
    DestroyEndpoint(endpoint);
}

bool ClientEndpointManager::IsRateHeld(bool askerHolds)
{
    return runningCount_.load() != 0 || asioEndpoints_.load() + resetHolds_.load() > (askerHolds ? 1 : 0);
}

void ClientEndpointManager::DestroyCaptureEndpoint(ClientEndpoint* endpoint)
{
    DestroyEndpoint(endpoint);
}

void ClientEndpointManager::DestroyRenderStream(ClientStream* stream)
{
    if (stream == nullptr)
        return;
    StopRenderStream(stream);
    {
        QueuedSpinLockGuard lock(listLock_);
        for (ClientStream** link = &renderList_; *link != nullptr; link = &(*link)->next_) {
            if (*link == stream) {
                *link = stream->GetNext();
                break;
            }
        }
    }
    delete stream;
}

HRESULT ClientEndpointManager::SetEndpointRunning(ClientEndpoint* endpoint, bool running)
{
    ClientStream& stream = endpoint->Stream();
    if (running) {
        if (stream.IsRunning())
            return 1;
        if (int64_t(stream.GetBufferFrames()) < int64_t(GetMinBufferFrames()))
            return E_FAIL;
    }

    LONG before = 0;
    LONG after = 0;
    {
        QueuedSpinLockGuard lock(runningLock_);
        if (stream.IsRunning() == running && endpoint->counted_ == running)
            return 1; // already in that state (or another caller got there first)
        before = runningCount_.load();
        if (stream.IsRunning() != running)
            endpoint->SetRunning(running);
        // Only the owner's start and stop move the count. An endpoint reset by the manager
        // (NotifyEndpoint) is still counted: its next start must not count it twice.
        if (endpoint->counted_ != running) {
            endpoint->counted_ = running;
            runningCount_.fetch_add(running ? 1 : -1);
        }
        after = runningCount_.load();
    }
    if (running)
        streamer_.StreamControl(before == 0 ? StreamControlStart : StreamControlNudge);
    else if (after == 0 && before != 0)
        streamer_.StreamControl(StreamControlStop);
    return S_OK;
}

HRESULT ClientEndpointManager::StartRenderStream(ClientStream* stream)
{
    if (stream->IsDataReady())
        return E_FAIL;
    if (!stream->IsRunning()) {
        LONG before = 0;
        {
            QueuedSpinLockGuard lock(runningLock_);
            stream->SetPosition(ClientStream::Unplaced);
            stream->SetRunning(true);
            before = runningCount_.fetch_add(1);
        }
        if (before == 0)
            streamer_.StreamControl(StreamControlStart);
    }
    if (!stream->HandOver(ringThresholdFrames_.load(std::memory_order_relaxed)))
        return E_PENDING; // the period handling pushes it when it is due
    // PushRenderStream tells the owner of a late buffer itself.
    const HRESULT hr = PushRenderStream(stream);
    if (hr != E_PENDING)
        return hr;
    // The period handling places and pushes it.
    stream->SetDataReady(true);
    return E_PENDING;
}

HRESULT ClientEndpointManager::StopRenderStream(ClientStream* stream)
{
    if (!stream->IsRunning())
        return 1;
    LONG after = 0;
    {
        QueuedSpinLockGuard lock(runningLock_);
        if (!stream->IsRunning())
            return 1;
        stream->SetDataReady(false);
        stream->SetPending(0);
        stream->SetRunning(false);
        after = runningCount_.fetch_sub(1) - 1;
    }
    if (after == 0)
        streamer_.StreamControl(StreamControlStop);
    return S_OK;
}

HRESULT ClientEndpointManager::RestartRenderStream(ClientStream* stream)
{
    QueuedSpinLockGuard lock(runningLock_);
    if (!stream->IsRunning())
        return 1;
    stream->SetDataReady(false);
    stream->SetPending(0);
    stream->SetPosition(ClientStream::Unplaced);
    return S_OK;
}

HRESULT ClientEndpointManager::PushRenderStream(ClientStream* stream)
{
    if (!stream->TryAcquireBusy())
        return E_FAIL;
    if (!stream->IsRunning()) {
        stream->ReleaseBusy();
        return E_FAIL;
    }
    const LONG before = stream->GetPosition();
    LONG position = before;
    const HRESULT hr = streamer_.WriteRender(stream->GetFormatId(), &position, stream->GetBuffers(),
                                             stream->GetBufferFrames(), stream->GetSampleFormat(),
                                             stream->GetInterleavedChannels(), stream->GetFirstChannel());
    // The stream's state is settled while the busy flag still keeps a stop or reset out.
    if (hr != E_PENDING)
        stream->BufferPushed(LONG(std::min<ULONG>(stream->GetBufferFrames(), 0x7FFFFFFF)));
    stream->MovePosition(before, position);
    stream->ReleaseBusy();

    if (hr == E_PENDING)
        streamer_.StreamControl(StreamControlNudge); // start the USB side, or have it call back at once
    else if (hr == AudioStreamer::TooLate || hr == AudioStreamer::StartSent || hr == AudioStreamer::Truncated)
        stream->NotifyOwner(RenderEventLate); // some or all of the buffer's frames are lost
    return hr;
}

HRESULT ClientEndpointManager::NotifyEndpoint(ClientEndpoint* endpoint)
{
    endpoint->SetRunning(false);
    return S_OK;
}

HRESULT ClientEndpointManager::AdvanceStreamPosition(ClientStream* stream, ULONG frames)
{
    const LONG position = stream->GetPosition();
    if (position < 0)
        return E_FAIL;
    const uint64_t ringFrames = streamer_.RingFrameCount();
    const uint64_t moved = uint64_t(position) + frames;
    stream->SetPosition(LONG(ringFrames != 0 ? moved % ringFrames : moved & 0x7FFFFFFF));
    return S_OK;
}

LONG ClientEndpointManager::GetMinBufferFrames()
{
    ULONG rateIndex = 0;
    streamer_.GetRateInfo(nullptr, &rateIndex);
    QueuedSpinLockGuard lock(configurationLock_);
    const auto& minimum = configuration_.MinBufferFrames;
    return rateIndex < minimum.size() && rateIndex < configuration_.NumSampleRates ? minimum[rateIndex] : 0;
}

LONG ClientEndpointManager::GetRunningCount()
{
    QueuedSpinLockGuard lock(runningLock_);
    return runningCount_.load();
}

bool ClientEndpointManager::IsStreaming()
{
    return runningCount_.load() != 0;
}

ULONG ClientEndpointManager::SelectSampleRate(ULONG& configurationID, ULONG rateIndex)
{
    if (GetRunningCount() != 0)
        return streamer_.GetRateInfo(&configurationID, nullptr);
    return streamer_.SelectSampleRate(configurationID, rateIndex);
}

void ClientEndpointManager::GetStreamCaps(AudioStreamerConfiguration& out)
{
    QueuedSpinLockGuard lock(configurationLock_);
    out = configuration_;
}

void ClientEndpointManager::ConfigureDecoder(const AudioStreamerConfiguration& configuration)
{
    // Room for the longest packet at any rate, twice over: a period after a late one carries
    // more. A longer period, or a refused allocation, leaves the planes undecoded.
    LONG packetFrames = 0;
    for (LONG frames : configuration.MaxPacketFrames)
        packetFrames = std::max(packetFrames, frames);
    CaptureDecoder decoder;
    decoder.Configure(configuration.CaptureFormats.Entries, uint32_t(packetFrames) * 2);
    // The old blocks are freed by `decoder` after the lock.
    QueuedSpinLockGuard list(listLock_);
    decoder_.Swap(decoder);
    decoderConfigurationId_ = configuration.ConfigurationID;
}

void ClientEndpointManager::OnConfigurationChanged(const AudioStreamerConfiguration& configuration)
{
    AudioStreamerConfiguration incoming = configuration;
    {
        QueuedSpinLockGuard lock(configurationLock_);
        std::swap(configuration_, incoming);
        configurationId_.store(configuration_.ConfigurationID, std::memory_order_relaxed);
        ringThresholdFrames_.store(configuration_.RingThresholdFrames, std::memory_order_relaxed);
    }
    const ULONG id = configuration.ConfigurationID;
    ConfigureDecoder(configuration);
    QueuedSpinLockGuard list(listLock_);
    for (ClientStream* stream = renderList_; stream != nullptr; stream = stream->GetNext()) {
        if (!stream->IsRunning() || stream->GetFormatId() == id)
            continue;
        stream->SetPosition(ClientStream::Unplaced);
        stream->SetPending(0);
        if (RenderStreamOwner* owner = stream->GetOwner())
            owner->OnConfigurationMismatch(stream, id);
    }
    for (ClientEndpoint* endpoint = captureList_; endpoint != nullptr; endpoint = endpoint->GetNext()) {
        ClientStream& stream = endpoint->Stream();
        if (!stream.IsRunning() || stream.GetFormatId() == id)
            continue;
        stream.SetPosition(ClientStream::Unplaced);
        if (EndpointOwner* owner = endpoint->GetOwner())
            owner->OnConfigurationMismatch(endpoint, id);
    }
}

LONG ClientEndpointManager::OnPeriod(ULONG configurationID, std::span<const uint8_t* const> capturePlanes,
                                     ULONG frames, ULONG renderPosition, ULONG flags)
{
    // Both read without their locks: each is one word that its writers change under theirs.
    if (runningCount_.load() == 0 || configurationID != ConfigurationId())
        return -1;
    // Nobody needs service later than a second from now.
    LONG result = LONG(std::min<ULONG>(streamer_.GetRateInfo(nullptr, nullptr), 0x7FFFFFFF));

    const ULONG threshold = ringThresholdFrames_.load(std::memory_order_relaxed);
    QueuedSpinLockGuard list(listLock_);
    for (ClientStream* stream = renderList_; stream != nullptr; stream = stream->GetNext()) {
        if (!stream->IsRunning())
            continue;
        // The stream's pending count, ready flag and placement are settled under its client
        // lock once per period.
        const bool discontinuity = (flags & PeriodFlagDiscontinuity) != 0;
        const ClientStream::PeriodStart start =
            stream->StartPeriod(LONG(std::min<ULONG>(frames, 0x7FFFFFFF)), configurationID, !discontinuity,
                                LONG(renderPosition), threshold);
        RenderStreamOwner* owner = stream->GetOwner();
        if (!start.formatMatches) {
            stream->SetPosition(ClientStream::Unplaced);
            stream->SetPending(0);
            if (owner != nullptr)
                owner->OnConfigurationMismatch(stream, configurationID);
            continue;
        }
        if (discontinuity) {
            // The owner restarts the stream with its next buffer.
            stream->SetRestartRequested(true);
            continue;
        }
        if (!start.dataReady)
            continue;
        if (start.placed) {
            result = 1;
        } else if (!start.due) {
            result = std::min(result, std::max<LONG>(start.pending - stream->TakeAheadFrames(threshold), 1));
            continue;
        }
        // A late buffer is reported to the owner by the push itself.
        const HRESULT hr = PushRenderStream(stream);
        // A push that did not take the buffer (busy, or not yet placeable) leaves it waiting;
        // only a taken buffer is reported consumed.
        if (hr != E_FAIL && hr != E_PENDING && owner != nullptr)
            owner->OnBufferConsumed(stream);
    }

    // Two or more endpoints that prefer the device planes decoded copy from one decoding.
    std::array<const uint8_t*, CaptureDecoder::MaxPlanes> decodedPlanes;
    std::span<const uint8_t* const> decoded;
    if (decoderConfigurationId_ == configurationID && decoder_.HasDecodedPlanes() &&
        capturePlanes.size() <= decodedPlanes.size()) {
        int preferring = 0;
        for (ClientEndpoint* endpoint = captureList_; endpoint != nullptr && preferring < 2;
             endpoint = endpoint->GetNext())
            preferring += endpoint->Stream().IsRunning() && endpoint->PrefersDecodedCapture();
        if (preferring >= 2 && decoder_.Decode(frames, capturePlanes, decodedPlanes))
            decoded = std::span(decodedPlanes.data(), capturePlanes.size());
    }

    // The running lock is taken once for all endpoints; it is let go only to tell an owner of
    // a configuration mismatch.
    KLOCK_QUEUE_HANDLE running;
    KeAcquireInStackQueuedSpinLock(&runningLock_, &running);
    for (ClientEndpoint* endpoint = captureList_; endpoint != nullptr; endpoint = endpoint->GetNext()) {
        ClientStream& stream = endpoint->Stream();
        if (!stream.IsRunning())
            continue;
        if (stream.GetFormatId() != configurationID) {
            stream.SetPosition(ClientStream::Unplaced);
            KeReleaseInStackQueuedSpinLock(&running);
            if (EndpointOwner* owner = endpoint->GetOwner())
                owner->OnConfigurationMismatch(endpoint, configurationID);
            KeAcquireInStackQueuedSpinLock(&runningLock_, &running);
        } else if (endpoint->IsAsio() && stream.GetPosition() < 0) {
            // Placed now; its capture starts with the next period, so the flags about this
            // period's capture are not its business. A discontinuity is: a stream that
            // restarted places its endpoints again with the first period it serves, which
            // carries it, and the owner must still hear of the restart.
            stream.SetPosition(LONG(renderPosition));
            if ((flags & PeriodFlagDiscontinuity) != 0)
                endpoint->NotifyOwner(flags & PeriodFlagDiscontinuity);
        } else {
            if (flags != 0)
                endpoint->NotifyOwner(flags);
            // The endpoint's locks are taken once for the write and what it needs next.
            int64_t need = 0;
            const bool useDecoded = !decoded.empty() && endpoint->PrefersDecodedCapture();
            endpoint->WriteCapture(frames, useDecoded ? decoded : capturePlanes, configurationID, need, useDecoded);
            if (need < result)
                result = LONG(std::max<int64_t>(need, 1));
        }
    }
    KeReleaseInStackQueuedSpinLock(&running);
    return result;
}

void ClientEndpointManager::OnRateChanged(ULONG configurationID, ULONG rate)
{
    if (listener_ != nullptr)
        listener_->OnStreamerIdle(configurationID, rate);
}

void ClientEndpointManager::OnStateChanged(ULONG state)
{
    {
        // A stream that stops or starts has its mix ring cleared and its reader back at the
        // ring start: the clients' positions in the ring mean nothing any more. A client that
        // kept writing at its old place would land anywhere relative to the new reader, and
        // mix onto what it wrote again once placed anew. Every client is placed again by the
        // period handling, relative to the new reader.
        QueuedSpinLockGuard list(listLock_);
        for (ClientStream* stream = renderList_; stream != nullptr; stream = stream->GetNext()) {
            stream->SetPosition(ClientStream::Unplaced);
            stream->SetPending(0);
        }
        for (ClientEndpoint* endpoint = captureList_; endpoint != nullptr; endpoint = endpoint->GetNext()) {
            if (endpoint->IsAsio())
                endpoint->Stream().SetPosition(ClientStream::Unplaced);
        }
    }
    if (listener_ != nullptr)
        listener_->OnStreamerChanged(state);
    QueuedSpinLockGuard list(listLock_);
    for (ClientStream* stream = renderList_; stream != nullptr; stream = stream->GetNext()) {
        if (RenderStreamOwner* owner = stream->GetOwner())
            owner->OnStateChanged(state);
    }
}

HRESULT ClientEndpointManager::WriteAsioOutput(LONG* position, const uint8_t* const* buffers, ULONG frames,
                                               SampleFormat format, ULONG interleavedChannels, ULONG firstChannel,
                                               ULONG lagFrames)
{
    return streamer_.WriteRender(ConfigurationId(), position, buffers, frames, format, interleavedChannels,
                                 firstChannel, lagFrames);
}
