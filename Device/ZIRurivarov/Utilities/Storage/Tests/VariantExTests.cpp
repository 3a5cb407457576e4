/*
 * Pins down how a VariantEx converts, prints, orders and serializes its value, and when it shares
 * or duplicates the buffer behind bytes and text. Most conversions and comparisons are tables of
 * cases run through one loop. The sharing tests compare buffer addresses first and then change or
 * clear one holder, to show that the other still reads its old contents. Serialized records are
 * checked byte by byte against ones built by the shared support header.
 */
#include "Device/ZIRurivarov/Utilities/Storage/VariantEx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "Device/ZIRurivarov/Utilities/Storage/Tests/VariantTestSupport.h"

using namespace HY;
using namespace VariantTesting;

namespace {

using K = VariantKind;

VariantEx Text(const char* text)
{
    VariantEx v;
    v.Set(text);
    return v;
}

template <class T>
VariantEx Value(T x)
{
    VariantEx v;
    v.Set(x);
    return v;
}

// Builds the string from pointer and length, not from a terminated pointer, so a wrong length or a
// stray zero inside the text makes the comparison fail.
std::string Narrow(const VariantEx& v)
{
    const NarrowString text = v.ToNarrowString();
    return std::string(text.GetBuffer(), text.GetLength());
}

} // namespace

