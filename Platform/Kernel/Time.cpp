/*
 * Converts between kernel times in 100-ns units and the clock's nanoseconds, and answers every
 * time query from that one clock, so counter, interrupt time, system time and ticks share an
 * origin. Delays go the other way, through DueTimeToClock. The only shared state is the count of
 * resolution requests, which affects nothing but the value ExSetTimerResolution returns.
 */
#include "Platform/Kernel/Time.h"

#include "Platform/Kernel/BugCheck.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>

namespace {

constexpr ULONG DefaultTimeIncrement = 156'250; // 15.625 ms
constexpr ULONG FinestTimeIncrement = 10'000;   // 1 ms

std::atomic<int> resolutionRequests{0};

} // namespace

namespace Platform::Kernel {

Clock::time_point DueTimeToClock(LONGLONG dueTime)
{
    // The largest magnitude that can be multiplied by 100 without overflow. Testing against -limit
    // first also keeps the most negative value from being negated.
    constexpr LONGLONG limit = std::numeric_limits<LONGLONG>::max() / 100;
    if (dueTime < 0) {
        if (dueTime < -limit)
            return Clock::Forever();
        // For example, -10'000 becomes 1'000'000 ns, a point 1 ms from now.
        return Clock::SaturatingAdd(Clock::now(), Clock::duration(-dueTime * 100));
    }
    if (dueTime > limit)
        return Clock::Forever();
    return Clock::time_point(Clock::duration(dueTime * 100));
}

LONGLONG ClockTo100ns(Clock::time_point time)
{
    return time.time_since_epoch().count() / 100;
}

} // namespace Platform::Kernel

using Platform::Kernel::ClockTo100ns;

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER performanceFrequency)
{
    if (performanceFrequency)
        performanceFrequency->QuadPart = PerformanceCounterFrequency;
    LARGE_INTEGER counter;
    counter.QuadPart = ClockTo100ns(Platform::Clock::now());
    return counter;
}

ULONGLONG KeQueryInterruptTime()
{
    return static_cast<ULONGLONG>(ClockTo100ns(Platform::Clock::now()));
}

void KeQuerySystemTime(PLARGE_INTEGER currentTime)
{
    currentTime->QuadPart = ClockTo100ns(Platform::Clock::now());
}

void KeQuerySystemTimePrecise(PLARGE_INTEGER currentTime)
{
    KeQuerySystemTime(currentTime);
}

ULONG KeQueryTimeIncrement()
{
    return DefaultTimeIncrement;
}

void KeQueryTickCount(PLARGE_INTEGER tickCount)
{
    // One second is 10'000'000 units, so 64 ticks of 156'250; resolution requests leave this rate
    // alone.
    tickCount->QuadPart = ClockTo100ns(Platform::Clock::now()) / KeQueryTimeIncrement();
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER interval)
{
    Platform::Kernel::RequireBelowDispatch("KeDelayExecutionThread");
    Platform::Clock::SleepUntil(Platform::Kernel::DueTimeToClock(interval->QuadPart));
    return STATUS_SUCCESS;
}

ULONG ExSetTimerResolution(ULONG, BOOLEAN setResolution)
{
    int requests = resolutionRequests.load();
    // A release without a request is ignored rather than counted below zero.
    while (!resolutionRequests.compare_exchange_weak(requests, setResolution ? requests + 1 : std::max(requests - 1, 0))) {
    }
    // A failed exchange reloads requests, but a successful one leaves the old count there, so the
    // new count is worked out again.
    const int now = setResolution ? requests + 1 : std::max(requests - 1, 0);
    return now > 0 ? FinestTimeIncrement : DefaultTimeIncrement;
}
