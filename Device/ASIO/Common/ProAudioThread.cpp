/*
 * Raises the calling thread's scheduling in the constructor and gives its task back in the
 * destructor. One process-wide state behind a mutex holds the loaded library, its three entry
 * points and a thread count; the count's rise from 0 and its return to 0 bracket the timer
 * resolution, and the return also frees the library. An object must be destroyed on the thread
 * that built it, because the task belongs to that thread.
 */
#include "Device/ASIO/Common/ProAudioThread.h"

#include <mutex>

#include "Platform/Loader/Loader.h"
#include "Platform/Win32/Avrt/Avrt.h"
#include "Platform/Win32/Threads/Thread.h"
#include "Platform/Win32/Time/TimerResolution.h"

namespace Quavix {

namespace {

constexpr UINT kTimerResolutionMs = 1;

// The process's scheduler library and its running buffer-switch threads,
// changed only under the lock.
struct SchedulerState {
    std::mutex lock;
    HMODULE module = nullptr;
    AvSetMmThreadCharacteristicsAFunction setCharacteristics = nullptr;
    AvSetMmThreadPriorityFunction setPriority = nullptr;
    AvRevertMmThreadCharacteristicsFunction revert = nullptr;
    int32_t threads = 0;
};

SchedulerState& State()
{
    static SchedulerState state;
    return state;
}

} // namespace

ProAudioThread::ProAudioThread(const char* library)
{
    SchedulerState& state = State();
    AvSetMmThreadCharacteristicsAFunction setCharacteristics = nullptr;
    AvSetMmThreadPriorityFunction setPriority = nullptr;
    {
        std::lock_guard hold(state.lock);
        // A failed load leaves the module null, so the next thread to start tries again with the
        // name it was given.
        if (state.module == nullptr) {
            state.module = LoadLibraryA(library);
            if (state.module != nullptr) {
                state.setCharacteristics = reinterpret_cast<AvSetMmThreadCharacteristicsAFunction>(
                    GetProcAddress(state.module, "AvSetMmThreadCharacteristicsA"));
                state.setPriority = reinterpret_cast<AvSetMmThreadPriorityFunction>(
                    GetProcAddress(state.module, "AvSetMmThreadPriority"));
                state.revert = reinterpret_cast<AvRevertMmThreadCharacteristicsFunction>(
                    GetProcAddress(state.module, "AvRevertMmThreadCharacteristics"));
            }
        }
        // Counted even when the load failed, so that the destructor's decrement matches. Two
        // overlapping threads take the count through 1, 2, 1, 0, and the timer resolution is
        // raised once and lowered once.
        if (++state.threads == 1)
            timeBeginPeriod(kTimerResolutionMs);
        // Copied under the lock and called outside it: this thread's own count keeps the module
        // loaded until its destructor runs.
        setCharacteristics = state.setCharacteristics;
        setPriority = state.setPriority;
    }
    usedLibrary_ = setCharacteristics != nullptr && setPriority != nullptr;
    if (usedLibrary_) {
        DWORD taskIndex = 0;
        task_ = setCharacteristics("Pro Audio", &taskIndex);
        if (task_ != nullptr)
            setPriority(task_, AVRT_PRIORITY_CRITICAL);
    } else {
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    }
}

ProAudioThread::~ProAudioThread()
{
    SchedulerState& state = State();
    std::lock_guard hold(state.lock);
    // The task is given back before its library can go: a task handle is
    // the library's memory.
    if (task_ != nullptr && state.revert != nullptr)
        state.revert(task_);
    if (--state.threads == 0) {
        if (state.module != nullptr)
            FreeLibrary(state.module);
        // Cleared so that a later first thread loads the library anew instead of calling into an
        // unloaded module.
        state.module = nullptr;
        state.setCharacteristics = nullptr;
        state.setPriority = nullptr;
        state.revert = nullptr;
        timeEndPeriod(kTimerResolutionMs);
    }
}

int32_t ProAudioThread::RunningThreads()
{
    SchedulerState& state = State();
    std::lock_guard hold(state.lock);
    return state.threads;
}

} // namespace Quavix
