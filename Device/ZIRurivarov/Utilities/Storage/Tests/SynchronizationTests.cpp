#include "Device/ZIRurivarov/Utilities/Storage/Synchronization.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Platform/Clock/Clock.h"

namespace {

using namespace HY;
using namespace std::chrono_literals;

// Spins (yielding, never sleeping) until the condition holds.
template <class Condition>
void AwaitCondition(Condition condition)
{
    while (!condition())
        std::this_thread::yield();
}

TEST(Event, AutoResetLetsOneWaitThroughPerSet)
{
    Event event(true);
    EXPECT_FALSE(event.TryWait());
    EXPECT_EQ(event.Wait(0), kWaitTimedOut);
    EXPECT_TRUE(event.Set());
    EXPECT_TRUE(event.Set()); // a second Set while signalled lets no second wait through
    EXPECT_TRUE(event.TryWait());
    EXPECT_FALSE(event.TryWait());

    event.Set();
    EXPECT_TRUE(event.Reset());
    EXPECT_EQ(event.Wait(0), kWaitTimedOut);
}

TEST(Event, TrafficLightLetsEveryWaitThroughUntilReset)
{
    TrafficLight light;
    EXPECT_FALSE(light.TryWait());
    light.Set();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(light.Wait(kWaitForever), kWaitSignaled);
    light.Reset();
    EXPECT_EQ(light.Wait(0), kWaitTimedOut);
}

TEST(Event, TimedWaitEndsInVirtualTime)
{
    Platform::VirtualClockScope clock;
    Event event(true);

    std::atomic<uint32_t> result{1234};
    std::thread waiter([&] { result = event.Wait(100); });
    ASSERT_TRUE(Platform::Clock::WaitForSleepers(1));
    clock.Advance(99ms);
    EXPECT_EQ(result.load(), 1234u);
    clock.Advance(1ms);
    waiter.join();
    EXPECT_EQ(result.load(), kWaitTimedOut);

    std::thread signalled([&] { result = event.Wait(100); });
    ASSERT_TRUE(Platform::Clock::WaitForSleepers(1));
    event.Set();
    signalled.join();
    EXPECT_EQ(result.load(), kWaitSignaled);
    EXPECT_FALSE(event.TryWait()); // the wake-up consumed the signal
}

TEST(Event, SharedEventWakesAWaiterOfAnotherHolder)
{
    // Both holders are read-only ones: signalling and waiting need no more.
    ConstRCPtr<LEvent> shared(new LEvent);
    ConstRCPtr<LEvent> waiterHolder(shared);
    std::thread waiter([holder = waiterHolder] { EXPECT_EQ(holder->Wait(kWaitForever), kWaitSignaled); });
    AwaitCondition([&] { return waiterHolder->GetWaiterCount() == 1; });
    EXPECT_TRUE(shared->Set());
    waiter.join();
    EXPECT_EQ(waiterHolder->GetWaiterCount(), 0);
    EXPECT_FALSE(shared->TryWait()); // auto reset: the waiter took the signal
    shared->Set();
    EXPECT_TRUE(shared->Reset());
    EXPECT_FALSE(shared->TryWait());
}

TEST(Mutex, HolderMayEnterAgain)
{
    Mutex mutex;
    std::atomic<bool> entered{false};
    std::thread other;
    {
        MutexLock outer(&mutex);
        MutexLock inner(&mutex);
        other = std::thread([&] {
            MutexLock lock(&mutex);
            entered = true;
        });
        // The other thread cannot enter until both locks are left.
        for (int i = 0; i < 1000; ++i)
            std::this_thread::yield();
        EXPECT_FALSE(entered.load());
    }
    other.join();
    EXPECT_TRUE(entered.load());
}

TEST(FastMutex, UncontendedLockNeverSignalsTheWakeEvent)
{
    FastMutex mutex;
    EXPECT_EQ(mutex.GetState(), FastMutex::kFree);
    mutex.Lock();
    EXPECT_EQ(mutex.GetState(), FastMutex::kHeld);
    mutex.Unlock();
    EXPECT_EQ(mutex.GetState(), FastMutex::kFree);
    {
        FastMutexLock lock(&mutex);
        EXPECT_EQ(mutex.GetState(), FastMutex::kHeld);
    }
    EXPECT_FALSE(mutex.GetWakeEvent().TryWait());
}

// The second thread sleeps on the wake event; the holder's unlock wakes it; it
// owns the mutex in the contended state, so its own unlock signals once more.
TEST(FastMutex, ContendedUnlockWakesTheSleeper)
{
    FastMutex mutex;
    mutex.Lock();
    std::atomic<int32_t> stateWhenOwned{-1};
    std::thread second([&] {
        mutex.Lock();
        stateWhenOwned = mutex.GetState();
        mutex.Unlock();
    });
    AwaitCondition([&] { return mutex.GetWakeEvent().GetWaiterCount() == 1; });
    EXPECT_EQ(mutex.GetState(), FastMutex::kContended);
    mutex.Unlock();
    second.join();
    EXPECT_EQ(stateWhenOwned.load(), FastMutex::kContended);
    EXPECT_EQ(mutex.GetState(), FastMutex::kFree);

    // That second unlock found the mutex contended and signalled the event
    // again, with nobody waiting.
    EXPECT_TRUE(mutex.GetWakeEvent().TryWait());

    // A contender that finds such a stale signal returns from its first wait at
    // once; the mutex being still held, it must wait again rather than enter.
    mutex.GetWakeEvent().Set();
    mutex.Lock();
    std::atomic<bool> owned{false};
    std::thread third([&] {
        mutex.Lock();
        owned = true;
        mutex.Unlock();
    });
    AwaitCondition([&] { return mutex.GetWakeEvent().GetWaiterCount() == 1; });
    for (int i = 0; i < 1000; ++i)
        std::this_thread::yield();
    EXPECT_FALSE(owned.load());
    mutex.Unlock();
    third.join();
    EXPECT_TRUE(owned.load());
}

} // namespace
