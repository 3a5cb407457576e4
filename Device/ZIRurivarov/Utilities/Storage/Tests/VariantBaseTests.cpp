/*
 * Pins down how VariantBase stores, converts, compares and copies its values. Most tests are
 * tables: a maker lambda fills a value, then the stored kind, bytes or converted results are
 * checked against literals. Scalars sit inside the object, while texts, byte sequences and arrays
 * own a block obtained through Allocate and given back through Free. The last tests therefore turn
 * to ownership: copies from the same and from other implementations, self-assignment, and a
 * subclass that counts live blocks. Array elements are stored as serialized records, so their
 * sizes include a 12-byte header each.
 */
#include "Device/ZIRurivarov/Utilities/Storage/VariantBase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "Device/ZIRurivarov/Utilities/Storage/Tests/VariantTestSupport.h"
#include "Device/ZIRurivarov/Utilities/Storage/VariantEx.h"
#include "Device/ZIRurivarov/Utilities/Storage/VariantFast.h"

using namespace HY;
using VariantTesting::Reference;

namespace {

using K = VariantKind;
using Maker = std::function<void(VariantBase&)>;

// Also what int64 -1 becomes as an unsigned 64-bit value; the tables write -2 as kU64Max - 1 and
// so on.
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
// One byte more than the widest integer target, so the ninth must be ignored by the conversions.
const uint8_t kNineBytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
// Read as little-endian this is 0x7FFF, or 32767, while its low byte alone is -1 as an int8.
const uint8_t kTwoBytes[] = {0xFF, 0x7F};

// Returns by value, so a text or array made here must survive the end of the function with a block
// of its own.
VariantBase Make(const Maker& make)
{
    VariantBase v;
    make(v);
    return v;
}

// The element vector is gone once this returns. That works because SetArray writes the elements
// into the array's own block as records instead of pointing at them.
VariantBase ArrayOf(std::initializer_list<Maker> makers)
{
    std::vector<VariantBase> elements;
    for (const Maker& make : makers)
        elements.push_back(Make(make));
    VariantBase v;
    v.SetArray(elements.data(), static_cast<uint32_t>(elements.size()));
    return v;
}

// Rows fill this by position, so a field moved or inserted here silently shifts the expected
// values of the rows, many of which would still compile.
struct ConversionCase {
    const char* name;
    Maker make;
    bool toBool;
    int8_t toInt8;
    uint8_t toUInt8;
    int16_t toInt16;
    uint16_t toUInt16;
    int32_t toInt32;
    uint32_t toUInt32;
    int64_t toInt64;
    uint64_t toUInt64;
    float toFloat;
    double toDouble;
};

} // namespace