TEST(VariantEx, TextsAreParsedAsNumbersAndTrue)
{
    // Holds one expected result per width; the loop derives the results of opposite signedness
    // from these by a cast, as both must have the same bits.
    struct Case {
        const char* text;
        bool toBool;
        int32_t toInt32;
        uint8_t toUInt8;
        int16_t toInt16;
        uint32_t toUInt32;
        int64_t toInt64;
        double toDouble;
    };
    constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
    // Parsing skips leading white space and stops at the first character that does not fit. Narrow
    // results are the low bits of the 32-bit result, which is clamped first: "4294967296" gives
    // 0x7FFFFFFF, hence 255 and -1. ToUInt32 takes the low bits of the 64-bit result instead,
    // hence 0. 70000 is 0x11170, so its low byte is 0x70 and its low 16 bits are 0x1170. In
    // "2.75e1x" the integer parse stops at the point and gives 2, while the double parse reads
    // 27.5.
    const Case cases[] = {
        {"True", true, 0, 0, 0, 0, 0, 0.0},
        {"TRUE", true, 0, 0, 0, 0, 0, 0.0},
        {"1", false, 1, 1, 1, 1, 1, 1.0},
        {"yes", false, 0, 0, 0, 0, 0, 0.0},
        {"", false, 0, 0, 0, 0, 0, 0.0},
        {" -12abc", false, -12, 244, -12, 4294967284u, -12, -12.0},
        {"abc", false, 0, 0, 0, 0, 0, 0.0},
        {"4294967296", false, kInt32Max, 255, -1, 0, 4294967296, 4294967296.0},
        {"\t+70000", false, 70000, 0x70, 0x1170, 70000, 70000, 70000.0},
        {"2.75e1x", false, 2, 2, 2, 2, 2, 27.5},
        {"-99999999999999999999", false, std::numeric_limits<int32_t>::min(), 0, 0, 0,
         std::numeric_limits<int64_t>::min(), -1e20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const VariantEx v = Text(c.text);
        // Text is true only when it spells the word, in whatever case the table shows; "1" is a
        // valid number and still false.
        EXPECT_EQ(v.ToBool(), c.toBool);
        EXPECT_EQ(v.ToInt32(), c.toInt32);
        EXPECT_EQ(v.ToUInt8(), c.toUInt8);
        EXPECT_EQ(v.ToInt8(), static_cast<int8_t>(c.toUInt8));
        EXPECT_EQ(v.ToInt16(), c.toInt16);
        EXPECT_EQ(v.ToUInt16(), static_cast<uint16_t>(c.toInt16));
        EXPECT_EQ(v.ToUInt32(), c.toUInt32);
        EXPECT_EQ(v.ToInt64(), c.toInt64);
        EXPECT_EQ(v.ToUInt64(), static_cast<uint64_t>(c.toInt64));
        EXPECT_EQ(v.ToDouble(), c.toDouble);
        EXPECT_EQ(v.ToFloat(), static_cast<float>(c.toDouble));
    }
    // Every other kind converts as VariantBase does: bytes by their first bytes.
    VariantEx bytes;
    // The literal's own terminator is not counted: the block is 05 00, read with the low byte
    // first. The double is that integer converted, not the bytes taken as a floating-point
    // pattern.
    bytes.SetBytes("\x05\x00", 2);
    EXPECT_EQ(bytes.ToInt32(), 5);
    EXPECT_EQ(bytes.ToDouble(), 5.0);
}

TEST(VariantEx, CopiesShareTheBufferAndNeverWriteIt)
{
    VariantEx source = Text("shared text");
    VariantEx copy(source);
    uint32_t size = 0;
    EXPECT_EQ(copy.GetData(size), source.GetData(size));
    EXPECT_EQ(copy.GetBuffer(), source.GetBuffer());
    // Clearing the source gives up its own reference only, so the buffer must live on for copy.
    source.Clear();
    EXPECT_STREQ(copy.GetText(), "shared text");

    VariantEx assigned;
    assigned = copy;
    EXPECT_EQ(assigned.GetBuffer(), copy.GetBuffer());
    // A change makes a new buffer; the other holder keeps the old bytes.
    assigned.Set("changed");
    EXPECT_STREQ(copy.GetText(), "shared text");

    // From a plain value, the bytes are duplicated.
    VariantBase plain;
    plain.Set("plain");
    const VariantEx fromPlain(plain);
    EXPECT_NE(fromPlain.GetData(size), plain.GetData(size));
    EXPECT_STREQ(fromPlain.GetText(), "plain");

    // The elements of an Array<VariantEx> share with what they were copied from.
    Array<VariantEx> list;
    list.Add(copy);
    list.Add(copy);
    EXPECT_EQ(list.GetAt(1).GetBuffer(), copy.GetBuffer());
    // The value searched for is built afresh with a buffer of its own, so finding it at index 0
    // shows a match by content, not by address.
    EXPECT_EQ(list.IndexOf(Text("shared text")), 0u);
}

TEST(VariantEx, NarrowTextOfEveryKind)
{
    struct Case {
        const char* name;
        std::function<void(VariantEx&)> make;
        std::string expected;
    };
    // Signed kinds narrower than 32 bits are widened before the hexadecimal part is printed, so
    // int8 -1 shows eight digits, while unsigned ones keep their own width, as in 0xC8 for 200. A
    // uint64 prints as bare hexadecimal digits. Each level of nesting indents its elements by two
    // more spaces.
    const Case cases[] = {
        {"empty", [](VariantEx&) {}, "<empty>"},
        {"true", [](VariantEx& v) { v.Set(true); }, "true"},
        {"false", [](VariantEx& v) { v.Set(false); }, "false"},
        {"int8 -1", [](VariantEx& v) { v.Set(int8_t{-1}); }, "-1 (0xFFFFFFFF)"},
        {"uint8", [](VariantEx& v) { v.Set(uint8_t{200}); }, "200 (0xC8)"},
        {"int16", [](VariantEx& v) { v.Set(int16_t{-2}); }, "-2 (0xFFFFFFFE)"},
        {"uint16", [](VariantEx& v) { v.Set(uint16_t{10}); }, "10 (0x000A)"},
        {"int32", [](VariantEx& v) { v.Set(int32_t{255}); }, "255 (0x000000FF)"},
        {"uint32", [](VariantEx& v) { v.Set(uint32_t{4000000000u}); }, "4000000000 (0xEE6B2800)"},
        {"float", [](VariantEx& v) { v.Set(0.25f); }, "0.250000"},
        {"double", [](VariantEx& v) { v.Set(0.5); }, "0.500000"},
        {"int64", [](VariantEx& v) { v.Set(int64_t{-1}); }, "-1 (0xFFFFFFFFFFFFFFFF)"},
        {"uint64", [](VariantEx& v) { v.Set(uint64_t{0xABCDEF0123}); }, "ABCDEF0123"},
        {"text", [](VariantEx& v) { v.Set("x y"); }, "x y"},
        {"empty array", [](VariantEx& v) { v.SetArray(static_cast<const VariantEx*>(nullptr), 0); }, "<empty array>"},
        {"array",
         [](VariantEx& v) {
             VariantEx elements[2] = {Value(int32_t{1}), Text("x")};
             v.SetArray(elements, 2);
         },
         "array(2):\n  [0] 1 (0x00000001)\n  [1] x"},
        {"nested array",
         [](VariantEx& v) {
             VariantEx inner[2] = {Value(true), Text("deep")};
             // outer[1] is left unset on purpose, so the expected text has an empty element
             // between the two arrays.
             VariantEx outer[3];
             outer[0].SetArray(inner, 2);
             outer[2].SetArray(static_cast<const VariantEx*>(nullptr), 0);
             v.SetArray(outer, 3);
         },
         "array(3):\n  [0] array(2):\n    [0] true\n    [1] deep\n  [1] <empty>\n  [2] <empty array>"},
    };
    for (const Case& c : cases) {
        VariantEx v;
        c.make(v);
        EXPECT_EQ(Narrow(v), c.expected) << c.name;
    }
    // Bytes print the block's address, not their contents.
    VariantEx bytes;
    bytes.SetBytes("ab", 2);
    uint32_t size = 0;
    char address[32];
    // Rebuilds the expected text at run time, as the address differs between runs: upper-case
    // hexadecimal digits without a prefix.
    std::snprintf(address, sizeof address, "%llX",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(bytes.GetData(size))));
    EXPECT_EQ(Narrow(bytes), address);

    // The text of a text value is the value's own buffer; the wide text is its conversion.
    const VariantEx text = Text("caf\xC3\xA9");
    EXPECT_EQ(text.ToNarrowString().GetBufferObject(), text.GetBuffer());
    EXPECT_EQ(text.ToString(), u"caf\u00E9");
    // An indent applies to the elements of an array only.
    EXPECT_EQ(std::string(text.ToIndentedString(3).GetBuffer()), "caf\xC3\xA9");
}

