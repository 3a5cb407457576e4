#include "Platform/Kernel/Timer.h"

#include "Platform/Clock/Clock.h"
#include "Platform/Clock/LatencyTrace.h"
#include "Platform/Kernel/Time.h"

using Platform::Clock;
using Platform::Kernel::ClockTo100ns;
using Platform::Kernel::DispatcherLock;

namespace {

constexpr LONGLONG HundredNsPerMs = 10'000;

Clock::time_point ClockTime(LONGLONG hundredNs)
{
    return Clock::time_point(Clock::duration(hundredNs * 100));
}

// Runs when the clock's timer falls due. A firing whose clock timer is no
// longer the KTIMER's (cancelled or set again meanwhile) does nothing.
void Expire(void* context, Clock::TimerId id)
{
    auto* timer = static_cast<PKTIMER>(context);
    PKDPC dpc;
    LONGLONG due;
    {
        std::lock_guard guard(DispatcherLock());
        if (timer->ClockTimer != id)
            return;
        // Until this firing ends, cancelling waits for it: the DPC is queued
        // below, outside the lock, and must not reach a timer freed meanwhile.
        timer->FiringClockTimer = id;
        due = timer->DueTime;
        timer->Header.SignalState = 1;
        if (timer->Period > 0) {
            const LONGLONG period = timer->Period * HundredNsPerMs;
            const LONGLONG next = Platform::Kernel::NextPeriodicDue(due, period, ClockTo100ns(Clock::now()));
            timer->DueTime = next;
            timer->ClockTimer = Clock::ScheduleTimer(ClockTime(next), Expire, timer);
        } else {
            timer->Inserted = FALSE;
            timer->ClockTimer = 0;
        }
        dpc = timer->Dpc;
    }
    Platform::LatencyTrace::Mark(Platform::LatencyTrace::Point::TimerExpired, due * 100);
    Platform::Kernel::WakeWaiters(timer);
    if (dpc) {
        const auto bits = static_cast<ULONGLONG>(due);
        KeInsertQueueDpc(dpc, reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(bits & 0xFFFFFFFFu)),
                         reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(bits >> 32)));
    }
}

} // namespace

LONGLONG Platform::Kernel::NextPeriodicDue(LONGLONG due, LONGLONG period, LONGLONG now)
{
    if (period <= 0 || now < due + period)
        return due + period;
    return due + period * ((now - due) / period + 1);
}

void KeInitializeTimer(PKTIMER timer)
{
    KeInitializeTimerEx(timer, NotificationTimer);
}

void KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type)
{
    std::lock_guard guard(DispatcherLock());
    *timer = {};
    timer->Header.Type = static_cast<UCHAR>(type == SynchronizationTimer
                                                ? Platform::Kernel::DispatcherType::SynchronizationTimer
                                                : Platform::Kernel::DispatcherType::NotificationTimer);
    timer->Header.Size = sizeof(KTIMER) / sizeof(LONG);
}

BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc)
{
    return KeSetTimerEx(timer, dueTime, 0, dpc);
}

BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG period, PKDPC dpc)
{
    uint64_t previous;
    BOOLEAN wasInserted;
    {
        std::lock_guard guard(DispatcherLock());
        previous = timer->ClockTimer;
        wasInserted = timer->Inserted;
        const Clock::time_point due = Platform::Kernel::DueTimeToClock(dueTime.QuadPart);
        timer->DueTime = ClockTo100ns(due);
        timer->Period = period > 0 ? period : 0;
        timer->Dpc = dpc;
        timer->Header.SignalState = 0;
        timer->Inserted = TRUE;
        timer->ClockTimer = Clock::ScheduleTimer(due, Expire, timer);
    }
    // Outside the dispatcher lock: cancelling may wait for a firing in
    // progress, which needs that lock to see it has been superseded.
    if (previous)
        Clock::CancelTimer(previous);
    return wasInserted;
}

BOOLEAN KeCancelTimer(PKTIMER timer)
{
    uint64_t previous;
    uint64_t firing;
    BOOLEAN wasInserted;
    {
        std::lock_guard guard(DispatcherLock());
        previous = timer->ClockTimer;
        firing = timer->FiringClockTimer;
        wasInserted = timer->Inserted;
        timer->ClockTimer = 0;
        timer->FiringClockTimer = 0;
        timer->Inserted = FALSE;
    }
    if (previous)
        Clock::CancelTimer(previous);
    // A periodic expiry in progress has already scheduled the next one (cancelled
    // above) and may not have queued its DPC yet: once this returns, the DPC is
    // queued or never will be, so a flush of the queued DPCs covers it.
    if (firing && firing != previous)
        Clock::CancelTimer(firing);
    return wasInserted;
}

BOOLEAN KeReadStateTimer(PKTIMER timer)
{
    std::lock_guard guard(DispatcherLock());
    return timer->Header.SignalState > 0 ? TRUE : FALSE;
}
