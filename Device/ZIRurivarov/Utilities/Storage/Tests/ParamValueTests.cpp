/*
 * Checks parameter records and the lists built from them, in a form based on VariantFast and one
 * based on VariantBase. A list is an array variant whose elements are arrays themselves:
 * descriptor lists store the id first, values lists the value first, and range lists a pair of
 * integers. The tests follow data through packing, printing and crossing between the two forms.
 * Copying differs between them: VariantFast copies share their contents until one is changed,
 * while VariantBase copies have blocks of their own.
 */
#include "Device/ZIRurivarov/Utilities/Storage/ParamValue.h"

#include "Device/ZIRurivarov/ObjectBase/Wrapper.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

using namespace HY;

namespace {

VariantFast Text(const char* text)
{
    VariantFast v;
    v.Set(text);
    return v;
}

std::u16string Wide(const WideString& text)
{
    return std::u16string(text.GetBuffer(), text.GetLength());
}

// One element of a parameter-values list: (value, id, descriptor value).
VariantFast ValueElement(const VariantFast& value, int32_t id, const VariantFast& descriptor)
{
    // The fields are found by position alone, so this order must match the one that ParamValuesEx
    // prints from and SetSingle writes.
    const VariantFast items[3] = {value, VariantFast(id), descriptor};
    return VariantFast(items, 3);
}

} // namespace

TEST(ParamValue, RecordsCopyTheirIdAndShareTheirValues)
{
    ParamValueT<VariantFast> source;
    source.id = 7;
    source.descriptor = Text("key");
    source.value = Text("abc");
    ParamValueT<VariantFast> copy;
    copy = source;
    EXPECT_EQ(copy.id, 7);
    // Equal content pointers prove that the assignment shared the value instead of duplicating it.
    EXPECT_EQ(copy.value.GetContents(), source.value.GetContents());
    EXPECT_EQ(copy.descriptor.GetContents(), source.descriptor.GetContents());
    // Changing the copy must detach it first; otherwise the source would lose its text as well.
    copy.value.Set(int32_t{1});
    EXPECT_STREQ(source.value.GetText(), "abc");

    // Plain records own their blocks; copies duplicate them and every one is freed.
    Array<ParamValueT<VariantBase>> plain;
    plain.SetCount(3);
    for (uint32_t i = 0; i < 3; ++i) {
        plain.GetAt(i).id = static_cast<int32_t>(i);
        plain.GetAt(i).value.Set("text value");
    }
    Array<ParamValueT<VariantBase>> copies;
    copies.Assign(plain);
    uint32_t size = 0;
    // Different addresses with equal text show that each plain record has a block of its own.
    EXPECT_NE(copies.GetAt(2).value.GetData(size), plain.GetAt(2).value.GetData(size));
    EXPECT_STREQ(copies.GetAt(2).value.GetText(), "text value");
}

TEST(ParamValue, DescriptorTexts)
{
    ParamDescriptorT<VariantFast> descriptor;
    descriptor.id = -12;
    // Only the id is printed; the descriptor is left out of this short form.
    EXPECT_EQ(Wide(ParamDescriptorToString(descriptor)), u"-12");

    EXPECT_EQ(Wide(ParamDescriptorEx(5, Text("abc")).ToString()), u"ParamID = 5, Descriptor = abc");
    EXPECT_EQ(Wide(ParamDescriptorEx(-1, VariantFast()).ToString()), u"ParamID = -1, Descriptor = <empty>");
    const ParamDescriptorEx ex(3, VariantFast(4));
    // The object is itself an array of two, the id at 0 and the descriptor at 1, so it can be read
    // without its special class.
    EXPECT_EQ(ex.GetElementCount(), 2u);
    EXPECT_EQ(ex.GetAt(0).ToInt32(), 3);
    // ToString is the virtual of VariantFast, so a plain reference prints the same.
    const VariantFast& base = ex;
    EXPECT_EQ(Wide(base.ToString()), u"ParamID = 3, Descriptor = 4 (0x00000004)");
}

