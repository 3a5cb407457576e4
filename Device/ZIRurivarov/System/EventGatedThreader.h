// Runs a worker on its own thread every time a gate event is signalled, for as long as the
// threader lives. The device-communication layer drains the values the device-control library
// reports with one.
#pragma once

#include <atomic>
#include <optional>

#include "Device/ZIRurivarov/System/Thread.h"
#include "Device/ZIRurivarov/System/ThreadWorker.h"

namespace HY {

class LEventGatedThreader : public virtual LRefCountedObject {
public:
    // Starts the thread at once; it waits for the first signal of the gate. The gate is an
    // auto-reset event shared with the owner, who sets it to ask for a pass of work.
    LEventGatedThreader(const RCPtr<LEvent>& gate, const RCPtr<LThreadWorker>& worker,
                        const RCPtr<LRefCountedObject>& parameter, int priority);
    // Ends the loop and joins the thread; the worker's OnThreadEnd has run when this returns
    // (unless a pass outlasted the join).
    ~LEventGatedThreader() override;

private:
    static DWORD GatedThreadProc(void* userData);

    std::optional<Thread> thread_;
    RCPtr<LEvent> gate_;
    std::atomic<bool> terminate_{false};
    RCPtr<LThreadWorker> worker_;
    RCPtr<LRefCountedObject> parameter_;
    uint32_t waitTimeoutMs_ = kWaitForever;
};

} // namespace HY
