// The small value types with which the device-control engine names and moves
// parameters: a parameter is a signed 32-bit id with a descriptor value beside
// it; records pair them with a value; ranges are (first id, count) pairs; and
// ParamDescriptorEx and ParamValuesEx are VariantFast arrays with a text form
// for diagnostics.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/Utilities/Storage/Array.h"
#include "Device/ZIRurivarov/Utilities/Storage/ParamLists.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"
#include "Device/ZIRurivarov/Utilities/Storage/VariantBase.h"
#include "Device/ZIRurivarov/Utilities/Storage/VariantFast.h"

namespace HY {

// A parameter range as the engine reads it from a two-element array value.
struct ParamRange {
    int32_t first = 0;
    int32_t count = 0;
    bool operator==(const ParamRange&) const = default;
};

// The decimal text of the parameter id: the text of a descriptor as a key.
WideString ParamDescriptorToString(const ParamDescriptorT<VariantFast>& descriptor);

// One descriptor: an array of the parameter id (element 0) and the
// descriptor value (element 1).
class ParamDescriptorEx : public VariantFast {
public:
    ParamDescriptorEx() = default;
    ParamDescriptorEx(int32_t id, const VariantFast& descriptor);
    ParamDescriptorEx(const ParamDescriptorEx&) = default;
    ParamDescriptorEx& operator=(const ParamDescriptorEx&) = default;
    ~ParamDescriptorEx() override = default;

    // "ParamID = <id>, Descriptor = <text of the descriptor value>".
    WideString ToString() const override;

    // A further value the engine keeps beside the descriptor.
    VariantFast extra;
};

// A list of parameter values as the device reports it: an array whose
// elements are arrays of (value, id, descriptor value).
class ParamValuesEx : public VariantFast {
public:
    using VariantFast::VariantFast;
    ParamValuesEx() = default;
    // Converts a list as the library delivers it into shared contents.
    explicit ParamValuesEx(const ParamValuesT<VariantBase>& list) { Assign(list); }
    ParamValuesEx(const ParamValuesEx&) = default;
    ParamValuesEx& operator=(const ParamValuesEx&) = default;
    ~ParamValuesEx() override = default;

    // For each element from the last to the first, "\n<index>:" and then
    // "<descriptor text>, Value = <value text>"; empty for an empty list.
    WideString ToString() const override;
};

// The ranges of a range list held as variants: (first id, count) for an
// element that is an array of exactly two items, (-1, 0) for any other.
Array<ParamRange> ReadParamRanges(const VariantFast& ranges);
// The range list in the form the device-control library reads: one array of
// two 32-bit integers per pair; the empty array for no pairs.
ParamRangesT<VariantBase> MakeParamRangeList(const IArray<ParamRange>& ranges);

extern template class Array<ParamRange>;

} // namespace HY
