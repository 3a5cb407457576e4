// What a timer's cancel path needs before its owner may free it: the DPC of
// its last expiry removed or finished, and the work items its expiries queued
// counted so that the cancel can wait for the last of them.
#pragma once

#include "Platform/Kernel/Kernel.h"

// At PASSIVE_LEVEL, after the timer was cancelled: removes its DPC if it is
// still queued and waits for a run of it already under way. Above
// PASSIVE_LEVEL (a cancel from the timer's own callback) it does nothing.
void DrainTimerDpc(KDPC& dpc);

// The work items a timer's expiries queued and that have not ended yet.
class QueuedExpiries {
public:
    void Initialize();
    // From the DPC, just before the work item is queued.
    void Add();
    // Marks this thread as running one of the expiries (from the work item,
    // around the timer's callback), so that a cancel from the callback does
    // not wait for itself.
    void Enter();
    void Leave();
    // The work item's last access to the timer; the timer may be gone after it.
    void Done();
    // At PASSIVE_LEVEL: waits until every queued expiry has ended. From one of
    // those expiries itself, or above PASSIVE_LEVEL, it does not wait.
    void WaitForNone();

private:
    KSPIN_LOCK Lock = 0;
    ULONG Pending = 0;
    PKEVENT Drained = nullptr; // set by WaitForNone while it waits
};
