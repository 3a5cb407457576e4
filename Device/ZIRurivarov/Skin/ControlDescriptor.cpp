#include "Device/ZIRurivarov/Skin/ControlDescriptor.h"

#include "Device/ZIRurivarov/ControlBase/AppSkin.h"
#include "Device/ZIRurivarov/ControlBase/ApplicationDescriptor.h"
#include "Device/ZIRurivarov/ControlBase/ControlFactory.h"
#include "Device/ZIRurivarov/ControlBase/LayoutDescriptor.h"

namespace HY {

namespace {

// The application skins of the running application's descriptor, or null.
const RCPtrArray<LAppSkin>* RunningAppSkins()
{
    const RCPtr<LControlFactory> factory = LControlFactory::GetApplicationFactory();
    if (!factory || !factory->GetApplicationDescriptor())
        return nullptr;
    return &factory->GetApplicationDescriptor()->GetSkins();
}

bool SameIdentifierText(const LControlIdentifier* a, const LControlIdentifier* b)
{
    return a != nullptr && b != nullptr && a->GetText() == b->GetText();
}

const WideString& SkinText(const LSkinDescriptor* skin)
{
    return skin != nullptr && skin->GetSkinIdentifier() ? skin->GetSkinIdentifier()->GetText() : WideString::GetEmpty();
}

// Same identifiers, each with the same help text and the same text in every language.
bool EqualStringTables(const LStringTable* a, const LStringTable* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return a->GetEntries() == b->GetEntries();
}

bool EqualCreateParams(const LCreateParamTable* a, const LCreateParamTable* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return a->IsEqual(*b);
}

// Inserts name at its place in ascending code-unit order unless it is there already.
void InsertSortedUnique(IArray<WideString>& names, const WideString& name)
{
    uint32_t lo = 0;
    uint32_t hi = names.GetCount();
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (!(name < names.GetAt(mid)))
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == 0 || !(names.GetAt(lo - 1) == name))
        names.InsertAt(lo, name);
}

} // namespace

RCPtrArray<LControlDescriptor>& LControlDescriptor::GetRegistry()
{
    // Lives to process exit, so that descriptors released late still leave it.
    static auto& registry = *new RCPtrArray<LControlDescriptor>;
    return registry;
}

LControlDescriptor::LControlDescriptor(const WideString& className, const RCPtr<LControlIdentifier>& identifier)
    : identifier_(identifier), className_(className), font_(LFontDescriptor::Create())
{
    font_->xOverflow = LFontDescriptor::kOverflowClip;
    font_->yOverflow = LFontDescriptor::kOverflowClip;
}

LControlDescriptor::~LControlDescriptor() = default;

RCPtr<LControlDescriptor> LControlDescriptor::Register(LControlDescriptor* descriptor)
{
    RCPtr<LControlDescriptor> held(descriptor);
    AddToRegistry(GetRegistry(), descriptor);
    return held;
}

RCPtr<LControlDescriptor> LControlDescriptor::Create(const WideString& className, const WideString& name,
                                                     const WideString& definingClass, const WideString& definingSkin)
{
    RCPtr<LControlIdentifier> identifier;
    if (!definingSkin.IsEmpty())
        identifier = LControlIdentifier::Create(definingClass, definingSkin, name);
    return Register(new LControlDescriptor(className, identifier));
}

RCPtr<LControlDescriptor> LControlDescriptor::Create(const WideString& className, const WideString& name,
                                                     const RCPtr<LAppSkin>& appSkin)
{
    const WideString skinName = appSkin ? appSkin->GetName().GetDisplayText() : WideString();
    return Create(className, name, WideString(), skinName);
}

const WideString& LControlDescriptor::GetName() const
{
    return identifier_ ? identifier_->GetName() : WideString::GetEmpty();
}

const WideString& LControlDescriptor::GetDefiningClassName() const
{
    return identifier_ ? identifier_->GetSkinIdentifier()->GetClassName() : WideString::GetEmpty();
}

const WideString& LControlDescriptor::GetDefiningSkinName() const
{
    return identifier_ ? identifier_->GetSkinIdentifier()->GetSkinName() : WideString::GetEmpty();
}

