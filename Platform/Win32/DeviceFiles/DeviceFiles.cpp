#include "Platform/Win32/DeviceFiles/DeviceFiles.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Base/Utf.h"
#include "Platform/DriverService/Client/ServiceClient.h"
#include "Platform/Io/Irp.h"
#include "Platform/KS/DeviceInterfaces.h"
#include "Platform/KS/KsObjects.h"
#include "Platform/KS/KsPendingRequests.h"
#include "Platform/KS/KsStreaming.h"
#include "Platform/Kernel/UserRequests.h"
#include "Platform/Win32/Events/UserEvents.h"
#include "Platform/Win32/Transport/DriverTransport.h"

namespace Platform::Win32 {

namespace {

thread_local NTSTATUS LastStatus = STATUS_SUCCESS;
// Whether this program is a 32-bit one: a property of the process, not of a thread.
std::atomic<bool> Is32bitCaller{false};

// The pin one handle opened, closed exactly once: by its handle, or before its
// filter when the filter closes under it (the device removed). Requests hold it
// open while they run; a close waits for them, then closes the pin, which ends
// the stream requests still queued on it.
class HeldPin {
public:
    HeldPin(PKSPIN pin, bool is32bit, PVOID fileObject) : Is32bit(is32bit), FileObject(fileObject), pin_(pin) {}

    PKSPIN Enter()
    {
        std::lock_guard hold(lock_);
        if (phase_ != Phase::Open)
            return nullptr;
        ++running_;
        return pin_;
    }
    void Leave()
    {
        std::lock_guard hold(lock_);
        if (--running_ == 0)
            changed_.notify_all();
    }
    void Close()
    {
        std::unique_lock hold(lock_);
        if (phase_ != Phase::Open) {
            changed_.wait(hold, [this] { return phase_ == Phase::Closed; });
            return;
        }
        phase_ = Phase::Closing;
        changed_.wait(hold, [this] { return running_ == 0; });
        PKSPIN pin = std::exchange(pin_, nullptr);
        hold.unlock();
        {
            Kernel::UserCallerScope caller(Is32bit, FileObject);
            Platform::Ks::ClosePin(pin);
        }
        hold.lock();
        phase_ = Phase::Closed;
        changed_.notify_all();
    }

