/*
 * Covers a variant that holds a reference to a shared node, where copying shares the node and
 * changing a value gives it another node. The tests follow a value from its setters through array
 * access, growth, comparison and printing to its serialized record and back, often using VariantEx
 * or VariantBase as the yardstick. Node addresses show whether something was shared or copied. The
 * last two tests hold the scheme to its promises: readers on other threads keep the value they
 * were given, and an array kept as raw records behaves like the node tree of the same records.
 */
#include "Device/ZIRurivarov/Utilities/Storage/VariantFast.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Device/ZIRurivarov/Utilities/Storage/Tests/VariantTestSupport.h"

using namespace HY;
using namespace VariantTesting;

namespace {

using K = VariantKind;

VariantFast Text(const char* text)
{
    VariantFast v;
    v.Set(text);
    return v;
}

// The stored kind follows from the C++ type of x, so Value(1) is an Int32 and Value(2.5) a double.
// Cases that need another width spell out the type.
template <class T>
VariantFast Value(T x)
{
    VariantFast v;
    v.Set(x);
    return v;
}

// An empty list passes a count of 0 and gives an array without elements, which is not the same as
// an empty value.
VariantFast ArrayOf(std::initializer_list<VariantFast> elements)
{
    return VariantFast(std::data(elements), static_cast<uint32_t>(elements.size()));
}

std::string Narrow(const VariantFast& v)
{
    const NarrowString text = v.ToNarrowString();
    return std::string(text.GetBuffer(), text.GetLength());
}

} // namespace

