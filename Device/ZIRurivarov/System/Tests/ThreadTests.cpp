#include "Device/ZIRurivarov/System/Thread.h"

#include "Platform/Clock/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

// A callback that counts its runs and, when held, blocks until the test lets it go.
struct Gate {
    std::atomic<int> runs{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();

    explicit Gate(bool held)
    {
        if (!held)
            release.set_value();
    }
    static DWORD Run(void* p)
    {
        auto* self = static_cast<Gate*>(p);
        ++self->runs;
        self->released.wait();
        return 0;
    }
};

class ThreadTest : public testing::Test {
protected:
    Platform::VirtualClockScope clock;
};

TEST_F(ThreadTest, ResumeStartsOnceAndJoinSeesTheEnd)
{
    Gate gate(true);
    HY::Thread thread(Gate::Run, &gate);
    EXPECT_FALSE(thread.IsFinished()); // created, not started
    EXPECT_TRUE(thread.Resume());
    EXPECT_FALSE(thread.Resume());
    EXPECT_FALSE(thread.IsFinished()); // started, whether or not it runs yet
    EXPECT_FALSE(thread.Join(0));      // does not wait
    gate.release.set_value();
    EXPECT_TRUE(thread.Join(HY::kWaitForever));
    EXPECT_TRUE(thread.IsFinished());
    EXPECT_EQ(gate.runs.load(), 1);
}

TEST_F(ThreadTest, JoinTimesOutInVirtualTime)
{
    Gate gate(true);
    HY::Thread thread(Gate::Run, &gate);
    thread.Resume();
    auto joined = std::async(std::launch::async, [&] { return thread.Join(500); });
    ASSERT_TRUE(Platform::Clock::WaitForSleepers(1));
    clock.Advance(499ms);
    EXPECT_EQ(joined.wait_for(0s), std::future_status::timeout);
    clock.Advance(1ms);
    EXPECT_FALSE(joined.get());
    gate.release.set_value();
    EXPECT_TRUE(thread.Join(HY::kWaitForever));
}

// Its owner's destruction starts a thread that never started, so the callback runs once
// (callbacks test their owner's stop flag first).
TEST_F(ThreadTest, DestroyingAThreadNeverStartedRunsItOnce)
{
    Gate gate(false);
    {
        HY::Thread thread(Gate::Run, &gate);
        EXPECT_EQ(gate.runs.load(), 0);
    }
    EXPECT_EQ(gate.runs.load(), 1);
}

TEST_F(ThreadTest, ThreadThatCouldNotBeCreated)
{
    Gate gate(false);
    Platform::Win32::FailThreadCreationForTesting(1);
    {
        HY::Thread thread(Gate::Run, &gate);
        EXPECT_FALSE(thread.Resume());
        EXPECT_TRUE(thread.IsFinished());
        EXPECT_TRUE(thread.Join(0));
        EXPECT_FALSE(thread.SetPriority(THREAD_PRIORITY_NORMAL));
    } // returns at once, terminating nothing
    EXPECT_EQ(gate.runs.load(), 0);
}

// A callback still running a minute after its owner's destruction began is abandoned: the
// destructor returns, and the thread ends later on its own without touching freed memory.
TEST_F(ThreadTest, DestructorAbandonsAThreadAfterAMinute)
{
    // The abandoned callback outlives the test, so its gate does too.
    static Gate& gate = *new Gate(true);
    auto thread = std::make_unique<HY::Thread>(Gate::Run, &gate);
    thread->Resume();
    const size_t abandonedBefore = Platform::Win32::AbandonedThreadCount();
    auto destroyed = std::async(std::launch::async, [&] { thread.reset(); });
    ASSERT_TRUE(Platform::Clock::WaitForSleepers(1));
    clock.Advance(59999ms);
    EXPECT_EQ(destroyed.wait_for(0s), std::future_status::timeout);
    clock.Advance(1ms);
    destroyed.get();
    EXPECT_EQ(Platform::Win32::AbandonedThreadCount(), abandonedBefore + 1);
    gate.release.set_value();
}

TEST_F(ThreadTest, PriorityCalls)
{
    Gate gate(false);
    HY::Thread thread(Gate::Run, &gate);
    EXPECT_TRUE(thread.SetPriority(THREAD_PRIORITY_NORMAL));
    EXPECT_FALSE(thread.SetPriority(99));
    EXPECT_TRUE(thread.SetPriorityBoost(false));
    EXPECT_NE(thread.GetThreadId(), 0u);
}

} // namespace
