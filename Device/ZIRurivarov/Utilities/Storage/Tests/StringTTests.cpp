/*
 * Checks how the string types own their buffers: when one is shared, copied, grown in place or
 * trimmed. Lock hands out a private writable buffer, the caller writes through the pointer, and
 * Unlock ends the text at its first zero and cuts the buffer to the exact size. Copies share a
 * buffer while it is unlocked, and an edit must leave the other holders' text alone. Because the
 * text alone would not show this, the tests also compare buffer identity, pointers, lock state and
 * sizes in bytes. The edits on top, such as Append, Insert and SubString, are run against their
 * range limits, and some also on locked strings.
 */
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace HY;

namespace {

std::u16string Text(const WideString& s)
{
    return std::u16string(s.GetBuffer());
}

std::string Text(const NarrowString& s)
{
    return std::string(s.GetBuffer());
}

// The size is in bytes and includes the terminator, so a text of n characters is expected to take
// (n + 1) * 2.
uint32_t BufferBytes(const WideString& s)
{
    return s.GetBufferObject()->GetSize();
}

} // namespace

TEST(StringT, LockGivesPrivateBufferAndUnlockTrimsIt)
{
    WideString s(u"abc");
    char16_t* p = s.Lock();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(BufferBytes(s), 4u * 2);
    // The explicit length makes the comparison cover the terminator as well.
    EXPECT_EQ(std::u16string(p, 4), std::u16string(u"abc\0", 4));
    EXPECT_TRUE(s.IsLocked());
    EXPECT_EQ(s.Lock(), nullptr) << "a second Lock";

    // Writing a zero at index 2 shortens the text; the length follows at once, but the buffer
    // shrinks only in Unlock.
    p[0] = u'x';
    p[1] = u'y';
    p[2] = 0;
    EXPECT_EQ(s.GetLength(), 2u);
    EXPECT_EQ(s.Unlock(), 0);
    EXPECT_EQ(Text(s), u"xy");
    EXPECT_EQ(BufferBytes(s), 3u * 2) << "exact size once unlocked";
    // Unlock reports 0 when it released a lock and 1 when there was none.
    EXPECT_EQ(s.Unlock(), 1) << "not locked";
}

TEST(StringT, LockCopiesASharedBufferAndGrowsWithZeros)
{
    const WideString original(u"abc");
    WideString copy(original);
    // The rest of the test means nothing unless the two strings really start out on one buffer.
    ASSERT_TRUE(copy.SharesBufferWith(original));

    // The shared buffer has to be copied before it is handed out, or the 'Z' below would also
    // change the original. The 8 counts characters in all: three of text and five zeros.
    char16_t* p = copy.Lock(8);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(copy.SharesBufferWith(original));
    EXPECT_EQ(std::u16string(p, 8), std::u16string(u"abc\0\0\0\0\0", 8));
    p[0] = u'Z';
    copy.Unlock();
    EXPECT_EQ(Text(original), u"abc");
    EXPECT_EQ(Text(copy), u"Zbc");

    // A buffer held by this string alone is locked in place and grown; the
    // characters past the old end read as zero.
    WideString alone(u"ab");
    const char16_t* before = alone.GetBuffer();
    // Two characters and the terminator already fit in three, so the buffer needs no move.
    p = alone.Lock(3);
    EXPECT_EQ(p, before);
    alone.Unlock();
    p = alone.Lock(200);
    for (int i = 2; i < 200; ++i)
        ASSERT_EQ(p[i], 0) << i;
    alone.Unlock();
}

TEST(StringT, UnlockOfEmptiedOrOverrunBuffer)
{
    WideString s(u"abc");
    // With a zero in front the text is empty, and Unlock exchanges the private buffer for the
    // shared one.
    s.Lock()[0] = 0;
    s.Unlock();
    EXPECT_TRUE(s.SharesBufferWith(WideString::GetEmpty()));

    // A writer that filled every character, the last zero included, still
    // gets a terminated string back.
    NarrowString n("abc");
    char* p = n.Lock(4);
    // Overwrites the only terminator, so the length must be bounded by the buffer size: 4 here.
    // Unlock then needs a fifth byte for the new terminator.
    std::memcpy(p, "wxyz", 4);
    EXPECT_EQ(n.GetLength(), 4u);
    n.Unlock();
    EXPECT_EQ(Text(n), "wxyz");
    EXPECT_EQ(n.GetBufferObject()->GetSize(), 5u);
}

