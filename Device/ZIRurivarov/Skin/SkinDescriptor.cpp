/*
 * Manages skin descriptors, each tying a class and skin name to an owner, a list of looks and a
 * list of sub-controls. Create enters every descriptor it makes, clones included, in a
 * process-wide registry, and the lookups by identifier or class scan that registry from its start.
 * Looks are matched between descriptors by position, sub-controls by name. Changing a
 * sub-control's orders also re-sorts the list that holds it.
 */
#include "Device/ZIRurivarov/Skin/SkinDescriptor.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "Device/ZIRurivarov/ControlBase/LayoutDescriptor.h"
#include "Device/ZIRurivarov/Skin/ControlDescriptor.h"

namespace HY {

LiveRegistry<LSkinDescriptor>& LSkinDescriptor::GetRegistry()
{
    // Lives to process exit, so that descriptors released late still leave it.
    static auto& registry = *new LiveRegistry<LSkinDescriptor>;
    return registry;
}

LSkinDescriptor::LSkinDescriptor(const WideString& skinName, const WideString& className,
                                 const RCPtr<LControlIdentifier>& owner)
    : skinIdentifier_(LSkinIdentifier::Create(className, skinName)), owner_(owner),
      lookList_(LLookDescriptorList::Create(0, 0)), subControls_(LControlDescriptorList::Create(0, 0))
{
}

LSkinDescriptor::~LSkinDescriptor() = default;

RCPtr<LSkinDescriptor> LSkinDescriptor::Create(const WideString& skinName, const WideString& className,
                                               const RCPtr<LControlIdentifier>& owner)
{
    RCPtr<LSkinDescriptor> skin(new LSkinDescriptor(skinName, className, owner));
    AddToRegistry(GetRegistry(), skin.Get());
    return skin;
}

// A descriptor without an identifier answers the shared empty string, so callers can use the
// reference without a test of their own.
const WideString& LSkinDescriptor::GetClassName() const
{
    return skinIdentifier_ ? skinIdentifier_->GetClassName() : WideString::GetEmpty();
}

const WideString& LSkinDescriptor::GetSkinName() const
{
    return skinIdentifier_ ? skinIdentifier_->GetSkinName() : WideString::GetEmpty();
}

uint32_t LSkinDescriptor::GetSubControlCount() const { return subControls_ ? subControls_->GetCount() : 0; }

// An empty skinName keeps the source's name. The copy gets its own look list with cloned entries,
// while dropOverrides is passed on to each entry's clone.
RCPtr<LSkinDescriptor> LSkinDescriptor::Clone(const WideString& skinName, bool dropOverrides) const
{
    RCPtr<LSkinDescriptor> copy = Create(skinName.IsEmpty() ? GetSkinName() : skinName, GetClassName(), owner_);
    if (lookList_) {
        for (uint32_t i = 0; i < lookList_->GetCount(); ++i) {
            const RCPtr<LLookDescriptor>& entry = lookList_->GetAt(i);
            // Empty entries are copied as empty ones, because CopyLookOverrides pairs looks by
            // index and a skipped entry would shift all that follow.
            copy->lookList_->Add(entry ? entry->Clone(dropOverrides) : RCPtr<LLookDescriptor>());
        }
    }
    // Source and copy now refer to one sub-control list, so SetSubControls on either changes what
    // both hold.
    copy->subControls_ = subControls_;
    // A copy is stored as its source is: in a file of its own under the same suffixes, or not.
    copy->external = external;
    copy->texts = texts;
    return copy;
}

// The search runs from the end, so the last of several sub-controls with the same name is the one
// found; an empty or absent list gives -1.
int32_t LSkinDescriptor::FindSubControl(const WideString& name) const
{
    for (uint32_t i = GetSubControlCount(); i-- > 0;) {
        if (subControls_->GetAt(i)->GetName() == name)
            return static_cast<int32_t>(i);
    }
    return -1;
}

// Sub-controls without a layout do not count, and with no layouts at all the three results are 0.
// Layout order and z-order may come out negative, but the tab stop is raised to at least 0: values
// of -5 and -2 in each field give -2, 0 and -2.
HRESULT LSkinDescriptor::GetMaxOrders(int32_t& layoutOrder, int32_t& tabStop, int32_t& zOrder) const
{
    layoutOrder = tabStop = zOrder = INT_MIN;
    for (uint32_t i = 0; i < GetSubControlCount(); ++i) {
        const RCPtr<LLayoutDescriptor>& layout = subControls_->GetAt(i)->GetLayout();
        if (!layout)
            continue;
        layoutOrder = std::max(layoutOrder, layout->lOrder);
        tabStop = std::max(tabStop, layout->tabStop);
        zOrder = std::max(zOrder, layout->zOrder);
    }
    if (layoutOrder == INT_MIN)
        layoutOrder = 0;
    if (zOrder == INT_MIN)
        zOrder = 0;
    if (tabStop < 0)
        tabStop = 0;
    return S_OK;
}

// The existing list object is refilled rather than replaced, so others that hold it see the new
// elements too.
HRESULT LSkinDescriptor::SetSubControls(const LControlDescriptorList& list)
{
    if (!subControls_)
        subControls_ = LControlDescriptorList::Create(0, 0);
    // The list may be this one's own: take the elements before emptying it.
    RCPtrArray<LControlDescriptor> elements;
    for (uint32_t i = 0; i < list.GetCount(); ++i)
        elements.Add(list.GetAt(i));
    subControls_->Clear();
    for (uint32_t i = 0; i < elements.GetCount(); ++i)
        subControls_->Add(elements.GetAt(i));
    return S_OK;
}

// An empty owner is refused and the current one stays in place.
HRESULT LSkinDescriptor::SetControlIdentifier(const RCPtr<LControlIdentifier>& owner)
{
    if (!owner)
        return E_INVALIDARG;
    owner_ = owner;
    return S_OK;
}

// Takes the overrides of the look at the same index in other. A look with no counterpart there
// loses its own: with three looks here and two in other, the third is cleared. Surplus entries in
// other are ignored.
HRESULT LSkinDescriptor::CopyLookOverrides(const RCPtr<LLookDescriptorList>& other)
{
    if (!other)
        return E_INVALIDARG;
    if (!lookList_)
        return S_OK;
    for (uint32_t i = 0; i < lookList_->GetCount(); ++i) {
        const RCPtr<LLookDescriptor>& entry = lookList_->GetAt(i);
        if (!entry)
            continue;
        const LLookDescriptor* source = i < other->GetCount() ? other->GetAt(i).Get() : nullptr;
        if (source != nullptr)
            entry->SetOverrides(source->GetClientPartOverride(), source->GetNonClientListOverride(),
                                source->GetTextOverride());
        else
            entry->SetOverrides(nullptr, nullptr, nullptr);
    }
    return S_OK;
}

// The names come out sorted and without duplicates, although several live descriptors may carry
// the same class and skin name. Whatever names held before is discarded.
uint32_t LSkinDescriptor::GetSkinNamesForClass(const WideString& className, IArray<WideString>& names)
{
    names.Clear();
    const LiveRegistry<LSkinDescriptor>& registry = GetRegistry();
    for (uint32_t i = 0; i < registry.GetCount(); ++i) {
        const LSkinDescriptor& skin = *registry.GetAt(i);
        if (!(skin.GetClassName() == className) || skin.GetSkinName().IsEmpty())
            continue;
        const WideString& name = skin.GetSkinName();
        uint32_t lo = 0;
        uint32_t hi = names.GetCount();
        // Finds the position after the last name not greater than the new one, so a duplicate can
        // only sit directly before it. With "A" and "C" listed, "B" ends at 1 and is inserted
        // there; "C" ends at 2, finds itself at index 1 and is skipped.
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
    return names.GetCount();
}

// Works only when the identifier created here is the very object a registered descriptor holds,
// since the lookup compares pointers. The clone keeps the names and overrides; without a match the
// answer is null.
RCPtr<LSkinDescriptor> LSkinDescriptor::CloneForClassAndSkin(const WideString& className, const WideString& skinName)
{
    const RCPtr<LSkinIdentifier> identifier = LSkinIdentifier::Create(className, skinName);
    const RCPtr<LSkinDescriptor> registered = LSkinIdentifier::FindSkinDescriptor(identifier.Get());
    return registered ? registered->Clone(WideString(), false) : nullptr;
}

HRESULT LSkinDescriptor::SetSubControlOrders(const WideString& name, int32_t zOrder, int32_t layoutOrder, int32_t tabStop)
{
    const int32_t index = FindSubControl(name);
    if (index < 0)
        return E_FAIL;
    // The layout may be shared with the descriptor's clones: the new orders are this one's only.
    const RCPtr<LControlDescriptor> sub = subControls_->GetAt(static_cast<uint32_t>(index));
    RCPtr<LLayoutDescriptor> layout = sub->TakeOwnLayout();
    // A sub-control that has no layout yet gets a new one, so the orders have somewhere to be
    // stored.
    if (!layout) {
        layout = RCPtr<LLayoutDescriptor>(new LLayoutDescriptor());
        sub->SetLayout(layout);
    }
    layout->zOrder = zOrder;
    layout->lOrder = layoutOrder;
    layout->tabStop = tabStop;
    if (subControls_->GetCount() > 1) {
        // The vector keeps counted references, so the sub-controls outlive the clearing of the
        // list. The stable sort leaves those that compare equal in their previous relative order.
        std::vector<RCPtr<LControlDescriptor>> sorted;
        for (uint32_t i = 0; i < subControls_->GetCount(); ++i)
            sorted.push_back(subControls_->GetAt(i));
        std::stable_sort(sorted.begin(), sorted.end(), [](const RCPtr<LControlDescriptor>& a, const RCPtr<LControlDescriptor>& b) {
            return LControlDescriptor::IsLessInLayoutOrder(*a, *b);
        });
        subControls_->Clear();
        for (const RCPtr<LControlDescriptor>& entry : sorted)
            subControls_->Add(entry);
    }
    return S_OK;
}

// Returns the first match in registry order. The null test matters because a descriptor that has
// no identifier would otherwise match a null argument.
RCPtr<LSkinDescriptor> LSkinIdentifier::FindSkinDescriptor(const LSkinIdentifier* identifier)
{
    const LiveRegistry<LSkinDescriptor>& registry = LSkinDescriptor::GetRegistry();
    for (uint32_t i = 0; i < registry.GetCount(); ++i) {
        if (identifier != nullptr && registry.GetAt(i)->GetSkinIdentifier().Get() == identifier)
            return registry.GetAt(i);
    }
    return nullptr;
}

} // namespace HY
