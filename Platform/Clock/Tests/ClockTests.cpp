/*
 * Drives the clock through its public interface in virtual and real time. The installed clock is
 * shared by the whole process, so a VirtualClockScope brackets the virtual part of a test and real
 * time is back when it closes. Timer tests schedule, then call Advance, which runs the routines on
 * the calling thread before it returns. Tests with a waiting thread first call WaitForSleepers, so
 * that the wait's deadline is fixed before time moves.
 */
#include "Platform/Clock/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Platform::Clock;
using Platform::VirtualClockScope;

namespace {

struct Firing {
    int Tag;
    Clock::time_point At;
};

// Collects firings without a lock, because the routines run inside Advance on the test's own
// thread. Each timer gets its own Entry as context, and the Entry leads back to the shared
// Recorder, so both must outlive the pending timers.
struct Recorder {
    std::vector<Firing> Firings;
    static void Fire(void* context, Clock::TimerId) { static_cast<Entry*>(context)->Owner->Record(*static_cast<Entry*>(context)); }
    struct Entry {
        Recorder* Owner;
        int Tag;
    };
    void Record(const Entry& e) { Firings.push_back({e.Tag, Clock::now()}); }
};

} // namespace

TEST(Clock, VirtualTimeMovesOnlyWhenAdvancedAndRealTimeReturnsAfter)
{
    {
        VirtualClockScope scope;
        EXPECT_TRUE(Clock::IsVirtual());
        EXPECT_EQ(Clock::now(), VirtualClockScope::DefaultStart);
        scope.Advance(1500us);
        EXPECT_EQ(Clock::now(), VirtualClockScope::DefaultStart + 1500us);
        // 100 s plus 1.5 ms is 100001.5 ms, and the tick drops the fraction.
        EXPECT_EQ(Clock::TickCountMs(), 100'001u);
    }
    EXPECT_FALSE(Clock::IsVirtual());
    const auto a = Clock::now();
    EXPECT_LE(a, Clock::now());
}

TEST(Clock, TimersFireInDueOrderAtTheirDueTimeDuringAdvance)
{
    VirtualClockScope scope;
    const auto t0 = Clock::now();
    Recorder recorder;
    // The tags give the expected firing order, while the 7 ms timer is scheduled first, so
    // scheduling order alone would fail the test.
    Recorder::Entry late{&recorder, 3}, first{&recorder, 1}, sameDueSecond{&recorder, 2}, beyond{&recorder, 4};
    Clock::ScheduleTimer(t0 + 7ms, Recorder::Fire, &late);
    Clock::ScheduleTimer(t0 + 2ms, Recorder::Fire, &first);
    Clock::ScheduleTimer(t0 + 2ms, Recorder::Fire, &sameDueSecond);
    const auto beyondId = Clock::ScheduleTimer(t0 + 11ms, Recorder::Fire, &beyond);

    scope.Advance(10ms);

    ASSERT_EQ(recorder.Firings.size(), 3u);
    EXPECT_EQ(recorder.Firings[0].Tag, 1);
    EXPECT_EQ(recorder.Firings[0].At, t0 + 2ms);
    EXPECT_EQ(recorder.Firings[1].Tag, 2);
    EXPECT_EQ(recorder.Firings[2].Tag, 3);
    EXPECT_EQ(recorder.Firings[2].At, t0 + 7ms);
    EXPECT_EQ(Clock::now(), t0 + 10ms);
    EXPECT_TRUE(Clock::CancelTimer(beyondId));
    EXPECT_FALSE(Clock::CancelTimer(beyondId));
    // Moves to 15 ms, past the cancelled timer's due time of 11 ms; the count must stay at 3.
    scope.Advance(5ms);
    EXPECT_EQ(recorder.Firings.size(), 3u);
}

TEST(Clock, TimerScheduledByATimerRoutineWithinTheAdvanceAlsoFires)
{
    VirtualClockScope scope;
    struct Chain {
        int Count = 0;
        static void Fire(void* context, Clock::TimerId)
        {
            auto* self = static_cast<Chain*>(context);
            // Each routine sees its own due time as now, so the first advance fires at 1, 2 and 3
            // ms and leaves the 4 ms timer pending. The second fires that one and the 5 ms one,
            // where the chain stops.
            if (++self->Count < 5)
                Clock::ScheduleTimer(Clock::now() + 1ms, Fire, self);
        }
    } chain;
    Clock::ScheduleTimer(Clock::now() + 1ms, Chain::Fire, &chain);
    scope.Advance(3ms);
    EXPECT_EQ(chain.Count, 3);
    scope.Advance(10ms);
    EXPECT_EQ(chain.Count, 5);
}

TEST(Clock, SettleHookRunsAfterEachFiring)
{
    // Static because the hook is a plain function pointer that can capture nothing, and it stays
    // registered after this test ends.
    static std::vector<Clock::time_point> settled;
    settled.clear();
    Clock::AddSettleHook([] {
        if (Clock::IsVirtual())
            settled.push_back(Clock::now());
    });
    VirtualClockScope scope;
    const auto t0 = Clock::now();
    Clock::ScheduleTimer(t0 + 1ms, [](void*, Clock::TimerId) {}, nullptr);
    scope.Advance(2ms);
    // Once after the firing, once at the end of the advance.
    EXPECT_EQ(settled, (std::vector<Clock::time_point>{t0 + 1ms, t0 + 2ms}));
}

TEST(Clock, SleeperWakesWhenVirtualTimePassesItsDeadline)
{
    VirtualClockScope scope;
    const auto t0 = Clock::now();
    std::atomic<bool> done{false};
    std::thread sleeper([&] {
        Clock::SleepFor(5ms);
        done = true;
    });
    // A sleep begun only after the 4 ms advance would end at 9 ms, and the join below would hang.
    ASSERT_TRUE(Clock::WaitForSleepers(1));
    scope.Advance(4ms);
    EXPECT_EQ(Clock::SleeperCount(), 1u) << "woken before its deadline";
    EXPECT_FALSE(done);
    scope.Advance(1ms);
    sleeper.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(Clock::now(), t0 + 5ms);
}

TEST(Clock, TimedWaitEndsOnNotifyOrOnVirtualTimeout)
{
    VirtualClockScope scope;
    std::mutex mutex;
    std::condition_variable cv;
    bool flag = false;

    auto timedOut = std::async(std::launch::async, [&] {
        std::unique_lock lock(mutex);
        return Clock::WaitFor(lock, cv, 20ms, [&] { return flag; });
    });
    ASSERT_TRUE(Clock::WaitForSleepers(1));
    scope.Advance(20ms);
    EXPECT_FALSE(timedOut.get());

    auto notified = std::async(std::launch::async, [&] {
        std::unique_lock lock(mutex);
        return Clock::WaitFor(lock, cv, 20ms, [&] { return flag; });
    });
    // Time stands still from here on, so only the notification can end this wait with true.
    ASSERT_TRUE(Clock::WaitForSleepers(1));
    {
        std::lock_guard guard(mutex);
        flag = true;
    }
    cv.notify_all();
    EXPECT_TRUE(notified.get());
}

TEST(Clock, RestoringRealTimeReleasesVirtualSleepers)
{
    std::thread sleeper;
    {
        VirtualClockScope scope;
        sleeper = std::thread([] { Clock::SleepFor(1h); });
        ASSERT_TRUE(Clock::WaitForSleepers(1));
    }
    // The hour never passes; the join returns only because closing the scope ended the sleep.
    sleeper.join();
}

TEST(Clock, RealModeTimerFiresOnTheTimerThread)
{
    std::promise<std::thread::id> fired;
    Clock::ScheduleTimer(
        Clock::now(), [](void* p, Clock::TimerId) { static_cast<std::promise<std::thread::id>*>(p)->set_value(std::this_thread::get_id()); },
        &fired);
    EXPECT_NE(fired.get_future().get(), std::this_thread::get_id());
}

TEST(Clock, CancelWaitsForARoutineFiringOnAnotherThread)
{
    VirtualClockScope scope;
    struct Gate {
        std::promise<void> Entered;
        std::promise<void> Release;
        // Initialised from Release, so it must be declared after it.
        std::shared_future<void> ReleaseFuture{Release.get_future().share()};
        std::atomic<bool> Finished{false};
    } gate;
    const auto id = Clock::ScheduleTimer(
        Clock::now() + 1ms,
        [](void* p, Clock::TimerId) {
            auto* g = static_cast<Gate*>(p);
            g->Entered.set_value();
            g->ReleaseFuture.wait();
            g->Finished = true;
        },
        &gate);
    std::thread advancer([&] { scope.Advance(1ms); });
    // Once the routine has entered, the timer is no longer pending, so the cancel must return
    // false.
    gate.Entered.get_future().wait();
    auto cancel = std::async(std::launch::async, [&] {
        const bool pending = Clock::CancelTimer(id);
        return std::make_pair(pending, gate.Finished.load());
    });
    // Must come before cancel.get(): CancelTimer waits for the routine, and the routine waits for
    // this release.
    gate.Release.set_value();
    const auto [pending, finished] = cancel.get();
    advancer.join();
    EXPECT_FALSE(pending);
    EXPECT_TRUE(finished) << "CancelTimer returned while the routine was still running";
}
