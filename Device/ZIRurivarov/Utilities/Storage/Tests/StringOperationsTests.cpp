/*
 * Exercises the operations that search, compare, cut and split text, mainly on the wide type. Most
 * tests run a table of cases: W builds a string from a standard one, the operation runs, and Text
 * turns the result back into something gtest can compare. Printable serves only the failure
 * messages. Where a result must be the one shared empty buffer, not just an empty text,
 * SharesBufferWith checks it. Each test builds its own strings, so their order does not matter.
 */
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

using namespace HY;

namespace {

std::u16string Text(const WideString& s)
{
    return std::u16string(s.GetBuffer());
}

std::string Printable(const std::u16string& s)
{
    std::string out;
    for (char16_t c : s)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// Goes through c_str, so a case text with an embedded zero would be cut there.
WideString W(const std::u16string& s)
{
    return WideString(s.c_str());
}

} // namespace

TEST(StringOperations, Trimming)
{
    struct Case {
        std::u16string text;
        std::u16string trim;
        std::u16string trimLeft;
    };
    const Case cases[] = {
        {u"  a b \r\n", u"a b", u"a b \r\n"},
        {u" \t\r\n", u"", u" \t\r\n"},  // blanks only: TrimLeft leaves them
        {u"   ", u"", u"   "},
        {u"  x ", u"x", u"x "},
        {u"\u00A0x\u00A0", u"\u00A0x\u00A0", u"\u00A0x\u00A0"},  // no-break space is not blank
        {u"\v\fx", u"\v\fx", u"\v\fx"},
        {u"", u"", u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text(W(c.text).Trim()), c.trim) << Printable(c.text);
        EXPECT_EQ(Text(W(c.text).TrimLeft()), c.trimLeft) << Printable(c.text);
    }

    // The argument is a set of characters, not a suffix: x, y, x and y are removed in turn until
    // 'b' stops the scan.
    EXPECT_EQ(Text(W(u"abyxyx").TrimRight(W(u"xy"))), u"ab");
    EXPECT_EQ(Text(W(u"xyxy").TrimRight(W(u"xy"))), u"");
    // The last character, a space, is not in the set, so the scan stops at once and the 'x' before
    // it stays.
    EXPECT_EQ(Text(W(u"abx ").TrimRight(W(u"x"))), u"abx ");
    const WideString s(u"abc ");
    // An empty set removes nothing; it does not fall back to trimming blanks.
    EXPECT_TRUE(s.TrimRight(WideString()).IsEqual(s));
    EXPECT_TRUE(W(u"  ").Trim().SharesBufferWith(WideString::GetEmpty()));
}

TEST(StringOperations, Find)
{
    // Empty text is found at index 0, even in an empty string.
    EXPECT_EQ(W(u"abc").Find(WideString()), 0);
    EXPECT_EQ(W(u"abc").Find(W(u"c")), 2);
    EXPECT_EQ(W(u"abc").Find(W(u"d")), -1);
    EXPECT_EQ(WideString().Find(W(u"a")), -1);
    EXPECT_EQ(WideString().Find(WideString()), 0);
    // The first 'a' matches but the next unit does not, so the search must try again from index 1.
    EXPECT_EQ(W(u"aab").Find(W(u"ab")), 1);

    struct Case {
        std::u16string text;
        std::u16string other;
        int32_t start;
        int32_t at;
    };
    // Empty text is found at the start index itself while that is not past the end: in "abc" a
    // start of 3 gives 3, but 4 gives -1.
    const Case fromStart[] = {
        {u"abcabc", u"bc", 2, 4}, // the absolute index
        {u"abcabc", u"bc", 5, -1},
        {u"abcabc", u"a", -3, 0}, // a negative start counts as 0
        {u"abc", u"", 3, 3},
        {u"abc", u"", 4, -1},
        {u"abc", u"c", 100, -1},
    };
    for (const Case& c : fromStart)
        EXPECT_EQ(W(c.text).Find(W(c.other), c.start), c.at) << Printable(c.text) << " " << c.start;
    EXPECT_EQ(NarrowString("a.b.c").Find(NarrowString("."), 2), 3);
}

TEST(StringOperations, CodeUnitOrder)
{
    struct Case {
        std::u16string a;
        std::u16string b;
        int order;  // sign of a against b
    };
    // Units must compare as unsigned: FFFF taken as a signed 16-bit value would be -1 and order
    // before 'a'. A prefix orders before the longer text.
    const Case cases[] = {
        {u"", u"a", -1},        {u"ab", u"abc", -1},  {u"B", u"a", -1},  {u"a", u"a", 0},
        {u"\uFFFF", u"a", 1},   {u"\u00E9", u"e", 1}, {u"abd", u"abc", 1},
        {u"\U0001F600", u"\uFFFF", -1},  // code units, not code points: D83D orders before FFFF
    };
    for (const Case& c : cases) {
        const WideString a = W(c.a), b = W(c.b);
        EXPECT_EQ(a < b, c.order < 0) << Printable(c.a) << " < " << Printable(c.b);
        // Testing both directions shows that equal strings are not less either way, which a
        // standard map needs to recognise equal keys.
        EXPECT_EQ(b < a, c.order > 0) << Printable(c.b) << " < " << Printable(c.a);
        EXPECT_EQ(std::less<WideString>()(a, b), c.order < 0);
        EXPECT_EQ(StringLessOrEqual()(a, b), c.order <= 0);
        const int32_t compared = a.Compare(b, true);
        // Only the sign of Compare matters, so any positive result becomes 1 and any negative one
        // -1.
        EXPECT_EQ((compared > 0) - (compared < 0), c.order);
        EXPECT_EQ(a.IsEqual(b), c.order == 0);
    }
    const WideString same(u"x");
    // A string must not be less than itself, or ordered containers would break.
    EXPECT_FALSE(same < same);
    EXPECT_TRUE(StringLessOrEqual()(same, same));

    // Keys of a standard map order by the same rule.
    std::map<WideString, int> map;
    // The keys go in unsorted, so the order read back comes from the comparison alone; "B" (0x42)
    // lands before "a" (0x61).
    for (const char16_t* key : {u"b", u"B", u"", u"ab", u"a"})
        map[WideString(key)] = 0;
    std::vector<std::u16string> keys;
    for (const auto& [key, value] : map)
        keys.push_back(Text(key));
    EXPECT_EQ(keys, (std::vector<std::u16string>{u"", u"B", u"a", u"ab", u"b"}));
}

TEST(StringOperations, CompareIgnoringCaseFoldsOnlyAsciiLetters)
{
    EXPECT_EQ(W(u"Abc").Compare(W(u"aBC"), false), 0);
    // With true as the second argument case counts, and 'A' (0x41) is below 'a' (0x61).
    EXPECT_LT(W(u"Abc").Compare(W(u"aBC"), true), 0);
    // Accented letters are not folded, so these two stay different even when case is ignored.
    EXPECT_NE(W(u"\u00E9").Compare(W(u"\u00C9"), false), 0);
    // Letters fold to lower case, so '_' (0x5F) orders before 'A' (as 0x61).
    EXPECT_LT(W(u"_").Compare(W(u"A"), false), 0);
    EXPECT_GT(W(u"abc").Compare(W(u"AB"), false), 0);
    EXPECT_LT(W(u"").Compare(W(u"a"), false), 0);

    EXPECT_TRUE(W(u"Abc").EqualsNoCase(W(u"aBC")));
    EXPECT_FALSE(W(u"Abc").EqualsNoCase(W(u"aBCd")));
    EXPECT_EQ(W(u"abc").CompareNoCase(W(u"ABD")), W(u"abc").Compare(W(u"ABD"), false));
    EXPECT_LT(W(u"abc").CompareNoCase(W(u"ABD")), 0);
}

TEST(StringOperations, Delete)
{
    struct Case {
        uint32_t index;
        uint32_t count;
        bool result;
        std::u16string text;
    };
    // The index must lie inside the text, so 3 fails even with nothing to delete. A count reaching
    // past the end is refused, not shortened, and the text stays whole. With 0xFFFFFFFF the sum of
    // index and count wraps to 0 in 32 bits, yet the call must still fail.
    const Case cases[] = {
        {3, 0, false, u"abc"}, {1, 2, true, u"a"},   {1, 3, false, u"abc"}, {1, 0, true, u"abc"},
        {0, 3, true, u""},     {2, 1, true, u"ab"},  {1, 0xFFFFFFFF, false, u"abc"},
    };
    for (const Case& c : cases) {
        WideString s(u"abc");
        EXPECT_EQ(s.Delete(c.index, c.count), c.result) << c.index << ", " << c.count;
        EXPECT_EQ(Text(s), c.text) << c.index << ", " << c.count;
    }
}

TEST(StringOperations, StartsWith)
{
    EXPECT_TRUE(W(u"abc").StartsWith(WideString()));
    EXPECT_TRUE(WideString().StartsWith(WideString()));
    EXPECT_TRUE(W(u"abc").StartsWith(W(u"ab")));
    EXPECT_TRUE(W(u"abc").StartsWith(W(u"abc")));
    // A prefix longer than the text never matches.
    EXPECT_FALSE(W(u"ab").StartsWith(W(u"abc")));
    EXPECT_FALSE(W(u"abc").StartsWith(W(u"aB")));
}

TEST(StringOperations, Split)
{
    struct Case {
        std::u16string text;
        std::u16string delimiters;
        bool keepTrailingEmpty;
        std::vector<std::u16string> fields;
    };
    // Each character of the delimiter text separates on its own, and neighbouring delimiters
    // enclose an empty field. The flag affects only an empty last field: "a," gives one field
    // without it and two with it. With no delimiters the whole text is one field.
    const Case cases[] = {
        {u"a,,b", u",", false, {u"a", u"", u"b"}},
        {u",a", u",", false, {u"", u"a"}},
        {u"a,", u",", false, {u"a"}},
        {u"a,", u",", true, {u"a", u""}},
        {u"abc", u",", false, {u"abc"}},
        {u"", u",", true, {u""}},
        {u"a;b,c", u",;", false, {u"a", u"b", u"c"}},
        {u",", u",", false, {u""}},
        {u",", u",", true, {u"", u""}},
        {u"a,,", u",", true, {u"a", u"", u""}},
        {u"abc", u"", false, {u"abc"}},
    };
    for (const Case& c : cases) {
        StringArray out;
        // The array starts with an old entry to show that Split replaces the contents and does not
        // add to them.
        out.Add(W(u"left over"));
        const uint32_t count = W(c.text).Split(out, W(c.delimiters), c.keepTrailingEmpty);
        std::vector<std::u16string> fields;
        for (uint32_t i = 0; i < out.GetCount(); ++i)
            fields.push_back(Text(out[i]));
        EXPECT_EQ(count, out.GetCount());
        EXPECT_EQ(fields, c.fields) << Printable(c.text) << " keep " << c.keepTrailingEmpty;
    }
}

TEST(StringOperations, Clear)
{
    WideString s(u"abc");
    s.Clear();
    EXPECT_TRUE(s.SharesBufferWith(WideString::GetEmpty()));
    EXPECT_TRUE(s.IsEmpty());

    WideString locked(u"abc");
    char16_t* p = locked.Lock();
    // Clearing a locked string empties its text in place, so the pointer from Lock stays valid;
    // only Unlock moves it to the shared empty buffer.
    locked.Clear();
    EXPECT_TRUE(locked.IsLocked());
    EXPECT_EQ(locked.GetBuffer(), p);
    EXPECT_TRUE(locked.IsEmpty());
    locked.Unlock();
    EXPECT_TRUE(locked.SharesBufferWith(WideString::GetEmpty()));
}
