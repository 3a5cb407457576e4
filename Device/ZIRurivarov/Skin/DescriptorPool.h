// The process-wide pool of one kind of shared skin description. Equal
// descriptions are one object: a named one is unique by name, an anonymous one
// is found by its values and is named "*" followed by its text form. Entries
// sit in ascending order of the kind's IsLess and never move once inserted; an
// object leaves by itself when its last outside reference goes (the pool's
// reference counts as internal). A name index beside the array answers name
// lookups without a scan. The entries are a chunked sequence, so building or
// emptying a pool of N objects moves O(N) of them, not O(N^2).
//
// A skin read from a second folder while the first folder's model lives names
// the same parts with other values (their images lie in that folder). Such a
// description keeps its name beside the object that holds it (NameInUse::
// KeepBeside): a lookup by name answers the holder, the first object pooled
// under the name that is still pooled, and the next one takes the name over
// when the holder leaves. A name read from a file is thus never lost.
//
// A kind T provides GetName(), HasSameValues(const T*), IsIdentical(const T*),
// IsLess(const T*), ToString() and lets the pool set its name (SetPoolName). A kind
// that also provides HashValues() (equal for objects with the same values) is
// found by its values through a hash index beside the array: asking for an equal
// anonymous object, which every edit in the designer's pages does, then costs the
// same whatever the pool holds.
#pragma once

#include <algorithm>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <vector>
#include <string>
#include <unordered_map>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Utilities/Storage/Array.h"
#include "Device/ZIRurivarov/Utilities/Storage/ChunkedRCPtrArray.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace HY {

inline bool IsAnonymousName(const WideString& name) { return name.GetBuffer()[0] == u'*'; }

// What a named creation does when its name is held by an object with other values: refuse
// (the null reference), or pool the new description beside the holder under the same name.
enum class NameInUse { Refuse, KeepBeside };

template <class T>
concept HashedByValue = requires(const T& object) {
    { object.HashValues() } -> std::convertible_to<size_t>;
};

// Parts of a value hash that agree with the kinds' comparisons.
namespace PoolHash {
inline void Mix(size_t& hash, size_t value) { hash ^= value + 0x9E3779B97F4A7C15ull + (hash << 6) + (hash >> 2); }
// Floats compared with ==: 0 and -0 hash alike.
inline size_t OfFloat(float value)
{
    return value == 0.0f ? 0 : std::bit_cast<uint32_t>(value);
}
// Texts compared without regard to case, as StringT folds it (A-Z only), up to the end mark.
inline size_t OfTextNoCase(const WideString& text)
{
    size_t hash = 0;
    for (const char16_t* c = text.GetBuffer(); *c != 0; ++c)
        Mix(hash, *c >= u'A' && *c <= u'Z' ? *c + (u'a' - u'A') : *c);
    return hash;
}
} // namespace PoolHash

template <class T>
class DescriptorPool {
public:
    // Stored descriptions of the kind that the running application can read
    // (the control factory's files); both may be null.
    using StoredReader = RCPtr<T> (*)(const WideString& name);
    using StoredNames = void (*)(IArray<WideString>& names);

    uint32_t GetCount() const { return entries_.GetCount(); }
    const RCPtr<T>& GetAt(uint32_t index) const { return entries_.GetAt(index); }
    // Entries moved by insertions and removals so far: the measure of the pool's work.
    uint64_t GetMovedSlots() const { return entries_.GetMovedSlots(); }

