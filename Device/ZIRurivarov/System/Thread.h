// One worker thread of the control panel. It is created suspended, started on demand, joined
// with a bounded wait, and abandoned only as a last resort when its owner is destroyed. Its
// finished signal is reference counted, so it stays valid while the thread runs even when the
// owner has gone.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/Utilities/Storage/Synchronization.h"
#include "Platform/Win32/Threads/Thread.h"

namespace HY {

class Thread {
public:
    using Callback = DWORD (*)(void* userData);

    // The start state's bits.
    static constexpr uint32_t kStarted = 1;
    static constexpr uint32_t kCannotRun = 2;
    // How long the destructor waits before abandoning the thread.
    static constexpr uint32_t kDestroyTimeoutMs = 60000;

    Thread(Callback callback, void* userData);
    // Joins for up to a minute; a thread still running then is terminated (abandoned: see
    // TerminateThread) with exit code E_FAIL. Destroyed on the thread itself, it neither
    // joins nor terminates: the thread ends when its callback returns.
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts a created thread; false when it was started before or could not be created.
    bool Resume();
    bool IsFinished();
    bool SetPriority(int priority);
    bool SetPriorityBoost(bool enable);
    // True when the thread has finished (or can never run) within the time-out. A thread that
    // was never started is started first, so its callback runs once; callbacks test their
    // owner's stop flag before any work.
    bool Join(uint32_t timeoutMs);

    DWORD GetThreadId() const;

private:
    struct SharedState;
    static DWORD ThreadProc(void* parameter);

    SharedState* state_;
};

} // namespace HY
