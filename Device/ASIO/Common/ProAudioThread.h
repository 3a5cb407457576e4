// The scheduling a buffer-switch thread runs with, for as long as it lives:
// the multimedia class "Pro Audio" at critical priority through the scheduler
// library ("avrt.dll"), or time-critical thread priority where that library is
// missing, and a 1 ms timer resolution held while any buffer-switch thread of
// the process runs.
//
// The library and the count of running threads are shared by every driver
// object of the process: the first thread loads the library and raises the
// timer resolution, the last one to end frees the library and lowers it.
#pragma once

#include <cstdint>

#include "Platform/Win32/Handles/Handle.h"

namespace Quavix {

inline constexpr const char* kSchedulerLibrary = "avrt.dll";

class ProAudioThread {
public:
    // Sets up the calling thread. `library` is the scheduler library's name
    // (tests name another); it counts only when the process has none loaded.
    explicit ProAudioThread(const char* library = kSchedulerLibrary);
    // Gives back the thread's task and, for the last thread, the library and
    // the timer resolution. Runs also when the thread is unwound.
    ~ProAudioThread();
    ProAudioThread(const ProAudioThread&) = delete;
    ProAudioThread& operator=(const ProAudioThread&) = delete;

    // The thread joined the "Pro Audio" class (false: the library is missing,
    // or it refused the task and the priority stayed as it was).
    bool HasTask() const noexcept { return task_ != nullptr; }
    // Whether the scheduler library was there (else: time-critical priority).
    bool UsedLibrary() const noexcept { return usedLibrary_; }

    static int32_t RunningThreads();

private:
    HANDLE task_ = nullptr;
    bool usedLibrary_ = false;
};

} // namespace Quavix
