// Deferred procedure calls. Queued DPCs run one at a time, in queue order,
// at DISPATCH_LEVEL on the kernel's DPC thread (never on the thread that
// queued them), the way interrupt and timer work is finished in the kernel.
#pragma once

#include "Platform/Kernel/Irql.h"

#include <chrono>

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
// Waits until no DPC is queued or running; false when that did not happen
// within realLimit (real time: this is a drain, not a timing).
bool WaitForDpcQueueIdle(std::chrono::milliseconds realLimit = std::chrono::seconds(10));

} // namespace Platform::Kernel
