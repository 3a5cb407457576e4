/*
 * Counts the users of a device in IoCount, which starts at 1 for the lock itself. Removal sets the
 * flag, gives up the caller's count and the lock's own, and waits if others remain; whoever later
 * brings the count to 0 sets the event.
 */
#include "Platform/Kernel/RemoveLock.h"

#include "Platform/Kernel/Interlocked.h"

#include <atomic>

namespace {

std::atomic_ref<BOOLEAN> RemovedFlag(PIO_REMOVE_LOCK lock)
{
    return std::atomic_ref<BOOLEAN>(lock->Removed);
}

} // namespace

void IoInitializeRemoveLockEx(PIO_REMOVE_LOCK lock, ULONG, ULONG, ULONG, ULONG)
{
    lock->Removed = FALSE;
    lock->Reserved[0] = lock->Reserved[1] = lock->Reserved[2] = 0;
    lock->IoCount = 1;
    KeInitializeEvent(&lock->RemoveEvent, NotificationEvent, FALSE);
}

NTSTATUS IoAcquireRemoveLockEx(PIO_REMOVE_LOCK removeLock, PVOID, PCSTR, ULONG, ULONG)
{
    // Counts first and checks the flag second. In the other order, removal could finish between
    // the check and the increment.
    InterlockedIncrement(&removeLock->IoCount);
    if (RemovedFlag(removeLock).load()) {
        // The brief count may be the one removal is waiting for, so undoing it must signal too.
        if (InterlockedDecrement(&removeLock->IoCount) == 0)
            KeSetEvent(&removeLock->RemoveEvent, IO_NO_INCREMENT, FALSE);
        return STATUS_DELETE_PENDING;
    }
    return STATUS_SUCCESS;
}

void IoReleaseRemoveLockEx(PIO_REMOVE_LOCK removeLock, PVOID, ULONG)
{
    if (InterlockedDecrement(&removeLock->IoCount) == 0)
        KeSetEvent(&removeLock->RemoveEvent, IO_NO_INCREMENT, FALSE);
}

void IoReleaseRemoveLockAndWaitEx(PIO_REMOVE_LOCK removeLock, PVOID, ULONG)
{
    Platform::Kernel::RequireBelowDispatch("IoReleaseRemoveLockAndWait");
    RemovedFlag(removeLock).store(TRUE);
    InterlockedDecrement(&removeLock->IoCount); // the caller's acquisition
    // With one other holder IoCount goes 3, 2, 1 and this waits; with none it goes 2, 1, 0 and
    // returns at once.
    if (InterlockedDecrement(&removeLock->IoCount) > 0) // the lock's own count
        KeWaitForSingleObject(&removeLock->RemoveEvent, Executive, KernelMode, FALSE, nullptr);
}
