/*
 * Checks that values turn into byte records and come back unchanged, and that malformed records
 * are refused or bounded. A record starts with a 12-byte header holding its total size, an
 * encoding and a kind, and the value's bytes follow; an array's bytes are the records of its
 * elements laid end to end. The tests build expected records by hand with the support helpers,
 * compare them with what Serialize writes, then feed good and damaged records to SetFromAADIValue.
 * Element access walks the nested records by their size fields, so much of the checking is about
 * where such a walk must stop. VariantBase, VariantEx and VariantFast are held to the same bytes,
 * and the tables note where VariantFast keeps its state differently.
 */
#include "Device/ZIRurivarov/Utilities/Storage/ValueRecord.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <string>

#include "Device/ZIRurivarov/Utilities/Storage/Tests/VariantTestSupport.h"
#include "Device/ZIRurivarov/Utilities/Storage/VariantBase.h"
#include "Device/ZIRurivarov/Utilities/Storage/VariantEx.h"
#include "Device/ZIRurivarov/Utilities/Storage/VariantFast.h"

using namespace HY;
using namespace VariantTesting;

namespace {

using K = VariantKind;

// Copies the payload out so it can be compared by content. A null pointer gives an empty result,
// so an empty array and an empty value look alike here and their kind has to be checked
// separately.
Bytes DataOf(const IVariant& v)
{
    uint32_t size = 0;
    const auto* data = static_cast<const uint8_t*>(v.GetData(size));
    return data != nullptr ? Bytes(data, data + size) : Bytes{};
}

// Offers the reader exactly as many bytes as the record holds. Tests about a short or an overlong
// buffer call SetFromAADIValue themselves.
int32_t Read(IVariant& v, const Bytes& record)
{
    return v.SetFromAADIValue(record.data(), static_cast<uint32_t>(record.size()));
}

// The array of true, the signed 32-bit 5 and the text abc.
Bytes FortyFiveByteArray()
{
    // With a 12-byte header on each record this is 13 bytes for the bool, 16 for the integer and
    // 16 for the text, whose terminating zero is stored too: 45 in total.
    return Concat({WholeRecord(1, K::Bool, {1}), WholeRecord(1, K::Int32, LittleEndian(5, 4)),
                   WholeRecord(1, K::Text, TextBytes("abc"))});
}

} // namespace

// Each row fills a fresh value and names the exact record it must give. The size in a row is the
// header plus the payload: text ab is 12 + 3 = 15 because its zero byte counts, while an empty
// value and an empty array are a bare header of 12.
TEST(ValueRecord, SerializeWritesFrameworkRecords)
{
    // Must outlive the table, since the reference row's maker captures this array and points at it
    // when it runs.
    const uint8_t referenced[] = {0xAB, 0xCD};
    struct Case {
        const char* name;
        std::function<void(VariantBase&)> make;
        Bytes expected;
    };
    const Case cases[] = {
        {"empty", [](VariantBase&) {}, Record(12, 1, K::Empty)},
        {"empty array", [](VariantBase& v) { v.SetArray(static_cast<const VariantBase*>(nullptr), 0); },
         Record(12, 1, K::Array)},
        {"double 1.5", [](VariantBase& v) { v.Set(1.5); },
         Record(20, 1, K::Double, LittleEndian(std::bit_cast<uint64_t>(1.5), 8))},
        {"bool", [](VariantBase& v) { v.Set(true); }, Record(13, 1, K::Bool, {1})},
        {"int16 -2", [](VariantBase& v) { v.Set(int16_t{-2}); }, Record(14, 1, K::Int16, {0xFE, 0xFF})},
        {"uint32", [](VariantBase& v) { v.Set(uint32_t{0x01020304}); }, Record(16, 1, K::UInt32, {4, 3, 2, 1})},
        {"float", [](VariantBase& v) { v.Set(1.0f); }, Record(16, 1, K::Float, {0, 0, 0x80, 0x3F})},
        {"int64", [](VariantBase& v) { v.Set(int64_t{-2}); }, Record(20, 1, K::Int64, LittleEndian(~uint64_t{1}, 8))},
        {"text", [](VariantBase& v) { v.Set("ab"); }, Record(15, 1, K::Text, {'a', 'b', 0})},
        {"bytes", [](VariantBase& v) { v.SetBytes("\x01\x02\x03", 3); }, Record(15, 1, K::Bytes, {1, 2, 3})},
        {"reference", [&](VariantBase& v) { v.CopyRaw(Reference(referenced, 2)); },
         Record(14, 1, K::Reference, {0xAB, 0xCD})},
    };
    for (const Case& c : cases) {
        VariantBase v;
        c.make(v);
        // The announced size must match the bytes really written, because callers size their
        // buffer from it.
        EXPECT_EQ(v.GetSerializedSize(), c.expected.size()) << c.name;
        EXPECT_EQ(Serialized(v), c.expected) << c.name;
    }
}