TEST(ParamValue, ValuesListTextRunsFromTheLastElement)
{
    const VariantFast elements[2] = {ValueElement(Text("on"), 10, VariantFast()),
                                     ValueElement(VariantFast(int32_t{-3}), 11, Text("k"))};
    ParamValuesEx list;
    list.SetArray(elements, 2);
    // Index 1 is printed before index 0, and each entry starts with a line break. The value is
    // printed last although it is stored first. The hexadecimal part is the 32-bit pattern: 2^32 -
    // 3 is 0xFFFFFFFD.
    EXPECT_EQ(Wide(list.ToString()), u"\n1:ParamID = 11, Descriptor = k, Value = -3 (0xFFFFFFFD)"
                                     u"\n0:ParamID = 10, Descriptor = <empty>, Value = on");
    // An empty list prints nothing, not even the line break.
    EXPECT_EQ(Wide(ParamValuesEx().ToString()), u"");
}

TEST(ParamValue, ListsAreTheirVariantWithAClassOfTheirOwn)
{
    static_assert(std::is_base_of_v<VariantBase, ParamDescriptorsT<VariantBase>>);
    static_assert(std::is_base_of_v<VariantFast, ParamValuesT<VariantFast>>);
    // Equal sizes mean that the list classes add no data of their own to the variant they derive
    // from.
    static_assert(sizeof(ParamRangesT<VariantBase>) == sizeof(VariantBase));
    static_assert(sizeof(ParamValuesT<VariantFast>) == sizeof(VariantFast));

    // A list crosses between the two forms through the value interface.
    ParamValuesT<VariantFast> fast;
    const VariantFast elements[1] = {ValueElement(Text("v"), 1, VariantFast())};
    fast.SetArray(elements, 1);
    const ParamValuesT<VariantBase> plain(static_cast<const IVariant&>(fast));
    EXPECT_EQ(plain.GetElementCount(), 1u);
    ParamValuesT<VariantFast> back;
    back.Assign(plain);
    EXPECT_TRUE(back.IsEqual(fast));
    // Assign takes over the contents only; the object keeps its own list class, which the cast
    // from the interface confirms.
    EXPECT_NE(dynamic_cast<const ParamValuesT<VariantFast>*>(static_cast<const IVariant*>(&back)), nullptr);

    Array<ParamRange> ranges;
    ranges.Add({100, 12});
    EXPECT_EQ(ranges.IndexOf(ParamRange{100, 12}), 0u);
    static_assert(sizeof(ParamRange) == 8);
}

TEST(ParamValue, DescriptorListsAreBuiltFromRecords)
{
    ParamDescriptorT<VariantBase> records[2];
    records[0].id = -8;
    records[0].descriptor.Set("profile");
    // This record gets no descriptor, so its element must carry an empty variant in second place
    // and still have two items.
    records[1].id = 4;

    ParamDescriptorsT<VariantBase> list;
    ASSERT_EQ(list.SetDescriptors(records, 2), 0);
    ASSERT_EQ(list.GetElementCount(), 2u);
    VariantBase element;
    // The plain form copies an element into a variant supplied by the caller, so reading a nested
    // item takes two calls.
    list.GetAt(0, element);
    ASSERT_EQ(element.GetElementCount(), 2u);
    VariantBase item;
    element.GetAt(0, item);
    EXPECT_EQ(item.GetType(), VariantKind::Int32);
    EXPECT_EQ(item.ToInt32(), -8);
    element.GetAt(1, item);
    EXPECT_STREQ(item.GetText(), "profile");
    // Both variants are reused, so GetAt has to replace what they held. The item still contains
    // "profile" until the next call, which is why the check for empty below is telling.
    list.GetAt(1, element);
    element.GetAt(1, item);
    EXPECT_TRUE(item.IsEmpty());

    // Missing records: -4 with a count, 0 without; the list is empty either way.
    EXPECT_EQ(list.SetDescriptors(nullptr, 3), -4);
    EXPECT_TRUE(list.IsArray());
    EXPECT_EQ(list.GetElementCount(), 0u);
    // The list is filled again so that the following call with a count of 0 has something to
    // remove.
    ASSERT_EQ(list.SetDescriptors(records, 2), 0);
    EXPECT_EQ(list.SetDescriptors(records, 0), 0);
    EXPECT_EQ(list.GetElementCount(), 0u);
}

