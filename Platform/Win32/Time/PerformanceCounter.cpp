/*
 * Reports the project clock's ticks since its epoch; with a null pointer both calls return 0 and
 * write nothing.
 */
#include "Platform/Win32/Time/PerformanceCounter.h"

#include "Platform/Clock/Clock.h"

BOOL QueryPerformanceCounter(LARGE_INTEGER* count)
{
    if (count == nullptr)
        return 0;
    count->QuadPart = Platform::Clock::now().time_since_epoch().count();
    return 1;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    if (frequency == nullptr)
        return 0;
    frequency->QuadPart = kPerformanceCounterFrequency;
    return 1;
}
