// The device files of the process the library is loaded into. While the
// driver lives in the process that uses it, its published filters are reached
// through that process's own handle layer, not through a copy inside the
// library: a process hosting the driver links TessarcProcessDeviceFiles,
// which exports "TessarcProcessDeviceFiles", and the library looks that name
// up in the process when it starts. Without it the library has no driver.
#pragma once

#include <cstdint>

#include "Platform/Base/Guid.h"

namespace Tessarc {

class IDeviceFiles {
public:
    using PathSink = void (*)(void* context, const char* path);
    // Calls `sink` with the path of every enabled interface of the class.
    virtual void ListInterfacePaths(const GUID& interfaceClass, PathSink sink, void* context) = 0;
    // An open handle on the filter behind the path, or null.
    virtual void* Open(const char* path) = 0;
    // One property request (a KSPROPERTY or longer, then the data buffer):
    // the kernel status; *returned is what the driver wrote.
    virtual int32_t Property(void* handle, const void* request, uint32_t requestSize, void* data, uint32_t dataSize,
                             uint32_t* returned) = 0;
    virtual void Close(void* handle) = 0;

    // Change notification. A signal is an auto-reset event of the process;
    // NotifyChanges has the driver set it at every change of a setting or state
    // of the unit behind the handle, until the handle is closed (false when the
    // driver cannot). WaitSignal: true when the signal was set (it is reset),
    // false after `milliseconds`. CreateSignal answers null when the process has
    // no events: the library then looks at the devices on a fixed beat.
    virtual void* CreateSignal() = 0;
    virtual void SetSignal(void* signal) = 0;
    virtual bool WaitSignal(void* signal, uint32_t milliseconds) = 0;
    virtual void CloseSignal(void* signal) = 0;
    virtual bool NotifyChanges(void* handle, void* signal) = 0;

protected:
    ~IDeviceFiles() = default;
};

using ProcessDeviceFilesEntryPoint = IDeviceFiles* (*)();
inline constexpr const char* kProcessDeviceFilesEntryPoint = "TessarcProcessDeviceFiles";

} // namespace Tessarc
