// Process-wide registries of live objects. A registry holds an ordinary
// reference to each member, which would keep the member alive for ever; the
// member counts that reference as an internal one, so the release of its last
// outside reference asks it to leave the registry, and the object dies.
// A registered class derives from LRegistryMember<Self> and gives a static
// GetRegistry(); its own module calls AddToRegistry when it creates a member.
// A class whose release of internal references does more (cuts other links
// that count as internal, or ends with its base class's own release) overrides
// ReleaseInternalReferences itself and calls RemoveFromRegistry from it.
//
// A member's registry is a LiveRegistry<Self>: members in creation order, each
// remembering its slot, so that leaving costs O(1) whatever the order members
// leave in (a plain array would be searched and shifted on every departure,
// O(N^2) to release N members). A departure leaves a hole; the holes are
// closed, in order, before the next read by index or once they outnumber the
// members. RCPtrArray registries (searched on departure) serve classes that
// do not derive from LRegistryMember.
#pragma once

#include <cstdint>
#include <vector>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Utilities/Storage/RCPtrArray.h"

namespace HY {

// Appends object to the registry and counts the registry's reference as one
// of the object's own.
template <class T, uint32_t G, uint32_t S>
void AddToRegistry(RCPtrArray<T, G, S>& registry, T* object)
{
    registry.Add(RCPtr<T>(object));
    object->AddInternalReference();
}

// Takes the first slot that holds object (by identity) out of the registry,
// drops the internal reference it was counted as and releases it. Returns
// false, changing nothing, when the object is not registered. The caller still
// holds a reference of its own, so the object outlives this call.
template <class T, uint32_t G, uint32_t S>
bool RemoveFromRegistry(RCPtrArray<T, G, S>& registry, T* object)
{
    int32_t index = -1;
    {
        // A plain count rather than a holder: a holder would copy an object
        // marked unshareable instead of referring to it.
        object->AddRef();
        for (uint32_t i = 0; i < registry.GetCount(); ++i) {
            if (registry.GetAt(i).Get() == object) {
                index = static_cast<int32_t>(i);
                break;
            }
        }
        object->Release();
    }
    if (index < 0)
        return false;
    RCPtr<T> removed;
    // Raises "Out of Range" should the registry have shrunk since the search.
    registry.RemoveItem(static_cast<uint32_t>(index), removed);
    object->DropInternalReference();
    removed = nullptr;
    return true;
}

// The release of a member's internal references: leave the registry, then
// answer as the base does (S_OK once the caller's reference is the only one).
template <class T, uint32_t G, uint32_t S>
HRESULT ReleaseRegistryReference(RCPtrArray<T, G, S>& registry, T* object)
{
    RemoveFromRegistry(registry, object);
    return object->GetInternalRefCount() == 0 && object->GetRefCount() == 1 ? S_OK : E_FAIL;
}

template <class T>
class LiveRegistry;

// Base of a class whose live instances sit in Self::GetRegistry(), a
// LiveRegistry<Self>. The registries have no lock of their own: their
// classes use them from one thread.
template <class Self>
class LRegistryMember : public virtual LRefCountedObject {
public:
    HRESULT ReleaseInternalReferences() override
    {
        return ReleaseRegistryReference(Self::GetRegistry(), static_cast<Self*>(this));
    }

private:
    friend class LiveRegistry<Self>;
    static constexpr uint32_t kNoSlot = 0xFFFFFFFF;
    uint32_t registrySlot_ = kNoSlot; // the member's slot in its registry while it is registered
};

// Live members of T (a class deriving LRegistryMember<T>) in creation order.
template <class T>
class LiveRegistry {
public:
    LiveRegistry() = default;
    LiveRegistry(const LiveRegistry&) = delete;
    LiveRegistry& operator=(const LiveRegistry&) = delete;

    uint32_t GetCount() const noexcept { return count_; }

    // The index-th member in creation order (unchecked: index below the count).
    const RCPtr<T>& GetAt(uint32_t index) const
    {
        if (slots_.size() != count_)
            Compact();
        return slots_[index];
    }

    // Slots visited or moved so far (closing holes, growing): the measure of the registry's work.
    uint64_t GetMovedSlots() const noexcept { return movedSlots_; }

    // Appends object and counts the registry's reference as one of the object's own.
    void Add(T* object)
    {
        RCPtr<T> held(object);
        Member(held.Get()).registrySlot_ = static_cast<uint32_t>(slots_.size());
        if (slots_.size() == slots_.capacity())
            movedSlots_ += slots_.size();
        slots_.push_back(std::move(held));
        ++count_;
        object->AddInternalReference();
    }

    // Takes object out (leaving a hole), drops the internal reference it was
    // counted as and releases it; false, changing nothing, when object is not
    // registered. The caller still holds a reference of its own.
    bool Remove(T* object)
    {
        LRegistryMember<T>& member = Member(object);
        const uint32_t slot = member.registrySlot_;
        if (slot >= slots_.size() || slots_[slot].Get() != object)
            return false;
        RCPtr<T> removed(std::move(slots_[slot]));
        member.registrySlot_ = LRegistryMember<T>::kNoSlot;
        --count_;
        if (slots_.size() - count_ > count_)
            Compact();
        object->DropInternalReference();
        removed = nullptr;
        return true;
    }

private:
    static LRegistryMember<T>& Member(T* object) { return *static_cast<LRegistryMember<T>*>(object); }

    // Closes the holes, keeping the members' order, and renumbers their slots.
    void Compact() const
    {
        uint32_t kept = 0;
        for (uint32_t i = 0; i < slots_.size(); ++i) {
            if (!slots_[i])
                continue;
            if (kept != i)
                slots_[kept] = std::move(slots_[i]);
            Member(slots_[kept].Get()).registrySlot_ = kept;
            ++kept;
        }
        movedSlots_ += slots_.size();
        slots_.resize(kept);
    }

    mutable std::vector<RCPtr<T>> slots_; // null slots are holes left by departed members
    uint32_t count_ = 0;
    mutable uint64_t movedSlots_ = 0;
};

template <class T>
void AddToRegistry(LiveRegistry<T>& registry, T* object)
{
    registry.Add(object);
}

template <class T>
bool RemoveFromRegistry(LiveRegistry<T>& registry, T* object)
{
    return registry.Remove(object);
}

template <class T>
HRESULT ReleaseRegistryReference(LiveRegistry<T>& registry, T* object)
{
    RemoveFromRegistry(registry, object);
    return object->GetInternalRefCount() == 0 && object->GetRefCount() == 1 ? S_OK : E_FAIL;
}

} // namespace HY
