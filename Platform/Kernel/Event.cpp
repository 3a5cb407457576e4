#include "Platform/Kernel/Event.h"

#include "Platform/Clock/LatencyTrace.h"

using Platform::Kernel::DispatcherLock;
using Platform::Kernel::DispatcherType;

namespace {

// The header's wait-list words are not used by this dispatcher (waiters sleep
// on its one condition), so an external event keeps its sink in the first.
constexpr UCHAR ExternalSignalling = 1;

Platform::Kernel::ExternalEventSink* SinkOf(PRKEVENT event)
{
    if (event->Header.Signalling != ExternalSignalling)
        return nullptr;
    return static_cast<Platform::Kernel::ExternalEventSink*>(event->Header.WaitListHead[0]);
}

} // namespace

void Platform::Kernel::KeInitializeExternalEvent(PRKEVENT event, EVENT_TYPE type, ExternalEventSink* sink)
{
    KeInitializeEvent(event, type, FALSE);
    std::lock_guard guard(DispatcherLock());
    event->Header.Signalling = ExternalSignalling;
    event->Header.WaitListHead[0] = sink;
}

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
    Platform::LatencyTrace::Mark(Platform::LatencyTrace::Point::EventSet, reinterpret_cast<intptr_t>(event));
    LONG previous;
    Platform::Kernel::ExternalEventSink* sink;
    {
        std::lock_guard guard(DispatcherLock());
        previous = event->Header.SignalState;
        event->Header.SignalState = 1;
        sink = SinkOf(event);
    }
    // The program resets its own event without this header seeing it, so every
    // set goes out, not only those that change the state seen here.
    if (sink != nullptr)
        sink->Set(event);
    // Nothing here touches the event once its waiters may run: a waiter that
    // wakes may free it at once.
    if (previous == 0)
        Platform::Kernel::WakeWaiters(event);
    return previous;
}

LONG KeResetEvent(PRKEVENT event)
{
    if (auto* sink = SinkOf(event))
        sink->Clear(event);
    std::lock_guard guard(DispatcherLock());
    const LONG previous = event->Header.SignalState;
    event->Header.SignalState = 0;
    return previous;
}

void KeClearEvent(PRKEVENT event)
{
    if (auto* sink = SinkOf(event))
        sink->Clear(event);
    std::lock_guard guard(DispatcherLock());
    event->Header.SignalState = 0;
}

LONG KeReadStateEvent(PRKEVENT event)
{
    std::lock_guard guard(DispatcherLock());
    return event->Header.SignalState;
}