RCPtr<LControlDescriptor> LControlDescriptor::Clone(const WideString& newName) const
{
    const WideString& name = newName.IsEmpty() ? GetName() : newName;
    RCPtr<LControlDescriptor> copy;
    if (GetDefiningClassName().IsEmpty() && !GetDefiningSkinName().IsEmpty()) {
        // A top-level descriptor keeps its identity even when no application skin
        // of that name is loaded (any more): the identity is the skin's display
        // text, which the descriptor carries itself.
        if (const RCPtr<LAppSkin> appSkin = GetAppSkin())
            copy = Create(className_, name, appSkin);
        else
            copy = Create(className_, name, WideString(), GetDefiningSkinName());
    } else {
        copy = Create(className_, name, GetDefiningClassName(), GetDefiningSkinName());
    }
    if (skin_) {
        copy->skin_ = skin_->Clone(WideString(), false);
        if (identifier_ && copy->identifier_)
            copy->skin_->SetControlIdentifier(copy->identifier_);
    }
    copy->layout_ = layout_;
    copy->createParams_ = createParams_;
    copy->stringTable_ = stringTable_;
    copy->font_ = font_;
    copy->createFunction_ = createFunction_;
    copy->fontInheritsFromParent_ = fontInheritsFromParent_;
    return copy;
}

RCPtr<LAppSkin> LControlDescriptor::GetAppSkin() const
{
    if (!GetDefiningClassName().IsEmpty())
        return nullptr;
    const RCPtrArray<LAppSkin>* skins = RunningAppSkins();
    if (skins == nullptr)
        return nullptr;
    const WideString& skinName = GetDefiningSkinName();
    for (uint32_t i = 0; i < skins->GetCount(); ++i) {
        if (skins->GetAt(i)->GetName().GetDisplayText() == skinName)
            return skins->GetAt(i);
    }
    return nullptr;
}

RCPtr<LControlDescriptor> LControlDescriptor::FindDefiningDescriptor() const
{
    if (GetDefiningClassName().IsEmpty())
        return nullptr;
    const RCPtrArray<LAppSkin>* skins = RunningAppSkins();
    if (skins == nullptr)
        return nullptr;
    for (uint32_t i = 0; i < skins->GetCount(); ++i) {
        const RCPtrArray<LControlDescriptor>& controls = skins->GetAt(i)->GetControls();
        for (uint32_t k = 0; k < controls.GetCount(); ++k) {
            if (RCPtr<LControlDescriptor> found =
                    FindByClassAndSkin(controls.GetAt(k), GetDefiningClassName(), GetDefiningSkinName()))
                return found;
        }
    }
    return nullptr;
}

RCPtr<LControlDescriptor> LControlDescriptor::FindByClassAndSkin(const RCPtr<LControlDescriptor>& root,
                                                                 const WideString& className,
                                                                 const WideString& skinName)
{
    if (!root || !root->skin_)
        return nullptr;
    if (root->className_ == className && root->skin_->GetSkinName() == skinName)
        return root;
    for (uint32_t i = 0; i < root->GetSubControlCount(); ++i) {
        if (RCPtr<LControlDescriptor> found = FindByClassAndSkin(root->GetSubControl(i), className, skinName))
            return found;
    }
    return nullptr;
}

RCPtr<LControlDescriptor> LControlDescriptor::FindInParentSkin(const RCPtr<LControlDescriptor>& descriptor)
{
    if (!descriptor)
        return nullptr;
    if (!descriptor->GetDefiningClassName().IsEmpty()) {
        const RCPtr<LControlDescriptor> defining = descriptor->FindDefiningDescriptor();
        if (!defining || !defining->skin_)
            return nullptr;
        const int32_t index = defining->skin_->FindSubControl(descriptor->GetName());
        return index < 0 ? nullptr : defining->GetSubControl(static_cast<uint32_t>(index));
    }
    const RCPtr<LAppSkin> appSkin = descriptor->GetAppSkin();
    if (!appSkin)
        return nullptr;
    const RCPtrArray<LControlDescriptor>& controls = appSkin->GetControls();
    for (uint32_t i = controls.GetCount(); i-- > 0;) {
        if (controls.GetAt(i)->GetName() == descriptor->GetName())
            return controls.GetAt(i);
    }
    return nullptr;
}

