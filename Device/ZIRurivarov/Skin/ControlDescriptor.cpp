/*
 * Implements the description of one control: its class, its identity, the skin holding its looks
 * and sub-controls, and its layout, font, parameters and strings. Create ends in Register, which
 * enters the new descriptor in a registry shared by the whole process. The static rename and
 * propagate functions walk a snapshot of that registry, so an edit also reaches descriptors
 * outside the tree being edited. Most of these walks match identifiers by pointer, which relies on
 * equal identifiers being one object. Parts such as layouts, tables and skins can be shared
 * between descriptors, so a change made in place shows in each holder.
 */
#include "Device/ZIRurivarov/Skin/ControlDescriptor.h"

#include <algorithm>
#include <vector>

#include "Device/ZIRurivarov/ControlBase/AppSkin.h"
#include "Device/ZIRurivarov/ControlBase/ApplicationDescriptor.h"
#include "Device/ZIRurivarov/ControlBase/ControlFactory.h"
#include "Device/ZIRurivarov/ControlBase/LayoutDescriptor.h"

namespace HY {

namespace {

// The application skins of the running application's descriptor, or null.
const RCPtrArray<LAppSkin>* RunningAppSkins()
{
    // The result points into the application descriptor and carries no reference of its own, so
    // callers use it at once and do not store it.
    const RCPtr<LControlFactory> factory = LControlFactory::GetApplicationFactory();
    if (!factory || !factory->GetApplicationDescriptor())
        return nullptr;
    return &factory->GetApplicationDescriptor()->GetSkins();
}

bool SameIdentifierText(const LControlIdentifier* a, const LControlIdentifier* b)
{
    // Two missing identifiers do not count as the same, so IsEqual gives false for descriptors
    // without an identity.
    return a != nullptr && b != nullptr && a->GetText() == b->GetText();
}

const WideString& SkinText(const LSkinDescriptor* skin)
{
    // Returns a reference into the skin's identifier, valid only while the skin keeps that
    // identifier; a missing skin or identifier reads as the empty text.
    return skin != nullptr && skin->GetSkinIdentifier() ? skin->GetSkinIdentifier()->GetText() : WideString::GetEmpty();
}

// Same identifiers, each with the same help text and the same text in every language.
bool EqualStringTables(const LStringTable* a, const LStringTable* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return a->HasSameContent(*b);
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
    // Finds the first name greater than the new one. Adding "B" to {"A", "C"}: mid 1 gives hi = 1,
    // mid 0 gives lo = 1, and "B" goes in at 1.
    uint32_t lo = 0;
    uint32_t hi = names.GetCount();
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (!(name < names.GetAt(mid)))
            lo = mid + 1;
        else
            hi = mid;
    }
    // An equal name can only stand directly before lo, so this one look back is enough to keep the
    // list free of duplicates.
    if (lo == 0 || !(names.GetAt(lo - 1) == name))
        names.InsertAt(lo, name);
}

// The descriptors registered now. The editing walks hold them for their whole run: a walk
// covers the descriptors registered when it starts, while a step of it may create descriptors
// (re-identified sub-control copies) or drop the last list that held others.
std::vector<RCPtr<LControlDescriptor>> RegistrySnapshot()
{
    const LiveRegistry<LControlDescriptor>& registry = LControlDescriptor::GetRegistry();
    std::vector<RCPtr<LControlDescriptor>> snapshot;
    snapshot.reserve(registry.GetCount());
    for (uint32_t i = 0; i < registry.GetCount(); ++i)
        snapshot.push_back(registry.GetAt(i));
    return snapshot;
}

bool IsExcluded(const LControlDescriptor* d, const LControlDescriptorExclusions& exclusions)
{
    // Compares objects, not contents: an equal copy of an excluded descriptor is still edited.
    for (uint32_t i = 0; i < exclusions.GetCount(); ++i) {
        if (exclusions.GetAt(i).Get() == d)
            return true;
    }
    return false;
}

} // namespace

LiveRegistry<LControlDescriptor>& LControlDescriptor::GetRegistry()
{
    // Lives to process exit, so that descriptors released late still leave it.
    static auto& registry = *new LiveRegistry<LControlDescriptor>;
    return registry;
}

