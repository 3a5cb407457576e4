#include "Device/Streaming/Utilities/TimerDrain.h"

namespace {

// The expiry work item running on this thread, so that a cancel from inside
// it does not wait for itself.
thread_local const QueuedExpiries* runningExpiry = nullptr;

} // namespace

void DrainTimerDpc(KDPC& dpc)
{
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        return;
    KeRemoveQueueDpc(&dpc);
    KeFlushQueuedDpcs();
}

void QueuedExpiries::Initialize()
{
    KeInitializeSpinLock(&Lock);
    Pending = 0;
    Drained = nullptr;
}

void QueuedExpiries::Add()
{
    KLOCK_QUEUE_HANDLE handle;
    KeAcquireInStackQueuedSpinLock(&Lock, &handle);
    ++Pending;
    KeReleaseInStackQueuedSpinLock(&handle);
}

void QueuedExpiries::Done()
{
    KLOCK_QUEUE_HANDLE handle;
    KeAcquireInStackQueuedSpinLock(&Lock, &handle);
    const PKEVENT drained = --Pending == 0 ? Drained : nullptr;
    KeReleaseInStackQueuedSpinLock(&handle);
    if (drained != nullptr)
        KeSetEvent(drained, IO_NO_INCREMENT, FALSE);
}

void QueuedExpiries::Enter() { runningExpiry = this; }

void QueuedExpiries::Leave() { runningExpiry = nullptr; }

void QueuedExpiries::WaitForNone()
{
    if (KeGetCurrentIrql() != PASSIVE_LEVEL || runningExpiry == this)
        return;
    KEVENT drained;
    KeInitializeEvent(&drained, NotificationEvent, FALSE);
    KLOCK_QUEUE_HANDLE handle;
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
