// LParamCache: the last known value of each of the twelve parameters of the
// device's module tree, so that the panel reads a parameter without asking the
// device. A parameter is a plain value or a keyed list (one value per key,
// keys may nest); the keyed-list functions below build and search such lists.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Utilities/Storage/ParamLists.h"
#include "Device/ZIRurivarov/Utilities/Storage/Synchronization.h"
#include "Device/ZIRurivarov/Utilities/Storage/VariantFast.h"

namespace HY {

// An element of a keyed list is [value, identifier as a 32-bit integer, key].
using KeyedDescriptor = ParamDescriptorT<VariantFast>;

// Splits element `index` into its parts: 0, or -4 past the end.
int32_t GetEntry(const VariantFast& list, uint32_t index, VariantFast& value, int32_t& id, VariantFast& key);
// The value of the first element with this identifier and key: 0; 1 (value
// emptied) when there is none.
int32_t FindEntry(const VariantFast& list, const KeyedDescriptor& descriptor, VariantFast& value);
// Stores the value in ascending descriptor order: 1 when an equal value was
// already stored (list unchanged), 0 after a change.
int32_t InsertOrUpdateEntry(VariantFast& list, const KeyedDescriptor& descriptor, const VariantFast& value);
// Removes the (last) element with this descriptor: 0, or 1 when none matches.
int32_t RemoveEntry(VariantFast& list, const KeyedDescriptor& descriptor);
// The list becomes `count` elements [values[i], descriptors[i].id, key i];
// -4 for no pairs.
int32_t SetEntries(VariantFast& list, const KeyedDescriptor* descriptors, const VariantFast* values, uint32_t count);
// True for an empty entry or an array of well-formed elements of this identifier.
bool IsValidKeyedList(const VariantFast& entry, int32_t id);
// Identifiers unsigned first, then the keys' variant order.
bool DescriptorLess(const KeyedDescriptor& a, const KeyedDescriptor& b);

class LParamCache : public virtual LRefCountedObject {
public:
    static constexpr uint32_t kEntryCount = 12;

    LParamCache() = default;

    // `descriptor` is [identifier, key part]: an empty key part names the
    // plain value, an array key part is a key path (outermost first).
    // 0 after a change, 1 when nothing changed, -1 for a refused descriptor.
    virtual int32_t SetValue(const VariantFast& descriptor, const VariantFast& value, bool notify);
    // 0 when found, 1 when a keyed value is absent, -1 for a refused descriptor.
    virtual int32_t GetValue(const VariantFast& descriptor, VariantFast& out);
    virtual int32_t GetValueInto(const VariantFast& descriptor, IVariant& out);
    // Called once after the defaults are stored; nothing to do here.
    virtual void IgnoreOneArgument(bool) {}
    // Called after a change when notify is set; a derived cache may watch.
    virtual HRESULT OnValueChanged(int32_t id, const VariantFast& entry);

private:
    VariantFast entries_[kEntryCount];
    FastMutex lock_;
};

} // namespace HY
