// Kernel timers on the project clock. An expiring timer becomes signalled
// and queues its DPC; a periodic timer is queued again one period later.
// In virtual time a timer fires inside Clock::Advance at its exact due time.
#pragma once

#include "Platform/Kernel/Dispatcher.h"
#include "Platform/Kernel/Dpc.h"

#include <cstdint>

enum TIMER_TYPE : int32_t { NotificationTimer = 0, SynchronizationTimer = 1 };

struct KTIMER {
    DISPATCHER_HEADER Header;
    LONGLONG DueTime; // 100 ns on the clock, while Inserted
    LONG Period;      // milliseconds, 0 for a one-shot timer
    PKDPC Dpc;
    uint64_t ClockTimer; // the clock's timer for the next expiry, 0 when none
    uint64_t FiringClockTimer; // the clock's timer whose expiry may still be queueing the DPC
    BOOLEAN Inserted;
};
using PKTIMER = KTIMER*;

void KeInitializeTimer(PKTIMER timer);
void KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type);
// dueTime: negative relative, positive absolute (100 ns). Setting a queued
// timer replaces its due time; returns whether it was queued.
BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc);
BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG period, PKDPC dpc);
// Returns whether the timer was queued. A DPC it already queued still runs;
// the timer's memory may be released once this returns.
BOOLEAN KeCancelTimer(PKTIMER timer);
BOOLEAN KeReadStateTimer(PKTIMER timer);

namespace Platform::Kernel {
// The next due time of a periodic timer that fired for `due` at `now` (all in
// 100 ns): one period later, or, when the firing came a period late or more,
// the first time after now on the same grid. A late firing does not make up
// the periods it missed, and it does not move the grid either: a timer that
// paces a stream (the USB frame timer) stays on its frames after a stall.
LONGLONG NextPeriodicDue(LONGLONG due, LONGLONG period, LONGLONG now);
} // namespace Platform::Kernel