// Size starts at 99 to prove that GetData writes 0 on an empty value instead of leaving the output
// untouched.
TEST(VariantBase, NewValueIsEmptyAndReadsAsNothing)
{
    VariantBase v;
    EXPECT_EQ(v.GetType(), K::Empty);
    EXPECT_TRUE(v.IsEmpty());
    EXPECT_TRUE(v.IsScalar());
    EXPECT_FALSE(v.IsArray());
    EXPECT_FALSE(v.ToBool());
    EXPECT_EQ(v.ToInt64(), 0);
    EXPECT_EQ(v.ToDouble(), 0.0);
    uint32_t size = 99;
    EXPECT_EQ(v.GetData(size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(v.GetText(), nullptr);
}

// Narrowing keeps the low bits: uint32 4000000000 is 0xEE6B2800, whose low 16 bits are 0x2800 =
// 10240 and whose low byte is 0. Floating values are rounded first, so 300.7 becomes 301 = 0x12D
// and then 0x2D = 45 as an int8. A text converts to its length, not to the number it spells.
// Arrays read as 0 but are true when they have elements.
TEST(VariantBase, ConversionTable)
{
    const ConversionCase cases[] = {
        {"empty", [](VariantBase&) {}, false, 0, 0, 0, 0, 0, 0, 0, 0, 0.0f, 0.0},
        {"bool true", [](VariantBase& v) { v.Set(true); }, true, 1, 1, 1, 1, 1, 1, 1, 1, 1.0f, 1.0},
        {"int8 -1", [](VariantBase& v) { v.Set(int8_t{-1}); }, true, -1, 255, -1, 255, -1, 4294967295u, -1, kU64Max,
         -1.0f, -1.0},
        {"uint8 200", [](VariantBase& v) { v.Set(uint8_t{200}); }, true, -56, 200, 200, 200, 200, 200, 200, 200,
         200.0f, 200.0},
        {"int16 -2", [](VariantBase& v) { v.Set(int16_t{-2}); }, true, -2, 254, -2, 65534, -2, 4294967294u, -2,
         kU64Max - 1, -2.0f, -2.0},
        {"uint16 65535", [](VariantBase& v) { v.Set(uint16_t{65535}); }, true, -1, 255, -1, 65535, 65535, 65535, 65535,
         65535, 65535.0f, 65535.0},
        {"int32 -5", [](VariantBase& v) { v.Set(int32_t{-5}); }, true, -5, 251, -5, 65531, -5, 4294967291u, -5,
         kU64Max - 4, -5.0f, -5.0},
        {"uint32 4e9", [](VariantBase& v) { v.Set(uint32_t{4000000000u}); }, true, 0, 0, 10240, 10240, -294967296,
         4000000000u, 4000000000, 4000000000u, 4e9f, 4e9},
        {"float 2.5", [](VariantBase& v) { v.Set(2.5f); }, true, 3, 3, 3, 3, 3, 3, 3, 3, 2.5f, 2.5},
        {"double -2.5", [](VariantBase& v) { v.Set(-2.5); }, true, -3, 253, -3, 65533, -3, 4294967293u, -3,
         kU64Max - 2, -2.5f, -2.5},
        {"double 300.7", [](VariantBase& v) { v.Set(300.7); }, true, 45, 45, 301, 301, 301, 301, 301, 301, 300.7f,
         300.7},
        {"double 0.0", [](VariantBase& v) { v.Set(0.0); }, false, 0, 0, 0, 0, 0, 0, 0, 0, 0.0f, 0.0},
        {"int64 -1", [](VariantBase& v) { v.Set(int64_t{-1}); }, true, -1, 255, -1, 65535, -1, 4294967295u, -1,
         kU64Max, -1.0f, -1.0},
        {"uint64 2^32+5", [](VariantBase& v) { v.Set(uint64_t{0x100000005}); }, true, 5, 5, 5, 5, 5, 5, 0x100000005,
         0x100000005, 4294967301.0f, 4294967301.0},
        {"text abc", [](VariantBase& v) { v.Set("abc"); }, true, 3, 3, 3, 3, 3, 3, 3, 3, 3.0f, 3.0},
        {"empty text", [](VariantBase& v) { v.Set(""); }, false, 0, 0, 0, 0, 0, 0, 0, 0, 0.0f, 0.0},
        {"9 bytes", [](VariantBase& v) { v.SetBytes(kNineBytes, 9); }, true, 1, 1, 0x0201, 0x0201, 0x04030201,
         0x04030201, 0x0807060504030201, 0x0807060504030201, 67305985.0f, 578437695752307201.0},
        // A block shorter than the target reads its missing high bytes as zero.
        {"2 bytes", [](VariantBase& v) { v.SetBytes(kTwoBytes, 2); }, true, -1, 255, 32767, 32767, 32767, 32767, 32767,
         32767, 32767.0f, 32767.0},
        {"array", [](VariantBase& v) { v = ArrayOf({[](VariantBase& e) { e.Set(int32_t{1}); }}); }, true, 0, 0, 0, 0,
         0, 0, 0, 0, 0.0f, 0.0},
        {"empty array", [](VariantBase& v) { v.SetArray(static_cast<const VariantBase*>(nullptr), 0); }, false, 0, 0,
         0, 0, 0, 0, 0, 0, 0.0f, 0.0},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Const on purpose: reading a value in another type must not change what is stored.
        const VariantBase v = Make(c.make);
        EXPECT_EQ(v.ToBool(), c.toBool);
        EXPECT_EQ(v.ToInt8(), c.toInt8);
        EXPECT_EQ(v.ToUInt8(), c.toUInt8);
        EXPECT_EQ(v.ToInt16(), c.toInt16);
        EXPECT_EQ(v.ToUInt16(), c.toUInt16);
        EXPECT_EQ(v.ToInt32(), c.toInt32);
        EXPECT_EQ(v.ToUInt32(), c.toUInt32);
        EXPECT_EQ(v.ToInt64(), c.toInt64);
        EXPECT_EQ(v.ToUInt64(), c.toUInt64);
        // Exact comparison is intended, as both sides are rounded to the same float. For nine
        // bytes the float comes from the low four, 0x04030201 = 67305985, and the double from the
        // low eight.
        EXPECT_EQ(v.ToFloat(), c.toFloat);
        EXPECT_EQ(v.ToDouble(), c.toDouble);
    }
}

// Halves move away from zero, so -2.5 gives -3 and -0.5 gives -1, where truncation would give -2
// and 0.
TEST(VariantBase, FloatingValuesRoundHalfAwayFromZero)
{
    VariantBase v;
    v.Set(0.1);
    EXPECT_EQ(v.ToFloat(), 0.1f);
    for (const auto& [value, rounded] : {std::pair{2.5, 3}, {-2.5, -3}, {2.4999, 2}, {-0.4, 0}, {-0.5, -1}}) {
        v.Set(value);
        EXPECT_EQ(v.ToInt32(), rounded) << value;
        EXPECT_EQ(v.ToInt64(), rounded) << value;
    }
    // The 64-bit conversions of a float round in single precision (where
    // 16777215.5 is not representable), the narrower ones in double.
    v.Set(16777215.0f);
    // 16777215 is 2^24 - 1. Adding a half lands midway between two floats, and the tie goes to the
    // even one, 16777216.
    EXPECT_EQ(v.ToInt64(), 16777216);
    EXPECT_EQ(v.ToInt32(), 16777215);
    // Values outside the target, and NaN, give something without trapping.
    for (double wild : {1e300, -1e300, std::nan("")}) {
        // The results are discarded because no particular value is promised; reaching the end of
        // the loop is the check.
        v.Set(wild);
        (void)v.ToInt8();
        (void)v.ToInt32();
        (void)v.ToUInt32();
        (void)v.ToInt64();
        (void)v.ToUInt64();
    }
    // NaN is true since it does not compare equal to zero.
    v.Set(std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE(v.ToBool());
}

// The kind decides first: unsigned kinds, bool and text are not negative whatever their bits or
// characters, so the text -1 gives false. Floating kinds are asked whether they are below zero,
// which is false for both -0.0 and NaN.
TEST(VariantBase, IsNegativeBySignOfTheStoredKind)
{
    const std::pair<Maker, bool> cases[] = {
        {[](VariantBase& v) { v.Set(int8_t{-1}); }, true},
        {[](VariantBase& v) { v.Set(uint8_t{200}); }, false},
        {[](VariantBase& v) { v.Set(int16_t{-2}); }, true},
        {[](VariantBase& v) { v.Set(int32_t{-5}); }, true},
        {[](VariantBase& v) { v.Set(uint32_t{4000000000u}); }, false},
        {[](VariantBase& v) { v.Set(-0.0f); }, false},
        {[](VariantBase& v) { v.Set(-0.25f); }, true},
        {[](VariantBase& v) { v.Set(std::nan("")); }, false},
        {[](VariantBase& v) { v.Set(-2.5); }, true},
        {[](VariantBase& v) { v.Set(std::numeric_limits<int64_t>::min()); }, true},
        {[](VariantBase& v) { v.Set(kU64Max); }, false},
        {[](VariantBase& v) { v.Set("-1"); }, false},
        {[](VariantBase& v) { v.Set(true); }, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(Make(cases[i].first).IsNegative(), cases[i].second) << "case " << i;
}

// Each setter runs over an older text, so the kind and size must be replaced as well as the bytes.
// The width of abc is 4 because the terminating zero is stored.
TEST(VariantBase, SettersReturnTheirKindAndStoreTheWidthOfIt)
{
    const std::tuple<Maker, int32_t, uint32_t> cases[] = {
        {[](VariantBase& v) { v.Set(true); }, K::Bool, 1},
        {[](VariantBase& v) { v.Set(int8_t{1}); }, K::Int8, 1},
        {[](VariantBase& v) { v.Set(uint8_t{1}); }, K::UInt8, 1},
        {[](VariantBase& v) { v.Set(int16_t{1}); }, K::Int16, 2},
        {[](VariantBase& v) { v.Set(uint16_t{1}); }, K::UInt16, 2},
        {[](VariantBase& v) { v.Set(int32_t{1}); }, K::Int32, 4},
        {[](VariantBase& v) { v.Set(uint32_t{1}); }, K::UInt32, 4},
        {[](VariantBase& v) { v.Set(1.0f); }, K::Float, 4},
        {[](VariantBase& v) { v.Set(1.0); }, K::Double, 8},
        {[](VariantBase& v) { v.Set(int64_t{1}); }, K::Int64, 8},
        {[](VariantBase& v) { v.Set(uint64_t{1}); }, K::UInt64, 8},
        {[](VariantBase& v) { v.Set("abc"); }, K::Text, 4},
        {[](VariantBase& v) { v.SetBytes("xyz", 3); }, K::Bytes, 3},
    };
    for (const auto& [make, kind, width] : cases) {
        VariantBase v;
        v.Set("previous value");
        make(v);
        EXPECT_EQ(v.GetType(), kind);
        uint32_t size = 0;
        EXPECT_NE(v.GetData(size), nullptr);
        EXPECT_EQ(size, width) << kind;
    }
    VariantBase v;
    EXPECT_EQ(v.Set("abc"), K::Text);
    EXPECT_STREQ(v.GetText(), "abc");
    EXPECT_EQ(v.Set(int8_t{-1}), K::Int8);
    EXPECT_EQ(v.GetText(), nullptr);
    // The bytes above the width stay zero: a wider read sees the value zero-extended.
    uint32_t size = 0;
    uint64_t payload = 0;
    // Copies eight bytes although size says one, relying on scalars being kept in an eight-byte
    // field. Int8 -1 must read 0xFF here; a sign-extended store, or leftovers of the earlier text,
    // would set higher bytes.
    std::memcpy(&payload, v.GetData(size), 8);
    EXPECT_EQ(payload, 0xFFu);
}

// GetRawData is the narrower accessor: for K::Reference2 and arrays it gives null and size 0 where
// GetData gives the bytes. The array's 13 bytes are one bool record, a 12-byte header plus 1.
TEST(VariantBase, RawDataLeavesOutSecondReferencesAndArrays)
{
    const uint8_t bytes[] = {1, 2, 3};
    const Reference first(bytes, 3, K::Reference);
    const Reference second(bytes, 3, K::Reference2);
    const VariantBase array = ArrayOf({[](VariantBase& e) { e.Set(true); }});
    uint32_t size = 0;
    EXPECT_EQ(first.GetRawData(size), bytes);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(second.GetData(size), bytes);
    EXPECT_EQ(second.GetRawData(size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_NE(array.GetData(size), nullptr);
    EXPECT_EQ(size, 13u);
    EXPECT_EQ(array.GetRawData(size), nullptr);
    // A reference is true while it points somewhere, and reads its bytes.
    EXPECT_TRUE(first.ToBool());
    // The three bytes are read little-endian and the missing fourth counts as zero, giving
    // 0x00030201.
    EXPECT_EQ(first.ToInt32(), 0x030201);
}

// Kind is part of equality, so int32 5 differs from uint32 5 although Compare may rank values of
// different kinds as level. Byte sequences of length 0 are equal whether they were set from null
// or from a real pointer.
TEST(VariantBase, EqualityNeedsTheSameKindAndValue)
{
    const uint8_t bytes[] = {1, 2, 3};
    const std::tuple<Maker, Maker, bool> cases[] = {
        {[](VariantBase&) {}, [](VariantBase&) {}, true},
        {[](VariantBase& v) { v.Set(int32_t{5}); }, [](VariantBase& v) { v.Set(int32_t{5}); }, true},
        {[](VariantBase& v) { v.Set(int32_t{5}); }, [](VariantBase& v) { v.Set(uint32_t{5}); }, false},
        {[](VariantBase& v) { v.Set(int16_t{-1}); }, [](VariantBase& v) { v.Set(int16_t{1}); }, false},
        {[](VariantBase& v) { v.Set(std::nanf("")); }, [](VariantBase& v) { v.Set(std::nanf("")); }, false},
        {[](VariantBase& v) { v.Set(0.0); }, [](VariantBase& v) { v.Set(-0.0); }, true},
        {[](VariantBase& v) { v.Set("abc"); }, [](VariantBase& v) { v.Set("abc"); }, true},
        {[](VariantBase& v) { v.Set("abc"); }, [](VariantBase& v) { v.Set("abd"); }, false},
        {[](VariantBase& v) { v.SetBytes("ab", 2); }, [](VariantBase& v) { v.SetBytes("ab", 2); }, true},
        {[](VariantBase& v) { v.SetBytes("ab", 2); }, [](VariantBase& v) { v.SetBytes("ab", 1); }, false},
        {[](VariantBase& v) { v.SetBytes(nullptr, 0); }, [](VariantBase& v) { v.SetBytes("x", 0); }, true},
        {[&](VariantBase& v) { v.CopyRaw(Reference(bytes, 3)); }, [&](VariantBase& v) { v.CopyRaw(Reference(bytes, 3)); },
         true},
        {[&](VariantBase& v) { v.CopyRaw(Reference(bytes, 3)); }, [&](VariantBase& v) { v.CopyRaw(Reference(bytes, 2)); },
         false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const VariantBase a = Make(std::get<0>(cases[i]));
        const VariantBase b = Make(std::get<1>(cases[i]));
        EXPECT_EQ(a.IsEqual(b), std::get<2>(cases[i])) << "case " << i;
    }
    // Comparing a value with itself must still look at the content; a shortcut on equal addresses
    // would return true for NaN.
    VariantBase nan;
    nan.Set(std::nan(""));
    EXPECT_FALSE(nan.IsEqual(nan));
}

// Compare gives an order across kinds, with results of exactly -1, 0 or 1. A zero doesn't imply
// IsEqual: float 1.5 ranks level with int64 2, and NaN level with 1. Texts and byte sequences go
// by length before content, so b comes before aa. Content is signed for text and unsigned for
// bytes, which is why 0xC3 is below a in one and above it in the other.
TEST(VariantBase, CompareOrdersMixedKinds)
{
    const VariantBase empty;
    // The argument's type selects the Set overload and thus the stored kind, hence the explicit
    // int64_t{...} and similar in the rows.
    const auto value = [](auto x) {
        VariantBase v;
        v.Set(x);
        return v;
    };
    const auto bytes = [](std::initializer_list<uint8_t> list) {
        VariantBase v;
        v.SetBytes(std::data(list), static_cast<uint32_t>(list.size()));
        return v;
    };
    // Fills a vector of values first because SetArray needs them side by side in memory.
    const auto ints = [](std::initializer_list<int32_t> list) {
        std::vector<VariantBase> elements(list.size());
        size_t i = 0;
        for (int32_t x : list)
            elements[i++].Set(x);
        VariantBase v;
        v.SetArray(elements.data(), static_cast<uint32_t>(elements.size()));
        return v;
    };
    struct Case {
        const char* name;
        VariantBase a;
        VariantBase b;
        int32_t expected;
    };
    const Case cases[] = {
        {"empty vs empty", empty, empty, 0},
        {"empty is below everything", empty, value(int32_t{-100}), -1},
        {"nothing is below empty", value(false), empty, 1},
        {"int64 -1 vs uint64 0: signs", value(int64_t{-1}), value(uint64_t{0}), -1},
        {"float 1.5 vs int64 2: both round to 2", value(1.5f), value(int64_t{2}), 0},
        {"double 3e20 vs uint64 max", value(3e20), value(kU64Max), 1},
        {"int64 min vs double -1e30", value(std::numeric_limits<int64_t>::min()), value(-1e30), 1},
        {"uint64 max vs float 1", value(kU64Max), value(1.0f), 1},
        {"int32 5 vs double 5.5", value(int32_t{5}), value(5.5), -1},
        {"int16 -3 vs uint8 200", value(int16_t{-3}), value(uint8_t{200}), -1},
        {"NaN vs 1", value(std::nan("")), value(1.0), 0},
        {"text abc vs int32 5: 4 bytes vs 8", value("abc"), value(int32_t{5}), -1},
        {"text b vs text aa: shorter first", value("b"), value("aa"), -1},
        {"texts by signed bytes", value("\xC3"), value("a"), -1},
        {"bytes by unsigned bytes", bytes({0xC3}), bytes({0x61}), 1},
        {"shorter bytes first", bytes({9}), bytes({1, 1}), -1},
        {"int8 signed", value(int8_t{-1}), value(int8_t{1}), -1},
        {"uint8 unsigned", value(uint8_t{255}), value(uint8_t{1}), 1},
        {"uint64 unsigned", value(kU64Max), value(uint64_t{1}), 1},
        {"int64 signed", value(int64_t{-2}), value(int64_t{1}), -1},
        {"arrays by first unequal element", ints({1, 2}), ints({1, 3}), -1},
        {"array prefix first", ints({1, 2}), ints({1, 2, 0}), -1},
        {"equal arrays", ints({1, 2}), ints({1, 2}), 0},
        {"array vs scalar by raw bytes", ints({1}), value(int64_t{0}), 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a.Compare(c.b), c.expected) << c.name;
        // Swapping the operands must flip the sign; a zero stays zero, so the NaN row passes as
        // well.
        EXPECT_EQ(c.b.Compare(c.a), -c.expected) << c.name << " (reversed)";
    }
}

// Different addresses alone would not prove independence, so the source is cleared before the copy
// is read.
TEST(VariantBase, CopiesOwnTheirBytes)
{
    VariantBase source;
    source.Set("abc");
    VariantBase copy(source);
    uint32_t size = 0;
    EXPECT_NE(copy.GetData(size), source.GetData(size));
    source.Clear();
    EXPECT_STREQ(copy.GetText(), "abc");

    // A copy onto itself keeps the value.
    EXPECT_EQ(copy.CopyRaw(copy), K::Text);
    copy = copy;
    EXPECT_STREQ(copy.GetText(), "abc");

    // A byte sequence without bytes: the copy must not take the source's
    // block address, or both would free the same block.
    VariantBase noBytes;
    noBytes.SetBytes("x", 0);
    {
        VariantBase other(noBytes);
        EXPECT_EQ(other.GetType(), K::Bytes);
        EXPECT_EQ(other.GetData(size), nullptr);
        EXPECT_TRUE(other.IsEqual(noBytes));
    }
    // Looks at the source again after the copy has been destroyed, to see that the copy's end left
    // it alone.
    EXPECT_EQ(noBytes.GetType(), K::Bytes);
}

// VariantFast stores its value differently, so Assign has to go through the interface and build
// the base's own representation from it.
TEST(VariantBase, AssignTakesAnyImplementation)
{
    VariantFast fast;
    fast.Set("text");
    VariantBase v;
    EXPECT_EQ(v.Assign(fast), K::Text);
    EXPECT_STREQ(v.GetText(), "text");
    // The cast selects construction from the interface and not from a concrete type.
    const VariantBase fromInterface(static_cast<const IVariant&>(fast));
    EXPECT_STREQ(fromInterface.GetText(), "text");

    VariantEx ex;
    ex.Set(int16_t{-4});
    EXPECT_EQ(v.Assign(ex), K::Int16);
    EXPECT_EQ(v.ToInt32(), -4);
    EXPECT_EQ(v.Assign(v), K::Int16);
}

namespace {

// Counts the blocks that pass through Allocate and Free.
class CountingVariant : public VariantBase {
public:
    // Clear has to run here. Once the base destructor starts, virtual calls no longer reach this
    // class, so a block released there would bypass the Free below and leave the count too high.
    ~CountingVariant() override { Clear(); }
    void* Allocate(uint32_t bytes) override
    {
        ++live;
        return VariantBase::Allocate(bytes);
    }
    void Free(void* block) override
    {
        // Free may be handed null when there is no block to give back; counting that would push
        // the number below the blocks really alive.
        if (block != nullptr)
            --live;
        VariantBase::Free(block);
    }
    // Shared by all instances, so the counts in the test hold only while a single CountingVariant
    // is in use and earlier ones have been destroyed.
    static inline int live = 0;
};

} // namespace

// Replaces one owned value by another through each route: text, bytes, raw copy, array and record.
// The count must stay at 1 throughout; 2 would mean the old block was kept, 0 that the new one
// came from elsewhere.
TEST(VariantBase, EveryOwnedBlockGoesThroughAllocateAndFree)
{
    {
        CountingVariant v;
        v.Set("abc");
        EXPECT_EQ(CountingVariant::live, 1);
        v.SetBytes("xy", 2);
        EXPECT_EQ(CountingVariant::live, 1);
        // A plain VariantBase, as are the elements below, so their blocks don't enter the count.
        VariantBase text;
        text.Set("copied");
        v.CopyRaw(text);
        EXPECT_EQ(CountingVariant::live, 1);
        const VariantBase elements[2] = {text, text};
        v.SetArray(elements, 2);
        EXPECT_EQ(CountingVariant::live, 1);
        const auto record = VariantTesting::Serialized(text);
        v.SetFromAADIValue(record.data(), static_cast<uint32_t>(record.size()));
        EXPECT_STREQ(v.GetText(), "copied");
        EXPECT_EQ(CountingVariant::live, 1);
        v.Set(1.0);
        // A double is held inside the object, so storing it must free the old block and allocate
        // none.
        EXPECT_EQ(CountingVariant::live, 0);
        // Leaves a block behind on purpose, so that the final check covers the destructor as well.
        v.Set("again");
    }
    EXPECT_EQ(CountingVariant::live, 0);
}
