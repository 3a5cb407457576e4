// Process-wide registries of live objects. A registry holds an ordinary
// reference to each member, which would keep the member alive for ever; the
// member counts that reference as an internal one, so the release of its last
// outside reference asks it to leave the registry, and the object dies.
// A registered class derives from LRegistryMember<Self> and gives a static
// GetRegistry(); its own module calls AddToRegistry when it creates a member.
// A class whose release of internal references does more (cuts other links
// that count as internal, or ends with its base class's own release) overrides
// ReleaseInternalReferences itself and calls RemoveFromRegistry from it.
#pragma once

#include <cstdint>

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

// Base of a class whose live instances sit in Self::GetRegistry(), an
// RCPtrArray<Self,...>. The registries have no lock of their own: their
// classes use them from one thread.
template <class Self>
class LRegistryMember : public virtual LRefCountedObject {
public:
    HRESULT ReleaseInternalReferences() override
    {
        return ReleaseRegistryReference(Self::GetRegistry(), static_cast<Self*>(this));
    }
};

} // namespace HY
