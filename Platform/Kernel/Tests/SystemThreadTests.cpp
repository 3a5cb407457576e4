// The system threads in the real-time class: a program streaming in real
// time asks for it, and from then on every DPC, every timer routine, every
// work item and every thread holding a spin lock runs above ordinary threads. Its own executable, because the request is for the
// rest of the process. And the system threads in a process that cannot have
// them: said, their work waits, and they start once threads are back.
#include "Platform/Clock/SystemThreads.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Testing/ThreadLimit.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <new>
#include <string>
#include <unistd.h>

using Platform::Clock;

namespace {

struct DpcClass {
    KDPC Dpc{};
    std::promise<bool> Raised;

    DpcClass() { KeInitializeDpc(&Dpc, Routine, this); }
    static void Routine(PKDPC, PVOID context, PVOID, PVOID)
    {
        static_cast<DpcClass*>(context)->Raised.set_value(Platform::SystemThreads::CurrentThreadRaised());
    }
    bool Run()
    {
        auto result = Raised.get_future();
        KeInsertQueueDpc(&Dpc, nullptr, nullptr);
        return result.get();
    }
};

bool TimerRoutineRaised()
{
    std::promise<bool> raised;
    auto result = raised.get_future();
    Clock::ScheduleTimer(
        Clock::now(), [](void* context, Clock::TimerId) {
            static_cast<std::promise<bool>*>(context)->set_value(Platform::SystemThreads::CurrentThreadRaised());
        },
        &raised);
    return result.get();
}

bool WorkItemRaised()
{
    DEVICE_OBJECT device{};
    PIO_WORKITEM item = IoAllocateWorkItem(&device);
    std::promise<bool> raised;
    auto result = raised.get_future();
    IoQueueWorkItem(
        item, [](PDEVICE_OBJECT, PVOID context) {
            static_cast<std::promise<bool>*>(context)->set_value(Platform::SystemThreads::CurrentThreadRaised());
        },
        DelayedWorkQueue, &raised);
    const bool value = result.get();
    Platform::Kernel::WaitForWorkQueueIdle();
    IoFreeWorkItem(item);
    return value;
}

TEST(SystemThreadTests, DpcsTimersAndWorkItemsRunAboveOrdinaryThreadsOnceAsked)
{
    ASSERT_FALSE(DpcClass().Run());
    ASSERT_FALSE(TimerRoutineRaised());
    ASSERT_FALSE(WorkItemRaised());
    if (!Platform::SystemThreads::Raise())
        GTEST_SKIP() << "this process may not use the real-time scheduling class";
    // The threads were started before the request: they take the class with their next piece of work.
    EXPECT_TRUE(DpcClass().Run());
    EXPECT_TRUE(TimerRoutineRaised());
    EXPECT_TRUE(WorkItemRaised());
    EXPECT_FALSE(Platform::SystemThreads::CurrentThreadRaised()) << "the caller keeps its own class";

    // An ordinary thread that holds a spin lock cannot be preempted by
    // ordinary threads, as at DISPATCH_LEVEL; it gets its class back with
    // the lock's release, also after nested locks.
    KSPIN_LOCK outer = 0, inner = 0;
    KeInitializeSpinLock(&outer);
    KeInitializeSpinLock(&inner);
    KIRQL outerIrql = 0, innerIrql = 0;
    KeAcquireSpinLock(&outer, &outerIrql);
    EXPECT_TRUE(Platform::SystemThreads::CurrentThreadRaised());
    KeAcquireSpinLock(&inner, &innerIrql);
    KeReleaseSpinLock(&inner, innerIrql);
    EXPECT_TRUE(Platform::SystemThreads::CurrentThreadRaised()) << "still at DISPATCH_LEVEL";
    KeReleaseSpinLock(&outer, outerIrql);
    EXPECT_FALSE(Platform::SystemThreads::CurrentThreadRaised());
}

// Work of the kernel's that has run, counted.
struct Ran {
    std::mutex Lock;
    std::condition_variable Changed;
    int Count = 0;

