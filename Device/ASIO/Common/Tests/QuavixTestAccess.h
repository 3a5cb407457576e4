// What tests reach inside a HalcyraASIO: its records, and the kernel driver's
// device-change signal.
#pragma once

#include <memory>

#include "Device/ASIO/Common/HalcyraASIO.h"
#include "Platform/Win32/Events/UserEvents.h"

namespace Quavix {

struct HalcyraASIOTestAccess {
    static DeviceRecord& Record(HalcyraASIO& driver, int index) { return *driver.devices_[index]; }
    // Signals the device change as the kernel driver would, and returns once
    // the notification thread has handled it.
    static void ChangeDevice(HalcyraASIO& driver)
    {
        SetEvent(driver.deviceChangeEvent_);
        WaitForSingleObject(driver.notificationThread_, INFINITE);
    }
    // Only signals the change: the notification thread may end the driver.
    static void SignalDeviceChange(HalcyraASIO& driver) { SetEvent(driver.deviceChangeEvent_); }

    // The streaming side against a stand-in device: the requests go to
    // `stream`, and the host's callbacks and buffer size are set as
    // createBuffers would set them.
    static void UseStream(HalcyraASIO& driver, DriverStream* stream) { driver.stream_ = stream; }
    static void PrepareStreaming(HalcyraASIO& driver, ASIOCallbacks* callbacks, int32_t bufferSize, bool timeInfo,
                                 const char* schedulerLibrary = kSchedulerLibrary)
    {
        driver.callbacks_ = callbacks;
        driver.bufferSize_ = bufferSize;
        driver.useTimeInfo_ = timeInfo;
        driver.schedulerLibrary_ = schedulerLibrary;
        driver.time_.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
    }
    static std::array<HANDLE, 2> BufferEvents(HalcyraASIO& driver) { return driver.bufferEvents_; }
    static void SetRunning(HalcyraASIO& driver, bool running) { driver.running_ = running; }
    static void PollDriverNotifications(HalcyraASIO& driver, int32_t index) { driver.PollDriverNotifications(index); }
    static void SetTimeFlags(HalcyraASIO& driver, uint32_t flags) { driver.time_.timeInfo.flags |= flags; }
    // The driver has no callbacks of the host's to start a call with.
    static bool WithoutHostCallbacks(HalcyraASIO& driver) { return driver.callbacks_.load() == nullptr; }
};

namespace Testing {

struct ReleaseDriver {
    void operator()(HalcyraASIO* driver) const { driver->NonDelegatingRelease(); }
};
using DriverPointer = std::unique_ptr<HalcyraASIO, ReleaseDriver>;

// A driver object as the factory makes it, with one reference.
inline DriverPointer MakeDriver()
{
    HRESULT result = S_OK;
    auto* driver = static_cast<HalcyraASIO*>(HalcyraASIO::Create(nullptr, &result));
    driver->NonDelegatingAddRef();
    return DriverPointer(driver);
}

} // namespace Testing
} // namespace Quavix
