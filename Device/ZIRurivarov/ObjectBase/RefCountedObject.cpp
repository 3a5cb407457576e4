#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"

#include <typeinfo>

namespace HY {

StringableText LRefCountedObject::ToString() const
{
    // The names are ASCII, so widening them byte by byte is exact.
    const std::string text =
        "LRefCountedObject::ToString() not overridden. Returning TypeName: " + DynamicTypeName(typeid(*this));
    return StringableText(text.begin(), text.end());
}

void LRefCountedObject::Undo()
{
    ThrowError<std::logic_error>({"Undo() not implemented for RefCountedObject"});
}

ConstRCPtr<LRefCountedObject> LRefCountedObject::CreateCopy() const
{
    ThrowError<std::logic_error>({"CreateCopy() not implemented for RefCountedObject"});
}

HRESULT LRefCountedObject::ReleaseInternalReferences()
{
    return GetInternalRefCount() == 0 && GetRefCount() == 1 ? S_OK : E_FAIL;
}

void LRefCountedObject::SetUnshareable(bool unshareable)
{
    if (!unshareable) {
        shareable_ = true;
        return;
    }
    if (GetRefCount() > 1)
        ThrowError<std::runtime_error>();
    shareable_ = false;
}

int32_t LRefCountedObject::Release()
{
    // The common case, other holders remaining, costs the two reads and the
    // decrement. Only the release of the last reference held from outside the
    // object has its internal references dropped first.
    int32_t count = refCount_.load(std::memory_order_acquire);
    int32_t internal = internalRefCount_.load(std::memory_order_relaxed);
    int32_t expected = 0;
    if (count - internal == 1 && releasing_.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        count = refCount_.load(std::memory_order_acquire);
        internal = internalRefCount_.load(std::memory_order_relaxed);
        if (count - internal == 1) {
            if (internal > 0)
                ReleaseInternalReferences();
            // A count of 1 means the decrement below destroys the object.
            if (refCount_.load(std::memory_order_acquire) != 1)
                releasing_.store(0, std::memory_order_release);
        } else {
            // Another holder took a reference between the two readings. The
            // flag must not stay set, or the internal references would never
            // be released and the object never destroyed.
            releasing_.store(0, std::memory_order_release);
        }
    }
    const int32_t remaining = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (remaining == 0) {
        delete this;
        return 0;
    }
    // Two holders releasing at once can both read two outside references
    // above and both skip the release of the internal ones; the one whose
    // decrement leaves only internal references does it now, holding the
    // object for the call so that it cannot be destroyed under it.
    if (remaining == internalRefCount_.load(std::memory_order_acquire) &&
        releasing_.load(std::memory_order_acquire) == 0) {
        refCount_.fetch_add(1, std::memory_order_acq_rel);
        return Release();
    }
    return remaining;
}

} // namespace HY
