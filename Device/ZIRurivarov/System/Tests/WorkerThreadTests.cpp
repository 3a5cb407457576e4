#include "Device/ZIRurivarov/System/EventGatedThreader.h"
#include "Device/ZIRurivarov/System/RetriggerableThreader.h"

#include "Platform/Clock/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Counts its passes and records the parameter and thread of each; a pass waits until the test
// has allowed it (allowed passes are counted, so the test can hold one pass at a time).
class RecordingWorker : public HY::LThreadWorker {
public:
    HRESULT DoWork(HY::RCPtr<HY::LRefCountedObject>& parameter) override
    {
        std::unique_lock guard(lock_);
        parameters_.push_back(parameter.Get());
        ++entered_;
        changed_.notify_all();
        changed_.wait(guard, [&] { return allowed_ >= entered_; });
        ++done_;
        changed_.notify_all();
        return S_OK;
    }
    void OnThreadStart() override
    {
        std::lock_guard guard(lock_);
        startThread_ = std::this_thread::get_id();
    }
    void OnThreadEnd() override
    {
        std::lock_guard guard(lock_);
        endThread_ = std::this_thread::get_id();
        ++ends_;
    }

    void Allow(int passes)
    {
        std::lock_guard guard(lock_);
        allowed_ += passes;
        changed_.notify_all();
    }
    void WaitEntered(int passes)
    {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return entered_ >= passes; });
    }
    void WaitDone(int passes)
    {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return done_ >= passes; });
    }
    int Entered()
    {
        std::lock_guard guard(lock_);
        return entered_;
    }
    std::vector<const HY::LRefCountedObject*> Parameters()
    {
        std::lock_guard guard(lock_);
        return parameters_;
    }
    std::thread::id StartThread()
    {
        std::lock_guard guard(lock_);
        return startThread_;
    }
    std::thread::id EndThread()
    {
        std::lock_guard guard(lock_);
        return endThread_;
    }
    int Ends()
    {
        std::lock_guard guard(lock_);
        return ends_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int entered_ = 0;
    int allowed_ = 0;
    int done_ = 0;
    int ends_ = 0;
    std::vector<const HY::LRefCountedObject*> parameters_;
    std::thread::id startThread_;
    std::thread::id endThread_;
};

class Parameter : public virtual HY::LRefCountedObject {
};

void WaitUntilIdle(const HY::RetriggerableThreader& threader)
{
    while (threader.IsBusy())
        std::this_thread::yield();
}

class WorkerThreadTest : public testing::Test {
protected:
    // Runs a destruction on another thread, moving virtual time a minute on whenever it waits,
    // until it has returned.
    void DestroyInVirtualTime(const std::function<void()>& destroy)
    {
        auto destroyed = std::async(std::launch::async, destroy);
        while (destroyed.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            if (Platform::Clock::SleeperCount() > 0)
                clock.Advance(std::chrono::seconds(60));
            else
                std::this_thread::yield();
        }
        destroyed.get();
    }

    Platform::VirtualClockScope clock;
    HY::RCPtr<RecordingWorker> worker{new RecordingWorker};
};

TEST_F(WorkerThreadTest, RetriggerableRefusesATriggerWhileBusyAndRunsAgainAfter)
{
    HY::RetriggerableThreader threader;
    HY::RCPtr<HY::LRefCountedObject> first(new Parameter);
    HY::RCPtr<HY::LRefCountedObject> second(new Parameter);

    ASSERT_EQ(threader.Trigger(worker, first, THREAD_PRIORITY_NORMAL), S_OK);
    worker->WaitEntered(1);
    EXPECT_EQ(threader.Trigger(worker, second, THREAD_PRIORITY_NORMAL), E_FAIL);
    worker->Allow(1);
    WaitUntilIdle(threader);
    EXPECT_EQ(worker->Entered(), 1);
    // The pass dropped its worker and parameter when it ended.
    EXPECT_EQ(first->GetRefCount(), 1);
    EXPECT_EQ(worker->GetRefCount(), 1);

    ASSERT_EQ(threader.Trigger(worker, second, THREAD_PRIORITY_NORMAL), S_OK);
    worker->Allow(1);
    WaitUntilIdle(threader);
    const auto parameters = worker->Parameters();
    ASSERT_EQ(parameters.size(), 2u);
    EXPECT_EQ(parameters[0], first.Get());
    EXPECT_EQ(parameters[1], second.Get());
    EXPECT_EQ(second->GetRefCount(), 1);
}

