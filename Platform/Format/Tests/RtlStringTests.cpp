/*
 * Checks the bounded copy, append, format and length functions and the counted-string functions on
 * small buffers, comparing the returned status, the text and what lies past the end. Most wide
 * cases write into a WideBuffer, whose marker units reveal both a write past the given size and a
 * write by a call that should have refused. Calls within a test often share one buffer, so an
 * expectation may rest on what earlier calls left there and their order matters.
 */
#include "Platform/Format/RtlString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

namespace {

constexpr WCHAR kFill = 0xAAAA;

// A wide buffer prefilled with a marker, with guard units after the part
// handed to the function so that any write past it shows.
template <size_t N>
struct WideBuffer {
    // N units are for the function and the last two are guards. N includes room for a terminator:
    // WideBuffer<5> is passed as 10 bytes and holds four characters and a 0.
    std::array<WCHAR, N + 2> units;
    WideBuffer() { units.fill(kFill); }
    // Adds no terminator: the unit after the text is still the marker. A test that needs a
    // terminated string must store the 0 itself.
    WideBuffer(std::u16string_view text) : WideBuffer() { std::copy(text.begin(), text.end(), units.begin()); }
    WCHAR* data() { return units.data(); }
    // Reads up to the first 0 unit, so it needs a terminated buffer. Tests that fill a buffer to
    // its last unit build the string with an explicit length instead.
    std::u16string text() const { return std::u16string(units.data()); }
    bool guardsIntact() const { return units[N] == kFill && units[N + 1] == kFill; }
    bool untouched() const
    {
        return std::all_of(units.begin(), units.end(), [](WCHAR u) { return u == kFill; });
    }
};

TEST(RtlStringCopy, TruncatesToTheDestinationAndTerminates)
{
    WideBuffer<5> w;
    // 10 bytes are 5 units, so four characters and the terminator fit.
    EXPECT_EQ(RtlStringCbCopyW(w.data(), 10, u"abcdef"), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(w.text(), u"abcd");
    EXPECT_TRUE(w.guardsIntact());
    EXPECT_EQ(RtlStringCbCopyW(w.data(), 10, u"wxyz"), STATUS_SUCCESS); // exact fit
    EXPECT_EQ(w.text(), u"wxyz");
    EXPECT_EQ(RtlStringCbCopyW(w.data(), 11, u"abcdef"), STATUS_BUFFER_OVERFLOW); // odd byte ignored
    EXPECT_EQ(w.text(), u"abcd");
    // The Cch form counts units, not bytes: 5 here gives the same room as 10 bytes above.
    EXPECT_EQ(RtlStringCchCopyW(w.data(), 5, u"123456"), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(w.text(), u"1234");
    EXPECT_TRUE(w.guardsIntact());

    char a[5] = {'#', '#', '#', '#', '#'};
    // Only 4 of the 5 bytes are offered, which makes a[4] the guard.
    EXPECT_EQ(RtlStringCbCopyA(a, 4, "hello"), STATUS_BUFFER_OVERFLOW);
    EXPECT_STREQ(a, "hel");
    EXPECT_EQ(a[4], '#');
    // One byte holds just the terminator, so "x" is cut to nothing and reported as overflow, while
    // the empty string below fits.
    EXPECT_EQ(RtlStringCbCopyA(a, 1, "x"), STATUS_BUFFER_OVERFLOW);
    EXPECT_STREQ(a, "");
    EXPECT_EQ(RtlStringCbCopyA(a, 1, ""), STATUS_SUCCESS);
}

TEST(RtlStringCopy, RefusesSizesOutsideTheLimitsWithoutWriting)
{
    // 0 and 1 bytes hold no whole wide unit; the last size is one unit over the limit, doubled to
    // bytes.
    for (size_t bytes : {size_t{0}, size_t{1}, (NTSTRSAFE_MAX_CCH + 1) * 2}) {
        WideBuffer<4> w;
        EXPECT_EQ(RtlStringCbCopyW(w.data(), bytes, u"a"), STATUS_INVALID_PARAMETER) << bytes;
        EXPECT_EQ(RtlStringCbCatW(w.data(), bytes, u"a"), STATUS_INVALID_PARAMETER) << bytes;
        EXPECT_EQ(RtlStringCbPrintfW(w.data(), bytes, u"a"), STATUS_INVALID_PARAMETER) << bytes;
        // Stricter than an intact guard: a refused call may not even store a terminator.
        EXPECT_TRUE(w.untouched()) << bytes;
    }
    WideBuffer<4> w;
    EXPECT_EQ(RtlStringCchCopyW(w.data(), 0, u"a"), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(RtlStringCbCopyW(w.data(), 8, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(RtlStringCbCopyW(nullptr, 8, u"a"), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(RtlStringCbPrintfW(w.data(), 8, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(w.untouched());

    char a[4] = {'#', '#', '#', '#'};
    // A narrow character is one byte, so the limit is not doubled, and 1 is missing because it is
    // a valid size here.
    for (size_t bytes : {size_t{0}, NTSTRSAFE_MAX_CCH + 1}) {
        EXPECT_EQ(RtlStringCbCopyA(a, bytes, "a"), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(RtlStringCbCatA(a, bytes, "a"), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(RtlStringCbPrintfA(a, bytes, "a"), STATUS_INVALID_PARAMETER);
    }
    EXPECT_EQ(a[0], '#');
}

TEST(RtlStringCat, AppendsWithTheSameTruncation)
{
    WideBuffer<5> w(u"ab");
    // The append finds its starting point by the terminator, which the constructor did not write.
    w.units[2] = 0;
    EXPECT_EQ(RtlStringCbCatW(w.data(), 10, u"cd"), STATUS_SUCCESS);
    EXPECT_EQ(w.text(), u"abcd");
    // Four characters and the terminator already fill the 5 units, so nothing of "e" fits;
    // appending an empty string still succeeds.
    EXPECT_EQ(RtlStringCbCatW(w.data(), 10, u"e"), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(w.text(), u"abcd");
    EXPECT_EQ(RtlStringCbCatW(w.data(), 10, u""), STATUS_SUCCESS);

    WideBuffer<5> v(u"abc");
    v.units[3] = 0;
    // One unit is free besides the terminator, so only the "d" is added.
    EXPECT_EQ(RtlStringCbCatW(v.data(), 10, u"defgh"), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(v.text(), u"abcd");
    EXPECT_TRUE(v.guardsIntact());

    char a[8] = "ab";
    // "ab", five more characters and the terminator make 8 bytes.
    EXPECT_EQ(RtlStringCbCatA(a, sizeof a, "cdefghij"), STATUS_BUFFER_OVERFLOW);
    EXPECT_STREQ(a, "abcdefg");
}

TEST(RtlStringCat, DestinationWithoutTerminatorInItsSizeIsRefused)
{
    WideBuffer<4> w(u"abcd"); // no terminator in the 8 bytes given
    EXPECT_EQ(RtlStringCbCatW(w.data(), 8, u"x"), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(std::u16string(w.data(), 4), u"abcd");
    EXPECT_TRUE(w.guardsIntact());

    WideBuffer<8> later(u"abcdef"); // terminator at unit 6, beyond the 4 units given
    later.units[6] = 0;
    // 8 bytes are 4 units, and the search must stop there although a terminator does follow at
    // unit 6.
    EXPECT_EQ(RtlStringCbCatW(later.data(), 8, u"x"), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(later.text(), u"abcdef");

    char a[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(RtlStringCbCatA(a, sizeof a, "x"), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(std::string(a, 4), "abcd");
}

// Turns its variable arguments into a va_list, the only way to reach RtlStringCbVPrintfA from a
// plain call.
NTSTATUS printfThroughList(CHAR* dest, size_t bytes, PCSTR format, ...)
{
    va_list args;
    va_start(args, format);
    NTSTATUS status = RtlStringCbVPrintfA(dest, bytes, format, args);
    va_end(args);
    return status;
}

TEST(RtlStringPrintf, FormatsTruncatesAndTerminates)
{
    WideBuffer<8> w;
    // The full text "rate=48000" has 10 characters; 8 units keep 7 of them and the terminator.
    EXPECT_EQ(RtlStringCbPrintfW(w.data(), 16, u"%s=%d", u"rate", 48000), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(w.text(), u"rate=48");
    EXPECT_EQ(RtlStringCbPrintfW(w.data(), 16, u"%d", 1234567), STATUS_SUCCESS); // exact fit
    EXPECT_EQ(w.text(), u"1234567");
    EXPECT_EQ(RtlStringCchPrintfW(w.data(), 4, u"%ws", u"abcdef"), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(w.text(), u"abc");
    EXPECT_TRUE(w.guardsIntact());

    char a[8];
    // The value prints as 16 digits, of which 6 bytes hold five and the terminator.
    EXPECT_EQ(RtlStringCbPrintfA(a, 6, "%I64X", ~0ull), STATUS_BUFFER_OVERFLOW);
    EXPECT_STREQ(a, "FFFFF");
    // A product name in wide text cut into a small narrow field.
    EXPECT_EQ(RtlStringCbPrintfA(a, sizeof a, "%ws", u"h\u00E9llo world"), STATUS_BUFFER_OVERFLOW);
    // The accented letter becomes two UTF-8 bytes, so "h", those two, "llo" and the space make 7
    // bytes, and the terminator fills the eighth.
    EXPECT_STREQ(a, "h\xC3\xA9llo ");
    EXPECT_EQ(printfThroughList(a, sizeof a, "%02X:%02X", 0xA, 0xB), STATUS_SUCCESS);
    EXPECT_STREQ(a, "0A:0B");

    // A huge width fills the buffer without building the whole field.
    char small[16];
    // The digit is right-aligned at the far end of the field, so the 15 characters that fit are
    // all spaces.
    EXPECT_EQ(RtlStringCbPrintfA(small, sizeof small, "%2147483647d", 1), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(std::string(small), std::string(15, ' '));
}

TEST(RtlStringLength, CountsUpToTheTerminatorWithinTheLimit)
{
    size_t bytes = 99;
    // The size limit must cover the terminator, but the result leaves it out: three units give 6
    // bytes.
    EXPECT_EQ(RtlStringCbLengthW(u"abc", 8, &bytes), STATUS_SUCCESS);
    EXPECT_EQ(bytes, 6u);
    // 6 bytes cover the letters but not the terminator. The failure also resets the count, which
    // held 6, to 0.
    EXPECT_EQ(RtlStringCbLengthW(u"abc", 6, &bytes), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(RtlStringCbLengthW(u"abc", (NTSTRSAFE_MAX_CCH + 1) * 2, &bytes), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(RtlStringCbLengthW(nullptr, 8, &bytes), STATUS_INVALID_PARAMETER);
    // The result pointer is optional; without it the call just checks for a terminator.
    EXPECT_EQ(RtlStringCbLengthW(u"abc", 8, nullptr), STATUS_SUCCESS);

    EXPECT_EQ(RtlStringCbLengthA("abc", 4, &bytes), STATUS_SUCCESS);
    EXPECT_EQ(bytes, 3u);
    EXPECT_EQ(RtlStringCbLengthA("abc", 3, &bytes), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(RtlStringCbLengthA("abc", 0, &bytes), STATUS_INVALID_PARAMETER);
}

TEST(CountedString, InitDescribesTheTextAndCapsItsLength)
{
    UNICODE_STRING us;
    RtlInitUnicodeString(&us, u"abc");
    // Both fields are in bytes: Length leaves the terminator out, MaximumLength includes it.
    EXPECT_EQ(us.Length, 6);
    EXPECT_EQ(us.MaximumLength, 8);
    RtlInitUnicodeString(&us, nullptr);
    EXPECT_EQ(us.Length, 0);
    EXPECT_EQ(us.MaximumLength, 0);
    EXPECT_EQ(us.Buffer, nullptr);
    std::u16string longText(40000, u'x'); // 80000 bytes: more than a 16-bit length holds
    RtlInitUnicodeString(&us, longText.c_str());
    // 0xFFFE is the largest even 16-bit value, and taking off 2 bytes for the terminator leaves
    // 0xFFFC.
    EXPECT_EQ(us.Length, 0xFFFC);
    EXPECT_EQ(us.MaximumLength, 0xFFFE);

    ANSI_STRING as;
    RtlInitAnsiString(&as, "abc");
    EXPECT_EQ(as.Length, 3);
    EXPECT_EQ(as.MaximumLength, 4);
    std::string longNarrow(70000, 'x');
    RtlInitAnsiString(&as, longNarrow.c_str());
    // Narrow text has no even-size rule, so the maximum is 0xFFFF and the length one less.
    EXPECT_EQ(as.Length, 0xFFFE);
    EXPECT_EQ(as.MaximumLength, 0xFFFF);
}

// The result points at the caller's text rather than a copy, so the text must outlive it.
UNICODE_STRING counted(const char16_t* text)
{
    UNICODE_STRING us;
    RtlInitUnicodeString(&us, text);
    return us;
}

TEST(CountedString, CopyAndAppendStayWithinMaximumLength)
{
    WideBuffer<4> w;
    UNICODE_STRING dest{0, 8, w.data()};
    UNICODE_STRING src = counted(u"abcdef");
    RtlCopyUnicodeString(&dest, &src);
    // The copy returns no status, so truncation shows only in Length. The text takes all 8 bytes
    // and leaves no terminator.
    EXPECT_EQ(dest.Length, 8);
    EXPECT_EQ(std::u16string(w.data(), 4), u"abcd");
    EXPECT_TRUE(w.guardsIntact());
    RtlCopyUnicodeString(&dest, nullptr);
    EXPECT_EQ(dest.Length, 0);

    WideBuffer<5> v;
    UNICODE_STRING roomy{0, 10, v.data()};
    src = counted(u"abc");
    RtlCopyUnicodeString(&roomy, &src);
    EXPECT_EQ(roomy.Length, 6);
    // With room to spare a terminator is written too: the buffer was prefilled with markers, so
    // the 0 that ends this text came from the copy.
    EXPECT_EQ(v.text(), u"abc");

    WideBuffer<6> a;
    UNICODE_STRING appended{0, 12, a.data()};
    EXPECT_EQ(RtlAppendUnicodeToString(&appended, u"ab"), STATUS_SUCCESS);
    EXPECT_EQ(appended.Length, 4);
    EXPECT_EQ(a.text(), u"ab");
    EXPECT_EQ(RtlAppendUnicodeToString(&appended, u"cdef"), STATUS_SUCCESS); // fills it exactly
    EXPECT_EQ(appended.Length, 12);
    // Unlike the Cat functions, this append adds all or nothing: the string and its Length stay as
    // they were.
    EXPECT_EQ(RtlAppendUnicodeToString(&appended, u"g"), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(appended.Length, 12);
    EXPECT_EQ(std::u16string(a.data(), 6), u"abcdef");
    EXPECT_TRUE(a.guardsIntact());
}

TEST(CountedString, CompareAndEqualFoldAsciiOnly)
{
    struct Case {
        const char16_t* a;
        const char16_t* b;
        bool caseInsensitive;
        int sign;
    } cases[] = {
        {u"abc", u"abc", false, 0},
        {u"abc", u"ABC", true, 0},
        {u"abc", u"ABC", false, 1},
        {u"ab", u"abc", false, -1},
        {u"abd", u"abc", true, 1},
        {u"a_", u"AB", true, 1}, // letters fold to upper case, which sorts before '_'
        {u"\u00E9", u"\u00C9", true, 1},
        {u"", u"", true, 0},
    };
    for (const Case& c : cases) {
        UNICODE_STRING a = counted(c.a);
        UNICODE_STRING b = counted(c.b);
        LONG result = RtlCompareUnicodeString(&a, &b, c.caseInsensitive);
        // Only the sign of the result is expected, so its size is reduced to -1, 0 or 1 before
        // comparing.
        int sign = (result > 0) - (result < 0);
        EXPECT_EQ(sign, c.sign);
        // Equality must agree with the comparison in each row, including the accented pair, which
        // stays unequal even when case is ignored.
        EXPECT_EQ(RtlEqualUnicodeString(&a, &b, c.caseInsensitive), c.sign == 0 ? TRUE : FALSE);
    }
}

TEST(CountedString, PrintfSetsLengthWithoutTerminator)
{
    WideBuffer<8> w;
    UNICODE_STRING us{0, 16, w.data()};
    EXPECT_EQ(RtlUnicodeStringPrintf(&us, u"%d-%ws", 12, u"ab"), STATUS_SUCCESS);
    EXPECT_EQ(us.Length, 10);
    EXPECT_EQ(std::u16string(w.data(), 5), u"12-ab");
    EXPECT_EQ(RtlUnicodeStringPrintf(&us, u"%ws", u"0123456789"), STATUS_BUFFER_OVERFLOW);
    // A counted string needs no terminator, so 16 bytes hold eight characters where
    // RtlStringCbPrintfW keeps seven.
    EXPECT_EQ(us.Length, 16);
    EXPECT_EQ(std::u16string(w.data(), 8), u"01234567");
    EXPECT_TRUE(w.guardsIntact());

    // A Length of 3 bytes would end inside a unit.
    UNICODE_STRING odd{3, 16, w.data()};
    EXPECT_EQ(RtlUnicodeStringPrintf(&odd, u"x"), STATUS_INVALID_PARAMETER);
    // The Length of 10 exceeds the MaximumLength of 8.
    UNICODE_STRING inverted{10, 8, w.data()};
    EXPECT_EQ(RtlUnicodeStringPrintf(&inverted, u"x"), STATUS_INVALID_PARAMETER);
}

} // namespace
