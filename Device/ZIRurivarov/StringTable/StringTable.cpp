/*
 * Keeps localised texts by ID and answers lookups in the table's current language, with Resolve
 * choosing the fallback. Entries live in one ordered map, so a prefix listing is a single walk.
 * Create and SetEntry also feed g_StringTableIDs, a sorted list shared by all tables, through
 * RegisterID; removing an entry leaves that list alone.
 */
#include "Device/ZIRurivarov/StringTable/StringTable.h"

#include <algorithm>

namespace HY {

Array<WideString> g_StringTableIDs;

namespace {

void RegisterID(const WideString& id)
{
    // The position after the last element not greater than the ID.
    uint32_t low = 0;
    // With A, C and E stored, D ends at low 2 and goes in before E. C also ends at 2, and the
    // check of the element before that position finds the duplicate.
    uint32_t high = g_StringTableIDs.GetCount();
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        if (id < g_StringTableIDs[middle]) high = middle;
        else low = middle + 1;
    }
    if (low > 0 && g_StringTableIDs[low - 1] == id) return;
    g_StringTableIDs.InsertAt(low, id);
}

} // namespace

LStringTable::LStringTable(const EntryMap& entries) : entries_(entries) {}

RCPtr<LStringTable> LStringTable::Create(const EntryMap& entries)
{
    for (const auto& [id, entry] : entries) RegisterID(id);
    return RCPtr<LStringTable>(new LStringTable(entries));
}

RCPtr<LStringTable> LStringTable::Clone() const
{
    RCPtr<LStringTable> copy = Create(entries_);
    copy->currentLanguage = currentLanguage;
    copy->secondLanguage = kEnglish;
    return copy;
}

// A language counts as present when its key exists, even with an empty text, so an empty
// translation stops the fallback. The result refers into the entry or to the shared empty string,
// so callers copy it.
const WideString& LStringTable::Resolve(const Entry& entry) const
{
    if (const auto it = entry.texts.find(currentLanguage); it != entry.texts.end()) return it->second;
    if (secondLanguage != currentLanguage && secondLanguage != kEnglish) {
        if (const auto it = entry.texts.find(secondLanguage); it != entry.texts.end()) return it->second;
    }
    if (currentLanguage == kEnglish) return WideString::GetEmpty();
    if (const auto it = entry.texts.find(kEnglish); it != entry.texts.end()) return it->second;
    return WideString::GetEmpty();
}

bool LStringTable::GetString(const char16_t* id, WideString& text) const
{
    const auto it = entries_.find(WideString(id != nullptr ? id : u""));
    if (it == entries_.end()) return false;
    text = Resolve(it->second);
    return true;
}

int32_t LStringTable::GetStrings(StringPairs& strings) const { return GetStringsWithPrefix(WideString(), strings); }

// Taking the prefix by value keeps it intact through Clear even when a caller passes an element of
// strings. EDIT_C yields EDIT_COPY and EDIT_CUT and stops at EDIT_DELETE.
int32_t LStringTable::GetStringsWithPrefix(WideString prefix, StringPairs& strings) const
{
    strings.Clear();
    // IDs with the prefix are one run in ID order, starting at the prefix itself.
    for (auto it = entries_.lower_bound(prefix); it != entries_.end() && it->first.StartsWith(prefix); ++it)
        strings.Add(Pair<WideString, WideString>{it->first, Resolve(it->second)});
    return 0;
}

bool LStringTable::GetEntry(const WideString& id, Entry& entry) const
{
    const auto it = entries_.find(id);
    if (it == entries_.end()) return false;
    entry = it->second;
    return true;
}

bool LStringTable::GetHelp(const WideString& id, WideString& help) const
{
    const auto it = entries_.find(id);
    if (it == entries_.end()) return false;
    help = it->second.help;
    return true;
}

HRESULT LStringTable::SetEntry(const WideString& id, const Entry& entry)
{
    if (id.IsEmpty()) return E_INVALIDARG;
    const auto [it, added] = entries_.insert_or_assign(id, entry);
    // The 1 still passes SUCCEEDED, so a caller that cares about replacement must compare the
    // value itself.
    if (!added) return 1;
    RegisterID(id);
    return 0;
}

HRESULT LStringTable::RemoveEntry(const WideString& id, Entry& entry)
{
    const auto it = id.IsEmpty() ? entries_.end() : entries_.find(id);
    if (it == entries_.end()) return E_INVALIDARG;
    // Copied out first, because erase destroys the node that it refers to.
    entry = it->second;
    entries_.erase(it);
    return 0;
}

} // namespace HY
