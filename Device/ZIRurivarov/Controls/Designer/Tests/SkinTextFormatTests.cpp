// Skin texts used as printf formats: conversions that match the arguments format, anything else
// (count, kind, "*", "%n", a dangling "%") shows the literal text.
#include "Device/ZIRurivarov/Controls/Designer/SkinTextFormat.h"

#include <gtest/gtest.h>

#include "Platform/Base/Utf.h"

namespace HY::SkinTextFormat {
namespace {

// Turns the UTF-16 result into UTF-8 so that it compares with plain string literals and prints
// readably when an expectation fails.
std::string Narrow(const WideString& text)
{
    return Platform::Utf16ToUtf8(std::u16string_view(text.GetBuffer(), text.GetLength()));
}

// The loop gives every format the single integer 7. "%d of %d" asks for two arguments and
// therefore comes back as written, while "100%% of %d" asks for one, because "%%" takes no
// argument and shrinks to "%".
TEST(SkinTextFormat, FormatsMatchingConversionsAndShowsTheRestLiterally)
{
    const WideString name(u"Knob");
    struct Case {
        const char16_t* format;
        std::string expected;
    };
    // One integer, as the look-list label and the count labels give.
    for (const Case& c : {Case{u"Look Index %02d:", "Look Index 07:"}, Case{u"%u docked parts", "7 docked parts"},
                          Case{u"%I64d/%lu/%hx", "%I64d/%lu/%hx"}, Case{u"100%% of %d", "100% of 7"},
                          Case{u"%d of %d", "%d of %d"}, Case{u"no conversion", "no conversion"},
                          Case{u"%s", "%s"}, Case{u"%*d", "%*d"}, Case{u"%n", "%n"}, Case{u"50%", "50%"},
                          Case{u"%-4d|", "7   |"}, Case{u"%x", "7"}})
        EXPECT_EQ(Narrow(Format(c.format, {7})), c.expected) << Narrow(c.format);
    EXPECT_EQ(Narrow(Format(u"%I64d/%lu/%hx", {int64_t{-1}, uint32_t{2}, 255})), "-1/2/ff");
    // The bits of -1 are read as an unsigned 32-bit number, 2^32 - 1.
    EXPECT_EQ(Narrow(Format(u"%u", {-1})), "4294967295");
    EXPECT_EQ(Narrow(Format(u"%s has %d looks", {name, 3})), "Knob has 3 looks");
    // Width 6 pads "Knob" with two blanks on the right, and precision 2 cuts it to "Kn".
    EXPECT_EQ(Narrow(Format(u"%-6s|%.2S|", {name, name})), "Knob  |Kn|");
    // The count is right here, but the kinds stand in the wrong order.
    EXPECT_EQ(Narrow(Format(u"%d looks of %s", {name, 3})), "%d looks of %s");
    EXPECT_EQ(Narrow(Format(u"%.3f", {0.0125})), "0.013");
    // An integer is not converted for a real conversion.
    EXPECT_EQ(Narrow(Format(u"%.3f", {1})), "%.3f");
    EXPECT_EQ(Narrow(Format(u"", {})), "");
}

TEST(SkinTextFormat, ReportsTheKindsAFormatTakes)
{
    EXPECT_EQ(GetConversions(u"%s: %d of %u (%.1f%%)"),
              (std::vector<Kind>{Kind::Text, Kind::Integer, Kind::Integer, Kind::Real}));
    EXPECT_TRUE(Accepts(u"Plain", {}));
    EXPECT_FALSE(Accepts(u"%d", {}));
    // No value means the format cannot be used at all, which differs from an empty list of
    // conversions.
    EXPECT_FALSE(GetConversions(u"%c").has_value());
    EXPECT_FALSE(GetConversions(u"trailing %").has_value());
}

} // namespace
} // namespace HY::SkinTextFormat
