// LAppSkin: one application skin, a complete set of top-level control
// descriptors with its own font and string table, named by an AppSkinName
// record (a name and qualifiers). Its display text names it in the identities
// of its control descriptors. UI thread only.
#pragma once

#include <vector>

#include "Device/ZIRurivarov/Fonts/Font.h"
#include "Device/ZIRurivarov/Skin/ControlDescriptor.h"

namespace HY {

class LRootWindow;

class AppSkinName {
public:
    AppSkinName() = default;
    AppSkinName(const WideString& name, std::vector<WideString> qualifiers = {})
        : name(name), qualifiers(std::move(qualifiers))
    {
    }
    virtual ~AppSkinName() = default;

    // The name, then "--" and the qualifiers joined by "_" when there are any:
    // Main with Dark and Large gives "Main--Dark_Large".
    WideString GetDisplayText() const;
    // The same name and as many qualifiers, each the same, all ignoring case.
    bool IsEqual(const AppSkinName& other) const;

    WideString name;
    std::vector<WideString> qualifiers;
};

class LAppSkin : public LTaggableObject {
public:
    // Shares the descriptors (not cloned) and gives each an identity under this
    // skin's display text.
    static RCPtr<LAppSkin> Create(const AppSkinName& name, const RCPtr<LFontDescriptor>& font,
                                  const RCPtr<LStringTable>& strings, const RCPtrArray<LControlDescriptor>& controls);

    const AppSkinName& GetName() const { return name_; }
    const RCPtr<LFontDescriptor>& GetFont() const { return font_; }
    void SetFont(const RCPtr<LFontDescriptor>& font) { font_ = font; }
    const RCPtr<LStringTable>& GetStringTable() const { return strings_; }
    void SetStringTable(const RCPtr<LStringTable>& strings) { strings_ = strings; }
    const RCPtrArray<LControlDescriptor>& GetControls() const { return controls_; }
    RCPtrArray<LControlDescriptor>& GetControls() { return controls_; }

    // The designer's editing of a skin. CopyFrom takes the source's name, a copy of its font,
    // its very string table (shared) and clones of its top-level controls re-identified under
    // this skin. SetName renames the skin and re-identifies its top-level controls (and their
    // skin descriptors) under the new display text. Both answer this skin's result.
    LAppSkin& CopyFrom(const LAppSkin& source);
    const AppSkinName& SetName(const AppSkinName& name);
    // The same name, an equal font, string tables of the same content and equal top-level
    // controls in the same order. A skin without a font or a string table equals none.
    bool IsEqual(const LAppSkin& other) const;
    // The index of the last top-level control of that name (case-sensitive; an empty name
    // matches a control without identifier), -1 when none.
    int32_t FindSubControl(const WideString& name) const;

    // The identity ("-App-", display text, "-Root-") of the skin as a whole; null when the
    // display text holds ":".
    RCPtr<LControlIdentifier> GetRootIdentifier() const;
    // Records the skin's own string table under its root identity, then unifies the tables of
    // its top-level controls and their sub-controls (LControlDescriptor::UnifyStringTables).
    // Another skin of the same display text met before makes its table count; with apply, this
    // skin takes that table only when the two are equal in content, so that neither skin
    // loses texts of its own.
    void UnifyStringTables(LStringTableUnificationMap& map, int32_t& count, bool apply);
    // The skin's font over the application's default font: size 9 (times the
    // root window's scale factor when given) unless the skin gives a size of at
    // least 1, which is a factor when relative; family and style when given.
    RCPtr<LFont> GetEffectiveFont(const RCPtr<LRootWindow>& rootWindow) const;

    // The name without its qualifiers.
    StringableText ToString() const override { return name_.name; }

    // Stored in an application-skin document of its own (named after the skin) rather than
    // inside the application descriptor. Carried for the storage (CopyFrom takes it); nothing
    // in the skin model reads it.
    bool ownDocument = false;

private:
    LAppSkin(const AppSkinName& name, const RCPtr<LFontDescriptor>& font, const RCPtr<LStringTable>& strings,
             const RCPtrArray<LControlDescriptor>& controls);

    AppSkinName name_;
    RCPtr<LFontDescriptor> font_;
    RCPtr<LStringTable> strings_;
    RCPtrArray<LControlDescriptor> controls_;
};

} // namespace HY
