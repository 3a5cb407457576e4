/*
 * Drives DpcTimer, WorkItemTimer and DeviceTimer on a virtual clock and checks when, at which IRQL
 * and with how many remove-lock references their callbacks run. A test arms a timer on the
 * fixture's owner, advances the clock, waits for the kernel to go idle where a work item is
 * involved, then compares the log and the owner's count. An armed timer accounts for one reference
 * and an expiry in progress for another, so a leaked or doubly released one shows up as a wrong
 * count. The later tests use threads and a blocked work queue to cancel or destroy a timer in the
 * middle of an expiry.
 */
#include "Device/Streaming/Utilities/DeviceTimer.h"
#include "Platform/Testing/WorkQueueBlocker.h"
#include "Device/Streaming/Utilities/DpcTimer.h"
#include "Device/Streaming/Utilities/WorkItemTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Platform::Clock;
using Platform::VirtualClockScope;
using Platform::Kernel::PoolFailureRule;
using Platform::Kernel::ScopedPoolFailure;
using Platform::Kernel::WaitForKernelIdle;

namespace {

constexpr int64_t Ms = 10'000; // 100-ns units

// A device context as far as the timers see it: a remove lock, a started
// flag, a device object, and a timer handler that runs the timer's callback.
class TestOwner : public TimerOwner {
public:
    TestOwner() { IoInitializeRemoveLock(&lock_, PoolTag("HYDE"), 0, 1000); }

    bool IsStarted() const override { return started; }
    PIO_REMOVE_LOCK GetRemoveLock() override { return &lock_; }
    PDEVICE_OBJECT GetDeviceObject() override { return &device_; }
    // Runs the callback inside the work item, so the expiry's own reference is still held and the
    // log can count it.
    void OnTimerWorkItem(WorkItemTimer& timer) override { timer.Callback(timer.Context); }

    // References held besides the lock's own.
    LONG References() const { return std::atomic_ref<const LONG>(lock_.IoCount).load() - 1; }
    // Removal with no other holder: returns at once, later acquisitions fail.
    void Remove()
    {
        // IoReleaseRemoveLockAndWait gives up an acquisition of the caller's along with the lock's
        // own count, so one has to be taken first.
        ASSERT_EQ(IoAcquireRemoveLock(&lock_, nullptr), STATUS_SUCCESS);
        IoReleaseRemoveLockAndWait(&lock_, nullptr);
    }

    std::atomic<bool> started{true};

private:
    IO_REMOVE_LOCK lock_;
    DEVICE_OBJECT device_{};
};

// What a timer callback saw each time it ran.
struct CallbackLog {
    struct Call {
        Clock::time_point At;
        KIRQL Irql;
        LONG References;
    };
    // Must be set before a timer can fire, because Callback dereferences it without a check.
    TestOwner* Owner = nullptr;
    std::mutex Mutex;
    std::vector<Call> Calls;

    static void Callback(PVOID context)
    {
        auto* self = static_cast<CallbackLog*>(context);
        // Callbacks run on kernel threads while the test thread reads the log, so both sides take
        // the mutex.
        std::lock_guard guard(self->Mutex);
        self->Calls.push_back({Clock::now(), KeGetCurrentIrql(), self->Owner->References()});
    }
    std::vector<Call> Snapshot()
    {
        std::lock_guard guard(Mutex);
        return Calls;
    }
    std::vector<Clock::time_point> Times()
    {
        std::vector<Clock::time_point> times;
        for (const auto& c : Snapshot())
            times.push_back(c.At);
        return times;
    }
};

class TimerTest : public testing::Test {
protected:
    TimerTest() { log.Owner = &owner; }
    // The wait runs before the members are destroyed, so work still queued at the end of a test
    // finishes while the owner and the log exist.
    ~TimerTest() override { EXPECT_TRUE(WaitForKernelIdle()); }

