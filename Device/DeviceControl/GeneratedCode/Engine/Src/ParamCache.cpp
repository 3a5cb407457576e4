/*
 * Keeps one variant per parameter index, either a plain value or a list of [value, id, key]
 * elements, and reaches it through a descriptor of the form [id, key part]. The free functions
 * search and rebuild one such list. LParamCache chains them for several keys, where the value
 * found under one key is the list searched for the next. GetValue and SetValue hold lock_ while
 * they use entries_. Integer results are 0 for done, 1 for not found or unchanged, and negative
 * for refused.
 */
#include "Device/DeviceControl/GeneratedCode/Engine/Inc/ParamCache.h"

#include <vector>

namespace HY {

namespace {

constexpr int32_t kRefused = -1;

// The order value, id, key is the layout that GetEntry reads back by position and IsValidKeyedList
// checks, so all three must change together.
VariantFast MakeElement(const VariantFast& value, int32_t id, const VariantFast& key)
{
    VariantFast idValue(id);
    const VariantFast items[3] = {value, idValue, key};
    VariantFast element;
    element.SetArray(items, 3);
    return element;
}

// Keys of type 12 and 13 cannot be ordered or compared as keys.
bool IsUsableKey(const VariantFast& key)
{
    const int32_t type = key.GetType();
    return !key.IsEmpty() && type != 12 && type != 13;
}

// The key path of a descriptor's key part, or false when it is refused.
bool BuildKeyPath(const VariantFast& keyPart, std::vector<VariantFast>& path)
{
    // A key that is not an array becomes a path of one. Emptiness is not tested here because
    // GetValue and SetValue have already taken an empty key part to mean the whole entry.
    if (!keyPart.IsArray()) {
        if (keyPart.GetType() == 12 || keyPart.GetType() == 13)
            return false;
        path.push_back(keyPart);
        return true;
    }
    const uint32_t count = keyPart.GetElementCount();
    if (count == 0)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        VariantFast key = keyPart.GetAt(i);
        if (!IsUsableKey(key))
            return false;
        path.push_back(key);
    }
    return true;
}

} // namespace

int32_t GetEntry(const VariantFast& list, uint32_t index, VariantFast& value, int32_t& id, VariantFast& key)
{
    if (index >= list.GetElementCount())
        return -4;
    const VariantFast element = list.GetAt(index);
    value = element.GetAt(0);
    id = element.GetAt(1).ToInt32();
    key = element.GetAt(2);
    return 0;
}

// Linear search that returns the first element whose id and key both match, so the list need not
// be sorted. A nonzero result comes with value cleared.
int32_t FindEntry(const VariantFast& list, const KeyedDescriptor& descriptor, VariantFast& value)
{
    const uint32_t count = list.GetElementCount();
    for (uint32_t i = 0; i < count; ++i) {
        VariantFast elementValue, key;
        int32_t id = 0;
        if (const int32_t result = GetEntry(list, i, elementValue, id, key); result != 0) {
            value.Clear();
            return result;
        }
        if (id == descriptor.id && key.Equals(descriptor.descriptor)) {
            value = elementValue;
            return 0;
        }
    }
    value.Clear();
    return 1;
}

int32_t SetEntries(VariantFast& list, const KeyedDescriptor* descriptors, const VariantFast* values, uint32_t count)
{
    if (descriptors == nullptr || values == nullptr || count == 0)
        return -4;
    std::vector<VariantFast> elements;
    elements.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        elements.push_back(MakeElement(values[i], descriptors[i].id, descriptors[i].descriptor));
    list.SetArray(elements.data(), count);
    return 0;
}

bool DescriptorLess(const KeyedDescriptor& a, const KeyedDescriptor& b)
{
    // Ids compare as unsigned, so a negative id sorts after every non-negative one: -1 counts as
    // 4294967295.
    if (a.id != b.id)
        return static_cast<uint32_t>(a.id) < static_cast<uint32_t>(b.id);
    return a.descriptor.IsLess(b.descriptor);
}