RCPtr<LControlDescriptor> LControlDescriptor::FindByIdentifier(const LControlIdentifier* identifier) const
{
    if (identifier_.Get() == identifier && identifier != nullptr)
        return RCPtr<LControlDescriptor>(const_cast<LControlDescriptor*>(this));
    for (uint32_t i = 0; i < GetSubControlCount(); ++i) {
        if (RCPtr<LControlDescriptor> found = GetSubControl(i)->FindByIdentifier(identifier))
            return found;
    }
    return nullptr;
}

bool LControlDescriptor::IsEqual(const LControlDescriptor& other) const
{
    if (!SameIdentifierText(identifier_.Get(), other.identifier_.Get()))
        return false;
    if (!(SkinText(skin_.Get()) == SkinText(other.skin_.Get())))
        return false;
    if (!layout_ || !other.layout_) {
        if (layout_ || other.layout_)
            return false;
    } else if (!layout_->IsEqual(*other.layout_)) {
        return false;
    }
    if (!EqualCreateParams(createParams_.Get(), other.createParams_.Get()))
        return false;
    if (!EqualStringTables(stringTable_.Get(), other.stringTable_.Get()))
        return false;
    if (!font_ || !font_->IsEqual(other.font_.Get()) || fontInheritsFromParent_ != other.fontInheritsFromParent_)
        return false;
    const LLookDescriptorList* looks = skin_ ? skin_->GetLookList().Get() : nullptr;
    const LLookDescriptorList* otherLooks = other.skin_ ? other.skin_->GetLookList().Get() : nullptr;
    const uint32_t lookCount = looks != nullptr ? looks->GetCount() : 0;
    if (lookCount != (otherLooks != nullptr ? otherLooks->GetCount() : 0))
        return false;
    if (GetSubControlCount() != other.GetSubControlCount())
        return false;
    for (uint32_t i = 0; i < lookCount; ++i) {
        const LLookDescriptor* a = looks->GetAt(i).Get();
        const LLookDescriptor* b = otherLooks->GetAt(i).Get();
        if ((a == nullptr) != (b == nullptr))
            return false;
        if (a != nullptr && a->GetLook().Get() != b->GetLook().Get())
            return false;
    }
    for (uint32_t i = 0; i < GetSubControlCount(); ++i) {
        if (GetSubControl(i).Get() != other.GetSubControl(i).Get())
            return false;
    }
    return true;
}

HRESULT LControlDescriptor::SetIdentifier(const RCPtr<LControlIdentifier>& identifier)
{
    if (!identifier)
        return E_INVALIDARG;
    identifier_ = identifier;
    if (skin_)
        skin_->SetControlIdentifier(identifier);
    return S_OK;
}

void LControlDescriptor::SetAppSkin(const RCPtr<LAppSkin>& appSkin)
{
    if (!appSkin)
        return;
    SetIdentifier(LControlIdentifier::Create(WideString(), appSkin->GetName().GetDisplayText(), GetName()));
}

HRESULT LControlDescriptor::SetLayout(const RCPtr<LLayoutDescriptor>& layout)
{
    if (!layout)
        return E_INVALIDARG;
    if (layout_ && layout_->IsEqual(*layout))
        return 1;
    layout_ = layout;
    return S_OK;
}

const RCPtr<LLayoutDescriptor>& LControlDescriptor::TakeOwnLayout()
{
    if (layout_)
        layout_ = layout_->Clone();
    return layout_;
}

