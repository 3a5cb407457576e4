// The work queue of deferred calls: order, full queue, pointer-sized
// arguments, and destruction while a call runs (virtual time).
#include "Device/ASIO/Common/WorkQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Clock/Clock.h"
#include "Platform/Win32/Events/UserEvents.h"

namespace Quavix {
namespace {

// The worker appends under the lock while the test may read. Calls are posted with this object's
// address, so they must be over before it goes out of scope.
struct Calls {
    std::mutex lock;
    std::vector<uintptr_t> seen;
    HANDLE done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ~Calls() { CloseHandle(done); }
};

// Records its first argument in the Calls its second points to; a third
// argument, when set, is an event that signals once the call was made.
void Record(uintptr_t value, uintptr_t calls, uintptr_t signal, uintptr_t)
{
    auto* record = reinterpret_cast<Calls*>(calls);
    {
        std::lock_guard hold(record->lock);
        record->seen.push_back(value);
    }
    // Set after the lock is let go, so a woken test finds the value in place and the lock free.
    if (signal != 0)
        SetEvent(reinterpret_cast<HANDLE>(signal));
}

// Waits for the event its first argument names.
void Block(uintptr_t event, uintptr_t started, uintptr_t, uintptr_t)
{
    // Signalled before the wait, so the test knows that the worker has taken this entry off the
    // work list and is held here; what is posted from then on gathers for a later batch.
    SetEvent(reinterpret_cast<HANDLE>(started));
    WaitForSingleObject(reinterpret_cast<HANDLE>(event), INFINITE);
}

TEST(WorkQueueTest, CallsRunInPostedOrderWithFullWidthArgumentsAndEntriesComeBack)
{
    Platform::VirtualClockScope clock;
    std::unique_ptr<WorkQueue> queue = WorkQueue::Create();
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(queue->FreeEntries(), WorkQueue::kEntryCount);
    Calls calls;
    // Both 32-bit halves hold set bits, so an argument cut short on its way would fail the
    // comparison below.
    const uintptr_t wide = uintptr_t{0xFEDCBA9876543210ull};
    // Hold the worker so that several calls wait together.
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE started = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(queue->Post(&Block, reinterpret_cast<uintptr_t>(release), reinterpret_cast<uintptr_t>(started)));
    WaitForSingleObject(started, INFINITE);
    for (uintptr_t i = 0; i < 5; ++i)
        ASSERT_TRUE(queue->Post(&Record, wide - i, reinterpret_cast<uintptr_t>(&calls)));
    // Post does not look at the function, so a null one still takes an entry and returns true;
    // RunPosted passes over it and gives the entry back.
    ASSERT_TRUE(queue->Post(nullptr)) << "an entry without a function is skipped";
    ASSERT_TRUE(queue->Post(&Record, 7, reinterpret_cast<uintptr_t>(&calls), reinterpret_cast<uintptr_t>(calls.done)));
    SetEvent(release);
    WaitForSingleObject(calls.done, INFINITE);
    {
        std::lock_guard hold(calls.lock);
        EXPECT_EQ(calls.seen, (std::vector<uintptr_t>{wide, wide - 1, wide - 2, wide - 3, wide - 4, 7}));
    }
    // Ends the worker before the events its calls use are closed.
    queue.reset();
    CloseHandle(release);
    CloseHandle(started);
}

TEST(WorkQueueTest, AFullQueueRefusesAndTakesCallsAgainOnceTheyRan)
{
    Platform::VirtualClockScope clock;
    std::unique_ptr<WorkQueue> queue = WorkQueue::Create();
    ASSERT_NE(queue, nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE started = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(queue->Post(&Block, reinterpret_cast<uintptr_t>(release), reinterpret_cast<uintptr_t>(started)));
    WaitForSingleObject(started, INFINITE);
    Calls calls;
    // The blocked call still holds its entry.
    for (uint32_t i = 1; i < WorkQueue::kEntryCount; ++i)
        ASSERT_TRUE(queue->Post(&Record, i, reinterpret_cast<uintptr_t>(&calls))) << i;
    // Block holds one entry and the values 1 to 15 the other fifteen, so Post finds no free entry
    // and 99 is never recorded.
    EXPECT_FALSE(queue->Post(&Record, 99, reinterpret_cast<uintptr_t>(&calls)));
    EXPECT_EQ(queue->FreeEntries(), 0u);
    SetEvent(release);
    // Entries come back one at a time as calls end, so Post is tried until one is free. The limit
    // on attempts makes a lost entry a failure, not a hang.
    ASSERT_TRUE([&] {
        for (int attempt = 0; attempt < 1000000; ++attempt) {
            if (queue->Post(&Record, 100, reinterpret_cast<uintptr_t>(&calls), reinterpret_cast<uintptr_t>(calls.done)))
                return true;
            std::this_thread::yield();
        }
        return false;
    }());
    WaitForSingleObject(calls.done, INFINITE);
    queue.reset();
    std::lock_guard hold(calls.lock);
    // Fifteen queued values and the 100 make sixteen. 100 is last even if it reuses Block's entry
    // while the others still wait, since order follows posting.
    EXPECT_EQ(calls.seen.size(), WorkQueue::kEntryCount);
    EXPECT_EQ(calls.seen.back(), 100u);
    CloseHandle(release);
    CloseHandle(started);
}

TEST(WorkQueueTest, DestructionWaitsForTheRunningCallAndDropsTheRest)
{
    Platform::VirtualClockScope clock;
    std::unique_ptr<WorkQueue> queue = WorkQueue::Create();
    ASSERT_NE(queue, nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE started = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    Calls calls;
    ASSERT_TRUE(queue->Post(&Block, reinterpret_cast<uintptr_t>(release), reinterpret_cast<uintptr_t>(started)));
    WaitForSingleObject(started, INFINITE);
    ASSERT_TRUE(queue->Post(&Record, 1, reinterpret_cast<uintptr_t>(&calls)));

    std::atomic<bool> destroyed{false};
    // The reset blocks until Block returns, and this thread is the one that sets release, so
    // destruction needs a thread of its own.
    std::thread destroyer([&] {
        queue.reset();
        destroyed = true;
    });
    // Past the destructor's 500 ms, the call is still running: the entries
    // must stay until it ends.
    ASSERT_TRUE(Platform::Clock::WaitForSleepers(1));
    Platform::Clock::Advance(std::chrono::seconds(2));
    EXPECT_FALSE(destroyed.load());
    // The destructor set stop_ before its timed wait, so the worker leaves its loop after Block
    // and never takes the entry holding 1.
    SetEvent(release);
    destroyer.join();
    EXPECT_TRUE(destroyed.load());
    std::lock_guard hold(calls.lock);
    EXPECT_TRUE(calls.seen.empty()) << "calls still waiting at the stop are dropped";
    CloseHandle(release);
    CloseHandle(started);
}

} // namespace
} // namespace Quavix
