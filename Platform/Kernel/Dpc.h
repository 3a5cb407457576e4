// Deferred procedure calls. Queued DPCs run at DISPATCH_LEVEL on the
// kernel's DPC threads, one per simulated processor (never on the thread that
// queued them), the way interrupt and timer work is finished in the kernel.
// Different DPCs run at the same time on different processors; one DPC object
// runs on one processor at a time. Each processor takes the first queued DPC
// that is not already running. In real time a DPC that a timer's expiry
// queues runs on the clock's timer thread once the expiry has returned, as
// on the processor that took the clock interrupt, while fewer DPCs run than
// there are processors; otherwise the DPC threads take it. The timer thread
// runs no DPC that another thread queued.
#pragma once

#include "Platform/Kernel/Irql.h"

#include <chrono>
#include <cstdint>
#include <string>

struct KDPC;
using PKDPC = KDPC*;
using PRKDPC = KDPC*;
using PKDEFERRED_ROUTINE = void (*)(PKDPC dpc, PVOID deferredContext, PVOID systemArgument1, PVOID systemArgument2);

struct KDPC {
    UCHAR Type;
    UCHAR Importance;
    volatile USHORT Number;
    KDPC* Next; // link of the DPC queue while Inserted
    PKDEFERRED_ROUTINE DeferredRoutine;
    PVOID DeferredContext;
    PVOID SystemArgument1;
    PVOID SystemArgument2;
    BOOLEAN Inserted;
    BOOLEAN TimerThreadOwned; // queued by a timer's expiry for the clock's timer thread to run
    uint64_t Ticket; // order of insertion, for KeFlushQueuedDpcs
};

void KeInitializeDpc(PRKDPC dpc, PKDEFERRED_ROUTINE deferredRoutine, PVOID deferredContext);
// False when the DPC is already queued (it runs once for both requests).
BOOLEAN KeInsertQueueDpc(PRKDPC dpc, PVOID systemArgument1, PVOID systemArgument2);
// True when the DPC was queued and is now removed without running.
BOOLEAN KeRemoveQueueDpc(PRKDPC dpc);
// Waits (below DISPATCH_LEVEL) until every DPC queued before the call has run.
void KeFlushQueuedDpcs();

namespace Platform::Kernel {

bool IsDpcQueueIdle();
// Starts a DPC thread for each processor now, which the first DPC would
// otherwise start: false with the reason when the system has no thread for
// one of them (DPCs then wait for the threads there are).
bool StartDpcThreads(std::string& why);
// The simulated processors, each running DPCs on its own thread. The count
// comes from ZQ5100_PROCESSORS (1 to 64), else 2; a test may set it (a
// smaller count leaves the extra threads idle).
unsigned ProcessorCount();
void SetProcessorCount(unsigned processors);
// Waits until no DPC is queued or running; false when that did not happen
// within realLimit (real time: this is a drain, not a timing).
bool WaitForDpcQueueIdle(std::chrono::milliseconds realLimit = std::chrono::seconds(10));

} // namespace Platform::Kernel
