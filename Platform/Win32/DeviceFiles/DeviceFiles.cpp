#include "Platform/Win32/DeviceFiles/DeviceFiles.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Base/Utf.h"
#include "Platform/DriverService/Client/ServiceClient.h"
#include "Platform/KS/DeviceInterfaces.h"
#include "Platform/KS/KsObjects.h"
#include "Platform/KS/KsPendingRequests.h"
#include "Platform/Kernel/UserRequests.h"
#include "Platform/Win32/Transport/DriverTransport.h"

namespace Platform::Win32 {

namespace {

thread_local NTSTATUS LastStatus = STATUS_SUCCESS;
// Whether this program is a 32-bit one: a property of the process, not of a thread.
std::atomic<bool> Is32bitCaller{false};

// The filter one handle opened. It is closed exactly once: by the handle's
// file object when its last reference goes, or by the driver host when the
// device is removed while the handle is still open. Requests hold it open
// while they run. A close first marks it closing, so that later requests fail
// with STATUS_DEVICE_REMOVED instead of reaching a freed filter; then it
// cancels what is pending on the handle, waits for the requests still running
// to return, and only then disables the events the program left enabled and
// closes the filter. A second closer waits until the first has finished, so
// that neither the host nor the handle goes on while the filter is half closed.
class HeldFilter {
public:
    HeldFilter(PKSFILTER filter, bool is32bit, PVOID fileObject)
        : Is32bit(is32bit), fileObject_(fileObject), filter_(filter)
    {
    }

    // A request's hold on the filter: null once it is closing or closed.
    PKSFILTER Enter()
    {
        std::lock_guard hold(lock_);
        if (phase_ != Phase::Open)
            return nullptr;
        ++running_;
        return filter_;
    }
    void Leave()
    {
        std::lock_guard hold(lock_);
        if (--running_ == 0)
            changed_.notify_all();
    }

    void Close()
    {
        {
            std::unique_lock hold(lock_);
            if (phase_ != Phase::Open) {
                changed_.wait(hold, [this] { return phase_ == Phase::Closed; });
                return;
            }
            phase_ = Phase::Closing;
        }
        // A request waiting in the driver returns once cancelled; then no
        // request uses the filter any more.
        Platform::Ks::CancelPendingRequests(fileObject_);
        PKSFILTER filter;
        {
            std::unique_lock hold(lock_);
            changed_.wait(hold, [this] { return running_ == 0; });
            filter = filter_;
        }
        {
            Kernel::UserCallerScope caller(Is32bit, fileObject_);
            // Events the program left enabled go before the filter: nothing
            // signals them any more, then their references drop.
            std::vector<EnabledEvent> events;
            {
                std::lock_guard hold(EventsLock);
                events.swap(Events);
            }
            for (const EnabledEvent& enabled : events) {
                Platform::Ks::DisableEvent(filter, enabled.Entry);
                ObDereferenceObject(enabled.Object);
            }
            Platform::Ks::CloseFilter(filter);
        }
        std::lock_guard hold(lock_);
        filter_ = nullptr;
        phase_ = Phase::Closed;
        changed_.notify_all();
    }

    const bool Is32bit;

