/*
 * Blocks threads on kernel objects using one process-wide lock and a list of the waits in
 * progress. A wait links a block from its own stack, sleeps on that block's condition until its
 * objects are signalled or the deadline passes, then unlinks itself and takes the signals. Code
 * that changes an object does so under the same lock, releases it and calls WakeWaiters, which
 * notifies the blocks that list the object.
 */
#include "Platform/Kernel/Dispatcher.h"

#include "Platform/Clock/Clock.h"
#include "Platform/Clock/LatencyTrace.h"
#include "Platform/Clock/SystemThreads.h"
#include "Platform/Kernel/BugCheck.h"
#include "Platform/Kernel/Mutex.h"
#include "Platform/Kernel/Time.h"

#include <atomic>

namespace Platform::Kernel {
namespace {

// One waiting thread: the objects it waits for and the condition it sleeps
// on, linked into the dispatcher's list (under its lock) for the wait.
struct WaitBlock {
    // Points at the caller's array, not a copy; it stays valid because the caller is inside the
    // wait while the block is linked.
    PVOID* Objects = nullptr;
    ULONG Count = 0;
    std::condition_variable Changed;
    WaitBlock* Next = nullptr;
    WaitBlock* Previous = nullptr;
};

struct DispatcherState {
    std::mutex Lock;
    WaitBlock* Waiting = nullptr;
    // Atomic because WakeWaiters reads it without the lock.
    std::atomic<int> Waiters{0};
    size_t Blocked = 0; // threads that found their objects not signalled and wait
    std::condition_variable BlockedChanged;
};

DispatcherState& State()
{
    // Never destroyed: objects outlive static order.
    static DispatcherState* state = [] {
        auto* made = new DispatcherState;
        SystemThreads::InheritPriority(made->Lock);
        return made;
    }();
    return *state;
}

DispatcherType TypeOf(const DISPATCHER_HEADER* header)
{
    return static_cast<DispatcherType>(header->Type);
}

bool IsSignaledFor(DISPATCHER_HEADER* header, PKTHREAD thread)
{
    // The owner passes even at zero or below, which lets it acquire its mutex again without
    // deadlock.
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
        // From a state of 1, the first acquisition leaves 0 and a second by the same thread leaves
        // -1.
        --header->SignalState;
        reinterpret_cast<KMUTEX*>(header)->OwnerThread = thread;
        break;
    // Notification events and timers stay signalled, so one set releases every waiter.
    default:
        break;
    }
}

} // namespace

std::mutex& DispatcherLock()
{
    return State().Lock;
}

void WakeWaiters(const void* object)
{
    DispatcherState& s = State();
    // Skipping the lock loses no wake: a waiter raises the count under the lock before it first
    // tests its objects, so one not yet counted will see the change already made.
    if (s.Waiters.load() == 0)
        return;
    std::lock_guard guard(s.Lock);
    for (WaitBlock* block = s.Waiting; block != nullptr; block = block->Next) {
        for (ULONG i = 0; i < block->Count; ++i) {
            if (block->Objects[i] == object) {
                block->Changed.notify_one();
                break;
            }
        }
    }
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
    // WaitAny picks the lowest signalled index: with objects 1 and 2 signalled, satisfied is 1 and
    // object 2 keeps its signal. WaitAll needs all of them signalled at the same moment and takes
    // none until then.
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
        // The flag counts this thread once, however often the predicate runs; a poll never counts
        // as blocked.
        if (!blocked && !poll) {
            blocked = true;
            ++s.Blocked;
            s.BlockedChanged.notify_all();
        }
        return false;
    };
    // The block lives in this stack frame, so it has to be unlinked before any return, the timeout
    // one included.
    WaitBlock block;
    block.Objects = objects;
    block.Count = count;
    block.Next = s.Waiting;
    if (s.Waiting != nullptr)
        s.Waiting->Previous = &block;
    s.Waiting = &block;
    ++s.Waiters;
    const bool ok = Clock::WaitUntil(lock, block.Changed, deadline, ready);
    --s.Waiters;
    if (block.Previous != nullptr)
        block.Previous->Next = block.Next;
    else
        s.Waiting = block.Next;
    if (block.Next != nullptr)
        block.Next->Previous = block.Previous;
    if (blocked)
        --s.Blocked;
    // A wait that timed out consumes nothing, not even the objects of a WaitAll that were
    // signalled.
    if (!ok)
        return STATUS_TIMEOUT;
    if (waitType == WaitAny) {
        Consume(header(satisfied), self);
        LatencyTrace::Mark(LatencyTrace::Point::WaitWoken, reinterpret_cast<intptr_t>(objects[satisfied]));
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
    // With no objects, WaitAll would succeed at once and WaitAny could never be satisfied.
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS)
        Platform::Kernel::BugCheck("KeWaitForMultipleObjects with %u objects", count);
    // The array is only checked for presence; the wait uses its own block instead.
    if (count > THREAD_WAIT_OBJECTS && !waitBlockArray)
        Platform::Kernel::BugCheck("KeWaitForMultipleObjects with %u objects needs a wait block array", count);
    return Platform::Kernel::Wait(count, object, waitType, timeout, "KeWaitForMultipleObjects");
}