    static void Note(void* context)
    {
        auto* ran = static_cast<Ran*>(context);
        std::lock_guard guard(ran->Lock);
        ++ran->Count;
        ran->Changed.notify_all();
    }
    void WaitFor(int count)
    {
        std::unique_lock guard(Lock);
        Changed.wait(guard, [&] { return Count >= count; });
    }
};

// Without a thread to give (the limit on the user's threads), the kernel's own
// threads cannot start: the start a program makes before its driver says why,
// asking for the real-time class needs none, and a DPC, a timer and a work
// item queued meanwhile wait instead of ending the process; once threads are
// back the threads start and the work runs.
TEST(SystemThreadDeathTest, WithoutThreadsTheKernelSaysWhyAndItsWorkWaitsUntilThereAreSome)
{
    if (!Platform::Testing::CanLimitThreads())
        GTEST_SKIP() << "needs root to run as a user of its own with no thread to spare";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const uid_t user = Platform::Testing::UserOfItsOwn();
    EXPECT_EXIT(
        {
            ::alarm(60); // a wait that never ends fails the test
            if (!Platform::Testing::LimitThreads(user, 1))
                ::_exit(10);
            Platform::SystemThreads::Raise();
            std::string why;
            if (Platform::Kernel::StartSystemThreads(why))
                ::_exit(11);
            std::fprintf(stderr, "start: %s\n", why.c_str());
            Ran ran;
            KDPC dpc;
            KeInitializeDpc(&dpc, [](PKDPC, PVOID context, PVOID, PVOID) { Ran::Note(context); }, &ran);
            KeInsertQueueDpc(&dpc, nullptr, nullptr);
            Clock::ScheduleTimer(Clock::now(), [](void* context, Clock::TimerId) { Ran::Note(context); }, &ran);
            PIO_WORKITEM item = IoAllocateWorkItem(nullptr);
            IoQueueWorkItem(item, [](PDEVICE_OBJECT, PVOID context) { Ran::Note(context); }, DelayedWorkQueue, &ran);
            {
                std::lock_guard guard(ran.Lock);
                if (ran.Count != 0)
                    ::_exit(12);
            }
            if (!Platform::Testing::GiveThreadsBack() || !Platform::Kernel::StartSystemThreads(why))
                ::_exit(13);
            ran.WaitFor(3);
            Platform::Kernel::WaitForKernelIdle();
            IoFreeWorkItem(item);
            ::_exit(0);
        },
        testing::ExitedWithCode(0),
        "start: cannot start a thread: Resource temporarily unavailable\n.*KERNEL: cannot start a thread");
}

// A DPC or work item whose work finds no memory cannot be undone half way: the program says
// where it ran out and ends by its exit status, not by the runtime's end of an exception nobody
// caught (a signal).
TEST(SystemThreadDeathTest, WorkThatFindsNoMemoryEndsTheProgramByItsExitStatusSayingWhere)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::alarm(60); // a wait that never ends fails the test
            KDPC dpc;
            KeInitializeDpc(&dpc, [](PKDPC, PVOID, PVOID, PVOID) { throw std::bad_alloc(); }, nullptr);
            KeInsertQueueDpc(&dpc, nullptr, nullptr);
            for (;;)
                ::pause();
        },
        testing::ExitedWithCode(1), "no memory left for a deferred procedure call's work: the program ends");
    EXPECT_EXIT(
        {
            ::alarm(60);
            PIO_WORKITEM item = IoAllocateWorkItem(nullptr);
            IoQueueWorkItem(item, [](PDEVICE_OBJECT, PVOID) { throw std::bad_alloc(); }, DelayedWorkQueue, nullptr);
            for (;;)
                ::pause();
        },
        testing::ExitedWithCode(1), "no memory left for a work item's work: the program ends");
}

} // namespace
