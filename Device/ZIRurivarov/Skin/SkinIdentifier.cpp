#include "Device/ZIRurivarov/Skin/SkinIdentifier.h"

#include "Device/ZIRurivarov/Utilities/Storage/ChunkedRCPtrArray.h"

namespace HY {

namespace {

// An interning pool: entries ascending by text form, unique by it, in a chunked
// sequence (interning N identifiers moves O(N) entries). The pool's reference
// counts as an internal one of its entry.
template <class T>
class IdentifierPool {
public:
    // The index after every entry whose text orders before the text or equals it.
    uint32_t UpperBound(const WideString& text) const
    {
        uint32_t lo = 0;
        uint32_t hi = entries_.GetCount();
        while (lo < hi) {
            const uint32_t mid = (lo + hi) / 2;
            if (!(text < entries_.GetAt(mid)->GetText()))
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }

    RCPtr<T> Intern(T* made)
    {
        RCPtr<T> candidate(made);
        const uint32_t p = UpperBound(candidate->GetText());
        if (p > 0 && entries_.GetAt(p - 1)->GetText() == candidate->GetText())
            return entries_.GetAt(p - 1);
        entries_.InsertAt(p, candidate);
        candidate->AddInternalReference();
        return candidate;
    }

    HRESULT Leave(T* object)
    {
        // Texts are unique, so the entry sits just before the place its text would go.
        const uint32_t p = UpperBound(object->GetText());
        if (p > 0 && entries_.GetAt(p - 1).Get() == object) {
            RCPtr<T> removed;
            entries_.RemoveItem(p - 1, removed);
            object->DropInternalReference();
            removed = nullptr;
        }
        return object->GetInternalRefCount() == 0 && object->GetRefCount() == 1 ? S_OK : E_FAIL;
    }

    uint32_t GetCount() const { return entries_.GetCount(); }
    uint64_t GetMovedSlots() const { return entries_.GetMovedSlots(); }

private:
    ChunkedRCPtrArray<T> entries_;
};

// Live to process exit: descriptors released by other static objects still leave them.
IdentifierPool<LSkinIdentifier>& SkinPool()
{
    static auto& pool = *new IdentifierPool<LSkinIdentifier>;
    return pool;
}

IdentifierPool<LControlIdentifier>& ControlPool()
{
    static auto& pool = *new IdentifierPool<LControlIdentifier>;
    return pool;
}

} // namespace

bool IsValidIdentifierPart(const WideString& name) { return name.Find(WideString(u":")) < 0; }

LSkinIdentifier::LSkinIdentifier(const WideString& className, const WideString& skinName)
    : className_(className), skinName_(skinName),
      text_((className.IsEmpty() ? WideString(kAppClass) : className) + WideString(u":") + skinName)
{
}

RCPtr<LSkinIdentifier> LSkinIdentifier::Create(const WideString& className, const WideString& skinName)
{
    if (!IsValidIdentifierPart(className))
        return nullptr;
    return SkinPool().Intern(new LSkinIdentifier(className, skinName));
}

HRESULT LSkinIdentifier::ReleaseInternalReferences() { return SkinPool().Leave(this); }

uint32_t LSkinIdentifier::GetPoolCount() { return SkinPool().GetCount(); }

uint64_t LSkinIdentifier::GetPoolMovedSlots() { return SkinPool().GetMovedSlots(); }

LControlIdentifier::LControlIdentifier(const RCPtr<LSkinIdentifier>& skin, const WideString& name)
    : name_(name), skin_(skin), text_(skin->GetText() + WideString(u":") + name)
{
}

RCPtr<LControlIdentifier> LControlIdentifier::Create(const WideString& className, const WideString& skinName,
                                                     const WideString& name)
{
    if (name.IsEmpty())
        return nullptr;
    RCPtr<LSkinIdentifier> skin = LSkinIdentifier::Create(className, skinName);
    if (!skin || !IsValidIdentifierPart(name))
        return nullptr;
    return ControlPool().Intern(new LControlIdentifier(skin, name));
}

HRESULT LControlIdentifier::ReleaseInternalReferences() { return ControlPool().Leave(this); }

uint32_t LControlIdentifier::GetPoolCount() { return ControlPool().GetCount(); }

uint64_t LControlIdentifier::GetPoolMovedSlots() { return ControlPool().GetMovedSlots(); }

} // namespace HY