// The owner triggers again as soon as the previous pass has ended, with a new parameter each
// time: every hand-over of worker and parameter between the two threads is exercised.
TEST_F(WorkerThreadTest, RetriggerableManyPassesInARow)
{
    HY::RetriggerableThreader threader;
    worker->Allow(1000);
    for (int pass = 1; pass <= 200; ++pass) {
        HY::RCPtr<HY::LRefCountedObject> parameter(new Parameter);
        while (threader.Trigger(worker, parameter, THREAD_PRIORITY_NORMAL) != S_OK)
            std::this_thread::yield();
        worker->WaitDone(pass);
    }
    WaitUntilIdle(threader);
    EXPECT_EQ(worker->Entered(), 200);
    EXPECT_EQ(worker->GetRefCount(), 1);
}

// A pass still running when its threader's destruction gives up is abandoned: the
// destructor returns, and the pass ends later on what the thread itself still holds.
TEST_F(WorkerThreadTest, PassesOutlastingTheirThreaderEndSafely)
{
    HY::RCPtr<HY::LRefCountedObject> parameter(new Parameter);
    auto retriggerable = std::make_unique<HY::RetriggerableThreader>();
    ASSERT_EQ(retriggerable->Trigger(worker, parameter, THREAD_PRIORITY_NORMAL), S_OK);
    worker->WaitEntered(1);
    DestroyInVirtualTime([&] { retriggerable.reset(); });

    HY::RCPtr<HY::LEvent> gate(new HY::LEvent);
    HY::RCPtr<HY::LEventGatedThreader> gated(new HY::LEventGatedThreader(gate, worker, parameter, THREAD_PRIORITY_NORMAL));
    gate->Set();
    worker->WaitEntered(2);
    DestroyInVirtualTime([&] { gated = nullptr; });

    worker->Allow(2);
    worker->WaitDone(2);
    while (parameter->GetRefCount() > 1 || gate->GetRefCount() > 1)
        std::this_thread::yield();
    EXPECT_EQ(worker->Entered(), 2);
}

