/*
 * Turns a millisecond count into a relative wait of the calling thread: 5 ms becomes -50,000
 * units.
 */
#include "Device/Streaming/Utilities/Delay.h"

#include "Platform/Kernel/Kernel.h"

void DelayMilliseconds(ULONG ms)
{
    if (KeGetCurrentIrql() > PASSIVE_LEVEL)
        return;
    LARGE_INTEGER interval;
    interval.QuadPart = -static_cast<LONGLONG>(ms) * 10'000;
    KeDelayExecutionThread(KernelMode, TRUE, &interval);
}
