// Stub operations that fill slots of callback and operation tables: take
// the address of the form with the slot's parameter types, e.g.
// &ReturnFalse<PVOID> or &ReturnZero<LONG, PVOID, ULONG>.
#pragma once

#include "Platform/Kernel/Event.h"

template <class... Args>
BOOLEAN ReturnFalse(Args...)
{
    return FALSE;
}

template <class Result, class... Args>
Result ReturnZero(Args...)
{
    return Result{0};
}

// Signals a holder's event (priority increment 8) when the holder has one.
inline void SignalEventIfPresent(PKEVENT event)
{
    if (event)
        KeSetEvent(event, 8, FALSE);
}
