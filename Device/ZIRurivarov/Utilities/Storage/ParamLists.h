// The list classes of the parameter interface: parameter values, ranges and
// descriptors, each carried as an array value of the variant V (value records
// for VariantBase, child nodes for VariantFast). They add nothing to V but a
// class identity of their own, so that the kind of list shows in its type.
// Compiled under the variants' namespace, like VariantBase.
#pragma once

#include "Device/ZIRurivarov/Utilities/Storage/IVariant.h"

namespace ZQ_VARIANT_NAMESPACE {

template <class V>
class ParamValuesT : public V {
public:
    using V::V;
    ParamValuesT() = default;
    ParamValuesT(const ParamValuesT&) = default;
    ParamValuesT& operator=(const ParamValuesT&) = default;
    ~ParamValuesT() override = default;
};

template <class V>
class ParamRangesT : public V {
public:
    using V::V;
    ParamRangesT() = default;
    ParamRangesT(const ParamRangesT&) = default;
    ParamRangesT& operator=(const ParamRangesT&) = default;
    ~ParamRangesT() override = default;
};

template <class V>
class ParamDescriptorsT : public V {
public:
    using V::V;
    ParamDescriptorsT() = default;
    ParamDescriptorsT(const ParamDescriptorsT&) = default;
    ParamDescriptorsT& operator=(const ParamDescriptorsT&) = default;
    ~ParamDescriptorsT() override = default;
};

} // namespace ZQ_VARIANT_NAMESPACE
