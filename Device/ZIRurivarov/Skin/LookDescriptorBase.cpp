/*
 * Creates, pools, compares and orders looks. Both factories turn away a look without a client
 * part, then pass a new object to one shared pool and return what the pool answers. Name lookups
 * and renames go to the same pool, with callbacks that let it consult the skin store. Equality and
 * ordering walk the client part, list and text in that order, through helpers that settle nulls
 * before any value is dereferenced.
 */
#include "Device/ZIRurivarov/Skin/LookDescriptorBase.h"

#include "Device/ZIRurivarov/Skin/SkinStore.h"

namespace HY {
namespace {

RCPtr<LLookDescriptorBase> ReadStoredLook(const WideString& name)
{
    // The store may be absent, in which case the read yields null, just as for a look that cannot
    // be found.
    ISkinStore* store = ISkinStore::Get();
    return store ? store->ReadLook(name) : nullptr;
}

void StoredLookNames(IArray<WideString>& names)
{
    if (ISkinStore* store = ISkinStore::Get())
        store->GetLookNames(names);
}

// Both null, or both present with equal values.
template <class T, class Same>
bool SameKey(const T* a, const T* b, Same same)
{
    // The Same callbacks call a method on their first argument, so nulls must be dealt with before
    // they run.
    if (a == nullptr || b == nullptr)
        return a == b;
    return same(a, b);
}

// -1 when a orders first, 1 when the keys differ otherwise, 0 when equal.
template <class T, class Same>
int OrderKey(const T* a, const T* b, Same same)
{
    // A missing value orders before a present one: null against a list gives -1, a list against
    // null gives 1, and two nulls give 0.
    if (a == nullptr || b == nullptr)
        return a == b ? 0 : (a == nullptr ? -1 : 1);
    if (a->IsLess(b))
        return -1;
    return same(a, b) ? 0 : 1;
}

bool SameDocked(const LDockedPart* a, const LDockedPart* b) { return a->HasSameValues(b); }
bool SameList(const LNonClientList* a, const LNonClientList* b) { return a->IsIdentical(b); }
bool SameText(const LLookTextDescriptor* a, const LLookTextDescriptor* b) { return a->HasSameValues(b); }

} // namespace

LLookDescriptorBase::LLookDescriptorBase(const WideString& name, const ConstRCPtr<LDockedPart>& clientPart,
                                         const ConstRCPtr<LNonClientList>& nonClientList,
                                         const ConstRCPtr<LLookTextDescriptor>& text)
    : name_(name), clientPart_(clientPart), nonClientList_(nonClientList), text_(text)
{
}

// Built on the first call, so code running during static initialisation cannot reach an
// unconstructed pool.
DescriptorPool<LLookDescriptorBase>& LLookDescriptorBase::GetPool()
{
    // Never destroyed: pooled objects may be released by other statics' teardown.
    static DescriptorPool<LLookDescriptorBase>& pool = *new DescriptorPool<LLookDescriptorBase>();
    return pool;
}

RCPtr<LLookDescriptorBase> LLookDescriptorBase::CreateNamed(const WideString& name,
                                                            const ConstRCPtr<LDockedPart>& clientPart,
                                                            const ConstRCPtr<LNonClientList>& nonClientList,
                                                            const ConstRCPtr<LLookTextDescriptor>& text, NameInUse inUse)
{
    // Names in the anonymous form are refused because the pool keys unnamed looks by such names,
    // and a caller's name must not pass for one.
    if (name.IsEmpty() || IsAnonymousName(name) || !clientPart)
        return nullptr;
    return GetPool().AddNamed(RCPtr<LLookDescriptorBase>(new LLookDescriptorBase(name, clientPart, nonClientList, text)),
                              inUse);
}

RCPtr<LLookDescriptorBase> LLookDescriptorBase::CreateUnnamed(const ConstRCPtr<LDockedPart>& clientPart,
                                                              const ConstRCPtr<LNonClientList>& nonClientList,
                                                              const ConstRCPtr<LLookTextDescriptor>& text)
{
    if (!clientPart)
        return nullptr;
    return GetPool().AddUnnamed(
        RCPtr<LLookDescriptorBase>(new LLookDescriptorBase(WideString(), clientPart, nonClientList, text)));
}

RCPtr<LLookDescriptorBase> LLookDescriptorBase::Find(const WideString& name, bool askApplication)
{
    return GetPool().Find(name, askApplication, &ReadStoredLook);
}

uint32_t LLookDescriptorBase::GetNames(IArray<WideString>& names, bool includeAnonymous)
{
    return GetPool().GetNames(names, includeAnonymous, &StoredLookNames);
}

HRESULT LLookDescriptorBase::Rename(const WideString& oldName, const WideString& newName)
{
    return GetPool().Rename(oldName, newName, &StoredLookNames);
}

bool LLookDescriptorBase::HasSameValues(const LLookDescriptorBase* other) const
{
    // Each pair goes through SameKey because the list and the text are optional; one look with a
    // list and one without are unequal.
    return other != nullptr && SameKey(clientPart_.Get(), other->clientPart_.Get(), SameDocked) &&
           SameKey(nonClientList_.Get(), other->nonClientList_.Get(), SameList) &&
           SameKey(text_.Get(), other->text_.Get(), SameText);
}

bool LLookDescriptorBase::IsIdentical(const LLookDescriptorBase* other) const
{
    return HasSameValues(other) && name_ == other->name_;
}

bool LLookDescriptorBase::IsLess(const LLookDescriptorBase* other) const
{
    if (other == nullptr)
        return false;
    // A non-zero result decides the order at once; only 0 moves on to the next key. With equal
    // client parts, a look without a list against one that has a list gives -1, so this returns
    // true and the texts are not looked at.
    if (int c = OrderKey(clientPart_.Get(), other->clientPart_.Get(), SameDocked))
        return c < 0;
    if (int c = OrderKey(nonClientList_.Get(), other->nonClientList_.Get(), SameList))
        return c < 0;
    if (int c = OrderKey(text_.Get(), other->text_.Get(), SameText))
        return c < 0;
    // The name breaks the tie, so looks with the same values but different names still have an
    // order.
    return name_ < other->name_;
}

StringableText LLookDescriptorBase::ToString() const
{
    // An absent piece leaves no empty slot: part P with list L and text T gives "P:L:T", and
    // without the list "P:T".
    WideString text = clientPart_ ? WideString(clientPart_->ToString()) : WideString();
    if (nonClientList_)
        text.Append(WideString(u":") + nonClientList_->GetName());
    if (text_)
        text.Append(WideString(u":") + WideString(text_->ToString()));
    return text;
}

// The counterpart of the factories' AddNamed and AddUnnamed. It can run during static teardown,
// which is why the pool must still exist then.
HRESULT LLookDescriptorBase::ReleaseInternalReferences() { return GetPool().Leave(this); }

} // namespace HY
