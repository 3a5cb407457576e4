/*
 * Implements the control tree: a child list with a name index and cached drawing and tab orders,
 * and the walks over it for geometry, hit testing, focus and text. Adding and removing a child
 * keep its parent link, the owner's reference counts and the unclipped counts in step, so
 * structural changes have to go through the list. Closing is deferred: CloseChild hides and queues
 * a child, and ProcessPendingCloses detaches it later. Questions about visibility, enabling,
 * z-order or the window are answered by climbing the parent links.
 */
#include "Device/ZIRurivarov/ControlBase/Control.h"

#include <algorithm>
#include <cmath>

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/ControlBase/EventParams.h"
#include "Device/ZIRurivarov/ControlBase/MenuItemUpdater.h"
#include "Device/ZIRurivarov/Renderer/RenderContextInfo.h"
#include "Device/ZIRurivarov/Renderer/Renderer.h"
#include "Device/ZIRurivarov/System/KeyParam.h"
#include "Device/ZIRurivarov/Utilities/Graphics/RectRegion.h"
#include "Device/ZIRurivarov/Utilities/Storage/Exception.h"

namespace HY {

namespace {

// From this magnitude on a double has no fractional part, so the clamp costs no precision that
// rounding would keep; it also makes infinite coordinates finite.
constexpr double kPointLimit = 4503599627370496.0; // 2^52

PointL RoundedPoint(double x, double y)
{
    return PointD{std::clamp(x, -kPointLimit, kPointLimit), std::clamp(y, -kPointLimit, kPointLimit)}.Round();
}

// Rounds the size by itself, not the far edge, so a rectangle keeps the same pixel size wherever
// it is moved.
RectL RoundedRect(const RectD& r)
{
    const PointL origin = RoundedPoint(r.x, r.y);
    const PointL size = RoundedPoint(r.width, r.height);
    return {origin.x, origin.y, size.x, size.y};
}
} // namespace

// --- child list -----------------------------------------------------------------------------

namespace {

// A control without a layout descriptor sorts behind those with a smaller order, so Add places it
// at the end.
int32_t LayoutOrderKey(const LControl& c)
{
    return c.GetLayoutDescriptor() ? c.GetLayoutDescriptor()->lOrder : INT_MAX;
}

int32_t DockedAxes(const LControl& c) { return (c.IsDocked(0) ? 1 : 0) + (c.IsDocked(1) ? 1 : 0); }

bool CountsUnclipped(const LControl& c) { return c.GetLayoutDescriptor() && !c.GetLayoutDescriptor()->clip; }

// The view borrows the string's buffer, so the string must stay alive and unchanged for as long as
// the view is used.
std::u16string_view NameKey(const WideString& name) { return std::u16string_view(name.GetBuffer()); }

} // namespace

// Inserts the child behind siblings of equal or lower layout order and refuses a null child or a
// name already in use, before anything is changed. On success the list holds a reference to the
// child and the child one to the owner.
HRESULT LControl::ChildControlList::Add(LControl* child)
{
    if (child == nullptr)
        return E_INVALIDARG;
    if (byName_.find(NameKey(child->name_)) != byName_.end())
        return E_FAIL;
    const int32_t key = LayoutOrderKey(*child);
    uint32_t position = children_.GetCount();
    // Ends with the lowest index whose order is greater: with stored orders 1, 3, 3, 5 a new 3
    // goes to index 3, behind its equals.
    for (uint32_t i = children_.GetCount(); i-- > 0;) {
        if (LayoutOrderKey(*children_[i]) > key)
            position = i;
    }
    // The child brings its whole subtree's count and itself: with clipping off and an unclipped_
    // of 2 it adds 3. Remove has to take off the same number.
    const int32_t unclipped = child->unclipped_ + (CountsUnclipped(*child) ? 1 : 0);
    for (int32_t n = 0; n < unclipped; ++n)
        owner_.IncrementUnclippedCount();
    // The child's link to its parent is a counted, internal reference: releasing the last
    // outside reference disposes the parent, which cuts the links.
    child->parent_ = &owner_;
    owner_.AddRef();
    owner_.AddInternalReference();
    children_.InsertAt(position, RCPtr<LControl>(child));
    byName_.emplace(NameKey(child->name_), child);
    child->indexHint_ = position;
    LControl::ScaleChainChanged();
    // Makes the cached drawing and tab orders stale; GetAt rebuilds them on the next request.
    ++changeCount_;
    return S_OK;
}

// Undoes Add and returns the index the child had, or -1 when it is not in this list.
int32_t LControl::ChildControlList::Remove(LControl* child)
{
    const int32_t n = IndexOf(child);
    if (n < 0)
        return -1;
    // The entry keeps the child alive until the owner has been told.
    RCPtr<LControl> held = children_[static_cast<uint32_t>(n)];
    const int32_t unclipped = child->unclipped_ + (CountsUnclipped(*child) ? 1 : 0);
    for (int32_t k = 0; k < unclipped; ++k)
        owner_.DecrementUnclippedCount();
    child->parent_ = nullptr;
    // There is no check for a missing entry: this relies on the map always knowing a child under
    // its current name, which is why renaming goes through RenameChild.
    byName_.erase(byName_.find(NameKey(child->name_)));
    LControl::ScaleChainChanged();
    children_.RemoveItem(static_cast<uint32_t>(n));
    ++changeCount_;
    // The owner is told once the child is out of the list and has no parent, but before the
    // child's reference to the owner is given back.
    owner_.OnChildDetached(held, n);
    // The caller holds the owner; giving the child's reference back never frees it here.
    owner_.DropInternalReference();
    owner_.Release();
    return n;
}

// Returns 1 when there was nothing to remove and 0 otherwise. The count is read again in each
// round, so changes made while the owner is being told are taken into account.
int32_t LControl::ChildControlList::RemoveAll()
{
    if (children_.GetCount() == 0)
        return 1;
    while (children_.GetCount() != 0)
        Remove(children_[children_.GetCount() - 1].Get());
    return 0;
}

// Order 0 is the stored order, 1 the drawing order and 2 the tab order; an index out of range or
// another order throws. The reference points into the list itself, so a caller that goes on to
// change the list needs its own copy.
const RCPtr<LControl>& LControl::ChildControlList::GetAt(uint32_t index, int32_t order) const
{
    if (index >= children_.GetCount())
        ThrowRuntimeError("HY::LControl::ChildControlList::GetAt: index out of range");
    switch (order) {
    case 0:
        return children_[index];
    case 1:
    case 2:
        // The two sorted orders are built on demand, and only when the list or a sort key has been
        // marked as changed since the last build.
        if (builtCount_ != changeCount_ || drawing_.size() != children_.GetCount())
            RebuildOrders();
        return children_[(order == 1 ? drawing_ : tab_)[index]];
    default:
        ThrowRuntimeError("HY::LControl::ChildControlList::GetAt: unknown order");
    }
}

// Both results are arrays of indices into the stored list, so the list itself is never reordered
// for drawing or tabbing.
void LControl::ChildControlList::RebuildOrders() const
{
    const uint32_t count = children_.GetCount();
    drawing_.resize(count);
    tab_.resize(count);
    for (uint32_t i = 0; i < count; ++i)
        drawing_[i] = tab_[i] = i;
    // Clipped children come before unclipped ones, then those docked on fewer axes, then lower
    // z-orders. A clipped child with z-order 9 therefore still precedes an unclipped one with
    // z-order 0. Full ties keep the stored order.
    std::stable_sort(drawing_.begin(), drawing_.end(), [this](uint32_t a, uint32_t b) {
        const LControl& x = *children_[a];
        const LControl& y = *children_[b];
        const bool cx = x.ClipFlag();
        const bool cy = y.ClipFlag();
        if (cx != cy)
            return cx;
        if (DockedAxes(x) != DockedAxes(y))
            return DockedAxes(x) < DockedAxes(y);
        return x.GetLayout().zOrder < y.GetLayout().zOrder;
    });
    std::stable_sort(tab_.begin(), tab_.end(), [this](uint32_t a, uint32_t b) {
        return children_[a]->GetLayout().tabStop < children_[b]->GetLayout().tabStop;
    });
    builtCount_ = changeCount_;
}

void LControl::ChildControlList::Sort()
{
    std::vector<RCPtr<LControl>> sorted;
    sorted.reserve(children_.GetCount());
    for (uint32_t i = 0; i < children_.GetCount(); ++i)
        sorted.push_back(children_[i]);
    // Stable: siblings with equal keys keep their order, as layout references to earlier
    // siblings rely on it.
    std::stable_sort(sorted.begin(), sorted.end(), [](const RCPtr<LControl>& a, const RCPtr<LControl>& b) {
        return a->GetLayout().lOrder < b->GetLayout().lOrder;
    });
    // The sorted copy holds its own references, so overwriting a slot here cannot free a child
    // that has yet to be written back. Index hints may now be wrong, which IndexOf detects.
    for (uint32_t i = 0; i < children_.GetCount(); ++i)
        children_[i] = sorted[i];
    ++changeCount_;
}

// A control with a parent is renamed by the parent's list, which checks that the name is free and
// updates the name index. Returns 1 when the name is unchanged.
HRESULT LControl::SetName(const WideString& name)
{
    if (parent_ != nullptr)
        return parent_->children_.RenameChild(this, name);
    if (name_.IsEqual(name))
        return 1;
    name_ = name;
    return S_OK;
}

HRESULT LControl::ChildControlList::RenameChild(LControl* child, const WideString& name)
{
    if (child != nullptr && child->name_.IsEqual(name))
        return 1;
    int32_t at = -1;
    // Looks through all siblings before changing anything, so a name in use leaves the list as it
    // was. The child's own name cannot match here, since an unchanged name has already returned.
    for (uint32_t i = children_.GetCount(); i-- > 0;) {
        if (children_[i]->name_.IsEqual(name))
            return E_FAIL;
        if (children_[i].Get() == child)
            at = static_cast<int32_t>(i);
    }
    if (at < 0)
        return E_INVALIDARG;
    // The old name is copied because it is still needed to find the layout references after the
    // child's name is overwritten.
    const WideString old = child->name_;
    byName_.erase(byName_.find(NameKey(old)));
    child->name_ = name;
    byName_.emplace(NameKey(child->name_), child);
    // References can only point to earlier siblings.
    for (uint32_t i = static_cast<uint32_t>(at) + 1; i < children_.GetCount(); ++i) {
        LLayoutDescriptor* layout = children_[i]->layout_.Get();
        if (layout == nullptr)
            continue;
        // Position and size can each name a sibling on either axis, so up to four references per
        // sibling follow the rename.
        for (int axis = 0; axis < 2; ++axis) {
            if (layout->position[axis].referenceName.IsEqual(old))
                layout->position[axis].referenceName = name;
            if (layout->size[axis].referenceName.IsEqual(old))
                layout->size[axis].referenceName = name;
        }
    }
    return S_OK;
}

int32_t LControl::ChildControlList::IndexOf(const LControl* child) const
{
    // The child's last known place answers at once unless an insertion or removal before it,
    // or a sort, moved it.
    if (child != nullptr && child->indexHint_ < children_.GetCount() && children_[child->indexHint_].Get() == child)
        return static_cast<int32_t>(child->indexHint_);
    for (uint32_t i = children_.GetCount(); i-- > 0;) {
        if (children_[i].Get() == child) {
            // Remembers the place found, so that the next lookup can skip the search.
            child->indexHint_ = i;
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

// The pointer is not counted: a caller that keeps it has to take a reference of its own.
LControl* LControl::ChildControlList::FindByName(const WideString& name) const
{
    const auto found = byName_.find(NameKey(name));
    return found != byName_.end() ? found->second : nullptr;
}

// --- tree -----------------------------------------------------------------------------------

LControl::LControl(const RCPtr<LControl>& parent, const WideString& name) : name_(name)
{
    // No temporary reference to this here: a refused Add must not free the object under
    // construction.
    if (parent) {
        // A child waiting to be closed still occupies its name, so the queue is emptied first;
        // otherwise a new child of the same name would be refused.
        parent->ProcessPendingCloses();
        parent->children_.Add(this);
    }
}

LControl::~LControl()
{
    // A control that dies registered (its registrations already cut by Dispose) gives its
    // counted reference to the window back.
    ForgetIdleRegistration();
}

int32_t LControl::SetParent(const RCPtr<LControl>& parent)
{
    if (parent.Get() == parent_)
        return 1;
    // The old parent's list may hold the last reference, and removal gives it back; this one keeps
    // the control alive until it is under its new parent.
    RCPtr<LControl> self(this);
    if (parent_ != nullptr)
        parent_->children_.Remove(this);
    else
        rootWindow_ = nullptr;
    if (parent) {
        parent->ProcessPendingCloses();
        parent->children_.Add(this);
    }
    return 0;
}

// Collects matches at any depth, with no promise of stored order: children are walked from last to
// first, a match comes before those below it, and each child's own results are appended in
// reverse.
uint32_t LControl::FindDescendantsByName(const WideString& name, RCPtrArray<LControl>& out) const
{
    out.Clear();
    for (uint32_t i = children_.GetCount(); i-- > 0;) {
        const RCPtr<LControl>& child = children_[i];
        if (child->name_.IsEqual(name))
            out.Add(child);
        // A separate array is needed because each call clears its output first.
        RCPtrArray<LControl> inner;
        child->FindDescendantsByName(name, inner);
        for (uint32_t k = inner.GetCount(); k-- > 0;)
            out.Add(inner[k]);
    }
    return out.GetCount();
}

HRESULT LControl::SetRootWindow(LRootWindow* root)
{
    // Only a control without a parent may be tied to a window; the others find it through
    // GetRootWindow. A null root just cuts the tie.
    if (parent_ != nullptr)
        return E_FAIL;
    rootWindow_ = root;
    if (root != nullptr) {
        // The window shows the control's text: its root control takes it, and so does the
        // window's title.
        if (RCPtr<LControl> control = root->GetRootControl())
            control->SetText(text_);
        if (IWindowOSServices* window = root->GetOSWindow())
            window->SetTitle(text_);
        // Idle requests made while the tree had no window register with this one.
        RegisterIdleRequests();
    }
    return S_OK;
}

// Starts at this control and climbs to the top, so each control's count covers what lies below it.
// Hit testing relies on a count of 0 to skip a subtree.
void LControl::AdjustUnclipped(int32_t delta)
{
    for (LControl* c = this; c != nullptr; c = c->parent_)
        c->unclipped_ += delta;
}

// Null when the topmost control has no window.
LRootWindow* LControl::GetRootWindow() const
{
    const LControl* c = this;
    while (c->parent_ != nullptr)
        c = c->parent_;
    return c->rootWindow_;
}

// --- deferred closing -----------------------------------------------------------------------

HRESULT LControl::CloseChild(const RCPtr<LControl>& child)
{
    if (!child || child->parent_ != this)
        return E_INVALIDARG;
    // Capture is taken away while the child is still visible and in the tree.
    if (LRootWindow* root = GetRootWindow(); root != nullptr && root->GetCaptureControl().Get() == child.Get())
        child->OnCaptureLost();
    // The child only disappears from view here; it stays in the list, and its name stays taken,
    // until the queue is processed.
    child->SetVisible(false);
    if (pendingCloses_.Add(child) < 0)
        return E_INVALIDARG;
    // One idle request serves the whole queue, so only the first entry asks for it;
    // ProcessPendingCloses withdraws it once the queue is empty.
    if (pendingCloses_.GetCount() == 1)
        AddIdleRequest();
    return 0;
}

HRESULT LControl::ProcessPendingCloses()
{
    if (pendingCloses_.GetCount() == 0)
        return 0;
    // Children queued by these detaches wait for the next pass.
    for (uint32_t n = pendingCloses_.GetCount(); n != 0 && pendingCloses_.GetCount() != 0; --n) {
        // The local reference keeps the child alive after Detach and after its queue entry is
        // gone.
        RCPtr<LControl> child = pendingCloses_[0];
        child->Detach();
        pendingCloses_.RemoveItem(0);
    }
    // When a detach has queued more children the request stays, so that they get their own pass.
    if (pendingCloses_.GetCount() == 0)
        RemoveIdleRequest();
    return 0;
}

// --- notifications --------------------------------------------------------------------------

const RCPtr<LNotificationHandler<LControl>>& LControl::GetHandlerTable()
{
    if (!handlers_)
        handlers_ = RCPtr<LNotificationHandler<LControl>>(new LNotificationHandler<LControl>(this));
    return handlers_;
}

NHRESULT LControl::HandleNotification(const NotificationDistributorRCPtr& sender,
                                      const ConstNotificationRCPtr& notification)
{
    // Until the control is created, or while it has no handler table, notifications go straight to
    // the base.
    if (!created_ || !handlers_)
        return NH_FORWARD_TO_BASE;
    // The handlers' outcome is dropped: the base receives the notification whatever they did, so a
    // handler cannot stop it here.
    handlers_->Handle(sender, notification);
    return NH_FORWARD_TO_BASE;
}

// A handler is known in two places, the handler table and the registration with the distributor;
// both are cut, and the result is that of the second.
HRESULT LControl::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id)
{
    if (handlers_)
        handlers_->UnregisterForNotification(distributor, id);
    return UnregisterForNotification(distributor, id);
}

void LControl::SendDirectNotification(const RCPtr<LNotificationReceiver>& receiver, const char16_t* id,
                                      const ConstRCPtr<LRefCountedObject>& parameter)
{
    ConstRCPtr<LNotification> notification;
    LNotification::Create(notification, id, parameter);
    // Calls the receiver directly, so it has finished when this returns. It is given no
    // distributor, so it must cope with a null sender.
    if (notification && receiver)
        receiver->HandleNotification(nullptr, notification);
}

// --- text -----------------------------------------------------------------------------------

bool LControl::SetTextInternal(const WideString& text, bool updateLayout)
{
    if (text_.IsEqual(text))
        return false;
    // Tests the control's own pointer rather than GetRootWindow, so a child's text never becomes
    // the window title.
    if (rootWindow_ != nullptr) {
        if (IWindowOSServices* window = rootWindow_->GetOSWindow())
            window->SetTitle(text);
    }
    text_ = text;
    GiveLooksText();
    if (updateLayout && layout_) {
        for (int axis = 0; axis < 2; ++axis) {
            // The bounds are recalculated only for an axis that has an overflow setting and an
            // absolute minimum size of zero. One recalculation covers both axes, hence the break.
            if (overflow_[axis] != 0 && !layout_->minSize[axis].relative && layout_->minSize[axis].absOffset == 0) {
                RecalculateBounds();
                break;
            }
        }
    }
    return true;
}

void LControl::GiveLooksText()
{
    // The looks receive the stored text, so text_ has to be assigned before this runs.
    for (uint32_t i = GetLookCount(); i-- > 0;) {
        if (const RCPtr<LLook>& look = GetLook(static_cast<int32_t>(i)))
            look->SetLabelText(text_);
    }
    InvalidateBounds({0, 0, GetWidth(), GetHeight()}, GetClip());
}

// --- end of life ----------------------------------------------------------------------------

HRESULT LControl::Dispose()
{
    DetachAllClients();
    if (menuItemUpdater_) {
        // The updater no longer reaches the control; its reference is uncounted before it is
        // given back.
        RCPtr<LMenuItemUpdater> updater = std::move(menuItemUpdater_);
        DropInternalReference();
        updater->ClearControl();
    }
    // Each child removed gives back its counted reference to this control, which is what lets the
    // test at the end succeed.
    children_.RemoveAll();
    pendingCloses_.Clear();
    UnregisterAllNotifications();
    // Succeeds only when no internal reference is left and the one remaining reference is the
    // outside one.
    return GetInternalRefCount() == 0 && GetRefCount() == 1 ? S_OK : E_FAIL;
}

// --- geometry -------------------------------------------------------------------------------

PointD LControl::GetRootPosition() const
{
    // Each ancestor adds its own position and the origin of its look, less its scroll offset. A
    // child at 10 in a top-level parent at 100, with a look origin of 2 and a scroll of 5, lies at
    // 107. The control's own scroll is left out because it moves only its children.
    PointD p{bounds_.x, bounds_.y};
    for (const LControl* c = parent_; c != nullptr; c = c->parent_) {
        const RectD look = c->GetLookBounds(-1);
        p.x += c->bounds_.x + look.x - c->scroll_.x;
        p.y += c->bounds_.y + look.y - c->scroll_.y;
    }
    return p;
}

bool LControl::HitTest(const PointL& point) const
{
    return RectContainsPoint(RoundedRect({0, 0, bounds_.width, bounds_.height}), point);
}

void LControl::SetDockedBoth(bool docked)
{
    EnsureLayout().docked = {docked, docked};
    // Docking is one of the keys of the drawing order, so the parent's cached orders have to be
    // rebuilt.
    if (parent_ != nullptr)
        parent_->children_.MarkChanged();
}

void LControl::SetZOrder(int32_t z)
{
    EnsureLayout().zOrder = z;
    if (parent_ != nullptr)
        parent_->children_.MarkChanged();
}

int32_t LControl::GetEffectiveZOrder() const
{
    // INT_MIN stands for a chain with no unclipped control at all; hit testing tells ordinary
    // content from overlays by it. Otherwise the highest z-order among the unclipped controls
    // counts, so 3 inside 5 gives 5.
    int32_t z = INT_MIN;
    for (const LControl* c = this; c != nullptr; c = c->parent_) {
        if (!c->ClipFlag())
            z = std::max(z, c->GetLayout().zOrder);
    }
    return z;
}

// --- hit testing ----------------------------------------------------------------------------

RCPtr<LControl> LControl::FindControlAtPoint(const PointL& point, bool strict, PointL& local, int32_t& depth)
{
    local = {0, 0};
    if (!GetLayout().visible || !(bounds_.width > 0) || !(bounds_.height > 0))
        return nullptr;
    const bool inside = HitTest(point);
    // A point outside still matters when something below is unclipped and may reach beyond these
    // bounds.
    if (!inside && unclipped_ == 0)
        return nullptr;

    RCPtr<LControl> best;
    if (children_.GetCount() != 0) {
        const int32_t z = GetEffectiveZOrder();
        const PointL scroll = RoundedPoint(scroll_.x, scroll_.y);
        for (uint32_t look = 0; look < GetLookSlotCount(); ++look) {
            if (!(GetLookSlotWeight(look) > 0))
                continue;
            const RectL lookRect = RoundedRect(GetLookBounds(static_cast<int32_t>(look)));
            const bool inLook = RectContainsPoint(lookRect, point);
            // Converts the point to content coordinates, from which child positions are subtracted
            // below. A point at 50 with a look origin of 2 and a scroll of 30 becomes 78, which is
            // 8 inside a child at 70.
            const PointL content{point.x - lookRect.x + scroll.x, point.y - lookRect.y + scroll.y};
            for (uint32_t i = children_.GetCount(); i-- > 0;) {
                LControl* child = children_[i].Get();
                const bool overlay =
                    !best && ((inside && strict && (child->IsDockedBoth() || inLook)) || z > INT_MIN);
                // A child that is unclipped, or contains something that is, is tried even after a
                // hit, since it may lie above what was found.
                const bool mayOverflow = !(child->ClipFlag() && child->unclipped_ == 0);
                if (!overlay && !mayOverflow)
                    continue;
                const PointL position = RoundedPoint(child->bounds_.x, child->bounds_.y);
                PointL childLocal;
                // Outside this control the search goes on without strict, so that only controls in
                // an unclipped chain can still be hit.
                RCPtr<LControl> hit = child->FindControlAtPoint({content.x - position.x, content.y - position.y},
                                                                strict && inside, childLocal, depth);
                if (!hit)
                    continue;
                // Only a strictly higher z-order displaces an earlier hit. On a tie the first one
                // found stays, which within one look is the child stored later.
                if (best && !(hit->GetEffectiveZOrder() > best->GetEffectiveZOrder()))
                    continue;
                best = std::move(hit);
                local = childLocal;
            }
        }
    }
    if (best) {
        depth = best->GetEffectiveZOrder();
        return best;
    }

    const int32_t selfZ = GetEffectiveZOrder();
    bool outsideParent = false;
    // A clipped control that is not docked on both axes can extend past its parent's look area.
    // The point is converted back to parent coordinates to rule out hits on the part that is cut
    // off.
    if (parent_ != nullptr && !IsDockedBoth() && ClipFlag()) {
        const RectL parentLook = RoundedRect(parent_->GetLookBounds(-1));
        const PointL inParent = RoundedPoint(point.x + bounds_.x - parent_->scroll_.x + parentLook.x,
                                             point.y + bounds_.y - parent_->scroll_.y + parentLook.y);
        outsideParent = !RectContainsPoint(parentLook, inParent);
    }
    if (IsTransparentAt(point) || ignoreHits_ || hitExcluded_ || !inside || outsideParent)
        return nullptr;
    // A control in an unclipped chain must lie above the depth reached so far; an ordinary one
    // counts only in a strict search.
    if (selfZ > INT_MIN ? !(selfZ > depth) : !strict)
        return nullptr;
    local = point;
    depth = selfZ;
    return RCPtr<LControl>(this);
}

// --- Tab navigation -------------------------------------------------------------------------

bool LControl::PassFocusUp(const RCPtr<LKeyParam>& key)
{
    // Records this control as the last one visited, which the parent's MoveFocus then takes as the
    // starting point of its walk.
    key->targetControls.Add(RCPtr<LControl>(this));
    if (parent_ != nullptr) {
        parent_->MoveFocus(key);
    } else if (LRootWindow* root = GetRootWindow()) {
        root->ActivateNextWindow(key);
    }
    return true;
}

// Walks the children in tab order from the last visited one and focuses the first candidate. When
// none is left in that direction, the key goes up to the parent and finally to the window.
void LControl::MoveFocus(const RCPtr<LKeyParam>& key)
{
    if (!key)
        return;
    const uint32_t word = key->GetKeyWord();
    const bool shift = (word & KeyCode::kShiftBit) != 0;
    if ((word & KeyCode::kCtrlBit) != 0) {
        // Control+Tab leaves this container as a plain Tab, Shift kept.
        RCPtr<LKeyParam> plain =
            LKeyParam::MakeKeyParam(KeyCode::FromWords(9u | (shift ? KeyCode::kShiftBit : 0u), 0, 0), false);
        PassFocusUp(plain);
        return;
    }
    const uint32_t visited = key->targetControls.GetCount();
    RCPtr<LControl> anchor = visited != 0 ? key->targetControls[visited - 1] : RCPtr<LControl>();
    RCPtr<LControl> candidate = GetNextFocusableChild(anchor.Get(), shift);
    auto tabIndex = [this](const LControl* c) { return GetChildIndex(c, 2); };
    // Coming round to the anchor again means that every eligible child has been tried.
    while (candidate && candidate.Get() != anchor.Get()) {
        if (key->flag == 0) {
            const int32_t i = tabIndex(anchor.Get());
            const int32_t j = tabIndex(candidate.Get());
            // With flag 0 the walk must not wrap: going forward from index 2 to index 0 has passed
            // the end, so the key goes up instead.
            if (shift ? i <= j : i >= j) {
                PassFocusUp(key);
                return;
            }
        }
        if (candidate->IsFocusCandidate()) {
            candidate->SetFocus(!shift);
            return;
        }
        // The walk returns only children that accept input, so a hidden or disabled anchor would
        // never come round again and the loop would not end. The candidate takes over as the end
        // mark.
        if (!anchor || !anchor->IsShowing() || !anchor->GetLayout().enabled ||
            (anchor->parent_ != nullptr && !anchor->parent_->IsEnabledWithAncestors()))
            anchor = candidate;
        candidate = GetNextFocusableChild(candidate.Get(), shift);
    }
    // With any other flag the focus stays where it is when no child takes it.
    if (key->flag == 0)
        PassFocusUp(key);
}

// --- focus ----------------------------------------------------------------------------------

bool LControl::IsShowing() const
{
    for (const LControl* c = this; c != nullptr; c = c->parent_) {
        if (!c->GetLayout().visible)
            return false;
    }
    return true;
}

bool LControl::IsEnabledWithAncestors() const
{
    for (const LControl* c = this; c != nullptr; c = c->parent_) {
        if (!c->GetLayout().enabled)
            return false;
    }
    return true;
}

bool LControl::AcceptsInput() const
{
    return IsShowing() && IsEnabledWithAncestors();
}

bool LControl::HasFocusableChild() const
{
    // A control that is hidden, disabled or marked as not focusable closes off its children as
    // well.
    if (!AcceptsInput() || notFocusable_)
        return false;
    for (uint32_t i = children_.GetCount(); i-- > 0;) {
        if (children_[i]->IsFocusCandidate())
            return true;
    }
    return false;
}

// Both walk the tab order (order 2: ascending tabStop, equal stops in insertion order).
RCPtr<LControl> LControl::GetNextFocusableChild(const LControl* child, bool backward) const
{
    const uint32_t count = children_.GetCount();
    const int32_t start = child != nullptr ? GetChildIndex(child, 2) : -1;
    if (start < 0) {
        // No anchor: the walk starts before the first (after the last) child.
        if (child != nullptr || count == 0)
            return nullptr;
        return GetFirstFocusableChild(backward);
    }
    // The only child is returned even when it is the anchor itself; MoveFocus ends its loop on
    // that.
    if (count == 1)
        return children_[0]->AcceptsInput() ? children_[0] : RCPtr<LControl>();
    const int32_t n = static_cast<int32_t>(count);
    for (int32_t step = 1; step < n; ++step) {
        // The second addition of n keeps the index positive: going back from 0 among 4 children
        // gives -1, then 3. The step stays below n, so the starting child is not returned.
        const int32_t k = ((start + (backward ? -step : step)) % n + n) % n;
        const RCPtr<LControl>& c = children_.GetAt(static_cast<uint32_t>(k), 2);
        if (c->AcceptsInput())
            return c;
    }
    return nullptr;
}

RCPtr<LControl> LControl::GetFirstFocusableChild(bool last) const
{
    const uint32_t count = children_.GetCount();
    for (uint32_t step = 0; step < count; ++step) {
        const RCPtr<LControl>& c = children_.GetAt(last ? count - 1 - step : step, 2);
        // Asks for a real focus candidate, whereas the walk above accepts any child that takes
        // input and leaves that test to its caller.
        if (c->IsFocusCandidate())
            return c;
    }
    return nullptr;
}

// --- object model ---------------------------------------------------------------------------

const RCPtr<LControl>& LControl::GetChild(const WideString& name) const
{
    static const RCPtr<LControl> none;
    const LControl* child = children_.FindByName(name);
    // The name index yields a plain pointer, so the place is looked up to return the list's own
    // counted entry. That reference holds only until the list changes.
    return child != nullptr ? children_[static_cast<uint32_t>(children_.IndexOf(child))] : none;
}

int32_t LControl::GetChildIndex(const LControl* child, int32_t order) const
{
    if (order == 0)
        return children_.IndexOf(child);
    // An unknown order gives -1 here, whereas the list's GetAt throws.
    if (order != 1 && order != 2)
        return -1;
    for (uint32_t i = children_.GetCount(); i-- > 0;) {
        if (children_.GetAt(i, order).Get() == child)
            return static_cast<int32_t>(i);
    }
    return -1;
}

RCPtr<LControl> LControl::GetTopLevelControl() const
{
    const LControl* c = this;
    while (c->parent_ != nullptr)
        c = c->parent_;
    return RCPtr<LControl>(const_cast<LControl*>(c));
}

void LControl::CloseChildren()
{
    for (uint32_t i = children_.GetCount(); i-- > 0;) {
        if (i >= children_.GetCount())
            continue; // an earlier child's close took later ones with it
        // The counted copy keeps the child alive even if closing takes it out of the list.
        RCPtr<LControl> child = children_[i];
        child->CloseChildren();
    }
}

WideString LControl::GetString(const char16_t* id) const
{
    WideString text;
    RCPtr<LStringTable> table = GetStringTable();
    // A missing table and an unknown ID both give an empty string, so callers cannot tell them
    // apart.
    if (!table || !table->GetString(id, text))
        return {};
    return text;
}

RCPtr<LControl> LControl::GetEditTarget()
{
    // The nearest edit target wins, starting with the control itself; the result is null when none
    // is found up to the top.
    if (IsEditTarget())
        return RCPtr<LControl>(this);
    if (parent_ != nullptr)
        return parent_->GetEditTarget();
    return nullptr;
}

HRESULT LControl::PerformEdit(int32_t)
{
    // The base has no editing of its own, so a control that reports itself as an edit target has
    // to override this.
    ThrowError<std::logic_error>({"LControl::PerformEdit must be overridden"});
}

const RCPtr<LMenuItemUpdater>& LControl::GetMenuItemUpdater()
{
    // Created on first use and then kept until Dispose, which takes back the internal count added
    // here.
    if (!menuItemUpdater_) {
        // The updater's reference is taken before it is counted as internal.
        menuItemUpdater_ = RCPtr<LMenuItemUpdater>(new LMenuItemUpdater(this));
        AddInternalReference();
    }
    return menuItemUpdater_;
}

} // namespace HY
