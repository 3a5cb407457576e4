/*
 * Counts timer-period requests in a small table under one lock: a begin raises the count of its
 * period's slot, an end lowers it, and the total is summed on demand.
 */
#include "Platform/Win32/Time/TimerResolution.h"

#include <array>
#include <mutex>

#include "Platform/Win32/Debug/DebuggerOutput.h"

namespace Platform::Win32 {
namespace {

std::mutex requestLock;
// Requests in force per period in ms (periods past the end share the last slot).
std::array<UINT, 65> requests{};
bool announced = false;

// Call with requestLock held, as the reference points into the shared table. Periods of 64 and
// more share slot 64, so an end for 100 can match a begin for 70.
UINT& Slot(UINT periodMs)
{
    return requests[periodMs < requests.size() ? periodMs : requests.size() - 1];
}

} // namespace

UINT TimerResolutionRequests()
{
    std::lock_guard hold(requestLock);
    UINT total = 0;
    for (const UINT count : requests)
        total += count;
    return total;
}

} // namespace Platform::Win32

using namespace Platform::Win32;

MMRESULT timeBeginPeriod(UINT periodMs)
{
    if (periodMs == 0)
        return TIMERR_NOCANDO;
    std::lock_guard hold(requestLock);
    ++Slot(periodMs);
    if (!announced) {
        announced = true;
        OutputDebugStringA("timeBeginPeriod: timers are high-resolution already; the request is kept\n");
    }
    return TIMERR_NOERROR;
}

MMRESULT timeEndPeriod(UINT periodMs)
{
    if (periodMs == 0)
        return TIMERR_NOCANDO;
    std::lock_guard hold(requestLock);
    UINT& count = Slot(periodMs);
    // Refusing here keeps the unsigned count from wrapping below zero.
    if (count == 0)
        return TIMERR_NOCANDO;
    --count;
    return TIMERR_NOERROR;
}
