/*
 * Checks the kernel layer through the calls a driver makes: pool, IRQL, locks, waits, timers,
 * DPCs, work items, remove locks, time and debug output. Tests of timing open a VirtualClockScope
 * and move time with Advance, so they can compare expiry times exactly; tests of which thread runs
 * a DPC use real time and a fixed number of processors. The global operator new is replaced so
 * that a test can count or refuse heap allocations around the calls it examines. DpcProbe serves
 * the timer tests by recording when, where and at which level its DPC ran.
 */
#include "Platform/Kernel/Kernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <new>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Platform::Clock;
using Platform::VirtualClockScope;
using namespace Platform::Kernel;

// Every allocation of the program is counted while a test asks for it: what a
// path that must not allocate (a DPC's queueing and run, at DISPATCH_LEVEL) takes.
namespace {
// Seen by all threads, so allocations on the DPC threads are counted too. The count is not reset
// anywhere; the one test that switches this on expects it to stay at zero.
std::atomic<bool> countAllocations{false};
std::atomic<int> allocationsCounted{0};
// While set, the program's allocations on the thread that set it find no memory.
thread_local bool tRefuseAllocations = false;
} // namespace

// Replaces the allocator for the whole program. The library's default array and nothrow forms call
// this one, so they are counted and refused as well. The count comes before the refusal, so a
// refused request is counted too.
void* operator new(size_t size)
{
    if (countAllocations.load(std::memory_order_relaxed))
        allocationsCounted.fetch_add(1, std::memory_order_relaxed);
    if (tRefuseAllocations)
        throw std::bad_alloc();
    // malloc may return null for a size of zero, but operator new must return a valid pointer, so
    // such a request takes one byte.
    if (void* block = std::malloc(size != 0 ? size : 1))
        return block;
    throw std::bad_alloc();
}
// Has to match the malloc above; free accepts null, as delete requires.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }

namespace {

// Makes a relative due time, which the kernel expects as a negative number of 100 ns units: 10 ms
// is 10,000,000 ns and gives -100,000. A duration below 100 ns truncates to 0, which a wait treats
// as a poll.
LARGE_INTEGER Relative(Clock::duration d)
{
    LARGE_INTEGER v;
    v.QuadPart = -std::chrono::duration_cast<std::chrono::nanoseconds>(d).count() / 100;
    return v;
}

// Records each expiry of a timer's DPC: when, on which thread and at which IRQL.
struct DpcProbe {
    struct Hit {
        Clock::time_point At;
        KIRQL Irql;
        std::thread::id Thread;
    };
    // Guards Hits, since the DPC may run on another thread than the one that reads the result.
    std::mutex Mutex;
    std::vector<Hit> Hits;
    KDPC Dpc;

    // The DPC keeps the probe's address as its context, so a probe must stay where it is and
    // outlive every queued run.
    DpcProbe() { KeInitializeDpc(&Dpc, Routine, this); }
    static void Routine(PKDPC, PVOID context, PVOID, PVOID)
    {
        auto* self = static_cast<DpcProbe*>(context);
        std::lock_guard guard(self->Mutex);
        // Time, level and thread are read inside the routine, so they describe the run itself and
        // not the moment someone looks. The vector may allocate here, so the probe does not suit a
        // test that counts allocations.
        self->Hits.push_back({Clock::now(), KeGetCurrentIrql(), std::this_thread::get_id()});
    }
    // Returns a copy, so the caller can examine it without the lock while further runs add to
    // Hits.
    std::vector<Hit> Snapshot()
    {
        std::lock_guard guard(Mutex);
        return Hits;
    }
};

} // namespace

// ---------------------------------------------------------------- pool

TEST(Pool, TagsReadAsWrittenAndCountLiveBlocksPerTag)
{
    constexpr ULONG tag = PoolTag("PcNw");
    // The first letter is the lowest byte: P is 0x50, c is 0x63, N is 0x4E and w is 0x77, so
    // memory read in order spells the tag.
    static_assert(tag == 0x774E6350u);
    EXPECT_EQ(PoolTagText(tag), "PcNw");

    const PoolSnapshot before = TakePoolSnapshot();
    void* a = ExAllocatePoolWithTag(NonPagedPoolNx, 40, tag);
    void* b = ExAllocatePool2(POOL_FLAG_NON_PAGED, 24, tag);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    EXPECT_EQ(std::vector<unsigned char>(static_cast<unsigned char*>(b), static_cast<unsigned char*>(b) + 24),
              std::vector<unsigned char>(24, 0))
        << "ExAllocatePool2 zeroes";
    // Two blocks of 40 and 24 bytes: the usage counts requested sizes, without rounding or
    // headers.
    EXPECT_EQ(PoolUsage(tag), (PoolTagUsage{tag, 2, 64}));
    // Comparing the whole text also shows that no other tag changed between the two snapshots.
    EXPECT_EQ(DescribePoolDifference(before, TakePoolSnapshot()), "PcNw: 2 blocks (64 bytes) live, was 0 blocks (0 bytes)\n");
    EXPECT_NE(PoolLeakReport().find("PcNw: 2 blocks (64 bytes) live"), std::string::npos);

    // One block is freed with its tag and one without; both ways must take it off the tag's count.
    ExFreePoolWithTag(a, tag);
    ExFreePool(b);
    EXPECT_EQ(PoolUsage(tag).Blocks, 0u);
    EXPECT_EQ(DescribePoolDifference(before, TakePoolSnapshot()), "");
}