// Rebuilds the list in two parallel vectors and writes it back at the end, so returning 1, when a
// matching element already holds the value, leaves the list untouched. A new element goes before
// the first one that is not less than it: with keys 1 and 3 under the same id, key 2 lands between
// them.
int32_t InsertOrUpdateEntry(VariantFast& list, const KeyedDescriptor& descriptor, const VariantFast& value)
{
    const uint32_t count = list.GetElementCount();
    std::vector<KeyedDescriptor> descriptors;
    std::vector<VariantFast> values;
    descriptors.reserve(count + 1);
    values.reserve(count + 1);
    bool inserted = false;
    int64_t match = -1;
    for (uint32_t i = 0; i < count; ++i) {
        KeyedDescriptor current;
        VariantFast currentValue;
        GetEntry(list, i, currentValue, current.id, current.descriptor);
        const bool same = current.id == descriptor.id && current.descriptor.Equals(descriptor.descriptor);
        if (same) {
            if (currentValue.Equals(value))
                return 1;
            match = static_cast<int64_t>(descriptors.size());
        } else if (match < 0 && !inserted && !DescriptorLess(current, descriptor)) {
            descriptors.push_back(descriptor);
            values.push_back(value);
            inserted = true;
        }
        descriptors.push_back(current);
        values.push_back(currentValue);
    }
    if (match >= 0) {
        values[static_cast<size_t>(match)] = value;
        // A pair inserted before the match would duplicate it: undo it.
        if (inserted) {
            // This happens when the list is out of order. Updating key 2 in a list with keys 5, 2
            // first builds 2, 5, 2 with match at 2; erasing index 0 leaves 5, 2 with the new
            // value.
            for (size_t i = 0; i < descriptors.size(); ++i) {
                if (static_cast<int64_t>(i) != match && descriptors[i].id == descriptor.id &&
                    descriptors[i].descriptor.Equals(descriptor.descriptor)) {
                    descriptors.erase(descriptors.begin() + static_cast<std::ptrdiff_t>(i));
                    values.erase(values.begin() + static_cast<std::ptrdiff_t>(i));
                    break;
                }
            }
        }
    } else if (!inserted) {
        descriptors.push_back(descriptor);
        values.push_back(value);
    }
    SetEntries(list, descriptors.data(), values.data(), static_cast<uint32_t>(descriptors.size()));
    return 0;
}

int32_t RemoveEntry(VariantFast& list, const KeyedDescriptor& descriptor)
{
    const uint32_t count = list.GetElementCount();
    int64_t last = -1;
    for (uint32_t i = 0; i < count; ++i) {
        KeyedDescriptor current;
        VariantFast value;
        GetEntry(list, i, value, current.id, current.descriptor);
        if (current.id == descriptor.id && current.descriptor.Equals(descriptor.descriptor))
            last = i;
    }
    if (last < 0)
        return 1;
    std::vector<VariantFast> elements;
    for (uint32_t i = 0; i < count; ++i)
        if (static_cast<int64_t>(i) != last)
            elements.push_back(list.GetAt(i));
    // SetArray is called directly because removing the only element leaves a count of zero, which
    // SetEntries refuses.
    list.SetArray(elements.data(), static_cast<uint32_t>(elements.size()));
    return 0;
}

// Tells a keyed list from a plain value: each element needs exactly three items and an Int32 id
// equal to the entry's own. An empty entry passes as a list not yet begun. Nested lists are not
// checked.
bool IsValidKeyedList(const VariantFast& entry, int32_t id)
{
    if (entry.IsEmpty())
        return true;
    if (!entry.IsArray())
        return false;
    const uint32_t count = entry.GetElementCount();
    for (uint32_t i = 0; i < count; ++i) {
        const VariantFast element = entry.GetAt(i);
        if (!element.IsArray() || element.GetElementCount() != 3)
            return false;
        const VariantFast idItem = element.GetAt(1);
        if (idItem.GetType() != VariantKind::Int32 || idItem.ToInt32() != id)
            return false;
    }
    return true;
}