LControlDescriptor::LControlDescriptor(const WideString& className, const RCPtr<LControlIdentifier>& identifier)
    : identifier_(identifier), className_(className), font_(LFontDescriptor::Create())
{
    // A new descriptor starts with a font of its own that clips on both axes; Clone later replaces
    // it with the source's font.
    font_->xOverflow = LFontDescriptor::kOverflowClip;
    font_->yOverflow = LFontDescriptor::kOverflowClip;
}

namespace {

// The skin descriptors whose release a control descriptor's destruction handed on while an
// outer destruction was draining them: a tree is released level after level from one loop,
// so that its depth never becomes the depth of the stack.
thread_local std::vector<RCPtr<LSkinDescriptor>>* releasingSkins = nullptr;

} // namespace

LControlDescriptor::~LControlDescriptor()
{
    if (!skin_)
        return;
    // A destruction is already draining on this thread: the skin is queued for it and this
    // destructor returns without going deeper.
    if (releasingSkins != nullptr) {
        releasingSkins->push_back(std::move(skin_));
        return;
    }
    // The outermost destruction owns the queue. For a root with a child and a grandchild, dropping
    // the root's skin destroys the child, which queues its skin; the loop then drops that one,
    // which destroys the grandchild. The stack is equally deep for both.
    std::vector<RCPtr<LSkinDescriptor>> pending;
    releasingSkins = &pending;
    pending.push_back(std::move(skin_));
    while (!pending.empty()) {
        // Moved out and popped before the release, because releasing can push further skins and
        // reallocate the vector.
        RCPtr<LSkinDescriptor> skin = std::move(pending.back());
        pending.pop_back();
        // The last reference to a skin releases its sub-controls, which hand their skins on.
        skin = nullptr;
    }
    // The queue is a local of this call; a pointer left behind would dangle and the next
    // destruction on this thread would push into it.
    releasingSkins = nullptr;
}

RCPtr<LControlDescriptor> LControlDescriptor::Register(LControlDescriptor* descriptor)
{
    // The reference is taken first, so the descriptor has an owner while it is being registered.
    RCPtr<LControlDescriptor> held(descriptor);
    AddToRegistry(GetRegistry(), descriptor);
    return held;
}

RCPtr<LControlDescriptor> LControlDescriptor::Create(const WideString& className, const WideString& name,
                                                     const WideString& definingClass, const WideString& definingSkin)
{
    RCPtr<LControlIdentifier> identifier;
    // An identity needs a skin name. With an empty one the descriptor gets no identifier, the name
    // passed in is dropped and GetName returns the empty text. An empty class with a skin name
    // marks a top-level control of an application skin.
    if (!definingSkin.IsEmpty())
        identifier = LControlIdentifier::Create(definingClass, definingSkin, name);
    return Register(new LControlDescriptor(className, identifier));
}

RCPtr<LControlDescriptor> LControlDescriptor::Create(const WideString& className, const WideString& name,
                                                     const RCPtr<LAppSkin>& appSkin)
{
    // A null skin leads to an empty skin name and so to a descriptor without an identity.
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
    // An empty newName means that the current name is kept.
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
        // Also taken by a descriptor without an identity: both texts are empty, the copy gets no
        // identifier either, and newName has no effect.
        copy = Create(className_, name, GetDefiningClassName(), GetDefiningSkinName());
    }
    if (skin_) {
        // The skin is cloned rather than shared because it records its owner's identifier; setting
        // the copy's identifier on a shared skin would change the source's as well.
        copy->skin_ = skin_->Clone(WideString(), false);
        if (identifier_ && copy->identifier_)
            copy->skin_->SetControlIdentifier(copy->identifier_);
    }
    // From here on the parts are shared with the source, not copied. Changing one in place changes
    // both descriptors; TakeOwnLayout separates the layout first.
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
    // Only a descriptor with an empty defining class belongs directly to an application skin; a
    // sub-control is defined by another control's skin.
    if (!GetDefiningClassName().IsEmpty())
        return nullptr;
    const RCPtrArray<LAppSkin>* skins = RunningAppSkins();
    if (skins == nullptr)
        return nullptr;
    const WideString& skinName = GetDefiningSkinName();
    for (uint32_t i = 0; i < skins->GetCount(); ++i) {
        // The first skin with this display text wins, whereas ResolvePath searches from the end
        // and takes the last.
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
    // Searches the control trees of the loaded application skins for the control that has the
    // defining class and wears the defining skin, which is the one whose sub-control list this
    // descriptor was defined in.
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
    // Without a skin there is neither a skin name to match nor a sub-control to descend into.
    if (!root || !root->skin_)
        return nullptr;
    // The control itself is tested before its sub-controls, so on a path from the root the
    // outermost match is returned.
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
    // A sub-control is looked up by name in its definer's present skin, so the result is the
    // current definition and may be another object than the one passed in.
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
    // Runs backwards, so of several top-level controls with the same name the last one is
    // returned, as in ResolvePath.
    for (uint32_t i = controls.GetCount(); i-- > 0;) {
        if (controls.GetAt(i)->GetName() == descriptor->GetName())
            return controls.GetAt(i);
    }
    return nullptr;
}

