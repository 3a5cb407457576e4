#include "Platform/Win32/DeviceFiles/DeviceFiles.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "Platform/Base/Utf.h"
#include "Platform/DriverService/Client/ServiceClient.h"
#include "Platform/KS/DeviceInterfaces.h"
#include "Platform/KS/KsObjects.h"
#include "Platform/Kernel/UserRequests.h"
#include "Platform/Win32/Transport/DriverTransport.h"

namespace Platform::Win32 {

namespace {

thread_local NTSTATUS LastStatus = STATUS_SUCCESS;
// Whether this program is a 32-bit one: a property of the process, not of a thread.
std::atomic<bool> Is32bitCaller{false};

// One open handle on a filter: its file object. The filter closes when the
// last reference to the handle's object goes (CloseHandle, or a request still
// running on another thread).
class FilterFile final : public Win32Object {
public:
    FilterFile(PKSFILTER filter, bool is32bit) : Filter(filter), Is32bit(is32bit) {}
    ~FilterFile() override
    {
        Kernel::UserCallerScope caller(Is32bit, this);
        Platform::Ks::CloseFilter(Filter);
    }
    PKSFILTER Filter;
    const bool Is32bit;
};

std::u16string KernelLink(std::string_view path)
{
    std::u16string link = Utf8ToUtf16(path);
    if (link.starts_with(u"\\\\?\\") || link.starts_with(u"\\\\.\\"))
        link = u"\\??\\" + link.substr(4);
    return link;
}

} // namespace

NTSTATUS LastDeviceStatus() { return LastStatus; }
void SetCallerIs32bit(bool is32bit) { Is32bitCaller = is32bit; }
bool CallerIs32bit() { return Is32bitCaller; }

LONG ErrorFromStatus(NTSTATUS status)
{
    switch (status) {
    case STATUS_SUCCESS:
        return ERROR_SUCCESS;
    case STATUS_PENDING:
        return ERROR_IO_PENDING;
    case STATUS_BUFFER_OVERFLOW:
        return ERROR_MORE_DATA;
    case STATUS_BUFFER_TOO_SMALL:
        return ERROR_INSUFFICIENT_BUFFER;
    case STATUS_INVALID_BUFFER_SIZE:
        return ERROR_INVALID_USER_BUFFER;
    case STATUS_NOT_FOUND:
        return ERROR_NOT_FOUND;
    case STATUS_NOT_IMPLEMENTED:
    case STATUS_INVALID_DEVICE_REQUEST:
        return ERROR_INVALID_FUNCTION;
    case STATUS_INVALID_PARAMETER:
    case STATUS_INVALID_PARAMETER_1:
        return ERROR_INVALID_PARAMETER;
    case STATUS_INVALID_HANDLE:
        return ERROR_INVALID_HANDLE;
    case STATUS_ACCESS_DENIED:
        return ERROR_ACCESS_DENIED;
    case STATUS_INSUFFICIENT_RESOURCES:
    case STATUS_NO_MEMORY:
        return ERROR_NOT_ENOUGH_MEMORY;
    case STATUS_OBJECT_NAME_NOT_FOUND:
        return ERROR_FILE_NOT_FOUND;
    default:
        return ERROR_GEN_FAILURE;
    }
}

std::vector<std::string> ListInterfacePaths(const GUID& interfaceClass)
{
    if (DriverServiceSelected())
        return Platform::DriverService::ListServiceInterfaces(interfaceClass);
    std::vector<std::string> paths;
    for (const auto& published : Platform::Ks::ListDeviceInterfaces(interfaceClass)) {
        std::string path = Utf16ToUtf8(published.SymbolicLink);
        if (path.starts_with("\\??\\"))
            path = "\\\\?\\" + path.substr(4);
        paths.push_back(std::move(path));
    }
    return paths;
}

HANDLE OpenLocalDeviceFile(const char* path, bool is32bit, NTSTATUS* openStatus)
{
    NTSTATUS ignored;
    NTSTATUS& status = openStatus != nullptr ? *openStatus : ignored;
    const std::u16string link = KernelLink(path);
    if (!Platform::Ks::IsDeviceInterfaceEnabled(link)) {
        status = STATUS_OBJECT_NAME_NOT_FOUND;
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    PKSFILTER filter = nullptr;
    {
        Platform::Kernel::UserCallerScope caller(is32bit, nullptr);
        status = Platform::Ks::OpenFilter(link, &filter);
    }
    if (!NT_SUCCESS(status) || filter == nullptr) {
        if (NT_SUCCESS(status))
            status = STATUS_UNSUCCESSFUL;
        SetLastError(ErrorFromStatus(status));
        return INVALID_HANDLE_VALUE;
    }
    return OpenHandle(std::make_shared<FilterFile>(filter, is32bit));
}

} // namespace Platform::Win32

using namespace Platform::Win32;

HANDLE CreateFileA(const char* path, DWORD, DWORD, PVOID, DWORD creation, DWORD, HANDLE)
{
    if (path == nullptr || creation != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (DriverServiceSelected()) {
        NTSTATUS status = STATUS_SUCCESS;
        HANDLE handle = Platform::DriverService::OpenServiceFile(path, Is32bitCaller, &status);
        if (handle == INVALID_HANDLE_VALUE)
            SetLastError(status == STATUS_OBJECT_NAME_NOT_FOUND ? ERROR_FILE_NOT_FOUND : ErrorFromStatus(status));
        return handle;
    }
    return OpenLocalDeviceFile(path, Is32bitCaller);
}

BOOL DeviceIoControl(HANDLE device, DWORD code, PVOID in, DWORD inLength, PVOID out, DWORD outLength, DWORD* returned,
                     PVOID overlapped)
{
    if (returned != nullptr)
        *returned = 0;
    // A handle of the driver service goes through the same checks, then to the service.
    const bool service = Platform::DriverService::IsServiceFile(device);
    std::shared_ptr<FilterFile> file = service ? nullptr : ReferenceHandleAs<FilterFile>(device);
    if (!service && !file) {
        LastStatus = STATUS_INVALID_HANDLE;
        return FALSE;
    }
    if (code != IOCTL_KS_PROPERTY || overlapped != nullptr) {
        LastStatus = STATUS_INVALID_DEVICE_REQUEST;
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    if ((in == nullptr && inLength != 0) || (out == nullptr && outLength != 0)) {
        LastStatus = STATUS_INVALID_PARAMETER;
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (service) {
        ULONG remoteWritten = 0;
        const NTSTATUS status = Platform::DriverService::ServiceFileControl(
            device, code, {static_cast<const uint8_t*>(in), inLength}, {static_cast<uint8_t*>(out), outLength},
            &remoteWritten).value_or(STATUS_INVALID_HANDLE); // closed meanwhile on another thread
        LastStatus = status;
        if (returned != nullptr)
            *returned = remoteWritten;
        if (status != STATUS_SUCCESS) {
            SetLastError(ErrorFromStatus(status));
            return FALSE;
        }
        return TRUE;
    }
    // The request block is captured: a handler reads a copy that the caller
    // cannot change under it. The data buffer is the caller's own.
    std::vector<uint8_t> request(static_cast<const uint8_t*>(in), static_cast<const uint8_t*>(in) + inLength);
    ULONG written = 0;
    NTSTATUS status;
    {
        Platform::Kernel::UserCallerScope caller(file->Is32bit, file.get());
        status = Platform::Ks::PropertyRequest(file->Filter, request,
                                               std::span<uint8_t>(static_cast<uint8_t*>(out), outLength), &written);
    }
    LastStatus = status;
    if (returned != nullptr)
        *returned = written;
    if (status != STATUS_SUCCESS) {
        SetLastError(ErrorFromStatus(status));
        return FALSE;
    }
    return TRUE;
}
