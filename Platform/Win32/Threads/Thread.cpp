/*
 * Runs Windows-style threads on detached Linux threads. CreateThread makes a ThreadObject, starts
 * Run on it and hands out a handle; Run waits until the thread is resumed or abandoned, calls the
 * routine and records its result. The other calls look the object up from the handle, mostly
 * through Usable, and change or read it under its lock, while one condition variable carries both
 * the permission to start and the news of the end. Termination only marks the object, so a routine
 * that is already running goes on.
 */
#include "Platform/Win32/Threads/Thread.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "Platform/Base/ThreadStart.h"
#include "Platform/Clock/Clock.h"

namespace Platform::Win32 {
namespace {

std::atomic<int> failingCreations{0};
// Only grows: an abandoned thread that ends later is not taken off.
std::atomic<size_t> abandonedThreads{0};
// Ids go up in steps of 4 (256, 260, 264, ...), shared by CreateThread and GetCurrentThreadId, so
// both draw from one sequence.
std::atomic<DWORD> nextThreadId{0x100};
// 0 means that this thread has no id yet.
thread_local DWORD currentThreadId = 0;
class ThreadObject;
// The thread object of a thread made by CreateThread, for GetCurrentThread's pseudo handle.
thread_local std::weak_ptr<ThreadObject> currentThread;

// WAIT_OBJECT_0 and WAIT_TIMEOUT, as the event layer answers them.
constexpr DWORD kWaitSignalled = 0;
constexpr DWORD kWaitTimedOut = 258;
constexpr DWORD kWaitForever = 0xFFFFFFFF;

// The state shared by a thread and its handles. Run holds a shared_ptr to it, so it outlives a
// handle closed while the thread is running. The fields are guarded by `lock`, except `id`, which
// is set before the thread starts and not changed afterwards.
class ThreadObject : public Win32Object, public Win32Waitable {
public:
    // A thread is signalled once its routine has returned or it was
    // terminated (abandoned), as a terminated Windows thread is at once.
    DWORD WaitFor(DWORD milliseconds) override
    {
        std::unique_lock guard(lock);
        // Neither flag is ever cleared, so an ended thread satisfies every later wait at once.
        const auto ended = [this] { return finished || abandoned; };
        if (milliseconds == kWaitForever) {
            resumed.wait(guard, ended);
            return kWaitSignalled;
        }
        // Bounded waits go through the Clock, so an installed virtual clock decides when they time
        // out.
        return Platform::Clock::WaitFor(guard, resumed, std::chrono::milliseconds(milliseconds), ended)
                   ? kWaitSignalled
                   : kWaitTimedOut;
    }