RCPtr<LControlDescriptor> LControlDescriptor::FindByIdentifier(const LControlIdentifier* identifier) const
{
    // The null test matters: without it, a search for a null identifier would match the first
    // descriptor that has no identity.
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
    // Two missing layouts are equal, one missing layout is a difference, and only two present ones
    // are compared by content.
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
    // A descriptor whose font is missing is not equal to anything.
    if (!font_ || !font_->IsEqual(other.font_.Get()) || fontInheritsFromParent_ != other.fontInheritsFromParent_)
        return false;
    const LLookDescriptorList* looks = skin_ ? skin_->GetLookList().Get() : nullptr;
    const LLookDescriptorList* otherLooks = other.skin_ ? other.skin_->GetLookList().Get() : nullptr;
    const uint32_t lookCount = looks != nullptr ? looks->GetCount() : 0;
    if (lookCount != (otherLooks != nullptr ? otherLooks->GetCount() : 0))
        return false;
    if (GetSubControlCount() != other.GetSubControlCount())
        return false;
    // Looks are compared by position and by object: both entries are null, or both refer to the
    // same look. Overrides on an entry are not compared.
    for (uint32_t i = 0; i < lookCount; ++i) {
        const LLookDescriptor* a = looks->GetAt(i).Get();
        const LLookDescriptor* b = otherLooks->GetAt(i).Get();
        if ((a == nullptr) != (b == nullptr))
            return false;
        if (a != nullptr && a->GetLook().Get() != b->GetLook().Get())
            return false;
    }
    // Sub-controls must be the same objects in the same order; clones with equal content make the
    // result false.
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
    // The skin keeps the identifier of its owner, so both are changed together. SetSkinDescriptor
    // compares the two to decide whether a skin can be shared.
    identifier_ = identifier;
    if (skin_)
        skin_->SetControlIdentifier(identifier);
    return S_OK;
}

void LControlDescriptor::SetAppSkin(const RCPtr<LAppSkin>& appSkin)
{
    if (!appSkin)
        return;
    // The name stays and only the skin part changes. If no identifier can be made, SetIdentifier
    // refuses the null and the old identity remains.
    SetIdentifier(LControlIdentifier::Create(WideString(), appSkin->GetName().GetDisplayText(), GetName()));
}

HRESULT LControlDescriptor::SetLayout(const RCPtr<LLayoutDescriptor>& layout)
{
    if (!layout)
        return E_INVALIDARG;
    // 1 is S_FALSE, a success code for "nothing changed". The layout already held is kept, even if
    // the caller passed another object with equal content.
    if (layout_ && layout_->IsEqual(*layout))
        return 1;
    layout_ = layout;
    return S_OK;
}

const RCPtr<LLayoutDescriptor>& LControlDescriptor::TakeOwnLayout()
{
    // To be called before a layout is changed in place: the object may be shared with a clone or
    // with the descriptors PropagateDefinition updated. The clone is made even when nobody else
    // holds it.
    if (layout_)
        layout_ = layout_->Clone();
    return layout_;
}

HRESULT LControlDescriptor::SetClassName(const WideString& className)
{
    if (className.IsEmpty())
        return E_INVALIDARG;
    if (className == className_)
        return 1;
    className_ = className;
    if (skin_) {
        // The skin moves to the same skin name under the new class, and the class name is read
        // back from the identifier, whose spelling may differ from the argument.
        if (RCPtr<LSkinIdentifier> moved = LSkinIdentifier::Create(className, skin_->GetSkinName())) {
            className_ = moved->GetClassName();
            skin_->SetSkinIdentifier(moved);
        }
    }
    return S_OK;
}

