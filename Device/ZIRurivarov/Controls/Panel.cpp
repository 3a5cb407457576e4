/*
 * Passes keys and focus between a panel, its children and its parent. A key that the parent offers
 * to its children arrives through the handler registered in Initialize and is offered on to this
 * panel's children. A key dispatched here tries the children first and then climbs through the
 * parents' DispatchKey. Focus moves climb the same way: each panel searches its own children and
 * hands the key up when none can take it. The key's targetControls list tells the parent where to
 * continue.
 */
#include "Device/ZIRurivarov/Controls/Panel.h"

#include <stdexcept>

#include "Device/ZIRurivarov/ControlBase/EventParams.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/System/KeyParam.h"
#include "Device/ZIRurivarov/Utilities/Storage/Exception.h"

namespace HY {

LPanel::LPanel(const RCPtr<LControl>& parent, const WideString& name) : LScrollView(parent, name) {}

int32_t LPanel::Initialize()
{
    const int32_t result = LScrollView::Initialize();
    if (result < 0)
        return result;
    LControl* parent = GetParent();
    if (parent == nullptr)
        return result;
    HRESULT registered = 0;
    try {
        handlers_ = RCPtr<LNotificationHandler<LPanel>>(new LNotificationHandler<LPanel>(this));
        // ThrowIfFailed stands outside the try block, so a failing result raises to the caller,
        // while a runtime_error thrown while the table is made or filled becomes E_FAIL.
        registered = handlers_->RegisterForNotification(&LPanel::OnParentSiblingKey, NotificationDistributorRCPtr(parent),
                                                        u"NID_SIBLING_KEY");
    } catch (const std::runtime_error&) {
        return E_FAIL;
    }
    ThrowIfFailed(registered);
    return result;
}

NHRESULT LPanel::HandleNotification(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LScrollView>(*this, handlers_, sender, notification);
}

HRESULT LPanel::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id)
{
    return RemoveFromOwnTable<LScrollView>(*this, handlers_, distributor, id);
}

HRESULT LPanel::ReleaseInternalReferences()
{
    // Without the table, HandleThroughOwnTable sends any later notification straight to the scroll
    // view.
    handlers_ = nullptr;
    return LScrollView::ReleaseInternalReferences();
}

NHRESULT LPanel::OnParentSiblingKey(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification)
{
    // The parameter is shared by every receiver the key is offered to; the one that takes the
    // key clears its marker for the sender to see.
    auto* sibling = notification ? const_cast<LSiblingKeyParam*>(
                                       dynamic_cast<const LSiblingKeyParam*>(notification->GetParameter().Get()))
                                 : nullptr;
    if (sibling == nullptr)
        return 1;
    RCPtr<LControl> self(this);
    // A key of its own for the children: it has visited nobody here yet.
    RCPtr<LKeyParam> key(new LKeyParam(KeyCode::FromWords(static_cast<uint32_t>(sibling->key[0]),
                                                          static_cast<uint32_t>(sibling->key[1]),
                                                          static_cast<uint8_t>(sibling->key[2])),
                                       0));
    // The outcome for the sender travels in index; the return value is 1 whether or not a child
    // took the key.
    sibling->index = OnSiblingKeyNavigation(key);
    return 1;
}

HRESULT LPanel::DispatchKey(const RCPtr<LKeyParam>& key)
{
    if (!key)
        return E_INVALIDARG;
    RCPtr<LControl> self(this);
    // A result of 1 means that no child took the key; anything else ends the dispatch here.
    if (OnSiblingKeyNavigation(key) != 1)
        return 0;
    if (LControl* parent = GetParent()) {
        key->targetControls.Add(self);
        RCPtr<LControl>(parent)->DispatchKey(key);
    } else {
        PassKeyToHotKeys(key);
    }
    return 0;
}

RCPtr<LControl> LPanel::GetNextFocusableChild(const LControl* child, bool backward) const
{
    RCPtr<LControl> next = LScrollView::GetNextFocusableChild(child, backward);
    if (!next || child == nullptr || GetParent() == nullptr)
        return next;
    const int32_t from = GetChildIndex(child, 2);
    const int32_t to = GetChildIndex(next.Get(), 2);
    // Moving forward from index 4 to 0, or backward from 0 to 4, counts as wrapping. So does
    // coming back to the same child, which ends the walk in a panel with one focusable child.
    const bool wrapped = backward ? to >= from : from >= to;
    return wrapped ? RCPtr<LControl>() : next;
}

void LPanel::MoveFocus(const RCPtr<LKeyParam>& key)
{
    if (!key)
        return;
    const uint32_t word = key->GetKeyWord();
    if ((word & KeyCode::kCtrlBit) != 0) {
        // Ctrl+Tab leaves the panel at once and moves on at the parent's level (the control
        // base passes it up as a plain Tab).
        LScrollView::MoveFocus(key);
        return;
    }
    RCPtr<LControl> self(this);
    const bool backward = (word & KeyCode::kShiftBit) != 0;
    // The last visited control is the starting point; with an empty list the walk starts without a
    // child.
    const uint32_t visited = key->targetControls.GetCount();
    RCPtr<LControl> start = visited != 0 ? key->targetControls[visited - 1] : RCPtr<LControl>();
    RCPtr<LControl> candidate = GetNextFocusableChild(start.Get(), backward);
    while (candidate && candidate.Get() != start.Get()) {
        if (candidate->IsFocusCandidate()) {
            candidate->SetFocus(!backward);
            return;
        }
        // A hidden or disabled start is never met again: the walk ends at the first candidate.
        if (!start || !start->IsShowing(true) || !start->IsEnabled(true))
            start = candidate;
        candidate = GetNextFocusableChild(candidate.Get(), backward);
    }
    // The panel adds itself last, so the parent's walk starts from this panel and not from one of
    // its children.
    key->targetControls.Add(self);
    if (LControl* parent = GetParent())
        RCPtr<LControl>(parent)->MoveFocus(key);
}

} // namespace HY
