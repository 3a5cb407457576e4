// The local calendar time: the fields in SYSTEMTIME order, the time zone applied, milliseconds
// kept, moments before 1970 broken down towards the past.
#include "Platform/Win32/Time/LocalTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <array>
#include <optional>
#include <string>

namespace {

// Sets TZ for the test and puts the old value back.
class TimeZoneScope {
public:
    explicit TimeZoneScope(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZoneScope()
    {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> old_;
};

TEST(LocalTime, FieldsInTheLocalTimeZone)
{
    using namespace std::chrono;
    struct Case {
        const char* zone;
        int64_t milliseconds; // since 1970 UTC
        SYSTEMTIME expected;
    } cases[] = {
        // Sunday 13 December 2026, 22:52:47.123 UTC.
        {"UTC0", 1797202367123, {2026, 12, 0, 13, 22, 52, 47, 123}},
        // One hour east: already Monday.
        {"XYZ-2", 1797202367123, {2026, 12, 1, 14, 0, 52, 47, 123}},
        // Half a second before 1970 is 23:59:59.500 on Wednesday 31 December 1969.
        {"UTC0", -500, {1969, 12, 3, 31, 23, 59, 59, 500}},
    };
    for (const Case& c : cases) {
        TimeZoneScope zone(c.zone);
        SYSTEMTIME t{};
        ASSERT_TRUE(Platform::Win32::ToLocalSystemTime(system_clock::time_point(milliseconds(c.milliseconds)), t));
        const SYSTEMTIME& e = c.expected;
        EXPECT_EQ((std::array<int, 8>{t.wYear, t.wMonth, t.wDayOfWeek, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds}),
                  (std::array<int, 8>{e.wYear, e.wMonth, e.wDayOfWeek, e.wDay, e.wHour, e.wMinute, e.wSecond, e.wMilliseconds}))
            << c.zone << " " << c.milliseconds;
    }
}

} // namespace
