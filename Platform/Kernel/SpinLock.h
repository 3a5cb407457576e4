// Kernel spin locks: real mutual exclusion between threads, cheap when
// uncontended (the uncontended acquire and release are inline: a compare-exchange
// and a store besides the level change). The lock word holds the owning thread,
// so acquiring a lock the thread already holds, or releasing one it does not,
// stops loudly.
#pragma once

#include "Platform/Kernel/Irql.h"

#include <atomic>

using KSPIN_LOCK = ULONG_PTR;
using PKSPIN_LOCK = KSPIN_LOCK*;

struct KSPIN_LOCK_QUEUE {
    KSPIN_LOCK_QUEUE* Next;
    PKSPIN_LOCK Lock;
};

// Lives on the acquirer's stack between acquire and release.
struct KLOCK_QUEUE_HANDLE {
    KSPIN_LOCK_QUEUE LockQueue;
    KIRQL OldIrql;
};
using PKLOCK_QUEUE_HANDLE = KLOCK_QUEUE_HANDLE*;

namespace Platform::Kernel::SpinLockDetail {

// A lock word holds its owner: the address of a byte of the owning thread's own. Reading it
// is one instruction, and constinit spares the accesses from other files the check for a
// thread-local initialiser.
extern thread_local constinit char lockOwner;
inline ULONG_PTR Self() { return reinterpret_cast<ULONG_PTR>(&lockOwner); }

inline bool TryAcquire(PKSPIN_LOCK lock, ULONG_PTR self)
{
    std::atomic_ref<ULONG_PTR> word(*lock);
    ULONG_PTR expected = 0;
    return word.compare_exchange_strong(expected, self, std::memory_order_acquire, std::memory_order_relaxed);
}

// The waiting path, out of line: the uncontended pair is inlined into its callers.
void AcquireContended(PKSPIN_LOCK lock, ULONG_PTR self);
[[noreturn]] void ReleasedByForeignThread(PKSPIN_LOCK lock);
void RequireDispatch(const char* what);

inline void Acquire(PKSPIN_LOCK lock)
{
    const ULONG_PTR self = Self();
    if (!TryAcquire(lock, self)) [[unlikely]]
        AcquireContended(lock, self);
}

inline void Release(PKSPIN_LOCK lock)
{
    std::atomic_ref<ULONG_PTR> word(*lock);
    if (word.load(std::memory_order_relaxed) != Self()) [[unlikely]]
        ReleasedByForeignThread(lock);
    word.store(0, std::memory_order_release);
}

} // namespace Platform::Kernel::SpinLockDetail

inline void KeInitializeSpinLock(PKSPIN_LOCK spinLock)
{
    std::atomic_ref<ULONG_PTR>(*spinLock).store(0, std::memory_order_relaxed);
}

// Raise to DISPATCH_LEVEL and acquire; release restores the saved level.
inline void KeAcquireSpinLock(PKSPIN_LOCK spinLock, PKIRQL oldIrql)
{
    KeRaiseIrql(DISPATCH_LEVEL, oldIrql);
    Platform::Kernel::SpinLockDetail::Acquire(spinLock);
}

inline void KeReleaseSpinLock(PKSPIN_LOCK spinLock, KIRQL newIrql)
{
    Platform::Kernel::SpinLockDetail::Release(spinLock);
    KeLowerIrql(newIrql);
}

inline KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK spinLock)
{
    KIRQL old;
    KeAcquireSpinLock(spinLock, &old);
    return old;
}

// The caller is already at DISPATCH_LEVEL (checked).
inline void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK spinLock)
{
    Platform::Kernel::SpinLockDetail::RequireDispatch("KeAcquireSpinLockAtDpcLevel");
    Platform::Kernel::SpinLockDetail::Acquire(spinLock);
}

inline void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK spinLock)
{
    Platform::Kernel::SpinLockDetail::Release(spinLock);
}

inline BOOLEAN KeTryToAcquireSpinLockAtDpcLevel(PKSPIN_LOCK spinLock)
{
    Platform::Kernel::SpinLockDetail::RequireDispatch("KeTryToAcquireSpinLockAtDpcLevel");
    return Platform::Kernel::SpinLockDetail::TryAcquire(spinLock, Platform::Kernel::SpinLockDetail::Self()) ? TRUE
                                                                                                            : FALSE;
}

inline void KeAcquireInStackQueuedSpinLock(PKSPIN_LOCK spinLock, PKLOCK_QUEUE_HANDLE lockHandle)
{
    KeRaiseIrql(DISPATCH_LEVEL, &lockHandle->OldIrql);
    Platform::Kernel::SpinLockDetail::Acquire(spinLock);
    lockHandle->LockQueue.Next = nullptr;
    lockHandle->LockQueue.Lock = spinLock;
}

inline void KeReleaseInStackQueuedSpinLock(PKLOCK_QUEUE_HANDLE lockHandle)
{
    Platform::Kernel::SpinLockDetail::Release(lockHandle->LockQueue.Lock);
    KeLowerIrql(lockHandle->OldIrql);
}

inline void KeAcquireInStackQueuedSpinLockAtDpcLevel(PKSPIN_LOCK spinLock, PKLOCK_QUEUE_HANDLE lockHandle)
{
    Platform::Kernel::SpinLockDetail::RequireDispatch("KeAcquireInStackQueuedSpinLockAtDpcLevel");
    Platform::Kernel::SpinLockDetail::Acquire(spinLock);
    lockHandle->LockQueue.Next = nullptr;
    lockHandle->LockQueue.Lock = spinLock;
}

inline void KeReleaseInStackQueuedSpinLockFromDpcLevel(PKLOCK_QUEUE_HANDLE lockHandle)
{
    Platform::Kernel::SpinLockDetail::Release(lockHandle->LockQueue.Lock);
}

namespace Platform::Kernel {

// True when some thread holds the lock (for assertions in tests).
bool IsSpinLockHeld(PKSPIN_LOCK spinLock);

} // namespace Platform::Kernel
