#include "Platform/Kernel/SpinLock.h"

#include "Platform/Kernel/BugCheck.h"

#include <chrono>
#include <thread>

namespace Platform::Kernel::SpinLockDetail {

thread_local constinit char lockOwner = 0;

// Test-and-test-and-set. After a short spin the waiter yields: unlike a real
// processor at DISPATCH_LEVEL, the holder here can be preempted, and burning
// the waiter's time slice would only delay it.
void AcquireContended(PKSPIN_LOCK lock, ULONG_PTR self)
{
    std::atomic_ref<ULONG_PTR> word(*lock);
    if (word.load(std::memory_order_relaxed) == self)
        BugCheck("spin lock %p acquired again by the thread that holds it", static_cast<void*>(lock));
    for (unsigned spins = 0;; ++spins) {
        if (word.load(std::memory_order_relaxed) == 0 && TryAcquire(lock, self))
            return;
        // A yield hands the processor only to threads of the same or a higher
        // priority: a real-time thread (the ASIO buffer switch) waiting for a
        // holder of normal priority on its own processor would spin until the
        // scheduler's real-time throttling stops it, for up to a second. A
        // wait that lasts sleeps for a moment, which lets any holder run.
        if (spins >= 1024)
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        else if (spins >= 64)
            std::this_thread::yield();
    }
}

void ReleasedByForeignThread(PKSPIN_LOCK lock)
{
    BugCheck("spin lock %p released by a thread that does not hold it", static_cast<void*>(lock));
}

void RequireDispatch(const char* what)
{
    if (KeGetCurrentIrql() < DISPATCH_LEVEL)
        BugCheck("%s at IRQL %u: the caller must be at DISPATCH_LEVEL", what, KeGetCurrentIrql());
}

} // namespace Platform::Kernel::SpinLockDetail

bool Platform::Kernel::IsSpinLockHeld(PKSPIN_LOCK spinLock)
{
    return std::atomic_ref<ULONG_PTR>(*spinLock).load(std::memory_order_relaxed) != 0;
}
