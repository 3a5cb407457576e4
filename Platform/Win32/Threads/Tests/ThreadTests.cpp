/*
 * Checks the thread calls from creation to the closed handle: suspension, termination, priorities,
 * refused arguments, waiting and the pseudo handle. A Routine holds its thread inside Run until
 * the test keeps the promise, so the test decides by events, not by sleeping, when the thread may
 * end. The thread works on the test's own data, so a test waits for the end, keeps the routine
 * from being called, or leaves the data allocated.
 */
#include "Platform/Win32/Threads/Thread.h"

#include "Platform/Clock/Clock.h"
#include "Platform/Win32/Events/UserEvents.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <thread>

namespace {

// The work given to CreateThread: it counts its call, blocks until `release` is kept and returns
// 7, a value that cannot be mistaken for a default of 0.
struct Routine {
    std::atomic<int> calls{0};
    std::promise<void> release;
    // Built from `release`, so it must stay declared after it: members are initialized in order of
    // declaration.
    std::shared_future<void> released = release.get_future().share();
    DWORD result = 7;

    static DWORD Run(void* p)
    {
        auto* self = static_cast<Routine*>(p);
        ++self->calls;
        self->released.wait();
        return self->result;
    }
};

// Polls until the exit code is no longer STILL_ACTIVE. There is no time limit, and a refused
// handle ends the loop too, giving back STILL_ACTIVE.
DWORD WaitForExitCode(HANDLE thread)
{
    DWORD code = STILL_ACTIVE;
    while (GetExitCodeThread(thread, &code) && code == STILL_ACTIVE)
        std::this_thread::yield();
    return code;
}

TEST(Win32ThreadTest, SuspendedThreadRunsOnlyAfterResume)
{
    Routine routine;
    // Released in advance, so that only the suspension can hold the thread back.
    routine.release.set_value();
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, Routine::Run, &routine, CREATE_SUSPENDED, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(routine.calls.load(), 0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);

    // The answer is the count before the call: 1 here, which drops to 0 and lets the thread run.
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(WaitForExitCode(thread), 7u);
    EXPECT_EQ(routine.calls.load(), 1);
    EXPECT_EQ(ResumeThread(thread), 0u); // never suspended again
    EXPECT_TRUE(CloseHandle(thread));
    EXPECT_FALSE(CloseHandle(thread));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// Termination abandons the thread instead of cancelling it: the routine runs on to its end,
// its result is dropped, and the handle refuses everything but the exit code.
TEST(Win32ThreadTest, TerminateAbandonsARunningThread)
{
    // The abandoned routine outlives the test, so its data does too; each run
    // of the test has a routine of its own (a promise is kept once only).
    static auto& routines = *new std::deque<Routine>;
    // A deque keeps references to its elements valid when it grows at the end, so routines of
    // earlier runs stay where their threads expect them.
    Routine& routine = routines.emplace_back();
    HANDLE thread = CreateThread(nullptr, 0, Routine::Run, &routine, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // Without this wait the thread could be abandoned before it calls its routine, which would
    // then never run.
    while (routine.calls.load() == 0)
        std::this_thread::yield();
    // The count covers the whole process and is never reset, so only the difference tells
    // something.
    const size_t abandonedBefore = Platform::Win32::AbandonedThreadCount();

    EXPECT_TRUE(TerminateThread(thread, 0x80004005));
    EXPECT_EQ(Platform::Win32::AbandonedThreadCount(), abandonedBefore + 1);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 0x80004005u);
    EXPECT_EQ(ResumeThread(thread), static_cast<DWORD>(-1));
    EXPECT_FALSE(SetThreadPriority(thread, THREAD_PRIORITY_NORMAL));
    EXPECT_FALSE(TerminateThread(thread, 1));

    // The routine may return 7 before or after the next check; the code given to TerminateThread
    // must stand either way.
    routine.release.set_value();
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 0x80004005u);
    CloseHandle(thread);
}

// The routine is already released, so a thread that did start would show up in `calls`. The
// Routine can live on the stack because its thread never touches it.
TEST(Win32ThreadTest, TerminatingASuspendedThreadNeverRunsIt)
{
    Routine routine;
    routine.release.set_value();
    HANDLE thread = CreateThread(nullptr, 0, Routine::Run, &routine, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(TerminateThread(thread, 3));
    EXPECT_EQ(ResumeThread(thread), static_cast<DWORD>(-1));
    CloseHandle(thread);
    EXPECT_EQ(routine.calls.load(), 0);
}

TEST(Win32ThreadTest, PrioritiesAndBoost)
{
    Routine routine;
    routine.release.set_value();
    // Suspended, so the priorities set in the loop are only recorded. The last one is normal, and
    // that is what the thread starts with.
    HANDLE thread = CreateThread(nullptr, 0, Routine::Run, &routine, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);
    for (int priority : {THREAD_PRIORITY_IDLE, THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_HIGHEST,
                         THREAD_PRIORITY_TIME_CRITICAL, THREAD_PRIORITY_NORMAL}) {
        EXPECT_TRUE(SetThreadPriority(thread, priority));
        EXPECT_EQ(GetThreadPriority(thread), priority);
    }
    // Values between or beyond the named priorities are refused, not rounded to the nearest one.
    for (int priority : {3, -3, 16}) {
        EXPECT_FALSE(SetThreadPriority(thread, priority));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    // Neither TRUE nor FALSE, so an output left unwritten would be noticed.
    BOOL disabled = -1;
    EXPECT_TRUE(SetThreadPriorityBoost(thread, TRUE));
    EXPECT_TRUE(GetThreadPriorityBoost(thread, &disabled));
    EXPECT_EQ(disabled, TRUE);
    ResumeThread(thread);
    // The thread uses `routine` on this stack, so it must have returned before the test leaves.
    WaitForExitCode(thread);
    CloseHandle(thread);
}

TEST(Win32ThreadTest, CreationFailureAndBadHandles)
{
    Routine routine;
    Platform::Win32::FailThreadCreationForTesting(1);
    EXPECT_EQ(CreateThread(nullptr, 0, Routine::Run, &routine, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(ResumeThread(nullptr), static_cast<DWORD>(-1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // INVALID_HANDLE_VALUE is -1, while the current thread's pseudo handle is -2, so this must not
    // resolve to the caller.
    EXPECT_EQ(GetThreadPriority(INVALID_HANDLE_VALUE), THREAD_PRIORITY_ERROR_RETURN);
    EXPECT_EQ(routine.calls.load(), 0);
}

} // namespace

// A program waits for a thread to end with WaitForSingleObject, bounded by a
// timeout on the installed clock.
TEST(Win32ThreadTest, WaitingForAThreadEndsWhenItReturnsOrWhenTheTimeoutPasses)
{
    Platform::VirtualClockScope clock;
    Routine routine;
    HANDLE thread = CreateThread(nullptr, 0, Routine::Run, &routine, 0, nullptr);
    ASSERT_NE(thread, nullptr);

    // Starts as the opposite of the expected answer, so a wait that never stored its result fails
    // the test.
    DWORD timedOut = WAIT_OBJECT_0;
    std::thread waiter([&] { timedOut = WaitForSingleObject(thread, 1000); });
    // The clock may move only once the waiter sleeps on it; advanced earlier, it would leave the
    // waiter with a deadline nobody reaches.
    ASSERT_TRUE(Platform::Clock::WaitForSleepers(1));
    clock.Advance(std::chrono::milliseconds(1000));
    waiter.join();
    EXPECT_EQ(timedOut, WAIT_TIMEOUT);

    routine.release.set_value();
    // An endless wait does not depend on the virtual clock, which stands still from here on.
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "an ended thread stays signalled";
    CloseHandle(thread);
}

TEST(Win32ThreadTest, TheCurrentThreadPseudoHandleNamesTheCallingThread)
{
    EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST))
        << "a thread not made by CreateThread is unknown";
    struct Seen {
        BOOL set = FALSE;
        int priority = 0;
    } seen;
    // The lambda captures nothing, so it converts to a plain thread routine; `seen` reaches it
    // through the parameter.
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void* context) -> DWORD {
            auto* s = static_cast<Seen*>(context);
            s->set = SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
            s->priority = GetThreadPriority(GetCurrentThread());
            return 0;
        },
        &seen, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // `seen` may be read only after this: the thread writes it without a lock of its own.
    WaitForSingleObject(thread, INFINITE);
    EXPECT_TRUE(seen.set);
    EXPECT_EQ(seen.priority, THREAD_PRIORITY_TIME_CRITICAL);
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_TIME_CRITICAL) << "the thread's own handle sees it too";
    CloseHandle(thread);
}