HRESULT LControlDescriptor::SetName(const WideString& name)
{
    if (name.IsEmpty())
        return E_INVALIDARG;
    if (identifier_ && name == identifier_->GetName())
        return 1;
    if (!identifier_)
        return E_FAIL;
    // The name is part of the identifier, so renaming makes a new identifier under the same class
    // and skin. On failure the descriptor is left as it was.
    const RCPtr<LSkinIdentifier>& defining = identifier_->GetSkinIdentifier();
    RCPtr<LControlIdentifier> renamed = LControlIdentifier::Create(defining->GetClassName(), defining->GetSkinName(), name);
    if (!renamed)
        return E_FAIL;
    identifier_ = renamed;
    if (skin_)
        skin_->SetControlIdentifier(renamed);
    return S_OK;
}

HRESULT LControlDescriptor::SetSubControlOrders(const WideString& name, int32_t zOrder, int32_t layoutOrder,
                                                int32_t tabStop)
{
    return skin_ ? skin_->SetSubControlOrders(name, zOrder, layoutOrder, tabStop) : E_FAIL;
}

HRESULT LControlDescriptor::SetSkinDescriptor(const RCPtr<LSkinDescriptor>& skin)
{
    if (!skin) {
        skin_ = nullptr;
        return S_OK;
    }
    // The control takes over the class of the skin it is given, so that the two agree.
    if (!(skin->GetClassName() == className_))
        className_ = skin->GetClassName();
    // The first sub-control stands for the whole list: its defining skin is compared with the skin
    // worn until now. If the control wears S1 and the first sub-control is defined under S2, the
    // sub-controls are copied under this control's identity. With no previous skin or no
    // sub-controls there is nothing to compare.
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
        // The clone starts with an empty list, so that it receives only the copies made below and
        // none of the sub-controls identified under the other skin.
        own->SetSubControlList(LControlDescriptorList::Create(0, 0));
        if (identifier_)
            own->SetControlIdentifier(identifier_);
        // Must be set before the loop, because AddSubControl inserts into skin_ and takes the skin
        // name for the new identifiers from it.
        skin_ = own;
        const RCPtr<LControlDescriptorList> subs = skin->GetSubControls();
        for (uint32_t i = 0; i < subs->GetCount(); ++i)
            AddSubControl(subs->GetAt(i));
    } else if (identifier_ && skin->GetOwnerIdentifier().Get() != identifier_.Get()) {
        // The skin names another owner. A clone takes this control's identifier, so the skin
        // passed in keeps its own.
        skin_ = skin->Clone(WideString(), false);
        skin_->SetControlIdentifier(identifier_);
    } else {
        skin_ = skin;
    }
    return S_OK;
}

bool LControlDescriptor::IsLessInLayoutOrder(const LControlDescriptor& a, const LControlDescriptor& b)
{
    // A missing layout counts as order 0 here, and equal orders are decided by name.
    const int32_t la = a.layout_ ? a.layout_->lOrder : 0;
    const int32_t lb = b.layout_ ? b.layout_->lOrder : 0;
    if (la != lb)
        return la < lb;
    return a.GetName() < b.GetName();
}

uint32_t LControlDescriptor::LayoutInsertPosition(const LControlDescriptor& descriptor) const
{
    // Callers must have checked skin_. The list has to be in layout order already, since the
    // position is found by bisection.
    const LControlDescriptorList& list = *skin_->GetSubControls();
    if (!descriptor.layout_)
        return list.GetCount();
    // The first entry that does not order before the descriptor; entries without
    // a layout sit at the end and never order before it.
    auto before = [&](uint32_t i) {
        const LControlDescriptor& e = *list.GetAt(i);
        return e.layout_ && IsLessInLayoutOrder(e, descriptor);
    };
    // For entries of order 1, 3 and one without a layout, a descriptor of order 2 gives mid 1, hi
    // = 1, then mid 0, lo = 1, and goes between 1 and 3. One that ties with an entry in order and
    // name goes in front of it.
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
    // The list receives a copy identified under this control's class and skin; the caller's
    // descriptor keeps its own identity. InsertSubControlSorted stores the object itself instead.
    RCPtr<LControlDescriptor> copy = sub->Clone(WideString());
    copy->SetIdentifier(LControlIdentifier::Create(className_, skin_->GetSkinName(), sub->GetName()));
    return skin_->GetSubControls()->InsertAt(LayoutInsertPosition(*copy), copy);
}

