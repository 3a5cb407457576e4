#include "Device/ZIRurivarov/Utilities/Storage/ParamValue.h"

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
    EXPECT_EQ(copy.value.GetContents(), source.value.GetContents());
    EXPECT_EQ(copy.descriptor.GetContents(), source.descriptor.GetContents());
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
    EXPECT_NE(copies.GetAt(2).value.GetData(size), plain.GetAt(2).value.GetData(size));
    EXPECT_STREQ(copies.GetAt(2).value.GetText(), "text value");
}

TEST(ParamValue, DescriptorTexts)
{
    ParamDescriptorT<VariantFast> descriptor;
    descriptor.id = -12;
    EXPECT_EQ(Wide(ParamDescriptorToString(descriptor)), u"-12");

    EXPECT_EQ(Wide(ParamDescriptorEx(5, Text("abc")).ToString()), u"ParamID = 5, Descriptor = abc");
    EXPECT_EQ(Wide(ParamDescriptorEx(-1, VariantFast()).ToString()), u"ParamID = -1, Descriptor = <empty>");
    const ParamDescriptorEx ex(3, VariantFast(4));
    EXPECT_EQ(ex.GetElementCount(), 2u);
    EXPECT_EQ(ex.GetAt(0).ToInt32(), 3);
    // ToString is the virtual of VariantFast, so a plain reference prints the same.
    const VariantFast& base = ex;
    EXPECT_EQ(Wide(base.ToString()), u"ParamID = 3, Descriptor = 4 (0x00000004)");

    // From an id alone, and from a record; equal through their values.
    const ParamDescriptorEx alone(-9);
    EXPECT_EQ(alone.GetAt(0).ToInt32(), -9);
    EXPECT_TRUE(alone.GetAt(1).IsEmpty());
    ParamDescriptorT<VariantFast> record;
    record.id = 3;
    record.descriptor = VariantFast(4);
    EXPECT_TRUE(ParamDescriptorEx(record) == ex);
    EXPECT_TRUE(ParamDescriptorEx(record).Equals(ex));
    EXPECT_FALSE(alone.Equals(ex));
    VariantFast copied;
    copied.CopyFrom(ex);
    EXPECT_EQ(copied.GetContents(), ex.GetContents()); // shared, not copied
}

TEST(ParamValue, ValuesListTextRunsFromTheLastElement)
{
    const VariantFast elements[2] = {ValueElement(Text("on"), 10, VariantFast()),
                                     ValueElement(VariantFast(int32_t{-3}), 11, Text("k"))};
    ParamValuesEx list;
    list.SetArray(elements, 2);
    EXPECT_EQ(Wide(list.ToString()), u"\n1:ParamID = 11, Descriptor = k, Value = -3 (0xFFFFFFFD)"
                                     u"\n0:ParamID = 10, Descriptor = <empty>, Value = on");
    EXPECT_EQ(Wide(ParamValuesEx().ToString()), u"");
}

TEST(ParamValue, ListsAreTheirVariantWithAClassOfTheirOwn)
{
    static_assert(std::is_base_of_v<VariantBase, ParamDescriptorsT<VariantBase>>);
    static_assert(std::is_base_of_v<VariantFast, ParamValuesT<VariantFast>>);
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
    EXPECT_NE(dynamic_cast<const ParamValuesT<VariantFast>*>(static_cast<const IVariant*>(&back)), nullptr);

    Array<ParamRange> ranges;
    ranges.Add({100, 12});
    EXPECT_EQ(ranges.IndexOf(ParamRange{100, 12}), 0u);
    static_assert(sizeof(ParamRange) == 8);
}