    // Declared ahead of t0 so that t0 is read from the virtual clock; members are initialised in
    // declaration order.
    VirtualClockScope clock;
    Clock::time_point t0 = Clock::now();
    TestOwner owner;
    CallbackLog log;
};


} // namespace

// ---------------------------------------------------------------- DpcTimer

TEST_F(TimerTest, DpcTimerFiresEachPeriodAtDispatchLevelHoldingAnExtraReference)
{
    DpcTimer timer;
    timer.Initialize(&owner, CallbackLog::Callback, &log);
    EXPECT_FALSE(timer.Start(-2 * Ms, true, true));
    // The period is kept as a magnitude, although the argument was negative.
    EXPECT_EQ(timer.Period, 2 * Ms);
    EXPECT_EQ(timer.StartTime, Platform::Kernel::ClockTo100ns(t0));
    EXPECT_EQ(owner.References(), 1);

    // Expiries fall at 2, 4 and 6 ms. The next is due at 8 ms, so the timer is still queued when
    // Cancel runs below and Cancel returns true.
    clock.Advance(7ms);
    EXPECT_EQ(log.Times(), (std::vector<Clock::time_point>{t0 + 2ms, t0 + 4ms, t0 + 6ms}));
    for (const auto& call : log.Snapshot()) {
        EXPECT_EQ(call.Irql, DISPATCH_LEVEL);
        EXPECT_EQ(call.References, 2) << "the armed reference plus the expiry's own";
    }
    EXPECT_EQ(timer.StartTime, 0) << "cleared by each expiry";

    EXPECT_TRUE(timer.Cancel());
    EXPECT_EQ(owner.References(), 0);
    clock.Advance(10ms);
    EXPECT_EQ(log.Snapshot().size(), 3u);
}

TEST_F(TimerTest, DpcTimerStartedTwiceTakesTheRemoveLockOnceAndCancelReleasesItOnce)
{
    DpcTimer timer;
    timer.Initialize(&owner, CallbackLog::Callback, &log);
    EXPECT_FALSE(timer.Cancel()) << "not armed";
    EXPECT_FALSE(timer.Start(5 * Ms, true, false));
    EXPECT_TRUE(timer.Start(3 * Ms, true, false)) << "already queued";
    EXPECT_EQ(owner.References(), 1);
    clock.Advance(10ms);
    EXPECT_EQ(log.Times(), std::vector<Clock::time_point>{t0 + 3ms}) << "the second start replaced the first";
    // The result tells whether the timer was queued, not whether it was armed: this call returns
    // false and still releases the reference that Start took.
    EXPECT_FALSE(timer.Cancel()) << "the one-shot timer is no longer queued";
    EXPECT_EQ(owner.References(), 0);
    // A further cancel finds the timer disarmed and must not release a second time, which would
    // take the count below zero.
    EXPECT_FALSE(timer.Cancel());
    EXPECT_EQ(owner.References(), 0);
}

TEST_F(TimerTest, DpcTimerAbsoluteStartFiresAtThatTime)
{
    DpcTimer timer;
    timer.Initialize(&owner, CallbackLog::Callback, &log);
    // With the relative flag false, the first argument is a point in time in 100-ns units rather
    // than an interval.
    timer.Start(Platform::Kernel::ClockTo100ns(t0 + 4ms), false, false);
    clock.Advance(5ms);
    EXPECT_EQ(log.Times(), std::vector<Clock::time_point>{t0 + 4ms});
    timer.Cancel();
}

TEST_F(TimerTest, DpcTimerDoesNotCallBackIntoADeviceThatIsNotStarted)
{
    DpcTimer timer;
    timer.Initialize(&owner, CallbackLog::Callback, &log);
    timer.Start(Ms, true, true);
    // Stopping the device after arming lets the expiries at 1, 2 and 3 ms happen. They clear
    // StartTime but skip the callback, and only the armed reference remains.
    owner.started = false;
    clock.Advance(3ms);
    EXPECT_TRUE(log.Snapshot().empty());
    EXPECT_EQ(timer.StartTime, 0);
    EXPECT_EQ(owner.References(), 1);
    timer.Cancel();
}