int32_t LControlDescriptor::InsertSubControlSorted(const RCPtr<LControlDescriptor>& descriptor)
{
    if (!descriptor || !skin_)
        return -1;
    // No copy and no new identifier: the descriptor must already carry the identity it should have
    // in this list.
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
    const LiveRegistry<LControlDescriptor>& registry = GetRegistry();
    for (uint32_t i = 0; i < registry.GetCount(); ++i) {
        // Reads the registry, not the loaded skins, so the class of a descriptor that is merely
        // held somewhere is listed too.
        if (!registry.GetAt(i)->className_.IsEmpty())
            InsertSortedUnique(names, registry.GetAt(i)->className_);
    }
    return names.GetCount();
}

int32_t LControlDescriptor::SetStringTableLanguages(int32_t current, int32_t fallback)
{
    // Goes through the whole tree below this control. The languages are fields of the table
    // itself, so other descriptors sharing a table switch with it.
    for (uint32_t i = 0; i < GetSubControlCount(); ++i)
        GetSubControl(i)->SetStringTableLanguages(current, fallback);
    if (stringTable_) {
        stringTable_->currentLanguage = current;
        stringTable_->secondLanguage = fallback;
    }
    return 0;
}

int32_t LControlDescriptor::RenameClassReferences(const WideString& oldClass, const WideString& newClass,
                                                  const LControlDescriptorExclusions& exclusions)
{
    // A class name that cannot be part of an identifier would leave the renamed skins
    // without identity: nothing is renamed.
    if (!IsValidIdentifierPart(newClass))
        return 0;
    int32_t count = 0;
    for (const RCPtr<LControlDescriptor>& d : RegistrySnapshot()) {
        if (IsExcluded(d.Get(), exclusions))
            continue;
        // A descriptor of the class itself is counted and has its class and skin moved. Another
        // one that is merely defined under the class takes the second branch: it gets a new
        // identifier and is not counted.
        if (d->className_ == oldClass) {
            if (!newClass.IsEmpty() && !(newClass == d->className_)) {
                d->className_ = newClass;
                if (d->skin_) {
                    RCPtr<LSkinIdentifier> sid = LSkinIdentifier::Create(newClass, d->skin_->GetSkinName());
                    if (sid) {
                        // The interned identifier may spell the application class otherwise.
                        d->className_ = sid->GetClassName();
                        d->skin_->SetSkinIdentifier(sid);
                    }
                }
            }
            // Found, renamed or not; its own identity is left as it is.
            ++count;
        } else if (d->identifier_ && d->GetDefiningClassName() == oldClass) {
            // Keeps the skin name and the control name and replaces only the class part;
            // SetIdentifier passes the change on to the descriptor's skin.
            d->SetIdentifier(LControlIdentifier::Create(newClass, d->GetDefiningSkinName(), d->GetName()));
        }
    }
    return count;
}

int32_t LControlDescriptor::RenameSkinReferences(const RCPtr<LSkinIdentifier>& oldSkin, const WideString& newSkinName,
                                                 const LControlDescriptorExclusions& exclusions)
{
    if (!oldSkin)
        return 0;
    // Made before the walk, so that a name that gives no identifier changes nothing at all.
    const RCPtr<LSkinIdentifier> newSkin = LSkinIdentifier::Create(oldSkin->GetClassName(), newSkinName);
    if (!newSkin)
        return 0;
    // Skin descriptors already moved: a second descriptor wearing one of them counts too.
    std::vector<const LSkinDescriptor*> moved;
    int32_t count = 0;
    for (const RCPtr<LControlDescriptor>& d : RegistrySnapshot()) {
        if (IsExcluded(d.Get(), exclusions))
            continue;
        if (LSkinDescriptor* skin = d->skin_.Get()) {
            // If two descriptors share one skin object, the first moves it and counts 1. For the
            // second the skin already has the new identifier, so it is found in the moved list and
            // the count becomes 2.
            if (skin->GetSkinIdentifier().Get() == oldSkin.Get()) {
                skin->SetSkinIdentifier(newSkin);
                moved.push_back(skin);
                ++count;
            } else if (std::find(moved.begin(), moved.end(), skin) != moved.end()) {
                ++count;
            }
        }
        // Independent of the test above: a descriptor can wear one skin and be defined under
        // another. Changing its identity does not add to the count.
        if (d->identifier_ && d->identifier_->GetSkinIdentifier().Get() == oldSkin.Get())
            d->SetIdentifier(LControlIdentifier::Create(oldSkin->GetClassName(), newSkinName, d->GetName()));
    }
    return count;
}