TEST(Pool, FailureRulesFailTheNthAllocationOrEveryOneOfATag)
{
    constexpr ULONG tagA = PoolTag("TstA"), tagB = PoolTag("TstB");
    struct Case {
        const char* Name;
        PoolFailureRule Rule;
        std::vector<ULONG> Tags;
        std::vector<bool> Expected; // true: allocation succeeds
    };
    // Nth(3) counts allocations of any tag: the third fails and the fourth succeeds again. In the
    // last case the first TstA passes, the second fails and the third passes, while the TstB
    // between them does not count.
    const Case cases[] = {
        {"third of any tag", PoolFailureRule::Nth(3), {tagA, tagB, tagA, tagB}, {true, true, false, true}},
        {"every TstB", PoolFailureRule::EveryOfTag(tagB), {tagA, tagB, tagB, tagA}, {true, false, false, true}},
        {"second TstA only", {tagA, 1, 1}, {tagA, tagB, tagA, tagA}, {true, true, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<bool> got;
        uint64_t failures;
        {
            // The inner block ends the rule before the allocation after the loop, which has to
            // succeed again.
            ScopedPoolFailure failure(c.Rule);
            for (ULONG tag : c.Tags) {
                void* p = ExAllocatePoolWithTag(NonPagedPoolNx, 8, tag);
                got.push_back(p != nullptr);
                if (p)
                    ExFreePoolWithTag(p, tag);
            }
            // Copied out because the counter belongs to the scope object, which is gone after the
            // block.
            failures = failure.Failures();
        }
        EXPECT_EQ(got, c.Expected);
        // The expected number is the count of false entries: 1, 2 and 1 for the three cases.
        EXPECT_EQ(failures, static_cast<uint64_t>(std::count(c.Expected.begin(), c.Expected.end(), false)));
    }
    void* p = ExAllocatePoolWithTag(NonPagedPoolNx, 8, tagB);
    EXPECT_NE(p, nullptr) << "the rule ends with its scope";
    ExFreePool(p);
}

TEST(PoolDeathTest, FreeingWithTheWrongTagStops)
{
    void* p = ExAllocatePoolWithTag(NonPagedPoolNx, 8, PoolTag("Good"));
    // The statement runs in a child process, which stops there. The block in this process is
    // untouched and still has to be freed below.
    EXPECT_DEATH(ExFreePoolWithTag(p, PoolTag("Evil")), "ExFreePoolWithTag of a Good block with tag Evil");
    ExFreePool(p);
}

// ---------------------------------------------------------------- IRQL and spin locks

TEST(Irql, RaiseAndLowerArePerThread)
{
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_EQ(old, PASSIVE_LEVEL);
    // The async policy forces a new thread; a deferred call would run on this one and read
    // DISPATCH_LEVEL. The new thread starts at PASSIVE_LEVEL although its creator is raised.
    EXPECT_EQ(std::async(std::launch::async, [] { return KeGetCurrentIrql(); }).get(), PASSIVE_LEVEL);
    // The level belongs to the thread, which goes on to run other tests, so it has to be restored
    // here.
    KeLowerIrql(old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST(IrqlDeathTest, WaitingWithATimeoutAtDispatchLevelStops)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    // The level is raised in the child process only, so the parent stays at PASSIVE_LEVEL for the
    // second check. IRQL 2 in the message is DISPATCH_LEVEL.
    EXPECT_DEATH(
        {
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            LARGE_INTEGER timeout = Relative(1ms);
            KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout);
        },
        "KeWaitForSingleObject at IRQL 2");
    EXPECT_DEATH(
        {
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            LARGE_INTEGER interval = Relative(1ms);
            KeDelayExecutionThread(KernelMode, FALSE, &interval);
        },
        "KeDelayExecutionThread at IRQL 2");
}

TEST(Irql, PollingWithAZeroTimeoutIsAllowedAtDispatchLevel)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // A pointer to zero asks for a poll that cannot block, which is why it is allowed here; a null
    // pointer would wait without limit.
    LARGE_INTEGER zero{};
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
    KeLowerIrql(old);
}

TEST(SpinLock, ExcludesOtherThreadsAndRestoresIrql)
{
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    // Plain on purpose: without mutual exclusion, increments from three threads would get lost.
    int64_t counter = 0;
    // Each pass takes the same lock through the queued form and then the ordinary one, so the two
    // forms must also exclude each other.
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            KLOCK_QUEUE_HANDLE handle;
            KeAcquireInStackQueuedSpinLock(&lock, &handle);
            EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
            ++counter;
            KeReleaseInStackQueuedSpinLock(&handle);
            KIRQL old;
            KeAcquireSpinLock(&lock, &old);
            ++counter;
            KeReleaseSpinLock(&lock, old);
        }
        // Checked after 40,000 raise and lower pairs: one release that restored a wrong level
        // would show here.
        EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    };
    std::thread a(work), b(work), c(work);
    a.join();
    b.join();
    c.join();
    // 3 threads, 2 increments a pass and 20,000 passes make 120,000.
    EXPECT_EQ(counter, 3 * 2 * 20000);
    EXPECT_FALSE(IsSpinLockHeld(&lock));
}

TEST(SpinLockDeathTest, MisuseStopsLoudly)
{
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    // The second acquire finds this thread's own address in the lock word and stops instead of
    // spinning for ever. It uses the AtDpcLevel form because the first acquire has already raised
    // the level, so the level check passes and the owner check is reached.
    EXPECT_DEATH(
        {
            KIRQL old;
            KeAcquireSpinLock(&lock, &old);
            KeAcquireSpinLockAtDpcLevel(&lock);
        },
        "acquired again by the thread that holds it");
    // Here the thread is at PASSIVE_LEVEL, so the level check stops it before the lock is touched.
    EXPECT_DEATH(KeAcquireSpinLockAtDpcLevel(&lock), "must be at DISPATCH_LEVEL");
    // The lock is free in this process, since the earlier acquire happened in a child. Its word is
    // 0, which differs from this thread's address, so releasing a free lock is reported like
    // releasing another thread's.
    EXPECT_DEATH(KeReleaseSpinLock(&lock, PASSIVE_LEVEL), "does not hold it");
}

// ---------------------------------------------------------------- events, mutexes, waits

