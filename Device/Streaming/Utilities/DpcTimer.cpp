/*
 * Arms a kernel timer and runs the callback straight from its DPC. Initialize must come first; a
 * start takes the remove-lock reference only when the timer is not yet armed, so a restart reuses
 * it. An expiry leaves Armed set, even for a one-shot, so the reference stays held until Cancel
 * gives it back.
 */
#include "Device/Streaming/Utilities/DpcTimer.h"

#include "Device/Streaming/Utilities/PerfCounter.h"
#include "Device/Streaming/Utilities/RemoveLockWrappers.h"
#include "Device/Streaming/Utilities/TimerDrain.h"

#include <cstdlib>

void DpcTimer::Initialize(TimerOwner* owner, Routine callback, PVOID context)
{
    Owner = owner;
    Callback = callback;
    Context = context;
    Armed = false;
    StartTime = 0;
    KeInitializeDpc(&Dpc, DpcRoutine, this);
    KeInitializeTimer(&Timer);
}

bool DpcTimer::Start(int64_t period, bool relative, bool periodic)
{
    StartTime = PerfCounterNow100ns();
    Period = std::llabs(period);
    if (!Armed) {
        if (!AcquireRemoveLock(Owner))
            return false;
        Armed = true;
    }
    LARGE_INTEGER due;
    due.QuadPart = relative ? -Period : Period;
    // The repeat interval is whole milliseconds, rounded down: a Period of 25,000 first expires
    // after 2.5 ms if relative, then every 2 ms.
    if (periodic)
        return KeSetTimerEx(&Timer, due, static_cast<LONG>(Period / 10'000), &Dpc);
    return KeSetTimer(&Timer, due, &Dpc);
}

bool DpcTimer::StartAt(int64_t due, int64_t period)
{
    StartTime = PerfCounterNow100ns();
    Period = std::llabs(period);
    if (!Armed) {
        if (!AcquireRemoveLock(Owner))
            return false;
        Armed = true;
    }
    LARGE_INTEGER when;
    when.QuadPart = due;
    return KeSetTimerEx(&Timer, when, static_cast<LONG>(Period / 10'000), &Dpc);
}

bool DpcTimer::Cancel()
{
    // The exchange lets just one of several concurrent calls go on, so the reference is released
    // once.
    if (!Armed.exchange(false))
        return false;
    StartTime = 0;
    const bool wasQueued = KeCancelTimer(&Timer);
    DrainTimerDpc(Dpc);
    ReleaseRemoveLock(Owner);
    return wasQueued;
}

void DpcTimer::DpcRoutine(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* self = static_cast<DpcTimer*>(context);
    self->StartTime = 0;
    if (!self->Owner->IsStarted() || !AcquireRemoveLock(self->Owner))
        return;
    self->Callback(self->Context);
    ReleaseRemoveLock(self->Owner);
}