// A double needs 12 + 8 = 20 bytes, so 19 is the largest room that must fail. The 0xCC fill shows
// up a header written before the room was checked.
TEST(ValueRecord, SerializeFailsWithoutRoomAndWritesNothing)
{
    VariantBase v;
    v.Set(1.5);
    Bytes out(20, 0xCC);
    EXPECT_EQ(v.Serialize(out.data(), 19), E_FAIL);
    EXPECT_EQ(out, Bytes(20, 0xCC));
    EXPECT_EQ(v.Serialize(nullptr, 100), E_FAIL);
    // On success the return value is the number of bytes written, not S_OK.
    EXPECT_EQ(v.Serialize(out.data(), 20), 20);

    // A reference without bytes has no record.
    const Reference empty(nullptr, 0);
    EXPECT_EQ(empty.Serialize(out.data(), 20), E_FAIL);
}

// Rows differ in how far a bad record gets. One refused by its header leaves the old value alone;
// a scalar whose header is accepted but whose payload has the wrong width has already lost the old
// value and ends up empty. References are a third outcome: their bytes arrive as K::Bytes, yet the
// call still returns E_FAIL. Encoding 0 has its own kind codes, for instance 2 for K::Int32 and 9
// for K::Text.
TEST(ValueRecord, ReadTable)
{
    const int32_t kFail = E_FAIL;
    struct Case {
        const char* name;
        Bytes record;
        uint32_t available; // 0: the record's own size
        int32_t result;
        int32_t kind;
        Bytes data;
    };
    // What a kept value must still hold: the same text that is set before each read, with its
    // terminating zero.
    const Bytes previous = TextBytes("previous");
    const Case cases[] = {
        {"encoding 0 int32 -7", WholeRecord(0, 2, LittleEndian(static_cast<uint32_t>(-7), 4)), 0, S_OK, K::Int32,
         LittleEndian(static_cast<uint32_t>(-7), 4)},
        {"encoding 0 empty", Record(12, 0, 0), 0, S_OK, K::Empty, {}},
        {"encoding 0 bool", WholeRecord(0, 1, {1}), 0, S_OK, K::Bool, {1}},
        {"encoding 0 int64", WholeRecord(0, 3, LittleEndian(9, 8)), 0, S_OK, K::Int64, LittleEndian(9, 8)},
        {"encoding 0 float", WholeRecord(0, 4, {0, 0, 0x80, 0x3F}), 0, S_OK, K::Float, {0, 0, 0x80, 0x3F}},
        {"encoding 0 double", WholeRecord(0, 5, LittleEndian(1, 8)), 0, S_OK, K::Double, LittleEndian(1, 8)},
        {"encoding 0 bytes", WholeRecord(0, 8, {7, 8}), 0, S_OK, K::Bytes, {7, 8}},
        {"encoding 0 text", WholeRecord(0, 9, TextBytes("hi")), 0, S_OK, K::Text, TextBytes("hi")},
        {"encoding 0 array", WholeRecord(0, 10, Record(12, 1, 0)), 0, S_OK, K::Array, Record(12, 1, 0)},
        {"a first reference arrives as a copy of its bytes", WholeRecord(0, 6, {1, 2}), 0, kFail, K::Bytes, {1, 2}},
        {"a second reference too", WholeRecord(1, K::Reference2, {3}), 0, kFail, K::Bytes, {3}},
        {"encoding 1 uint16", WholeRecord(1, K::UInt16, {1, 2}), 0, S_OK, K::UInt16, {1, 2}},
        {"empty array", Record(12, 1, K::Array), 0, S_OK, K::Array, {}},
        {"scalar of the wrong size empties the value", WholeRecord(1, K::Int32, {1, 2}), 0, kFail, K::Empty, {}},
        {"size 12 and kind 9 keeps the value", Record(12, 1, K::Double), 0, kFail, K::Text, previous},
        {"size 12 and kind 14 keeps the value", Record(12, 1, K::Bytes), 0, kFail, K::Text, previous},
        {"11 bytes available", Record(12, 1, K::Empty), 11, kFail, K::Text, previous},
        {"size above the bytes available", Record(13, 1, K::Bool, {1}), 12, kFail, K::Text, previous},
        {"encoding 2", WholeRecord(2, K::Bool, {1}), 0, kFail, K::Text, previous},
        {"kind 17", WholeRecord(1, 17, {1}), 0, kFail, K::Text, previous},
        {"encoding 0 code 11", WholeRecord(0, 11, {1}), 0, kFail, K::Text, previous},
        {"empty kind with value bytes", WholeRecord(1, K::Empty, {1}), 0, kFail, K::Text, previous},
        // A size below the header would give the value a negative length.
        {"size 0", Record(0, 1, K::Bytes, Bytes(20)), 0, kFail, K::Text, previous},
        {"size 5", Record(5, 1, K::Text, Bytes(20)), 0, kFail, K::Text, previous},
    };
    for (const Case& c : cases) {
        // Three fresh values are made per pass and one is used, so nothing carries over from one
        // row or implementation to the next.
        for (int implementation = 0; implementation < 3; ++implementation) {
            VariantBase plain;
            VariantEx ex;
            VariantFast fast;
            IVariant* v = implementation == 0 ? static_cast<IVariant*>(&plain)
                          : implementation == 1 ? static_cast<IVariant*>(&ex)
                                                : static_cast<IVariant*>(&fast);
            SCOPED_TRACE(std::string(c.name) + " in implementation " + std::to_string(implementation));
            // Gives a refused record something to preserve; on a new value, kept and emptied could
            // not be told apart.
            v->Set("previous");
            const uint32_t available = c.available != 0 ? c.available : static_cast<uint32_t>(c.record.size());
            EXPECT_EQ(v->SetFromAADIValue(c.record.data(), available), c.result);
            // VariantFast reads into a temporary and copies whatever it got,
            // so a refused record leaves it empty.
            const bool kept = c.kind == K::Text && c.result < 0;
            // A failed row that expects K::Text is by construction one that keeps the old value. A
            // new row that fails with a text of its own would be mistaken for such a row.
            if (implementation == 2 && kept) {
                EXPECT_EQ(v->GetType(), K::Empty);
                continue;
            }
            EXPECT_EQ(v->GetType(), c.kind);
            // A VariantFast array is a node tree: its records show in its own record.
            if (implementation == 2 && c.kind == K::Array)
                EXPECT_EQ(Serialized(*v), WholeRecord(1, K::Array, c.data));
            else
                EXPECT_EQ(DataOf(*v), c.data);
        }
    }
    // A null pointer is refused even when the length claims there are bytes.
    VariantBase v;
    EXPECT_EQ(v.SetFromAADIValue(nullptr, 100), E_FAIL);
}

