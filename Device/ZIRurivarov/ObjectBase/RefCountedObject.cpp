#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"

#include <typeinfo>

#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace HY {

StringableText LRefCountedObject::ToString() const
{
    const std::string text =
        "LRefCountedObject::ToString() not overridden. Returning TypeName: " + DynamicTypeName(typeid(*this));
    return StringableText(text.c_str());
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
    // The common case, other holders remaining, costs two reads and one
    // compare-exchange. The release of the last reference held from outside
    // the object drops its internal references first, while this holder still
    // keeps it alive. The decrement is a compare-exchange against the count
    // that was read: two holders releasing at once could otherwise both see
    // another outside holder, both skip that step, and leave the object held
    // only by its internal references for ever. Nothing of the object is
    // touched after the decrement, which may let another holder destroy it.
    bool internalReleased = false; // at most once per call: an object may keep them
    for (;;) {
        int32_t count = refCount_.load(std::memory_order_acquire);
        const int32_t internal = internalRefCount_.load(std::memory_order_acquire);
        int32_t expected = 0;
        if (!internalReleased && count - internal == 1 && internal > 0 &&
            releasing_.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
            // Read again under the flag: another holder may have come or gone.
            if (refCount_.load(std::memory_order_acquire) - internalRefCount_.load(std::memory_order_acquire) == 1) {
                ReleaseInternalReferences();
                internalReleased = true;
            }
            releasing_.store(0, std::memory_order_release);
            continue; // the internal references are gone (or another holder remains): decide again
        }
        if (refCount_.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
            if (count == 1)
                delete this;
            return count - 1;
        }
    }
}

} // namespace HY