TEST(Event, SetReturnsPreviousStateAndSynchronizationEventsReleaseOneWaiter)
{
    KEVENT notification, synchronization;
    KeInitializeEvent(&notification, NotificationEvent, FALSE);
    KeInitializeEvent(&synchronization, SynchronizationEvent, TRUE);
    // The return value is the state before the call, so the first set gives 0 and the repeated one
    // gives 1.
    EXPECT_EQ(KeSetEvent(&notification, IO_NO_INCREMENT, FALSE), 0);
    EXPECT_EQ(KeSetEvent(&notification, IO_NO_INCREMENT, FALSE), 1);
    EXPECT_EQ(KeReadStateEvent(&notification), 1);

    LARGE_INTEGER zero{};
    EXPECT_EQ(KeWaitForSingleObject(&notification, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(&notification, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS)
        << "a notification event stays signalled";
    // This event was initialised signalled. The first poll consumes that state, so the second one
    // times out.
    EXPECT_EQ(KeWaitForSingleObject(&synchronization, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForSingleObject(&synchronization, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT)
        << "a synchronization event resets when it releases a waiter";
    // KeResetEvent reports the previous state; KeClearEvent does the same reset without a result.
    EXPECT_EQ(KeResetEvent(&notification), 1);
    KeClearEvent(&notification);
    EXPECT_EQ(KeReadStateEvent(&notification), 0);
}

TEST(Event, WaitingThreadWakesWhenTheEventIsSet)
{
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, FALSE);
    // The set may come before or after this thread blocks. Either order succeeds, because the
    // event stays signalled until a wait consumes it.
    auto waiter = std::async(std::launch::async,
                             [&] { return KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr); });
    KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(waiter.get(), STATUS_SUCCESS);
    // Reads 0 because the waiter took the signal, which a synchronization event gives only once.
    EXPECT_EQ(KeReadStateEvent(&event), 0);
}

TEST(Event, TimedWaitsTimeOutInVirtualTime)
{
    VirtualClockScope scope;
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    const auto t0 = Clock::now();

    // Relative timeout: 10 ms from the start of the wait.
    auto relative = std::async(std::launch::async, [&] {
        LARGE_INTEGER timeout = Relative(10ms);
        const NTSTATUS status = KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout);
        return std::make_pair(status, Clock::now());
    });
    // The sleeper must have entered its wait before time moves; otherwise its relative 10 ms would
    // start from a later moment and the checks below would be off.
    ASSERT_TRUE(Clock::WaitForSleepers(1));
    scope.Advance(9ms);
    // One millisecond short of the timeout the waiter must still sleep, which rules out an early
    // wake-up.
    EXPECT_EQ(Clock::SleeperCount(), 1u);
    scope.Advance(1ms);
    const auto [status, at] = relative.get();
    EXPECT_EQ(status, STATUS_TIMEOUT);
    EXPECT_EQ(at, t0 + 10ms);

    // Absolute timeout on the clock's 100-ns time; the event wins before it.
    auto absolute = std::async(std::launch::async, [&] {
        LARGE_INTEGER timeout;
        // A positive value is an absolute time on the clock rather than a distance from now.
        timeout.QuadPart = ClockTo100ns(t0 + 50ms);
        return KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout);
    });
    ASSERT_TRUE(Clock::WaitForSleepers(1));
    scope.Advance(20ms);
    // The clock has moved 9 + 1 + 20 = 30 ms since t0, so the 50 ms deadline is still ahead and
    // the event ends the wait.
    KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(absolute.get(), STATUS_SUCCESS);
}

TEST(Wait, MultipleObjectsWaitAnyReportsTheFirstSignalledAndWaitAllTakesAll)
{
    KEVENT a, b, c;
    KeInitializeEvent(&a, SynchronizationEvent, FALSE);
    KeInitializeEvent(&b, SynchronizationEvent, TRUE);
    KeInitializeEvent(&c, SynchronizationEvent, TRUE);
    PVOID objects[] = {&a, &b, &c};
    LARGE_INTEGER zero{};
    // a is not signalled while b and c are. The lowest signalled index wins, so the result is
    // STATUS_WAIT_0 + 1 for b.
    EXPECT_EQ(KeWaitForMultipleObjects(3, objects, WaitAny, Executive, KernelMode, FALSE, &zero, nullptr),
              STATUS_WAIT_0 + 1);
    EXPECT_EQ(KeReadStateEvent(&b), 0) << "only the satisfying object is taken";
    EXPECT_EQ(KeReadStateEvent(&c), 1);

    // b was consumed by the wait before and a was never set, so only c is ready and the wait as a
    // whole cannot be satisfied.
    EXPECT_EQ(KeWaitForMultipleObjects(3, objects, WaitAll, Executive, KernelMode, FALSE, &zero, nullptr),
              STATUS_TIMEOUT);
    EXPECT_EQ(KeReadStateEvent(&c), 1) << "a failed WaitAll takes nothing";
    // With a and b set again, and c still signalled since the failed wait left it alone, all three
    // are ready.
    KeSetEvent(&a, IO_NO_INCREMENT, FALSE);
    KeSetEvent(&b, IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(KeWaitForMultipleObjects(3, objects, WaitAll, Executive, KernelMode, FALSE, &zero, nullptr),
              STATUS_SUCCESS);
    // A sum of 0 means each of the three was consumed by the one wait.
    EXPECT_EQ(KeReadStateEvent(&a) + KeReadStateEvent(&b) + KeReadStateEvent(&c), 0);
}

// A change wakes only the waiters of its object: a blocked WaitAny wakes for
// any one of its objects, and a thread waiting for another object sleeps on.
TEST(Wait, ASetWakesTheWaitersOfItsObjectWhereverItStandsInTheirList)
{
    KEVENT a, b, other;
    KeInitializeEvent(&a, SynchronizationEvent, FALSE);
    KeInitializeEvent(&b, SynchronizationEvent, FALSE);
    KeInitializeEvent(&other, NotificationEvent, FALSE);
    auto any = std::async(std::launch::async, [&] {
        PVOID objects[] = {&a, &b};
        return KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr);
    });
    auto unrelated = std::async(std::launch::async,
                                [&] { return KeWaitForSingleObject(&other, Executive, KernelMode, FALSE, nullptr); });
    // Both threads have to be blocked before the set. If the first had not yet started waiting, it
    // would find b signalled and no wake-up would be tested.
    ASSERT_TRUE(Platform::Kernel::WaitForBlockedWaiters(2));
    // b stands second in the waiter's list, so a wake-up that looked only at the first object
    // would miss it.
    KeSetEvent(&b, IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(any.get(), STATUS_WAIT_0 + 1);
    EXPECT_EQ(unrelated.wait_for(0s), std::future_status::timeout);
    // Lets the second thread finish; the destructor of its future would otherwise wait for it
    // without end.
    KeSetEvent(&other, IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(unrelated.get(), STATUS_SUCCESS);
}

TEST(Mutex, IsReentrantForItsOwnerAndExcludesOthers)
{
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    // Two waits by the owner both succeed and leave the mutex held twice, so two releases are
    // needed before anyone else can have it.
    ASSERT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    ASSERT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    // Polls from a thread of its own, because a poll by the owner would succeed through re-entry.
    auto tryOther = [&] {
        return std::async(std::launch::async, [&] {
                   LARGE_INTEGER zero{};
                   return KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, &zero);
               }).get();
    };
    EXPECT_EQ(tryOther(), STATUS_TIMEOUT);
    // The result is the state before the release. A free mutex reads 1 and each acquisition takes
    // one off: held twice gives -1, held once gives 0.
    EXPECT_EQ(KeReleaseMutex(&mutex, FALSE), -1);
    EXPECT_EQ(tryOther(), STATUS_TIMEOUT) << "still held once";

    // This thread may start waiting before or after the final release; it gets the mutex in both
    // cases.
    auto blocked = std::async(std::launch::async, [&] {
        const NTSTATUS status = KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
        // Has to be done on the thread that acquired it, since a release by a thread that is not
        // the owner stops the program.
        KeReleaseMutex(&mutex, FALSE);
        return status;
    });
    EXPECT_EQ(KeReleaseMutex(&mutex, FALSE), 0);
    EXPECT_EQ(blocked.get(), STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateMutex(&mutex), 1);
}

TEST(MutexDeathTest, ReleaseByANonOwnerStops)
{
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    // Nobody has acquired the mutex, so the calling thread cannot be its owner.
    EXPECT_DEATH(KeReleaseMutex(&mutex, FALSE), "does not own it");
}

TEST(FastMutex, ExcludesAndRaisesToApcLevel)
{
    FAST_MUTEX mutex;
    ExInitializeFastMutex(&mutex);
    int counter = 0;
    auto work = [&] {
        for (int i = 0; i < 5000; ++i) {
            ExAcquireFastMutex(&mutex);
            // The acquire raises to APC_LEVEL, not to DISPATCH_LEVEL as a spin lock does.
            EXPECT_EQ(KeGetCurrentIrql(), APC_LEVEL);
            ++counter;
            ExReleaseFastMutex(&mutex);
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 10000);
    EXPECT_EQ(ExTryToAcquireFastMutex(&mutex), TRUE);
    // Another thread tries while this one holds the mutex and is refused at once, without waiting.
    EXPECT_EQ(std::async(std::launch::async, [&] { return ExTryToAcquireFastMutex(&mutex); }).get(), FALSE);
    ExReleaseFastMutex(&mutex);
    // The release gives back the level from before the acquire.
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

// ---------------------------------------------------------------- interlocked

TEST(Interlocked, ReturnValuesFollowTheKernel)
{
    LONG v = 5;
    // Increment and decrement return the new value, exchange and exchange-add the old one: v goes
    // from 5 to 6, 5, 9 and then 12.
    EXPECT_EQ(InterlockedIncrement(&v), 6);
    EXPECT_EQ(InterlockedDecrement(&v), 5);
    EXPECT_EQ(InterlockedExchange(&v, 9), 5);
    EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 9);
    // The exchange value comes before the comparand: 1 would be stored only if v were 7, so v
    // stays 12 until the next call names 12.
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 7), 12) << "no exchange: returns the current value";
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 12), 12);
    EXPECT_EQ(v, 1);
    // Beyond 32 bits, so an operation that worked on the lower half only would give a wrong
    // result.
    LONG64 w = INT64_C(1) << 40;
    EXPECT_EQ(InterlockedIncrement64(&w), (INT64_C(1) << 40) + 1);
    EXPECT_EQ(InterlockedCompareExchange64(&w, 0, (INT64_C(1) << 40) + 1), (INT64_C(1) << 40) + 1);
    EXPECT_EQ(w, 0);
    int x, y;
    PVOID p = &x;
    // p holds &x, which matches the last argument, so &y is stored and the old &x returned. The
    // next exchange then finds &y.
    EXPECT_EQ(InterlockedCompareExchangePointer(&p, &y, &x), &x);
    EXPECT_EQ(InterlockedExchangePointer(&p, nullptr), &y);
}

