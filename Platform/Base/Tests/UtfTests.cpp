// Names cross into the wide strings and back byte for byte: bytes that are not UTF-8 ride as lone
// surrogates, a user's "\" as a character of its own; text that is no name still reads as text.
#include "Platform/Base/Utf.h"

#include <gtest/gtest.h>

namespace {

using Platform::BytesToUtf16;
using Platform::NameToBytes;
using Platform::NameToUtf16;
using Platform::Utf16ToBytes;

TEST(NameConversion, EveryNameComesBackAsItsBytes)
{
    struct Case {
        std::string bytes;
        std::u16string wide;
    };
    const Case cases[] = {
        {"caf\xe9", u"caf\xDCE9"},
        {"\xff\xfe", u"\xDCFF\xDCFE"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\x9b", u"caf\u00e9 \u20ac \U0001F39B"}, // UTF-8 letters
        {"a\\b", u"a\uF05Cb"},                                                          // the user's backslash
        {"a\xef\x81\x9c" "b", u"a\xDCEF\xDC81\xDC9C" "b"}, // U+F05C of the name itself
        {"\xef\x80\x80\xef\x83\xbf", u"\xDCEF\xDC80\xDC80\xDCEF\xDC83\xDCBF"}, // the range's ends
        {"\xef\x84\x80\xee\x80\x80", u"\uF100\uE000"}, // private characters beyond it
        {"\xed\xb3\xa9", u"\xDCED\xDCB3\xDCA9"},           // a surrogate encoded: not UTF-8
        {"\xc3" "A\xe2\x82", u"\xDCC3" "A\xDCE2\xDC82"},   // cut short
        {"\xc0\xaf", u"\xDCC0\xDCAF"},                     // an overlong "/" is no separator
        {"THEIRS", u"THEIRS"},
        {"", u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NameToUtf16(c.bytes), c.wide) << c.bytes;
        EXPECT_EQ(NameToBytes(c.wide), c.bytes) << c.bytes;
        // Text that is no name keeps its backslash; its bytes come back all the same.
        EXPECT_EQ(Utf16ToBytes(BytesToUtf16(c.bytes)), c.bytes) << c.bytes;
    }
    // Every byte at every place of a short name.
    for (unsigned first = 0; first < 256; ++first) {
        for (const unsigned second : {0x00u, 0x41u, 0x5Cu, 0x80u, 0xA9u, 0xBFu, 0xC3u, 0xFFu}) {
            if (first == 0 || first == '/' || second == 0 || second == '/')
                continue; // no name holds these
            const std::string name{char(first), char(second), '\xE9'};
            EXPECT_EQ(NameToBytes(NameToUtf16(name)), name) << first << " " << second;
            EXPECT_EQ(Utf16ToBytes(BytesToUtf16(name)), name) << first << " " << second;
        }
    }
}

// Twins on disk (a "\\", the character that carries it, any other of its range, bytes that are not
// UTF-8) never meet in one wide string, as names or as bytes; the narrow form of each names the
// same file as its wide form, and text handed from one process to another comes back whole.
TEST(NameConversion, TwinsStayApart)
{
    const std::string twins[] = {"a\\b", "a\xef\x81\x9c" "b", "a\xef\x80\x80" "b", "a\xDC" "b", "a/b", "a\xef\x83\xbf" "b"};
    for (const std::string& first : twins) {
        EXPECT_EQ(NameToBytes(BytesToUtf16(first)), first == "a\\b" ? "a/b" : first) << first;
        for (const std::string& second : twins) {
            if (first == second)
                continue;
            EXPECT_NE(NameToUtf16(first), NameToUtf16(second)) << first << " " << second;
            EXPECT_NE(BytesToUtf16(first), BytesToUtf16(second)) << first << " " << second;
        }
        const std::u16string wide = NameToUtf16(first);
        const std::u16string command = u"panel \"-skin_folder:" + wide + u"\\\\\" \xDCE9 \xD800 \uF05C";
        EXPECT_EQ(Platform::Wtf8ToUtf16(Platform::Utf16ToWtf8(command)), command) << first;
    }
    // Bytes from elsewhere: an encoded surrogate is that surrogate, other bytes as they are.
    EXPECT_EQ(Platform::Wtf8ToUtf16("\xed\xb3\xa9\xff\xef\x81\x9c\xed\xa0"), u"\xDCE9\xDCFF\uF05C\xDCED\xDCA0");
}

TEST(NameConversion, TheProgramsSeparatorIsASlashAndUnpairedSurrogatesNameNothing)
{
    EXPECT_EQ(NameToBytes(u"C:\\Skins\\a\uF05Cb"), "C:/Skins/a\\b");
    EXPECT_EQ(Utf16ToBytes(u"C:\\Skins"), "C:\\Skins");
    for (const std::u16string& text : {std::u16string(u"a\xD800"), std::u16string(u"\xDC41"), std::u16string(u"\xDBFF\xDCE9")}) {
        if (text == u"\xDBFF\xDCE9") {
            EXPECT_TRUE(NameToBytes(text)); // a pair is a character
            continue;
        }
        EXPECT_FALSE(NameToBytes(text));
        EXPECT_FALSE(Utf16ToBytes(text));
        EXPECT_EQ(Platform::Utf16ToUtf8(text).find("\xef\xbf\xbd"), text.size() - 1); // text: U+FFFD
    }
    // For a message: the bytes, the program's "\" kept, and nothing refused.
    EXPECT_EQ(Platform::NameToText(u"C:\\a\uF05Cb\xDCE9\xD800"), "C:\\a\\b\xe9\xEF\xBF\xBD");
    // For a box: every twin drawn apart, and legibly (no private character, no lone surrogate).
    EXPECT_EQ(Platform::NameToShown(NameToUtf16("/s/h\\b h\xef\x81\x9c" "b caf\xe9 \xc3\xa9\n")),
              u"/s/h\\b h\\uF05Cb caf\\xE9 \u00e9\\x0A");
    EXPECT_EQ(Platform::NameToShown(u"\uF041\xD800\U0001F39B"), u"\\uF041\\uD800\U0001F39B");
    // Text is still text: ill-formed UTF-8 becomes U+FFFD there.
    EXPECT_EQ(Platform::Utf8ToUtf16("caf\xe9"), u"caf\uFFFD");
}

} // namespace