TEST(VariantEx, GetBufferOnlyForBytesAndText)
{
    const VariantEx text = Text("abc");
    // Three characters and the terminating zero, which is stored as part of a text value.
    EXPECT_EQ(text.GetBuffer()->GetSize(), 4u);
    const VariantEx number = Value(int32_t{1});
    // The exception is caught by hand because its text is checked too. rfind with position 0 tests
    // for a prefix, and the line number that follows "Line " is left out of the comparison, so
    // moving code in the source does not break the test.
    try {
        number.GetBuffer();
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        const std::string what = error.what();
        EXPECT_EQ(what.rfind("Runtime Error : HY::VariantEx::GetBuffer : ", 0), 0u) << what;
        EXPECT_NE(what.find("Device/ZIRurivarov/Utilities/Storage/VariantEx.cpp : Line "), std::string::npos) << what;
    }
    // The failed call must leave the value as it was.
    EXPECT_EQ(number.ToInt32(), 1);
}

TEST(VariantEx, SetBufferAndSetTextTakePrivateCopies)
{
    RCPtr<LIBuffer> bytes;
    VariantEx::BufferType::Create(bytes, 3, 0, true);
    std::memcpy(bytes->GetData(), "xyz", 3);
    VariantEx v;
    EXPECT_EQ(v.SetBuffer(bytes), K::Bytes);
    EXPECT_NE(v.GetBuffer(), bytes);
    // Writing to the caller's buffer after the call shows up in v if SetBuffer had kept that
    // buffer instead of copying it.
    static_cast<char*>(bytes->GetData())[0] = 'Q';
    EXPECT_EQ(std::string(static_cast<const char*>(v.GetBuffer()->GetData()), 3), "xyz");
    // Its own buffer, too.
    EXPECT_EQ(v.SetBuffer(v.GetBuffer()), K::Bytes);
    EXPECT_EQ(v.ToInt8(), 'x');
    EXPECT_EQ(v.SetBuffer(ConstRCPtr<LIBuffer>()), K::Empty);

    const NarrowString string("text");
    EXPECT_EQ(v.SetText(string), K::Text);
    EXPECT_STREQ(v.GetText(), "text");
    // SetText duplicates the characters, unlike CopyContents in the next test, which shares them
    // where it can.
    EXPECT_FALSE(v.GetBuffer() == string.GetBufferObject());
    EXPECT_EQ(v.ToInt32(), 0);
}

TEST(VariantEx, CopyContentsSharesTheStringsBuffer)
{
    const NarrowString string("42");
    VariantEx v;
    // Starts from another kind to show that CopyContents replaces the kind together with the data.
    v.Set(int32_t{7});
    EXPECT_EQ(v.CopyContents(string), K::Text);
    EXPECT_TRUE(v.GetBuffer() == string.GetBufferObject());
    EXPECT_STREQ(v.GetText(), "42");
    EXPECT_EQ(v.ToInt32(), 42);
    uint32_t size = 0;
    v.GetData(size);
    EXPECT_EQ(size, 3u); // the terminator is part of a text value

    // A string being written keeps its buffer to itself: the variant copies it.
    NarrowString locked("abc");
    // The pointer stays writable until Unlock. If the variant shared this buffer, the write to
    // chars[0] below would turn its text into "Xbc".
    char* chars = locked.Lock(8);
    EXPECT_EQ(v.CopyContents(locked), K::Text);
    EXPECT_FALSE(v.GetBuffer() == locked.GetBufferObject());
    chars[0] = 'X';
    EXPECT_STREQ(v.GetText(), "abc");
    locked.Unlock();

    // The variant's own text, handed back to it, survives.
    const NarrowString own = v.ToNarrowString();
    EXPECT_EQ(v.CopyContents(own), K::Text);
    EXPECT_STREQ(v.GetText(), "abc");
}

