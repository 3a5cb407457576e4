#include "Device/ZIRurivarov/System/EventGatedThreader.h"

namespace HY {

LEventGatedThreader::LEventGatedThreader(const RCPtr<LEvent>& gate, const RCPtr<LThreadWorker>& worker,
                                         const RCPtr<LRefCountedObject>& parameter, int priority)
    : shared_(new Shared)
{
    shared_->gate = gate;
    shared_->worker = worker;
    shared_->parameter = parameter;
    // The thread's own reference, dropped when its procedure returns (or below when it never
    // could be created).
    shared_->AddRef();
    thread_.emplace(GatedThreadProc, shared_.Get());
    // Before it is started, a thread counts as finished only when it could not be created.
    if (thread_->IsFinished())
        shared_->Release();
    thread_->SetPriority(priority);
    thread_->SetPriorityBoost(false);
    thread_->Resume();
}

LEventGatedThreader::~LEventGatedThreader()
{
    shared_->terminate.store(true);
    if (shared_->gate)
        shared_->gate->Set();
    thread_->Join(Thread::kDestroyTimeoutMs);
    // The thread object's own destructor joins again and abandons a thread still running.
    thread_.reset();
}

DWORD LEventGatedThreader::GatedThreadProc(void* userData)
{
    Shared* shared = static_cast<Shared*>(userData);
    if (shared->worker)
        shared->worker->OnThreadStart();
    while (!shared->terminate.load()) {
        if (shared->gate)
            shared->gate->Wait(shared->waitTimeoutMs);
        if (shared->terminate.load())
            break;
        if (shared->worker)
            shared->worker->DoWork(shared->parameter);
    }
    if (shared->worker)
        shared->worker->OnThreadEnd();
    shared->Release();
    return 0;
}

} // namespace HY