int32_t LControlDescriptor::PropagateDefinition(const RCPtr<LControlIdentifier>& id,
                                                const RCPtr<LControlDescriptor>& source,
                                                const LControlDescriptorExclusions& exclusions)
{
    if (!id || !source)
        return 0;
    // One copy of each part for every descriptor updated; a part the source lacks is left
    // as each descriptor has it.
    RCPtr<LStringTable> strings;
    if (source->stringTable_) {
        // The copied table keeps the source's current language, while its second language is set
        // to English whatever the source had.
        strings = RCPtr<LStringTable>(new LStringTable(source->stringTable_->GetEntries()));
        strings->currentLanguage = source->stringTable_->currentLanguage;
        strings->secondLanguage = LStringTable::kEnglish;
    }
    RCPtr<LCreateParamTable> params;
    if (source->createParams_)
        params = RCPtr<LCreateParamTable>(new LCreateParamTable(source->createParams_->GetParams()));
    // The copies are made before the walk, because the source may carry the same identifier and be
    // updated itself.
    const RCPtr<LLayoutDescriptor> layout = source->layout_ ? source->layout_->Clone() : nullptr;
    const RCPtr<LSkinDescriptor> skin = source->skin_ ? source->skin_->Clone(WideString(), false) : nullptr;
    const RCPtr<LFontDescriptor> font = source->font_ ? source->font_->Clone() : nullptr;
    const bool inherits = source->fontInheritsFromParent_;

    int32_t count = 0;
    for (const RCPtr<LControlDescriptor>& d : RegistrySnapshot()) {
        if (d->identifier_.Get() != id.Get() || IsExcluded(d.Get(), exclusions))
            continue;
        d->stringTable_ = strings;
        d->createParams_ = params;
        // A descriptor whose layout is already equal keeps its own object; the others come to
        // share one clone.
        if (layout && (!d->layout_ || !d->layout_->IsEqual(*layout)))
            d->layout_ = layout;
        // Unlike the layout, the font is cloned again for each descriptor, so a later change to
        // one font stays with that descriptor.
        if (font)
            d->font_ = font->Clone();
        d->fontInheritsFromParent_ = inherits;
        // SetSkinDescriptor decides for each descriptor whether to share the skin, clone it or
        // copy its sub-controls. The last case registers new descriptors, which the snapshot keeps
        // out of this walk.
        if (skin)
            d->SetSkinDescriptor(skin);
        ++count;
    }
    return count;
}

namespace {

// The source's looks as a new list for skin, each entry keeping the overrides the skin had at
// its index.
void TakeLooks(LSkinDescriptor& skin, const RCPtr<LLookDescriptorList>& sourceLooks)
{
    // Held for the whole function, as the overrides are read from the old list while the new one
    // is built.
    const RCPtr<LLookDescriptorList> previous = skin.GetLookList();
    const uint32_t previousCount = previous ? previous->GetCount() : 0;
    RCPtr<LLookDescriptorList> looks = LLookDescriptorList::Create(0, 0);
    const uint32_t sourceCount = sourceLooks ? sourceLooks->GetCount() : 0;
    for (uint32_t j = 0; j < sourceCount; ++j) {
        const RCPtr<LLookDescriptor>& e = sourceLooks->GetAt(j);
        // A null entry stays null, so that the indexes of both lists keep matching. With two
        // previous looks and three in the source, entries 0 and 1 take over the old overrides and
        // entry 2 gets none.
        RCPtr<LLookDescriptor> entry = e ? LLookDescriptor::Create(e->GetLook()) : nullptr;
        if (entry && j < previousCount) {
            if (const RCPtr<LLookDescriptor>& old = previous->GetAt(j))
                entry->SetOverrides(old->GetClientPartOverride(), old->GetNonClientListOverride(),
                                    old->GetTextOverride());
        }
        looks->Add(entry);
    }
    skin.SetLookList(looks);
}

} // namespace