    const bool Is32bit;
    PVOID const FileObject;
    // The state the program last took the pin to.
    std::atomic<KSSTATE> State{KSSTATE_STOP};

private:
    enum class Phase { Open, Closing, Closed };
    std::mutex lock_;
    std::condition_variable changed_;
    PKSPIN pin_;
    unsigned running_ = 0;
    Phase phase_ = Phase::Open;
};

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
        // Its pins go first: a pin's handle finds it closed from now on.
        std::vector<std::weak_ptr<HeldPin>> pins;
        {
            std::lock_guard hold(PinsLock);
            pins.swap(Pins);
        }
        for (const std::weak_ptr<HeldPin>& weak : pins)
            if (std::shared_ptr<HeldPin> pin = weak.lock())
                pin->Close();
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
    // The pins opened through the handle.
    std::mutex PinsLock;
    std::vector<std::weak_ptr<HeldPin>> Pins;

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
// another thread; or earlier, when the host closes it during a removal. What
// its close needs is made here: memory that runs out (std::bad_alloc) leaves
// the filter open for its opener to close.
class FilterFileObject {
public:
    FilterFileObject(PKSFILTER filter, bool is32bit) : Held(std::make_shared<HeldFilter>(filter, is32bit, this))
    {
        Platform::Ks::OpenFileObject(this);
        try {
            Platform::Ks::SetFilterCloser(filter, [held = Held] { held->Close(); });
        } catch (const std::bad_alloc&) {
            Platform::Ks::ForgetFileObject(this);
            throw;
        }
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

// What the handle table holds for a pin: the filter's file object stays while
// the pin is open, and closing the handle closes the pin.
class PinFile final : public Win32Object {
public:
    PinFile(std::shared_ptr<FilterFileObject> filter, PKSPIN pin)
        : Filter(std::move(filter)), Held(std::make_shared<HeldPin>(pin, Filter->Held->Is32bit, this))
    {
    }
    ~PinFile() override { Held->Close(); }
    const std::shared_ptr<FilterFileObject> Filter;
    const std::shared_ptr<HeldPin> Held;
};

// One stream request of a program on a pin: the kernel's copy of its headers,
// each pointing at the program's data as the kernel reaches it, the program's
// headers to fill back, and who waits for it (an overlapped request's event,
// or the thread that made a request without one). An overlapped request holds
// itself until its completion lets it go; a cancel holds it (and its IRP)
// while it cancels.
struct StreamRequest {
    std::shared_ptr<StreamRequest> Self;
    PIRP Irp = nullptr;
    std::vector<KSSTREAM_HEADER> Headers;
    std::vector<PMDL> Locked;
    uint8_t* ProgramHeaders = nullptr;
    OVERLAPPED* Overlapped = nullptr;
    std::shared_ptr<Win32Object> Event;
    KEVENT Done{};
    NTSTATUS Status = STATUS_PENDING;
    ULONG Information = 0;

    ~StreamRequest()
    {
        for (PMDL mdl : Locked) {
            MmUnlockPages(mdl);
            IoFreeMdl(mdl);
        }
        if (Irp != nullptr)
            IoFreeIrp(Irp);
    }
};

// Stream requests are bounded: a request's headers are a few, not a pool's worth.
constexpr size_t MaxStreamHeaders = 64;

// The stream requests queued and not yet completed, by the thread that made
// them, for CancelLocalRequests. A completed request's entry expires with it
// and goes at a later registration.
class QueuedStreams {
public:
    static QueuedStreams& Instance()
    {
        static QueuedStreams* streams = new QueuedStreams; // requests may complete at exit
        return *streams;
    }
    void Add(const std::shared_ptr<StreamRequest>& request)
    {
        std::lock_guard hold(lock_);
        if (entries_.size() >= pruneAt_) {
            std::erase_if(entries_, [](const Entry& entry) { return entry.Request.expired(); });
            pruneAt_ = std::max<size_t>(64, 2 * entries_.size());
        }
        entries_.push_back({std::this_thread::get_id(), request});
    }
    // The thread's requests still alive, held so that they stay while they are cancelled.
    std::vector<std::shared_ptr<StreamRequest>> Of(std::thread::id thread)
    {
        std::vector<std::shared_ptr<StreamRequest>> found;
        std::lock_guard hold(lock_);
        for (const Entry& entry : entries_)
            if (entry.Thread == thread)
                if (std::shared_ptr<StreamRequest> request = entry.Request.lock())
                    found.push_back(std::move(request));
        return found;
    }

private:
    struct Entry {
        std::thread::id Thread;
        std::weak_ptr<StreamRequest> Request;
    };
    std::mutex lock_;
    std::vector<Entry> entries_;
    size_t pruneAt_ = 64;
};

void StoreOverlapped(OVERLAPPED* overlapped, NTSTATUS status, ULONG bytes)
{
    overlapped->InternalHigh = bytes;
    std::atomic_ref(overlapped->Internal).store(static_cast<ULONG_PTR>(static_cast<ULONG>(status)),
                                                std::memory_order_release);
}

NTSTATUS LoadOverlapped(OVERLAPPED* overlapped)
{
    return static_cast<NTSTATUS>(
        static_cast<ULONG>(std::atomic_ref(overlapped->Internal).load(std::memory_order_acquire)));
}

// Runs once per request when the pin is done with it (completed, cancelled, or
// the pin stopped or closed): what the driver wrote in the headers goes back
// to the program's, the program's pages are let go, and the waiter is told.
NTSTATUS StreamRequestDone(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    auto* request = static_cast<StreamRequest*>(context);
    for (size_t i = 0; i < request->Headers.size(); ++i) {
        const KSSTREAM_HEADER& header = request->Headers[i];
        uint8_t* program = request->ProgramHeaders + i * sizeof(KSSTREAM_HEADER);
        std::memcpy(program + offsetof(KSSTREAM_HEADER, TypeSpecificFlags), &header.TypeSpecificFlags, 4);
        std::memcpy(program + offsetof(KSSTREAM_HEADER, PresentationTime), &header.PresentationTime,
                    sizeof header.PresentationTime);
        std::memcpy(program + offsetof(KSSTREAM_HEADER, Duration), &header.Duration, sizeof header.Duration);
        std::memcpy(program + offsetof(KSSTREAM_HEADER, DataUsed), &header.DataUsed, 4);
        std::memcpy(program + offsetof(KSSTREAM_HEADER, OptionsFlags), &header.OptionsFlags, 4);
    }
    const NTSTATUS status = irp->IoStatus.Status;
    const auto information = static_cast<ULONG>(irp->IoStatus.Information);
    if (request->Overlapped != nullptr) {
        StoreOverlapped(request->Overlapped, status, information);
        const std::shared_ptr<Win32Object> event = std::move(request->Event);
        // Freed here, or by a cancel that holds it still.
        std::shared_ptr<StreamRequest> self = std::move(request->Self);
        self.reset();
        SetHeldEvent(event);
    } else {
        request->Status = status;
        request->Information = information;
        // The waiting thread frees the request once woken.
        KeSetEvent(&request->Done, IO_NO_INCREMENT, FALSE);
    }
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// IOCTL_KS_WRITE_STREAM and IOCTL_KS_READ_STREAM on a pin: every frame's data
// is locked as the program's memory before anything is queued; a request
// refused leaves nothing behind. STATUS_PENDING when an overlapped request
// was queued (its completion sets the event); otherwise the final status.
NTSTATUS QueueStream(HeldPin& held, PKSPIN pin, DWORD code, std::span<uint8_t> headers, OVERLAPPED* overlapped,
                     ULONG* written)
{
    const bool read = code == IOCTL_KS_READ_STREAM;
    if (held.Is32bit)
        return STATUS_INVALID_DEVICE_REQUEST;
    if (pin->DataFlow != (read ? KSPIN_DATAFLOW_OUT : KSPIN_DATAFLOW_IN))
        return STATUS_INVALID_DEVICE_REQUEST;
    if (headers.empty() || headers.size() % sizeof(KSSTREAM_HEADER) != 0 ||
        headers.size() / sizeof(KSSTREAM_HEADER) > MaxStreamHeaders)
        return STATUS_INVALID_BUFFER_SIZE;
    auto request = std::make_shared<StreamRequest>();
    request->Headers.resize(headers.size() / sizeof(KSSTREAM_HEADER));
    // Room for every lock before the first page is locked: a lock taken is
    // always the request's to let go, whatever runs out after it.
    request->Locked.reserve(request->Headers.size());
    std::memcpy(request->Headers.data(), headers.data(), headers.size());
    request->ProgramHeaders = headers.data();
    for (KSSTREAM_HEADER& header : request->Headers) {
        if (header.Size != sizeof(KSSTREAM_HEADER))
            return STATUS_INVALID_BUFFER_SIZE;
        if (header.FrameExtent == 0) {
            header.Data = nullptr;
            continue;
        }
        PMDL mdl = IoAllocateMdl(header.Data, header.FrameExtent, FALSE, FALSE, nullptr);
        if (mdl == nullptr)
            return STATUS_INSUFFICIENT_RESOURCES;
        if (const NTSTATUS locked = MmProbeAndLockPages(mdl, UserMode, read ? IoWriteAccess : IoReadAccess);
            !NT_SUCCESS(locked)) {
            IoFreeMdl(mdl);
            return locked;
        }
        request->Locked.push_back(mdl);
        header.Data = MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmCached, nullptr, FALSE, NormalPagePriority);
        if (header.Data == nullptr)
            return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (overlapped != nullptr) {
        request->Event = HoldEventToSet(overlapped->hEvent);
        if (!request->Event)
            return STATUS_INVALID_PARAMETER;
        request->Overlapped = overlapped;
    } else {
        KeInitializeEvent(&request->Done, NotificationEvent, FALSE);
    }
    request->Irp = IoAllocateIrp(1, FALSE);
    if (request->Irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    IoSetCompletionRoutine(request->Irp, StreamRequestDone, request.get(), TRUE, TRUE, TRUE);
    // Registered before it is queued: a cancel that comes first marks the
    // IRP, and the queue completes it cancelled at once.
    QueuedStreams::Instance().Add(request);
    // Pending from here on: a registration that found no memory left the
    // program's request as it was, refused.
    if (overlapped != nullptr) {
        StoreOverlapped(overlapped, STATUS_PENDING, 0);
        request->Self = request;
    }
    NTSTATUS status;
    // The queue refuses a request it finds no memory for with nothing
    // queued: it goes as one refused, its pages let go with it.
    try {
        status = Platform::Ks::SubmitStreamRequest(pin, request->Irp, request->Headers);
    } catch (const std::bad_alloc&) {
        status = STATUS_INSUFFICIENT_RESOURCES;
    }
    if (status != STATUS_PENDING) {
        request->Self.reset();
        return status; // refused before anything was queued
    }
    // From here on the completion holds an overlapped request, and may have let it go already.
    if (overlapped != nullptr)
        return STATUS_PENDING;
    KeWaitForSingleObject(&request->Done, Executive, KernelMode, FALSE, nullptr);
    *written = request->Information;
    return request->Status;
}

// KSPROPERTY_CONNECTION_STATE on a pin: the pin goes to the state asked one step at a time.
NTSTATUS ConnectionState(HeldPin& held, PKSPIN pin, const KSPROPERTY& property, std::span<uint8_t> data,
                         ULONG* written)
{
    if (data.size() < sizeof(KSSTATE))
        return data.empty() ? STATUS_BUFFER_OVERFLOW : STATUS_BUFFER_TOO_SMALL;
    if ((property.Flags & KSPROPERTY_TYPE_GET) != 0) {
        const KSSTATE state = held.State.load();
        std::memcpy(data.data(), &state, sizeof state);
        *written = sizeof state;
        return STATUS_SUCCESS;
    }
    if ((property.Flags & KSPROPERTY_TYPE_SET) == 0)
        return STATUS_NOT_IMPLEMENTED;
    KSSTATE state;
    std::memcpy(&state, data.data(), sizeof state);
    if (state < KSSTATE_STOP || state > KSSTATE_RUN)
        return STATUS_INVALID_PARAMETER;
    const NTSTATUS status = Platform::Ks::SetPinState(pin, state);
    if (NT_SUCCESS(status))
        held.State = state;
    return status;
}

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
    // What the request needs is made before the event is referenced: a request
    // refused for want of memory holds nothing.
    std::vector<uint8_t> kernelData(std::max(data.size(), sizeof(KSEVENTDATA)), 0);
    NTSTATUS status = ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)),
                                                EVENT_MODIFY_STATE, ExEventObjectType, UserMode, &object, nullptr);
    if (!NT_SUCCESS(status))
        return status;
    // The kernel's form of the data names the object itself; bytes past the
    // header are the item's own and pass as they are.
    std::memcpy(kernelData.data(), data.data(), data.size());
    KSEVENTDATA header{KSEVENTF_EVENT_OBJECT, 0, object, {nullptr, nullptr}};
    std::memcpy(kernelData.data(), &header, sizeof header);
    PKSEVENT_ENTRY entry = nullptr;
    status = Platform::Ks::EnableEvent(filter, event, kernelData, &entry);
    if (NT_SUCCESS(status)) {
        std::lock_guard hold(file.EventsLock);
        try {
            file.Events.push_back({handle, entry, object});
            return STATUS_SUCCESS;
        } catch (const std::bad_alloc&) {
            status = STATUS_INSUFFICIENT_RESOURCES;
        }
        Platform::Ks::DisableEvent(filter, entry);
    }
    ObDereferenceObject(object);
    return status;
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

size_t CancelLocalRequests(std::thread::id thread)
{
    size_t cancelled = Platform::Ks::CancelThreadRequests(thread);
    // Each held while it is cancelled: its completion, here or on another
    // thread, cannot free the IRP under the cancel.
    for (const std::shared_ptr<StreamRequest>& request : QueuedStreams::Instance().Of(thread)) {
        IoCancelIrp(request->Irp);
        ++cancelled;
    }
    return cancelled;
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
    // Without memory for its file object the filter is closed again, its driver told, and the
    // open fails for want of memory; once the file object holds it, it closes with it.
    std::shared_ptr<FilterFileObject> file;
    try {
        file = std::make_shared<FilterFileObject>(filter, is32bit);
    } catch (const std::bad_alloc&) {
        Platform::Kernel::UserCallerScope caller(is32bit, nullptr);
        Platform::Ks::CloseFilter(filter);
        throw;
    }
    return OpenHandle(std::make_shared<FilterFile>(std::move(file)));
}

HANDLE CreateLocalPin(HANDLE filterHandle, ULONG pinId, std::span<const uint8_t> format, NTSTATUS* status)
{
    std::shared_ptr<FilterFile> filterFile = ReferenceHandleAs<FilterFile>(filterHandle);
    if (!filterFile) {
        *status = STATUS_INVALID_HANDLE;
        return INVALID_HANDLE_VALUE;
    }
    std::shared_ptr<FilterFileObject> file = filterFile->File;
    HeldFilter& held = *file->Held;
    const FilterRequest hold(held);
    if (hold.Filter() == nullptr) {
        *status = STATUS_DEVICE_REMOVED;
        return INVALID_HANDLE_VALUE;
    }
    PKSPIN pin = nullptr;
    {
        Platform::Kernel::UserCallerScope caller(held.Is32bit, file.get());
        *status = Platform::Ks::CreatePin(hold.Filter(), pinId, format.data(), static_cast<ULONG>(format.size()), &pin);
    }
    if (!NT_SUCCESS(*status) || pin == nullptr) {
        if (NT_SUCCESS(*status))
            *status = STATUS_UNSUCCESSFUL;
        return INVALID_HANDLE_VALUE;
    }
    // As a filter's: a pin without memory for its file is closed again; once the file holds it,
    // it closes with it.
    std::shared_ptr<PinFile> opened;
    try {
        opened = std::make_shared<PinFile>(file, pin);
    } catch (const std::bad_alloc&) {
        Platform::Kernel::UserCallerScope caller(held.Is32bit, file.get());
        Platform::Ks::ClosePin(pin);
        throw;
    }
    {
        std::lock_guard pins(held.PinsLock);
        std::erase_if(held.Pins, [](const std::weak_ptr<HeldPin>& closed) { return closed.expired(); });
        held.Pins.push_back(opened->Held);
    }
    return OpenHandle(std::move(opened));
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

namespace {

// A request that ended without being queued: an overlapped caller finds the outcome there too.
BOOL Finish(NTSTATUS status, ULONG written, DWORD* returned, OVERLAPPED* overlapped)
{
    LastStatus = status;
    if (returned != nullptr)
        *returned = written;
    if (overlapped != nullptr && status != STATUS_PENDING) {
        StoreOverlapped(overlapped, status, written);
        if (std::shared_ptr<Win32Object> event = HoldEventToSet(overlapped->hEvent))
            SetHeldEvent(event);
    }
    if (status != STATUS_SUCCESS) {
        SetLastError(ErrorFromStatus(status));
        return FALSE;
    }
    return TRUE;
}

bool IsStreamRequest(DWORD code) { return code == IOCTL_KS_WRITE_STREAM || code == IOCTL_KS_READ_STREAM; }

// A request on a pin of this process's driver.
NTSTATUS PinControl(PinFile& file, DWORD code, std::span<uint8_t> in, std::span<uint8_t> out, OVERLAPPED* overlapped,
                    ULONG* written)
{
    HeldPin& held = *file.Held;
    PKSPIN pin = held.Enter();
    if (pin == nullptr)
        return STATUS_DEVICE_REMOVED;
    // Left however the request ends, one refused for want of memory too: a
    // pin entered for good would hold its close up for ever.
    struct Leaving {
        HeldPin& Held;
        ~Leaving() { Held.Leave(); }
    } leaving{held};
    NTSTATUS status;
    {
        Platform::Kernel::UserCallerScope caller(held.Is32bit, held.FileObject);
        if (IsStreamRequest(code)) {
            status = QueueStream(held, pin, code, out, overlapped, written);
        } else if (code != IOCTL_KS_PROPERTY) {
            status = STATUS_INVALID_DEVICE_REQUEST;
        } else {
            // The request block is captured: a handler reads a copy the caller cannot change under it.
            std::vector<uint8_t> request(in.begin(), in.end());
            KSPROPERTY property{};
            if (request.size() >= sizeof property)
                std::memcpy(&property, request.data(), sizeof property);
            if (request.size() >= sizeof property && property.Set == KSPROPSETID_Connection &&
                property.Id == KSPROPERTY_CONNECTION_STATE)
                status = ConnectionState(held, pin, property, out, written);
            else
                status = Platform::Ks::PropertyRequest(pin, request, out, written);
        }
    }
    return status;
}

} // namespace

BOOL DeviceIoControl(HANDLE device, DWORD code, PVOID in, DWORD inLength, PVOID out, DWORD outLength, DWORD* returned,
                     OVERLAPPED* overlapped)
{
    if (returned != nullptr)
        *returned = 0;
    // A handle of the driver service goes through the same checks, then to the service.
    const bool service = Platform::DriverService::IsServiceFile(device);
    std::shared_ptr<FilterFileObject> file;
    std::shared_ptr<PinFile> pin;
    if (!service) {
        std::shared_ptr<Win32Object> object = ReferenceHandle(device);
        if (auto filter = std::dynamic_pointer_cast<FilterFile>(object))
            file = filter->File;
        else
            pin = std::dynamic_pointer_cast<PinFile>(object);
    }
    if (!service && !file && !pin) {
        LastStatus = STATUS_INVALID_HANDLE;
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const bool known = code == IOCTL_KS_PROPERTY || code == IOCTL_KS_ENABLE_EVENT || code == IOCTL_KS_DISABLE_EVENT ||
                       IsStreamRequest(code);
    if (!known || (overlapped != nullptr && !IsStreamRequest(code))) {
        LastStatus = STATUS_INVALID_DEVICE_REQUEST;
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    if ((in == nullptr && inLength != 0) || (out == nullptr && outLength != 0) ||
        (overlapped != nullptr && overlapped->hEvent == nullptr)) {
        LastStatus = STATUS_INVALID_PARAMETER;
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ULONG written = 0;
    NTSTATUS status;
    const std::span<uint8_t> request(static_cast<uint8_t*>(in), inLength);
    const std::span<uint8_t> data(static_cast<uint8_t*>(out), outLength);
    if (service && overlapped != nullptr) {
        // Queued behind the program's earlier requests on the pin before the call returns; the
        // answer comes later on a thread of the service client's, which fills `data` first.
        std::shared_ptr<Win32Object> event = HoldEventToSet(overlapped->hEvent);
        if (!event)
            return Finish(STATUS_INVALID_PARAMETER, 0, returned, nullptr);
        StoreOverlapped(overlapped, STATUS_PENDING, 0);
        status = Platform::DriverService::QueueServiceFileControl(
                     device, code, request, data, &written,
                     [overlapped, event](NTSTATUS done, ULONG bytes) {
                         StoreOverlapped(overlapped, done, bytes);
                         SetHeldEvent(event);
                     })
                     .value_or(STATUS_INVALID_HANDLE);
    } else if (service) {
        status = Platform::DriverService::ServiceFileControl(device, code, request, data, &written)
                     .value_or(STATUS_INVALID_HANDLE); // closed meanwhile on another thread
    } else if (pin) {
        status = PinControl(*pin, code, request, data, overlapped, &written);
    } else {
        // The request block is captured: a handler reads a copy that the
        // caller cannot change under it. The data buffer is the caller's own.
        std::vector<uint8_t> captured(request.begin(), request.end());
        HeldFilter& held = *file->Held;
        const FilterRequest hold(held);
        Platform::Kernel::UserCallerScope caller(held.Is32bit, file.get());
        if (hold.Filter() == nullptr)
            status = STATUS_DEVICE_REMOVED;
        else if (IsStreamRequest(code))
            status = STATUS_INVALID_DEVICE_REQUEST; // a filter has no stream
        else if (code == IOCTL_KS_ENABLE_EVENT)
            status = EnableEvent(held, hold.Filter(), captured, data);
        else if (code == IOCTL_KS_DISABLE_EVENT)
            status = DisableEvent(held, hold.Filter(), captured);
        else
            status = Platform::Ks::PropertyRequest(hold.Filter(), captured, data, &written);
    }
    if (status == STATUS_PENDING && overlapped != nullptr) {
        LastStatus = status;
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    return Finish(status, written, returned, overlapped);
}

BOOL GetOverlappedResult(HANDLE, OVERLAPPED* overlapped, DWORD* transferred, BOOL wait)
{
    if (overlapped == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    NTSTATUS status = LoadOverlapped(overlapped);
    while (status == STATUS_PENDING && wait) {
        if (WaitForSingleObject(overlapped->hEvent, INFINITE) != WAIT_OBJECT_0)
            break;
        status = LoadOverlapped(overlapped);
    }
    if (status == STATUS_PENDING) {
        SetLastError(wait ? ERROR_INVALID_PARAMETER : ERROR_IO_INCOMPLETE);
        return FALSE;
    }
    if (transferred != nullptr)
        *transferred = static_cast<DWORD>(overlapped->InternalHigh);
    if (status != STATUS_SUCCESS) {
        SetLastError(ErrorFromStatus(status));
        return FALSE;
    }
    return TRUE;
}

DWORD KsCreatePin(HANDLE filter, const KSPIN_CONNECT* connect, ACCESS_MASK, HANDLE* pin)
{
    if (pin != nullptr)
        *pin = INVALID_HANDLE_VALUE;
    if (connect == nullptr || pin == nullptr)
        return ERROR_INVALID_PARAMETER;
    KSDATAFORMAT header{};
    std::memcpy(&header, connect + 1, sizeof header);
    if (header.FormatSize < sizeof header || header.FormatSize > Platform::DriverService::MaxDataLength)
        return ERROR_INVALID_PARAMETER;
    const std::span<const uint8_t> format(reinterpret_cast<const uint8_t*>(connect + 1), header.FormatSize);
    // The kernel status stays for LastDeviceStatus: the error cannot tell a format refused.
    NTSTATUS status = STATUS_SUCCESS;
    if (Platform::DriverService::IsServiceFile(filter)) {
        *pin = Platform::DriverService::OpenServicePin(filter, connect->PinId, format, &status);
        LastStatus = status;
        return *pin != INVALID_HANDLE_VALUE ? ERROR_SUCCESS : static_cast<DWORD>(ErrorFromStatus(status));
    }
    *pin = CreateLocalPin(filter, connect->PinId, format, &status);
    LastStatus = status;
    return *pin != INVALID_HANDLE_VALUE ? ERROR_SUCCESS : static_cast<DWORD>(ErrorFromStatus(status));
}
