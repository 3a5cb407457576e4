// Runs one worker once per trigger on its own thread. A trigger that arrives while the
// previous pass is still running is refused, not queued; the thread starts at the first
// trigger. The root module engine polls the connection with one. A pass may destroy its own
// threader (its worker held the threader's owner): the thread then ends after that pass.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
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
    bool IsBusy() const { return shared_->busy.load(); }
    void ClearBusy() { shared_->busy.store(false); }
    // Waits (on the project clock) until the last pass has handed the thread back, so that a
    // Trigger is accepted; false when it is still busy after timeoutMs. A pass that has left
    // its worker is still busy until it has dropped the worker and the parameter.
    bool WaitUntilIdle(uint32_t timeoutMs);
    // Waits without a bound for a pass that has finished its work and is only handing the
    // thread back (dropping its worker): for a caller that knows the pass has done its work.
    void WaitUntilHandedBack();

private:
    // What the thread works on, shared by the threader and its thread, so that a pass abandoned
    // at destruction (see Thread) still finds it. `owner` is cleared under `ownerLock` when the
    // threader goes; the thread calls the threader's own hooks only while it is set.
    struct Shared : public virtual LRefCountedObject {
        Event gate{true};
        std::atomic<bool> busy{false};
        // The thread clears `busy` under this lock and signals `idle`.
        std::mutex idleLock;
        std::condition_variable idle;
        std::atomic<bool> terminating{false};
        RCPtr<LThreadWorker> worker;
        RCPtr<LRefCountedObject> parameter;
        std::mutex ownerLock;
        RetriggerableThreader* owner = nullptr;
    };
    static DWORD ThreadProc(void* userData);
    static void CallOwner(Shared& shared, void (RetriggerableThreader::*hook)());

    bool started_ = false;
    RCPtr<Shared> shared_;
    std::optional<Thread> thread_;
    WideString name_;
};

} // namespace HY