TEST_F(TimerTest, TimersDoNotArmOnceRemovalHasBegun)
{
    owner.Remove();
    DpcTimer dpcTimer;
    dpcTimer.Initialize(&owner, CallbackLog::Callback, &log);
    // False alone proves little, since a first successful start returns it too; the Armed flag and
    // the count of pending timers show that nothing was set.
    EXPECT_FALSE(dpcTimer.Start(Ms, true, true));
    EXPECT_FALSE(dpcTimer.Armed);
    DeviceTimer deviceTimer;
    deviceTimer.Initialize(&owner, 1, CallbackLog::Callback, &log);
    deviceTimer.Start(0);
    EXPECT_FALSE(deviceTimer.Armed);
    clock.Advance(5ms);
    EXPECT_TRUE(log.Snapshot().empty());
    EXPECT_EQ(Clock::PendingTimerCount(), 0u);
}

// ---------------------------------------------------------------- WorkItemTimer

TEST_F(TimerTest, WorkItemTimerRunsInTheDpcOrThroughTheOwnersHandlerAtPassiveLevel)
{
    struct Case {
        bool RunInDpc;
        KIRQL Irql;
    };
    for (const Case c : {Case{true, DISPATCH_LEVEL}, Case{false, PASSIVE_LEVEL}}) {
        SCOPED_TRACE(c.RunInDpc ? "in the DPC" : "in a work item");
        log.Calls.clear();
        // Taken anew for each case, because the clock keeps running on: the second case starts 3
        // ms after the first.
        const auto start = Clock::now();
        WorkItemTimer timer;
        timer.Initialize(&owner, CallbackLog::Callback, &log);
        EXPECT_FALSE(timer.Start(-3 * Ms, c.RunInDpc, true, false));
        // Stops 1 ms short of the due time to show that nothing fires early; the next step of 1 ms
        // reaches it.
        clock.Advance(2ms);
        ASSERT_TRUE(WaitForKernelIdle());
        EXPECT_TRUE(log.Snapshot().empty());
        clock.Advance(1ms);
        ASSERT_TRUE(WaitForKernelIdle());
        const auto calls = log.Snapshot();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].At, start + 3ms);
        EXPECT_EQ(calls[0].Irql, c.Irql);
        EXPECT_EQ(calls[0].References, 2);
        EXPECT_EQ(owner.References(), 1) << "the expiry's reference is released when it ends";
        // The one-shot timer has left the queue, hence false, but it stays armed until this call
        // gives back the last reference.
        EXPECT_FALSE(timer.Cancel());
        EXPECT_EQ(owner.References(), 0);
    }
}

TEST_F(TimerTest, WorkItemTimerReleasesTheExpiryReferenceWhenItGetsNoWorkItem)
{
    // KTWI is the tag WorkItemTimer passes for its work contexts. A failure under either tag must
    // leave the expiry without a work item.
    for (ULONG tag : {PoolTag("KTWI"), PoolTag("IoWk")}) {
        SCOPED_TRACE(Platform::Kernel::PoolTagText(tag));
        WorkItemTimer timer;
        timer.Initialize(&owner, CallbackLog::Callback, &log);
        {
            ScopedPoolFailure failure(PoolFailureRule::EveryOfTag(tag));
            timer.Start(Ms, false, true, true);
            clock.Advance(3ms);
            ASSERT_TRUE(WaitForKernelIdle());
            // One failed allocation for each of the expiries at 1, 2 and 3 ms.
            EXPECT_EQ(failure.Failures(), 3u);
        }
        EXPECT_TRUE(log.Snapshot().empty());
        // Each failed expiry gave back its own reference. Had they kept them, the count would be 4
        // here instead of the single armed one.
        EXPECT_EQ(owner.References(), 1);
        EXPECT_TRUE(timer.Cancel());
    }
}

