#include "Device/ZIRurivarov/System/EventGatedThreader.h"

namespace HY {

LEventGatedThreader::LEventGatedThreader(const RCPtr<LEvent>& gate, const RCPtr<LThreadWorker>& worker,
                                         const RCPtr<LRefCountedObject>& parameter, int priority)
    : gate_(gate), worker_(worker), parameter_(parameter)
{
    thread_.emplace(GatedThreadProc, this);
    thread_->SetPriority(priority);
    thread_->SetPriorityBoost(false);
    thread_->Resume();
}

LEventGatedThreader::~LEventGatedThreader()
{
    terminate_.store(true);
    if (gate_)
        gate_->Set();
    thread_->Join(Thread::kDestroyTimeoutMs);
    // The thread object goes first: its own destructor joins again (and abandons a thread
    // still running), so nothing below is freed under a running pass that has a chance to end.
    thread_.reset();
    worker_ = nullptr;
    parameter_ = nullptr;
    gate_ = nullptr;
}

DWORD LEventGatedThreader::GatedThreadProc(void* userData)
{
    auto* self = static_cast<LEventGatedThreader*>(userData);
    if (self->worker_)
        self->worker_->OnThreadStart();
    while (!self->terminate_.load()) {
        if (self->gate_)
            self->gate_->Wait(self->waitTimeoutMs_);
        if (self->terminate_.load())
            break;
        if (self->worker_)
            self->worker_->DoWork(self->parameter_);
    }
    if (self->worker_)
        self->worker_->OnThreadEnd();
    return 0;
}

} // namespace HY
