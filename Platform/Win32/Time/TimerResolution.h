// The multimedia timer-resolution requests. Linux timers are already
// high-resolution, so a request changes nothing here; the calls keep the
// count of requests in force (each timeBeginPeriod is paired with one
// timeEndPeriod of the same period) and say once, in the debug output, that
// the request is met as it stands.
#pragma once

#include "Platform/Base/BaseTypes.h"

using MMRESULT = UINT;
constexpr MMRESULT TIMERR_NOERROR = 0;
constexpr MMRESULT TIMERR_NOCANDO = 97;

// TIMERR_NOCANDO for a period of 0 and for an end without its begin.
MMRESULT timeBeginPeriod(UINT periodMs);
MMRESULT timeEndPeriod(UINT periodMs);

namespace Platform::Win32 {

// Requests in force, for tests and diagnostics.
UINT TimerResolutionRequests();

} // namespace Platform::Win32
