/*
 * Keeps a level per thread and polices its changes: a move in the wrong direction stops with a bug
 * check, and one that crosses DISPATCH_LEVEL is reported to SystemThreads before the new level is
 * stored. The inline functions of the header handle the other changes on the same thread-local
 * variable.
 */
#include "Platform/Kernel/Irql.h"

#include "Platform/Clock/SystemThreads.h"
#include "Platform/Kernel/BugCheck.h"

namespace {

// Its address is the thread's identity; nothing reads the value.
thread_local char threadIdentity;

} // namespace

namespace Platform::Kernel::IrqlDetail {

thread_local constinit KIRQL currentIrql = PASSIVE_LEVEL;

void RaiseChecked(KIRQL newIrql, PKIRQL oldIrql)
{
    if (newIrql < currentIrql)
        Platform::Kernel::BugCheck("KeRaiseIrql to %u from the higher level %u", newIrql, currentIrql);
    *oldIrql = currentIrql;
    // Only the crossing counts: 0 to 2 enters dispatch level, 2 to 15 does not enter it a second
    // time.
    if (currentIrql < DISPATCH_LEVEL && newIrql >= DISPATCH_LEVEL)
        Platform::SystemThreads::EnterDispatchLevel();
    currentIrql = newIrql;
}

void LowerChecked(KIRQL newIrql)
{
    if (newIrql > currentIrql)
        Platform::Kernel::BugCheck("KeLowerIrql to %u from the lower level %u", newIrql, currentIrql);
    // Mirrors the raise: 15 to 2 stays at dispatch level, 2 to 1 leaves it.
    if (currentIrql >= DISPATCH_LEVEL && newIrql < DISPATCH_LEVEL)
        Platform::SystemThreads::LeaveDispatchLevel();
    currentIrql = newIrql;
}

} // namespace Platform::Kernel::IrqlDetail

using Platform::Kernel::IrqlDetail::currentIrql;

KIRQL KeRaiseIrqlToDpcLevel()
{
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    return old;
}

PKTHREAD KeGetCurrentThread()
{
    // The pointer is only good for comparison; there is no KTHREAD object behind it to
    // dereference.
    return reinterpret_cast<PKTHREAD>(&threadIdentity);
}

namespace Platform::Kernel {

void RequireBelowDispatch(const char* what)
{
    if (currentIrql >= DISPATCH_LEVEL)
        BugCheck("%s at IRQL %u: a thread at DISPATCH_LEVEL or above must not wait", what, currentIrql);
}

void SetThreadIrql(KIRQL irql)
{
    currentIrql = irql;
}

} // namespace Platform::Kernel
