#include "Device/ZIRurivarov/System/Stopwatch.h"

#include "Platform/Win32/Time/PerformanceCounter.h"

namespace HY {
namespace {

struct ClockState {
    int64_t frequency = 1;
    int64_t base = 0;
};

// Read once, on first use; a function-local static makes that first use safe even when two
// threads read the stopwatch at the same moment.
const ClockState& State()
{
    static const ClockState state = [] {
        ClockState s;
        LARGE_INTEGER value{};
        QueryPerformanceFrequency(&value);
        s.frequency = value.QuadPart > 0 ? value.QuadPart : 1;
        QueryPerformanceCounter(&value);
        s.base = Stopwatch::CountsToMicroseconds(value.QuadPart, s.frequency);
        return s;
    }();
    return state;
}

} // namespace

int64_t Stopwatch::CountsToMicroseconds(int64_t counts, int64_t frequency)
{
    // Whole seconds and the remainder separately: the remainder is below the frequency, so
    // remainder x 10^6 stays in range for any frequency below 9.2 x 10^12.
    const int64_t seconds = counts / frequency;
    const int64_t rest = counts % frequency;
    return seconds * 1'000'000 + rest * 1'000'000 / frequency;
}

int64_t Stopwatch::Now()
{
    const ClockState& state = State();
    LARGE_INTEGER value{};
    QueryPerformanceCounter(&value);
    return CountsToMicroseconds(value.QuadPart, state.frequency) - state.base;
}

int64_t Stopwatch::Start()
{
    start_ = Now();
    running_ = true;
    return start_;
}

int64_t Stopwatch::Stop()
{
    stop_ = Now();
    running_ = false;
    return stop_;
}

int64_t Stopwatch::GetElapsed() const
{
    return running_ ? Now() - start_ : stop_ - start_;
}

} // namespace HY