TEST(ParamValue, ASingleValueReplacesTheWholeList)
{
    ParamValuesT<VariantFast> list;
    const VariantFast old[2] = {ValueElement(Text("a"), 1, VariantFast()), ValueElement(Text("b"), 2, VariantFast())};
    // Two elements go in beforehand, so a count of 1 afterwards shows that SetSingle replaced the
    // list and did not append.
    list.SetArray(old, 2);
    ParamDescriptorT<VariantFast> record;
    record.id = 4;
    record.descriptor = Text("k");
    VariantFast rate;
    rate.Set(48000.0);
    EXPECT_EQ(list.SetSingle(record, rate), 0);
    ASSERT_EQ(list.GetElementCount(), 1u);
    // The record supplies the id and descriptor and the second argument the value; they are packed
    // in the same order as ValueElement uses.
    EXPECT_TRUE(list.GetAt(0).IsEqual(ValueElement(rate, 4, Text("k"))));
}

TEST(ParamValue, RangeListsCrossToTheLibraryForm)
{
    // (first, count) pairs; anything else is sent as (-1, 0).
    const VariantFast pair[2] = {VariantFast(0), VariantFast(12)};
    const VariantFast triple[3] = {VariantFast(1), VariantFast(2), VariantFast(3)};
    // One valid pair, one array of the wrong length and one text that is no array at all.
    const VariantFast elements[3] = {VariantFast(pair, 2), VariantFast(triple, 3), Text("no")};
    const VariantFast ranges(elements, 3);
    const Array<ParamRange> pairs = ReadParamRanges(ranges);
    // Elements that are no pair are not dropped, so each range keeps the index of the element it
    // came from.
    ASSERT_EQ(pairs.GetCount(), 3u);
    EXPECT_EQ(pairs[0], (ParamRange{0, 12}));
    EXPECT_EQ(pairs[1], (ParamRange{-1, 0}));
    EXPECT_EQ(pairs[2], (ParamRange{-1, 0}));

    const ParamRangesT<VariantBase> list = MakeParamRangeList(pairs);
    ASSERT_EQ(list.GetElementCount(), 3u);
    VariantBase element;
    VariantBase item;
    // Element 1 came from the triple, so it now holds the substitute pair.
    list.GetAt(1, element);
    ASSERT_EQ(element.GetElementCount(), 2u);
    element.GetAt(0, item);
    EXPECT_EQ(item.GetType(), VariantKind::Int32);
    EXPECT_EQ(item.ToInt32(), -1);

    const ParamRangesT<VariantBase> none = MakeParamRangeList(Array<ParamRange>());
    // No ranges still give an array with zero elements, which is not the same as an empty variant.
    EXPECT_TRUE(none.IsArray());
    EXPECT_EQ(none.GetElementCount(), 0u);
}

TEST(ParamValue, ReportedListsBecomeCountedSharedValues)
{
    ParamValuesT<VariantBase> delivered;
    // The three items stand for value, id and descriptor. The third is never set and is therefore
    // printed as <empty>.
    VariantBase items[3];
    items[0].Set(true);
    items[1].Set(int32_t{-2});
    VariantBase element;
    element.SetArray(items, 3);
    delivered.SetArray(&element, 1);

    // The constructor takes a list in the plain form and turns it into the VariantFast form held
    // by the wrapper. The holder has the only reference to the new object.
    RCPtr<LWrapper<ParamValuesEx, LRefCountedObject>> wrapped(new LWrapper<ParamValuesEx, LRefCountedObject>(delivered));
    EXPECT_EQ(wrapped->GetRefCount(), 1);
    EXPECT_EQ(wrapped->GetElementCount(), 1u);
    // The qualified name calls the list's own text function directly, without virtual dispatch.
    EXPECT_EQ(Wide(wrapped->ParamValuesEx::ToString()), u"\n0:ParamID = -2, Descriptor = <empty>, Value = true");
    // The wrapper kept the values after the delivered list is gone.
    delivered.Clear();
    // Item 1 of a values element is the id.
    EXPECT_EQ(wrapped->GetAt(0).GetAt(1).ToInt32(), -2);
}