TEST(StringT, EmptyStringsShareOneBuffer)
{
    const WideString& empty = WideString::GetEmpty();
    // Even the empty buffer holds a terminator: two bytes wide, one byte narrow.
    EXPECT_EQ(BufferBytes(empty), 2u);
    EXPECT_EQ(NarrowString::GetEmpty().GetBufferObject()->GetSize(), 1u);

    WideString cleared(u"x");
    cleared.Clear();
    WideString assigned(u"x");
    assigned.Assign(u"");
    // Different routes to an empty string, among them a zero character, a null pointer and a start
    // at or past the end, must all end in the same buffer.
    const WideString all[] = {WideString(), WideString(u""), WideString(char16_t(0)),
                              WideString(static_cast<const char16_t*>(nullptr)), cleared, assigned,
                              WideString(u"abc").SubString(6, 1), WideString(u"abc").SubString(1, 0)};
    for (const WideString& s : all) {
        EXPECT_TRUE(s.SharesBufferWith(empty));
        EXPECT_EQ(s.GetLength(), 0u);
    }
    EXPECT_EQ(Text(WideString(u'q')), u"q");
}

TEST(StringT, CopyAndAssignmentShareUnlockedBuffersOnly)
{
    WideString a(u"text");
    WideString b(a);
    EXPECT_TRUE(b.SharesBufferWith(a));
    WideString c;
    c = a;
    EXPECT_TRUE(c.SharesBufferWith(a));

    // Copying a locked string copies its text into an unlocked buffer.
    char16_t* p = a.Lock(16);
    WideString d(a);
    // Sharing a locked buffer would let writes through p change the copy.
    EXPECT_FALSE(d.SharesBufferWith(a));
    EXPECT_FALSE(d.IsLocked());
    EXPECT_EQ(Text(d), u"text");

    // Assigning into a locked string writes its own buffer, which stays locked.
    a = WideString(u"new");
    EXPECT_TRUE(a.IsLocked());
    // The new text fits the 16 characters reserved, so p must remain valid.
    EXPECT_EQ(a.GetBuffer(), p);
    EXPECT_EQ(Text(a), u"new");
    a.Unlock();
}

TEST(StringT, Assign)
{
    WideString s;
    s.Assign(u"abcdef", 3);
    EXPECT_EQ(Text(s), u"abc");
    s.Assign(u"abcdef", 0);
    EXPECT_TRUE(s.SharesBufferWith(WideString::GetEmpty()));

    WideString locked(u"keep");
    char16_t* p = locked.Lock(10);
    locked.Assign(u"");
    // Empty text is written into the locked buffer; swapping in the shared one would leave the
    // caller with a stale pointer.
    EXPECT_EQ(locked.GetBuffer(), p) << "an empty text keeps the locked buffer";
    EXPECT_TRUE(locked.IsLocked());
    EXPECT_EQ(locked.GetLength(), 0u);

    // A text longer than the locked buffer grows it instead of overrunning it.
    locked.Assign(u"a text that is much longer than ten characters");
    EXPECT_TRUE(locked.IsLocked());
    EXPECT_EQ(Text(locked), u"a text that is much longer than ten characters");
    // The text has 46 characters, so with its terminator at least 47 are needed; a locked buffer
    // may be larger. The old pointer is not compared, as growing may move the buffer.
    EXPECT_GE(BufferBytes(locked), 47u * 2);

    // Assigning a part of the string's own locked text.
    locked.Assign(locked.GetBuffer() + 2, 4);
    // The source lay inside the buffer being written, so its characters had to survive the
    // overlap: offset 2 with a limit of 4 picks "text".
    EXPECT_EQ(Text(locked), u"text");
    locked.Unlock();
    EXPECT_EQ(Text(locked), u"text");
}

TEST(StringT, Append)
{
    WideString s(u"ab");
    const WideString before(s);
    s.Append(WideString());
    EXPECT_TRUE(s.SharesBufferWith(before)) << "an empty string changes nothing";

    // The argument is the string itself, so its text and length must not be lost when the buffer
    // is replaced: "ab" has to be read as it was before the append.
    s.Append(s);
    EXPECT_EQ(Text(s), u"abab");
    EXPECT_EQ(Text(before), u"ab") << "a copy holding the old buffer keeps its text";
    EXPECT_FALSE(s.IsLocked());
    EXPECT_EQ(BufferBytes(s), 5u * 2);

    WideString locked(u"x");
    // A Lock without a size leaves room for just the text and terminator, so the appends below
    // must grow a locked buffer and keep it locked.
    locked.Lock();
    locked.Append(WideString(u"yz"));
    EXPECT_TRUE(locked.IsLocked());
    EXPECT_EQ(Text(locked), u"xyz");
    locked.Append(locked);
    EXPECT_EQ(Text(locked), u"xyzxyz");
    locked.Unlock();

    EXPECT_EQ(Text(WideString(u"a") + WideString(u"b")), u"ab");
    NarrowString n("1");
    n.Append(NarrowString("23"));
    EXPECT_EQ(Text(n), "123");
}

