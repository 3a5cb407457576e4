#include "Platform/Kernel/Dispatcher.h"

#include "Platform/Clock/Clock.h"
#include "Platform/Kernel/BugCheck.h"
#include "Platform/Kernel/Mutex.h"
#include "Platform/Kernel/Time.h"

#include <atomic>

namespace Platform::Kernel {
namespace {

struct DispatcherState {
    std::mutex Lock;
    std::condition_variable Changed;
    std::atomic<int> Waiters{0};
    size_t Blocked = 0; // threads that found their objects not signalled and wait
    std::condition_variable BlockedChanged;
};

DispatcherState& State()
{
    static DispatcherState* state = new DispatcherState; // never destroyed: objects outlive static order
    return *state;
}

DispatcherType TypeOf(const DISPATCHER_HEADER* header)
{
    return static_cast<DispatcherType>(header->Type);
}

bool IsSignaledFor(DISPATCHER_HEADER* header, PKTHREAD thread)
{
    if (TypeOf(header) == DispatcherType::Mutex)
        return header->SignalState > 0 || reinterpret_cast<KMUTEX*>(header)->OwnerThread == thread;
    return header->SignalState > 0;
}

// Takes what a satisfied wait takes: a synchronization object resets, a
// mutex gains one more acquisition by the waiting thread.
void Consume(DISPATCHER_HEADER* header, PKTHREAD thread)
{
    switch (TypeOf(header)) {
    case DispatcherType::SynchronizationEvent:
    case DispatcherType::SynchronizationTimer:
        header->SignalState = 0;
        break;
    case DispatcherType::Mutex:
        --header->SignalState;
        reinterpret_cast<KMUTEX*>(header)->OwnerThread = thread;
        break;
    default:
        break;
    }
}

} // namespace

std::mutex& DispatcherLock()
{
    return State().Lock;
}

void WakeWaiters()
{
    DispatcherState& s = State();
    if (s.Waiters.load() > 0)
        s.Changed.notify_all();
}

bool WaitForBlockedWaiters(size_t count, std::chrono::milliseconds realLimit)
{
    DispatcherState& s = State();
    std::unique_lock lock(s.Lock);
    return s.BlockedChanged.wait_for(lock, realLimit, [&] { return s.Blocked >= count; });
}

namespace {

NTSTATUS Wait(ULONG count, PVOID objects[], WAIT_TYPE waitType, PLARGE_INTEGER timeout, const char* what)
{
    if (!timeout || timeout->QuadPart != 0)
        RequireBelowDispatch(what);
    const Clock::time_point deadline = timeout ? DueTimeToClock(timeout->QuadPart) : Clock::Forever();
    const PKTHREAD self = KeGetCurrentThread();
    auto header = [&](ULONG i) { return static_cast<DISPATCHER_HEADER*>(objects[i]); };

    DispatcherState& s = State();
    std::unique_lock lock(s.Lock);
    ULONG satisfied = 0;
    const bool poll = timeout && timeout->QuadPart == 0;
    bool blocked = false;
    auto signalled = [&] {
        if (waitType == WaitAny) {
            for (ULONG i = 0; i < count; ++i) {
                if (IsSignaledFor(header(i), self)) {
                    satisfied = i;
                    return true;
                }
            }
            return false;
        }
        for (ULONG i = 0; i < count; ++i) {
            if (!IsSignaledFor(header(i), self))
                return false;
        }
        return true;
    };
    auto ready = [&] {
        if (signalled())
            return true;
        if (!blocked && !poll) {
            blocked = true;
            ++s.Blocked;
            s.BlockedChanged.notify_all();
        }
        return false;
    };
    ++s.Waiters;
    const bool ok = Clock::WaitUntil(lock, s.Changed, deadline, ready);
    --s.Waiters;
    if (blocked)
        --s.Blocked;
    if (!ok)
        return STATUS_TIMEOUT;
    if (waitType == WaitAny) {
        Consume(header(satisfied), self);
        return STATUS_WAIT_0 + static_cast<NTSTATUS>(satisfied);
    }
    for (ULONG i = 0; i < count; ++i)
        Consume(header(i), self);
    return STATUS_SUCCESS;
}

} // namespace
} // namespace Platform::Kernel

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER timeout)
{
    PVOID objects[1] = {object};
    return Platform::Kernel::Wait(1, objects, WaitAny, timeout, "KeWaitForSingleObject");
}

NTSTATUS KeWaitForMultipleObjects(ULONG count, PVOID object[], WAIT_TYPE waitType, KWAIT_REASON, KPROCESSOR_MODE,
                                  BOOLEAN, PLARGE_INTEGER timeout, PKWAIT_BLOCK waitBlockArray)
{
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS)
        Platform::Kernel::BugCheck("KeWaitForMultipleObjects with %u objects", count);
    if (count > THREAD_WAIT_OBJECTS && !waitBlockArray)
        Platform::Kernel::BugCheck("KeWaitForMultipleObjects with %u objects needs a wait block array", count);
    return Platform::Kernel::Wait(count, object, waitType, timeout, "KeWaitForMultipleObjects");
}