// ---------------------------------------------------------------- DeviceTimer

TEST_F(TimerTest, DeviceTimerCallsBackAtPassiveLevelEachPeriod)
{
    DeviceTimer timer;
    timer.Initialize(&owner, 2, CallbackLog::Callback, &log);
    timer.Start(0);
    EXPECT_EQ(timer.PeriodMs, 2u) << "0 keeps the period";
    // Advances one period at a time and lets the work item finish, because the callback logs the
    // clock when it runs; a single step of 6 ms could give several expiries the same later time.
    for (int i = 0; i < 3; ++i) {
        clock.Advance(2ms);
        ASSERT_TRUE(WaitForKernelIdle());
    }
    EXPECT_EQ(log.Times(), (std::vector<Clock::time_point>{t0 + 2ms, t0 + 4ms, t0 + 6ms}));
    for (const auto& call : log.Snapshot()) {
        EXPECT_EQ(call.Irql, PASSIVE_LEVEL);
        EXPECT_EQ(call.References, 2);
    }
    timer.Start(5);
    EXPECT_EQ(timer.PeriodMs, 5u);
    EXPECT_EQ(owner.References(), 1) << "restarting does not take another reference";
    clock.Advance(5ms);
    ASSERT_TRUE(WaitForKernelIdle());
    // The restart happened at 6 ms, and the new period of 5 ms counts from there.
    EXPECT_EQ(log.Times().back(), t0 + 11ms);

    timer.Stop();
    EXPECT_EQ(owner.References(), 0);
    // Stopping again must leave the count at zero rather than release twice.
    timer.Stop();
    EXPECT_EQ(owner.References(), 0);
}

TEST_F(TimerTest, DeviceTimerStoppedAfterItsWorkItemWasQueuedDoesNotCallBack)
{
    DeviceTimer timer;
    timer.Initialize(&owner, 1, CallbackLog::Callback, &log);
    {
        // Holds the work queue so that Stop falls between the DPC and the work item it queued.
        WorkQueueBlocker blocker;
        timer.Start(0);
        clock.Advance(1ms); // the DPC queues the work item behind the blocker
        EXPECT_EQ(owner.References(), 2);
        // Stop has to return with the work item still queued: the blocker is released only after
        // it, so a Stop that waited would hang here.
        timer.Stop();
        blocker.Release();
    }
    EXPECT_TRUE(log.Snapshot().empty());
    EXPECT_EQ(owner.References(), 0);
}

TEST_F(TimerTest, DeviceTimerDestroyWaitsForItsQueuedWorkItemSoTheTimerCanBeFreed)
{
    // Held by pointer so that the test can free the timer's memory the moment Destroy has
    // returned.
    auto timer = std::make_unique<DeviceTimer>();
    timer->Initialize(&owner, 1, CallbackLog::Callback, &log);
    WorkQueueBlocker blocker;
    timer->Start(0);
    clock.Advance(1ms);

    timer->Stop();
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        timer.reset(); // Destroy, then release the memory
        destroyed = true;
    });
    // The blocker and Destroy: Destroy waits for the work item that points at the timer.
    ASSERT_TRUE(Platform::Kernel::WaitForBlockedWaiters(2));
    // Meaningful only after both waiters are known to be blocked; before that, false could just
    // mean that the thread had not got that far.
    EXPECT_FALSE(destroyed);
    blocker.Release();
    destroyer.join();
    EXPECT_TRUE(destroyed);
    // The work item lets Destroy go before it drops its remove-lock reference; the count is
    // final only once the work item has ended.
    ASSERT_TRUE(WaitForKernelIdle());
    EXPECT_TRUE(log.Snapshot().empty());
    ASSERT_TRUE(WaitForKernelIdle()); // the work item releases its reference after its last look at the timer
    EXPECT_EQ(owner.References(), 0);
}

