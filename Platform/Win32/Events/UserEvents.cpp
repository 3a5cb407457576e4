#include "Platform/Win32/Events/UserEvents.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>

#include "Platform/Kernel/Kernel.h"
#include "Platform/Win32/Events/SharedEvent.h"
#include "Platform/Win32/Transport/DriverTransport.h"

namespace Platform::Win32 {

namespace {

class UserEvent final : public Win32Object {
public:
    UserEvent(bool manualReset, bool initialState)
    {
        KeInitializeEvent(&Event, manualReset ? NotificationEvent : SynchronizationEvent, initialState);
        // A program of the driver service keeps the state where the service can set it.
        if (DriverServiceSelected())
            Shared = std::make_unique<SharedEvent>(manualReset, initialState);
    }
    KEVENT Event{};
    std::unique_ptr<SharedEvent> Shared;
};

// A handle with fewer rights than the event's creator has: the same object.
class RestrictedEvent final : public Win32Object {
public:
    RestrictedEvent(std::shared_ptr<UserEvent> event, ACCESS_MASK access) : Event(std::move(event)), Access(access) {}
    std::shared_ptr<UserEvent> Event;
    ACCESS_MASK Access;
};

// The event a handle names, for the kernel: checked for its type and for the
// access the handle grants, as ObReferenceObjectByHandle checks them.
NTSTATUS ResolveEvent(HANDLE handle, ACCESS_MASK access, POBJECT_TYPE type, std::shared_ptr<UserEvent>& event)
{
    std::shared_ptr<Win32Object> named = ReferenceHandle(handle);
    if (!named)
        return STATUS_INVALID_HANDLE;
    event = std::dynamic_pointer_cast<UserEvent>(named);
    ACCESS_MASK granted = EVENT_ALL_ACCESS;
    if (auto restricted = std::dynamic_pointer_cast<RestrictedEvent>(named)) {
        event = restricted->Event;
        granted = restricted->Access;
    }
    if (!event || type != ExEventObjectType)
        return STATUS_OBJECT_TYPE_MISMATCH;
    if ((granted & access) != access)
        return STATUS_ACCESS_DENIED;
    return STATUS_SUCCESS;
}

// Resolves this process's handles for the kernel and keeps every referenced
// event alive until its last kernel reference is dropped. The driver service
// has a resolver of its programs' handles beside it, which this one never
// replaces.
class EventResolver final : public Kernel::UserHandleResolver {
public:
    NTSTATUS Reference(HANDLE handle, ACCESS_MASK access, POBJECT_TYPE type, PVOID* object) override
    {
        std::shared_ptr<UserEvent> event;
        if (const NTSTATUS status = ResolveEvent(handle, access, type, event); !NT_SUCCESS(status))
            return status;
        std::lock_guard hold(lock_);
        Held& held = held_[&event->Event];
        held.Event = event;
        ++held.Count;
        *object = &event->Event;
        return STATUS_SUCCESS;
    }