TEST(VariantEx, OrderReadsTextsByContentAndMixedKindsByNumber)
{
    struct Case {
        const char* name;
        VariantEx a;
        VariantEx b;
        int32_t expected;
    };
    VariantEx shared = Text("same");
    // Texts are decided by the first differing byte, so "b" follows "aa", and bytes count as
    // unsigned: 0xC3 is 195 and follows 'a' at 97, which a signed comparison would reverse. Text
    // against a number is parsed, so "10" follows 9 although '1' sorts before '9'. An empty value
    // comes before every text in the table, even "". The uint32 case would fail if 0xFFFFFFFF were
    // read as -1.
    const Case cases[] = {
        {"texts by content", Text("b"), Text("aa"), 1},
        {"a prefix first", Text("ab"), Text("abc"), -1},
        {"unsigned bytes", Text("\xC3"), Text("a"), 1},
        {"same buffer", shared, shared, 0},
        {"text 10 vs int32 9", Text("10"), Value(int32_t{9}), 1},
        {"text vs double by parse", Text("2.5"), Value(3.0), -1},
        {"empty first", VariantEx(), Text(""), -1},
        {"int8", Value(int8_t{-1}), Value(int8_t{1}), -1},
        {"uint32", Value(uint32_t{0xFFFFFFFF}), Value(uint32_t{1}), 1},
        {"int64", Value(int64_t{-5}), Value(int64_t{4}), -1},
        {"bool", Value(false), Value(true), -1},
        {"double", Value(-1.0), Value(1.0), -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a.Compare(c.b), c.expected) << c.name;
        // Swapping the operands must flip the sign, and 0 stays 0. Sorting depends on this
        // symmetry.
        EXPECT_EQ(c.b.Compare(c.a), -c.expected) << c.name << " (reversed)";
    }
    // VariantBase orders the same texts the other way: the shorter first.
    EXPECT_TRUE(static_cast<const VariantBase&>(Text("b")).IsLess(static_cast<const VariantBase&>(Text("aa"))));

    // Arrays element by element, with the text rule inside.
    VariantEx first[2] = {Text("b"), Value(int32_t{1})};
    VariantEx second[2] = {Text("aa"), Value(int32_t{1})};
    VariantEx a;
    VariantEx c;
    a.SetArray(first, 2);
    c.SetArray(second, 2);
    EXPECT_EQ(a.Compare(c), 1);
    EXPECT_EQ(a.Compare(a), 0);
}

TEST(VariantEx, AppendRecordCreatesOrGrowsTheBuffer)
{
    RCPtr<LIBuffer> buffer;
    // A record is a 12-byte header followed by the payload, so an int32 takes 12 + 4 = 16 bytes,
    // which is also the return value. The null buffer is created by the call.
    EXPECT_EQ(Value(int32_t{7}).AppendRecord(buffer, 0), 16);
    ASSERT_TRUE(buffer);
    const auto* data = static_cast<const uint8_t*>(buffer->GetData());
    EXPECT_EQ(Bytes(data, data + buffer->GetSize()), Record(16, 1, K::Int32, LittleEndian(7, 4)));

    // A second record behind the first.
    EXPECT_EQ(Text("ab").AppendRecord(buffer, 16), 15);
    ASSERT_EQ(buffer->GetSize(), 31u);
    // The pointer is fetched again because growing the buffer from 16 to 16 + 15 = 31 bytes may
    // have put its data elsewhere. The 15 are the header plus "ab" and its zero.
    data = static_cast<const uint8_t*>(buffer->GetData());
    EXPECT_EQ(Bytes(data + 16, data + 31), Record(15, 1, K::Text, {'a', 'b', 0}));
    // A buffer larger than needed is written in place, its size kept.
    EXPECT_EQ(Value(true).AppendRecord(buffer, 0), 13);
    EXPECT_EQ(buffer->GetSize(), 31u);
}
