// HalcyraASIO's threads: the buffer-switch thread that turns the kernel
// driver's half-buffer signals into the host's buffer-switch calls and
// reports each finished half back, and the notification thread that makes the
// host reset when a device changes.
#include "Device/ASIO/Common/HalcyraASIO.h"

#include "Platform/Clock/Clock.h"
#include "Platform/Win32/Events/UserEvents.h"
#include "Platform/Win32/Threads/Thread.h"

namespace Quavix {

namespace {
constexpr uint32_t kBufferSizeChangedFlag = 0x10;
constexpr uint32_t kResetRequestFlag = 0x20;
} // namespace

DWORD HalcyraASIO::BufferSwitchThread(void* context)
{
    auto* self = static_cast<HalcyraASIO*>(context);
    uint8_t position[Wire::kSamplePositionSize] = {};
    self->Current().Get(Wire::kAsioStreamSet, Wire::kSamplePosition, position, sizeof position);
    SetEvent(self->threadStartedEvent_);

    // The halves alternate; each signal of the expected half's event is one
    // finished period.
    for (;;) {
        const uint32_t half = self->expectedHalf_;
        WaitForSingleObject(self->bufferEvents_[half], INFINITE);
        if (self->stopRequest_)
            break;
        if (!self->running_)
            continue;
        self->expectedHalf_ = half == 0 ? 1 : 0;
        self->Current().Get(Wire::kAsioStreamSet, Wire::kSamplePosition, position, sizeof position);
        self->SwitchBuffers(half == 0 ? 1 : 0);
        if (self->stopRequest_)
            break;
    }
    return 0;
}

void HalcyraASIO::SwitchBuffers(int32_t index)
{
    ASIOCallbacks* callbacks = callbacks_;
    if (!running_ || callbacks == nullptr)
        return;
    lastBufferIndex_ = index;
    const double ns = static_cast<double>(Platform::Clock::TickCountMs()) * 1000000.0;
    systemTimeNs_.hi = static_cast<uint32_t>(ns * (1.0 / 4294967296.0));
    systemTimeNs_.lo = static_cast<uint32_t>(ns - systemTimeNs_.hi * 4294967296.0);
    frameCounter_ += static_cast<uint64_t>(bufferSize_);
    ASIOSamples samples{static_cast<uint32_t>(frameCounter_ >> 32), static_cast<uint32_t>(frameCounter_)};
    time_.timeInfo.samplePosition = samples;
    time_.timeCode.timeCodeSamples = samples;
    time_.timeInfo.systemTime = systemTimeNs_;
    if (useTimeInfo_ && callbacks->bufferSwitchTimeInfo != nullptr) {
        callbacks->bufferSwitchTimeInfo(&time_, index, directProcess_);
        time_.timeInfo.flags &= ~uint32_t(kSampleRateChanged | kClockSourceChanged);
    } else if (callbacks->bufferSwitch != nullptr) {
        callbacks->bufferSwitch(index, directProcess_);
    }
    if (!hostCallsOutputReady_ && running_)
        PollDriverNotifications(index);
}

void HalcyraASIO::PollDriverNotifications(int32_t index)
{
    if (!Current().IsOpen() || !running_)
        return;
    if (Current().SetValue(Wire::kAsioStreamSet, Wire::kBufferDone, index != 0 ? 1 : 0)) {
        lastNotificationFlags_ = 0;
        return;
    }
    uint32_t flags = 0;
    if (!Current().Get(Wire::kAsioStreamSet, Wire::kNotificationFlags, &flags, sizeof flags))
        return;
    if (flags == lastNotificationFlags_)
        return;
    if (flags & kBufferSizeChangedFlag) {
        uint8_t sizes[Wire::kBufferSizesSize] = {};
        uint32_t returned = 0;
        int32_t preferred = 0;
        if (Current().Get(Wire::kAsioStreamSet, Wire::kBufferSizes, sizes, sizeof sizes, &returned) &&
            returned >= sizeof sizes)
            preferred = Wire::Read<int32_t>(sizes, 8);
        if (AskHost(kAsioBufferSizeChange, preferred) == 0)
            AskHost(kAsioResetRequest, 0);
    }
    if (flags & kResetRequestFlag)
        AskHost(kAsioResetRequest, 0);
    lastNotificationFlags_ = flags;
}

DWORD HalcyraASIO::NotificationThread(void* context)
{
    auto* self = static_cast<HalcyraASIO*>(context);
    WaitForSingleObject(self->deviceChangeEvent_, INFINITE);
    if (self->closing_)
        return 0;
    if (self->initDone_) {
        if (self->callbacks_ != nullptr)
            self->AskHost(kAsioResetRequest, 0);
        if (self->running_)
            self->stop();
    }
    self->CloseDevices();
    return 0;
}

} // namespace Quavix