// The record claims 15 bytes, so its text is the three bytes abc, though the block runs on with d,
// e and a zero. Reading up to the next zero byte would give abcde.
TEST(ValueRecord, TextIsBoundedByItsRecord)
{
    // Has to exist before the read, as it collects the lines reported while it is alive.
    ReportCapture reports;
    // The record's text has no zero byte, and bytes follow it in the block.
    Bytes block = Concat({Record(15, 1, K::Text, {'a', 'b', 'c'}), Bytes{'d', 'e', 0}});
    VariantBase v;
    EXPECT_EQ(v.SetFromAADIValue(block.data(), static_cast<uint32_t>(block.size())), S_OK);
    EXPECT_STREQ(v.GetText(), "abc");
    // Three characters plus a zero added by the reader, which is why the stored size exceeds the
    // record's payload.
    EXPECT_EQ(DataOf(v).size(), 4u);
    ASSERT_EQ(reports.Lines().size(), 1u);
    EXPECT_NE(reports.Lines()[0].find("text without a terminating zero"), std::string::npos);

    // A text ends at its first zero byte.
    EXPECT_EQ(Read(v, WholeRecord(1, K::Text, {'a', 0, 'b', 0})), S_OK);
    EXPECT_STREQ(v.GetText(), "a");
    EXPECT_EQ(DataOf(v).size(), 2u);
    // Still one line: this payload contains a zero byte, so nothing new is reported.
    EXPECT_EQ(reports.Lines().size(), 1u);
}

