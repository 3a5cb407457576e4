// Test helpers for code that waits on the virtual clock: running a passive-level call on a
// thread of its own while the test moves time on for it, and settling the kernel's delayed
// work before time moves.
#pragma once

#include "Platform/Clock/Clock.h"
#include "Platform/Kernel/Kernel.h"

#include <chrono>
#include <future>
#include <thread>
#include <type_traits>
#include <utility>

namespace Platform::Testing {

// Returns once the delayed work queue is idle or blocked on the clock.
inline void SettleWork()
{
    while (!(Platform::Kernel::IsWorkQueueIdle() || Platform::Clock::SleeperCount() > 0))
        std::this_thread::yield();
}

// Moves virtual time on by `time`, 1 ms at a time, the delayed work settled
// before the first step and after each one; `afterEachStep` then runs (to
// flush DPCs, or let a program answer what the step made due).
template <class AfterEachStep>
void PumpVirtualTime(Platform::VirtualClockScope& clock, std::chrono::milliseconds time, AfterEachStep afterEachStep)
{
    using namespace std::chrono_literals;
    SettleWork();
    for (auto t = 0ms; t < time; t += 1ms) {
        clock.Advance(1ms);
        SettleWork();
        afterEachStep();
    }
}

inline void PumpVirtualTime(Platform::VirtualClockScope& clock, std::chrono::milliseconds time)
{
    PumpVirtualTime(clock, time, [] {});
}

// When time may move while a call runs: whenever something sleeps on the clock, or only once
// the delayed work queue is idle as well (so work items queued meanwhile run first). A test
// that holds the work queue with a WorkQueueBlocker needs the first.
enum class AdvanceWhen { ClockWaits, ClockWaitsAndWorkIsIdle };

// Runs a call that may wait on the clock on a thread of its own, moving virtual time 1 ms at a
// time as `when` allows, until the call returns; returns what it returned.
template <class F>
std::invoke_result_t<F> CallInVirtualTime(Platform::VirtualClockScope& clock, F call,
                                          AdvanceWhen when = AdvanceWhen::ClockWaitsAndWorkIsIdle)
{
    using namespace std::chrono_literals;
    auto done = std::async(std::launch::async, std::move(call));
    while (done.wait_for(0ms) != std::future_status::ready) {
        if (Platform::Clock::SleeperCount() > 0 &&
            (when == AdvanceWhen::ClockWaits || Platform::Kernel::IsWorkQueueIdle()))
            clock.Advance(1ms);
        else
            std::this_thread::yield();
    }
    return done.get();
}

} // namespace Platform::Testing
