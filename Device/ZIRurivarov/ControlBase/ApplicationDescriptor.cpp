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
    const uint32_t f = listed(fallback) ? fallback : (fallback & 0xFF);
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
    return chosen == r ? S_OK : E_FAIL;
}

} // namespace HY
