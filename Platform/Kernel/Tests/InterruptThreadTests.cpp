// The interrupt threads in the real-time class: a program streaming in real
// time asks for it, and from then on every DPC and every timer routine runs
// above ordinary threads. Its own executable, because the request is for the
// rest of the process.
#include "Platform/Clock/InterruptThreads.h"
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
        static_cast<DpcClass*>(context)->Raised.set_value(Platform::InterruptThreads::CurrentThreadRaised());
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
            static_cast<std::promise<bool>*>(context)->set_value(Platform::InterruptThreads::CurrentThreadRaised());
        },
        &raised);
    return result.get();
}

TEST(InterruptThreadTests, DpcsAndTimersRunAboveOrdinaryThreadsOnceAsked)
{
    ASSERT_FALSE(DpcClass().Run());
    ASSERT_FALSE(TimerRoutineRaised());
    if (!Platform::InterruptThreads::Raise())
        GTEST_SKIP() << "this process may not use the real-time scheduling class";
    // The threads were started before the request: they take the class with their next piece of work.
    EXPECT_TRUE(DpcClass().Run());
    EXPECT_TRUE(TimerRoutineRaised());
    EXPECT_FALSE(Platform::InterruptThreads::CurrentThreadRaised()) << "the caller keeps its own class";
}

} // namespace