    // The index after every entry that orders before the candidate or is
    // identical to it: first and last entries are tried before the bisection.
    uint32_t InsertionPosition(const T* candidate) const
    {
        const uint32_t n = entries_.GetCount();
        if (n == 0 || candidate == nullptr)
            return 0;
        auto before = [&](uint32_t i) {
            const T* e = entries_.GetAt(i).Get();
            return e->IsIdentical(candidate) || e->IsLess(candidate);
        };
        if (!before(0))
            return 0;
        if (n == 1)
            return 1;
        if (before(n - 1))
            return n;
        if (n == 2)
            return 1;
        uint32_t lo = 1;
        uint32_t hi = n - 1;
        while (lo != hi) {
            const uint32_t mid = (lo + hi) / 2;
            if (before(mid))
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }

    // The object that holds exactly this name: the first pooled under it that is still pooled.
    RCPtr<T> FindPooled(const WideString& name) const
    {
        const auto it = names_.find(Key(name));
        return it == names_.end() ? nullptr : RCPtr<T>(it->second.holder);
    }

    RCPtr<T> Find(const WideString& name, bool askApplication, StoredReader reader) const
    {
        RCPtr<T> found = FindPooled(name);
        if (!found && askApplication && reader != nullptr)
            found = reader(name);
        return found;
    }

    // Steps after the kind's own checks: a same-named object is returned when
    // its values are equal; otherwise the candidate is refused (null), or with
    // KeepBeside joins the pool under the taken name. An anonymous neighbour
    // with the same values adopts a name nothing holds; otherwise the candidate
    // joins the pool.
    RCPtr<T> AddNamed(const RCPtr<T>& candidate, NameInUse inUse = NameInUse::Refuse)
    {
        if (const auto it = names_.find(Key(candidate->GetName())); it != names_.end()) {
            if (it->second.holder->HasSameValues(candidate.Get()))
                return RCPtr<T>(it->second.holder);
            for (T* existing : it->second.others)
                if (existing->HasSameValues(candidate.Get()))
                    return RCPtr<T>(existing);
            if (inUse == NameInUse::Refuse)
                return nullptr;
            Insert(InsertionPosition(candidate.Get()), candidate);
            return candidate;
        }
        const uint32_t p = InsertionPosition(candidate.Get());
        for (const uint32_t i : {p - 1, p}) {
            if (i >= entries_.GetCount())
                continue;
            const RCPtr<T>& e = entries_.GetAt(i);
            if (IsAnonymousName(e->GetName()) && e->HasSameValues(candidate.Get())) {
                SetName(e.Get(), candidate->GetName());
                return e;
            }
        }
        Insert(p, candidate);
        return candidate;
    }

    // A neighbour with the same values (whatever its name) is reused;
    // otherwise the candidate, named from its text form, joins the pool at the
    // place found with its empty name.
    RCPtr<T> AddUnnamed(const RCPtr<T>& candidate)
    {
        if constexpr (HashedByValue<T>) {
            // The first of the equal objects in pool order, as the neighbour would be.
            T* first = nullptr;
            const auto [begin, end] = values_.equal_range(candidate->HashValues());
            for (auto it = begin; it != end; ++it)
                if (it->second->HasSameValues(candidate.Get()) && (first == nullptr || it->second->IsLess(first)))
                    first = it->second;
            if (first != nullptr)
                return RCPtr<T>(first);
        }
        const uint32_t p = InsertionPosition(candidate.Get());
        for (const uint32_t i : {p - 1, p}) {
            if (i < entries_.GetCount() && entries_.GetAt(i)->HasSameValues(candidate.Get()))
                return entries_.GetAt(i);
        }
        candidate->SetPoolName(WideString(u"*") + WideString(candidate->ToString()));
        Insert(p, candidate);
        return candidate;
    }

    // For kinds pooled by value alone (no names): an entry with the same
    // values is returned, else the candidate joins the pool.
    RCPtr<T> AddByValue(const RCPtr<T>& candidate)
    {
        const uint32_t p = InsertionPosition(candidate.Get());
        if (p > 0 && entries_.GetAt(p - 1)->HasSameValues(candidate.Get()))
            return entries_.GetAt(p - 1);
        entries_.InsertAt(p, candidate);
        candidate->AddInternalReference();
        IndexValues(candidate.Get());
        return candidate;
    }

    // Pooled names in pool order (anonymous ones when asked), then stored
    // names not yet listed, sorted by code units.
    uint32_t GetNames(IArray<WideString>& names, bool includeAnonymous, StoredNames stored) const
    {
        names.Clear();
        std::unordered_map<std::u16string, bool> seen;
        for (uint32_t i = 0; i < entries_.GetCount(); ++i) {
            const WideString& name = entries_.GetAt(i)->GetName();
            if (!includeAnonymous && IsAnonymousName(name))
                continue;
            // A name held by more than one object is listed once.
            if (seen.emplace(Key(name), true).second)
                names.Add(name);
        }
        if (stored != nullptr) {
            Array<WideString> storedNames;
            stored(storedNames);
            for (uint32_t i = 0; i < storedNames.GetCount(); ++i) {
                if (seen.emplace(Key(storedNames.GetAt(i)), true).second)
                    names.Add(storedNames.GetAt(i));
            }
        }
        SortNames(names);
        return names.GetCount();
    }

    HRESULT Rename(const WideString& oldName, const WideString& newName, StoredNames stored)
    {
        if (newName.IsEmpty() || IsAnonymousName(newName))
            return E_INVALIDARG;
        Array<WideString> taken;
        GetNames(taken, false, stored);
        for (uint32_t i = 0; i < taken.GetCount(); ++i)
            if (taken.GetAt(i) == newName)
                return E_INVALIDARG;
        RCPtr<T> found = FindPooled(oldName);
        if (!found)
            return E_FAIL;
        SetName(found.Get(), newName);
        return S_OK;
    }

    // The release of the pool's reference when the last outside one goes.
    HRESULT Leave(T* object)
    {
        int32_t index = -1;
        object->AddRef();
        // An object sits just before the place it would be inserted at, unless
        // a rename has moved its name key; then the whole pool is scanned.
        const uint32_t guess = InsertionPosition(object);
        if (guess > 0 && entries_.GetAt(guess - 1).Get() == object)
            index = static_cast<int32_t>(guess - 1);
        for (uint32_t i = 0; index < 0 && i < entries_.GetCount(); ++i) {
            if (entries_.GetAt(i).Get() == object)
                index = static_cast<int32_t>(i);
        }
        object->Release();
        if (index >= 0) {
            Unindex(object->GetName(), object);
            UnindexValues(object);
            RCPtr<T> removed;
            entries_.RemoveItem(static_cast<uint32_t>(index), removed);
            object->DropInternalReference();
            removed = nullptr;
        }
        return object->GetInternalRefCount() == 0 && object->GetRefCount() == 1 ? S_OK : E_FAIL;
    }

    // A name change of a pooled object, keeping the index in step.
    void SetName(T* object, const WideString& name)
    {
        Unindex(object->GetName(), object);
        object->SetPoolName(name);
        Index(name, object);
    }

private:
    // The objects pooled under one name: the holder, then the others in the order they took it
    // (rare: no allocation for a name only one object has).
    struct NameSlot {
        T* holder = nullptr;
        std::vector<T*> others;
    };

    static std::u16string Key(const WideString& name) { return std::u16string(name.GetBuffer(), name.GetLength()); }

    static void SortNames(IArray<WideString>& names)
    {
        const uint32_t n = names.GetCount();
        std::vector<WideString> sorted;
        sorted.reserve(n);
        for (uint32_t i = 0; i < n; ++i)
            sorted.push_back(names.GetAt(i));
        std::stable_sort(sorted.begin(), sorted.end(), [](const WideString& a, const WideString& b) { return a < b; });
        for (uint32_t i = 0; i < n; ++i)
            names.GetAt(i) = sorted[i];
    }

    void Insert(uint32_t position, const RCPtr<T>& object)
    {
        entries_.InsertAt(position, object);
        object->AddInternalReference();
        Index(object->GetName(), object.Get());
        IndexValues(object.Get());
    }

    // A pooled object's values never change, so its hash stays valid while it is pooled.
    void IndexValues(T* object)
    {
        if constexpr (HashedByValue<T>)
            values_.emplace(object->HashValues(), object);
    }

    void UnindexValues(T* object)
    {
        if constexpr (HashedByValue<T>) {
            const auto [begin, end] = values_.equal_range(object->HashValues());
            for (auto it = begin; it != end; ++it) {
                if (it->second == object) {
                    values_.erase(it);
                    return;
                }
            }
        }
    }

    void Index(const WideString& name, T* object)
    {
        NameSlot& slot = names_[Key(name)];
        if (slot.holder == nullptr)
            slot.holder = object;
        else
            slot.others.push_back(object);
    }

    void Unindex(const WideString& name, T* object)
    {
        const auto it = names_.find(Key(name));
        if (it == names_.end())
            return;
        NameSlot& slot = it->second;
        if (slot.holder == object) {
            if (slot.others.empty()) {
                names_.erase(it);
                return;
            }
            slot.holder = slot.others.front();
            slot.others.erase(slot.others.begin());
            return;
        }
        const auto found = std::find(slot.others.begin(), slot.others.end(), object);
        if (found != slot.others.end())
            slot.others.erase(found);
    }

    ChunkedRCPtrArray<T> entries_;
    std::unordered_map<std::u16string, NameSlot> names_;
    // Only for kinds that hash their values: value hash to pooled object.
    std::unordered_multimap<size_t, T*> values_;
};

} // namespace HY
