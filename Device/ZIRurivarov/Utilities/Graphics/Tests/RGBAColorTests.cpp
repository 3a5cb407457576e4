/*
 * Checks the conversions of RGBAColor between float channels, packed ARGB words and hex text. The
 * two outputs treat fractions differently: ToARGB rounds while ToHexString cuts, so 0.5 gives 0x80
 * in one and 7f in the other. Both clamp out-of-range channels, and the last test follows such a
 * colour through text and back.
 */
#include "Device/ZIRurivarov/Utilities/Graphics/RGBAColor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace HY {
namespace {

// Keeps the low byte of each unit, which is enough for the ASCII digits of the hex form.
std::string Narrow(const StringT<char16_t, char>& text)
{
    std::string out;
    for (const char16_t* c = text.GetBuffer(); *c != 0; ++c)
        out += static_cast<char>(*c);
    return out;
}

constexpr float k = 0.0039215689f;

TEST(RGBAColor, ParseHexByLength)
{
    // Four different channel values make it visible which ones a short text leaves alone.
    const RGBAColor start{0.25f, 0.5f, 0.75f, 0.125f};
    struct Case {
        const char* text;
        RGBAColor expected;
    } cases[] = {
        {"80", {0.25f, 0.5f, 0.75f, 128 * k}},                 // alpha only
        {"0xFF102030", {16 * k, 32 * k, 48 * k, 255 * k}},      // all four
        {"0X102030", {16 * k, 32 * k, 48 * k, 0.125f}},          // colour, alpha kept
        {"0x00000000", {0, 0, 0, 0}},
        {"12345", start},                                       // other lengths: nothing
        {"", start},
        {"0x", start},
        {"zz", {0.25f, 0.5f, 0.75f, 0.0f}},                     // does not scan: value 0
    };
    for (const Case& c : cases) {
        RGBAColor color = start;
        color.ParseHex(c.text);
        EXPECT_EQ(color, c.expected) << c.text;
    }
    RGBAColor color = start;
    color.ParseHex(nullptr);
    EXPECT_EQ(color, start);
}

TEST(RGBAColor, ToARGBRoundsAndClamps)
{
    // 0.999f * 255 = 254.7 rounds to 0xFF and 0.5f / 255 rounds up to 1, while NaN gives 0.
    struct Case {
        RGBAColor color;
        uint32_t argb;
    } cases[] = {
        {{1.0f, 0.5f, 0.0f, 1.0f}, 0xFFFF8000}, // 127.5 rounds up
        {{1.2f, -0.1f, 0.0f, 1.0f}, 0xFFFF0000},
        {{0.0f, 0.0f, 0.0f, 0.0f}, 0x00000000},
        {{0.001f, 0.999f, 0.5f / 255, 2.0f}, 0xFF00FF01},
        {{__builtin_nanf(""), 0.0f, 0.0f, -5.0f}, 0x00000000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.color.ToARGB(), c.argb) << std::hex << c.argb;
}

TEST(RGBAColor, FromARGBThenToARGBKeepsEveryWord)
{
    // Every byte value in every channel position; the channels are independent.
    for (uint32_t b = 0; b < 256; ++b) {
        // Each expression maps the 256 values of b one to one onto bytes; for b * 7 this holds
        // because 7 is odd.
        const uint32_t word = b << 24 | (255 - b) << 16 | (b ^ 0x5A) << 8 | (b * 7 & 0xFF);
        ASSERT_EQ(RGBAColor::FromARGB(word).ToARGB(), word);
    }
}

TEST(RGBAColor, ToHexStringTruncatesAndClamps)
{
    struct Case {
        RGBAColor color;
        const char* text;
    } cases[] = {
        {{1.0f, 0.5f, 0.0f, 1.0f}, "0xffff7f00"}, // 127.5 truncates
        {{1.2f, -0.1f, 0.0f, 1.0f}, "0xffff0000"}, // clamped like ToARGB, two digits each
        {{0.0f, 0.0f, 0.0f, 5.0f}, "0xff000000"},
        {{16 * k, 32 * k, 48 * k, 0.0f}, "0x00102030"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Narrow(c.color.ToHexString()), c.text);
}

TEST(RGBAColor, OutOfRangeColourSurvivesASaveAndReload)
{
    // A skin stores the text form and reads it back with ParseHex.
    const RGBAColor stored{1.5f, -0.2f, 0.5f, 1.0f};
    const std::string text = Narrow(stored.ToHexString());
    // Two for "0x" and two per channel; ParseHex goes by length, so a channel of three digits
    // would be ignored on reload.
    ASSERT_EQ(text.size(), 10u);
    RGBAColor reloaded;
    reloaded.ParseHex(text.c_str());
    EXPECT_EQ(reloaded, (RGBAColor{255 * k, 0.0f, 127 * k, 255 * k}));
}

} // namespace
} // namespace HY
