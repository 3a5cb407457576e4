// The user-mode high-resolution counter. It counts nanoseconds of the project clock, so it
// follows virtual time in tests; the frequency is therefore 10^9 counts per second.
#pragma once

#include "Platform/Base/BaseTypes.h"

constexpr LONGLONG kPerformanceCounterFrequency = 1'000'000'000;

BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
