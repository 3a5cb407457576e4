// Kernel events: notification events stay signalled until reset and release
// every waiter; synchronization events release one waiter and reset.
#pragma once

#include "Platform/Kernel/Dispatcher.h"

enum EVENT_TYPE : int32_t { NotificationEvent = 0, SynchronizationEvent = 1 };

using KPRIORITY = LONG;
constexpr KPRIORITY IO_NO_INCREMENT = 0;
constexpr KPRIORITY EVENT_INCREMENT = 1;

struct KEVENT {
    DISPATCHER_HEADER Header;
};
using PKEVENT = KEVENT*;
using PRKEVENT = KEVENT*;

void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state);
// Returns the previous signal state.
LONG KeSetEvent(PRKEVENT event, KPRIORITY increment, BOOLEAN wait);
LONG KeResetEvent(PRKEVENT event);
void KeClearEvent(PRKEVENT event);
LONG KeReadStateEvent(PRKEVENT event);

namespace Platform::Kernel {

// An event whose state is kept outside this process: a program's event that
// the driver service holds by a descriptor. The driver sets and clears it as
// any other event; the sink carries each change to where the state lives. The
// sink is called at the caller's IRQL and must neither block nor allocate.
class ExternalEventSink {
public:
    virtual void Set(PKEVENT event) = 0;
    virtual void Clear(PKEVENT event) = 0;

protected:
    ~ExternalEventSink() = default;
};
void KeInitializeExternalEvent(PRKEVENT event, EVENT_TYPE type, ExternalEventSink* sink);

} // namespace Platform::Kernel
