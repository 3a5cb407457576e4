#include "Device/ZIRurivarov/Utilities/Storage/ParamValue.h"

#include <string>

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

WideString ParamDescriptorEx::ToString() const
{
    const VariantFast id = GetAt(0);
    const WideString descriptor = GetAt(1).ToString();
    return WideString::Format(u"ParamID = %d, Descriptor = %s", id.ToUInt32(), descriptor.GetBuffer());
}

WideString ParamValuesEx::ToString() const
{
    std::u16string text;
    for (uint32_t i = GetElementCount(); i-- > 0;) {
        const VariantFast element = GetAt(i);
        const ParamDescriptorEx descriptor(element.GetAt(1).ToInt32(), element.GetAt(2));
        const WideString descriptorText = descriptor.ToString();
        const WideString valueText = element.GetAt(0).ToString();
        text += Platform::Format(u"\n%d:", static_cast<int32_t>(i));
        text += Platform::Format(u"%s, Value = %s", descriptorText.GetBuffer(), valueText.GetBuffer());
    }
    return WideString(text.c_str());
}

} // namespace HY
