/*
 * Converts parameter ids, ranges and value lists between plain structs and variant arrays, and
 * renders them as text. Ranges are read from VariantFast and written as VariantBase, one nested
 * two-item array per pair. The text of a value list is assembled from a descriptor rebuilt for
 * each element.
 */
#include "Device/ZIRurivarov/Utilities/Storage/ParamValue.h"

#include <string>
#include <vector>

#include "Platform/Format/Format.h"

namespace HY {

template class Array<ParamRange>;

WideString ParamDescriptorToString(const ParamDescriptorT<VariantFast>& descriptor)
{
    return WideString(descriptor.id, -1);
}

ParamDescriptorEx::ParamDescriptorEx(int32_t id, const VariantFast& descriptor)
{
    const VariantFast items[2] = {VariantFast(id), descriptor};
    SetArray(items, 2);
}

Array<ParamRange> ReadParamRanges(const VariantFast& ranges)
{
    Array<ParamRange> pairs;
    const uint32_t count = ranges.GetElementCount();
    // Sized up front so that result i still belongs to element i when some elements are malformed.
    pairs.SetCount(count);
    for (uint32_t i = 0; i < count; ++i) {
        const VariantFast element = ranges.GetAt(i);
        if (element.IsArray() && element.GetElementCount() == 2)
            pairs[i] = {element.GetAt(0).ToInt32(), element.GetAt(1).ToInt32()};
        else
            pairs[i] = {-1, 0};
    }
    return pairs;
}

ParamRangesT<VariantBase> MakeParamRangeList(const IArray<ParamRange>& ranges)
{
    const uint32_t count = ranges.GetCount();
    std::vector<VariantBase> elements(count);
    for (uint32_t i = 0; i < count; ++i) {
        VariantBase items[2];
        // The explicit 32-bit type selects the int32_t overload of Set among its numeric ones.
        items[0].Set(int32_t{ranges[i].first});
        items[1].Set(int32_t{ranges[i].count});
        elements[i].SetArray(items, 2);
    }
    ParamRangesT<VariantBase> list;
    list.SetArray(elements.data(), count);
    return list;
}

WideString ParamDescriptorEx::ToString() const
{
    const VariantFast id = GetAt(0);
    const WideString descriptor = GetAt(1).ToString();
    return WideString::Format(u"ParamID = %d, Descriptor = %s", id.ToUInt32(), descriptor.GetBuffer());
}

WideString ParamValuesEx::ToString() const
{
    std::u16string text;
    // The test precedes the decrement, so a count of 0 skips the loop; two elements print as 1,
    // then 0.
    for (uint32_t i = GetElementCount(); i-- > 0;) {
        const VariantFast element = GetAt(i);
        // Items 1 and 2, the id and descriptor value, are repacked as a descriptor to reuse its
        // text form.
        const ParamDescriptorEx descriptor(element.GetAt(1).ToInt32(), element.GetAt(2));
        const WideString descriptorText = descriptor.ToString();
        const WideString valueText = element.GetAt(0).ToString();
        text += Platform::Format(u"\n%d:", static_cast<int32_t>(i));
        text += Platform::Format(u"%s, Value = %s", descriptorText.GetBuffer(), valueText.GetBuffer());
    }
    return WideString(text.c_str());
}

} // namespace HY