// ---------------------------------------------------------------- timers and DPCs

// In virtual time the thread that moves the clock fires the timer as the timer thread does in
// real time, and runs its DPC once the expiry has returned, at DISPATCH_LEVEL.
TEST(Timer, OneShotFiresItsDpcAtTheDueTimeAtDispatchLevelOnTheThreadThatFiredIt)
{
    VirtualClockScope scope;
    DpcProbe probe;
    KTIMER timer;
    KeInitializeTimer(&timer);
    const auto t0 = Clock::now();
    EXPECT_EQ(KeSetTimer(&timer, Relative(5ms), &probe.Dpc), FALSE);
    // The clock has not moved between the two calls, so the new due time is t0 + 3 ms and the 5 ms
    // one is dropped.
    EXPECT_EQ(KeSetTimer(&timer, Relative(3ms), &probe.Dpc), TRUE) << "setting a queued timer replaces it";

    scope.Advance(2ms);
    EXPECT_TRUE(probe.Snapshot().empty());
    EXPECT_FALSE(KeReadStateTimer(&timer));
    scope.Advance(10ms); // Advance returns after the DPC has run.
    const auto hits = probe.Snapshot();
    ASSERT_EQ(hits.size(), 1u);
    // The clock jumps from 2 to 12 ms in one Advance, yet the DPC reads 3 ms: on its way the clock
    // stops at each due time.
    EXPECT_EQ(hits[0].At, t0 + 3ms);
    EXPECT_EQ(hits[0].Irql, DISPATCH_LEVEL);
    EXPECT_EQ(hits[0].Thread, std::this_thread::get_id());
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL) << "the thread that ran it is back at its own level";
    // This timer stays signalled after it has fired. Having fired once it is no longer queued,
    // which is why the cancel below returns FALSE.
    EXPECT_TRUE(KeReadStateTimer(&timer));
    EXPECT_EQ(KeCancelTimer(&timer), FALSE);
}

TEST(Timer, AbsoluteDueTimeUsesTheClocksTime)
{
    VirtualClockScope scope;
    DpcProbe probe;
    KTIMER timer;
    KeInitializeTimer(&timer);
    LARGE_INTEGER due;
    // Positive, therefore an absolute time, built from the same clock that Advance moves.
    due.QuadPart = ClockTo100ns(Clock::now() + 7ms);
    KeSetTimer(&timer, due, &probe.Dpc);
    scope.Advance(10ms);
    ASSERT_EQ(probe.Snapshot().size(), 1u);
    EXPECT_EQ(probe.Snapshot()[0].At, VirtualClockScope::DefaultStart + 7ms);
}

TEST(Timer, PeriodicTimerRefiresEachPeriodUntilCancelled)
{
    VirtualClockScope scope;
    DpcProbe probe;
    KTIMER timer;
    KeInitializeTimer(&timer);
    const auto t0 = Clock::now();
    // The first expiry comes after 2 ms and the next ones every 3 ms: 2, 5, 8 and 11 fall within
    // the 12 ms advanced, while 14 does not.
    KeSetTimerEx(&timer, Relative(2ms), 3, &probe.Dpc);
    scope.Advance(12ms);
    std::vector<Clock::time_point> at;
    for (const auto& hit : probe.Snapshot())
        at.push_back(hit.At);
    EXPECT_EQ(at, (std::vector<Clock::time_point>{t0 + 2ms, t0 + 5ms, t0 + 8ms, t0 + 11ms}));

    // TRUE, unlike for a fired one-shot timer, because a periodic timer is queued again after each
    // expiry.
    EXPECT_EQ(KeCancelTimer(&timer), TRUE);
    scope.Advance(20ms);
    EXPECT_EQ(probe.Snapshot().size(), 4u);
    // The cancel must also take the timer off the clock, not just keep its DPC from running.
    EXPECT_EQ(Clock::PendingTimerCount(), 0u);
}