    std::mutex lock;
    // Notified when the thread may run and when it has ended.
    std::condition_variable resumed;
    // 1 for a thread created suspended, else 0; Run holds the routine back until it is 0.
    DWORD suspendCount = 0;
    // True from just before the routine is called until its result is recorded; only then may
    // `linuxId` be used to set a priority.
    bool running = false;
    bool finished = false;
    // Set by TerminateThread. From then on Usable refuses the handle, and the exit code no longer
    // changes.
    bool abandoned = false;
    DWORD exitCode = STILL_ACTIVE;
    int priority = THREAD_PRIORITY_NORMAL;
    BOOL boostDisabled = FALSE;
    pid_t linuxId = 0;
    DWORD id = 0;
};

// Accepts the named levels only: a number between them, such as 3, is not a priority.
bool IsValidPriority(int priority)
{
    switch (priority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
        return true;
    default:
        return false;
    }
}

// Lowers the Linux thread's nice value for priorities below normal. Raising it needs a
// privilege the panel does not have, so higher priorities stay at the process's own level.
void ApplyPriority(pid_t linuxId, int priority)
{
    if (linuxId == 0)
        return;
    // Below normal is -1 and gives nice 5, lowest is -2 and gives 10, idle gives 19, the weakest
    // Linux has. Normal and above give 0.
    const int nice = priority <= THREAD_PRIORITY_IDLE ? 19 : priority < 0 ? -priority * 5 : 0;
    setpriority(PRIO_PROCESS, static_cast<id_t>(linuxId), nice);
}

// The body of each thread CreateThread starts. It takes the shared_ptr by value, which keeps the
// object alive until the thread is done with it.
void Run(std::shared_ptr<ThreadObject> thread, LPTHREAD_START_ROUTINE routine, void* parameter)
{
    {
        std::unique_lock guard(thread->lock);
        thread->resumed.wait(guard, [&] { return thread->suspendCount == 0 || thread->abandoned; });
        // Holds for a thread that was not suspended too, if it is terminated before it gets here.
        // The exit code stays the one TerminateThread stored.
        if (thread->abandoned) {
            thread->finished = true;
            thread->resumed.notify_all();
            return; // terminated before it ever ran
        }
        // Set under the same lock SetThreadPriority takes: a priority set earlier is applied here,
        // a later one is applied by that call, and none is lost in between.
        thread->running = true;
        thread->linuxId = static_cast<pid_t>(syscall(SYS_gettid));
        ApplyPriority(thread->linuxId, thread->priority);
    }
    // Both must be set before the routine runs, so that it can ask for its own id and use the
    // pseudo handle.
    currentThreadId = thread->id;
    currentThread = thread;
    // A routine whose work cannot get the memory it needs ends its thread
    // alone, as one that returned its failure: the program goes on.
    DWORD result = 0;
    try {
        result = routine(parameter);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "thread %u: no memory left for its work; the thread ends\n", thread->id);
        result = ERROR_NOT_ENOUGH_MEMORY;
    }
    std::lock_guard guard(thread->lock);
    thread->finished = true;
    // Cleared before the Linux thread ends, because the system may give its id to another thread
    // afterwards.
    thread->running = false;
    if (!thread->abandoned)
        thread->exitCode = result;
    thread->resumed.notify_all();
}

// Finds the object for calls that need a thread not yet terminated, or gives null. The pseudo
// handle is not looked up as a handle but through the thread-local `currentThread`, which is empty
// on threads CreateThread did not make; the error for that case is therefore set here.
std::shared_ptr<ThreadObject> Usable(HANDLE handle)
{
    std::shared_ptr<ThreadObject> thread =
        handle == GetCurrentThread() ? currentThread.lock() : ReferenceHandleAs<ThreadObject>(handle);
    if (!thread && handle == GetCurrentThread())
        SetLastError(ERROR_INVALID_HANDLE);
    if (thread) {
        std::lock_guard guard(thread->lock);
        if (thread->abandoned) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
    }
    return thread;
}

} // namespace

// Sets how many of the next creations fail as if memory had run out. Calls with a null routine are
// refused earlier and do not use one up.
void FailThreadCreationForTesting(int count)
{
    failingCreations = count;
}

size_t AbandonedThreadCount()
{
    return abandonedThreads.load();
}

} // namespace Platform::Win32

using Platform::Win32::ThreadObject;