// Follows one array from its elements to its bytes and back.
TEST(ValueRecord, ArrayOfThreeElementsIs45Bytes)
{
    VariantBase elements[3];
    elements[0].Set(true);
    elements[1].Set(int32_t{5});
    elements[2].Set("abc");
    VariantBase array;
    EXPECT_EQ(&array.SetArray(elements, 3), &array);
    EXPECT_EQ(array.GetType(), K::Array);
    EXPECT_EQ(DataOf(array), FortyFiveByteArray());
    EXPECT_EQ(array.GetElementCount(), 3u);
    // The 45 bytes of elements plus the array's own 12-byte header.
    EXPECT_EQ(array.GetSerializedSize(), 57u);

    VariantBase out;
    EXPECT_EQ(array.GetAt(1, out), S_OK);
    EXPECT_EQ(out.GetType(), K::Int32);
    EXPECT_EQ(out.ToInt32(), 5);
    EXPECT_EQ(array.GetAt(2, out), S_OK);
    EXPECT_STREQ(out.GetText(), "abc");
    // An index past the end gives -1 rather than E_FAIL, and also empties the output, so a caller
    // that ignores the result doesn't see the previous element.
    EXPECT_EQ(array.GetAt(3, out), -1);
    EXPECT_TRUE(out.IsEmpty());

    // Elements of any implementation give the same records.
    VariantFast fast;
    fast.Set(int32_t{5});
    VariantEx text;
    text.Set("abc");
    // Pointers to the interface allow one array to be built from different implementations, as
    // long as they serialize alike.
    const IVariant* mixed[3] = {&elements[0], &fast, &text};
    VariantEx fromMixed;
    EXPECT_EQ(fromMixed.SetArray(mixed, 3), K::Array);
    EXPECT_EQ(DataOf(fromMixed), FortyFiveByteArray());

    // A scalar has no elements.
    EXPECT_EQ(elements[1].GetElementCount(), 0u);
    EXPECT_EQ(elements[1].GetAt(0, out), -1);
}

// An element that is itself an array must come back with its own records intact. The later steps
// let source and destination be the same object, where the old block may not be given up before
// the needed bytes are taken from it.
TEST(ValueRecord, NestedArraysComeBackAsArrays)
{
    VariantBase inner[2];
    inner[0].Set(int8_t{-1});
    inner[1].Set("x");
    VariantBase outer[2];
    outer[0].SetArray(inner, 2);
    outer[1].Set(2.0);
    VariantBase array;
    array.SetArray(outer, 2);

    VariantBase element;
    ASSERT_EQ(array.GetAt(0, element), S_OK);
    EXPECT_TRUE(element.IsArray());
    EXPECT_EQ(element.GetElementCount(), 2u);
    VariantBase leaf;
    ASSERT_EQ(element.GetAt(1, leaf), S_OK);
    EXPECT_STREQ(leaf.GetText(), "x");

    // An element read into the array itself replaces it.
    ASSERT_EQ(array.GetAt(0, array), S_OK);
    EXPECT_TRUE(array.IsEqual(outer[0]));

    // An array that holds itself holds its value from before the change.
    VariantBase self;
    self.Set(int32_t{7});
    // The value being changed is also its own first element, so its int32 7 must be serialized
    // before the array replaces it.
    const VariantBase* items[2] = {&self, &inner[1]};
    self.SetArray(items, 2);
    EXPECT_EQ(self.GetElementCount(), 2u);
    ASSERT_EQ(self.GetAt(0, leaf), S_OK);
    EXPECT_EQ(leaf.ToInt32(), 7);
}

