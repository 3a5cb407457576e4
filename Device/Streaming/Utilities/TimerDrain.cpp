/*
 * Removes the DPC before flushing, since removal cannot stop one already running.
 */
#include "Device/Streaming/Utilities/TimerDrain.h"

void DrainTimerDpc(KDPC& dpc)
{
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        return;
    KeRemoveQueueDpc(&dpc);
    KeFlushQueuedDpcs();
}
