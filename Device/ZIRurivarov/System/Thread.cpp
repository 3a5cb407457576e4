#include "Device/ZIRurivarov/System/Thread.h"

namespace HY {

namespace {

// The finished signal: a manual-reset event owned by whoever holds a reference.
class FinishedLight : public virtual LRefCountedObject, public TrafficLight {
};

} // namespace

// Shared by the owner and the thread: the thread keeps its own reference while it runs, so
// an abandoned thread never touches freed memory.
struct Thread::SharedState : public virtual LRefCountedObject {
    HANDLE handle = nullptr;
    DWORD threadId = 0;
    Callback callback = nullptr;
    void* userData = nullptr;
    FastMutex lock;
    uint32_t startState = 0; // guarded by lock
    std::atomic<uint8_t> started{0};
    RCPtr<FinishedLight> finished;
    // Join waits here for the thread to set `started`; the hand-over completes as soon as the
    // thread is scheduled, so it needs no clock and no polling.
    std::mutex startedLock;
    std::condition_variable startedSignal;
};

Thread::Thread(Callback callback, void* userData) : state_(new SharedState)
{
    state_->AddRef();
    state_->callback = callback;
    state_->userData = userData;
    state_->finished = RCPtr<FinishedLight>(new FinishedLight);
    // A thread that has not run counts as not running its callback.
    state_->finished->Set();
    state_->AddRef(); // the thread's own reference, dropped by ThreadProc
    state_->handle = CreateThread(nullptr, 0, ThreadProc, state_, CREATE_SUSPENDED, &state_->threadId);
    if (state_->handle == nullptr) {
        state_->startState = kCannotRun;
        state_->Release();
    }
}

Thread::~Thread()
{
    // Destroyed from its own callback (the owner went with the callback's last reference to
    // it), the thread cannot be joined: it ends on its own with the state it holds.
    const bool onThisThread = state_->handle != nullptr && GetCurrentThreadId() == state_->threadId;
    if (!onThisThread && !Join(kDestroyTimeoutMs) && state_->handle != nullptr)
        TerminateThread(state_->handle, static_cast<DWORD>(E_FAIL));
    if (state_->handle != nullptr)
        CloseHandle(state_->handle);
    state_->Release();
}

DWORD Thread::ThreadProc(void* parameter)
{
    SharedState* state = static_cast<SharedState*>(parameter);
    const RCPtr<FinishedLight> finished = state->finished;
    finished->Reset();
    {
        std::lock_guard guard(state->startedLock);
        state->started.exchange(1);
    }
    state->startedSignal.notify_all();

    // Read without the lock: the start state is final before the thread is resumed.
    DWORD exitCode = 0;
    if (state->startState != kCannotRun)
        exitCode = state->callback(state->userData);
    finished->Set();
    state->Release();
    return exitCode;
}

bool Thread::Resume()
{
    FastMutexLock guard(&state_->lock);
    if (state_->startState != 0)
        return false;
    state_->startState = kStarted;
    ResumeThread(state_->handle);
    return true;
}

bool Thread::IsFinished()
{
    FastMutexLock guard(&state_->lock);
    if (state_->started.load())
        return state_->finished->Wait(0) != kWaitTimedOut;
    if (state_->startState & kStarted)
        return false;
    return (state_->startState & kCannotRun) != 0;
}

bool Thread::SetPriority(int priority)
{
    return SetThreadPriority(state_->handle, priority) != FALSE;
}

bool Thread::SetPriorityBoost(bool enable)
{
    return SetThreadPriorityBoost(state_->handle, enable ? FALSE : TRUE) != FALSE;
}

bool Thread::Join(uint32_t timeoutMs)
{
    state_->lock.Lock();
    if (state_->started.load()) {
        const bool done = state_->finished->Wait(0) == kWaitSignaled;
        state_->lock.Unlock();
        if (done || timeoutMs == 0)
            return done;
    } else {
        const uint32_t startState = state_->startState;
        state_->lock.Unlock();
        if ((startState & kStarted) == 0 && (startState & kCannotRun) != 0)
            return true;
    }

    FastMutexLock guard(&state_->lock);
    if ((state_->startState & kStarted) == 0) {
        state_->startState |= kStarted | kCannotRun;
        ResumeThread(state_->handle);
    }
    {
        std::unique_lock wait(state_->startedLock);
        state_->startedSignal.wait(wait, [this] { return state_->started.load() != 0; });
    }
    return state_->finished->Wait(timeoutMs) == kWaitSignaled;
}

DWORD Thread::GetThreadId() const
{
    return state_->threadId;
}

} // namespace HY