int32_t LControlDescriptor::PropagateSkinDefinition(const RCPtr<LSkinIdentifier>& skinId,
                                                    const RCPtr<LSkinDescriptor>& source,
                                                    const LControlDescriptorExclusions& exclusions)
{
    if (!skinId || !source)
        return 0;
    // Taken before the walk: the source may itself be one of the skins updated.
    const RCPtr<LLookDescriptorList> sourceLooks = source->GetLookList();
    const RCPtr<LControlDescriptorList> sourceSubs = source->GetSubControls();
    // Replaced sub-control lists are released only after the walk, so that no descriptor
    // they hold leaves the registry while it is walked.
    std::vector<RCPtr<LControlDescriptorList>> replacedLists;
    int32_t count = 0;
    for (const RCPtr<LControlDescriptor>& d : RegistrySnapshot()) {
        LSkinDescriptor* skin = d->skin_.Get();
        // Matches by the skin worn, not by the descriptor's identity. A skin object worn by two
        // descriptors is treated twice and counts twice; the second pass finds the overrides in
        // the list the first one set.
        if (skin == nullptr || skin->GetSkinIdentifier().Get() != skinId.Get() || IsExcluded(d.Get(), exclusions))
            continue;
        TakeLooks(*skin, sourceLooks);
        replacedLists.push_back(skin->GetSubControls());
        // The updated skins all hold the source's own list object, so a later insertion or removal
        // through one of them shows in the others.
        skin->SetSubControlList(sourceSubs);
        ++count;
    }
    return count;
}

int32_t LControlDescriptor::PropagateLookList(const RCPtr<LSkinIdentifier>& skinId,
                                              const RCPtr<LSkinDescriptor>& source,
                                              const LControlDescriptorExclusions& exclusions)
{
    if (!skinId || !source)
        return 0;
    const RCPtr<LLookDescriptorList> sourceLooks = source->GetLookList();
    int32_t count = 0;
    for (const RCPtr<LControlDescriptor>& d : RegistrySnapshot()) {
        LSkinDescriptor* skin = d->skin_.Get();
        // The source itself is passed over and not counted. Sub-control lists stay as they are,
        // which is the difference from PropagateSkinDefinition.
        if (skin == nullptr || skin == source.Get() || skin->GetSkinIdentifier().Get() != skinId.Get() ||
            IsExcluded(d.Get(), exclusions))
            continue;
        TakeLooks(*skin, sourceLooks);
        ++count;
    }
    return count;
}

int32_t LControlDescriptor::PropagateStoredSkin(const RCPtr<LSkinDescriptor>& source,
                                                const LControlDescriptorExclusions& exclusions)
{
    // Only a source marked external is propagated, and only skins with the same mark receive it.
    if (!source || !source->external)
        return 0;
    // The texts must agree in number and, index by index, in content; the same texts in another
    // order do not match.
    const auto sameSuffixes = [&](const LSkinDescriptor& skin) {
        if (skin.texts.GetCount() != source->texts.GetCount())
            return false;
        for (uint32_t i = 0; i < skin.texts.GetCount(); ++i)
            if (!(skin.texts.GetAt(i) == source->texts.GetAt(i)))
                return false;
        return true;
    };
    // Taken before the walk: the source may be shared by descriptors it changes.
    const RCPtr<LLookDescriptorList> sourceLooks = source->GetLookList();
    const RCPtr<LControlDescriptorList> sourceSubs = source->GetSubControls();
    // Replaced sub-control lists are released only after the walk, so that no descriptor they
    // hold leaves the registry while it is walked.
    std::vector<RCPtr<LControlDescriptorList>> replacedLists;
    int32_t count = 0;
    for (const RCPtr<LControlDescriptor>& d : RegistrySnapshot()) {
        LSkinDescriptor* skin = d->skin_.Get();
        // Class and skin name are compared as text here, not through the identifier pointer, and
        // the texts must match too. The source is skipped, as it already has the content.
        if (skin == nullptr || skin == source.Get() || !skin->external || IsExcluded(d.Get(), exclusions) ||
            !(skin->GetClassName() == source->GetClassName()) || !(skin->GetSkinName() == source->GetSkinName()) ||
            !sameSuffixes(*skin))
            continue;
        // Entries are cloned from the source and the skin's previous list is not consulted, so
        // overrides it had are not carried over as TakeLooks would do.
        RCPtr<LLookDescriptorList> looks = LLookDescriptorList::Create(0, 0);
        const uint32_t entries = sourceLooks ? sourceLooks->GetCount() : 0;
        for (uint32_t i = 0; i < entries; ++i) {
            const RCPtr<LLookDescriptor>& entry = sourceLooks->GetAt(i);
            looks->Add(entry ? entry->Clone(false) : RCPtr<LLookDescriptor>());
        }
        skin->SetLookList(looks);
        // A skin shared by two descriptors comes up twice; the second time it already holds the
        // source's list, which must not be queued as a replaced one.
        if (skin->GetSubControls().Get() != sourceSubs.Get()) {
            replacedLists.push_back(skin->GetSubControls());
            skin->SetSubControlList(sourceSubs);
        }
        ++count;
    }
    return count;
}

