#include "Device/Streaming/Streamer/ClientStream.h"

#include "Device/Streaming/Streamer/QueuedSpinLock.h"
#include "Device/Streaming/Streamer/RenderStreamOwner.h"

#include <algorithm>
#include <limits>
#include <thread>

namespace {

// A running stream without data keeps losing frames every period. Half a day at 48 kHz would
// take the count past the 32-bit range and turn it into a large positive backlog, so it stops
// at a floor far below anything a late stream can catch up from.
constexpr int64_t PendingFloor = std::numeric_limits<LONG>::min() / 2;

LONG ClampPending(int64_t frames)
{
    return LONG(std::clamp<int64_t>(frames, PendingFloor, std::numeric_limits<LONG>::max()));
}

} // namespace

ClientStream::ClientStream(RenderStreamOwner* owner) : owner_(owner)
{
    KeInitializeSpinLock(&clientLock_);
}

HRESULT ClientStream::Configure(const AudioStreamerConfiguration& configuration, ULONG frames, ULONG bytesPerSample,
                                ULONG interleavedChannels, ULONG firstChannel)
{
    if (IsRunning())
        return E_FAIL;
    QueuedSpinLockGuard lock(clientLock_);
    configurationId_ = configuration.ConfigurationID;
    if (frames > configuration.MaxBufferFrames)
        return E_FAIL;
    bufferFrames_ = frames;
    sampleFormat_ = ClientSampleFormat(bytesPerSample);
    interleaved_ = interleavedChannels != 0;
    channelCount_ = interleavedChannels != 0 ? interleavedChannels : configuration.RenderChannels.Count;
    firstChannel_.store(firstChannel, std::memory_order_relaxed);
    return S_OK;
}

HRESULT ClientStream::SetBuffer(uint8_t* const* buffers, ULONG frames)
{
    if (IsDataReady())
        return E_FAIL;
    // The owner changes its buffer only while no data of it waits, so no transfer reads it.
    buffers_ = buffers;
    if (frames != 0)
        bufferFrames_ = frames;
    return S_OK;
}

void ClientStream::SetRunning(bool running)
{
    AcquireBusy();
    {
        QueuedSpinLockGuard lock(clientLock_);
        running_.store(running, std::memory_order_relaxed);
        if (!running) {
            position_.store(Unplaced, std::memory_order_relaxed);
            pending_ = 0;
            dataReady_ = false;
        }
    }
    ReleaseBusy();
}

void ClientStream::Reset()
{
    AcquireBusy();
    {
        QueuedSpinLockGuard lock(clientLock_);
        position_.store(Unplaced, std::memory_order_relaxed);
        pending_ = 0;
    }
    ReleaseBusy();
}

LONG ClientStream::GetPending()
{
    QueuedSpinLockGuard lock(clientLock_);
    return pending_;
}

void ClientStream::SetPending(LONG frames)
{
    QueuedSpinLockGuard lock(clientLock_);
    pending_ = frames;
}

LONG ClientStream::AddPending(LONG frames)
{
    QueuedSpinLockGuard lock(clientLock_);
    pending_ = ClampPending(int64_t(pending_) + frames);
    return pending_;
}

LONG ClientStream::SubtractPending(LONG frames)
{
    QueuedSpinLockGuard lock(clientLock_);
    pending_ = ClampPending(int64_t(pending_) - frames);
    return pending_;
}

bool ClientStream::IsDataReady()
{
    QueuedSpinLockGuard lock(clientLock_);
    return dataReady_;
}

void ClientStream::SetDataReady(bool ready)
{
    QueuedSpinLockGuard lock(clientLock_);
    dataReady_ = ready;
}

LONG ClientStream::TakeAheadFrames(ULONG ringThresholdFrames) const
{
    const ULONG frames = bufferFrames_.load(std::memory_order_relaxed);
    return frames <= ringThresholdFrames ? LONG(frames) : 0;
}

bool ClientStream::HandOver(ULONG ringThresholdFrames)
{
    QueuedSpinLockGuard lock(clientLock_);
    if (pending_ <= TakeAheadFrames(ringThresholdFrames))
        return true;
    dataReady_ = true;
    return false;
}

ClientStream::PeriodStart ClientStream::StartPeriod(LONG frames, ULONG configurationID, bool place, LONG position,
                                                    ULONG ringThresholdFrames)
{
    QueuedSpinLockGuard lock(clientLock_);
    PeriodStart start;
    pending_ = ClampPending(int64_t(pending_) - frames);
    start.pending = pending_;
    start.formatMatches = configurationId_ == configurationID;
    start.dataReady = dataReady_;
    if (place && start.formatMatches && dataReady_ && position_.load(std::memory_order_relaxed) < 0) {
        position_.store(position, std::memory_order_relaxed);
        pending_ = 0;
        start.placed = true;
    }
    start.due = start.dataReady && (start.placed || pending_ <= TakeAheadFrames(ringThresholdFrames));
    return start;
}

void ClientStream::BufferPushed(LONG frames)
{
    QueuedSpinLockGuard lock(clientLock_);
    pending_ = ClampPending(int64_t(pending_) + frames);
    dataReady_ = false;
}

void ClientStream::NotifyOwner(ULONG code)
{
    if (owner_ != nullptr)
        owner_->OnEvent(this, code);
}

bool ClientStream::TryAcquireBusy()
{
    return InterlockedExchange(&busy_, 1) == 0;
}

void ClientStream::AcquireBusy()
{
    // A transfer holds the flag only for one write and never waits while holding it. Here
    // the holder can be preempted, so a waiter yields after a short spin.
    for (unsigned spins = 0; !TryAcquireBusy(); ++spins) {
        if (spins >= 64)
            std::this_thread::yield();
    }
}

void ClientStream::ReleaseBusy()
{
    InterlockedExchange(&busy_, 0);
}