// A periodic timer whose firing came late (a stalled machine) goes on at the
// next time of its own grid: moving the grid to the late firing would shift
// every later expiry, and a frame timer would then run behind its frames.
TEST(Timer, LatePeriodicFiringSkipsMissedPeriodsAndKeepsItsGrid)
{
    // All in units of 100 ns: the time the firing was due, the time it happened and the due time
    // expected next.
    struct Case {
        LONGLONG due, now, next;
    };
    const LONGLONG period = 10'000; // 1 ms
    for (const Case& c : {Case{50'000, 50'000, 60'000}, Case{50'000, 59'999, 60'000}, Case{50'000, 60'000, 70'000},
                          Case{50'000, 66'360, 70'000}, Case{50'000, 125'000, 130'000},
                          Case{50'000, 130'000, 140'000}})
        EXPECT_EQ(Platform::Kernel::NextPeriodicDue(c.due, period, c.now), c.next) << "fired at " << c.now;
}

TEST(Timer, TimerIsWaitableAndReleasesAWaiterAtItsDueTime)
{
    VirtualClockScope scope;
    KTIMER timer;
    KeInitializeTimerEx(&timer, SynchronizationTimer);
    // Without a DPC, the expiry only signals the timer object.
    KeSetTimer(&timer, Relative(4ms), nullptr);
    // The wait may begin before or after the clock moves. The timer stays signalled until a wait
    // consumes it, and the clock then stands at 4 ms, so both orders give the same result.
    auto waiter = std::async(std::launch::async, [&] {
        const NTSTATUS status = KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr);
        return std::make_pair(status, Clock::now());
    });
    scope.Advance(4ms);
    const auto [status, at] = waiter.get();
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(at, VirtualClockScope::DefaultStart + 4ms);
    EXPECT_FALSE(KeReadStateTimer(&timer)) << "a synchronization timer resets when it releases a waiter";
}

// Runs a test on the given number of simulated processors.
class ProcessorCountScope {
public:
    // The old count is saved before the body changes it, since members are initialised first.
    explicit ProcessorCountScope(unsigned n) : previous_(Platform::Kernel::ProcessorCount())
    {
        Platform::Kernel::SetProcessorCount(n);
    }
    // Runs on an early return from a failed ASSERT too, so the changed count does not reach later
    // tests.
    ~ProcessorCountScope() { Platform::Kernel::SetProcessorCount(previous_); }

private:
    unsigned previous_;
};

// In real time a timer's DPC runs on the clock's timer thread, at
// DISPATCH_LEVEL, once the expiry has returned: a stream paced by a timer
// waits for one thread's wake-up, not two. With every processor busy it is
// left to the DPC threads, so no more DPCs run at once than there are
// processors.
TEST(Dpc, RealTimeTimerDpcRunsOnTheTimerThreadUnlessEveryProcessorIsBusy)
{
    // With a single processor, one running DPC is enough to make every processor busy.
    ProcessorCountScope processors(1);
    // A DPC of an earlier test still running (perhaps on a processor beyond
    // the one left) would count as a busy processor.
    ASSERT_TRUE(WaitForDpcQueueIdle());
    // A promise can be set only once, so each object serves a single run of its DPC.
    struct Seen {
        std::promise<std::pair<bool, KIRQL>> Ran;
        KDPC Dpc;
    };
    const PKDEFERRED_ROUTINE record = [](PKDPC, PVOID context, PVOID, PVOID) {
        static_cast<Seen*>(context)->Ran.set_value({Clock::OnTimerThread(), KeGetCurrentIrql()});
    };
    {
        Seen seen;
        KeInitializeDpc(&seen.Dpc, record, &seen);
        KTIMER timer;
        KeInitializeTimer(&timer);
        KeSetTimer(&timer, Relative(1ms), &seen.Dpc);
        const auto [onTimerThread, irql] = seen.Ran.get_future().get();
        EXPECT_TRUE(onTimerThread);
        EXPECT_EQ(irql, DISPATCH_LEVEL);
    }
    {
        // Occupies the only processor: its routine spins until Release is set.
        struct Busy {
            std::promise<void> Started;
            std::atomic<bool> Release{false};
            KDPC Dpc;
        } busy;
        KeInitializeDpc(
            &busy.Dpc,
            [](PKDPC, PVOID context, PVOID, PVOID) {
                auto* b = static_cast<Busy*>(context);
                b->Started.set_value();
                while (!b->Release.load())
                    std::this_thread::yield();
            },
            &busy);
        KeInsertQueueDpc(&busy.Dpc, nullptr, nullptr);
        // Waits until the routine is running; merely being queued would not make the processor
        // busy.
        busy.Started.get_future().get();

        Seen seen;
        KeInitializeDpc(&seen.Dpc, record, &seen);
        std::promise<void> queued;
        // Gives the plain callback both the DPC to queue and the promise that reports it done.
        struct Expiry {
            Seen* Target;
            std::promise<void>* Queued;
        } expiry{&seen, &queued};
        // A timer of the clock itself instead of a KTIMER, so that the callback can tell the test
        // when the DPC has been queued.
        Clock::ScheduleTimer(
            Clock::now(),
            [](void* context, Clock::TimerId) {
                auto* e = static_cast<Expiry*>(context);
                KeInsertQueueDpc(&e->Target->Dpc, nullptr, nullptr);
                e->Queued->set_value();
            },
            &expiry);
        // The processor may be released only after the DPC was queued. Released earlier, it could
        // be free at that moment, and the timer thread might run the DPC itself.
        queued.get_future().get();
        busy.Release = true;
        EXPECT_FALSE(seen.Ran.get_future().get().first) << "the only processor was busy when the timer queued it";
    }
    EXPECT_TRUE(WaitForDpcQueueIdle());
}

// The timer thread runs the DPCs its own expiries queued and no other, even
// when a DPC that another thread queued is first in the queue as the timer
// thread turns to its own: a long DPC from elsewhere would otherwise hold up
// every timer behind it. Each round queues the other thread's DPC from inside
// a firing, just before the firing queues its own.
TEST(Dpc, TheTimerThreadNeverRunsADpcThatAnotherThreadQueued)
{
    ProcessorCountScope processors(1);
    ASSERT_TRUE(WaitForDpcQueueIdle());
    struct Round {
        KDPC Foreign;
        KDPC Own;
        // Takes the two threads through a round in fixed order: 1 means the firing is under way, 2
        // that the foreign DPC is queued, 3 that the firing has queued its own.
        std::atomic<int> Step{0};
        std::atomic<bool> ForeignOnTimerThread{false};
    };
    const PKDEFERRED_ROUTINE foreign = [](PKDPC, PVOID context, PVOID, PVOID) {
        static_cast<Round*>(context)->ForeignOnTimerThread = Clock::OnTimerThread();
    };
    const PKDEFERRED_ROUTINE own = [](PKDPC, PVOID, PVOID, PVOID) {};
    // Waits for a step to be reached. The step only rises within a round, so comparing with
    // less-than cannot miss one.
    const auto waitFor = [](const std::atomic<int>& value, int wanted) {
        while (value.load() < wanted)
            std::this_thread::yield();
    };
    constexpr int rounds = 20;
    int foreignOnTimerThread = 0;
    for (int i = 0; i < rounds; ++i) {
        Round round;
        KeInitializeDpc(&round.Foreign, foreign, &round);
        KeInitializeDpc(&round.Own, own, &round);
        Clock::ScheduleTimer(
            Clock::now(),
            [](void* context, Clock::TimerId) {
                auto* r = static_cast<Round*>(context);
                r->Step = 1;
                // Holds the timer thread inside the firing until the foreign DPC stands ahead of
                // its own in the queue.
                while (r->Step.load() < 2)
                    std::this_thread::yield();
                KeInsertQueueDpc(&r->Own, nullptr, nullptr);
                // The callback does not touch the round after this store, so the main thread may
                // go on to finish it.
                r->Step = 3;
            },
            &round);
        waitFor(round.Step, 1);
        // Queued from the test's thread while the timer thread waits at step 1, so it precedes Own
        // in every round.
        KeInsertQueueDpc(&round.Foreign, nullptr, nullptr);
        round.Step = 2;
        waitFor(round.Step, 3);
        // Both DPCs live in the round, so they must have finished before it goes out of scope; the
        // flag below is final then, too.
        KeFlushQueuedDpcs();
        foreignOnTimerThread += round.ForeignOnTimerThread ? 1 : 0;
    }
    EXPECT_EQ(foreignOnTimerThread, 0) << "of " << rounds << " rounds";
    EXPECT_TRUE(WaitForDpcQueueIdle());
}

TEST(Dpc, DifferentDpcsRunAtOnceOnTwoProcessorsAndOneDpcNeverDoes)
{
    ProcessorCountScope processors(2);
    // Each of two DPCs waits until the other has started: only two
    // processors running them at once get both through.
    struct Pair {
        KDPC Dpc[2];
        std::atomic<int> Started{0};
        std::atomic<int> Concurrent{0};
        std::atomic<int> MostAtOnce{0};
        static void Routine(PKDPC, PVOID context, PVOID, PVOID)
        {
            auto* self = static_cast<Pair*>(context);
            ++self->Started;
            // If the DPCs ran one after the other, the first would wait here for ever, so a
            // missing second processor shows as a hang.
            while (self->Started.load() < 2)
                std::this_thread::yield();
        }
        static void Counting(PKDPC, PVOID context, PVOID, PVOID)
        {
            auto* self = static_cast<Pair*>(context);
            const int now = ++self->Concurrent;
            // Raises the recorded maximum to now unless a higher value is already there. A failed
            // exchange reloads seen, so the loop compares again with what the other run stored.
            for (int seen = self->MostAtOnce; now > seen && !self->MostAtOnce.compare_exchange_weak(seen, now);) {
            }
            // Stretches the run so that an overlapping one would have time to show.
            for (int i = 0; i < 100; ++i)
                std::this_thread::yield();
            --self->Concurrent;
        }
    } pair;
    KeInitializeDpc(&pair.Dpc[0], Pair::Routine, &pair);
    KeInitializeDpc(&pair.Dpc[1], Pair::Routine, &pair);
    ASSERT_TRUE(KeInsertQueueDpc(&pair.Dpc[0], nullptr, nullptr));
    ASSERT_TRUE(KeInsertQueueDpc(&pair.Dpc[1], nullptr, nullptr));
    KeFlushQueuedDpcs();
    EXPECT_EQ(pair.Started, 2);

    // One DPC object queued again while it runs waits for that run to end.
    KeInitializeDpc(&pair.Dpc[0], Pair::Counting, &pair);
    // Inserts are refused while the DPC is queued but accepted while it runs. With two processors,
    // only the rule that one object does not overlap itself can hold the second run back.
    for (int i = 0; i < 200; ++i)
        KeInsertQueueDpc(&pair.Dpc[0], nullptr, nullptr);
    KeFlushQueuedDpcs();
    // Exactly 1: a 0 would mean that the DPC never ran, a 2 that two runs overlapped.
    EXPECT_EQ(pair.MostAtOnce, 1);
}

TEST(Dpc, InsertTwiceQueuesOnceAndRemoveTakesItOut)
{
    ProcessorCountScope processors(1);
    // Hold the DPC thread in a first DPC so the second stays queued.
    struct Blocker {
        KDPC Dpc;
        KEVENT Entered;
        std::atomic<bool> Release{false};
        static void Routine(PKDPC, PVOID context, PVOID, PVOID)
        {
            auto* self = static_cast<Blocker*>(context);
            KeSetEvent(&self->Entered, IO_NO_INCREMENT, FALSE);
            while (!self->Release.load())
                std::this_thread::yield();
        }
    } blocker;
    KeInitializeDpc(&blocker.Dpc, Blocker::Routine, &blocker);
    KeInitializeEvent(&blocker.Entered, NotificationEvent, FALSE);
    DpcProbe probe;

    ASSERT_TRUE(KeInsertQueueDpc(&blocker.Dpc, nullptr, nullptr));
    // Once the blocker is inside its routine the only processor is taken, so the probe's DPC must
    // stay in the queue for the checks below.
    KeWaitForSingleObject(&blocker.Entered, Executive, KernelMode, FALSE, nullptr);
    EXPECT_TRUE(KeInsertQueueDpc(&probe.Dpc, nullptr, nullptr));
    EXPECT_FALSE(KeInsertQueueDpc(&probe.Dpc, nullptr, nullptr));
    // The refused second insert left just one entry, so the first removal succeeds and the next
    // finds nothing.
    EXPECT_TRUE(KeRemoveQueueDpc(&probe.Dpc));
    EXPECT_FALSE(KeRemoveQueueDpc(&probe.Dpc));
    EXPECT_TRUE(KeInsertQueueDpc(&probe.Dpc, nullptr, nullptr));
    // Has to come before the flush, which would otherwise wait for a blocker that never ends.
    blocker.Release = true;
    KeFlushQueuedDpcs();
    // Two inserts were accepted and one of them was removed, which leaves one run.
    EXPECT_EQ(probe.Snapshot().size(), 1u);
}

// A DPC queued at DISPATCH_LEVEL (a timer's expiry, a completion) cannot wait for memory nor
// fail: once the DPC threads run, queueing, running and flushing DPCs allocate nothing.
TEST(Dpc, QueueingAndRunningADpcAllocatesNothingOnceTheThreadsRun)
{
    ProcessorCountScope processors(2);
    DpcProbe probe;
    // The first run gets the DPC threads started, so that what they allocate falls outside the
    // counted part.
    ASSERT_TRUE(KeInsertQueueDpc(&probe.Dpc, nullptr, nullptr));
    KeFlushQueuedDpcs();
    // Used instead of the probe, whose vector may allocate inside the routine; this one only adds
    // to an atomic.
    struct Quiet {
        KDPC Dpc;
        std::atomic<int> Runs{0};
        static void Routine(PKDPC, PVOID context, PVOID, PVOID) { ++static_cast<Quiet*>(context)->Runs; }
    } quiet;
    KeInitializeDpc(&quiet.Dpc, Quiet::Routine, &quiet);
    ASSERT_TRUE(KeInsertQueueDpc(&quiet.Dpc, nullptr, nullptr));
    KeFlushQueuedDpcs();

    // Only kernel calls stand between switching the count on and off. An EXPECT in between could
    // allocate and spoil the result.
    countAllocations = true;
    for (int round = 0; round < 100; ++round) {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        KeInsertQueueDpc(&quiet.Dpc, nullptr, nullptr);
        KeLowerIrql(old);
        // Each run ends before the next insert, so no insert is refused: 100 rounds and the run
        // before them make the 101 expected below.
        KeFlushQueuedDpcs();
    }
    countAllocations = false;
    EXPECT_EQ(quiet.Runs.load(), 101);
    EXPECT_EQ(allocationsCounted.load(), 0);
}

// A pool allocation whose bookkeeping finds no memory fails as a pool out of memory does, said
// by the count of refused allocations; it never throws into a caller at DISPATCH_LEVEL.
TEST(Pool, AnAllocationWhoseCountFindsNoMemoryFailsAndIsCounted)
{
    // No other test in this program's file uses this tag, so its first allocation finds no count
    // for it yet and has to make one.
    const ULONG tag = PoolTag("Zq1x");
    const uint64_t refusedBefore = PoolAllocationsRefused();
    // Set for this thread and just around the one call, so the rest of the test allocates as
    // usual.
    tRefuseAllocations = true;
    PVOID block = nullptr;
    EXPECT_NO_THROW(block = ExAllocatePoolWithTag(NonPagedPoolNx, 64, tag));
    tRefuseAllocations = false;
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(PoolAllocationsRefused(), refusedBefore + 1);

    // Once a tag is counted, its blocks take nothing more from the heap, freed or not.
    block = ExAllocatePoolWithTag(NonPagedPoolNx, 64, tag);
    ASSERT_NE(block, nullptr);
    ExFreePoolWithTag(block, tag);
    // The tag's live count is back at zero here, yet the allocation must succeed without the heap,
    // so the entry has to outlast its last block.
    tRefuseAllocations = true;
    block = ExAllocatePoolWithTag(NonPagedPoolNx, 64, tag);
    tRefuseAllocations = false;
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(PoolUsage(tag).Blocks, 1u);
    ExFreePoolWithTag(block, tag);
    EXPECT_EQ(PoolUsage(tag).Blocks, 0u);
    // The entry is kept for the next allocation, but a snapshot must leave out a tag with no live
    // blocks.
    for (const PoolTagUsage& usage : TakePoolSnapshot())
        EXPECT_NE(usage.Tag, tag) << "a tag without live blocks is not listed";
}

// ---------------------------------------------------------------- work items

TEST(WorkItem, RunsAtPassiveLevelOnTheWorkThreadAndMayFreeItself)
{
    struct Context {
        PIO_WORKITEM Item;
        PDEVICE_OBJECT Device;
        KIRQL Irql;
        std::thread::id Thread;
    };
    DEVICE_OBJECT device{};
    // The level starts as HIGH_LEVEL and the device as null, so the values checked later can only
    // come from the routine.
    Context context{IoAllocateWorkItem(&device), nullptr, HIGH_LEVEL, {}};
    ASSERT_NE(context.Item, nullptr);
    // Queued from DISPATCH_LEVEL, as a DPC would.
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    IoQueueWorkItem(
        context.Item,
        [](PDEVICE_OBJECT dev, PVOID p) {
            auto* c = static_cast<Context*>(p);
            c->Device = dev;
            c->Irql = KeGetCurrentIrql();
            c->Thread = std::this_thread::get_id();
            // The routine may free the item it was started from, so it must not be used by anyone
            // after this.
            IoFreeWorkItem(c->Item);
        },
        DelayedWorkQueue, &context);
    KeLowerIrql(old);
    // The context is a local with plain fields: the routine must have finished before they are
    // read or go out of scope.
    ASSERT_TRUE(WaitForKernelIdle());
    EXPECT_EQ(context.Device, &device);
    EXPECT_EQ(context.Irql, PASSIVE_LEVEL);
    EXPECT_NE(context.Thread, std::this_thread::get_id());
}

// A work item that waits on the virtual clock leaves the kernel settled, not idle: a test that
// moves the clock step by step waits for what each step allows, not for the delay's end.
TEST(WorkItem, OneWaitingOnTheVirtualClockLeavesTheKernelSettledUntilTimeMoves)
{
    VirtualClockScope clock;
    DEVICE_OBJECT device{};
    PIO_WORKITEM item = IoAllocateWorkItem(&device);
    ASSERT_NE(item, nullptr);
    std::atomic<bool> done{false};
    IoQueueWorkItem(
        item,
        [](PDEVICE_OBJECT, PVOID p) {
            LARGE_INTEGER wait;
            wait.QuadPart = -10 * 10'000; // 10 ms
            KeDelayExecutionThread(KernelMode, FALSE, &wait);
            static_cast<std::atomic<bool>*>(p)->store(true);
        },
        DelayedWorkQueue, &done);
    // Ensures the routine has reached its delay; otherwise time could move before the 10 ms began
    // to count.
    ASSERT_TRUE(Clock::WaitForSleepers(1));
    EXPECT_TRUE(WaitForKernelSettled());
    // Idle would require the routine to have ended, which it cannot while the clock stands still,
    // so this wait gives up.
    EXPECT_FALSE(WaitForKernelIdle(20ms));
    // 9 of the 10 ms: the work item must still be waiting, and the last millisecond below ends the
    // delay.
    clock.Advance(9ms);
    EXPECT_TRUE(WaitForKernelSettled());
    EXPECT_FALSE(done.load());
    clock.Advance(1ms);
    ASSERT_TRUE(WaitForKernelIdle());
    EXPECT_TRUE(done.load());
    // This routine does not free its item, so the test does, once the kernel is idle and has
    // finished with it.
    IoFreeWorkItem(item);
}

TEST(WorkItem, AllocationFailsWhenThePoolDoes)
{
    // The rule hits only this tag, so a null result also shows that work items are taken from the
    // pool under it.
    ScopedPoolFailure failure(PoolFailureRule::EveryOfTag(PoolTag("IoWk")));
    EXPECT_EQ(IoAllocateWorkItem(nullptr), nullptr);
}

// ---------------------------------------------------------------- remove locks

TEST(RemoveLock, ReleaseAndWaitBlocksUntilTheLastHolderReleases)
{
    IO_REMOVE_LOCK lock;
    IoInitializeRemoveLock(&lock, PoolTag("HYDE"), 0, 1000);
    // Two acquisitions by one thread count as two holders; which thread took them makes no
    // difference.
    ASSERT_EQ(IoAcquireRemoveLock(&lock, nullptr), STATUS_SUCCESS); // the remover
    ASSERT_EQ(IoAcquireRemoveLock(&lock, nullptr), STATUS_SUCCESS); // another holder

    std::atomic<bool> returned{false};
    auto remover = std::async(std::launch::async, [&] {
        // Gives up the remover's own hold and then waits for the other one.
        IoReleaseRemoveLockAndWait(&lock, nullptr);
        returned = true;
    });
    // Once removal has begun, new acquisitions fail.
    while (!std::atomic_ref<BOOLEAN>(lock.Removed).load())
        std::this_thread::yield();
    // The refused acquisition takes no hold and needs no release, so the single release below is
    // enough to let the remover return.
    EXPECT_EQ(IoAcquireRemoveLock(&lock, nullptr), STATUS_DELETE_PENDING);
    EXPECT_FALSE(returned);
    EXPECT_EQ(remover.wait_for(0s), std::future_status::timeout);
    IoReleaseRemoveLock(&lock, nullptr);
    remover.get();
    EXPECT_TRUE(returned);
    // Both holds were given back and the refused attempt left no trace in the count.
    EXPECT_EQ(lock.IoCount, 0);
}

// ---------------------------------------------------------------- time and debug output

TEST(Time, QueriesReadTheClockIn100nsUnits)
{
    // Starts at 2 s, which is 20,000,000 units of 100 ns. The advance of 1,234,500 ns adds 12,345,
    // so the queries below must read 20,012,345.
    VirtualClockScope scope(Clock::time_point(std::chrono::seconds(2)));
    scope.Advance(1234500ns);
    LARGE_INTEGER frequency;
    EXPECT_EQ(KeQueryPerformanceCounter(&frequency).QuadPart, 20'012'345);
    // 10,000,000 counts a second make one count 100 ns, so the counter and the interrupt time show
    // the same number.
    EXPECT_EQ(frequency.QuadPart, 10'000'000);
    EXPECT_EQ(KeQueryInterruptTime(), 20'012'345u);
    LARGE_INTEGER system, ticks;
    KeQuerySystemTimePrecise(&system);
    EXPECT_EQ(system.QuadPart, 20'012'345);
    KeQueryTickCount(&ticks);
    // Whole ticks only: the integer division drops a tick that has begun but not ended.
    EXPECT_EQ(ticks.QuadPart, 20'012'345 / KeQueryTimeIncrement());
}

TEST(Time, DelayExecutionSleepsInVirtualTime)
{
    VirtualClockScope scope;
    auto sleeper = std::async(std::launch::async, [] {
        LARGE_INTEGER interval = Relative(5ms);
        KeDelayExecutionThread(KernelMode, TRUE, &interval);
        return Clock::now();
    });
    // Without this the clock could move before the thread sleeps, and its 5 ms would then end at a
    // time no Advance reaches.
    ASSERT_TRUE(Clock::WaitForSleepers(1));
    scope.Advance(5ms);
    EXPECT_EQ(sleeper.get(), VirtualClockScope::DefaultStart + 5ms);
}

TEST(DebugPrint, CaptureCollectsFormattedLinesFromAllThreads)
{
    DebugLogCapture capture;
    // The argument of %ws is a UTF-16 string, and the newline at the end is not part of the
    // captured line.
    DbgPrint("USBDescParser: %d interfaces, %ws\n", 3, u"ZQ5100");
    // Joined at once, so this line is complete and follows the first. It has no newline and still
    // counts as a line.
    std::thread([] { DbgPrintEx(0, DPFLTR_ERROR_LEVEL, "rate %I64u", static_cast<unsigned long long>(48000)); }).join();
    {
        // While an inner capture lives it takes the output for itself: its line is missing from
        // the outer one, which resumes afterwards.
        DebugLogCapture inner;
        DbgPrint("inner only\n");
        EXPECT_EQ(inner.Lines(), std::vector<std::string>{"inner only"});
    }
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"USBDescParser: 3 interfaces, ZQ5100", "rate 48000"}));
}

TEST(Version, PresentsWindows10)
{
    EXPECT_TRUE(RtlIsNtDdiVersionAvailable(NTDDI_WIN8));
    EXPECT_TRUE(RtlIsNtDdiVersionAvailable(NTDDI_WIN10));
    // One above Windows 10 must be refused, so the check compares versions and does not simply
    // agree to everything.
    EXPECT_FALSE(RtlIsNtDdiVersionAvailable(NTDDI_WIN10 + 1));
}