    bool Dereference(PVOID object) override
    {
        std::shared_ptr<UserEvent> last;
        std::lock_guard hold(lock_);
        auto it = held_.find(object);
        if (it == held_.end())
            return false;
        if (--it->second.Count == 0) {
            last = std::move(it->second.Event);
            held_.erase(it);
        }
        return true;
    }

private:
    struct Held {
        std::shared_ptr<UserEvent> Event;
        LONG Count = 0;
    };
    std::mutex lock_;
    std::map<PVOID, Held> held_;
};

std::shared_ptr<UserEvent> EventOf(HANDLE handle, ACCESS_MASK access)
{
    std::shared_ptr<Win32Object> named = ReferenceHandle(handle);
    if (auto event = std::dynamic_pointer_cast<UserEvent>(named))
        return event;
    if (auto restricted = std::dynamic_pointer_cast<RestrictedEvent>(named)) {
        if ((restricted->Access & access) == access)
            return restricted->Event;
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

void InstallResolver()
{
    static EventResolver resolver;
    static std::once_flag once;
    std::call_once(once, [] { Kernel::SetUserHandleResolver(&resolver); });
}

} // namespace

HANDLE DuplicateEventHandle(HANDLE handle, ACCESS_MASK access)
{
    std::shared_ptr<UserEvent> event = EventOf(handle, 0);
    if (!event)
        return nullptr;
    return OpenHandle(std::make_shared<RestrictedEvent>(event, access));
}

NTSTATUS ShareEventHandle(HANDLE handle, ACCESS_MASK access, int* fd)
{
    *fd = -1;
    std::shared_ptr<UserEvent> event;
    if (const NTSTATUS status = ResolveEvent(handle, access, ExEventObjectType, event); !NT_SUCCESS(status))
        return status;
    if (!event->Shared || !event->Shared->IsValid())
        return STATUS_OBJECT_TYPE_MISMATCH;
    // A copy of the descriptor: the program may close the event while the copy travels.
    *fd = ::fcntl(event->Shared->ShareFd(), F_DUPFD_CLOEXEC, 0);
    return *fd >= 0 ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

std::shared_ptr<Win32Object> HoldEventToSet(HANDLE handle) { return EventOf(handle, EVENT_MODIFY_STATE); }

void SetHeldEvent(const std::shared_ptr<Win32Object>& held)
{
    auto* event = dynamic_cast<UserEvent*>(held.get());
    if (event == nullptr)
        return;
    if (event->Shared)
        event->Shared->Set();
    else
        KeSetEvent(&event->Event, 0, FALSE);
}

} // namespace Platform::Win32

using namespace Platform::Win32;

HANDLE CreateEventA(PVOID securityAttributes, BOOL manualReset, BOOL initialState, const char* name)
{
    if (securityAttributes != nullptr || name != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    InstallResolver();
    auto event = std::make_shared<UserEvent>(manualReset != FALSE, initialState != FALSE);
    // An event the service cannot reach would never wake a waiter on its service's sets: none
    // is made, and the caller is told what ran out.
    if (event->Shared && !event->Shared->IsValid()) {
        const int failure = event->Shared->Failure();
        SetLastError(failure == EMFILE || failure == ENFILE ? ERROR_TOO_MANY_OPEN_FILES : ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return OpenHandle(std::move(event));
}

BOOL SetEvent(HANDLE handle)
{
    std::shared_ptr<UserEvent> event = EventOf(handle, EVENT_MODIFY_STATE);
    if (!event)
        return FALSE;
    if (event->Shared) {
        event->Shared->Set();
        return TRUE;
    }
    KeSetEvent(&event->Event, 0, FALSE);
    return TRUE;
}

BOOL ResetEvent(HANDLE handle)
{
    std::shared_ptr<UserEvent> event = EventOf(handle, EVENT_MODIFY_STATE);
    if (!event)
        return FALSE;
    if (event->Shared) {
        event->Shared->Reset();
        return TRUE;
    }
    KeClearEvent(&event->Event);
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    // Threads and other waitable objects answer for themselves.
    if (const auto waitable = std::dynamic_pointer_cast<Platform::Win32::Win32Waitable>(
            Platform::Win32::ReferenceHandle(handle)))
        return waitable->WaitFor(milliseconds);
    std::shared_ptr<UserEvent> event = EventOf(handle, SYNCHRONIZE);
    if (!event)
        return WAIT_FAILED;
    if (event->Shared)
        return event->Shared->Wait(milliseconds == INFINITE ? -1 : static_cast<int64_t>(milliseconds)) ? WAIT_OBJECT_0
                                                                                                        : WAIT_TIMEOUT;
    LARGE_INTEGER timeout;
    timeout.QuadPart = -static_cast<LONGLONG>(milliseconds) * 10000;
    const NTSTATUS status = KeWaitForSingleObject(&event->Event, Executive, UserMode, FALSE,
                                                  milliseconds == INFINITE ? nullptr : &timeout);
    return status == STATUS_TIMEOUT ? WAIT_TIMEOUT : WAIT_OBJECT_0;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // The events are held for the whole wait, so closing a handle meanwhile
    // cannot free what the wait looks at.
    std::array<std::shared_ptr<UserEvent>, MAXIMUM_WAIT_OBJECTS> events;
    std::array<PVOID, MAXIMUM_WAIT_OBJECTS> objects{};
    for (DWORD i = 0; i < count; ++i) {
        events[i] = EventOf(handles[i], SYNCHRONIZE);
        if (!events[i])
            return WAIT_FAILED;
        objects[i] = &events[i]->Event;
    }
    // The events of a program of the driver service are set from the service
    // through their descriptors: the wait is on those.
    if (events[0]->Shared) {
        std::array<SharedEvent*, MAXIMUM_WAIT_OBJECTS> shared{};
        for (DWORD i = 0; i < count; ++i) {
            shared[i] = events[i]->Shared.get();
            if (shared[i] == nullptr || !shared[i]->IsValid()) {
                SetLastError(ERROR_INVALID_HANDLE);
                return WAIT_FAILED;
            }
        }
        const int signalled = SharedEvent::WaitMany(std::span(shared.data(), count), waitAll != FALSE,
                                                    milliseconds == INFINITE ? -1 : static_cast<int64_t>(milliseconds));
        return signalled < 0 ? WAIT_TIMEOUT : WAIT_OBJECT_0 + static_cast<DWORD>(signalled);
    }
    std::array<KWAIT_BLOCK, MAXIMUM_WAIT_OBJECTS> blocks{};
    LARGE_INTEGER timeout;
    timeout.QuadPart = -static_cast<LONGLONG>(milliseconds) * 10000;
    const NTSTATUS status = KeWaitForMultipleObjects(count, objects.data(), waitAll ? WaitAll : WaitAny, Executive,
                                                     UserMode, FALSE, milliseconds == INFINITE ? nullptr : &timeout,
                                                     blocks.data());
    if (status == STATUS_TIMEOUT)
        return WAIT_TIMEOUT;
    if (status >= STATUS_WAIT_0 && status < STATUS_WAIT_0 + static_cast<NTSTATUS>(count))
        return WAIT_OBJECT_0 + static_cast<DWORD>(status - STATUS_WAIT_0);
    return WAIT_FAILED;
}
