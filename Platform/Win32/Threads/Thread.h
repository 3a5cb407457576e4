// User-mode threads over std::thread. A thread created with CREATE_SUSPENDED waits before its
// routine until ResumeThread. Priorities are kept per thread and applied to the Linux thread as
// far as an unprivileged process may (it can lower its nice value, not raise it); priority
// boosting does not exist here, so its setting is only kept.
//
// TerminateThread never cancels a thread (pthread_cancel would unwind or kill it at an
// arbitrary point, with locks held). It logs the request, records the exit code, marks the
// thread abandoned (every later call on it fails with ERROR_INVALID_HANDLE) and leaves the
// Linux thread to run to its end on its own; whatever it returns then is dropped.
#pragma once

#include "Platform/Win32/Handles/Handle.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(void* parameter);

constexpr DWORD CREATE_SUSPENDED = 0x4;
constexpr DWORD STILL_ACTIVE = 259;

constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

struct SECURITY_ATTRIBUTES;

// Stack size and security attributes are accepted and ignored.
HANDLE CreateThread(SECURITY_ATTRIBUTES* attributes, size_t stackSize, LPTHREAD_START_ROUTINE routine,
                    void* parameter, DWORD creationFlags, DWORD* threadId);
// The suspend count before the call (0: was running), or (DWORD)-1 on failure.
DWORD ResumeThread(HANDLE thread);
BOOL TerminateThread(HANDLE thread, DWORD exitCode);
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);
BOOL SetThreadPriorityBoost(HANDLE thread, BOOL disablePriorityBoost);
BOOL GetThreadPriorityBoost(HANDLE thread, BOOL* disablePriorityBoost);
DWORD GetCurrentThreadId();
// A pseudo handle that names the calling thread in the calls above; it is not
// closed. Only threads made by CreateThread are known by it.
HANDLE GetCurrentThread();

namespace Platform::Win32 {

// Test hook: the next `count` CreateThread calls fail with ERROR_NOT_ENOUGH_MEMORY.
void FailThreadCreationForTesting(int count);
// How many threads were ever abandoned by TerminateThread (for tests and diagnostics).
size_t AbandonedThreadCount();

} // namespace Platform::Win32