HANDLE CreateThread(SECURITY_ATTRIBUTES*, size_t, LPTHREAD_START_ROUTINE routine, void* parameter, DWORD creationFlags,
                    DWORD* threadId)
{
    using namespace Platform::Win32;
    if (routine == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (TakeInjectedFailure(failingCreations)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }

    auto thread = std::make_shared<ThreadObject>();
    // The count and the id must be in place before the thread starts, since Run reads them right
    // away.
    thread->suspendCount = (creationFlags & CREATE_SUSPENDED) ? 1 : 0;
    thread->id = nextThreadId.fetch_add(4);
    if (std::string why; !Platform::StartDetachedThread(why, Run, thread, routine, parameter)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Unless it was created suspended, the thread may already be running its routine when the id
    // is stored here.
    if (threadId != nullptr)
        *threadId = thread->id;
    return OpenHandle(thread);
}

// Lowers the suspend count by one, not below 0, and returns what it was before. Only the step from
// 1 to 0 wakes the thread; a refused handle gives 0xFFFFFFFF.
DWORD ResumeThread(HANDLE handle)
{
    const std::shared_ptr<ThreadObject> thread = Platform::Win32::Usable(handle);
    if (!thread)
        return static_cast<DWORD>(-1);
    std::lock_guard guard(thread->lock);
    const DWORD previous = thread->suspendCount;
    if (previous > 0 && --thread->suspendCount == 0)
        thread->resumed.notify_all();
    return previous;
}

BOOL TerminateThread(HANDLE handle, DWORD exitCode)
{
    const std::shared_ptr<ThreadObject> thread = Platform::Win32::Usable(handle);
    if (!thread)
        return FALSE;
    std::lock_guard guard(thread->lock);
    // A thread that already returned keeps its own exit code and is not counted as abandoned, but
    // its handle is refused by Usable from now on.
    if (thread->finished) {
        thread->abandoned = true;
        return TRUE;
    }
    std::fprintf(stderr, "TerminateThread: thread %u is still running; it is abandoned with exit code 0x%08X and left to end on its own\n",
                 thread->id, exitCode);
    thread->abandoned = true;
    thread->exitCode = exitCode;
    ++Platform::Win32::abandonedThreads;
    // A suspended thread that never ran ends at once without calling its routine.
    thread->resumed.notify_all();
    return TRUE;
}

BOOL GetExitCodeThread(HANDLE handle, DWORD* exitCode)
{
    // Looked up without Usable, because the exit code must stay readable after the thread was
    // terminated.
    const std::shared_ptr<ThreadObject> thread = Platform::Win32::ReferenceHandleAs<ThreadObject>(handle);
    if (!thread || exitCode == nullptr) {
        SetLastError(thread ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard guard(thread->lock);
    *exitCode = thread->exitCode;
    return TRUE;
}

BOOL SetThreadPriority(HANDLE handle, int priority)
{
    // Checked before the handle, so a wrong priority is reported as such whatever the handle is.
    if (!Platform::Win32::IsValidPriority(priority)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::shared_ptr<ThreadObject> thread = Platform::Win32::Usable(handle);
    if (!thread)
        return FALSE;
    std::lock_guard guard(thread->lock);
    thread->priority = priority;
    // Before the routine starts the value is only stored, and Run applies it.
    if (thread->running)
        Platform::Win32::ApplyPriority(thread->linuxId, priority);
    return TRUE;
}

int GetThreadPriority(HANDLE handle)
{
    const std::shared_ptr<ThreadObject> thread = Platform::Win32::Usable(handle);
    if (!thread)
        return THREAD_PRIORITY_ERROR_RETURN;
    std::lock_guard guard(thread->lock);
    return thread->priority;
}

// The setting is only kept for GetThreadPriorityBoost to give back; scheduling does not change.
BOOL SetThreadPriorityBoost(HANDLE handle, BOOL disablePriorityBoost)
{
    const std::shared_ptr<ThreadObject> thread = Platform::Win32::Usable(handle);
    if (!thread)
        return FALSE;
    std::lock_guard guard(thread->lock);
    thread->boostDisabled = disablePriorityBoost ? TRUE : FALSE;
    return TRUE;
}

BOOL GetThreadPriorityBoost(HANDLE handle, BOOL* disablePriorityBoost)
{
    const std::shared_ptr<ThreadObject> thread = Platform::Win32::Usable(handle);
    if (!thread || disablePriorityBoost == nullptr)
        return FALSE;
    std::lock_guard guard(thread->lock);
    *disablePriorityBoost = thread->boostDisabled;
    return TRUE;
}

// The same constant on every thread: it names whichever thread passes it on, so handing it to
// another thread makes it mean that one.
HANDLE GetCurrentThread()
{
    return reinterpret_cast<HANDLE>(intptr_t{-2});
}

DWORD GetCurrentThreadId()
{
    using Platform::Win32::currentThreadId;
    // Threads not made by CreateThread (the main thread, pool threads) get an id on first use.
    if (currentThreadId == 0)
        currentThreadId = Platform::Win32::nextThreadId.fetch_add(4);
    return currentThreadId;
}
