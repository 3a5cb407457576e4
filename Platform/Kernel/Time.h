// Kernel time queries and delays, all read from the project clock. Kernel
// times are 100-ns units of the clock's time; the performance counter runs
// at 10 MHz on the same time.
#pragma once

#include "Platform/Base/BaseTypes.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Kernel/Irql.h"

constexpr LONGLONG PerformanceCounterFrequency = 10'000'000;

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER performanceFrequency);
ULONGLONG KeQueryInterruptTime();
void KeQuerySystemTime(PLARGE_INTEGER currentTime);
void KeQuerySystemTimePrecise(PLARGE_INTEGER currentTime);
// Clock ticks of KeQueryTimeIncrement() 100-ns units each.
void KeQueryTickCount(PLARGE_INTEGER tickCount);
ULONG KeQueryTimeIncrement();

// interval: negative relative, positive absolute (100 ns). Not allowed at
// DISPATCH_LEVEL (stops the process).
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE waitMode, BOOLEAN alertable, PLARGE_INTEGER interval);

// Requests (setResolution) or releases a finer system timer; returns the
// resolution in force (100 ns). Timers here are exact, so it changes no timing.
ULONG ExSetTimerResolution(ULONG desiredTime, BOOLEAN setResolution);

namespace Platform::Kernel {

// A kernel due time or timeout as a clock time: negative relative to now,
// otherwise absolute; saturates instead of overflowing.
Clock::time_point DueTimeToClock(LONGLONG dueTime);
// The clock's time in 100-ns units.
LONGLONG ClockTo100ns(Clock::time_point time);

} // namespace Platform::Kernel