int32_t LParamCache::GetValue(const VariantFast& descriptor, VariantFast& out)
{
    out.Clear();
    const int32_t id = descriptor.GetAt(0).ToInt32();
    if (static_cast<uint32_t>(id) >= kEntryCount)
        return kRefused;
    const VariantFast keyPart = descriptor.GetAt(1);
    FastMutexLock guard(&lock_);
    const VariantFast& entry = entries_[id];
    if (keyPart.IsEmpty()) {
        out = entry;
        return 0;
    }
    if (!IsValidKeyedList(entry, id))
        return kRefused;
    std::vector<VariantFast> path;
    if (!BuildKeyPath(keyPart, path))
        return kRefused;
    // Follows all keys but the last: for the path a, b it fetches the list under a, then looks up
    // b in it. A missing level leaves next empty, and the walk continues with that.
    VariantFast level = entry;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        VariantFast next;
        FindEntry(level, KeyedDescriptor{id, path[i]}, next);
        level = next;
    }
    return FindEntry(level, KeyedDescriptor{id, path.back()}, out);
}

// Assigns out on failure too. GetValue clears its result first, so a refused or missing value
// arrives as an empty one.
int32_t LParamCache::GetValueInto(const VariantFast& descriptor, IVariant& out)
{
    VariantFast value;
    const int32_t result = GetValue(descriptor, value);
    out.Assign(value);
    return result;
}

// With a key, an empty value removes that element; without a key, it is stored as the entry
// itself. OnValueChanged is called while lock_ is still held.
int32_t LParamCache::SetValue(const VariantFast& descriptor, const VariantFast& value, bool notify)
{
    const int32_t id = descriptor.GetAt(0).ToInt32();
    if (static_cast<uint32_t>(id) >= kEntryCount)
        return kRefused;
    const VariantFast keyPart = descriptor.GetAt(1);
    FastMutexLock guard(&lock_);
    VariantFast& entry = entries_[id];
    if (keyPart.IsEmpty()) {
        if (entry.Equals(value))
            return 1;
        entry = value;
        if (notify)
            OnValueChanged(id, entry);
        return 0;
    }
    // A keyed value replaces whatever plain value was cached.
    if (!IsValidKeyedList(entry, id))
        entry.Clear();
    std::vector<VariantFast> path;
    if (!BuildKeyPath(keyPart, path))
        return kRefused;
    // One list per key, from the entry down to the list that holds the last key. Edits are made
    // here, and entry receives them only once every level is rebuilt.
    std::vector<VariantFast> levels{entry};
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        VariantFast next;
        FindEntry(levels.back(), KeyedDescriptor{id, path[i]}, next);
        levels.push_back(next);
    }
    const KeyedDescriptor last{id, path.back()};
    const int32_t result = value.IsEmpty() ? RemoveEntry(levels.back(), last)
                                           : InsertOrUpdateEntry(levels.back(), last, value);
    if (result == 1)
        return 1;
    if (result != 0)
        return kRefused;
    // Puts each changed list back under its parent's key, innermost first. With three levels, i
    // runs 1 then 0: levels[2] goes into levels[1] under path[1], then levels[1] into levels[0]
    // under path[0].
    for (size_t i = levels.size() - 1; i-- > 0;)
        InsertOrUpdateEntry(levels[i], KeyedDescriptor{id, path[i]}, levels[i + 1]);
    entry = levels[0];
    if (notify)
        OnValueChanged(id, entry);
    return 0;
}

HRESULT LParamCache::OnValueChanged(int32_t, const VariantFast&) { return E_NOTIMPL; }

} // namespace HY
