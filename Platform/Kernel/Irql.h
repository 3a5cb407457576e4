// Interrupt request level of the calling thread. Each thread has its own:
// ordinary threads start at PASSIVE_LEVEL, the DPC thread runs at
// DISPATCH_LEVEL, so code that must not block can be checked where it runs.
#pragma once

#include "Platform/Base/BaseTypes.h"

using PLARGE_INTEGER = LARGE_INTEGER*;

using KIRQL = UCHAR;
using PKIRQL = KIRQL*;

constexpr KIRQL PASSIVE_LEVEL = 0;
constexpr KIRQL LOW_LEVEL = 0;
constexpr KIRQL APC_LEVEL = 1;
constexpr KIRQL DISPATCH_LEVEL = 2;
constexpr KIRQL HIGH_LEVEL = 15;

using KPROCESSOR_MODE = CHAR;
constexpr KPROCESSOR_MODE KernelMode = 0;
constexpr KPROCESSOR_MODE UserMode = 1;

// The calling thread's identity for owner checks (mutexes, spin locks).
struct KTHREAD;
using PKTHREAD = KTHREAD*;
using PRKTHREAD = KTHREAD*;

KIRQL KeGetCurrentIrql();
// Raising to a lower level or lowering to a higher one is a driver bug.
void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql);
void KeLowerIrql(KIRQL newIrql);
KIRQL KeRaiseIrqlToDpcLevel();
PKTHREAD KeGetCurrentThread();

namespace Platform::Kernel {

// Fails loudly when the caller runs at DISPATCH_LEVEL or above; `what` names
// the operation in the message.
void RequireBelowDispatch(const char* what);
// Sets the level of the calling thread without checks (the kernel's own
// threads use it to start at their base level).
void SetThreadIrql(KIRQL irql);

} // namespace Platform::Kernel
