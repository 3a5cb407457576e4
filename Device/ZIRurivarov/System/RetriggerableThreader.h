// Runs one worker once per trigger on its own thread. A trigger that arrives while the
// previous pass is still running is refused, not queued; the thread starts at the first
// trigger. The root module engine polls the connection with one.
#pragma once

#include <atomic>
#include <optional>

#include "Device/ZIRurivarov/System/Thread.h"
#include "Device/ZIRurivarov/System/ThreadWorker.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace HY {

class RetriggerableThreader {
public:
    RetriggerableThreader();
    virtual WideString GetName() const { return name_; }
    virtual ~RetriggerableThreader();
    virtual void OnThreadStart() {}
    virtual void OnThreadEnd() {}
    RetriggerableThreader(const RetriggerableThreader&) = delete;
    RetriggerableThreader& operator=(const RetriggerableThreader&) = delete;

    // 0 when the pass was handed to the thread; E_FAIL while terminating, while the previous
    // pass is still busy, or when the gate could not be signalled.
    HRESULT Trigger(const RCPtr<LThreadWorker>& worker, const RCPtr<LRefCountedObject>& parameter, int priority);

    // Set by Trigger, cleared by the thread after each pass; the owner may wait for it to clear.
    bool IsBusy() const { return busy_.load(); }
    void ClearBusy() { busy_.store(false); }

private:
    static DWORD ThreadProc(void* userData);
    void Run();

    bool started_ = false;
    std::optional<Thread> thread_;
    Event gate_{true};
    std::atomic<bool> busy_{false};
    std::atomic<bool> terminating_{false};
    RCPtr<LThreadWorker> worker_;
    RCPtr<LRefCountedObject> parameter_;
    WideString name_;
};

} // namespace HY
