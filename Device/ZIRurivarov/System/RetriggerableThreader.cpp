#include "Device/ZIRurivarov/System/RetriggerableThreader.h"

namespace HY {

RetriggerableThreader::RetriggerableThreader()
{
    thread_.emplace(ThreadProc, this);
    thread_->SetPriorityBoost(false);
}

RetriggerableThreader::~RetriggerableThreader()
{
    terminating_.store(true);
    if (started_) {
        gate_.Set();
        thread_->Join(Thread::kDestroyTimeoutMs);
    }
    // The thread ends here, inside the destructor's body, while every member it may touch is
    // still alive. A thread never started is started by this and leaves its loop at once.
    thread_.reset();
    name_.Clear();
    parameter_ = nullptr;
    worker_ = nullptr;
}

HRESULT RetriggerableThreader::Trigger(const RCPtr<LThreadWorker>& worker, const RCPtr<LRefCountedObject>& parameter,
                                       int priority)
{
    if (terminating_.load())
        return E_FAIL;
    if (busy_.load() && thread_->IsFinished())
        busy_.store(false);
    if (busy_.load())
        return E_FAIL;
    if (!started_) {
        started_ = true;
        thread_->Resume();
    }
    thread_->SetPriority(priority);
    // Stored before the gate is signalled: the gate's hand-over publishes them to the thread.
    worker_ = worker;
    parameter_ = parameter;
    busy_.store(true);
    return gate_.Set() ? S_OK : E_FAIL;
}

DWORD RetriggerableThreader::ThreadProc(void* userData)
{
    static_cast<RetriggerableThreader*>(userData)->Run();
    return 0;
}

void RetriggerableThreader::Run()
{
    OnThreadStart();
    while (!terminating_.load()) {
        gate_.Wait(kWaitForever);
        if (!terminating_.load() && worker_)
            worker_->DoWork(parameter_);
        parameter_ = nullptr;
        worker_ = nullptr;
        busy_.store(false);
    }
    OnThreadEnd();
}

} // namespace HY
