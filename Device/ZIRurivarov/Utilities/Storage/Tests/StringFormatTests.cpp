// Conversions between the two string types, numbers, formatting and the byte
// encodings of the framework strings.
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace HY;

namespace {

// Reads only up to the first zero unit, so anything a buffer holds behind its terminator is
// invisible here; sizes are checked separately where they matter.
std::u16string Text(const WideString& s)
{
    return std::u16string(s.GetBuffer());
}

std::string Text(const NarrowString& s)
{
    return std::string(s.GetBuffer());
}

// The length comes from the std::string and not from a terminator, so input with zero bytes in it
// is encoded whole.
NarrowString Encode(int32_t encoding, const std::string& bytes)
{
    return NarrowString(encoding, reinterpret_cast<const unsigned char*>(bytes.data()),
                        static_cast<int32_t>(bytes.size()));
}

} // namespace

TEST(StringFormat, Numbers)
{
    // For integers the second argument is the least number of characters, sign included: -5 in 4
    // gives the sign and three digits, "-005". With -1 or 0 nothing is padded.
    EXPECT_EQ(Text(WideString(-5, 4)), u"-005");
    EXPECT_EQ(Text(WideString(42, -1)), u"42");
    // Written as a subtraction because 2147483648 does not fit an int32_t before the minus sign is
    // applied.
    EXPECT_EQ(Text(WideString(int32_t{-2147483647 - 1}, -1)), u"-2147483648");
    EXPECT_EQ(Text(WideString(7, 0)), u"7");
    // Unsigned arguments need their own path: read as a signed 32-bit value this one would print
    // as -1.
    EXPECT_EQ(Text(WideString(4294967295u, -1)), u"4294967295");
    EXPECT_EQ(Text(WideString(12u, 5)), u"00012");
    EXPECT_EQ(Text(NarrowString(3000000000u, -1)), "3000000000");
    EXPECT_EQ(Text(NarrowString(9u, 3)), "009");
    // For floating point the second argument counts digits after the point, and -1 means the
    // default of six. 2.5 and 3.5 are exact in binary, so both are true ties and go to the even
    // neighbours 2 and 4.
    EXPECT_EQ(Text(WideString(2.5, -1)), u"2.500000");
    EXPECT_EQ(Text(WideString(2.5, 0)), u"2");
    EXPECT_EQ(Text(WideString(3.5, 0)), u"4");
    EXPECT_EQ(Text(WideString(-0.125, 2)), u"-0.12");  // exact ties round to even

    // 64-bit values and long doubles, with every integer argument type.
    EXPECT_EQ(Text(WideString(-9223372036854775807LL - 1, -1)), u"-9223372036854775808");
    // 2 to the power 32 would come out as 0 if cut to 32 bits. It has ten digits, so a width of 12
    // adds two zeros.
    EXPECT_EQ(Text(WideString(int64_t{4294967296}, 12)), u"004294967296");
    EXPECT_EQ(Text(NarrowString(1234567890123L, -1)), "1234567890123");
    EXPECT_EQ(Text(WideString(48000.0L, 0)), u"48000");
    EXPECT_EQ(Text(WideString(0.5L, -1)), u"0.500000");
    EXPECT_EQ(Text(WideString(1.25f, 1)), u"1.2");
}

TEST(StringFormat, TextWithALengthAndSingleNarrowCharacters)
{
    // The length is an upper limit on the units taken, and -1 takes the text up to its terminator.
    EXPECT_EQ(Text(WideString(u"abcdef", 3)), u"abc");
    const char16_t early[] = {u'a', 0, u'b', 0};
    EXPECT_EQ(Text(WideString(early, 3)), u"a"); // never past the first zero
    EXPECT_EQ(Text(WideString(u"abc", -1)), u"abc");
    // A zero length must end in the one shared empty buffer, not in a fresh allocation that merely
    // looks empty.
    EXPECT_TRUE(WideString(u"abc", 0).SharesBufferWith(WideString::GetEmpty()));
    EXPECT_TRUE(WideString(static_cast<const char16_t*>(nullptr), 4).IsEmpty());
    EXPECT_EQ(Text(NarrowString("xyz", 2)), "xy");

    EXPECT_EQ(Text(WideString('A')), u"A");
    EXPECT_TRUE(WideString('\xE9').IsEmpty()); // not a character by itself
    EXPECT_TRUE(WideString('\0').IsEmpty());
    // The same value as a char16_t is a complete UTF-16 unit, so it is kept; the argument type
    // decides.
    EXPECT_EQ(Text(WideString(u'\u00E9')), u"\u00E9");
}