    // An event the program enabled: the handle it named, the kernel's entry and
    // the referenced event object.
    struct EnabledEvent {
        ULONGLONG Handle;
        PKSEVENT_ENTRY Entry;
        PVOID Object;
    };
    std::mutex EventsLock;
    std::vector<EnabledEvent> Events;

private:
    enum class Phase { Open, Closing, Closed };
    PVOID const fileObject_;
    std::mutex lock_;
    std::condition_variable changed_;
    PKSFILTER filter_;
    unsigned running_ = 0;
    Phase phase_ = Phase::Open;
};

// The file object of one open handle on a filter. The filter closes when the
// last reference goes: the handle's, or that of a request still running on
// another thread; or earlier, when the host closes it during a removal.
class FilterFileObject {
public:
    FilterFileObject(PKSFILTER filter, bool is32bit) : Held(std::make_shared<HeldFilter>(filter, is32bit, this))
    {
        Platform::Ks::SetFilterCloser(filter, [held = Held] { held->Close(); });
    }
    ~FilterFileObject()
    {
        Held->Close();
        Platform::Ks::ForgetFileObject(this);
    }
    FilterFileObject(const FilterFileObject&) = delete;
    FilterFileObject& operator=(const FilterFileObject&) = delete;
    const std::shared_ptr<HeldFilter> Held;
};

// One request's hold on the filter of a file object, released when it returns.
class FilterRequest {
public:
    explicit FilterRequest(HeldFilter& held) : held_(held), filter_(held.Enter()) {}
    ~FilterRequest()
    {
        if (filter_ != nullptr)
            held_.Leave();
    }
    FilterRequest(const FilterRequest&) = delete;
    FilterRequest& operator=(const FilterRequest&) = delete;
    // Null when the filter was closed under the handle.
    PKSFILTER Filter() const { return filter_; }

private:
    HeldFilter& held_;
    PKSFILTER const filter_;
};

// What the handle table holds. Closing the handle cancels the requests still
// pending on its file object (a program's close is its cleanup), so that a
// thread blocked in one returns and the filter can close.
class FilterFile final : public Win32Object {
public:
    explicit FilterFile(std::shared_ptr<FilterFileObject> file) : File(std::move(file)) {}
    ~FilterFile() override { Platform::Ks::CancelPendingRequests(File.get()); }
    std::shared_ptr<FilterFileObject> File;
};

std::u16string KernelLink(std::string_view path)
{
    std::u16string link = Utf8ToUtf16(path);
    if (link.starts_with(u"\\\\?\\") || link.starts_with(u"\\\\.\\"))
        link = u"\\??\\" + link.substr(4);
    return link;
}

// The event handle of a program's KSEVENTDATA: a pointer-sized field at byte 8.
ULONGLONG EventHandleOf(bool is32bit, std::span<const uint8_t> data)
{
    if (is32bit) {
        int32_t handle;
        std::memcpy(&handle, data.data() + 8, 4);
        return static_cast<ULONGLONG>(static_cast<LONGLONG>(handle));
    }
    ULONGLONG handle;
    std::memcpy(&handle, data.data() + 8, 8);
    return handle;
}

// IOCTL_KS_ENABLE_EVENT: `request` is the KSEVENT, `data` the program's
// KSEVENTDATA naming an event handle. The kernel holds the event by reference
// until the program disables it or closes the handle.
NTSTATUS EnableEvent(HeldFilter& file, PKSFILTER filter, std::span<const uint8_t> request,
                     std::span<const uint8_t> data)
{
    const size_t minimum = file.Is32bit ? 12 : 16;
    if (request.size() < sizeof(KSEVENT) || data.size() < minimum)
        return STATUS_BUFFER_TOO_SMALL;
    ULONG type;
    std::memcpy(&type, data.data(), 4);
    if (type != KSEVENTF_EVENT_HANDLE)
        return STATUS_INVALID_PARAMETER;
    KSEVENT event;
    std::memcpy(&event, request.data(), sizeof event);
    const ULONGLONG handle = EventHandleOf(file.Is32bit, data);
    PVOID object = nullptr;
    NTSTATUS status = ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)),
                                                EVENT_MODIFY_STATE, ExEventObjectType, UserMode, &object, nullptr);
    if (!NT_SUCCESS(status))
        return status;
    // The kernel's form of the data names the object itself; bytes past the
    // header are the item's own and pass as they are.
    std::vector<uint8_t> kernelData(std::max(data.size(), sizeof(KSEVENTDATA)), 0);
    std::memcpy(kernelData.data(), data.data(), data.size());
    KSEVENTDATA header{KSEVENTF_EVENT_OBJECT, 0, object, {nullptr, nullptr}};
    std::memcpy(kernelData.data(), &header, sizeof header);
    PKSEVENT_ENTRY entry = nullptr;
    status = Platform::Ks::EnableEvent(filter, event, kernelData, &entry);
    if (!NT_SUCCESS(status)) {
        ObDereferenceObject(object);
        return status;
    }
    std::lock_guard hold(file.EventsLock);
    file.Events.push_back({handle, entry, object});
    return STATUS_SUCCESS;
}

