// Many threads at once through the kernel layer and the virtual clock; built
// and run under ThreadSanitizer as well.
#include "Platform/Kernel/Kernel.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Platform::Clock;
using Platform::VirtualClockScope;

// Four threads and one DPC add to the same integer under one spin lock, so the total comes out
// exact only if the lock excludes threads and DPCs alike.
TEST(KernelStress, SpinLockedCounterSharedByThreadsAndDpcs)
{
    struct Shared {
        KSPIN_LOCK Lock;
        // Plain, not atomic: the lock alone keeps two increments from becoming one.
        int64_t Counter = 0;
        KDPC Dpc;
        std::atomic<int> DpcRuns{0};
    } shared;
    KeInitializeSpinLock(&shared.Lock);
    KeInitializeDpc(
        &shared.Dpc,
        [](PKDPC, PVOID p, PVOID, PVOID) {
            auto* s = static_cast<Shared*>(p);
            KLOCK_QUEUE_HANDLE handle;
            // A DPC already runs at DISPATCH_LEVEL, so this form checks the level instead of
            // raising it and leaves OldIrql unset. It must be paired with the FromDpcLevel
            // release, which does not read OldIrql.
            KeAcquireInStackQueuedSpinLockAtDpcLevel(&s->Lock, &handle);
            ++s->Counter;
            KeReleaseInStackQueuedSpinLockFromDpcLevel(&handle);
            ++s->DpcRuns;
        },
        &shared);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                KLOCK_QUEUE_HANDLE handle;
                KeAcquireInStackQueuedSpinLock(&shared.Lock, &handle);
                ++shared.Counter;
                KeReleaseInStackQueuedSpinLock(&handle);
                // An insert is refused while the DPC is still queued, so 20,000 inserts may give
                // fewer runs. That is why the runs are counted rather than assumed.
                KeInsertQueueDpc(&shared.Dpc, nullptr, nullptr);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    // The joined threads queue nothing more, so after this flush both counters are final and no
    // DPC can still reach the locals.
    KeFlushQueuedDpcs();
    KLOCK_QUEUE_HANDLE handle;
    KeAcquireInStackQueuedSpinLock(&shared.Lock, &handle);
    // With 12,000 DPC runs, for example, the counter must read 20,000 + 12,000 = 32,000.
    EXPECT_EQ(shared.Counter, 4 * 5000 + shared.DpcRuns.load());
    KeReleaseInStackQueuedSpinLock(&handle);
}

// Each round, ping gives the turn to the other thread and pong gives it back. Synchronization
// events reset as they release a waiter, so each set serves exactly one wait; a lost wake-up would
// hang the test.
TEST(KernelStress, EventPingPongAndMutexHandOver)
{
    KEVENT ping, pong;
    KeInitializeEvent(&ping, SynchronizationEvent, FALSE);
    KeInitializeEvent(&pong, SynchronizationEvent, FALSE);
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    int shared = 0;
    constexpr int rounds = 2000;
    std::thread other([&] {
        for (int i = 0; i < rounds; ++i) {
            KeWaitForSingleObject(&ping, Executive, KernelMode, FALSE, nullptr);
            KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
            ++shared;
            KeReleaseMutex(&mutex, FALSE);
            // Set after the mutex is released, so the main thread does not wake only to block on
            // the mutex.
            KeSetEvent(&pong, IO_NO_INCREMENT, FALSE);
        }
    });
    for (int i = 0; i < rounds; ++i) {
        KeSetEvent(&ping, IO_NO_INCREMENT, FALSE);
        KeWaitForSingleObject(&pong, Executive, KernelMode, FALSE, nullptr);
        KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
        ++shared;
        KeReleaseMutex(&mutex, FALSE);
    }
    other.join();
    // Both sides add one a round: 2 * 2000 = 4000.
    EXPECT_EQ(shared, 2 * rounds);
}

TEST(KernelStress, VirtualTimeDrivesSleepersTimersAndWorkItemsTogether)
{
    VirtualClockScope scope;
    struct Periodic {
        KTIMER Timer;
        KDPC Dpc;
        std::atomic<int> Dpcs{0};
        std::atomic<int> WorkItems{0};
    } periodic;
    KeInitializeTimer(&periodic.Timer);
    KeInitializeDpc(
        &periodic.Dpc,
        [](PKDPC, PVOID p, PVOID, PVOID) {
            auto* self = static_cast<Periodic*>(p);
            ++self->Dpcs;
            // Defer to passive level, as the driver does.
            PIO_WORKITEM item = IoAllocateWorkItem(nullptr);
            // Carries the item along with its owner, because the work routine gets one context
            // pointer and has to free the item itself.
            struct Work {
                PIO_WORKITEM Item;
                Periodic* Owner;
            };
            // Ownership of the block and the item passes to the work routine with the queueing.
            // Each DPC run allocates its own pair, so work items still waiting do not share state.
            auto* work = static_cast<Work*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(Work), PoolTag("Strs")));
            *work = {item, self};
            IoQueueWorkItem(
                item,
                [](PDEVICE_OBJECT, PVOID w) {
                    auto* work = static_cast<Work*>(w);
                    ++work->Owner->WorkItems;
                    IoFreeWorkItem(work->Item);
                    ExFreePool(work);
                },
                DelayedWorkQueue, work);
        },
        &periodic);
    LARGE_INTEGER due;
    // Negative means relative, in units of 100 ns: 10,000 units are 1 ms. The period passed to
    // KeSetTimerEx is in milliseconds.
    due.QuadPart = -10'000;
    KeSetTimerEx(&periodic.Timer, due, 1, &periodic.Dpc);

    std::atomic<int> wakeUps{0};
    std::vector<std::thread> sleepers;
    for (int t = 0; t < 3; ++t) {
        sleepers.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                LARGE_INTEGER interval;
                // The three threads sleep 1, 2 and 3 ms a turn, so their 20 turns take 20, 40 and
                // 60 ms of virtual time.
                interval.QuadPart = -(t + 1) * 10'000;
                KeDelayExecutionThread(KernelMode, FALSE, &interval);
                ++wakeUps;
            }
        });
    }
    // 3 threads times 20 turns make 60 wake-ups. The clock moves 1 ms a step, and only this loop
    // moves it, so the sleepers depend on it to finish.
    while (wakeUps.load() < 60) {
        Clock::WaitForSleepers(1, 10ms);
        scope.Advance(1ms);
    }
    for (auto& t : sleepers)
        t.join();
    // Cancelling comes first so that no new DPC is queued; the idle wait then lets the last DPCs
    // and the work items they queued finish. Only then can the two counts be compared and the
    // locals go away.
    KeCancelTimer(&periodic.Timer);
    ASSERT_TRUE(Platform::Kernel::WaitForKernelIdle());
    EXPECT_EQ(periodic.WorkItems.load(), periodic.Dpcs.load());
    // The slowest sleeper alone needs 60 ms of virtual time, in which a 1 ms timer falls due far
    // more than 20 times.
    EXPECT_GE(periodic.Dpcs.load(), 20);
}

