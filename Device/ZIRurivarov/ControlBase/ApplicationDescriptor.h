// LApplicationDescriptor: the in-memory form of a program's whole stored user
// interface, its name, the languages its string tables are written in and its
// application skins in stored order (the index is the skin index). The skin
// storage builds it; the control factory holds the loaded one. UI thread only.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "Device/ZIRurivarov/ControlBase/AppSkin.h"

namespace HY {

class LApplicationDescriptor : public virtual LRefCountedObject {
public:
    // The skins array is copied, the skins are shared; locales {9}, language 9.
    static RCPtr<LApplicationDescriptor> Create(const WideString& name, const RCPtrArray<LAppSkin>& skins);

    // Chooses the user-interface language: the requested language when listed,
    // else its primary language when listed, else 9 (English); then gives every
    // string table of every skin that language with the fallback (the fallback's
    // primary language when the fallback itself is not listed). S_OK when the
    // requested language or its primary language was taken, E_FAIL for 9 instead.
    HRESULT SetLanguage(uint32_t requested, uint32_t fallback);

    // Gives every control identity one string table where the tables met for it are equal in
    // content (apply), or only gathers the first table of each identity (apply false): the map
    // is emptied, then every skin but the designer's own "Framework.Skinning" is unified in
    // order (LAppSkin::UnifyStringTables). The number of tables met under an identity that
    // already had another table.
    int32_t UnifyStringTables(LStringTableUnificationMap& map, bool apply);
    // Every string ID of the first table met for each control identity, over every skin
    // (the designer's own included), in the unification's order; nothing is replaced.
    void CollectStringIDs(std::set<WideString>& ids) const;

    // The designer's test for unsaved changes: equal names (exact), the same locales in any
    // order, and skin by skin equal names and qualifiers ignoring case, equal fonts, string
    // tables equal in content and equal top-level controls. A skin without a font or a string
    // table is never equal. The descriptors' own fonts and languages are not compared.
    bool IsEqual(const LApplicationDescriptor& other) const;

    // The last skin whose name and qualifiers (as many, each) equal the name's, ignoring case;
    // empty when none does.
    RCPtr<LAppSkin> FindAppSkin(const AppSkinName& name) const;

    const WideString& GetName() const { return name_; }
    void SetName(const WideString& name) { name_ = name; }
    const RCPtrArray<LAppSkin>& GetSkins() const { return skins_; }
    RCPtrArray<LAppSkin>& GetSkins() { return skins_; }
    const std::vector<uint32_t>& GetLocales() const { return locales_; }
    void SetLocales(std::vector<uint32_t> locales) { locales_ = std::move(locales); }
    int32_t GetLanguage() const { return language_; }
    const RCPtr<LFontDescriptor>& GetFont() const { return font_; }
    void SetFont(const RCPtr<LFontDescriptor>& font) { font_ = font; }

private:
    LApplicationDescriptor(const WideString& name, const RCPtrArray<LAppSkin>& skins);

    WideString name_;
    RCPtrArray<LAppSkin> skins_;
    std::vector<uint32_t> locales_{LStringTable::kEnglish};
    int32_t language_ = LStringTable::kEnglish;
    RCPtr<LFontDescriptor> font_;
};

} // namespace HY