// The worker may hold the last reference to the threader's owner, so that the pass itself
// destroys the threader: the destruction does not wait for its own thread, the pass returns
// and the thread ends without being abandoned.
TEST_F(WorkerThreadTest, APassMayDestroyItsOwnThreader)
{
    class Destroying : public HY::LThreadWorker {
    public:
        HRESULT DoWork(HY::RCPtr<HY::LRefCountedObject>&) override
        {
            // The owner's call into the threader has returned before the threader goes.
            triggered.wait(false);
            threader.reset();
            destroyed = true;
            return S_OK;
        }
        std::unique_ptr<HY::RetriggerableThreader> threader = std::make_unique<HY::RetriggerableThreader>();
        std::atomic<bool> triggered{false};
        std::atomic<bool> destroyed{false};
    };
    const size_t abandoned = Platform::Win32::AbandonedThreadCount();
    HY::RCPtr<Destroying> destroying(new Destroying);
    ASSERT_EQ(destroying->threader->Trigger(destroying, nullptr, THREAD_PRIORITY_NORMAL), S_OK);
    destroying->triggered = true;
    destroying->triggered.notify_all();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (destroying->GetRefCount() > 1 && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    EXPECT_TRUE(destroying->destroyed.load());
    EXPECT_EQ(destroying->GetRefCount(), 1) << "the pass returned and dropped its worker";
    EXPECT_EQ(Platform::Win32::AbandonedThreadCount(), abandoned);
}

// A trigger right after a pass has ended is accepted once the thread has handed the pass back.
TEST_F(WorkerThreadTest, RetriggerableWaitUntilIdleAcceptsTheNextTrigger)
{
    HY::RetriggerableThreader threader;
    EXPECT_TRUE(threader.WaitUntilIdle(0)) << "never triggered";
    worker->Allow(100);
    for (int pass = 1; pass <= 100; ++pass) {
        ASSERT_TRUE(threader.WaitUntilIdle(HY::Thread::kDestroyTimeoutMs));
        ASSERT_EQ(threader.Trigger(worker, nullptr, THREAD_PRIORITY_NORMAL), S_OK) << pass;
        worker->WaitDone(pass);
    }
    EXPECT_TRUE(threader.WaitUntilIdle(HY::Thread::kDestroyTimeoutMs));
    EXPECT_FALSE(threader.IsBusy());
}

TEST_F(WorkerThreadTest, RetriggerableNeverTriggeredCallsNoWorker)
{
    {
        HY::RetriggerableThreader threader;
        EXPECT_TRUE(threader.GetName().IsEmpty());
    }
    EXPECT_EQ(worker->Entered(), 0);
    EXPECT_EQ(worker->GetRefCount(), 1);
}

TEST_F(WorkerThreadTest, RetriggerableWhoseThreadCouldNotBeCreated)
{
    Platform::Win32::FailThreadCreationForTesting(1);
    HY::RetriggerableThreader threader;
    // The failed thread counts as finished: every trigger is accepted and nothing runs.
    EXPECT_EQ(threader.Trigger(worker, nullptr, THREAD_PRIORITY_NORMAL), S_OK);
    EXPECT_EQ(threader.Trigger(worker, nullptr, THREAD_PRIORITY_NORMAL), S_OK);
    EXPECT_EQ(worker->Entered(), 0);
}

TEST_F(WorkerThreadTest, GatedThreaderEndsOnItsOwnThreadWhenDestroyedIdle)
{
    HY::RCPtr<HY::LEvent> gate(new HY::LEvent);
    HY::RCPtr<HY::LEventGatedThreader> threader(new HY::LEventGatedThreader(gate, worker, nullptr, THREAD_PRIORITY_NORMAL));
    threader = nullptr;
    EXPECT_EQ(worker->Ends(), 1);
    EXPECT_EQ(worker->Entered(), 0);
    EXPECT_NE(worker->EndThread(), std::this_thread::get_id());
    EXPECT_EQ(worker->EndThread(), worker->StartThread());
    EXPECT_EQ(worker->GetRefCount(), 1);
    EXPECT_EQ(gate->GetRefCount(), 1);
}

// The gate is an auto-reset event: any number of signals during a pass ask for one more.
TEST_F(WorkerThreadTest, GatedThreaderFoldsSignalsDuringAPassIntoOne)
{
    HY::RCPtr<HY::LEvent> gate(new HY::LEvent);
    HY::RCPtr<HY::LRefCountedObject> parameter(new Parameter);
    HY::RCPtr<HY::LEventGatedThreader> threader(new HY::LEventGatedThreader(gate, worker, parameter, THREAD_PRIORITY_NORMAL));
    gate->Set();
    worker->WaitEntered(1);
    gate->Set();
    gate->Set();
    gate->Set();
    worker->Allow(2);
    worker->WaitDone(2);
    threader = nullptr;
    EXPECT_EQ(worker->Entered(), 2);
    EXPECT_EQ(worker->Parameters(), (std::vector<const HY::LRefCountedObject*>{parameter.Get(), parameter.Get()}));
    EXPECT_EQ(parameter->GetRefCount(), 1);
}

TEST_F(WorkerThreadTest, GatedThreaderRunsOnePassPerSignal)
{
    HY::RCPtr<HY::LEvent> gate(new HY::LEvent);
    HY::RCPtr<HY::LEventGatedThreader> threader(new HY::LEventGatedThreader(gate, worker, nullptr, THREAD_PRIORITY_NORMAL));
    worker->Allow(1000);
    for (int pass = 1; pass <= 50; ++pass) {
        gate->Set();
        worker->WaitDone(pass);
    }
    threader = nullptr;
    EXPECT_EQ(worker->Entered(), 50);
}

} // namespace
