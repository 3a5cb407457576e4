/*
 * Breaks a wall-clock moment down into SYSTEMTIME fields through localtime_r, and fills in the
 * current moment for callers of GetLocalTime, which has no way to report a failure.
 */
#include "Platform/Win32/Time/LocalTime.h"

#include <ctime>

namespace Platform::Win32 {

bool ToLocalSystemTime(std::chrono::system_clock::time_point moment, SYSTEMTIME& time)
{
    using namespace std::chrono;
    // Whole seconds towards the past, so that a moment before 1970 keeps a positive remainder.
    const auto seconds = floor<std::chrono::seconds>(moment);
    // The floor keeps this between 0 and 999: -500 ms becomes second -1 with 500 ms left over.
    const auto milliseconds = duration_cast<std::chrono::milliseconds>(moment - seconds).count();
    const std::time_t t = static_cast<std::time_t>(seconds.time_since_epoch().count());
    std::tm local{};
    // Decided before the first field is written, so a failure leaves time as it was.
    if (localtime_r(&t, &local) == nullptr || local.tm_year + 1900 < 1601 || local.tm_year + 1900 > 30827)
        return false;
    time.wYear = static_cast<uint16_t>(local.tm_year + 1900);
    time.wMonth = static_cast<uint16_t>(local.tm_mon + 1);
    time.wDayOfWeek = static_cast<uint16_t>(local.tm_wday);
    time.wDay = static_cast<uint16_t>(local.tm_mday);
    time.wHour = static_cast<uint16_t>(local.tm_hour);
    time.wMinute = static_cast<uint16_t>(local.tm_min);
    // A leap second shows as 59, as Windows never reports 60.
    time.wSecond = static_cast<uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
    time.wMilliseconds = static_cast<uint16_t>(milliseconds);
    return true;
}

} // namespace Platform::Win32

void GetLocalTime(SYSTEMTIME* time)
{
    if (time == nullptr)
        return;
    // If the breakdown fails, the caller still gets a valid date: Monday 1 January 1601, midnight.
    if (!Platform::Win32::ToLocalSystemTime(std::chrono::system_clock::now(), *time))
        *time = SYSTEMTIME{1601, 1, 1, 1, 0, 0, 0, 0};
}
