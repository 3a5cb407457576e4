/*
 * Checks the formatter against fixed expected texts and against the C library's snprintf.
 * Conversions that mean the same in both widths go through a table macro that runs each format as
 * narrow and as wide text; string and character conversions, whose argument type depends on the
 * width, have separate tables. Further cases cover malformed specifications, very large widths and
 * precisions, results longer than an internal block, and a process locale with a decimal comma.
 * The random comparison leaves out infinities and NaNs, whose spellings have fixed tables instead.
 */
#include "Platform/Format/Format.h"

#include "Platform/Base/BaseTypes.h"
#include "Platform/Testing/CommaLocale.h"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using Platform::Format;

namespace {

// Turns each char into one char16_t, which is right for ASCII only; UTF-8 sequences would not be
// decoded.
std::u16string widen(std::string_view ascii) { return {ascii.begin(), ascii.end()}; }

// One format applied in both widths: the wide format is the same characters
// as a u"" literal, and both results must be the expected ASCII text.
struct Row {
    // Kept so that a failure can name the format that caused it.
    const char* format;
    std::string expected;
    std::string narrow;
    std::u16string wide;
};
// Pasting u"" before the literal makes the whole literal wide, so the format is written once. The
// arguments are evaluated twice, once per width, and must have no side effects. Strings stay out
// of these rows because %s expects a different pointer type in each width.
#define ROW(expected, format, ...)                                                                                     \
    Row { format, expected, Format(format __VA_OPT__(, ) __VA_ARGS__), Format(u"" format __VA_OPT__(, ) __VA_ARGS__) }

void checkRows(const std::vector<Row>& rows)
{
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
    for (const Row& row : rows) {
        EXPECT_EQ(row.narrow, row.expected) << "format \"" << row.format << "\"";
        EXPECT_EQ(row.wide, widen(row.expected)) << "wide format \"" << row.format << "\"";
    }
}

// Builds a double from its exact bit pattern, the way to choose a NaN's sign and payload.
double fromBits(uint64_t bits) { return std::bit_cast<double>(bits); }

TEST(Format, IntegersFlagsWidthsAndLengthModifiers)
{
    // Short length modifiers keep only the low bits: 70000 - 65536 gives 4464 for %hd, and 300 -
    // 256 gives 44 for %hhd. A prefix counts toward the width, so %#08x of 255 is "0x" and six
    // digits. A '-' flag cancels '0', and '+' wins over a space. Pointers print as 16 uppercase
    // digits without a prefix.
    checkRows({
        ROW("42", "%d", 42),
        ROW("-42", "%i", -42),
        ROW("   42", "%5d", 42),
        ROW("42   |", "%-5d|", 42),
        ROW("00042", "%05d", 42),
        ROW("-0042", "%05d", -42),
        ROW("42   |", "%-05d|", 42),
        ROW("+42", "%+d", 42),
        ROW(" 42", "% d", 42),
        ROW("+42", "%+ d", 42),
        ROW("007", "%.3d", 7),
        ROW("  007", "%05.3d", 7), // a precision turns the '0' flag off
        ROW("", "%.0d", 0),
        ROW("     |", "%5.0d|", 0),
        ROW("-2147483648", "%d", INT_MIN),
        ROW("   42", "%*d", 5, 42),
        ROW("42   |", "%*d|", -5, 42), // negative '*' width left-justifies
        ROW("42", "%.*d", -1, 42),     // negative '*' precision is none
        ROW("4294967295", "%u", 0xFFFFFFFFu),
        ROW("5", "%+u", 5u),
        ROW("-1", "%ld", LONG{-1}), // long is 32-bit
        ROW("4294967295", "%lu", ULONG{0xFFFFFFFF}),
        ROW("-5", "%I32d", -5),
        ROW("4294967295", "%I32u", 0xFFFFFFFFu),
        ROW("FFFFFFFFFFFFFFFF", "%I64X", 0xFFFFFFFFFFFFFFFFull),
        ROW("-9223372036854775808", "%I64d", INT64_MIN),
        ROW("18446744073709551615", "%llu", ~0ull),
        ROW("-1", "%lld", -1ll),
        ROW("123", "%zu", size_t{123}),
        ROW("-1", "%Id", intptr_t{-1}),
        ROW("-7", "%jd", intmax_t{-7}),
        ROW("-3", "%td", ptrdiff_t{-3}),
        ROW("4464", "%hd", 70000),
        ROW("44", "%hhd", 300),
        ROW("65535", "%hu", -1),
        ROW("ff", "%hhx", 0x1FF),
        ROW("ff", "%x", 255),
        ROW("FF", "%X", 255),
        ROW("0xff", "%#x", 255),
        ROW("0XFF", "%#X", 255),
        ROW("0", "%#x", 0),
        ROW("10", "%o", 8),
        ROW("010", "%#o", 8),
        ROW("0", "%#o", 0),
        ROW("0", "%#.0o", 0),
        ROW("0000BEEF", "%08X", 0xBEEF),
        ROW("0x0000ff", "%#08x", 255),
        ROW("05", "%02X", 5),
        ROW("00042", "%0*llu", 5, 42ull),
        ROW("-005", "%0*lld", 4, -5ll),
        ROW("000000000012FF7C", "%p", reinterpret_cast<void*>(0x12FF7C)),
        ROW("0000000000000000", "%p", nullptr),
        ROW("A", "%c", 'A'),
        ROW("  A", "%3c", 'A'),
        ROW("A  |", "%-3c|", 'A'),
        ROW("00A", "%03c", 'A'), // the CRT zero-pads every conversion
        ROW("100%", "100%%"),
    });
}

TEST(Format, FloatingPoint)
{
    // The values 2.5, 3.5 and 0.125 are exact in binary and so are true ties. 9.96 rounds up into
    // another digit, and the width must be applied after that. %g turns to an exponent below -4 or
    // from the precision upward: 1000000 has exponent 6 and the default precision is 6. For %.0a,
    // 1.5 is a tie that goes to the even 2, while 1.25 goes down to 1.
    checkRows({
        ROW("2.500000", "%f", 2.5),
        ROW("2", "%.0f", 2.5), // ties go to even, as the modern CRT rounds
        ROW("4", "%.0f", 3.5),
        ROW("0.12", "%.2f", 0.125),
        ROW("2.500000", "%Lf", 2.5), // long double is double
        ROW("3.14", "%.*Lf", 2, 3.14159),
        ROW("2", "%0.0f", 2.4),
        ROW("-0.000000", "%f", -0.0),
        ROW("+1.000000", "%+f", 1.0),
        ROW(" 1.000000", "% f", 1.0),
        ROW("-00003.142", "%010.3f", -3.14159),
        ROW("3.14      |", "%-10.2f|", 3.14159),
        ROW("3.", "%#.0f", 3.0),
        ROW(" 10.0", "%5.1f", 9.96),
        ROW("100000000000000000000.000000", "%f", 1e20),
        ROW("0.000", "%.3f", 1e-10),
        ROW("1.234568e+04", "%e", 12345.678),
        ROW("1.234568E+04", "%E", 12345.678),
        ROW("1e+04", "%.0e", 12345.0),
        ROW("1.e+04", "%#.0e", 12345.0),
        ROW("0.000000e+00", "%e", 0.0),
        ROW("1.000000e-300", "%e", 1e-300),
        ROW("100000", "%g", 100000.0),
        ROW("1e+06", "%g", 1000000.0),
        ROW("0.0001", "%g", 0.0001),
        ROW("1e-05", "%g", 0.00001),
        ROW("1.5", "%g", 1.5),
        ROW("1E-10", "%G", 1e-10),
        ROW("1.50000", "%#g", 1.5),
        ROW("100000.", "%#g", 100000.0),
        ROW("0.10000000000000000555", "%.20g", 0.1),
        ROW("0.5", "%.0g", 0.5),
        ROW("1e+02", "%.0g", 123.0),
        ROW("0", "%g", 0.0),
        ROW("-0", "%g", -0.0),
        // Hexadecimal: the CRT shows all 13 fraction digits by default.
        ROW("0x1.0000000000000p+0", "%a", 1.0),
        ROW("0X1.0000000000000P+0", "%A", 1.0),
        ROW("-0x1.0000000000000p+1", "%a", -2.0),
        ROW("0x0.0000000000000p+0", "%a", 0.0),
        ROW("0x0.0000000000001p-1022", "%a", std::numeric_limits<double>::denorm_min()),
        ROW("0x1.00p+0", "%.2a", 1.0),
        ROW("0x1.8p+0", "%.1a", 1.5),
        ROW("0x2p+0", "%.0a", 1.5),
        ROW("0x1p+0", "%.0a", 1.25),
        ROW("0x1.p+0", "%#.0a", 1.0),
        ROW("0x001.8p+0", "%010.1a", 1.5),
    });
}

// Spellings chosen to match the modern CRT: the NaN that invalid operations
// produce (negative, quiet, no payload) is "-nan(ind)", a signalling NaN
// "nan(snan)"; the '0' flag pads them with zeros like every other field.
TEST(Format, InfinityAndNanAsTheModernCrtSpellsThem)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Sign bit, all exponent bits and the top fraction bit set. One more fraction bit, as in the
    // pattern ending in 1 below, makes it a plain "-nan".
    const double indefinite = fromBits(0xFFF8000000000000ull);
    checkRows({
        ROW("inf", "%f", inf),
        ROW("INF", "%F", inf),
        ROW("-inf", "%e", -inf),
        ROW("+inf", "%+g", inf),
        ROW("inf", "%a", inf),
        ROW("   inf", "%6.2f", inf),
        ROW("inf   |", "%-6g|", inf),
        ROW("000inf", "%06f", inf),
        ROW("nan", "%f", std::numeric_limits<double>::quiet_NaN()),
        ROW("-nan(ind)", "%f", indefinite),
        ROW("-NAN(IND)", "%G", indefinite),
        ROW("-nan", "%e", fromBits(0xFFF8000000000001ull)),
        ROW("nan(snan)", "%f", std::numeric_limits<double>::signaling_NaN()),
    });
    // Takes the NaN from a real invalid operation instead of a written pattern. This relies on the
    // processor setting the sign bit of such a NaN, as x86 does.
    EXPECT_EQ(Format("%f", std::sqrt(-1.0)), "-nan(ind)");
}