// Drivers cancel a timer, flush the queued DPCs and free both at once; an
// expiry under way on the clock's thread must not queue the DPC after that.
TEST(KernelStress, TimerFreedRightAfterCancelAndFlushIsNotTouchedByItsLastExpiry)
{
    struct Owner {
        KTIMER Timer;
        KDPC Dpc;
        std::atomic<int> Dpcs{0};
    };
    // The delay before the cancel grows by 50 passes a round, from 0 to 63 * 50 = 3150, and starts
    // over every 64 rounds.
    for (int i = 0; i < 3000; ++i) {
        // On the heap and freed at the end of each round, so a late touch by the expiry hits freed
        // memory, which a sanitizer can report.
        auto owner = std::make_unique<Owner>();
        KeInitializeTimer(&owner->Timer);
        KeInitializeDpc(
            &owner->Dpc, [](PKDPC, PVOID p, PVOID, PVOID) { ++static_cast<Owner*>(p)->Dpcs; }, owner.get());
        LARGE_INTEGER due;
        // 100 ns from now, so that the expiry and the cancel race.
        due.QuadPart = -1;
        // Odd rounds use a 1 ms period, even rounds a single shot.
        KeSetTimerEx(&owner->Timer, due, (i % 2) ? 1 : 0, &owner->Dpc);
        // Cancel at varying points of the first expiry.
        for (int spin = 0; spin < (i % 64) * 50; ++spin)
            std::atomic_signal_fence(std::memory_order_seq_cst);
        // The order matters: flushing first would leave a timer that could queue the DPC again.
        KeCancelTimer(&owner->Timer);
        KeFlushQueuedDpcs();
        // Whether this round's expiry came before the cancel depends on the
        // machine's load; the sanitizers judge what it touched.
    }
}

// A real-time periodic timer's DPC, queued on the clock's timer thread, and
// DPCs that other threads queue all the while: each DPC runs once for each
// time it was queued, and the timer thread runs none of the others' DPCs.
TEST(KernelStress, TimerThreadDpcsAndOtherThreadsDpcsKeepToTheirThreads)
{
    const unsigned processorsBefore = Platform::Kernel::ProcessorCount();
    Platform::Kernel::SetProcessorCount(2);
    struct Counted {
        KDPC Dpc;
        // Stays 0 for the timer's own DPC, which the expiry queues and not this test.
        std::atomic<int> Queued{0};
        std::atomic<int> Runs{0};
        std::atomic<int> OnTimerThread{0};
    };
    const PKDEFERRED_ROUTINE count = [](PKDPC, PVOID p, PVOID, PVOID) {
        auto* counted = static_cast<Counted*>(p);
        ++counted->Runs;
        if (Clock::OnTimerThread())
            ++counted->OnTimerThread;
    };
    Counted timerDpc;
    KeInitializeDpc(&timerDpc.Dpc, count, &timerDpc);
    KTIMER timer;
    KeInitializeTimer(&timer);
    LARGE_INTEGER due;
    due.QuadPart = -10'000;
    KeSetTimerEx(&timer, due, 1, &timerDpc.Dpc);

    constexpr int threads = 3;
    std::array<Counted, threads> others;
    std::vector<std::thread> queueing;
    for (Counted& other : others) {
        KeInitializeDpc(&other.Dpc, count, &other);
        // The capture refers to the array element itself, not to the loop's variable, so it stays
        // valid after the iteration ends.
        queueing.emplace_back([&] {
            // Until the timer has run its DPC often enough to meet these many times.
            while (timerDpc.Runs.load() < 50) {
                // Only an accepted insert counts: one refused because the DPC is still queued adds
                // no run.
                if (KeInsertQueueDpc(&other.Dpc, nullptr, nullptr))
                    ++other.Queued;
                std::this_thread::yield();
            }
        });
    }
    for (auto& t : queueing)
        t.join();
    KeCancelTimer(&timer);
    // The queueing threads are joined and the timer is cancelled, so this drains the last runs
    // before the counts are compared.
    KeFlushQueuedDpcs();
    for (const Counted& other : others) {
        EXPECT_EQ(other.Runs.load(), other.Queued.load());
        EXPECT_EQ(other.OnTimerThread.load(), 0);
    }
    Platform::Kernel::SetProcessorCount(processorsBefore);
}
