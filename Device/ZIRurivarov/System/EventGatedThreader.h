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
    // Ends the loop and joins the thread; the worker's OnThreadEnd has run when this returns.
    // A pass that outlasts the joins is abandoned (see Thread) and ends on its own later: what
    // it touches is held by the thread as well, so nothing it uses is freed under it.
    ~LEventGatedThreader() override;

private:
    // The loop's state, shared by the threader and its thread.
    struct Shared : public virtual LRefCountedObject {
        RCPtr<LEvent> gate;
        std::atomic<bool> terminate{false};
        RCPtr<LThreadWorker> worker;
        RCPtr<LRefCountedObject> parameter;
        uint32_t waitTimeoutMs = kWaitForever;
    };
    static DWORD GatedThreadProc(void* userData);

    RCPtr<Shared> shared_;
    std::optional<Thread> thread_;
};

} // namespace HY