TEST(Format, NarrowFormatTakesUtf8AndConvertsWideText)
{
    const char* nullNarrow = nullptr;
    const char16_t* nullWide = nullptr;
    struct Case {
        std::string expected, actual;
    } cases[] = {
        {"abc", Format("%s", "abc")},
        {"  abc", Format("%5s", "abc")},
        {"abc  |", Format("%-5s|", "abc")},
        {"00abc", Format("%05s", "abc")},
        {"ab", Format("%.2s", "abc")},
        {"ab", Format("%.*s", 2, "abc")},
        {"abc", Format("%hs", "abc")},
        {"(null)", Format("%s", nullNarrow)},
        {"(nu", Format("%.3s", nullNarrow)},
        {"(null)", Format("%S", nullWide)},
        {"h\xC3\xA9llo", Format("%S", u"h\u00E9llo")},
        {"h\xC3\xA9llo", Format("%ws", u"h\u00E9llo")},
        {"h\xC3\xA9llo", Format("%ls", u"h\u00E9llo")},
        {"a", Format("%.2S", u"a\u00E9")},                  // precision in bytes, never half a character
        {"   \xC3\xA9|", Format("%5S|", u"\u00E9")},         // width in bytes
        {"\xF0\x9F\x98\x80", Format("%S", u"\U0001F600")}, // a surrogate pair is one character
        {"\xEF\xBF\xBDx", Format("%S", u"\xD800x")},       // an unpaired surrogate is U+FFFD
        {"\xC3\xA9", Format("%C", u'\u00E9')},
        {"A", Format("%wc", u'A')},
        {"\xC3\xA9", Format("%lc", u'\u00E9')},
        {"\xEF\xBF\xBD", Format("%C", u'\xDC00')},
        {"\xE9", Format("%c", '\xE9')}, // a narrow character is a raw byte
        {"x", Format("%hc", 'x')},
        {std::string("a\0b", 3), Format("a%cb", 0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected);
}

TEST(Format, WideFormatTakesUtf16AndConvertsNarrowText)
{
    const char* nullNarrow = nullptr;
    // Malformed UTF-8 becomes U+FFFD, and decoding resumes at the first byte that cannot continue
    // the sequence. After C3 the byte 28 is kept as "(". 80 may not follow E0, nor A0 follow ED,
    // so each of those three bytes is replaced by itself, while the valid start E2 82 becomes a
    // single U+FFFD. The four-byte character needs two UTF-16 units, so a precision of 1 leaves
    // nothing.
    struct Case {
        std::u16string expected, actual;
    } cases[] = {
        {u"abc", Format(u"%s", u"abc")},
        {u"   ab|", Format(u"%5s|", u"ab")},
        {u"abc", Format(u"%ws", u"abc")},
        {u"abc", Format(u"%ls", u"abc")},
        {u"h\u00E9llo", Format(u"%S", "h\xC3\xA9llo")},
        {u"abc", Format(u"%hs", "abc")},
        {u"(null)", Format(u"%S", nullNarrow)},
        {u"\U0001F600", Format(u"%S", "\xF0\x9F\x98\x80")},
        {u"", Format(u"%.1S", "\xF0\x9F\x98\x80")},                    // a pair is not split by precision
        {u"\uFFFD(", Format(u"%S", "\xC3\x28")},                       // bad continuation
        {u"\uFFFD\uFFFD\uFFFD", Format(u"%S", "\xE0\x80\x80")},        // overlong
        {u"\uFFFD\uFFFD\uFFFD", Format(u"%S", "\xED\xA0\x80")},        // encoded surrogate
        {u"\uFFFD", Format(u"%S", "\xE2\x82")},                        // cut by the terminator
        {u"\u00E9", Format(u"%c", u'\u00E9')},
        {u"\u00E9", Format(u"%lc", u'\u00E9')},
        {u"A", Format(u"%C", 'A')},
        {u"A", Format(u"%hc", 'A')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected);
}

TEST(Format, PrecisionStopsReadingUnterminatedText)
{
    // These arrays have no terminator and exactly as many characters as the precision allows, so
    // the formatter has to stop on the count before it looks for a zero.
    const char narrow[3] = {'a', 'b', 'c'};
    const char16_t wide[2] = {u'x', u'y'};
    EXPECT_EQ(Format("%.3s", narrow), "abc");
    EXPECT_EQ(Format("%.2S", wide), "xy");
    EXPECT_EQ(Format(u"%.2s", wide), u"xy");
    EXPECT_EQ(Format(u"%.3S", narrow), u"abc");
}

TEST(Format, CountConversionWritesNothing)
{
    int count = 7;
    // %n still takes its pointer from the argument list; otherwise %d would read the pointer
    // instead of 5. The variable keeps its 7.
    EXPECT_EQ(Format("ab%ncd%d", &count, 5), "abcd5");
    EXPECT_EQ(Format(u"ab%ncd%d", &count, 5), u"abcd5");
    EXPECT_EQ(count, 7);
}

TEST(Format, InvalidSpecificationsArePrintedAsWritten)
{
    // An unknown conversion takes no argument, so the 5 is left for the %d after it.
    EXPECT_EQ(Format("%y|%d", 5), "%y|5");
    EXPECT_EQ(Format("abc%"), "abc%");
    EXPECT_EQ(Format("%-5"), "%-5");
    // The width is too large for an int, and the specification is printed without using up the 1.
    EXPECT_EQ(Format("%99999999999d|%d", 1), "%99999999999d|1");
    EXPECT_EQ(Format("%.99999999999f|%d", 1), "%.99999999999f|1");
    // The '*' does take its argument, so %d receives the 1. INT_MIN asks for left-justifying, but
    // its positive counterpart does not fit in an int.
    EXPECT_EQ(Format("%*d|%d", INT_MIN, 1), "%*d|1");
    EXPECT_EQ(Format(u"%y|%d", 5), u"%y|5");
    // The cast picks the narrow overload, since a bare nullptr would fit both. A null format gives
    // an empty string.
    EXPECT_EQ(Format(static_cast<const char*>(nullptr)), "");
}

TEST(Format, HugeWidthsAndPrecisions)
{
    // 99999 spaces and then the digit, which is therefore found at index 99999.
    std::string wide = Format("%100000d", 1);
    ASSERT_EQ(wide.size(), 100000u);
    EXPECT_EQ(wide.find_first_not_of(' '), 99999u);
    EXPECT_EQ(Format(u"%-70000s|", u"x").size(), 70001u);

    // "1." and 100000 zeros make 100002 characters; the search starts at index 2, just past the
    // point.
    std::string zeros = Format("%.100000f", 1.0);
    ASSERT_EQ(zeros.size(), 100002u);
    EXPECT_EQ(zeros.find_first_not_of('0', 2), std::string::npos);
    EXPECT_EQ(Format("%.50000d", 5).size(), 50000u);

    // Past a double's last exact digit only zeros follow; compare with the C library.
    char expected[4096];
    // The smallest double is 2 to the power -1074 and has exactly 1074 decimals, so a precision of
    // 1100 runs 26 places past the last one.
    const double tiny = std::numeric_limits<double>::denorm_min();
    std::snprintf(expected, sizeof expected, "%.1100f", tiny);
    EXPECT_EQ(Format("%.1100f", tiny), expected);
    std::snprintf(expected, sizeof expected, "%.2000e", 1.0 / 3);
    EXPECT_EQ(Format("%.2000e", 1.0 / 3), expected);
    std::snprintf(expected, sizeof expected, "%#.1500g", 1e300);
    EXPECT_EQ(Format("%#.1500g", 1e300), expected);
    // %g without '#' drops trailing zeros, so even the largest int precision must give a short
    // text.
    EXPECT_EQ(Format("%.2147483647g", 0.5), "0.5");
}

TEST(Format, LongResultsCrossTheCollectingBlock)
{
    // Strings longer than a block, placed between literal characters, show that the pieces come
    // out in order and none is lost or repeated.
    std::string big(1000, 'x');
    EXPECT_EQ(Format("a%sb%sc", big.c_str(), big.c_str()), "a" + big + "b" + big + "c");
    std::u16string bigWide(300, u'y');
    EXPECT_EQ(Format("%S", bigWide.c_str()), std::string(300, 'y'));
    std::string expected;
    // A width of 201 puts 200 spaces before the 7, so padding and long strings alternate.
    for (int i = 0; i < 3; ++i)
        expected += std::string(200, ' ') + "7" + big;
    EXPECT_EQ(Format("%201d%s%201d%s%201d%s", 7, big.c_str(), 7, big.c_str(), 7, big.c_str()), expected);
}

// Where the CRT and the C library agree (decimal conversions, all flags),
// many values must format exactly as the C library does in the "C" locale.
TEST(Format, AgreesWithTheCLibraryOnStandardConversions)
{
    // The fixed seed brings the same values back on the next run, so a mismatch can be reproduced.
    std::mt19937_64 random(20240501);
    std::vector<double> doubles = {0.0, 1.0, 0.5, 0.1, 2.5, 1e-5, 123456789.0, 1e15, 1e16, 1e22, 1e300, 5e-324,
                                   std::numeric_limits<double>::max(), std::numeric_limits<double>::min(), 9.5, 0.95};
    for (int i = 0; i < 1500; ++i) {
        // Random bits spread over all exponents, which reaches very large and very small numbers.
        // Infinities and NaNs are skipped because the two libraries spell them differently.
        double v = std::bit_cast<double>(random());
        if (std::isfinite(v))
            doubles.push_back(v);
        // The shift by 0 to 63 bits varies the size of the numerator and the divisor runs from 1
        // to 100000, giving more ordinary numbers with many decimals.
        doubles.push_back(static_cast<double>(static_cast<int64_t>(random()) >> (random() % 64)) /
                          static_cast<double>(1 + random() % 100000));
    }
    const char* floatFormats[] = {"%f",     "%.0f",    "%.3f",  "%.17f", "%e",         "%.0e",      "%.12E",
                                  "%g",     "%.0g",    "%.3g",  "%.17g", "%#g",        "%#.3g",     "%+015.4e",
                                  "%-12.3f|", "% .2f", "%#.0f", "%#.0e", "%025.10G", "%.20g"};
    // The longest result here is the largest double under %.17f: a sign, 309 digits, the point and
    // 17 decimals, well within the buffer.
    char expected[2048];
    int mismatches = 0;
    for (double v : doubles) {
        for (const char* format : floatFormats) {
            std::snprintf(expected, sizeof expected, format, v);
            std::string actual = Format(format, v);
            // The order of the two conditions matters: each mismatch is counted, but only the
            // first nine are printed, so a broad failure does not flood the log.
            if (actual != expected && ++mismatches < 10)
                ADD_FAILURE() << format << " of " << std::hexfloat << v << ": " << actual << " != " << expected;
        }
    }

    const char* intFormats[] = {"%lld",   "%+lld",  "% 22lld", "%-22lld|", "%.25lld", "%022lld",
                                "%llx",   "%#llx",  "%llo",    "%#llo",    "%#024llX", "%.0llu"};
    for (int i = 0; i < 2000; ++i) {
        long long v = static_cast<long long>(random()) >> (random() % 64);
        // Zero has its own rules, such as no "0x" under '#' and no digits under %.0llu, so it is
        // put in rather than left to chance.
        if (i == 0)
            v = 0;
        for (const char* format : intFormats) {
            std::snprintf(expected, sizeof expected, format, v);
            std::string actual = Format(format, v);
            if (actual != expected && ++mismatches < 10)
                ADD_FAILURE() << format << " of " << v << ": " << actual << " != " << expected;
        }
    }
    // Reports the total of both loops, including the mismatches that were not printed.
    EXPECT_EQ(mismatches, 0);
}

TEST(Format, IgnoresTheProcessNumericLocale)
{
    // Declared outside the block so that the comparisons run after the locale object is destroyed
    // and only the formatting happens under it.
    std::string narrow;
    std::u16string wide;
    {
        Platform::Testing::CommaDecimalLocale german;
        // Ends the test at once if the locale object reports a problem, since the results would
        // then prove nothing.
        ASSERT_EQ(german.Problem(), "");
        narrow = Format("%.2f|%g|%e", 1.5, 2.25, 3.0);
        wide = Format(u"%.2f|%g", 1.5, 2.25);
    }
    EXPECT_EQ(narrow, "1.50|2.25|3.000000e+00");
    EXPECT_EQ(wide, u"1.50|2.25");
}

// A va_list can only be started inside a variadic function, so this wrapper is needed to reach
// VFormat. The list is used up by the call, and only va_end may follow.
std::string viaList(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string first = Platform::VFormat(format, args);
    va_end(args);
    return first;
}

// Mixes a pointer, an integer and a double to show that each is read from the list with its own
// type. 0.25 is an exact tie and rounds to the even 0.2.
TEST(Format, ArgumentListForm) { EXPECT_EQ(viaList("%s:%u:%.1f", "rate", 48000u, 0.25), "rate:48000:0.2"); }

} // namespace