TEST(StringT, SubStringAndMid)
{
    const WideString s(u"abcdef");
    struct Case {
        int32_t start;
        uint32_t count;
        std::u16string expected;
    };
    // A negative start counts from the end, and the window is then clipped to the text. For -8 and
    // 3 it covers positions -2 to 0, leaving only "a"; for -10 and 4 it ends before the text
    // begins. A count of 0xFFFFFFFF must not overflow when added to the start.
    const Case cases[] = {
        {-2, 5, u"ef"}, {-8, 3, u"a"}, {6, 1, u""}, {2, 100, u"cdef"}, {0, 6, u"abcdef"},
        {0, 0xFFFFFFFF, u"abcdef"}, {-6, 2, u"ab"}, {7, 1, u""},
        // A window lying wholly before the first character gives nothing, not the whole text.
        {-10, 3, u""}, {-10, 4, u""}, {-10, 5, u"a"}, {-10, 0xFFFFFFFF, u"abcdef"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(s.SubString(c.start, c.count)), c.expected) << c.start << ", " << c.count;
    EXPECT_EQ(Text(s.SubString(3)), u"def");
    EXPECT_EQ(Text(s.SubString(-2)), u"ef");
    EXPECT_EQ(Text(s.SubString(9)), u"");

    const NarrowString n("abcdef");
    EXPECT_EQ(Text(n.Mid(1, 2)), "bc");
    EXPECT_EQ(Text(n.Mid(-3)), "def");
}

TEST(StringT, Insert)
{
    struct Case {
        uint32_t index;
        std::u16string text;
        HRESULT result;
        std::u16string expected;
    };
    // An index equal to the length appends; one more is refused and leaves the text as it was.
    const Case cases[] = {
        {7, u"x", E_INVALIDARG, u"abcdef"}, {6, u"gh", S_OK, u"abcdefgh"}, {0, u"x", S_OK, u"xabcdef"},
        {3, u"XY", S_OK, u"abcXYdef"},      {2, u"", S_OK, u"abcdef"},
    };
    for (const Case& c : cases) {
        WideString s(u"abcdef");
        EXPECT_EQ(s.Insert(c.index, WideString(c.text.c_str())), c.result) << c.index;
        EXPECT_EQ(Text(s), c.expected) << c.index;
    }

    WideString s(u"abc");
    EXPECT_EQ(s.Insert(1, u"xyz", 2), S_OK);
    EXPECT_EQ(Text(s), u"axybc");
    EXPECT_EQ(s.Insert(0, u"12", WideString::kNoLimit), S_OK);
    EXPECT_EQ(Text(s), u"12axybc");
    // The text now has 7 characters, so 7 would be the last valid index.
    EXPECT_EQ(s.Insert(8, u"!", 1), E_INVALIDARG);
    // UTF-8 text, with the maximum counted in bytes.
    EXPECT_EQ(s.Insert(2, "\xC3\xA9!", 2), S_OK);
    // The two bytes C3 A9 make one character, and the "!" is the third byte, beyond the maximum.
    EXPECT_EQ(Text(s), u"12\u00E9axybc");

    NarrowString n("ac");
    // A maximum beyond the text is harmless, since reading stops at the terminator.
    EXPECT_EQ(n.Insert(1, "b", 5), S_OK);
    EXPECT_EQ(Text(n), "abc");
}

TEST(StringT, EqualityCaseAndSearch)
{
    // A null pointer compares as empty text.
    EXPECT_TRUE(WideString().IsEqual(static_cast<const char16_t*>(nullptr)));
    EXPECT_TRUE(WideString().IsEqual(u""));
    EXPECT_FALSE(WideString(u"a").IsEqual(static_cast<const char16_t*>(nullptr)));
    EXPECT_FALSE(WideString(u"Abc").IsEqual(u"abc"));
    EXPECT_FALSE(WideString(u"ab").IsEqual(u"abc"));
    EXPECT_TRUE(WideString(u"abc").IsEqual(WideString(u"abc")));

    // Only A-Z and a-z change case.
    EXPECT_EQ(Text(WideString(u"Mixed \u00E9\u00C9 [z]").ToUpper()), u"MIXED \u00E9\u00C9 [Z]");
    EXPECT_EQ(Text(WideString(u"Mixed \u00E9\u00C9 [Z]").ToLower()), u"mixed \u00E9\u00C9 [z]");
    // The two UTF-8 bytes of the accented letter must pass unchanged, or the encoding would break.
    EXPECT_EQ(Text(NarrowString("caf\xC3\xA9").ToUpper()), "CAF\xC3\xA9");

    const NarrowString hay("abcabc");
    EXPECT_EQ(hay.Find(NarrowString("ca")), 2);
    EXPECT_EQ(hay.Find(NarrowString("")), 0);
    EXPECT_EQ(hay.Find(NarrowString("x")), -1);
    EXPECT_EQ(NarrowString().Find(NarrowString()), 0);
}

TEST(StringT, ReplaceCharsAndTokenize)
{
    WideString path(u"a.b/c");
    // The first argument is a set, so both '.' and '/' are replaced.
    path.ReplaceChars(u"./", u'_');
    EXPECT_EQ(Text(path), u"a_b_c");
    // A zero replacement is ignored; written into the text it would cut it to "a".
    path.ReplaceChars(u"_", 0);
    EXPECT_EQ(Text(path), u"a_b_c");

    struct Case {
        std::u16string text;
        std::u16string token;
        std::u16string rest;
    };
    // Leading delimiters are skipped, the string keeps the first token and the remainder is
    // returned. Only the one delimiter after the token is dropped, so "a,,b" leaves ",b".
    const Case cases[] = {
        {u",,a,b", u"a", u"b"}, {u"a", u"a", u""}, {u",,,", u"", u""}, {u"a,,b", u"a", u",b"},
        {u"ab,", u"ab", u""},   {u"", u"", u""},
    };
    for (const Case& c : cases) {
        WideString s(c.text.c_str());
        const WideString rest = s.Tokenize(WideString(u","));
        EXPECT_EQ(Text(s), c.token) << std::string(c.text.begin(), c.text.end());
        EXPECT_EQ(Text(rest), c.rest) << std::string(c.text.begin(), c.text.end());
    }
}

TEST(StringArrayT, IndexOfAndIndexOfPointer)
{
    StringArray names;
    names.Add(WideString(u"one"));
    names.Add(WideString(u"abc"));
    names.Add(WideString());
    names.Add(WideString(u"abc"));

    // The arguments are the text, a flag that makes case count, and the index to start from.
    EXPECT_EQ(names.IndexOf(WideString(u"ABC"), 0, 0), 1);
    EXPECT_EQ(names.IndexOf(WideString(u"ABC"), 1, 0), -1);
    EXPECT_EQ(names.IndexOf(WideString(u"ABC"), 0x100, 0), 1) << "only the low byte is the flag";
    EXPECT_EQ(names.IndexOf(WideString(u"abc"), 1, 2), 3);
    EXPECT_EQ(names.IndexOf(WideString(), 1, 0), 2);
    EXPECT_EQ(names.IndexOf(WideString(u"one"), 0, 4), -1);
    // A start far beyond the count must find nothing, and must not be taken as -1.
    EXPECT_EQ(names.IndexOf(WideString(u"one"), 0, 0xFFFFFFFF), -1);
    EXPECT_EQ(StringArray().IndexOf(WideString(), 0, 0), -1);

    // Addresses are compared, not text: entries 1 and 3 are both "abc", yet the pointer belongs to
    // 3. The literal below has an address of its own and is not found.
    EXPECT_EQ(names.IndexOfPointer(names[3].GetBuffer()), 3);
    EXPECT_EQ(names.IndexOfPointer(names[0].GetBuffer()), 0);
    EXPECT_EQ(names.IndexOfPointer(u"one"), -1);
}

TEST(StringT, NarrowStringOverExistingBytes)
{
    RCPtr<LIBuffer> bytes;
    NarrowString::BufferType::Create(bytes, 8, 0, true);
    // Eight bytes are copied, so "xyz" really sits behind the zero and the trimming has something
    // to remove.
    std::memcpy(bytes->GetData(), "file\0xyz", 8);
    const ConstRCPtr<LIBuffer> held(bytes);

    // A shareable buffer is taken itself and trimmed for every holder.
    const NarrowString s(held);
    EXPECT_EQ(Text(s), "file");
    EXPECT_EQ(s.GetBufferObject(), held);
    // The holder sees the smaller size, four characters and a terminator, because it points at the
    // same buffer object.
    EXPECT_EQ(held->GetSize(), 5u);

    // An unshareable one is copied.
    RCPtr<LIBuffer> privateBytes;
    NarrowString::BufferType::Create(privateBytes, 3, 0, false);
    std::memcpy(privateBytes->GetData(), "abc", 3);  // no zero byte at all
    // The mark must be set before the string is built, as that is when it chooses between sharing
    // and copying.
    privateBytes->SetUnshareable(true);
    const NarrowString t(privateBytes);
    EXPECT_EQ(Text(t), "abc");
    EXPECT_NE(t.GetBufferObject().Get(), privateBytes.Get());
    // The copy gets its own terminator, while the source keeps its three bytes.
    EXPECT_EQ(privateBytes->GetSize(), 3u);

    // A null buffer pointer gives an empty string.
    EXPECT_EQ(Text(NarrowString(ConstRCPtr<LIBuffer>())), "");
}
