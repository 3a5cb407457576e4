/*
 * Checks the GUID text conversions in both directions and both widths, then the refusal of
 * malformed text.
 */
#include "Platform/Base/Guid.h"

#include <gtest/gtest.h>

namespace {

constexpr GUID kFamily{0x8D61740A, 0x65A6, 0x442B, {0x85, 0x19, 0x34, 0x7F, 0x21, 0x02, 0x7D, 0x95}};

TEST(Guid, RegistryTextFormRoundTrips)
{
    EXPECT_EQ(GuidToString(kFamily), "{8D61740A-65A6-442B-8519-347F21027D95}");
    EXPECT_EQ(GuidToU16String(kFamily), u"{8D61740A-65A6-442B-8519-347F21027D95}");
    // Lower-case input must give the same value, though output is upper-case.
    EXPECT_EQ(GuidFromString("{8d61740a-65a6-442b-8519-347f21027d95}"), kFamily);
    EXPECT_EQ(GuidFromString(u"{8D61740A-65A6-442B-8519-347F21027D95}"), kFamily);
}

TEST(Guid, MalformedTextIsRefused)
{
    // Each string breaks one rule: empty, a missing brace, a non-hexadecimal digit, a wrong
    // separator, a trailing character.
    for (const char* bad : {"", "{8D61740A-65A6-442B-8519-347F21027D95", "8D61740A-65A6-442B-8519-347F21027D95}",
                            "{8D61740A-65A6-442B-8519-347F21027D9G}", "{8D61740A_65A6-442B-8519-347F21027D95}",
                            "{8D61740A-65A6-442B-8519-347F21027D95}x"})
        EXPECT_FALSE(GuidFromString(bad).has_value()) << bad;
}

} // namespace