HRESULT LControlDescriptor::SetSkinDescriptor(const RCPtr<LSkinDescriptor>& skin)
{
    if (!skin) {
        skin_ = nullptr;
        return S_OK;
    }
    if (!(skin->GetClassName() == className_))
        className_ = skin->GetClassName();
    bool rebase = false;
    if (skin_ && skin->GetSubControlCount() > 0) {
        const RCPtr<LControlIdentifier>& first = skin->GetSubControls()->GetAt(0)->GetIdentifier();
        const WideString& firstSkin = first ? first->GetSkinIdentifier()->GetText() : WideString::GetEmpty();
        rebase = !(firstSkin == SkinText(skin_.Get()));
    }
    if (rebase) {
        // The sub-controls are defined under another skin identity than the one
        // this control wears: it gets copies identified under its own.
        RCPtr<LSkinDescriptor> own = skin->Clone(WideString(), false);
        own->SetSubControlList(LControlDescriptorList::Create(0, 0));
        if (identifier_)
            own->SetControlIdentifier(identifier_);
        skin_ = own;
        const RCPtr<LControlDescriptorList> subs = skin->GetSubControls();
        for (uint32_t i = 0; i < subs->GetCount(); ++i)
            AddSubControl(subs->GetAt(i));
    } else if (identifier_ && skin->GetOwnerIdentifier().Get() != identifier_.Get()) {
        skin_ = skin->Clone(WideString(), false);
        skin_->SetControlIdentifier(identifier_);
    } else {
        skin_ = skin;
    }
    return S_OK;
}

bool LControlDescriptor::IsLessInLayoutOrder(const LControlDescriptor& a, const LControlDescriptor& b)
{
    const int32_t la = a.layout_ ? a.layout_->lOrder : 0;
    const int32_t lb = b.layout_ ? b.layout_->lOrder : 0;
    if (la != lb)
        return la < lb;
    return a.GetName() < b.GetName();
}

uint32_t LControlDescriptor::LayoutInsertPosition(const LControlDescriptor& descriptor) const
{
    const LControlDescriptorList& list = *skin_->GetSubControls();
    if (!descriptor.layout_)
        return list.GetCount();
    // The first entry that does not order before the descriptor; entries without
    // a layout sit at the end and never order before it.
    auto before = [&](uint32_t i) {
        const LControlDescriptor& e = *list.GetAt(i);
        return e.layout_ && IsLessInLayoutOrder(e, descriptor);
    };
    uint32_t lo = 0;
    uint32_t hi = list.GetCount();
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (before(mid))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

int32_t LControlDescriptor::AddSubControl(const RCPtr<LControlDescriptor>& sub)
{
    if (!sub || !skin_)
        return -1;
    RCPtr<LControlDescriptor> copy = sub->Clone(WideString());
    copy->SetIdentifier(LControlIdentifier::Create(className_, skin_->GetSkinName(), sub->GetName()));
    return skin_->GetSubControls()->InsertAt(LayoutInsertPosition(*copy), copy);
}

int32_t LControlDescriptor::InsertSubControlSorted(const RCPtr<LControlDescriptor>& descriptor)
{
    if (!descriptor || !skin_)
        return -1;
    return skin_->GetSubControls()->InsertAt(LayoutInsertPosition(*descriptor), descriptor);
}

int32_t LControlDescriptor::RemoveSubControl(uint32_t index, RCPtr<LControlDescriptor>& removed)
{
    if (!skin_)
        return -1;
    return skin_->GetSubControls()->RemoveAt(index, removed);
}

uint32_t LControlDescriptor::GetAllClassNames(IArray<WideString>& names)
{
    names.Clear();
    const RCPtrArray<LControlDescriptor>& registry = GetRegistry();
    for (uint32_t i = 0; i < registry.GetCount(); ++i) {
        if (!registry.GetAt(i)->className_.IsEmpty())
            InsertSortedUnique(names, registry.GetAt(i)->className_);
    }
    return names.GetCount();
}

int32_t LControlDescriptor::SetStringTableLanguages(int32_t current, int32_t fallback)
{
    for (uint32_t i = 0; i < GetSubControlCount(); ++i)
        GetSubControl(i)->SetStringTableLanguages(current, fallback);
    if (stringTable_) {
        stringTable_->currentLanguage = current;
        stringTable_->secondLanguage = fallback;
    }
    return 0;
}

} // namespace HY