// A callback under way when the timer is destroyed may try to arm it again
// (a capture pin that polls re-arms its timer from its processing). Destroy
// returns with the timer stopped for good: nothing fires afterwards and the
// owner holds no reference for it, so the timer's memory may be released.
TEST_F(TimerTest, DeviceTimerDestroyedWhileItsCallbackReArmsItStaysStopped)
{
    struct ReArming {
        DeviceTimer* Timer = nullptr;
        std::atomic<int> calls{0};
        std::atomic<bool> entered{false}, destroying{false};
        static void Callback(PVOID context)
        {
            auto* self = static_cast<ReArming*>(context);
            // Only the first call plays out the race. A later one is merely counted, so an
            // unwanted expiry shows as a count of 2 instead of spinning.
            if (++self->calls > 1)
                return;
            self->entered = true;
            // The flag alone is not enough, since it is set just before Destroy is called. Waiting
            // for Armed to drop as well puts the Start below after Destroy has stopped the timer
            // and while it still has this callback to wait for.
            while (!self->destroying || self->Timer->Armed)
                std::this_thread::yield();
            self->Timer->Start(0); // after Destroy has stopped it
        }
    } reArming;
    DeviceTimer timer;
    reArming.Timer = &timer;
    timer.Initialize(&owner, 1, ReArming::Callback, &reArming);
    timer.Start(0);
    clock.Advance(1ms);
    // Destroy must find the callback already running; otherwise it could stop the timer before the
    // work item ever calls back.
    while (!reArming.entered)
        std::this_thread::yield();
    reArming.destroying = true;
    timer.Destroy();

    EXPECT_FALSE(timer.Armed);
    // Covers five periods of 1 ms, enough for a re-armed timer to show itself.
    clock.Advance(5ms);
    ASSERT_TRUE(WaitForKernelIdle());
    EXPECT_EQ(reArming.calls.load(), 1) << "nothing fires after Destroy";
    EXPECT_EQ(owner.References(), 0);
}

TEST_F(TimerTest, DeviceTimerReleasesTheExpiryReferenceWhenItGetsNoWorkItem)
{
    DeviceTimer timer;
    timer.Initialize(&owner, 1, CallbackLog::Callback, &log);
    {
        ScopedPoolFailure failure(PoolFailureRule::EveryOfTag(PoolTag("PTwk")));
        timer.Start(0);
        clock.Advance(2ms);
        ASSERT_TRUE(WaitForKernelIdle());
        // One failure for each of the expiries at 1 and 2 ms.
        EXPECT_EQ(failure.Failures(), 2u);
    }
    EXPECT_TRUE(log.Snapshot().empty());
    EXPECT_EQ(owner.References(), 1);
    // Destroy without an earlier Stop must release the armed reference itself.
    timer.Destroy();
    EXPECT_EQ(owner.References(), 0);
}

// ---------------------------------------------------------------- cancel drains

// A cancel before the owner is freed: an expiry already under way (a DPC
// running its callback, or a work item queued behind other work) ends
// before Cancel returns, so nothing runs on a freed owner.
TEST_F(TimerTest, DpcTimerCancelWaitsForTheExpiryUnderWay)
{
    struct Blocking {
        std::atomic<bool> entered{false}, cancelCalled{false}, finished{false};
        static void Callback(PVOID context)
        {
            auto* self = static_cast<Blocking*>(context);
            self->entered = true;
            // Keeps the DPC running until the canceller thread is about to call Cancel, so that
            // the two overlap.
            while (!self->cancelCalled)
                std::this_thread::yield();
            for (int i = 0; i < 1000; ++i)
                std::this_thread::yield(); // gives a cancel that does not wait the time to return
            self->finished = true;
        }
    } blocking;
    DpcTimer timer;
    timer.Initialize(&owner, Blocking::Callback, &blocking);
    timer.Start(-1 * Ms, true, true);
    // Advance runs the DPC before it returns, and the callback spins until cancelCalled is set, so
    // advancing on the test's own thread would never come back.
    std::thread advance([&] { clock.Advance(1ms); });
    while (!blocking.entered)
        std::this_thread::yield();
    bool finishedWhenCancelReturned = false;
    std::thread canceller([&] {
        // Set before the call: Cancel waits for the callback and the callback waits for this flag,
        // so the reverse order would deadlock.
        blocking.cancelCalled = true;
        timer.Cancel();
        // Sampled as soon as Cancel returns, because by the time the threads are joined the
        // callback would have finished either way. The join makes the plain bool readable by the
        // test thread.
        finishedWhenCancelReturned = blocking.finished;
    });
    canceller.join();
    advance.join();
    EXPECT_TRUE(finishedWhenCancelReturned);
    EXPECT_EQ(owner.References(), 0);
}

