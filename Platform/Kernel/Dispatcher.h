// Waitable kernel objects (events, mutexes, timers) and the waits on them.
// One dispatcher lock guards the state of every such object, as in the
// kernel, so a wait on several objects sees and takes them consistently;
// timeouts go through the project clock.
#pragma once

#include "Platform/Kernel/Irql.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

// The common head of every waitable object.
struct DISPATCHER_HEADER {
    UCHAR Type;
    UCHAR Signalling;
    UCHAR Size;
    UCHAR Reserved1;
    LONG SignalState;
    void* WaitListHead[2]; // keeps the kernel's object sizes; waiters are not listed here
};
static_assert(sizeof(DISPATCHER_HEADER) == 24);

enum WAIT_TYPE : int32_t { WaitAll = 0, WaitAny = 1 };

enum KWAIT_REASON : int32_t {
    Executive = 0,
    FreePage = 1,
    PageIn = 2,
    PoolAllocation = 3,
    DelayExecution = 4,
    Suspended = 5,
    UserRequest = 6,
};

// Wait blocks are bookkeeping of the kernel's own; callers only supply room.
struct KWAIT_BLOCK {
    void* Reserved[6];
};
using PKWAIT_BLOCK = KWAIT_BLOCK*;

constexpr ULONG THREAD_WAIT_OBJECTS = 3;
constexpr ULONG MAXIMUM_WAIT_OBJECTS = 64;

// timeout: null waits forever; negative is relative (100 ns units);
// positive is absolute on the clock's 100-ns time; zero only tests the state.
// Returns STATUS_SUCCESS / STATUS_WAIT_0 + index, or STATUS_TIMEOUT. A
// non-zero timeout at DISPATCH_LEVEL stops the process.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON waitReason, KPROCESSOR_MODE waitMode, BOOLEAN alertable,
                               PLARGE_INTEGER timeout);
NTSTATUS KeWaitForMultipleObjects(ULONG count, PVOID object[], WAIT_TYPE waitType, KWAIT_REASON waitReason,
                                  KPROCESSOR_MODE waitMode, BOOLEAN alertable, PLARGE_INTEGER timeout,
                                  PKWAIT_BLOCK waitBlockArray);

namespace Platform::Kernel {

// Object kinds kept in DISPATCHER_HEADER::Type.
enum class DispatcherType : UCHAR {
    NotificationEvent = 0,
    SynchronizationEvent = 1,
    Mutex = 2,
    NotificationTimer = 8,
    SynchronizationTimer = 9,
};

// The dispatcher lock. A change that may satisfy a wait is made under the
// lock and followed by WakeWaiters(object), outside it: only the threads that
// wait for that object wake. (A wake for every change would wake every
// waiting thread of the process at each period of a stream, and a real-time
// thread that signals could be held up by ordinary threads it woke.) The
// object is only compared, never read: its waiters may free it at once.
std::mutex& DispatcherLock();
void WakeWaiters(const void* object);

// Test support: blocks until at least count threads wait in
// KeWaitForSingleObject / KeWaitForMultipleObjects for objects that were not
// signalled; false when that did not happen within realLimit.
bool WaitForBlockedWaiters(size_t count, std::chrono::milliseconds realLimit = std::chrono::seconds(10));

} // namespace Platform::Kernel