// IOCTL_KS_DISABLE_EVENT: `request` is the KSEVENTDATA given when enabling.
NTSTATUS DisableEvent(HeldFilter& file, PKSFILTER filter, std::span<const uint8_t> request)
{
    if (request.size() < (file.Is32bit ? 12u : 16u))
        return STATUS_BUFFER_TOO_SMALL;
    const ULONGLONG handle = EventHandleOf(file.Is32bit, request);
    HeldFilter::EnabledEvent found{};
    {
        std::lock_guard hold(file.EventsLock);
        auto it = std::find_if(file.Events.begin(), file.Events.end(),
                               [&](const HeldFilter::EnabledEvent& e) { return e.Handle == handle; });
        if (it == file.Events.end())
            return STATUS_UNSUCCESSFUL;
        found = *it;
        file.Events.erase(it);
    }
    Platform::Ks::DisableEvent(filter, found.Entry);
    ObDereferenceObject(found.Object);
    return STATUS_SUCCESS;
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
    case STATUS_TOO_MANY_OPENED_FILES:
        return ERROR_TOO_MANY_OPEN_FILES;
    case STATUS_OBJECT_NAME_NOT_FOUND:
        return ERROR_FILE_NOT_FOUND;
    case STATUS_DEVICE_REMOVED:
        return ERROR_DEVICE_REMOVED;
    case STATUS_IO_TIMEOUT:
        return ERROR_SEM_TIMEOUT;
    default:
        return ERROR_GEN_FAILURE;
    }
}

std::vector<std::string> ListInterfacePaths(const GUID& interfaceClass)
{
    LastStatus = STATUS_SUCCESS;
    if (DriverServiceSelected())
        return Platform::DriverService::ListServiceInterfaces(interfaceClass, &LastStatus);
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
    return OpenHandle(std::make_shared<FilterFile>(std::make_shared<FilterFileObject>(filter, is32bit)));
}

} // namespace Platform::Win32

using namespace Platform::Win32;

HANDLE CreateFileA(const char* path, DWORD, DWORD, PVOID, DWORD creation, DWORD, HANDLE)
{
    if (path == nullptr || creation != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    NTSTATUS status = STATUS_SUCCESS;
    if (DriverServiceSelected()) {
        HANDLE handle = Platform::DriverService::OpenServiceFile(path, Is32bitCaller, &status);
        LastStatus = status;
        if (handle == INVALID_HANDLE_VALUE)
            SetLastError(status == STATUS_OBJECT_NAME_NOT_FOUND ? ERROR_FILE_NOT_FOUND : ErrorFromStatus(status));
        return handle;
    }
    HANDLE handle = OpenLocalDeviceFile(path, Is32bitCaller, &status);
    LastStatus = status;
    return handle;
}

BOOL DeviceIoControl(HANDLE device, DWORD code, PVOID in, DWORD inLength, PVOID out, DWORD outLength, DWORD* returned,
                     PVOID overlapped)
{
    if (returned != nullptr)
        *returned = 0;
    // A handle of the driver service goes through the same checks, then to the service.
    const bool service = Platform::DriverService::IsServiceFile(device);
    std::shared_ptr<FilterFileObject> file;
    if (!service)
        if (std::shared_ptr<FilterFile> handle = ReferenceHandleAs<FilterFile>(device))
            file = handle->File;
    if (!service && !file) {
        LastStatus = STATUS_INVALID_HANDLE;
        return FALSE;
    }
    const bool known = code == IOCTL_KS_PROPERTY || code == IOCTL_KS_ENABLE_EVENT || code == IOCTL_KS_DISABLE_EVENT;
    if (!known || overlapped != nullptr) {
        LastStatus = STATUS_INVALID_DEVICE_REQUEST;
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    if ((in == nullptr && inLength != 0) || (out == nullptr && outLength != 0)) {
        LastStatus = STATUS_INVALID_PARAMETER;
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ULONG written = 0;
    NTSTATUS status;
    if (service) {
        status = Platform::DriverService::ServiceFileControl(device, code, {static_cast<const uint8_t*>(in), inLength},
                                                             {static_cast<uint8_t*>(out), outLength}, &written)
                     .value_or(STATUS_INVALID_HANDLE); // closed meanwhile on another thread
    } else {
        // The request block is captured: a handler reads a copy that the
        // caller cannot change under it. The data buffer is the caller's own.
        std::vector<uint8_t> request(static_cast<const uint8_t*>(in), static_cast<const uint8_t*>(in) + inLength);
        HeldFilter& held = *file->Held;
        const FilterRequest hold(held);
        Platform::Kernel::UserCallerScope caller(held.Is32bit, file.get());
        if (hold.Filter() == nullptr)
            status = STATUS_DEVICE_REMOVED;
        else if (code == IOCTL_KS_ENABLE_EVENT)
            status = EnableEvent(held, hold.Filter(), request, {static_cast<const uint8_t*>(out), outLength});
        else if (code == IOCTL_KS_DISABLE_EVENT)
            status = DisableEvent(held, hold.Filter(), request);
        else
            status = Platform::Ks::PropertyRequest(hold.Filter(), request,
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
