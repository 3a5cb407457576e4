/*
 * Builds, copies, compares and names application skins, and works out the font one is drawn with.
 * The display text made from a skin's name and qualifiers is the basis of its identity, so the
 * operations that set the name or the controls afterwards call SetAppSkin on each top-level
 * control. UnifyStringTables uses the same identity as the key under which skins find each other's
 * tables.
 */
#include "Device/ZIRurivarov/ControlBase/AppSkin.h"

#include "Device/ZIRurivarov/Application/FrameworkApp.h"
#include "Device/ZIRurivarov/Application/RootWindow.h"

namespace HY {

WideString AppSkinName::GetDisplayText() const
{
    WideString text = name;
    for (size_t i = 0; i < qualifiers.size(); ++i)
        text.Append(WideString(i == 0 ? u"--" : u"_")).Append(qualifiers[i]);
    return text;
}

bool AppSkinName::IsEqual(const AppSkinName& other) const
{
    if (qualifiers.size() != other.qualifiers.size() || !name.EqualsNoCase(other.name))
        return false;
    // Compared position by position: Dark, Large and Large, Dark are different names. The size
    // check above keeps the index within both lists.
    for (size_t i = 0; i < qualifiers.size(); ++i) {
        if (!qualifiers[i].EqualsNoCase(other.qualifiers[i]))
            return false;
    }
    return true;
}

LAppSkin::LAppSkin(const AppSkinName& name, const RCPtr<LFontDescriptor>& font, const RCPtr<LStringTable>& strings,
                   const RCPtrArray<LControlDescriptor>& controls)
    : name_(name), font_(font), strings_(strings)
{
    // The skin gets an array of its own, but its entries are the caller's descriptors.
    for (uint32_t i = 0; i < controls.GetCount(); ++i)
        controls_.Add(controls.GetAt(i));
}

RCPtr<LAppSkin> LAppSkin::Create(const AppSkinName& name, const RCPtr<LFontDescriptor>& font,
                                 const RCPtr<LStringTable>& strings, const RCPtrArray<LControlDescriptor>& controls)
{
    // The skin must be held by a counted pointer before its controls are told of it, so this
    // cannot be done in the constructor.
    RCPtr<LAppSkin> skin(new LAppSkin(name, font, strings, controls));
    for (uint32_t i = 0; i < skin->controls_.GetCount(); ++i)
        skin->controls_.GetAt(i)->SetAppSkin(skin);
    return skin;
}

LAppSkin& LAppSkin::CopyFrom(const LAppSkin& source)
{
    name_ = source.name_;
    ownDocument = source.ownDocument;
    font_ = source.font_ ? source.font_->Clone() : nullptr;
    strings_ = source.strings_;
    // Clones are collected apart and assigned only when complete, so copying a skin onto itself
    // does not disturb the array being read.
    RCPtrArray<LControlDescriptor> controls;
    for (uint32_t i = 0; i < source.controls_.GetCount(); ++i)
        controls.Add(source.controls_.GetAt(i)->Clone(WideString()));
    controls_.Assign(controls);
    const RCPtr<LAppSkin> self(this);
    // Runs after name_ is replaced, so the clones are identified under the new name.
    for (uint32_t i = 0; i < controls_.GetCount(); ++i)
        controls_.GetAt(i)->SetAppSkin(self);
    return *this;
}

const AppSkinName& LAppSkin::SetName(const AppSkinName& name)
{
    name_ = name;
    // Relies on the skin already being held by a counted reference, since this temporary one is
    // released on return.
    const RCPtr<LAppSkin> self(this);
    for (uint32_t i = 0; i < controls_.GetCount(); ++i)
        controls_.GetAt(i)->SetAppSkin(self);
    return name_;
}

bool LAppSkin::IsEqual(const LAppSkin& other) const
{
    if (!name_.IsEqual(other.name_))
        return false;
    if (!font_ || !font_->IsEqual(other.font_.Get()))
        return false;
    if (!strings_ || !other.strings_ || !strings_->HasSameContent(*other.strings_))
        return false;
    if (controls_.GetCount() != other.controls_.GetCount())
        return false;
    for (uint32_t i = 0; i < controls_.GetCount(); ++i) {
        if (!controls_.GetAt(i)->IsEqual(*other.controls_.GetAt(i)))
            return false;
    }
    return true;
}

int32_t LAppSkin::FindSubControl(const WideString& name) const
{
    // The test comes before the decrement, so three controls are visited as 2, 1, 0 and an empty
    // array ends at once without the unsigned index wrapping.
    for (uint32_t i = controls_.GetCount(); i-- > 0;) {
        if (controls_.GetAt(i)->GetName() == name)
            return static_cast<int32_t>(i);
    }
    return -1;
}

RCPtr<LControlIdentifier> LAppSkin::GetRootIdentifier() const
{
    // An application skin's name and suffixes name files too: one holding ":" has no identity
    // (and is never saved), although a control skin's name may hold one.
    const WideString display = name_.GetDisplayText();
    if (!IsValidIdentifierPart(display))
        return nullptr;
    return LControlIdentifier::Create(WideString(LSkinIdentifier::kAppClass), display, u"-Root-");
}

void LAppSkin::UnifyStringTables(LStringTableUnificationMap& map, int32_t& count, bool apply)
{
    // A display text holding ":" gives no identity: such a table has no key to be recorded under.
    const RCPtr<LControlIdentifier> root = strings_ ? GetRootIdentifier() : nullptr;
    if (root) {
        // The first table met under an identity stays in the map. If two skins named Main hold
        // separate tables, the second adds 1 to count, and with apply takes the first table if the
        // contents match.
        const auto [it, inserted] = map.try_emplace(root, strings_);
        if (!inserted && it->second.Get() != strings_.Get()) {
            ++count;
            if (apply && it->second->HasSameContent(*strings_))
                strings_ = it->second;
        }
    }
    // Reached even when the skin has no table or no identity of its own, because its controls may
    // still have tables to unify.
    for (uint32_t i = 0; i < controls_.GetCount(); ++i)
        controls_.GetAt(i)->UnifyStringTables(map, count, apply);
}

RCPtr<LFont> LAppSkin::GetEffectiveFont(const RCPtr<LRootWindow>& rootWindow) const
{
    // These values stand when there is no application: an empty family and style 0.
    WideString family;
    float size = 0.0f;
    int32_t style = 0;
    if (LFrameworkApp* app = LFrameworkApp::GetApplication())
        app->GetDefaultFont(family, size, style);
    // The default font's own size is not used: skins are designed at 9 points.
    const float scale = rootWindow ? rootWindow->GetScaleFactor() : 1.0f;
    size = 9.0f * scale;
    if (font_) {
        if (!font_->family.IsEmpty())
            family = font_->family;
        // At a scale of 1.5 the base is 13.5: a relative 2 gives 27, an absolute 12 gives 18, and
        // 0.5 is below 1 and leaves 13.5.
        if (font_->size >= 1.0f)
            size = font_->sizeIsRelative ? size * font_->size : font_->size * scale;
        // A style of -1 means that the skin gives none, so the default font's style remains.
        if (font_->style != -1)
            style = font_->style;
    }
    return LFont::GetFont(family, size, style);
}

} // namespace HY
