// HalcyraASIO's threads: the buffer-switch thread that turns the kernel
// driver's half-buffer signals into the host's buffer-switch calls and
// reports each finished half back, and the notification thread that makes the
// host reset when a device changes.
#include "Device/ASIO/Common/HalcyraASIO.h"

#include "Device/ASIO/Common/ProAudioThread.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Clock/LatencyTrace.h"
#include "Platform/Win32/Events/UserEvents.h"
#include "Platform/Win32/Threads/Thread.h"
#include "Platform/Win32/Time/PerformanceCounter.h"

namespace Quavix {

namespace {
constexpr uint32_t kBufferSizeChangedFlag = 0x10;
constexpr uint32_t kResetRequestFlag = 0x20;
// Bits that say samples were lost, repeated or moved since the last read: a
// render buffer that came too late to play (0x01), capture frames with no room
// left to wait in (0x02), USB packets that went wrong either way and were
// concealed (0x04 render, 0x08 capture), and a restart of the stream, after
// which the halves sit at a new place in the device's stream (0x200). Each
// read takes them, so every read that carries one is news, even with the same
// bits as the read before.
constexpr uint32_t kSamplesLostFlags = 0x01 | 0x02 | 0x04 | 0x08 | 0x200;

int64_t PerformanceCount()
{
    LARGE_INTEGER count{};
    QueryPerformanceCounter(&count);
    return count.QuadPart;
}
} // namespace

uint32_t TakeHalf(DWORD waitResult, uint32_t expectedHalf, const std::array<HANDLE, 2>& events)
{
    // A failed or abandoned wait says nothing about which half is done: the
    // halves alternate, so it is the expected one.
    if (waitResult != WAIT_OBJECT_0 && waitResult != WAIT_OBJECT_0 + 1)
        return expectedHalf;
    const uint32_t signalled = waitResult - WAIT_OBJECT_0;
    if (signalled == expectedHalf)
        return signalled;
    // The wait names the lowest signalled event. When the expected one is
    // signalled too, both halves are pending: the expected half goes first and
    // the other is left signalled for the next pass. Otherwise the expected
    // half was missed and the signalled one is taken.
    if (WaitForSingleObject(events[expectedHalf], 0) == WAIT_OBJECT_0) {
        SetEvent(events[signalled]);
        return expectedHalf;
    }
    return signalled;
}

ASIOTimeStamp SystemTimeNs(uint32_t milliseconds)
{
    const double ns = static_cast<double>(milliseconds) * 1000000.0;
    ASIOTimeStamp stamp;
    stamp.hi = static_cast<uint32_t>(ns * (1.0 / 4294967296.0));
    stamp.lo = static_cast<uint32_t>(ns - stamp.hi * 4294967296.0);
    return stamp;
}

DWORD HalcyraASIO::BufferSwitchThread(void* context)
{
    // The driver may end on this thread: the library stays loaded until the
    // thread has left its code.
    const Platform::Com::ServerPin pin;
    auto* self = static_cast<HalcyraASIO*>(context);
    self->bufferSwitchThreadId_ = GetCurrentThreadId();
    // Scheduling and timer resolution for the thread's whole life, given
    // back on every way out.
    const ProAudioThread scheduling(self->schedulerLibrary_);
    uint64_t position = 0;
    self->stream_->SamplePosition(position);
    self->driverPositionTime_ = PerformanceCount();
    SetEvent(self->threadStartedEvent_);

    const std::array<HANDLE, 2> events = self->bufferEvents_;
    bool stallReported = false;
    // Each pass reads the driver's position for diagnostics only: in this
    // process that costs nothing, through the driver service it is one more
    // round trip in every period beside the report of the half, which at
    // small buffers leaves the thread behind its halves. The read above
    // stays.
    const bool readPosition = !self->stream_->ThroughService();
    for (;;) {
        const DWORD result = WaitForMultipleObjects(2, events.data(), FALSE, kStreamStallTimeoutMs);
        if (self->stopRequest_)
            break;
        if (!self->running_)
            continue;
        // The host may let go of the driver in any of its calls of the pass:
        // the pass holds the driver, and when its hold is the last reference
        // the object ends here, after which the thread touches nothing. A
        // driver already being destroyed waits for this thread to end.
        if (!self->HoldForHostCall())
            break;
        self->BufferSwitchPass(result, events, stallReported, readPosition);
        const bool stopRequested = self->stopRequest_;
        if (self->DropHostCallHold())
            return 0;
        if (stopRequested)
            break;
    }
    return 0;
}

void HalcyraASIO::BufferSwitchPass(DWORD waitResult, const std::array<HANDLE, 2>& events, bool& stallReported,
                                   bool readPosition)
{
    if (waitResult == WAIT_TIMEOUT) {
        // No half for far longer than any period: the kernel driver stopped
        // streaming for this client, and the bits it may hold for it are
        // read only after a half, which does not come. The host is asked once
        // to reset (a reset starts the stream anew, whatever the driver's
        // bits say); the thread waits on until it is stopped or halves come
        // again.
        if (!stallReported && callbacks_ != nullptr)
            AskHost(kAsioResetRequest, 0);
        stallReported = true;
        return;
    }
    stallReported = false;
    const uint32_t expected = expectedHalf_;
    const uint32_t half = TakeHalf(waitResult, expected, events);
    currentHalf_ = half;
    expectedHalf_ = half == 0 ? 1 : 0;
    // A skipped half went by in the device's stream all the same: the host's
    // position moves past it, so that it sees the half as missed by the
    // position as well as by the repeated index.
    if (half != expected)
        frameCounter_.fetch_add(static_cast<uint64_t>(bufferSize_));
    SwitchBuffers(half == 0 ? 1 : 0);
    // Kept for diagnostics; the host's position is counted in periods. Read
    // after the switch and its report, so that nothing stands between a half
    // and the host.
    uint64_t position = 0;
    if (readPosition && stream_->IsOpen() && stream_->SamplePosition(position))
        driverPosition_ = position;
    driverPositionTime_ = PerformanceCount();
}

void HalcyraASIO::SwitchBuffers(int32_t index)
{
    if (!running_)
        return;
    const HostCall call(*this);
    ASIOCallbacks* callbacks = call.Callbacks();
    if (callbacks == nullptr)
        return;
    lastBufferIndex_ = index;
    const ASIOTimeStamp now = SystemTimeNs(Platform::Clock::TickCountMs());
    systemTimeNs_ = (uint64_t{now.hi} << 32) | now.lo;
    const uint64_t frames = frameCounter_.fetch_add(static_cast<uint64_t>(bufferSize_)) + bufferSize_;
    const ASIOSamples samples{static_cast<uint32_t>(frames >> 32), static_cast<uint32_t>(frames)};
    time_.timeInfo.samplePosition = samples;
    time_.timeCode.timeCodeSamples = samples;
    time_.timeInfo.systemTime = now;
    Platform::LatencyTrace::Mark(Platform::LatencyTrace::Point::HostSwitch, index);
    if (useTimeInfo_ && callbacks->bufferSwitchTimeInfo != nullptr) {
        callbacks->bufferSwitchTimeInfo(&time_, index, directProcess_);
        time_.timeInfo.flags &= ~uint32_t(kSampleRateChanged | kClockSourceChanged);
    } else if (callbacks->bufferSwitch != nullptr) {
        callbacks->bufferSwitch(index, directProcess_);
    }
    if (!hostCallsOutputReady_ && running_ && callbacks_ != nullptr)
        PollDriverNotifications(index);
    Platform::LatencyTrace::Mark(Platform::LatencyTrace::Point::SwitchDone, index);
}

void HalcyraASIO::PollDriverNotifications(int32_t index)
{
    if (!stream_->IsOpen() || !running_)
        return;
    if (stream_->BufferDone(index != 0 ? 1 : 0))
        return;
    // A failed read is taken as no bits: nothing is reported, and bits the
    // driver still holds are read again after the next half.
    uint32_t flags = 0;
    if (!stream_->NotificationFlags(flags))
        flags = 0;
    // The host realigns what it records and plays with the stream.
    if (flags & kSamplesLostFlags)
        AskHost(kAsioResyncRequest, 0);
    // The driver takes what it reports, so every read that carries a change
    // is news, the same bits as the read before included: a second change of
    // the buffer size, or one made while the host restarts from the first,
    // reaches the host as the first did. The driver keeps that news through
    // the host's start; buffers that already have the size the device now
    // prefers (the host read it after the change) need nothing.
    if (flags & kBufferSizeChangedFlag) {
        int32_t preferred = 0;
        if (!stream_->PreferredBufferSize(preferred))
            preferred = 0;
        if (preferred != bufferSize_ && AskHost(kAsioBufferSizeChange, preferred) == 0)
            AskHost(kAsioResetRequest, 0);
    }
    if (flags & kResetRequestFlag)
        AskHost(kAsioResetRequest, 0);
}

DWORD HalcyraASIO::NotificationThread(void* context)
{
    const Platform::Com::ServerPin pin; // the driver may end on this thread
    auto* self = static_cast<HalcyraASIO*>(context);
    WaitForSingleObject(self->deviceChangeEvent_, INFINITE);
    if (self->closing_)
        return 0;
    // The host may let go of the driver when it is asked to reset: the
    // thread holds it until the devices are closed, and the object may end
    // here when the hold goes. Without a hold the object is being destroyed
    // (its teardown stops the stream) or has no host yet: nobody to ask.
    const bool held = self->HoldForHostCall();
    if (held && self->initDone_) {
        if (self->callbacks_ != nullptr)
            self->AskHost(kAsioResetRequest, 0);
        if (self->running_)
            self->stop();
    }
    self->CloseDevices();
    if (held)
        self->DropHostCallHold();
    return 0;
}

} // namespace Quavix
