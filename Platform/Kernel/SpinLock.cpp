#include "Platform/Kernel/SpinLock.h"

#include "Platform/Kernel/BugCheck.h"

#include <atomic>
#include <thread>

namespace {

ULONG_PTR Self()
{
    return reinterpret_cast<ULONG_PTR>(KeGetCurrentThread());
}

bool TryAcquire(PKSPIN_LOCK lock, ULONG_PTR self)
{
    std::atomic_ref<ULONG_PTR> word(*lock);
    ULONG_PTR expected = 0;
    return word.compare_exchange_strong(expected, self, std::memory_order_acquire, std::memory_order_relaxed);
}

// Test-and-test-and-set. After a short spin the waiter yields: unlike a real
// processor at DISPATCH_LEVEL, the holder here can be preempted, and burning
// the waiter's time slice would only delay it.
void Acquire(PKSPIN_LOCK lock)
{
    const ULONG_PTR self = Self();
    if (TryAcquire(lock, self))
        return;
    std::atomic_ref<ULONG_PTR> word(*lock);
    if (word.load(std::memory_order_relaxed) == self)
        Platform::Kernel::BugCheck("spin lock %p acquired again by the thread that holds it", static_cast<void*>(lock));
    for (unsigned spins = 0;; ++spins) {
        if (word.load(std::memory_order_relaxed) == 0 && TryAcquire(lock, self))
            return;
        if (spins >= 64)
            std::this_thread::yield();
    }
}

void Release(PKSPIN_LOCK lock)
{
    std::atomic_ref<ULONG_PTR> word(*lock);
    const ULONG_PTR owner = word.load(std::memory_order_relaxed);
    if (owner != Self())
        Platform::Kernel::BugCheck("spin lock %p released by a thread that does not hold it", static_cast<void*>(lock));
    word.store(0, std::memory_order_release);
}

void RequireDispatch(const char* what)
{
    if (KeGetCurrentIrql() < DISPATCH_LEVEL)
        Platform::Kernel::BugCheck("%s at IRQL %u: the caller must be at DISPATCH_LEVEL", what, KeGetCurrentIrql());
}

} // namespace

void KeInitializeSpinLock(PKSPIN_LOCK spinLock)
{
    std::atomic_ref<ULONG_PTR>(*spinLock).store(0, std::memory_order_relaxed);
}

void KeAcquireSpinLock(PKSPIN_LOCK spinLock, PKIRQL oldIrql)
{
    KeRaiseIrql(DISPATCH_LEVEL, oldIrql);
    Acquire(spinLock);
}

KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK spinLock)
{
    KIRQL old;
    KeAcquireSpinLock(spinLock, &old);
    return old;
}

void KeReleaseSpinLock(PKSPIN_LOCK spinLock, KIRQL newIrql)
{
    Release(spinLock);
    KeLowerIrql(newIrql);
}

void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK spinLock)
{
    RequireDispatch("KeAcquireSpinLockAtDpcLevel");
    Acquire(spinLock);
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK spinLock)
{
    Release(spinLock);
}

BOOLEAN KeTryToAcquireSpinLockAtDpcLevel(PKSPIN_LOCK spinLock)
{
    RequireDispatch("KeTryToAcquireSpinLockAtDpcLevel");
    return TryAcquire(spinLock, Self()) ? TRUE : FALSE;
}

void KeAcquireInStackQueuedSpinLock(PKSPIN_LOCK spinLock, PKLOCK_QUEUE_HANDLE lockHandle)
{
    KeRaiseIrql(DISPATCH_LEVEL, &lockHandle->OldIrql);
    Acquire(spinLock);
    lockHandle->LockQueue.Next = nullptr;
    lockHandle->LockQueue.Lock = spinLock;
}

void KeReleaseInStackQueuedSpinLock(PKLOCK_QUEUE_HANDLE lockHandle)
{
    Release(lockHandle->LockQueue.Lock);
    KeLowerIrql(lockHandle->OldIrql);
}

void KeAcquireInStackQueuedSpinLockAtDpcLevel(PKSPIN_LOCK spinLock, PKLOCK_QUEUE_HANDLE lockHandle)
{
    RequireDispatch("KeAcquireInStackQueuedSpinLockAtDpcLevel");
    Acquire(spinLock);
    lockHandle->LockQueue.Next = nullptr;
    lockHandle->LockQueue.Lock = spinLock;
}

void KeReleaseInStackQueuedSpinLockFromDpcLevel(PKLOCK_QUEUE_HANDLE lockHandle)
{
    Release(lockHandle->LockQueue.Lock);
}

bool Platform::Kernel::IsSpinLockHeld(PKSPIN_LOCK spinLock)
{
    return std::atomic_ref<ULONG_PTR>(*spinLock).load(std::memory_order_relaxed) != 0;
}
