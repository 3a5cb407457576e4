// The system threads in the real-time class: a program streaming in real
// time asks for it, and from then on every DPC, every timer routine, every
// work item and every thread holding a spin lock runs above ordinary threads. Its own executable, because the request is for the
// rest of the process.
#include "Platform/Clock/SystemThreads.h"
#include "Platform/Kernel/Kernel.h"

#include <gtest/gtest.h>

#include <future>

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

} // namespace
