// Small builders of variant values for the engine's tests.
#pragma once

#include <initializer_list>
#include <vector>

#include "Device/ZIRurivarov/Utilities/Storage/VariantFast.h"

namespace HY::EngineTesting {

// Builds variants whose stored kind follows from the helper used, so that expected values can be
// written inline. List takes variants as items and therefore nests, as in List({List({Int(1)}),
// Bool(true)}).
inline VariantFast Int(int32_t value) { return VariantFast(value); }
inline VariantFast Bool(bool value)
{
    VariantFast v;
    v.Set(value);
    return v;
}
inline VariantFast Double(double value)
{
    VariantFast v;
    v.Set(value);
    return v;
}
inline VariantFast List(std::initializer_list<VariantFast> items)
{
    std::vector<VariantFast> copy(items);
    VariantFast v;
    v.SetArray(copy.data(), static_cast<uint32_t>(copy.size()));
    return v;
}

} // namespace HY::EngineTesting