TEST_F(TimerTest, WorkItemTimerCancelWaitsForItsQueuedWorkItem)
{
    auto timer = std::make_unique<WorkItemTimer>();
    timer->Initialize(&owner, CallbackLog::Callback, &log);
    WorkQueueBlocker blocker;
    timer->Start(-1 * Ms, false, true, false);
    clock.Advance(1ms); // the DPC queues the work item behind the blocker
    EXPECT_EQ(owner.References(), 2);
    std::atomic<bool> cancelled{false};
    std::thread canceller([&] {
        timer->Cancel();
        // Frees the timer straight after Cancel, which is what an owner may do; the work item must
        // have finished with it by then.
        timer.reset();
        cancelled = true;
    });
    // The blocker and Cancel: Cancel waits for the work item that points at the timer.
    ASSERT_TRUE(Platform::Kernel::WaitForBlockedWaiters(2));
    EXPECT_FALSE(cancelled);
    blocker.Release();
    canceller.join();
    EXPECT_TRUE(cancelled);
    ASSERT_TRUE(WaitForKernelIdle()); // the work item releases its reference after its last look at the timer
    EXPECT_EQ(owner.References(), 0);
}

TEST_F(TimerTest, TimersCancelledFromTheirOwnCallbackDoNotWaitForThemselves)
{
    struct SelfCancel {
        WorkItemTimer* workTimer = nullptr;
        DpcTimer* dpcTimer = nullptr;
        std::atomic<int> calls{0};
        static void Callback(PVOID context)
        {
            auto* self = static_cast<SelfCancel*>(context);
            ++self->calls;
            // Cancel waits for expiries under way, and this callback is one of them, so waiting
            // here would never end. The work timer cancels at PASSIVE_LEVEL from its work item,
            // the DPC timer at DISPATCH_LEVEL.
            if (self->workTimer != nullptr)
                self->workTimer->Cancel();
            if (self->dpcTimer != nullptr)
                self->dpcTimer->Cancel();
        }
    };
    SelfCancel viaWork, viaDpc;
    WorkItemTimer workTimer;
    DpcTimer dpcTimer;
    viaWork.workTimer = &workTimer;
    viaDpc.dpcTimer = &dpcTimer;
    workTimer.Initialize(&owner, SelfCancel::Callback, &viaWork);
    dpcTimer.Initialize(&owner, SelfCancel::Callback, &viaDpc);
    workTimer.Start(-1 * Ms, false, true, true);
    dpcTimer.Start(-1 * Ms, true, true);
    // Both timers are periodic, so three steps of 1 ms would give three calls each if the cancel
    // in the first had no effect.
    for (int ms = 0; ms < 3; ++ms) {
        clock.Advance(1ms);
        ASSERT_TRUE(WaitForKernelIdle());
    }
    EXPECT_EQ(viaWork.calls, 1);
    EXPECT_EQ(viaDpc.calls, 1);
    EXPECT_EQ(owner.References(), 0);
}
