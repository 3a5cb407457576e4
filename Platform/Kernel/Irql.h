// Interrupt request level of the calling thread. Each thread has its own:
// ordinary threads start at PASSIVE_LEVEL, the DPC thread runs at
// DISPATCH_LEVEL, so code that must not block can be checked where it runs.
#pragma once

#include "Platform/Base/BaseTypes.h"
#include "Platform/Clock/SystemThreads.h"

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

namespace Platform::Kernel::IrqlDetail {

// The calling thread's level. constinit spares accesses from other files the check for a
// thread-local initialiser, so the inline paths below read it with one instruction.
extern thread_local constinit KIRQL currentIrql;

// The checked paths, out of line: a bad level change, or one that crosses DISPATCH_LEVEL
// where the thread's scheduling class may change.
void RaiseChecked(KIRQL newIrql, PKIRQL oldIrql);
void LowerChecked(KIRQL newIrql);

} // namespace Platform::Kernel::IrqlDetail

inline KIRQL KeGetCurrentIrql()
{
    return Platform::Kernel::IrqlDetail::currentIrql;
}

// Raising to a lower level or lowering to a higher one is a driver bug. A change is inline (a
// read and a write of the thread's level) unless it crosses DISPATCH_LEVEL in a process whose
// system threads run in the real-time class, where the thread's class changes with it.
inline void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql)
{
    const KIRQL current = Platform::Kernel::IrqlDetail::currentIrql;
    if (newIrql < current || (current < DISPATCH_LEVEL && newIrql >= DISPATCH_LEVEL &&
                              Platform::SystemThreads::EnterDispatchLevelMayChangeClass())) [[unlikely]]
        return Platform::Kernel::IrqlDetail::RaiseChecked(newIrql, oldIrql);
    *oldIrql = current;
    Platform::Kernel::IrqlDetail::currentIrql = newIrql;
}

inline void KeLowerIrql(KIRQL newIrql)
{
    const KIRQL current = Platform::Kernel::IrqlDetail::currentIrql;
    if (newIrql > current || (current >= DISPATCH_LEVEL && newIrql < DISPATCH_LEVEL &&
                              Platform::SystemThreads::LeaveDispatchLevelMayChangeClass())) [[unlikely]]
        return Platform::Kernel::IrqlDetail::LowerChecked(newIrql);
    Platform::Kernel::IrqlDetail::currentIrql = newIrql;
}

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
