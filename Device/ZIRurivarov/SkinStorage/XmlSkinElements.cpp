// The skins document's vocabulary: what each element of the skins document builds in the skin
// model. Names are resolved against what the documents defined before the reference
// (colorizers, then parts, looks, look lists and skins); an unknown name skips its reference.
#include <algorithm>

#include "Device/ZIRurivarov/ControlBase/LayoutDescriptor.h"
#include "Device/ZIRurivarov/Skin/LookDescriptorBase.h"
#include "Device/ZIRurivarov/Skin/NonClientList.h"
#include "Device/ZIRurivarov/SkinStorage/XmlSkinStorageBackend.h"
#include "Device/ZIRurivarov/Utilities/Graphics/RGBAColor.h"
#include "Device/ZIRurivarov/Utilities/Storage/Exception.h"

namespace HY {

namespace {

using Attributes = XmlSkinStorageBackend::AttributeMap;

// Compares the whole name, so "Part" does not match "ClientPart" or "NonClientPart".
bool Is(const WideString& name, const char16_t* text) { return name == WideString(text); }

// Null means that the name is not in the map. A non-null result can still point to an empty entry,
// since looks that could not be built are stored as null.
template <class Map>
auto Lookup(const Map& map, const WideString& name) -> const typename Map::mapped_type*
{
    const auto found = map.find(name);
    return found != map.end() ? &found->second : nullptr;
}

// The name is cleared first, so a keyword does not leave an earlier control's name behind. Any
// other text is taken as a sibling's name: "Screen" gives Parent and an empty name, "knob" gives
// Sibling and "knob". "Self" has no special meaning for positions.
int32_t PositionReference(const WideString& text, WideString& referenceName)
{
    referenceName = WideString();
    if (Is(text, u"Parent") || Is(text, u"Screen")) return LLayoutDescriptor::Parent;
    if (Is(text, u"Client") || Is(text, u"Active Window")) return LLayoutDescriptor::Client;
    referenceName = text;
    return LLayoutDescriptor::Sibling;
}

// Works like PositionReference with size codes, and also knows "Self".
int32_t SizeReference(const WideString& text, WideString& referenceName)
{
    referenceName = WideString();
    if (Is(text, u"Parent") || Is(text, u"Screen")) return LLayoutDescriptor::SizeParent;
    if (Is(text, u"Client") || Is(text, u"Active Window")) return LLayoutDescriptor::SizeClient;
    if (Is(text, u"Self")) return LLayoutDescriptor::Self;
    referenceName = text;
    return LLayoutDescriptor::SizeSibling;
}

// Limits have a single keyword. "Self" makes the limit not relative and clears the name; all other
// text, even "Parent", is stored as a control name.
void LimitReference(const WideString& text, LLayoutDescriptor::SizeLimitRule& rule)
{
    rule.relative = !Is(text, u"Self");
    rule.referenceName = rule.relative ? text : WideString();
}

// 0 stands for "Stretch" and also for any text not listed here.
int32_t ResizeCode(const WideString& text)
{
    if (Is(text, u"Tile")) return 1;
    if (Is(text, u"Center")) return 2;
    return 0;
}

// 0 is the solid colorizer, and unknown type names end up there too. StartColorizer then does not
// read the gradient attributes.
int32_t ColorizerCode(const WideString& text)
{
    if (Is(text, u"LinearGradient")) return 1;
    if (Is(text, u"RadialGradient")) return 2;
    return 0;
}

// An absent attribute or an unknown word leaves the field at the value the caller's font already
// had. "Wrap" counts for the horizontal direction alone, so on the y axis it changes nothing.
void ReadOverflow(const Attributes& attributes, const char16_t* name, bool horizontal, int32_t& field)
{
    WideString text;
    if (!XmlSkinStorageBackend::GetStringAttribute(attributes, name, text)) return;
    if (Is(text, u"Clip")) field = LFontDescriptor::kOverflowClip;
    else if (Is(text, u"Expand")) field = LFontDescriptor::kOverflowExpand;
    else if (horizontal && Is(text, u"Wrap")) field = LFontDescriptor::kOverflowWrap;
}

RGBAColor ParseColor(const WideString& text)
{
    RGBAColor color;
    // The narrow copy is a temporary that lives until the end of this statement, so its buffer is
    // valid for the whole call. Text of six digits leaves alpha at 0, as the tests check with
    // 3399CC.
    color.ParseHex(text.ToNarrow().GetBuffer());
    return color;
}

// The getters leave their target alone when an attribute is missing, so the layout passed in must
// already hold the defaults. Nothing here resets it.
void ReadLayout(const Attributes& a, bool classed, LLayoutDescriptor& layout)
{
    using X = XmlSkinStorageBackend;
    X::GetBoolAttribute(a, u"ClipToParent", layout.clip);
    // Z_Order and TabStop are read as decimal, while LayoutOrder goes through the getter that also
    // takes hex: "0x10" gives 0 here but 16 there.
    X::GetDecimalAttribute(a, u"Z_Order", layout.zOrder);
    if (classed) {
        X::GetDecimalAttribute(a, u"TabStop", layout.tabStop);
        X::GetBoolAttribute(a, u"IsVisible", layout.visible);
    }
    X::GetIntAttribute(a, u"LayoutOrder", layout.lOrder);
    // The pointers are filled by position from the tables below, so a member moved or added here
    // needs the same change in both rows. Otherwise attributes would be read into the wrong fields
    // without an error.
    struct AxisNames {
        const char16_t *anchor, *docked, *posTo, *posRel, *posAbs, *sizeTo, *sizeRel, *sizeAbs;
        const char16_t *minTo, *minRel, *minAbs, *maxTo, *maxRel, *maxAbs;
    };
    static const AxisNames axes[2] = {
        {u"XPlacementAnchor", u"XIsDocked", u"XPositionToControl", u"XPositionRel", u"XPositionAbs", u"XSizeToControl",
         u"XSizeRel", u"XSizeAbs", u"XMinSizeToControl", u"XMinSizeRel", u"XMinSizeAbs", u"XMaxSizeToControl",
         u"XMaxSizeRel", u"XMaxSizeAbs"},
        {u"YPlacementAnchor", u"YIsDocked", u"YPositionToControl", u"YPositionRel", u"YPositionAbs", u"YSizeToControl",
         u"YSizeRel", u"YSizeAbs", u"YMinSizeToControl", u"YMinSizeRel", u"YMinSizeAbs", u"YMaxSizeToControl",
         u"YMaxSizeRel", u"YMaxSizeAbs"},
    };
    // Axis 0 is x and axis 1 is y, matching the rows of the table and the two-element arrays in
    // the layout.
    for (int axis = 0; axis < 2; ++axis) {
        const AxisNames& n = axes[axis];
        auto& position = layout.position[axis];
        X::GetFloatAttribute(a, n.anchor, position.anchor);
        // The docked flag is kept in two places, and the second copy follows when the attribute is
        // present.
        if (X::GetBoolAttribute(a, n.docked, position.docked)) layout.docked[axis] = position.docked;
        WideString text;
        // One variable serves four offsets, so each assignment has to depend on its getter's
        // result. With XPositionAbs="10" and no XSizeAbs, an unconditional copy would also set the
        // size offset to 10.
        int32_t number = 0;
        if (X::GetStringAttribute(a, n.posTo, text)) position.reference = PositionReference(text, position.referenceName);
        X::GetFloatAttribute(a, n.posRel, position.relOffset);
        if (X::GetDecimalAttribute(a, n.posAbs, number)) position.absOffset = number;

        auto& size = layout.size[axis];
        if (X::GetStringAttribute(a, n.sizeTo, text)) size.reference = SizeReference(text, size.referenceName);
        X::GetFloatAttribute(a, n.sizeRel, size.relOffset);
        if (X::GetDecimalAttribute(a, n.sizeAbs, number)) size.absOffset = number;

        auto& minimum = layout.minSize[axis];
        // Limits use their own keyword rule, not the one for sizes two blocks above.
        if (X::GetStringAttribute(a, n.minTo, text)) LimitReference(text, minimum);
        X::GetFloatAttribute(a, n.minRel, minimum.relOffset);
        if (X::GetDecimalAttribute(a, n.minAbs, number)) minimum.absOffset = number;

        auto& maximum = layout.maxSize[axis];
        if (X::GetStringAttribute(a, n.maxTo, text)) LimitReference(text, maximum);
        X::GetFloatAttribute(a, n.maxRel, maximum.relOffset);
        if (X::GetDecimalAttribute(a, n.maxAbs, number)) maximum.absOffset = number;
    }
}

} // namespace

// Handles one start tag. The elements share state through members: the current descriptor, the
// look being defined, the open look list and the open parameter list. Which of them is set decides
// what an element means, so Skin and Look each have two uses. Names not listed here do nothing.
void XmlSkinStorageBackend::StartSkinElement(const WideString& name, const AttributeMap& attributes)
{
    if (Is(name, u"Skin")) StartSkin(attributes);
    else if (Is(name, u"FontLocale")) GetIntAttribute(attributes, u"LCID", fontLocale_);
    else if (Is(name, u"FontXLat")) {
        // Translations follow the language the string tables were chosen in.
        if (fontLocale_ != language_) return;
        WideString from, to;
        GetStringAttribute(attributes, u"Name", from);
        GetStringAttribute(attributes, u"XLat", to);
        // The first translation of a family stays, since emplace does not overwrite. The map
        // serves the sub-controls that come later; the font of the descriptor already open is
        // changed directly below.
        fontTranslations_.emplace(from, to);
        if (currentDescriptor_ && currentDescriptor_->GetFont() && currentDescriptor_->GetFont()->family == from)
            currentDescriptor_->GetFont()->family = to;
    } else if (Is(name, u"SubControl")) StartSubControl(attributes);
    else if (Is(name, u"CreateParamList")) currentParams_ = LCreateParamTable::CreateFromMap({});
    else if (Is(name, u"CreateParam")) StartCreateParam(attributes);
    else if (Is(name, u"LookList")) StartLookList(attributes);
    else if (Is(name, u"LookLists")) currentDescriptor_ = nullptr;
    else if (Is(name, u"Look")) StartLook(attributes);
    else if (Is(name, u"Looks")) inLooks_ = true;
    else if (Is(name, u"ClientPart")) StartClientPart(attributes);
    else if (Is(name, u"TextProperties")) StartTextProperties(attributes);
    else if (Is(name, u"NonClientParts")) {
        // The name has to wait for the end tag, because the list is built there from the parts
        // collected in between. Clearing them keeps parts of an earlier list out of this one.
        GetStringAttribute(attributes, u"Name", nonClientListName_);
        nonClientParts_.clear();
    } else if (Is(name, u"NonClientPart")) StartNonClientPart(attributes);
    else if (Is(name, u"Part")) StartPart(attributes);
    else if (Is(name, u"Colorizer")) StartColorizer(attributes);
}

// Closes what StartSkinElement opened. Objects that need their children first are completed here:
// looks, frame lists, parameters and the order of sub-controls.
void XmlSkinStorageBackend::EndSkinElement(const WideString& name)
{
    if (Is(name, u"SubControl")) EndSubControl();
    else if (Is(name, u"Skin")) {
        // A Skin tag ends either a top-level skin or the skin of a sub-control. The pointer
        // comparison picks out the first case. After a nested Skin the control must stay current,
        // because its parameter list may still follow and its own end tag restores the parent.
        if (currentDescriptor_ && currentSkinIndex_ >= 0 && static_cast<uint32_t>(currentSkinIndex_) < skins_.GetCount() &&
            skins_[static_cast<uint32_t>(currentSkinIndex_)].Get() == currentDescriptor_.Get())
            currentDescriptor_ = nullptr;
    } else if (Is(name, u"CreateParamList")) {
        if (currentDescriptor_) currentDescriptor_->SetCreateParams(currentParams_);
    } else if (Is(name, u"CreateParam")) EndCreateParam();
    else if (Is(name, u"Looks")) inLooks_ = false;
    else if (Is(name, u"Look")) EndLook();
    else if (Is(name, u"NonClientParts")) {
        // Outside an open look the collected parts have nowhere to go and are dropped.
        if (currentLook_ == nullptr) return;
        LNonClientList::DockedParts docked;
        for (const auto& part : nonClientParts_) docked.Add(part);
        // When no named list can be made, an unnamed one with the same parts is used, so the look
        // does not lose its frame.
        RCPtr<LNonClientList> list = LNonClientList::CreateNamed(nonClientListName_, docked);
        if (!list) list = LNonClientList::CreateUnnamed(docked);
        currentLook_->nonClientList = list;
    }
}

// With no current descriptor this opens a new top-level skin with its root control. Otherwise it
// completes the sub-control opened last, whose font attributes StartSubControl left in the subFont
// members.
void XmlSkinStorageBackend::StartSkin(const AttributeMap& attributes)
{
    WideString skinName;
    GetStringAttribute(attributes, u"Name", skinName);
    const WideString className = currentDescriptor_ ? currentDescriptor_->GetClassName() : WideString();
    RCPtr<LSkinDescriptor> skin = LSkinDescriptor::Create(skinName, className);
    if (!currentDescriptor_) {
        // The root has neither class nor name. StartSubControl later recognises a top-level skin's
        // own controls by this empty class.
        RCPtr<LControlDescriptor> root = LControlDescriptor::Create(WideString(), WideString(), WideString(), WideString());
        // The root's own font, so that what the attributes leave keeps the descriptor's
        // defaults (overflow clip), as every other descriptor's font does.
        RCPtr<LFontDescriptor> font = root->GetFont()->Clone();
        GetStringAttribute(attributes, u"FontName", font->family);
        GetFloatAttribute(attributes, u"FontSize", font->size);
        GetIntAttribute(attributes, u"FontStyle", font->style);
        root->SetFont(font);
        // Added at the start tag, so the skin remains in the list even when the rest of its
        // document fails.
        skins_.Add(root);
        currentSkinIndex_ = static_cast<int32_t>(skins_.GetCount()) - 1;
        currentDescriptor_ = root;
        // Translations belong to one top-level skin, so those of the skin before must not reach
        // this one's controls.
        fontTranslations_.clear();
    } else {
        // Working on a clone keeps the text decoration and overflow that StartSubControl set;
        // family, size and style are replaced below.
        RCPtr<LFontDescriptor> font = currentDescriptor_->GetFont() ? currentDescriptor_->GetFont()->Clone()
                                                                    : LFontDescriptor::Create();
        // A family without a translation is used as written. The subFont members hold the values
        // of the latest SubControl tag, so a control's Skin has to come before its nested
        // sub-controls, or theirs would be applied.
        const WideString* translated = Lookup(fontTranslations_, subFontFamily_);
        font->family = translated != nullptr ? *translated : subFontFamily_;
        font->size = subFontSize_;
        font->style = subFontStyle_;
        font->sizeIsRelative = subFontSizeRelative_;
        currentDescriptor_->SetFont(font);
        currentDescriptor_->SetFontInheritsFromParent(subFontInherits_);
        WideString listName;
        // Lists are found by name among those already read. An unknown name leaves the skin
        // without a list from here, and the load goes on.
        if (GetStringAttribute(attributes, u"LookList", listName))
            if (const auto* list = Lookup(lookLists_, listName)) skin->SetLookList(*list);
    }
    // From this point sub-controls can join, as StartSubControl skips those whose parent has no
    // skin descriptor.
    currentDescriptor_->SetSkinDescriptor(skin);
}

// Creates the control, joins it to the parent's skin and makes it current until its end tag. Class
// and Name are required. The errors thrown here end the load, which then reports E_FAIL.
void XmlSkinStorageBackend::StartSubControl(const AttributeMap& attributes)
{
    WideString className, controlName;
    if (!GetStringAttribute(attributes, u"Class", className) || !GetStringAttribute(attributes, u"Name", controlName))
        ThrowError<std::runtime_error>({"Bad Subcontrol Element"});
    // ":" cannot be part of an identity: the control would lose its name instead of keeping it.
    if (!IsValidIdentifierPart(className) || !IsValidIdentifierPart(controlName))
        ThrowError<std::runtime_error>({"Bad Subcontrol Element", "a class or name holds \":\""});
    // Tested before the new entry is pushed, so exactly kMaxSubControlDepth levels are allowed and
    // one more fails. Skipped sub-controls count as well.
    if (openSubControls_.size() >= XmlSkinLimits::kMaxSubControlDepth)
        ThrowError<std::runtime_error>({"Subcontrols nested too deeply"});
    // A SubControl outside a Skin has nothing to join: it and what it holds are skipped.
    if (!currentDescriptor_ || !currentDescriptor_->GetSkinDescriptor()) {
        // The entry is needed even for a skipped control, so that its end tag removes this one and
        // not the entry of a control around it.
        openSubControls_.push_back(false);
        return;
    }
    const RCPtr<LSkinDescriptor>& parentSkin = currentDescriptor_->GetSkinDescriptor();
    RCPtr<LControlDescriptor> descriptor = LControlDescriptor::Create(
        className, controlName, currentDescriptor_->GetClassName(), parentSkin->GetSkinName());
    // The control joins in document order, and before its own attributes are read; sorting waits
    // for the parent's end tag.
    parentSkin->GetSubControls()->Add(descriptor);
    // The two stacks may differ in length: openSubControls_ records skipped controls too,
    // parentStack_ just those that joined.
    parentStack_.push_back(currentDescriptor_);
    openSubControls_.push_back(true);
    currentDescriptor_ = descriptor;

    // Tab stop and visibility belong to controls inside a classed control; a top-level skin's
    // own controls (the root has no class) keep the layout's defaults.
    RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
    // The parent is already on the stack here, so back() is the control around this one.
    ReadLayout(attributes, !parentStack_.back()->GetClassName().IsEmpty(), *layout);
    (void)descriptor->SetLayout(layout);

    // Text decoration and overflow go into the font now. Family, size and style wait in the
    // subFont members for the control's Skin element.
    RCPtr<LFontDescriptor> font = descriptor->GetFont() ? descriptor->GetFont()->Clone() : LFontDescriptor::Create();
    GetStringAttribute(attributes, u"TextDecoration", font->textDecoration);
    ReadOverflow(attributes, u"TextOverflowXType", true, font->xOverflow);
    ReadOverflow(attributes, u"TextOverflowYType", false, font->yOverflow);
    descriptor->SetFont(font);

    // Both flags are reset before reading, because an absent attribute would otherwise keep the
    // previous sub-control's value.
    subFontInherits_ = false;
    GetBoolAttribute(attributes, u"FontInheritsFromParent", subFontInherits_);
    subFontSizeRelative_ = false;
    GetBoolAttribute(attributes, u"FontSizeIsRelative", subFontSizeRelative_);
    subFontFamily_ = WideString();
    GetStringAttribute(attributes, u"FontName", subFontFamily_);
    // Without a FontSize the size is 0 and not relative, even when FontSizeIsRelative says True.
    // This has to come after that flag was read.
    if (!GetFloatAttribute(attributes, u"FontSize", subFontSize_)) {
        subFontSize_ = 0.0f;
        subFontSizeRelative_ = false;
    }
    // -1 marks a style that the document did not give.
    if (!GetIntAttribute(attributes, u"FontStyle", subFontStyle_)) subFontStyle_ = -1;
}

// The flag of the innermost open element tells whether it joined a parent. If it was skipped, the
// current descriptor did not change at its start and must not change here.
void XmlSkinStorageBackend::EndSubControl()
{
    if (openSubControls_.empty()) return;
    const bool taken = openSubControls_.back();
    openSubControls_.pop_back();
    if (!taken) return;
    if (currentDescriptor_) {
        // A SubControl whose Skin never came has no children to order.
        if (const RCPtr<LSkinDescriptor>& skin = currentDescriptor_->GetSkinDescriptor();
            skin && skin->GetSubControlCount() > 1) {
            // The children are sorted in a copy and then set as a new list. With layout orders b
            // 2, title 1 and a 1 the result is a, title, b; children that compare equal keep their
            // document order.
            std::vector<RCPtr<LControlDescriptor>> children;
            for (uint32_t i = 0; i < skin->GetSubControlCount(); ++i) children.push_back(skin->GetSubControls()->GetAt(i));
            std::stable_sort(children.begin(), children.end(), [](const auto& a, const auto& b) {
                return LControlDescriptor::IsLessInLayoutOrder(*a, *b);
            });
            LControlDescriptorList sorted(0, static_cast<uint32_t>(children.size()));
            for (const auto& child : children) sorted.Add(child);
            skin->SetSubControls(sorted);
        }
    }
    // The parent is read from the stack before it is popped, and becomes the target for the
    // elements that follow.
    currentDescriptor_ = parentStack_.empty() ? nullptr : parentStack_.back();
    if (!parentStack_.empty()) parentStack_.pop_back();
}

void XmlSkinStorageBackend::StartCreateParam(const AttributeMap& attributes)
{
    // Without an ID, collecting is not switched on, so the end tag adds no parameter.
    if (!GetStringAttribute(attributes, u"ID", currentId_)) return;
    // Cleared because a parameter without a Type would otherwise take over the type of the one
    // before.
    parameterType_ = WideString();
    GetStringAttribute(attributes, u"Type", parameterType_);
    parameterText_.clear();
    // The parser may deliver the element's text in several pieces. They are gathered while this is
    // set, and EndCreateParam uses the whole.
    collectingParameter_ = true;
}

void XmlSkinStorageBackend::EndCreateParam()
{
    // A parameter outside a CreateParamList has no table to go to and is dropped.
    if (collectingParameter_ && currentParams_) {
        int32_t type = 0;
        // Only the four type names make a parameter; any other Type skips it.
        if (LCreateParamTable::ParseTypeName(parameterType_, type) == S_OK)
            (void)currentParams_->SetParam(
                currentId_, WideString(parameterText_.c_str(), static_cast<int32_t>(parameterText_.size())), type);
    }
    // Reset on each path, so text after this element is not taken for a parameter's value.
    collectingParameter_ = false;
    parameterText_.clear();
}

// Opens a list of fixed length that Look elements then fill by index. Inside a skin, the list is
// also given to the current control's skin.
void XmlSkinStorageBackend::StartLookList(const AttributeMap& attributes)
{
    WideString listName;
    int32_t count = 0;
    if (!GetStringAttribute(attributes, u"Name", listName) || !GetIntAttribute(attributes, u"NumLooks", count)) return;
    LSkinDescriptor* skin = currentDescriptor_ ? currentDescriptor_->GetSkinDescriptor().Get() : nullptr;
    // A name already known is not defined again: the skin gets the existing list. With no list
    // open, the Look entries inside this element change nothing.
    if (const auto* existing = Lookup(lookLists_, listName)) {
        if (skin != nullptr) skin->SetLookList(*existing);
        currentLookList_ = nullptr;
        return;
    }
    // Checked before anything is allocated, since a count of -1 would turn into 4294967295 in the
    // cast below.
    if (count < 0 || count > XmlSkinLimits::kMaxLooksPerList) {
        currentLookList_ = nullptr;
        return;
    }
    RCPtr<LLookDescriptorList> list = LLookDescriptorList::Create(0, static_cast<uint32_t>(count));
    // The list is filled with empty entries up to its length, so StartLook can write to an index
    // directly and entries may come in any order. Indices without a Look stay null.
    for (int32_t i = 0; i < count; ++i) list->Add(RCPtr<LLookDescriptor>());
    currentLookList_ = list;
    lookLists_.emplace(listName, list);
    if (skin != nullptr) skin->SetLookList(list);
}

// Inside Looks this element defines a look, and elsewhere it places a defined one into the open
// look list; inLooks_ decides.
void XmlSkinStorageBackend::StartLook(const AttributeMap& attributes)
{
    WideString lookName;
    if (inLooks_) {
        if (!GetStringAttribute(attributes, u"Name", lookName)) return;
        // Set before the name is checked against the pool, so a look that is not defined again
        // still has its end tag matched.
        lookOpen_ = true;
        currentLook_ = nullptr;
        hasPendingLook_ = false;
        // A name already pooled is not defined again; the name then maps to no look.
        if (lookName.IsEmpty() || LLookDescriptorBase::Find(lookName, false)) {
            // An entry this object already holds under the name stays, since emplace does not
            // overwrite.
            looks_.emplace(lookName, nullptr);
            return;
        }
        pendingLook_ = PendingLook{lookName, nullptr, nullptr, nullptr};
        hasPendingLook_ = true;
        // The pointer refers to a member, so it stays valid while the children are read. They
        // treat null as no look being open.
        currentLook_ = &pendingLook_;
        return;
    }
    int32_t index = 0;
    if (!currentLookList_ || !GetStringAttribute(attributes, u"Name", lookName) ||
        !GetDecimalAttribute(attributes, u"Index", index))
        return;
    // An entry outside the list's length is skipped.
    if (index < 0 || static_cast<uint32_t>(index) >= currentLookList_->GetCount()) return;
    // GetAt gives access to the entry itself, so the look is written in place. An unknown look
    // name leaves the entry as it was.
    if (const auto* look = Lookup(looks_, lookName)) currentLookList_->GetAt(static_cast<uint32_t>(index)) = *look;
}

void XmlSkinStorageBackend::EndLook()
{
    // Look entries in a look list end here as well and have nothing to finish.
    if (!inLooks_ || !lookOpen_) return;
    lookOpen_ = false;
    if (!hasPendingLook_) return;
    hasPendingLook_ = false;
    const PendingLook look = pendingLook_;
    // The look is pooled now, with the client part, text placement and non-client list its
    // children gave; elements after its end have no look to change.
    currentLook_ = nullptr;
    RCPtr<LLookDescriptorBase> base =
        LLookDescriptorBase::CreateNamed(look.name, look.clientPart, look.nonClientList, look.text);
    // A look that could not be created, for instance one without a client part, is recorded as
    // null. List entries that name it are then empty.
    looks_.emplace(look.name, base ? LLookDescriptor::Create(base) : nullptr);
}

void XmlSkinStorageBackend::StartClientPart(const AttributeMap& a)
{
    WideString partName;
    LDockedPart::DockingRecord record;
    // The name and all four offsets are required; with one missing the element has no effect.
    if (!GetStringAttribute(a, u"Name", partName) || !GetIntAttribute(a, u"OffsetLeft", record.offsetLeft) ||
        !GetIntAttribute(a, u"OffsetTop", record.offsetTop) || !GetIntAttribute(a, u"OffsetRight", record.offsetRight) ||
        !GetIntAttribute(a, u"OffsetBottom", record.offsetBottom))
        return;
    const auto* part = Lookup(parts_, partName);
    if (part == nullptr || currentLook_ == nullptr) return;
    // A client part is docked to all four sides, so each offset is in force, even one of 0.
    record.flags = LDockedPart::kDockLeft | LDockedPart::kDockTop | LDockedPart::kDockRight | LDockedPart::kDockBottom;
    // A second ClientPart in the same look replaces the first.
    currentLook_->clientPart = LDockedPart::Create(*part, record);
}

void XmlSkinStorageBackend::StartTextProperties(const AttributeMap& a)
{
    LLookTextDescriptor::Placement p;
    WideString partName;
    // Reading stops at the first missing attribute. What was read until then sits in a local
    // placement and is thrown away, so a look has either a full text placement or none from this
    // element.
    const bool complete =
        GetFloatAttribute(a, u"TextLeftRel", p.x.relOffset0) && GetIntAttribute(a, u"TextLeftAbs", p.x.absOffset0) &&
        GetFloatAttribute(a, u"TextRightRel", p.x.relOffset1) && GetIntAttribute(a, u"TextRightAbs", p.x.absOffset1) &&
        GetFloatAttribute(a, u"TextHAlign", p.x.alignment) && GetFloatAttribute(a, u"TextTopRel", p.y.relOffset0) &&
        GetIntAttribute(a, u"TextTopAbs", p.y.absOffset0) && GetFloatAttribute(a, u"TextBottomRel", p.y.relOffset1) &&
        GetIntAttribute(a, u"TextBottomAbs", p.y.absOffset1) && GetFloatAttribute(a, u"TextVAlign", p.y.alignment) &&
        GetStringAttribute(a, u"TextForegroundPart", partName);
    if (!complete || currentLook_ == nullptr) return;
    if (const auto* part = Lookup(parts_, partName))
        currentLook_->text = RCPtr<LLookTextDescriptor>(new LLookTextDescriptor(p, *part, nullptr));
}

void XmlSkinStorageBackend::StartNonClientPart(const AttributeMap& a)
{
    WideString partName;
    if (!GetStringAttribute(a, u"Name", partName)) return;
    const auto* part = Lookup(parts_, partName);
    if (part == nullptr) return;
    LDockedPart::DockingRecord record;
    // The presence of an offset docks that side, not its value: OffsetLeft="0" sets the left flag,
    // and a missing attribute leaves it out.
    if (GetIntAttribute(a, u"OffsetLeft", record.offsetLeft)) record.flags |= LDockedPart::kDockLeft;
    if (GetIntAttribute(a, u"OffsetTop", record.offsetTop)) record.flags |= LDockedPart::kDockTop;
    if (GetIntAttribute(a, u"OffsetRight", record.offsetRight)) record.flags |= LDockedPart::kDockRight;
    if (GetIntAttribute(a, u"OffsetBottom", record.offsetBottom)) record.flags |= LDockedPart::kDockBottom;
    GetIntAttribute(a, u"Width", record.width);
    GetIntAttribute(a, u"Height", record.height);
    // A width or height counts as set from 1 upwards. Width="1" does, while 0 does not, even
    // though the attribute is there.
    record.widthSet = record.width >= 1;
    record.heightSet = record.height >= 1;
    // Kept until the NonClientParts end tag, which builds the list.
    nonClientParts_.push_back(LDockedPart::Create(*part, record));
}

void XmlSkinStorageBackend::StartPart(const AttributeMap& a)
{
    WideString partName, resizeText;
    int32_t width = 0, height = 0;
    // Name, size and resize type are required for every kind of part; the image and the colorizer
    // are each optional, but one of them must be found.
    if (!GetStringAttribute(a, u"Name", partName) || !GetIntAttribute(a, u"Width", width) ||
        !GetIntAttribute(a, u"Height", height) || !GetStringAttribute(a, u"ResizeType", resizeText))
        return;
    const int32_t resize = ResizeCode(resizeText);

    LVisualPartDescriptor::ImageSlice image;
    bool hasImage = false;
    WideString fileName;
    // An image needs a file name that is not empty and both coordinates. If one is missing, the
    // part can still be built from its colorizer.
    if (GetStringAttribute(a, u"ImageFile", fileName) && !fileName.IsEmpty() &&
        GetIntAttribute(a, u"ImageLocX", image.x) && GetIntAttribute(a, u"ImageLocY", image.y)) {
        image.file = ResolveImagePath(fileName);
        image.width = width;
        image.height = height;
        // The name is recorded as written in the document, while the slice holds the resolved
        // path.
        imageNames_.insert(fileName);
        hasImage = true;
    }
    RCPtr<LColorizer> colorizer;
    WideString colorizerName;
    if (GetStringAttribute(a, u"ColorizerName", colorizerName))
        if (const auto* found = Lookup(colorizers_, colorizerName)) colorizer = *found;
    if (!hasImage && !colorizer) return;
    // Full strength unless the attribute says otherwise, as the getter leaves this value alone
    // when it is absent.
    float alpha = 1.0f;
    GetFloatAttribute(a, u"ColorizerAlphaMod", alpha);
    LVisualPartDescriptor::ImageSlice mask;
    WideString maskName;
    if (GetStringAttribute(a, u"ColorizerMaskFile", maskName) && GetIntAttribute(a, u"MaskLocX", mask.x) &&
        GetIntAttribute(a, u"MaskLocY", mask.y)) {
        mask.file = ResolveImagePath(maskName);
        // The mask takes the part's size, so the document gives just its position.
        mask.width = width;
        mask.height = height;
        imageNames_.insert(maskName);
    }
    // A part with an image takes its size from the slice. A part made of a colorizer alone has no
    // slice and is given the size separately.
    RCPtr<LVisualPartDescriptor> part =
        hasImage ? LVisualPartDescriptor::CreateNamedWithImage(partName, image, resize, colorizer, alpha, mask)
                 : LVisualPartDescriptor::CreateNamedWithColorizer(partName, colorizer, SizeL{width, height}, resize,
                                                                    alpha, mask);
    // The first part of a name stays in the map, and later ClientPart, NonClientPart and
    // TextProperties elements refer to it by that name.
    parts_.emplace(partName, part);
}

void XmlSkinStorageBackend::StartColorizer(const AttributeMap& a)
{
    WideString colorizerName, typeText, colorText;
    if (!GetStringAttribute(a, u"Name", colorizerName) || !GetStringAttribute(a, u"ColorType", typeText) ||
        !GetStringAttribute(a, u"Color", colorText))
        return;
    const RGBAColor color = ParseColor(colorText);
    // Passed on unchanged for a solid colorizer, which therefore has an end colour of 0.
    RGBAColor endColor;
    int32_t type = ColorizerCode(typeText);
    float startX = 0.0f, startY = 0.0f, endX = 0.0f, endY = 0.0f;
    if (type != 0) {
        WideString endText;
        const bool hasEnd = GetStringAttribute(a, u"GradientEndColor", endText);
        const bool sx = GetFloatAttribute(a, u"GradientStartX", startX);
        const bool sy = GetFloatAttribute(a, u"GradientStartY", startY);
        const bool ex = GetFloatAttribute(a, u"GradientEndX", endX);
        const bool ey = GetFloatAttribute(a, u"GradientEndY", endY);
        // A gradient needs the end colour and all four coordinates. With one missing it becomes
        // solid in its start colour instead of being dropped, so parts that name it can still be
        // built.
        if (hasEnd && sx && sy && ex && ey) endColor = ParseColor(endText);
        else type = 0;
    }
    colorizers_.emplace(colorizerName,
                        LColorizer::CreateNamed(colorizerName, color, type, endColor, startX, startY, endX, endY));
}

} // namespace HY