HRESULT LControlDescriptor::ResolvePath(const IArray<WideString>& path, IArray<RCPtr<LControlDescriptor>>& out)
{
    // Cleared before the arguments are checked, so a failed call leaves no entries of an earlier
    // one. A failure further down the path does leave the part found so far.
    out.Clear();
    // The path is the application skin's display text, a top-level control's name and then
    // sub-control names. {S, a, b} gives the descriptors of a and b; if b is not found, out holds
    // a alone and the result is E_FAIL.
    if (path.GetCount() < 2)
        return E_INVALIDARG;
    const RCPtrArray<LAppSkin>* skins = RunningAppSkins();
    if (skins == nullptr)
        return E_FAIL;
    const LAppSkin* appSkin = nullptr;
    for (uint32_t i = skins->GetCount(); i-- > 0;) {
        if (skins->GetAt(i)->GetName().GetDisplayText() == path.GetAt(0)) {
            appSkin = skins->GetAt(i).Get();
            break;
        }
    }
    if (appSkin == nullptr)
        return E_FAIL;
    const RCPtrArray<LControlDescriptor>& controls = appSkin->GetControls();
    // k is one past the candidate, so 0 can mean "not found" without the unsigned index wrapping.
    // The search runs from the end, and the last control of that name is taken.
    uint32_t k = controls.GetCount();
    while (k > 0 && !(controls.GetAt(k - 1)->GetName() == path.GetAt(1)))
        --k;
    if (k == 0)
        return E_FAIL;
    out.Add(controls.GetAt(k - 1));
    for (uint32_t i = 2; i < path.GetCount(); ++i) {
        // A reference into out, so it must not be used after the Add below, which can move the
        // elements.
        const RCPtr<LControlDescriptor>& last = out.GetAt(out.GetCount() - 1);
        const int32_t index = last->skin_ ? last->skin_->FindSubControl(path.GetAt(i)) : -1;
        if (index < 0)
            return E_FAIL;
        out.Add(last->GetSubControl(static_cast<uint32_t>(index)));
    }
    return S_OK;
}

void LControlDescriptor::UnifyStringTables(LStringTableUnificationMap& map, int32_t& count, bool apply)
{
    // A table without an identity has no key to be recorded under.
    if (stringTable_ && identifier_) {
        // The first table met for an identifier becomes the one to keep. Later descriptors with
        // that identifier are compared with it by object.
        const auto [it, inserted] = map.try_emplace(identifier_, stringTable_);
        if (!inserted && it->second.Get() != stringTable_.Get()) {
            // Counts each further table object, whether or not its content is the same and whether
            // or not changes are applied. For tables T1, T1 and T2 under one identifier the count
            // rises by 1; with apply set, T2 is replaced by T1 only if their contents agree.
            ++count;
            if (apply && it->second->HasSameContent(*stringTable_))
                stringTable_ = it->second;
        }
    }
    // The map and the count are the caller's and run through the whole recursion. Neither is reset
    // here, so several trees can be unified with each other by passing the same map.
    for (uint32_t i = 0; i < GetSubControlCount(); ++i)
        GetSubControl(i)->UnifyStringTables(map, count, apply);
}

} // namespace HY
