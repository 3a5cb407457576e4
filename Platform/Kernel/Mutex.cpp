/*
 * Implements two kinds of mutex. A KMUTEX is a dispatcher object whose owner and signal state are
 * examined and changed under the dispatcher lock, with waiters woken after a final release. A
 * FAST_MUTEX settles the uncontended case with one interlocked operation on Count and uses its
 * event only to hand ownership to a waiter. Both identify the owner by KeGetCurrentThread, so the
 * thread that acquired must also release.
 */
#include "Platform/Kernel/Mutex.h"

#include "Platform/Kernel/BugCheck.h"
#include "Platform/Kernel/Interlocked.h"

using Platform::Kernel::DispatcherLock;

void KeInitializeMutex(PRKMUTEX mutex, ULONG)
{
    std::lock_guard guard(DispatcherLock());
    mutex->Header = {};
    mutex->Header.Type = static_cast<UCHAR>(Platform::Kernel::DispatcherType::Mutex);
    mutex->Header.Size = sizeof(KMUTEX) / sizeof(LONG);
    mutex->Header.SignalState = 1;
    mutex->OwnerThread = nullptr;
    mutex->Abandoned = FALSE;
    mutex->ApcDisable = 1;
}

LONG KeReleaseMutex(PRKMUTEX mutex, BOOLEAN)
{
    LONG previous;
    {
        std::lock_guard guard(DispatcherLock());
        if (mutex->OwnerThread != KeGetCurrentThread() || mutex->Header.SignalState > 0)
            Platform::Kernel::BugCheck("KeReleaseMutex of mutex %p by a thread that does not own it", static_cast<void*>(mutex));
        // Held twice, the state is -1: the first release makes it 0 and returns with the owner
        // unchanged, the second makes it 1 and frees the mutex.
        previous = mutex->Header.SignalState++;
        if (mutex->Header.SignalState < 1)
            return previous;
        mutex->OwnerThread = nullptr;
    }
    // Reached only by the final release, and only after the guard's scope has ended, so the
    // dispatcher lock is not held here.
    Platform::Kernel::WakeWaiters(mutex);
    return previous;
}

LONG KeReadStateMutex(PRKMUTEX mutex)
{
    std::lock_guard guard(DispatcherLock());
    return mutex->Header.SignalState;
}

void ExInitializeFastMutex(PFAST_MUTEX fastMutex)
{
    fastMutex->Count = 1;
    fastMutex->Owner = nullptr;
    fastMutex->Contention = 0;
    fastMutex->OldIrql = PASSIVE_LEVEL;
    KeInitializeEvent(&fastMutex->Event, SynchronizationEvent, FALSE);
}

void ExAcquireFastMutex(PFAST_MUTEX fastMutex)
{
    Platform::Kernel::RequireBelowDispatch("ExAcquireFastMutex");
    // Without this check the holder would wait for an event that only its own release sets. Owner
    // is read atomically because other threads may be storing to it.
    if (std::atomic_ref<PKTHREAD>(fastMutex->Owner).load() == KeGetCurrentThread())
        Platform::Kernel::BugCheck("fast mutex %p acquired again by the thread that holds it", static_cast<void*>(fastMutex));
    KIRQL old;
    KeRaiseIrql(APC_LEVEL, &old);
    // From 1 to 0 the mutex was free. Any lower result registers this thread as a waiter; the
    // release that wakes it leaves Count already including it, so it does not decrement again.
    if (InterlockedDecrement(&fastMutex->Count) != 0) {
        InterlockedIncrement(reinterpret_cast<LONG*>(&fastMutex->Contention));
        KeWaitForSingleObject(&fastMutex->Event, Executive, KernelMode, FALSE, nullptr);
    }
    std::atomic_ref<PKTHREAD>(fastMutex->Owner).store(KeGetCurrentThread());
    fastMutex->OldIrql = old;
}

BOOLEAN ExTryToAcquireFastMutex(PFAST_MUTEX fastMutex)
{
    KIRQL old;
    KeRaiseIrql(APC_LEVEL, &old);
    // A compare-exchange leaves Count alone on failure. A decrement would register a waiter that
    // never waits, and a release would then signal the event for nobody.
    if (InterlockedCompareExchange(&fastMutex->Count, 0, 1) != 1) {
        KeLowerIrql(old);
        return FALSE;
    }
    std::atomic_ref<PKTHREAD>(fastMutex->Owner).store(KeGetCurrentThread());
    fastMutex->OldIrql = old;
    return TRUE;
}

void ExReleaseFastMutex(PFAST_MUTEX fastMutex)
{
    if (std::atomic_ref<PKTHREAD>(fastMutex->Owner).load() != KeGetCurrentThread())
        Platform::Kernel::BugCheck("fast mutex %p released by a thread that does not hold it", static_cast<void*>(fastMutex));
    // OldIrql and Owner must be dealt with before Count is incremented: from then on the next
    // holder may overwrite both, and a late clear would erase its ownership.
    const auto old = static_cast<KIRQL>(fastMutex->OldIrql);
    std::atomic_ref<PKTHREAD>(fastMutex->Owner).store(nullptr);
    // A result of 1 means nobody waits. With one waiter Count goes from -1 to 0, and the
    // synchronization event lets exactly one thread through.
    if (InterlockedIncrement(&fastMutex->Count) != 1)
        KeSetEvent(&fastMutex->Event, IO_NO_INCREMENT, FALSE);
    KeLowerIrql(old);
}
