#include "Device/Streaming/Utilities/DeviceTimer.h"

#include "Device/Streaming/Utilities/RemoveLockWrappers.h"

namespace {

constexpr ULONG WorkContextTag = PoolTag("PTwk");

} // namespace

void DeviceTimer::Initialize(TimerOwner* owner, ULONG periodMs, Routine callback, PVOID context)
{
    Owner = owner;
    PeriodMs = periodMs;
    Callback = callback;
    Context = context;
    Armed = false;
    Destroyed = false;
    Pending.Initialize();
    KeInitializeDpc(&Dpc, DpcRoutine, this);
    KeInitializeTimer(&Timer);
}

void DeviceTimer::SetCallback(Routine callback, PVOID context)
{
    Callback = callback;
    Context = context;
}

void DeviceTimer::Start(ULONG periodMs)
{
    if (Destroyed)
        return;
    if (periodMs != 0)
        PeriodMs = periodMs;
    if (!Armed) {
        if (!AcquireRemoveLock(Owner))
            return;
        Armed = true;
    }
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(PeriodMs) * 10'000;
    KeSetTimerEx(&Timer, due, static_cast<LONG>(PeriodMs), &Dpc);
}

void DeviceTimer::Stop()
{
    if (!Armed.exchange(false))
        return;
    KeCancelTimer(&Timer);
    ReleaseRemoveLock(Owner);
}

// Stopping alone leaves an expiry that is already queued (DPC or work item)
// pointing at this timer; releasing the timer then would let it read freed
// memory. So, where waiting is allowed, drain them: no new expiry once the
// timer is cancelled and its DPC removed or finished, then wait for the last
// work item, which signals an event on this stack after its final access.
//
// A callback still under way may arm the timer again (a pin that polls
// re-arms it from its processing); once Destroy has begun that is refused,
// and a Start that got past the check just before is stopped and drained
// in a second round, after which no expiry is left that could arm it.
void DeviceTimer::Destroy()
{
    Destroyed = true;
    Stop();
    if (!Owner || KeGetCurrentIrql() != PASSIVE_LEVEL)
        return;
    for (int round = 0; round < 2; ++round) {
        DrainTimerDpc(Dpc);
        Pending.WaitForNone();
        if (!Armed)
            break;
        Stop();
    }
}

DeviceTimer::~DeviceTimer()
{
    Destroy();
}

void DeviceTimer::DpcRoutine(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* self = static_cast<DeviceTimer*>(context);
    if (!self->Owner->IsStarted() || !AcquireRemoveLock(self->Owner))
        return;
    if (!self->Pending.Queue(self->Owner->GetDeviceObject(), WorkRoutine, self, WorkContextTag))
        ReleaseRemoveLock(self->Owner);
}

void DeviceTimer::WorkRoutine(PDEVICE_OBJECT, PVOID context)
{
    auto* timer = static_cast<DeviceTimer*>(QueuedWorkItems::OwnerOf(context));
    TimerOwner* owner = timer->Owner;
    if (timer->Armed && owner->IsStarted()) {
        timer->Pending.Enter();
        timer->Callback(timer->Context);
        timer->Pending.Leave();
    }
    QueuedWorkItems::Free(context, WorkContextTag);
    // The timer may be gone from here on; the owner stays until the
    // reference is released.
    timer->Pending.Done();
    ReleaseRemoveLock(owner);
}
