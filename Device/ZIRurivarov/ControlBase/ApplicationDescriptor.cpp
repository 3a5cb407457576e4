/*
 * Applies operations that span a whole stored interface by walking the skin list. SetLanguage
 * picks from the listed locales and pushes the result into controls and tables, while
 * UnifyStringTables and CollectStringIDs both run the skins' unification over one map, the latter
 * without replacing tables. IsEqual and FindAppSkin only read. Skins are shared by reference, so a
 * change pushed into a skin shows in every other holder of it.
 */
#include "Device/ZIRurivarov/ControlBase/ApplicationDescriptor.h"

#include <algorithm>

namespace HY {

LApplicationDescriptor::LApplicationDescriptor(const WideString& name, const RCPtrArray<LAppSkin>& skins) : name_(name)
{
    for (uint32_t i = 0; i < skins.GetCount(); ++i)
        skins_.Add(skins.GetAt(i));
}

RCPtr<LApplicationDescriptor> LApplicationDescriptor::Create(const WideString& name, const RCPtrArray<LAppSkin>& skins)
{
    return RCPtr<LApplicationDescriptor>(new LApplicationDescriptor(name, skins));
}

HRESULT LApplicationDescriptor::SetLanguage(uint32_t requested, uint32_t fallback)
{
    auto listed = [&](uint32_t language) { return std::find(locales_.begin(), locales_.end(), language) != locales_.end(); };
    const bool foundRequested = listed(requested);
    // The low 8 bits of a language identifier are its primary language.
    const uint32_t r = foundRequested ? requested : (requested & 0xFF);
    // The reduced fallback is not checked against the list again: with locales {9, 7}, 0x40C
    // becomes 0x0C although 12 is not listed.
    const uint32_t f = listed(fallback) ? fallback : (fallback & 0xFF);
    // With locales {9, 7}, a request for 0x407 reduces to 7 and is taken; 0x40C reduces to 12,
    // which is not listed, so English is used.
    const uint32_t chosen = foundRequested || listed(r) ? r : static_cast<uint32_t>(LStringTable::kEnglish);
    language_ = static_cast<int32_t>(chosen);
    for (uint32_t i = 0; i < skins_.GetCount(); ++i) {
        LAppSkin& skin = *skins_.GetAt(i);
        for (uint32_t k = 0; k < skin.GetControls().GetCount(); ++k)
            skin.GetControls().GetAt(k)->SetStringTableLanguages(language_, static_cast<int32_t>(f));
        if (skin.GetStringTable()) {
            skin.GetStringTable()->currentLanguage = language_;
            skin.GetStringTable()->secondLanguage = static_cast<int32_t>(f);
        }
    }
    // Compares values, not the path taken: 0x409 reduces to 9, so it gives S_OK even when 9 is not
    // listed.
    return chosen == r ? S_OK : E_FAIL;
}

int32_t LApplicationDescriptor::UnifyStringTables(LStringTableUnificationMap& map, bool apply)
{
    map.clear();
    int32_t count = 0;
    for (uint32_t i = 0; i < skins_.GetCount(); ++i) {
        LAppSkin& skin = *skins_.GetAt(i);
        if (!(skin.GetName().name == u"Framework.Skinning"))
            skin.UnifyStringTables(map, count, apply);
    }
    return count;
}

void LApplicationDescriptor::CollectStringIDs(std::set<WideString>& ids) const
{
    LStringTableUnificationMap map;
    int32_t count = 0;
    for (uint32_t i = 0; i < skins_.GetCount(); ++i)
        skins_.GetAt(i)->UnifyStringTables(map, count, false);
    for (const auto& [identity, table] : map) {
        if (!table)
            continue;
        for (const auto& [id, entry] : table->GetEntries())
            ids.insert(id);
    }
}

bool LApplicationDescriptor::IsEqual(const LApplicationDescriptor& other) const
{
    if (!(name_ == other.name_))
        return false;
    if (locales_.size() != other.locales_.size() || skins_.GetCount() != other.skins_.GetCount())
        return false;
    // One direction is enough because the sizes are equal, provided neither list repeats a
    // language.
    for (const uint32_t locale : locales_) {
        if (std::find(other.locales_.begin(), other.locales_.end(), locale) == other.locales_.end())
            return false;
    }
    for (uint32_t i = 0; i < skins_.GetCount(); ++i) {
        if (!skins_.GetAt(i)->IsEqual(*other.skins_.GetAt(i)))
            return false;
    }
    return true;
}

RCPtr<LAppSkin> LApplicationDescriptor::FindAppSkin(const AppSkinName& name) const
{
    auto same = [](const WideString& a, const WideString& b) { return a.SharesBufferWith(b) || a.EqualsNoCase(b); };
    // Walking backwards makes the last match win.
    for (uint32_t i = skins_.GetCount(); i-- > 0;) {
        const RCPtr<LAppSkin>& skin = skins_[i];
        if (!skin)
            continue;
        const AppSkinName& candidate = skin->GetName();
        // The equal qualifier counts checked here keep the indexing below in range.
        if (candidate.qualifiers.size() != name.qualifiers.size() || !same(candidate.name, name.name))
            continue;
        bool match = true;
        for (size_t q = name.qualifiers.size(); q-- > 0 && match;)
            match = same(candidate.qualifiers[q], name.qualifiers[q]);
        if (match)
            return skin;
    }
    return nullptr;
}

} // namespace HY
