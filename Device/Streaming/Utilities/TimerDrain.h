// What a timer's cancel path needs before its owner may free it: the DPC of
// its last expiry removed or finished, and the work items its expiries queued
// counted (QueuedWorkItems) so that the cancel can wait for the last of them.
#pragma once

#include "Device/Streaming/Utilities/QueuedWorkItems.h"
#include "Platform/Kernel/Kernel.h"

// At PASSIVE_LEVEL, after the timer was cancelled: removes its DPC if it is
// still queued and waits for a run of it already under way. Above
// PASSIVE_LEVEL (a cancel from the timer's own callback) it does nothing.
void DrainTimerDpc(KDPC& dpc);
