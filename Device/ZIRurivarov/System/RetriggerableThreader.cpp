#include "Device/ZIRurivarov/System/RetriggerableThreader.h"

#include <chrono>

#include "Platform/Clock/Clock.h"

namespace HY {

RetriggerableThreader::RetriggerableThreader() : shared_(new Shared)
{
    shared_->owner = this;
    // The thread's own reference, dropped when its procedure returns (or below when it never
    // could be created).
    shared_->AddRef();
    thread_.emplace(ThreadProc, shared_.Get());
    // Before it is started, a thread counts as finished only when it could not be created.
    if (thread_->IsFinished())
        shared_->Release();
    thread_->SetPriorityBoost(false);
}

RetriggerableThreader::~RetriggerableThreader()
{
    shared_->terminating.store(true);
    // Destroyed by its own pass, the thread cannot wait for itself: it leaves its loop when
    // that pass returns.
    if (started_ && GetCurrentThreadId() != thread_->GetThreadId()) {
        shared_->gate.Set();
        thread_->Join(Thread::kDestroyTimeoutMs);
    }
    {
        std::lock_guard guard(shared_->ownerLock);
        shared_->owner = nullptr;
    }
    // A thread never started is started by this and leaves its loop at once; one still in a
    // pass after the joins is abandoned and ends on its own with the shared state.
    thread_.reset();
    name_.Clear();
}

HRESULT RetriggerableThreader::Trigger(const RCPtr<LThreadWorker>& worker, const RCPtr<LRefCountedObject>& parameter,
                                       int priority)
{
    Shared& shared = *shared_;
    if (shared.terminating.load())
        return E_FAIL;
    if (shared.busy.load() && thread_->IsFinished())
        shared.busy.store(false);
    if (shared.busy.load())
        return E_FAIL;
    if (!started_) {
        started_ = true;
        thread_->Resume();
    }
    thread_->SetPriority(priority);
    // Stored before the gate is signalled: the gate's hand-over publishes them to the thread.
    shared.worker = worker;
    shared.parameter = parameter;
    shared.busy.store(true);
    return shared.gate.Set() ? S_OK : E_FAIL;
}

bool RetriggerableThreader::WaitUntilIdle(uint32_t timeoutMs)
{
    Shared& shared = *shared_;
    // A thread that could not be created counts as finished and never clears the flag itself.
    if (shared.busy.load() && thread_->IsFinished())
        shared.busy.store(false);
    std::unique_lock lock(shared.idleLock);
    Platform::Clock::WaitFor(lock, shared.idle, std::chrono::milliseconds(timeoutMs),
                             [&] { return !shared.busy.load(); });
    return !shared.busy.load();
}

void RetriggerableThreader::WaitUntilHandedBack()
{
    Shared& shared = *shared_;
    if (shared.busy.load() && thread_->IsFinished())
        shared.busy.store(false);
    std::unique_lock lock(shared.idleLock);
    shared.idle.wait(lock, [&] { return !shared.busy.load(); });
}

void RetriggerableThreader::CallOwner(Shared& shared, void (RetriggerableThreader::*hook)())
{
    std::lock_guard guard(shared.ownerLock);
    if (shared.owner != nullptr)
        (shared.owner->*hook)();
}

DWORD RetriggerableThreader::ThreadProc(void* userData)
{
    Shared& shared = *static_cast<Shared*>(userData);
    CallOwner(shared, &RetriggerableThreader::OnThreadStart);
    while (!shared.terminating.load()) {
        shared.gate.Wait(kWaitForever);
        if (!shared.terminating.load() && shared.worker)
            shared.worker->DoWork(shared.parameter);
        // Dropping the worker may destroy the threader (and set `terminating`); `shared` is
        // this thread's own.
        shared.parameter = nullptr;
        shared.worker = nullptr;
        {
            std::lock_guard guard(shared.idleLock);
            shared.busy.store(false);
        }
        shared.idle.notify_all();
    }
    CallOwner(shared, &RetriggerableThreader::OnThreadEnd);
    shared.Release();
    return 0;
}

} // namespace HY
