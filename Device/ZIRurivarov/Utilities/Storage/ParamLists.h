// The list classes of the parameter interface: parameter values, ranges and
// descriptors, each carried as an array value of the variant V (value records
// for VariantBase, child nodes for VariantFast). They add no fields to V, only
// a class identity of their own, so that the kind of list shows in its type,
// and the few operations that build or take apart their elements. Compiled
// under the variants' namespace, like VariantBase.
#pragma once

#include <cstdint>
#include <vector>

#include "Device/ZIRurivarov/Utilities/Storage/IVariant.h"

namespace ZQ_VARIANT_NAMESPACE {

// A parameter id and its descriptor value (V = VariantBase or VariantFast).
// Copies share or duplicate the descriptor as V's copy does.
template <class V>
struct ParamDescriptorT {
    int32_t id = 0;
    V descriptor;
};

// A descriptor record followed by the parameter's value.
template <class V>
struct ParamValueT : ParamDescriptorT<V> {
    V value;
};

// Results of the list operations.
inline constexpr int32_t kParamListMissingRecords = -4;
inline constexpr int32_t kParamListNoSuchElement = -4;
inline constexpr int32_t kParamListMalformedElement = -7;

template <class V>
class ParamValuesT : public V {
public:
    using V::V;
    ParamValuesT() = default;
    ParamValuesT(const ParamValuesT&) = default;
    ParamValuesT& operator=(const ParamValuesT&) = default;
    ~ParamValuesT() override = default;

    // The list becomes exactly one element (value, id as a 32-bit integer,
    // descriptor value), whatever it held before. Returns 0.
    int32_t SetSingle(const ParamDescriptorT<V>& record, const V& value)
    {
        V id;
        id.Set(int32_t{record.id});
        const V items[3] = {value, id, record.descriptor};
        V element;
        element.SetArray(items, 3);
        this->SetArray(&element, 1);
        return 0;
    }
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

    // The list becomes one descriptor (id as a 32-bit integer, copy of the
    // descriptor value) per record. No records or a count of 0 give the empty
    // list; records missing for a count above 0 give -4 and the empty list.
    int32_t SetDescriptors(const ParamDescriptorT<V>* records, uint32_t count)
    {
        if (records == nullptr || count == 0) {
            this->SetArray(static_cast<const V*>(nullptr), 0);
            return count == 0 ? 0 : kParamListMissingRecords;
        }
        std::vector<V> elements(count);
        for (uint32_t i = 0; i < count; ++i) {
            V id;
            id.Set(int32_t{records[i].id});
            const V items[2] = {id, records[i].descriptor};
            elements[i].SetArray(items, 2);
        }
        this->SetArray(elements.data(), count);
        return 0;
    }

    // Takes element `index` apart as a descriptor of three records (a value,
    // the parameter id, a further value), the form in which the library
    // reports a connection. Returns 0; -4 past the end; -7 when the element is
    // not an array of exactly three records (the out values stay cleared).
    int32_t GetDescriptor(uint32_t index, V& first, int32_t& id, V& third) const
    {
        first.Clear();
        id = -1;
        if (index >= this->GetElementCount())
            return kParamListNoSuchElement;
        V element;
        this->GetAt(index, element);
        // Only whole records count, so a truncated or overlong element is
        // refused here rather than half read.
        if (!element.IsArray() || element.GetElementCount() != 3)
            return kParamListMalformedElement;
        element.GetAt(0, first);
        V item;
        element.GetAt(1, item);
        id = item.ToInt32();
        element.GetAt(2, third);
        return 0;
    }
};

} // namespace ZQ_VARIANT_NAMESPACE
