/*
 * Start takes the armed reference and sets the timer; each expiry enters DpcRoutine, which takes a
 * second reference and either calls back at once or queues WorkRoutine. Whichever path ends the
 * expiry releases that reference, and Cancel releases the armed one.
 */
#include "Device/Streaming/Utilities/WorkItemTimer.h"

#include "Device/Streaming/Utilities/PerfCounter.h"
#include "Device/Streaming/Utilities/RemoveLockWrappers.h"

#include <cstdlib>

namespace {

constexpr ULONG WorkContextTag = PoolTag("KTWI");

} // namespace

void WorkItemTimer::Initialize(TimerOwner* owner, Routine callback, PVOID context)
{
    Owner = owner;
    Callback = callback;
    Context = context;
    Armed = false;
    StartTime = 0;
    RunInDpc = false;
    Pending.Initialize();
    KeInitializeDpc(&Dpc, DpcRoutine, this);
    KeInitializeTimer(&Timer);
}

bool WorkItemTimer::Start(int64_t period, bool runInDpc, bool relative, bool periodic)
{
    StartTime = PerfCounterNow100ns();
    Period = std::llabs(period);
    RunInDpc = runInDpc;
    if (!Armed) {
        if (!AcquireRemoveLock(Owner))
            return false;
        Armed = true;
    }
    LARGE_INTEGER due;
    // Negative due times are relative to now: a period of 30,000 gives -30,000, which is 3 ms
    // ahead.
    due.QuadPart = relative ? -Period : Period;
    return KeSetTimerEx(&Timer, due, periodic ? static_cast<LONG>(Period / 10'000) : 0, &Dpc);
}

bool WorkItemTimer::Cancel()
{
    // The exchange lets one caller through, so the armed reference is released once even if
    // cancels race.
    if (!Armed.exchange(false))
        return false;
    StartTime = 0;
    const bool wasQueued = KeCancelTimer(&Timer);
    // The order matters: the DPC can still queue a work item, so it must be finished before the
    // wait for pending ones.
    DrainTimerDpc(Dpc);
    Pending.WaitForNone();
    ReleaseRemoveLock(Owner);
    return wasQueued;
}

void WorkItemTimer::DpcRoutine(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* self = static_cast<WorkItemTimer*>(context);
    self->StartTime = 0;
    if (!self->Owner->IsStarted() || !AcquireRemoveLock(self->Owner))
        return;
    if (self->RunInDpc) {
        self->Callback(self->Context);
        ReleaseRemoveLock(self->Owner);
        return;
    }
    if (!self->Pending.Queue(self->Owner->GetDeviceObject(), WorkRoutine, self, WorkContextTag))
        ReleaseRemoveLock(self->Owner);
}

void WorkItemTimer::WorkRoutine(PDEVICE_OBJECT, PVOID context)
{
    auto* timer = static_cast<WorkItemTimer*>(QueuedWorkItems::OwnerOf(context));
    TimerOwner* owner = timer->Owner;
    timer->Pending.Enter();
    owner->OnTimerWorkItem(*timer);
    timer->Pending.Leave();
    QueuedWorkItems::Free(context, WorkContextTag);
    // The timer may be gone from here on; the owner stays until the
    // reference is released.
    timer->Pending.Done();
    ReleaseRemoveLock(owner);
}