TEST(StringFormat, WindowsConventionsInBothWidths)
{
    // %s takes text of the format's own width and %S text of the other width, while %ws is wide in
    // both. The narrow argument is decoded as UTF-8, so C3 A9 becomes the single unit 00E9.
    EXPECT_EQ(Text(WideString::Format(u"%s|%S|%ws|%c", u"wide", "narrow \xC3\xA9", u"ws", u'\u00E9')),
              u"wide|narrow \u00E9|ws|\u00E9");
    EXPECT_EQ(Text(NarrowString::Format("%s|%S|%ws", "narrow", u"wide \u00E9", u"ws")), "narrow|wide \xC3\xA9|ws");
    // The I32 and I64 size prefixes must be understood, and %Lf is given a plain double, so it has
    // to be read as one.
    EXPECT_EQ(Text(WideString::Format(u"%I32d %I32u %I64X %Lf", -7, 4000000000u, 0x1234ABCD5678EF90ull, 1.5)),
              u"-7 4000000000 1234ABCD5678EF90 1.500000");
    EXPECT_EQ(Text(NarrowString::Format("%.2f|%5d|%-3s|", 3.14159, 42, "a")), "3.14|   42|a  |");
}

TEST(StringFormat, ResultLengths)
{
    const WideString empty = WideString::Format(u"%s", u"");
    EXPECT_TRUE(empty.SharesBufferWith(WideString::GetEmpty()));
    EXPECT_TRUE(NarrowString::Format("").SharesBufferWith(NarrowString::GetEmpty()));
    EXPECT_TRUE(NarrowString::Format(static_cast<const char*>(nullptr)).IsEmpty());

    // The text ends at an embedded zero, and the buffer is exact.
    const NarrowString cut = NarrowString::Format("ab%cde", 0);
    EXPECT_EQ(Text(cut), "ab");
    // Three bytes are 'a', 'b' and the terminator; the "de" written after the embedded zero does
    // not count.
    EXPECT_EQ(cut.GetBufferObject()->GetSize(), 3u);

    // 16383 characters fit the scratch block; longer results are formatted
    // whole, not cut and not written past the block.
    for (size_t length : {16383u, 16384u, 16385u, 100000u}) {
        const std::u16string wide(length, u'w');
        const WideString w = WideString::Format(u"%s", wide.c_str());
        EXPECT_EQ(w.GetLength(), length);
        EXPECT_EQ(Text(w), wide);
        // Sizes are in bytes, so 16383 wide characters and their terminator take 32768.
        EXPECT_EQ(w.GetBufferObject()->GetSize(), (length + 1) * 2);

        const std::string narrow(length, 'n');
        // The brackets add two characters, so even the first length, 16383, gives a result of
        // 16385 that no longer fits the block.
        const NarrowString n = NarrowString::Format("<%s>", narrow.c_str());
        EXPECT_EQ(Text(n), "<" + narrow + ">");
        // The width is taken from the argument list, so here the long result comes from padding
        // and not from a long input string.
        EXPECT_EQ(Text(NarrowString::Format("%*d", static_cast<int>(length), 1)), std::string(length - 1, ' ') + "1");
    }
}

