// Virtual time for fuzzers that drive the simulated unit and its driver from the fuzzing thread.
// Time stands still while an input runs: the bus frames, timers and DPCs of the device run only
// when the input waits for them or passes time on purpose, so the same input takes the same
// paths every time and no background work adds coverage (or allocations) to a run. A thread
// started once moves the clock 1 ms at a time whenever something waits on it (a request to
// the bus, a settling delay) and nothing else can go on.
#pragma once

#include "Platform/Clock/Clock.h"
#include "Platform/Kernel/Kernel.h"

#include <chrono>
#include <thread>

class FuzzClock {
public:
    FuzzClock()
    {
        // DPCs one at a time, in the order they were queued.
        Platform::Kernel::SetProcessorCount(1);
        std::thread([this] { Pump(); }).detach();
    }
    // The pump is never joined: a FuzzClock outlives everything that waits on it (a fuzzer
    // keeps it until the process ends).
    FuzzClock(const FuzzClock&) = delete;
    FuzzClock& operator=(const FuzzClock&) = delete;

    // Moves time on from the calling thread a millisecond at a time; what each step set going
    // (its DPCs, the work items they queue, the threads it woke) has run before the next step.
    void Pass(std::chrono::milliseconds time)
    {
        using namespace std::chrono_literals;
        for (auto t = 0ms; t < time; t += 1ms) {
            clock_.Advance(1ms);
            WaitUntilStill();
        }
        Settle();
    }

    // Returns once what the input set going has ended: no DPC queued or running, and no work
    // item left (one that waits on the clock has time moved for it by the pump).
    static void Settle()
    {
        for (;;) {
            Platform::Kernel::WaitForDpcQueueIdle();
            Platform::Kernel::WaitForWorkQueueIdle();
            if (Platform::Kernel::IsDpcQueueIdle() && Platform::Kernel::IsWorkQueueIdle() &&
                Platform::Clock::SleeperCount() == 0)
                return;
            std::this_thread::yield();
        }
    }

private:
    // Returns once no DPC is queued or running and the work queue is idle or waits on the clock.
    static void WaitUntilStill()
    {
        for (;;) {
            Platform::Kernel::WaitForDpcQueueIdle();
            if (Platform::Kernel::IsWorkQueueIdle() || Platform::Clock::SleeperCount() > 0) {
                if (Platform::Kernel::IsDpcQueueIdle())
                    return;
            }
            std::this_thread::yield();
        }
    }

    void Pump()
    {
        using namespace std::chrono_literals;
        for (;;) {
            Platform::Clock::WaitForSleepers(1, std::chrono::hours(1));
            // A completion already on its way (a queued DPC) goes first, so that it is never
            // taken over by a timeout.
            if (Platform::Kernel::IsDpcQueueIdle() && Platform::Clock::SleeperCount() > 0) {
                clock_.Advance(1ms);
                WaitUntilStill();
            } else
                std::this_thread::yield();
        }
    }

    Platform::VirtualClockScope clock_;
};
