#include "Platform/Kernel/Event.h"

using Platform::Kernel::DispatcherLock;
using Platform::Kernel::DispatcherType;

void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state)
{
    std::lock_guard guard(DispatcherLock());
    event->Header = {};
    event->Header.Type = static_cast<UCHAR>(type == SynchronizationEvent ? DispatcherType::SynchronizationEvent
                                                                         : DispatcherType::NotificationEvent);
    event->Header.Size = sizeof(KEVENT) / sizeof(LONG);
    event->Header.SignalState = state ? 1 : 0;
}

LONG KeSetEvent(PRKEVENT event, KPRIORITY, BOOLEAN)
{
    LONG previous;
    {
        std::lock_guard guard(DispatcherLock());
        previous = event->Header.SignalState;
        event->Header.SignalState = 1;
    }
    if (previous == 0)
        Platform::Kernel::WakeWaiters();
    return previous;
}

LONG KeResetEvent(PRKEVENT event)
{
    std::lock_guard guard(DispatcherLock());
    const LONG previous = event->Header.SignalState;
    event->Header.SignalState = 0;
    return previous;
}

void KeClearEvent(PRKEVENT event)
{
    std::lock_guard guard(DispatcherLock());
    event->Header.SignalState = 0;
}

LONG KeReadStateEvent(PRKEVENT event)
{
    std::lock_guard guard(DispatcherLock());
    return event->Header.SignalState;
}
