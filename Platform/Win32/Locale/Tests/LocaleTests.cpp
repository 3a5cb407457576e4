// POSIX locale names as Windows locale identifiers; the string tables take the low ten bits as
// the primary language.
#include "Platform/Win32/Locale/Locale.h"

#include <gtest/gtest.h>

namespace {

TEST(Locale, PosixNamesAsWindowsLocaleIds)
{
    struct Case {
        const char* name;
        LCID id;
    } cases[] = {
        {"de_DE.UTF-8", 0x0407}, {"de_AT", 0x0C07},        {"de", 0x0407},          {"fr_FR.UTF-8@euro", 0x040C},
        {"en_GB.UTF-8", 0x0809}, {"en_US", 0x0409},        {"ja_JP.UTF-8", 0x0411}, {"zh_TW.UTF-8", 0x0404},
        {"zh_CN", 0x0804},       {"pt_BR", 0x0416},        {"C", 0x0409},           {"POSIX", 0x0409},
        {"", 0x0409},            {"xx_YY.UTF-8", 0x0409},  {"es_ES@traditional", 0x0C0A},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Platform::Win32::LocaleIdFromPosixName(c.name), c.id) << c.name;
}

} // namespace
