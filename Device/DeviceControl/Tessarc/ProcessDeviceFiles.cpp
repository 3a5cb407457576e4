// The process's handle layer offered to the device-control library under the
// name it looks for (see ProcessDeviceFiles.h).
#include "Device/DeviceControl/Tessarc/ProcessDeviceFiles.h"

#include <string>

#include "Device/Streaming/Driver/ControlFilter.h"
#include "Platform/KS/KsTypes.h"
#include "Platform/Win32/DeviceFiles/DeviceFiles.h"
#include "Platform/Win32/Events/UserEvents.h"

namespace {

// Holds no state: a handle or signal goes to the library as a plain pointer and comes back cast to
// HANDLE, so whoever opened or created it also has to close it.
class ProcessDeviceFiles final : public Tessarc::IDeviceFiles {
public:
    void ListInterfacePaths(const GUID& interfaceClass, PathSink sink, void* context) override
    {
        // The path pointer lent to the sink is valid only during that call; a sink that keeps the
        // path has to copy it.
        for (const std::string& path : Platform::Win32::ListInterfacePaths(interfaceClass))
            sink(context, path.c_str());
    }

    void* Open(const char* path) override
    {
        HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        // CreateFileA reports failure as INVALID_HANDLE_VALUE, which is not null, so it is turned
        // into the null the interface promises.
        return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
    }

    int32_t Property(void* handle, const void* request, uint32_t requestSize, void* data, uint32_t dataSize,
                     uint32_t* returned) override
    {
        // Starts at zero so that a request that returns no count reports 0 bytes.
        DWORD bytes = 0;
        // The layer copies the request before the driver reads it.
        DeviceIoControl(static_cast<HANDLE>(handle), IOCTL_KS_PROPERTY, const_cast<void*>(request), requestSize, data,
                        dataSize, &bytes, nullptr);
        if (returned != nullptr)
            *returned = bytes;
        // Has to follow the request with no other device call in between, or the status would be
        // that of the later call.
        return Platform::Win32::LastDeviceStatus();
    }

    void Close(void* handle) override { CloseHandle(static_cast<HANDLE>(handle)); }

    // Auto-reset and initially unset: one successful wait uses the signal up, and several sets
    // before a wait count as one.
    void* CreateSignal() override { return CreateEventA(nullptr, FALSE, FALSE, nullptr); }
    void SetSignal(void* signal) override { SetEvent(static_cast<HANDLE>(signal)); }
    bool WaitSignal(void* signal, uint32_t milliseconds) override
    {
        // A failed wait gives false just as a time-out does.
        return WaitForSingleObject(static_cast<HANDLE>(signal), milliseconds) == WAIT_OBJECT_0;
    }
    void CloseSignal(void* signal) override { CloseHandle(static_cast<HANDLE>(signal)); }

    bool NotifyChanges(void* handle, void* signal) override
    {
        // The control filter's event of its driver-control set.
        KSEVENT event{KSPROPSETID_DriverControl, 0, KSEVENT_TYPE_ENABLE};
        KSEVENTDATA data{KSEVENTF_EVENT_HANDLE, 0, signal, {nullptr, nullptr}};
        DWORD bytes = 0;
        return DeviceIoControl(static_cast<HANDLE>(handle), IOCTL_KS_ENABLE_EVENT, &event, sizeof event, &data,
                               sizeof data, &bytes, nullptr) != FALSE;
    }
};

} // namespace

extern "C" __attribute__((visibility("default"), used)) Tessarc::IDeviceFiles* TessarcProcessDeviceFiles()
{
    // Built on the first call and shared by later ones; the caller borrows it and must not delete
    // it.
    static ProcessDeviceFiles files;
    return &files;
}