TEST(StringFormat, ThreadsFormatThroughTheSharedScratch)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    // Each thread counts in its own element and the vector is never resized while they run, so no
    // lock is needed.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop variable changes while earlier
        // threads are still running.
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < kRounds; ++i) {
                const WideString w = WideString::Format(u"thread %d round %d %s", t, i, u"text");
                const NarrowString n = NarrowString::Format("%d/%d", t, i);
                const std::string expected = "thread " + std::to_string(t) + " round " + std::to_string(i) + " text";
                // The expected text is pure ASCII, so widening it character by character gives
                // valid UTF-16.
                if (Text(w) != std::u16string(expected.begin(), expected.end()) ||
                    Text(n) != std::to_string(t) + "/" + std::to_string(i))
                    ++failures[static_cast<size_t>(t)];
            }
        });
    }
    // All threads must be joined before the counters are read; joining also makes their writes
    // visible here.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}

TEST(StringFormat, ConversionsBetweenTheTypes)
{
    NarrowString narrow;
    EXPECT_EQ(NarrowString::ConvertFrom(narrow, u"\u00E9", -1), S_OK);
    EXPECT_EQ(Text(narrow), "\xC3\xA9");
    EXPECT_EQ(narrow.GetBufferObject()->GetSize(), 3u) << "shrunk to the text";
    WideString wide;
    EXPECT_EQ(WideString::ConvertFrom(wide, narrow.GetBuffer(), -1), S_OK);
    EXPECT_EQ(Text(wide), u"\u00E9");
    EXPECT_EQ(wide.GetBufferObject()->GetSize(), 4u);

    // A lone high surrogate as the last unit converted: the text before it is
    // kept; with the terminator included it becomes its 3-byte form.
    const char16_t loneHigh[] = {u'a', 0xD83D, 0};
    // A limit of 2 ends right after D83D, which could still be the first half of a pair, so the
    // call fails yet stores "a". A failed conversion therefore does not leave the old output in
    // place.
    EXPECT_EQ(NarrowString::ConvertFrom(narrow, loneHigh, 2), E_FAIL);
    EXPECT_EQ(Text(narrow), "a");
    EXPECT_EQ(NarrowString::ConvertFrom(narrow, loneHigh, -1), S_OK);
    EXPECT_EQ(Text(narrow), "a\xED\xA0\xBD");
    EXPECT_EQ(Text(WideString(loneHigh).ToNarrow()), "a\xED\xA0\xBD");

    // C3 must be followed by a byte from 80 to BF, and 28 is not one. Nothing valid comes before
    // it, so the earlier text is replaced by the shared empty buffer.
    EXPECT_EQ(WideString::ConvertFrom(wide, "\xC3\x28", -1), E_FAIL);
    EXPECT_TRUE(wide.SharesBufferWith(WideString::GetEmpty()));
    // E2 82 are two bytes of a three-byte character, so only "ok" survives.
    EXPECT_EQ(WideString::ConvertFrom(wide, "ok\xE2\x82", 4), E_FAIL);
    EXPECT_EQ(Text(wide), u"ok");
    EXPECT_EQ(WideString::ConvertFrom(wide, "abc", 2), S_OK);
    EXPECT_EQ(Text(wide), u"ab");
    // A null source counts as empty text and succeeds, clearing the "ab" from the step before.
    EXPECT_EQ(WideString::ConvertFrom(wide, static_cast<const char*>(nullptr), -1), S_OK);
    EXPECT_TRUE(wide.IsEmpty());

    EXPECT_EQ(Text(WideString("\xF0\x9F\x98\x80!")), u"\U0001F600!");
    EXPECT_EQ(Text(WideString(NarrowString("caf\xC3\xA9"))), u"caf\u00E9");
    // The surrogate pair must be joined into one four-byte sequence, not encoded as two three-byte
    // ones.
    EXPECT_EQ(Text(WideString(u"\U0001F600\u20AC").ToNarrow()), "\xF0\x9F\x98\x80\xE2\x82\xAC");

    // Narrow strings from wide text encode it as ConvertFrom does.
    EXPECT_EQ(Text(NarrowString(u"caf\u00E9")), "caf\xC3\xA9");
    EXPECT_EQ(Text(NarrowString(WideString(loneHigh))), "a\xED\xA0\xBD");
    EXPECT_TRUE(NarrowString(u"").SharesBufferWith(NarrowString::GetEmpty()));
}

