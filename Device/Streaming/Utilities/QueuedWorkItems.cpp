/*
 * Counts work items in flight so that an owner's teardown can wait for them. Queue allocates a
 * context that carries the work item and its owner, counts it and hands it to the system; the
 * routine reads the owner, frees the context and ends with Done. The last Done wakes a waiter
 * through an event on the waiter's own stack, published in Drained under the lock.
 */
#include "Device/Streaming/Utilities/QueuedWorkItems.h"

namespace {

// The work item running on this thread, so that a wait from inside it does
// not wait for itself.
thread_local const QueuedWorkItems* runningItem = nullptr;

} // namespace

void QueuedWorkItems::Initialize()
{
    KeInitializeSpinLock(&Lock);
    Pending = 0;
    Drained = nullptr;
}

void QueuedWorkItems::Add()
{
    KLOCK_QUEUE_HANDLE handle;
    KeAcquireInStackQueuedSpinLock(&Lock, &handle);
    ++Pending;
    KeReleaseInStackQueuedSpinLock(&handle);
}

namespace {

struct QueuedWork {
    PIO_WORKITEM Item;
    void* Owner;
};

} // namespace

bool QueuedWorkItems::Queue(PDEVICE_OBJECT device, PIO_WORKITEM_ROUTINE routine, void* owner, ULONG tag)
{
    auto* work = static_cast<QueuedWork*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(QueuedWork), tag));
    // A null item covers both failures, so only the context can be left to free.
    const PIO_WORKITEM item = work ? IoAllocateWorkItem(device) : nullptr;
    if (!item) {
        if (work)
            ExFreePoolWithTag(work, tag);
        return false;
    }
    *work = {item, owner};
    // Counted first, because the routine may run and reach Done before IoQueueWorkItem returns;
    // counting later would take Pending below zero.
    Add();
    IoQueueWorkItem(item, routine, DelayedWorkQueue, work);
    return true;
}

void* QueuedWorkItems::OwnerOf(PVOID context)
{
    return static_cast<QueuedWork*>(context)->Owner;
}

void QueuedWorkItems::Free(PVOID context, ULONG tag)
{
    auto* work = static_cast<QueuedWork*>(context);
    IoFreeWorkItem(work->Item);
    ExFreePoolWithTag(work, tag);
}

void QueuedWorkItems::Done()
{
    KLOCK_QUEUE_HANDLE handle;
    KeAcquireInStackQueuedSpinLock(&Lock, &handle);
    // Drained is copied under the lock, since the members may not be touched once it is released.
    const PKEVENT drained = --Pending == 0 ? Drained : nullptr;
    KeReleaseInStackQueuedSpinLock(&handle);
    if (drained != nullptr)
        KeSetEvent(drained, IO_NO_INCREMENT, FALSE);
}

void QueuedWorkItems::Enter() { runningItem = this; }

void QueuedWorkItems::Leave() { runningItem = nullptr; }

void QueuedWorkItems::WaitForNone()
{
    if (KeGetCurrentIrql() != PASSIVE_LEVEL || runningItem == this)
        return;
    KEVENT drained;
    KeInitializeEvent(&drained, NotificationEvent, FALSE);
    KLOCK_QUEUE_HANDLE handle;
    // Testing the count and publishing the event under one lock keeps the last Done from slipping
    // between them, which would leave this wait without a signal.
    KeAcquireInStackQueuedSpinLock(&Lock, &handle);
    const bool wait = Pending != 0;
    if (wait)
        Drained = &drained;
    KeReleaseInStackQueuedSpinLock(&handle);
    if (!wait)
        return;
    KeWaitForSingleObject(&drained, Executive, KernelMode, FALSE, nullptr);
    KeAcquireInStackQueuedSpinLock(&Lock, &handle);
    Drained = nullptr;
    KeReleaseInStackQueuedSpinLock(&handle);
}