// Each row damages the element records inside an outer record that is itself well formed. Count is
// the number of good elements ahead of the damage, which are still readable afterwards.
TEST(ValueRecord, MalformedArraysEndTheWalkAndAreReported)
{
    const Bytes good = WholeRecord(1, K::Int32, LittleEndian(3, 4));
    struct Case {
        const char* name;
        Bytes elements;
        uint32_t count;
        const char* reason;
    };
    const Case cases[] = {
        {"size 0 would loop for ever", Record(0, 1, K::Empty), 0, "element size below the header"},
        {"size 5", Concat({good, Record(5, 1, K::Empty)}), 1, "element size below the header"},
        {"size past the block", Concat({good, Record(200, 1, K::Bytes, {1, 2, 3})}), 1, "element runs past the array"},
        {"huge size", Concat({Record(0xFFFFFFF0u, 1, K::Bytes), good}), 0, "element runs past the array"},
        {"trailing bytes", Concat({good, Bytes{1, 2, 3}}), 1, "array ends inside a record header"},
        {"trailing size field", Concat({good, Bytes{20, 0, 0, 0, 1, 0}}), 1, "array ends inside a record header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportCapture reports;
        const Bytes record = WholeRecord(1, K::Array, c.elements);
        VariantEx v;
        // The array is kept as it came; the walks over it stop at the bad record.
        EXPECT_EQ(Read(v, record), S_OK);
        // Reading alone produces the report, before a walk is asked for, and only one line even
        // though the array has just one bad spot.
        ASSERT_EQ(reports.Lines().size(), 1u);
        EXPECT_NE(reports.Lines()[0].find(c.reason), std::string::npos) << reports.Lines()[0];
        EXPECT_EQ(v.GetElementCount(), c.count);
        VariantEx element;
        // The index equal to the count is the bad record itself, so it must be treated as past the
        // end.
        EXPECT_EQ(v.GetAt(c.count, element), -1);
        if (c.count > 0) {
            EXPECT_EQ(v.GetAt(0, element), S_OK);
            EXPECT_EQ(element.ToInt32(), 3);
        }
        // Comparing and printing walk the elements too; these calls check that they finish on
        // damaged data, and that a value is not below itself.
        EXPECT_FALSE(v.IsLess(v));
        EXPECT_FALSE(v.ToNarrowString().IsEmpty());
        // VariantFast turns the elements into nodes while reading, and must keep the same good
        // prefix as the walk over raw bytes.
        VariantFast fast;
        EXPECT_EQ(Read(fast, record), S_OK);
        EXPECT_EQ(fast.GetElementCount(), c.count);
    }
}

TEST(ValueRecord, AnElementWithoutARecordEndsTheArray)
{
    // A reference without bytes cannot be serialized; its place in the array
    // is zeroed, so that the walk ends there instead of reading stale bytes.
    VariantBase first;
    first.Set(int32_t{1});
    const Reference missing(nullptr, 0);
    VariantBase last;
    last.Set(int32_t{2});
    const VariantBase* elements[3] = {&first, &missing, &last};
    VariantBase array;
    array.SetArray(elements, 3);
    EXPECT_EQ(DataOf(array).size(), 16u + 12u + 16u);
    // The zeroed header has size 0, below the 12 a record needs. The walk stops there, so the
    // third element's 16 bytes are stored but cannot be reached.
    EXPECT_EQ(array.GetElementCount(), 1u);
    VariantBase out;
    EXPECT_EQ(array.GetAt(0, out), S_OK);
    EXPECT_EQ(out.ToInt32(), 1);
}

// Three generators with one seed draw the same sequence, so the implementations receive equal
// values and must serialize to identical bytes. Reading those bytes back must restore both the
// value and the record. The traced seed is enough to repeat a failure.
TEST(ValueRecord, RandomNestedValuesRoundTripInEveryImplementation)
{
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        Random forPlain(seed);
        Random forEx(seed);
        Random forFast(seed);
        VariantBase plain;
        VariantEx ex;
        VariantFast fast;
        FillRandom(plain, forPlain, 3);
        FillRandom(ex, forEx, 3);
        FillRandom(fast, forFast, 3);

        const Bytes bytes = Serialized(plain);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(Serialized(ex), bytes);
        EXPECT_EQ(Serialized(fast), bytes);

        VariantBase plainBack;
        VariantEx exBack;
        VariantFast fastBack;
        // Each implementation reads the record written by VariantBase, which also covers exchange
        // between implementations.
        ASSERT_EQ(Read(plainBack, bytes), S_OK);
        ASSERT_EQ(Read(exBack, bytes), S_OK);
        ASSERT_EQ(Read(fastBack, bytes), S_OK);
        EXPECT_TRUE(plainBack.IsEqual(plain));
        EXPECT_TRUE(exBack.IsEqual(ex));
        EXPECT_TRUE(fastBack.IsEqual(fast));
        EXPECT_EQ(Serialized(plainBack), bytes);
        EXPECT_EQ(Serialized(fastBack), bytes);
        EXPECT_EQ(plainBack.GetElementCount(), fast.GetElementCount());
    }
}