TEST(VariantFast, DefaultValueReadsTheEmptyValue)
{
    const VariantFast v;
    EXPECT_EQ(v.GetType(), K::Empty);
    EXPECT_TRUE(v.IsEmpty());
    EXPECT_FALSE(v.IsArray());
    EXPECT_EQ(v.GetElementCount(), 0u);
    EXPECT_FALSE(v.ToBool());
    EXPECT_EQ(v.ToInt32(), 0);
    EXPECT_EQ(v.ToDouble(), 0.0);
    EXPECT_EQ(v.GetText(), nullptr);
    // Starts at a value other than 0 so that the check proves GetData wrote the size even though
    // it returned null.
    uint32_t size = 5;
    EXPECT_EQ(v.GetData(size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(Narrow(v), "<empty>");
    EXPECT_EQ(v.GetContents(), nullptr);
}

TEST(VariantFast, CopiesShareTheNodeAndChangesReplaceIt)
{
    VariantFast first;
    EXPECT_EQ(first.Set(int32_t{5}), K::Int32);
    VariantFast copy(first);
    EXPECT_EQ(copy.GetContents(), first.GetContents());
    // One reference for each of the two values; the calls to GetContents here leave no extra
    // reference behind.
    EXPECT_EQ(copy.GetContents()->GetRefCount(), 2);
    // Set gives copy another node instead of writing to the shared one. Were it written in place,
    // first would read 6 as well.
    copy.Set(int32_t{6});
    EXPECT_EQ(first.ToInt32(), 5);
    EXPECT_EQ(copy.ToInt32(), 6);
    copy = first;
    EXPECT_EQ(copy.GetContents(), first.GetContents());
    EXPECT_TRUE(copy.IsEqual(first));
    EXPECT_EQ(VariantFast(int32_t{9}).ToInt32(), 9);

    // Every setter stores its kind, and reads follow VariantEx (texts parse).
    EXPECT_EQ(copy.Set(" 42x"), K::Text);
    EXPECT_EQ(copy.ToInt32(), 42);
    EXPECT_STREQ(copy.GetText(), " 42x");
    EXPECT_EQ(copy.Set(uint16_t{7}), K::UInt16);
    EXPECT_EQ(copy.Set(true), K::Bool);
    EXPECT_EQ(copy.SetBytes("ab", 2), K::Bytes);
    // 'a' is 0x61 and 'b' is 0x62; the first byte is the low one, which gives 0x6261.
    EXPECT_EQ(copy.ToInt16(), 0x6261);
}

TEST(VariantFast, ANodeHoldingAnEmptyValueIsDroppedByGetType)
{
    VariantFast v;
    // The order of the checks matters: the node counts as a value until GetType sees that it holds
    // nothing and lets it go, after which IsEmpty is true.
    v.SetContents(LVariantContents::MakeContents(VariantEx()));
    EXPECT_FALSE(v.IsEmpty());
    EXPECT_EQ(v.GetType(), K::Empty);
    EXPECT_TRUE(v.IsEmpty());
}

TEST(VariantFast, ArraysShareTheirElementsNodes)
{
    const VariantFast a = Text("a");
    const VariantFast b = Value(2.5);
    const VariantFast array = ArrayOf({a, b, VariantFast()});
    EXPECT_EQ(array.GetType(), K::Array);
    EXPECT_TRUE(array.IsArray());
    EXPECT_EQ(array.GetElementCount(), 3u);

    // Holds a value beforehand so that stale contents would be noticed.
    VariantFast out = Text("previous");
    EXPECT_EQ(array.GetAt(1, out), S_OK);
    EXPECT_EQ(out.GetContents(), b.GetContents());
    // An empty element is a missing child.
    EXPECT_EQ(array.GetAt(2, out), E_INVALIDARG);
    EXPECT_TRUE(out.IsEmpty());
    // Refilled because the failed read above has cleared it; otherwise the next check could not
    // tell a cleared result from an untouched one.
    out = a;
    EXPECT_EQ(array.GetAt(3, out), E_INVALIDARG);
    EXPECT_TRUE(out.IsEmpty());
    // An empty value and a scalar have no elements, so index 0 is refused just like an index past
    // the end.
    EXPECT_EQ(VariantFast().GetAt(0, out), E_INVALIDARG);
    EXPECT_EQ(a.GetAt(0, out), E_INVALIDARG);

    // Into another implementation the element is converted.
    VariantBase plain;
    // The cast selects the overload for any IVariant, which copies the element's value because a
    // VariantBase cannot hold a node.
    EXPECT_EQ(array.GetAt(0, static_cast<IVariant&>(plain)), S_OK);
    EXPECT_STREQ(plain.GetText(), "a");
    EXPECT_EQ(array.GetAt(7, static_cast<IVariant&>(plain)), E_INVALIDARG);
    EXPECT_TRUE(plain.IsEmpty());
    EXPECT_EQ(array.GetAt(1).ToDouble(), 2.5);

    // An array of arrays; an element read into the array itself.
    VariantFast outer = ArrayOf({array, a});
    EXPECT_EQ(outer.GetAt(0).GetElementCount(), 3u);
    // The result goes into the array being read. Replacing outer's node drops its reference to the
    // old tree, so the element's node must be held before that happens.
    EXPECT_EQ(outer.GetAt(0, outer), S_OK);
    EXPECT_EQ(outer.GetContents(), array.GetContents());

    // Elements of any implementation.
    VariantBase number;
    number.Set(int8_t{-3});
    // number has to be converted into a new node, while a already has one, which is shared.
    const IVariant* mixed[2] = {&number, &a};
    VariantFast fromMixed;
    EXPECT_EQ(fromMixed.SetArray(mixed, 2), K::Array);
    EXPECT_EQ(fromMixed.GetAt(0).ToInt32(), -3);
    EXPECT_EQ(fromMixed.GetAt(1).GetContents(), a.GetContents());
}

TEST(VariantFast, SetAtGrowsTheArrayWithMissingEntries)
{
    VariantFast v;
    // Index 3 in an empty value makes 4 entries, of which 0 to 2 have no node. Reading them fails,
    // yet each is still written as a 12-byte empty record, so positions survive in the serialized
    // form: 12 + 3 * 12 + 14 = 62 bytes.
    EXPECT_EQ(v.SetAt(3, Text("x")), S_OK);
    EXPECT_EQ(v.GetElementCount(), 4u);
    VariantFast out;
    EXPECT_EQ(v.GetAt(0, out), E_INVALIDARG);
    const Bytes empty = Record(12, 1, K::Empty);
    const Bytes expected =
        WholeRecord(1, K::Array, Concat({empty, empty, empty, WholeRecord(1, K::Text, TextBytes("x"))}));
    EXPECT_EQ(Serialized(v), expected);

    // Other holders of the array keep the array they had.
    const VariantFast before(v);
    v.SetAt(0, Value(int32_t{1}));
    EXPECT_EQ(before.GetAt(0, out), E_INVALIDARG);
    EXPECT_EQ(v.GetAt(0).ToInt32(), 1);

    // An array can hold its own earlier value, without a cycle of nodes.
    v.SetAt(1, v);
    EXPECT_EQ(v.GetAt(1).GetElementCount(), 4u);

    // A value that is not an array is discarded.
    VariantFast scalar = Value(int32_t{5});
    // The 5 does not become an element: the value turns into an array that holds only "y".
    scalar.SetAt(0, Text("y"));
    EXPECT_EQ(scalar.GetElementCount(), 1u);
    EXPECT_STREQ(scalar.GetAt(0).GetText(), "y");
}

TEST(VariantFast, ArrayOfTwoTextsIs41Bytes)
{
    const VariantFast array = ArrayOf({Text("a"), Text("bc")});
    // The array's length covers its own header and its elements: 12 + 14 + 15 = 41, where the
    // texts take 12 + 2 and 12 + 3 bytes with their zeros.
    const Bytes expected = Concat({Record(41, 1, K::Array), Record(14, 1, K::Text, {'a', 0}),
                                   Record(15, 1, K::Text, {'b', 'c', 0})});
    EXPECT_EQ(array.GetSerializedSize(), 41u);
    EXPECT_EQ(Serialized(array), expected);

    VariantFast back;
    EXPECT_EQ(back.SetFromAADIValue(expected.data(), static_cast<uint32_t>(expected.size())), S_OK);
    ASSERT_TRUE(back.IsArray());
    ASSERT_EQ(back.GetElementCount(), 2u);
    ASSERT_NE(back.GetContents()->GetChild(0), nullptr);
    EXPECT_TRUE(back.GetContents()->GetChild(0)->IsValueNode());
    EXPECT_STREQ(back.GetAt(1).GetText(), "bc");
    EXPECT_TRUE(back.IsEqual(array));

    // A failing record leaves the value empty.
    const Bytes bad = Record(14, 1, K::Int32, {1, 2});
    EXPECT_EQ(back.SetFromAADIValue(bad.data(), 14), E_FAIL);
    EXPECT_TRUE(back.IsEmpty());
}

TEST(VariantFast, ReferencesAreNotCarriedOver)
{
    const uint8_t bytes[] = {1, 2};
    VariantFast v;
    EXPECT_EQ(v.CopyRaw(Reference(bytes, 2)), K::Reference);
    EXPECT_EQ(v.GetType(), K::Reference);
    VariantBase destination;
    destination.Set("previous");
    // A reference outside an array is written as an empty value, so the earlier text in
    // destination must be gone as well.
    v.CopyTo(destination);
    EXPECT_TRUE(destination.IsEmpty());
    EXPECT_EQ(Serialized(v), Record(12, 1, K::Empty));

    // Among the elements of an array a reference keeps its bytes, as in the
    // record form CopyTo builds; one without bytes leaves a zeroed place.
    VariantFast none;
    none.CopyRaw(Reference(nullptr, 0));
    const VariantFast array = ArrayOf({v, Value(1), none});
    array.CopyTo(destination);
    // The array takes 12 + 14 + 16 + 12 = 54 bytes. The last 12 are plain zeros and not an empty
    // record, which would carry its own length.
    const Bytes expected = WholeRecord(
        1, K::Array, Concat({WholeRecord(1, K::Reference, {1, 2}), WholeRecord(1, K::Int32, LittleEndian(1, 4)), Bytes(12)}));
    EXPECT_EQ(Serialized(destination), expected);
    EXPECT_EQ(Serialized(array), expected);
}

TEST(VariantFast, CompareTable)
{
    struct Case {
        const char* name;
        VariantFast a;
        VariantFast b;
        int32_t expected;
    };
    // Kinds are ranked before contents: an empty value comes first, and an array follows even a
    // larger-looking scalar. Between arrays the element count decides before any element is looked
    // at, so two nines come before three ones. With equal counts the first unequal pair decides,
    // and a missing element comes before a present one, even false.
    const Case cases[] = {
        {"both empty", VariantFast(), VariantFast(), 0},
        {"empty first", VariantFast(), Value(int32_t{-1}), -1},
        {"array after any value", ArrayOf({}), Value(int32_t{100}), 1},
        {"fewer elements first", ArrayOf({Value(9), Value(9)}), ArrayOf({Value(1), Value(1), Value(1)}), -1},
        {"first unequal element", ArrayOf({Value(1), Text("b")}), ArrayOf({Value(1), Text("aa")}), 1},
        {"missing element first", ArrayOf({VariantFast()}), ArrayOf({Value(false)}), -1},
        {"texts by content", Text("b"), Text("aa"), 1},
        {"text by its number", Text("10"), Value(int32_t{9}), 1},
        {"equal arrays", ArrayOf({Text("x")}), ArrayOf({Text("x")}), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a.Compare(c.b), c.expected) << c.name;
        EXPECT_EQ(c.b.Compare(c.a), -c.expected) << c.name << " (reversed)";
        // IsLess and IsEqual have to agree with Compare on every pair; containers that mix them
        // would otherwise misplace values.
        EXPECT_EQ(c.a.IsLess(c.b), c.expected < 0) << c.name;
        EXPECT_EQ(c.a.IsEqual(c.b), c.expected == 0) << c.name;
    }
}

TEST(VariantFast, IsNegativeThroughTheRounded64BitValue)
{
    // -0.4 rounds to 0 and is not negative, while -0.6 rounds to -1 and is. UINT64_MAX has the
    // bits of -1 in 64 bits, so the kind must be taken into account. Text is not parsed here, and
    // an array is not negative whatever it holds.
    EXPECT_FALSE(Value(-0.4f).IsNegative());
    EXPECT_TRUE(Value(-0.6).IsNegative());
    EXPECT_TRUE(Value(int8_t{-1}).IsNegative());
    EXPECT_FALSE(Value(UINT64_MAX).IsNegative());
    EXPECT_TRUE(Value(int64_t{-1}).IsNegative());
    EXPECT_FALSE(Text("-5").IsNegative());
    EXPECT_FALSE(VariantFast().IsNegative());
    EXPECT_FALSE(ArrayOf({Value(-1)}).IsNegative());
}

TEST(VariantFast, AssignSharesVariantExBuffersAndCopyRawDuplicates)
{
    VariantEx ex;
    ex.Set("shared");
    VariantFast v;
    EXPECT_EQ(v.Assign(ex), K::Text);
    // The node is new, but the value in it refers to the buffer that ex uses.
    EXPECT_EQ(v.GetContents()->value->GetBuffer(), ex.GetBuffer());

    VariantBase plain;
    plain.Set("copied");
    EXPECT_EQ(v.CopyRaw(plain), K::Text);
    uint32_t size = 0;
    EXPECT_NE(v.GetData(size), plain.GetData(size));
    EXPECT_STREQ(v.GetText(), "copied");

    // Arrays of either form become node trees.
    VariantBase elements[2];
    elements[0].Set(int32_t{1});
    // Copies elements[0] into an array stored at elements[1], so the whole value is [1, [1]] and
    // the nested 1 is found at index 1, then 0.
    elements[1].SetArray(elements, 1);
    plain.SetArray(elements, 2);
    EXPECT_EQ(v.Assign(plain), K::Array);
    EXPECT_EQ(v.GetAt(1).GetAt(0).ToInt32(), 1);
    // An array without elements stays an array after Assign, whereas an empty source leaves no
    // node at all.
    ex.SetArray(static_cast<const VariantEx*>(nullptr), 0);
    EXPECT_EQ(v.Assign(ex), K::Array);
    EXPECT_EQ(v.GetElementCount(), 0u);
    EXPECT_EQ(v.Assign(VariantBase()), K::Empty);
    EXPECT_TRUE(v.IsEmpty());

    // From another VariantFast the node itself is shared, not just the buffer below it.
    const VariantFast other = Text("node");
    EXPECT_EQ(v.Assign(other), K::Text);
    EXPECT_EQ(v.GetContents(), other.GetContents());
}

TEST(VariantFast, GetElementsCopiesARange)
{
    const VariantFast array = ArrayOf({Value(0), Value(1), Value(2)});
    Array<VariantFast> out;
    // -1 takes everything from the start index on, here elements 1 and 2. Each call replaces what
    // out held before.
    EXPECT_EQ(array.GetElements(out, 1, -1), S_OK);
    ASSERT_EQ(out.GetCount(), 2u);
    EXPECT_EQ(out.GetAt(0).ToInt32(), 1);
    EXPECT_EQ(out.GetAt(1).GetContents(), array.GetAt(2).GetContents());
    EXPECT_EQ(array.GetElements(out, 0, 1), S_OK);
    EXPECT_EQ(out.GetCount(), 1u);
    // A start index equal to the count leaves nothing to copy: the result is 1 instead of S_OK,
    // and out is emptied.
    EXPECT_EQ(array.GetElements(out, 3, -1), 1);
    EXPECT_EQ(out.GetCount(), 0u);
}

TEST(VariantFast, AppendAddsTheElementsNodes)
{
    Array<VariantFast> items;
    items.Add(Value(1));
    items.Add(Text("two"));
    VariantFast v;
    // The result is the index of the last element, not the number added. Two elements give 1,
    // appending nothing gives 1 again, and three more below give 5 elements and the result 4.
    EXPECT_EQ(v.Append(items), 1);
    EXPECT_EQ(v.GetElementCount(), 2u);
    EXPECT_EQ(v.GetAt(1).GetContents(), items.GetAt(1).GetContents());
    EXPECT_EQ(v.Append(Array<VariantFast>()), 1);
    EXPECT_EQ(v.GetElementCount(), 2u);

    // The range may hold the array itself: it is added as it was.
    items.Add(v);
    EXPECT_EQ(v.Append(items), 4);
    EXPECT_EQ(v.GetAt(4).GetElementCount(), 2u);

    VariantFast scalar = Value(1);
    // Append refuses a scalar and leaves it unchanged, where SetAt would discard it and start an
    // array.
    EXPECT_EQ(scalar.Append(items), E_INVALIDARG);
    EXPECT_EQ(scalar.ToInt32(), 1);
}

TEST(VariantFast, MakeUniqueCopiesTheWholeTree)
{
    VariantFast v = ArrayOf({Text("deep"), ArrayOf({Value(3)})});
    // Keeps the old tree alive. Without this second holder its nodes could be freed and reused,
    // and comparing addresses would prove nothing.
    const VariantFast before(v);
    v.MakeUnique();
    EXPECT_NE(v.GetContents(), before.GetContents());
    EXPECT_NE(v.GetContents()->GetChild(1), before.GetContents()->GetChild(1));
    EXPECT_TRUE(v.IsEqual(before));
}

TEST(VariantFast, ConversionsToTheOtherForms)
{
    const VariantFast bytes = [] {
        VariantFast v;
        v.SetBytes("xyz", 3);
        return v;
    }();
    VariantEx ex;
    bytes.ToVariantEx(ex);
    EXPECT_EQ(ex.GetType(), K::Bytes);
    // The bytes are duplicated in this direction, unlike Assign from a VariantEx, which shares
    // them.
    EXPECT_FALSE(ex.GetBuffer() == bytes.GetContents()->value->GetBuffer());
    EXPECT_EQ(ex.ToInt8(), 'x');
    VariantBase plain;
    EXPECT_EQ(&bytes.CopyTo(plain), &plain);
    EXPECT_EQ(plain.GetType(), K::Bytes);

    // Scalars keep their kind; text keeps its characters.
    Random random(7);
    // plain and ex are reused on every pass, so each conversion must also clear away whatever kind
    // the previous pass left. Comparing the serialized bytes covers nested arrays without walking
    // them.
    for (int i = 0; i < 100; ++i) {
        VariantFast value;
        FillRandom(value, random, 2);
        value.CopyTo(plain);
        value.ToVariantEx(ex);
        EXPECT_EQ(plain.GetType(), value.GetType());
        EXPECT_EQ(ex.GetType(), value.GetType());
        EXPECT_EQ(Serialized(plain), Serialized(value));
        EXPECT_EQ(Serialized(ex), Serialized(value));
    }

    RCPtr<LIBuffer> buffer;
    EXPECT_EQ(Value(int32_t{7}).AppendRecord(buffer, 0), 16);
    EXPECT_EQ(buffer->GetSize(), 16u);
}

TEST(VariantFast, PrintsAsVariantExDoes)
{
    // Mixes a scalar, a text, a nested array and an array without elements, so that indentation
    // and the text for an empty array are both compared with what VariantEx prints.
    const VariantFast array = ArrayOf({Value(int32_t{1}), Text("x"), ArrayOf({Value(true)}), ArrayOf({})});
    VariantEx ex;
    array.ToVariantEx(ex);
    const std::string expected =
        "array(4):\n  [0] 1 (0x00000001)\n  [1] x\n  [2] array(1):\n    [0] true\n  [3] <empty array>";
    EXPECT_EQ(Narrow(array), expected);
    EXPECT_EQ(std::string(ex.ToNarrowString().GetBuffer()), expected);
    EXPECT_EQ(std::u16string(array.ToString().GetBuffer()), std::u16string(ex.ToString().GetBuffer()));
    EXPECT_EQ(std::u16string(Text("caf\xC3\xA9").ToString().GetBuffer()), u"caf\u00E9");
    // The indent of 2 leaves no spaces in front, as it applies only to the elements of an array.
    EXPECT_EQ(std::u16string(Value(2.0).ToIndentedString(2).GetBuffer()), u"2.000000");
}

TEST(VariantFast, ValuesHandedToOtherThreadsStayAsTheyWere)
{
    // Blocks in use before the test. All values live in the inner scope, so the same number
    // afterwards means that no node was lost or released twice while threads raced on the
    // reference counts.
    const uint32_t nodesBefore = GetVariantContentsPool().GetBlockCount() - GetVariantContentsPool().GetFreeCount();
    {
        VariantFast published = ArrayOf({Text("first"), Value(int32_t{1})});
        std::vector<std::thread> readers;
        // Sized before the threads start and not resized later, so the references to its slots
        // stay valid. Each thread writes only its own slot, which is why no lock is needed.
        std::vector<int> seen(4, 0);
        for (int t = 0; t < 4; ++t) {
            // published is copied into the closure on this thread, before the loop that changes it
            // begins. The readers never touch the variable published itself, only the node they
            // share with it.
            readers.emplace_back([copy = published, &slot = seen[t]]() mutable {
                for (int i = 0; i < 2000; ++i) {
                    VariantFast element;
                    copy.GetAt(1, element);
                    // Adds 1 when both elements still read as they were at the start; the
                    // comparisons are evaluated before the addition. The temporary from GetAt(0)
                    // lives until the end of the statement, so its text is still there when the
                    // string is built.
                    slot += element.ToInt32() == 1 && std::string(copy.GetAt(0).GetText()) == "first";
                    VariantFast local = copy;
                    // Gives local a node of its own while copy keeps the shared one, so taking and
                    // dropping references happens constantly on all threads.
                    local.Set(int32_t{i});
                }
            });
        }
        // The publisher changes its own value meanwhile: readers keep the old one.
        for (int i = 0; i < 2000; ++i)
            published.SetAt(1, Value(int32_t{2}));
        // seen may be read only after every thread has been joined.
        for (auto& reader : readers)
            reader.join();
        for (int count : seen)
            EXPECT_EQ(count, 2000);
    }
    EXPECT_EQ(GetVariantContentsPool().GetBlockCount() - GetVariantContentsPool().GetFreeCount(), nodesBefore);
}

// An array read from a record keeps the record block when its records are in the written
// form, and makes child nodes only when asked. Whatever form the records came in, the value
// must write, read and compare exactly as the node tree of the same records (MakeUnique
// builds that tree from the children).
TEST(VariantFast, ArrayRecordsReadBackAsTheTreeOfTheSameRecords)
{
    ReportCapture reports;
    const Bytes text = WholeRecord(1, K::Text, TextBytes("gain"));
    const Bytes number = WholeRecord(1, K::Int32, LittleEndian(7, 4));
    const Bytes nested = WholeRecord(1, K::Array, Concat({number, text}));
    struct Case {
        const char* name;
        Bytes elements;
        bool keptAsRecords;
    };
    // The kept cases have payloads that would be written back with the same bytes, down to a Bool
    // stored as 2 and the exact bit pattern of a NaN. The others deviate in some way, and the
    // array still reads with S_OK but becomes a node tree at once. That includes the scalar of the
    // wrong width, which fails when read on its own.
    const Case cases[] = {
        {"scalars, text, bytes and a nested array", Concat({number, text, WholeRecord(1, K::Bytes, {1, 2, 3}), nested}),
         true},
        {"an empty element and an empty nested array", Concat({WholeRecord(1, K::Empty), WholeRecord(1, K::Array)}),
         true},
        {"every scalar width", Concat({WholeRecord(1, K::Bool, {2}), WholeRecord(1, K::UInt16, {1, 2}),
                                       WholeRecord(1, K::Double, LittleEndian(0x7FF8000000000001, 8))}),
         true},
        {"library codes", Concat({WholeRecord(0, 2, LittleEndian(7, 4)), number}), false},
        {"a scalar of the wrong width", Concat({number, WholeRecord(1, K::Int32, {1, 2})}), false},
        {"text with an inner zero", Concat({WholeRecord(1, K::Text, {'a', 0, 'b', 0})}), false},
        {"text without its zero", Concat({WholeRecord(1, K::Text, {'a', 'b'})}), false},
        {"empty bytes", Concat({WholeRecord(1, K::Bytes)}), false},
        {"a reference", Concat({WholeRecord(1, K::Reference, {1, 2, 3, 4})}), false},
        {"an empty value with bytes", Concat({WholeRecord(1, K::Empty, {1})}), false},
        {"trailing bytes", Concat({number, Bytes{1, 2, 3}}), false},
        {"a malformed nested array", Concat({WholeRecord(1, K::Array, Concat({number, Bytes{9}}))}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes record = WholeRecord(1, K::Array, c.elements);
        VariantFast read;
        ASSERT_EQ(read.SetFromAADIValue(record.data(), static_cast<uint32_t>(record.size())), S_OK);
        EXPECT_EQ(read.GetContents()->IsRecordNode(), c.keptAsRecords);
        VariantFast tree = read;
        // Until this call tree and read share one node. MakeUnique gives tree a node of its own
        // and leaves read in the form it was read in.
        tree.MakeUnique();
        ASSERT_FALSE(tree.GetContents()->IsRecordNode());

        // Equality and order as between two trees of the same records (bytes values compare
        // by their buffers, so two separate reads of them are not equal).
        VariantFast otherTree = tree;
        // A second, separate tree supplies the expected answers: what it says about tree, read
        // must say too. The expectation cannot simply be true, since some of these values do not
        // equal their own copies.
        otherTree.MakeUnique();
        EXPECT_EQ(Serialized(read), Serialized(tree));
        EXPECT_EQ(read.GetSerializedSize(), tree.GetSerializedSize());
        EXPECT_EQ(read.IsEqual(tree), otherTree.IsEqual(tree));
        EXPECT_EQ(tree.IsEqual(read), tree.IsEqual(otherTree));
        EXPECT_EQ(read.Compare(tree), otherTree.Compare(tree));
        ASSERT_EQ(read.GetElementCount(), tree.GetElementCount());
        for (uint32_t i = 0; i < read.GetElementCount(); ++i)
            EXPECT_EQ(Serialized(read.GetAt(i)), Serialized(tree.GetAt(i))) << "element " << i;
        // Only records kept as they came must reproduce the input. The other cases are written
        // from their nodes, and those bytes may differ from the input.
        if (c.keptAsRecords) {
            EXPECT_EQ(Serialized(read), record) << "a record in the written form comes back unchanged";
        }

        // A change builds a tree beside the records; the value read is untouched.
        VariantFast changed = read;
        // changed shares the record block with read at first. Were the block edited in place, the
        // comparison of read with tree below would fail.
        changed.SetAt(0, Text("new"));
        EXPECT_EQ(Narrow(changed.GetAt(0)), "new");
        EXPECT_EQ(Serialized(read), Serialized(tree));
    }
}
