/*
 * Keeps ordered sets of docked parts and shares them through one process-wide pool. The
 * constructor sorts the parts, and the comparisons rely on that order when they walk two lists
 * index by index. Creating, finding, listing and renaming are passed on to the pool; the last
 * three also hand it a file-local callback that asks the skin store, looked up afresh at each
 * call. An empty name without parts is handled apart: CreateNamed maps it to one shared object
 * that is kept outside the pool.
 */
#include "Device/ZIRurivarov/Skin/NonClientList.h"

#include <algorithm>
#include <vector>

#include "Device/ZIRurivarov/Skin/SkinStore.h"

namespace HY {
namespace {

RCPtr<LNonClientList> ReadStoredList(const WideString& name)
{
    // Without a skin store the answer is null, the same as for no stored list.
    ISkinStore* store = ISkinStore::Get();
    return store ? store->ReadNonClientList(name) : nullptr;
}

void StoredListNames(IArray<WideString>& names)
{
    if (ISkinStore* store = ISkinStore::Get())
        store->GetNonClientListNames(names);
}

} // namespace

LNonClientList::LNonClientList(const WideString& name, const DockedParts& parts) : name_(name)
{
    // This is an insertion sort: with A and C stored and B ordering between them, the walk passes
    // A, stops at C, and B goes in at index 1. Repeated parts are kept, so they count towards the
    // size that the comparisons look at.
    for (uint32_t i = 0; i < parts.GetCount(); ++i) {
        const ConstRCPtr<LDockedPart>& part = parts.GetAt(i);
        if (!part)
            continue;
        // After every docked part that orders before it or has the same values.
        uint32_t at = 0;
        while (at < parts_.GetCount() &&
               (parts_.GetAt(at)->IsLess(part.Get()) || parts_.GetAt(at)->HasSameValues(part.Get())))
            ++at;
        parts_.InsertAt(at, part);
    }
}

DescriptorPool<LNonClientList>& LNonClientList::GetPool()
{
    // Never destroyed: pooled objects may be released by other statics' teardown.
    static DescriptorPool<LNonClientList>& pool = *new DescriptorPool<LNonClientList>();
    return pool;
}

LNonClientList* LNonClientList::GetNoList()
{
    static LNonClientList* const noList = [] {
        auto* list = new LNonClientList(WideString(), DockedParts());
        list->AddRef(); // lives to process exit
        return list;
    }();
    return noList;
}

RCPtr<LNonClientList> LNonClientList::CreateNamed(const WideString& name, const DockedParts& parts, NameInUse inUse)
{
    if (IsAnonymousName(name))
        return nullptr;
    RCPtr<LNonClientList> candidate(new LNonClientList(name, parts));
    // A candidate given nothing but null entries also ends up without parts, so it too yields the
    // shared object, and the candidate itself is dropped.
    if (name.IsEmpty())
        return candidate->IsIdentical(GetNoList()) ? RCPtr<LNonClientList>(GetNoList()) : nullptr;
    return GetPool().AddNamed(candidate, inUse);
}

RCPtr<LNonClientList> LNonClientList::CreateUnnamed(const DockedParts& parts)
{
    return GetPool().AddUnnamed(RCPtr<LNonClientList>(new LNonClientList(WideString(), parts)));
}

RCPtr<LNonClientList> LNonClientList::Find(const WideString& name, bool askApplication)
{
    return GetPool().Find(name, askApplication, &ReadStoredList);
}

uint32_t LNonClientList::GetNames(IArray<WideString>& names, bool includeAnonymous)
{
    return GetPool().GetNames(names, includeAnonymous, &StoredListNames);
}

HRESULT LNonClientList::Rename(const WideString& oldName, const WideString& newName)
{
    return GetPool().Rename(oldName, newName, &StoredListNames);
}

// The names are not compared, so differently named lists can have the same values; IsIdentical
// adds the name, ignoring case.
bool LNonClientList::HasSameValues(const LNonClientList* other) const
{
    if (other == nullptr || parts_.GetCount() != other->parts_.GetCount())
        return false;
    // Docked parts are pooled by value: equal values are the same object.
    for (uint32_t i = 0; i < parts_.GetCount(); ++i)
        if (parts_.GetAt(i).Get() != other->parts_.GetAt(i).Get())
            return false;
    return true;
}

bool LNonClientList::IsIdentical(const LNonClientList* other) const
{
    return HasSameValues(other) && name_.EqualsNoCase(other->name_);
}

// The shorter list comes first whatever its parts are; at equal length the first differing part
// decides, and the name, compared without case, only breaks a tie.
bool LNonClientList::IsLess(const LNonClientList* other) const
{
    if (other == nullptr)
        return false;
    if (parts_.GetCount() != other->parts_.GetCount())
        return parts_.GetCount() < other->parts_.GetCount();
    for (uint32_t i = 0; i < parts_.GetCount(); ++i) {
        const LDockedPart* mine = parts_.GetAt(i).Get();
        const LDockedPart* theirs = other->parts_.GetAt(i).Get();
        if (mine->IsLess(theirs))
            return true;
        // Different but not less means this list orders after the other, so later parts must not
        // be consulted.
        if (mine != theirs)
            return false;
    }
    return name_.CompareNoCase(other->name_) < 0;
}

// Sorting the texts makes the result independent of the stored order: "b" and "a" give "ab".
StringableText LNonClientList::ToString() const
{
    std::vector<WideString> texts;
    texts.reserve(parts_.GetCount());
    for (uint32_t i = 0; i < parts_.GetCount(); ++i)
        texts.push_back(parts_.GetAt(i)->ToString());
    std::sort(texts.begin(), texts.end(), [](const WideString& a, const WideString& b) { return a < b; });
    WideString text;
    for (const WideString& t : texts)
        text.Append(t);
    return text;
}

HRESULT LNonClientList::ReleaseInternalReferences() { return GetPool().Leave(this); }

} // namespace HY
