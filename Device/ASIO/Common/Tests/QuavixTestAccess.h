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