TEST(StringFormat, AssignFromUtf8)
{
    WideString s(u"old");
    // The maximum counts UTF-8 bytes, not characters: C3 A9 74 is three bytes but two characters,
    // hence 6 bytes with the terminator.
    s.Assign("\xC3\xA9t\xC3\xA9", 3);
    EXPECT_EQ(Text(s), u"\u00E9t");
    EXPECT_EQ(s.GetBufferObject()->GetSize(), 6u);
    s.Assign("\xC3\xA9t\xC3\xA9", 4);  // the maximum cuts a character: what came before stays
    EXPECT_EQ(Text(s), u"\u00E9t");
    s.Assign("x", 0);
    EXPECT_TRUE(s.SharesBufferWith(WideString::GetEmpty()));

    WideString locked(u"abc");
    // The room for 32 characters lets the new text fit without growing the buffer, so the pointer
    // must stay the same.
    char16_t* p = locked.Lock(32);
    locked.Assign("d\xC3\xA9", WideString::kNoLimit);
    EXPECT_TRUE(locked.IsLocked());
    EXPECT_EQ(locked.GetBuffer(), p);
    EXPECT_EQ(Text(locked), u"d\u00E9");
    // Empty text must not swap a locked string to the shared empty buffer, since that would drop
    // the lock.
    locked.Assign("", 5);
    EXPECT_TRUE(locked.IsLocked());
    EXPECT_TRUE(locked.IsEmpty());
    locked.Unlock();
}

TEST(StringFormat, HexadecimalAndBase64)
{
    // Encoding 0 writes two upper-case hexadecimal digits per byte and keeps leading zeros.
    EXPECT_EQ(Text(Encode(0, "\x0F\xA0")), "0FA0");
    // The explicit length is needed because the first byte is zero and would end the literal at
    // once.
    EXPECT_EQ(Text(Encode(0, std::string("\x00\xFF\x5A", 3))), "00FF5A");
    // Encoding 1 is Base64: three bytes fill four characters, and one or two left-over bytes are
    // padded with "=" to four.
    EXPECT_EQ(Text(Encode(1, "abc")), "YWJj");
    EXPECT_EQ(Text(Encode(1, "ab")), "YWI=");
    EXPECT_EQ(Text(Encode(1, "a")), "YQ==");
    // An encoding number other than these two gives the empty string, as do a null pointer and a
    // negative length.
    EXPECT_TRUE(Encode(2, "abc").SharesBufferWith(NarrowString::GetEmpty()));
    EXPECT_TRUE(Encode(1, "").SharesBufferWith(NarrowString::GetEmpty()));
    EXPECT_TRUE(NarrowString(0, nullptr, 5).IsEmpty());
    EXPECT_TRUE(NarrowString(0, reinterpret_cast<const unsigned char*>("ab"), -1).IsEmpty());

    // RFC 4648, section 10.
    const std::pair<std::string, std::string> rfc[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [bytes, text] : rfc)
        EXPECT_EQ(Text(Encode(1, bytes)), text) << bytes;

    // Random bytes against Python's base64 (Tests/Fixtures/make_text_vectors.py).
    std::ifstream file(TEXT_VECTORS_PATH);
    ASSERT_TRUE(file.is_open());
    std::string line;
    int checked = 0;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string kind, hex, text;
        fields >> kind >> hex >> text;
        if (kind != "b64")
            continue;
        std::string bytes;
        // A "-" stands for an empty field, which >> could not read. Otherwise each pair of digits
        // makes a byte, so "0FA0" becomes 0F and A0.
        for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2)
            bytes += static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16));
        EXPECT_EQ(Text(Encode(1, bytes)), text == "-" ? "" : text) << hex;
        ++checked;
    }
    // Without this a file with no matching lines would pass having checked nothing.
    EXPECT_GT(checked, 10);
}
