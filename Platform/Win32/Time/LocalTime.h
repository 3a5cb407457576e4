// The calendar time of day, as Windows' GetLocalTime gives it: the wall clock (not the project
// clock, which measures intervals) broken down in the local time zone, field by field in the
// order of the SYSTEMTIME record.
#pragma once

#include <chrono>
#include <cstdint>

struct SYSTEMTIME {
    uint16_t wYear;
    uint16_t wMonth;     // 1 January
    uint16_t wDayOfWeek; // 0 Sunday
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16);

void GetLocalTime(SYSTEMTIME* time);

namespace Platform::Win32 {

// The moment broken down in the process's time zone (TZ); false when the system cannot.
bool ToLocalSystemTime(std::chrono::system_clock::time_point moment, SYSTEMTIME& time);

} // namespace Platform::Win32
