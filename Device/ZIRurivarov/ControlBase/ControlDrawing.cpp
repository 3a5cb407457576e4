// How a control draws itself, its looks and its children through the renderer, and how it reports
// areas that need repainting to its root window; the clip, visibility and enablement switches
// that change what is drawn.
#include <algorithm>
#include <cmath>

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/ControlBase/Control.h"
#include "Device/ZIRurivarov/Renderer/RenderContextInfo.h"
#include "Device/ZIRurivarov/Renderer/Renderer.h"
#include "Device/ZIRurivarov/Utilities/Graphics/RectRegion.h"

namespace HY {

namespace {

// A rectangle this thin is empty.
constexpr double kEmptyExtent = 2.220446049250313e-16;

// The negated comparisons make a negative or NaN extent count as empty too, so the result of
// IntersectRects can be tested here directly.
bool IsEmptyRect(const RectD& r) { return !(r.width > kEmptyExtent) || !(r.height > kEmptyExtent); }

// Rectangles that don't meet give a negative extent instead of a zero one: spans 0 to 10 and 20 to
// 30 yield left 20 and width -10. Callers have to test the result with IsEmptyRect before using it
// as an area.
RectD IntersectRects(const RectD& a, const RectD& b)
{
    const double left = std::max(a.x, b.x);
    const double top = std::max(a.y, b.y);
    const double right = std::min(a.x + a.width, b.x + b.width);
    const double bottom = std::min(a.y + a.height, b.y + b.height);
    return {left, top, right - left, bottom - top};
}

// Gives 0, 1 or 2, the group number by which DrawChildren walks the ordered child list.
int32_t DockedAxisCount(const LControl& c) { return (c.IsDocked(0) ? 1 : 0) + (c.IsDocked(1) ? 1 : 0); }

// Saves the state, narrows the clip (when given) and moves the origin by the offset rounded to
// whole units, with the clip following the origin, as a translating clip scope does.
void PushScope(LRenderer& renderer, const PointD& offset, const RectD* clip)
{
    renderer.PushState();
    RenderState& state = renderer.GetCurrentContext()->GetState();
    if (clip != nullptr) {
        // The given clip is in the coordinates from before the move, as is the current clip, so
        // the two must be intersected before Translate.
        RectD narrowed = IntersectRects(*clip, state.GetClip());
        narrowed.Floor();
        renderer.SetClipRect(narrowed);
    }
    const PointD t{std::round(offset.x), std::round(offset.y)};
    renderer.Translate(t);
    // The clip is held relative to the origin, so it shifts the opposite way to stay on the same
    // pixels. An offset of 10.4 rounds to 10, and a clip starting at 0 then starts at -10.
    state.clipX -= t.x;
    state.clipY -= t.y;
}

// What the per-rectangle hooks need; one pointer is captured, so the visiting function is
// stored without an allocation.
struct HookPass {
    LControl* control;
    LRenderer* renderer;
    bool overlay;
};

// Calls the hook once for each region rectangle that meets the current clip, with the clip cut to
// that rectangle. A hook may therefore run several times in one draw, or not at all, and must not
// count its calls.
void RunHookPerRect(const RectRegion& region, HookPass& pass)
{
    region.ForEach([p = &pass](const RegionRect& r) {
        RenderState& state = p->renderer->GetCurrentContext()->GetState();
        // Region rectangles are measured from the same zero point as the state's origin, so
        // subtracting the origin makes them local. With an origin of 90, a rectangle from 100 to
        // 140 becomes x 10, width 40.
        const RectD local{r.left - state.originX, r.top - state.originY, static_cast<double>(r.right - r.left),
                          static_cast<double>(r.bottom - r.top)};
        RectD cut = IntersectRects(local, state.GetClip());
        if (IsEmptyRect(cut))
            return;
        cut.Floor();
        p->renderer->PushState();
        p->renderer->SetClipRect(cut);
        if (p->overlay)
            p->control->DrawOverlay(*p->renderer);
        else
            p->control->DrawContent(*p->renderer);
        p->renderer->PopState();
    });
}

} // namespace

// --- drawing --------------------------------------------------------------------------------

HRESULT LControl::Draw(LRenderer& renderer, const RectRegion& region, RCPtrArray<LControl>& deferred,
                       bool unclippedPass)
{
    // Each pass accepts one kind of control: the ordinary pass those with the clip flag set, the
    // unclipped pass those without it. A mismatch is refused before anything is drawn.
    if (unclippedPass == ClipFlag())
        return E_INVALIDARG;
    if (!GetLayout().visible || !(bounds_.width > 0) || !(bounds_.height > 0))
        return 0;
    LRenderContextInfo* context = renderer.GetCurrentContext();
    if (context == nullptr)
        return E_FAIL;

    // Both bounds_ and the current clip are in the parent's content coordinates here. The
    // unclipped pass leaves the bounds uncut, which lets the control show outside its parent.
    RectD visible = bounds_;
    if (!unclippedPass)
        visible = IntersectRects(visible, context->GetState().GetClip());
    if (IsEmptyRect(visible)) {
        // Scrolled out of sight: what overflows it may still be in view.
        if (unclipped_ > 0)
            CollectUnclippedDescendants(deferred, true, false);
        // Nothing has been pushed yet, so this return needs no matching PopState.
        return 0;
    }

    // The origin is rounded to whole units while the size is kept as it is. From here on every
    // path must reach the PopState at the end of the method.
    renderer.PushClip({std::round(bounds_.x), std::round(bounds_.y), bounds_.width, bounds_.height}, visible, nullptr,
                      true);
    RenderState& state = context->GetState();
    // Opacity multiplies into the inherited alpha, so 0.5 inside 0.5 leaves 0.25. The look weights
    // below multiply in the same way and are undone by their own PopState.
    state.alpha *= opacity_;

    // When the region misses this box, its looks and clipped children are skipped as well, but
    // unclipped descendants can lie outside the box and are still collected in the else branch.
    if (region.IntersectsRect({0, 0, bounds_.width, bounds_.height}, PointD{state.originX, state.originY})) {
        const uint32_t lookCount = looks_.GetCount();
        for (uint32_t i = 0; i < lookCount; ++i) {
            if (!looks_[i] || !(lookWeights_[i] > 0.0f))
                continue;
            renderer.PushState();
            state.alpha *= lookWeights_[i];
            looks_[i]->DrawClientPart(renderer, region);
            renderer.PopState();
        }
        // A second loop, so that the non-client parts of all looks lie above the client parts of
        // all looks, even while several looks are blended.
        for (uint32_t i = 0; i < lookCount; ++i) {
            if (!looks_[i] || !(lookWeights_[i] > 0.0f))
                continue;
            renderer.PushState();
            state.alpha *= lookWeights_[i];
            looks_[i]->DrawNonClientParts(renderer, region);
            renderer.PopState();
        }

        HookPass pass{this, &renderer, false};
        RunHookPerRect(region, pass);

        // Children are drawn once for every look with weight, at that weight: cross-fading
        // looks blend the whole control, children included.
        const PointD textOffset = labelTextScrolls_ ? scroll_ : PointD{0, 0};
        const uint32_t slots = GetLookSlotCount();
        for (uint32_t i = 0; i < slots; ++i) {
            const float weight = GetLookSlotWeight(i);
            if (!(weight > 0.0f))
                continue;
            renderer.PushState();
            state.alpha *= weight;
            // A slot may have no look behind it. It then draws no label text, but the children are
            // still drawn at the slot's weight.
            if (i < lookCount && looks_[i])
                looks_[i]->DrawLabelText(renderer, region, textOffset);
            if (children_.GetCount() != 0)
                DrawChildren(renderer, region, deferred);
            renderer.PopState();
        }

        // The overlay comes after the slot loop and so covers the clipped children. The unclipped
        // children are only queued below and are drawn later, above the overlay.
        pass.overlay = true;
        RunHookPerRect(region, pass);

        // Queued outside the slot loop, so that two looks blending at 0.5 each, which draw the
        // clipped children twice, don't queue these children twice.
        for (uint32_t i = 0; i < children_.GetCount(); ++i) {
            const RCPtr<LControl>& child = children_.GetAt(i, 1);
            if (!child->ClipFlag() && child->GetLayout().visible && child->bounds_.width > 0 &&
                child->bounds_.height > 0)
                deferred.Add(child);
        }
    } else if (unclipped_ > 0) {
        CollectUnclippedDescendants(deferred, true, false);
    }

    renderer.PopState();
    return 0;
}

// Relies on the order that GetAt(i, 1) gives: clipped children docked on 0, 1 and 2 axes, then the
// unclipped ones. The index only moves forward and each loop stops at the first child outside its
// group, so a clipped child out of order would not be drawn.
void LControl::DrawChildren(LRenderer& renderer, const RectRegion& region, RCPtrArray<LControl>& deferred)
{
    const RectD client = GetLookBounds(-1);
    // Turns a child's bounds into this control's coordinates. With the client rectangle at 4 and a
    // scroll of 30, a child at 100 lands at 74. Invalidate uses the same sum.
    const PointD offset{client.x - scroll_.x, client.y - scroll_.y};
    const uint32_t count = children_.GetCount();
    uint32_t i = 0;

    // Groups 1 and 2: clipped children docked on no axis, then on one axis, inside the client
    // rectangle. When that rectangle cannot be seen they are skipped, but what overflows them
    // still goes to the unclipped pass.
    const RectD& current = renderer.GetCurrentContext()->GetState().GetClip();
    // Worked out before PushScope changes the clip, and reused afterwards to decide whether there
    // is a scope to pop.
    const bool clientShows = !IsEmptyRect(client) && !IsEmptyRect(IntersectRects(client, current));
    if (clientShows)
        PushScope(renderer, offset, &client);
    // The index carries over between the two rounds. For docked counts 0, 0, 1, 2 the first round
    // stops at index 2, the second at 3, and group 3 starts there.
    for (int32_t docked = 0; docked < 2; ++docked) {
        for (; i < count; ++i) {
            const RCPtr<LControl>& child = children_.GetAt(i, 1);
            if (!child->ClipFlag() || DockedAxisCount(*child) != docked)
                break;
            if (clientShows)
                child->Draw(renderer, region, deferred, false);
            else if (child->unclipped_ > 0)
                child->CollectUnclippedDescendants(deferred, true, false);
        }
    }
    if (clientShows)
        renderer.PopState();

    // Group 3: children docked on both axes, wherever the client rectangle is.
    if (i < count) {
        bool pushed = false;
        for (; i < count; ++i) {
            const RCPtr<LControl>& child = children_.GetAt(i, 1);
            if (!child->ClipFlag() || DockedAxisCount(*child) != 2)
                break;
            if (!pushed) {
                // No client rectangle is passed, so these children are cut only by the clip
                // already in force. The scope is opened at the first such child, which spares the
                // push when there is none.
                PushScope(renderer, offset, nullptr);
                pushed = true;
            }
            child->Draw(renderer, region, deferred, false);
        }
        if (pushed)
            renderer.PopState();
    }
    // The unclipped children at the end of the order are drawn in the unclipped pass.
}

// Appends the unclipped controls of this subtree, each parent before its children, and returns how
// many were added. Clipped controls are searched but not added. Callers that have already dealt
// with this control pass false for includeSelf.
uint32_t LControl::CollectUnclippedDescendants(RCPtrArray<LControl>& list, bool onlyShowing, bool includeSelf)
{
    // Checking this control alone is enough below the starting point, because the recursion has
    // checked the levels in between. A hidden control ends the search of its whole subtree.
    if (onlyShowing && !IsShowing(false))
        return 0;
    const uint32_t before = list.GetCount();
    if (!ClipFlag() && includeSelf)
        list.Add(RCPtr<LControl>(this));
    for (uint32_t i = 0; i < children_.GetCount(); ++i)
        children_.GetAt(i, 1)->CollectUnclippedDescendants(list, onlyShowing, true);
    return list.GetCount() - before;
}

// --- invalidation ---------------------------------------------------------------------------

HRESULT LControl::InvalidateBounds(const RectD& rect, bool clip)
{
    // One unit is added on each side: 50 by 20 at 0, 0 becomes 52 by 22 at -1, -1. The same area
    // is then passed on in root and in local coordinates.
    const RectD local{rect.x - 1, rect.y - 1, rect.width + 2, rect.height + 2};
    const PointD origin = GetRootPosition();
    const RectD rootRect{local.x + origin.x, local.y + origin.y, local.width, local.height};
    return Invalidate(rootRect, clip, local);
}

// Climbs to the root control, cutting the local rectangle against each ancestor's box while the
// root rectangle travels unchanged. Returns 1 when a control on the way is hidden or has no size,
// or when nothing is left after a cut.
HRESULT LControl::Invalidate(const RectD& rootRect, bool clip, const RectD& localRect)
{
    if (!GetLayout().visible || !(bounds_.width > 0) || !(bounds_.height > 0))
        return 1;
    RectD local = localRect;
    // Where this control sits in its parent's box.
    PointD inParent{bounds_.x, bounds_.y};
    if (parent_ != nullptr) {
        const RectD client = parent_->GetLookBounds(-1);
        inParent.x += client.x - parent_->scroll_.x;
        inParent.y += client.y - parent_->scroll_.y;
    }
    LRootWindow* root = parent_ == nullptr ? rootWindow_ : nullptr;
    if (clip && ClipFlag()) {
        RectD box{0, 0, bounds_.width, bounds_.height};
        if (parent_ != nullptr) {
            // The parent's whole box seen from this control: if this control sits at 74 in the
            // parent, the box starts at -74. The cut uses the full bounds, not the client
            // rectangle.
            box = {-inParent.x, -inParent.y, parent_->bounds_.width, parent_->bounds_.height};
        } else if (root != nullptr) {
            const PointL size = root->GetClientSize();
            box = {-bounds_.x, -bounds_.y, static_cast<double>(size.x), static_cast<double>(size.y)};
        }
        local = IntersectRects(local, box);
        if (IsEmptyRect(local))
            return 1;
    } else {
        // An unclipped control's area is not cut by any ancestor.
        clip = false;
    }
    if (parent_ != nullptr) {
        const RectD moved{local.x + inParent.x, local.y + inParent.y, local.width, local.height};
        RCPtr<LControl> parent(parent_);
        return parent->Invalidate(rootRect, clip, moved);
    }
    if (root != nullptr) {
        // Once an unclipped control on the way has switched clipping off, the full root rectangle
        // is reported and cuts made lower down no longer count.
        const RectD report = clip ? IntersectRects(rootRect, local) : rootRect;
        root->InvalidateRect(ToIntRect(report));
    }
    // Also reached when the top control has no root window. Nothing is reported then, yet the
    // result is 0.
    return 0;
}

void LControl::InvalidateUnclippedDescendants()
{
    // With no unclipped descendants the tree walk is skipped, and the control reports itself only
    // if it is unclipped. The walk further down includes this control on the same condition.
    if (unclipped_ < 1) {
        if (!ClipFlag())
            InvalidateBounds({0, 0, bounds_.width, bounds_.height}, false);
        return;
    }
    // The scratch list keeps its room from one call to the next; a nested call (a control
    // reporting its bounds never comes back here) would find it in use and take its own.
    RCPtrArray<LControl> own;
    RCPtrArray<LControl>& list = invalidateScratch_.GetCount() == 0 ? invalidateScratch_ : own;
    CollectUnclippedDescendants(list, true, true);
    for (uint32_t i = list.GetCount(); i-- > 0;) {
        LControl& c = *list[i];
        c.InvalidateBounds({0, 0, c.bounds_.width, c.bounds_.height}, c.ClipFlag());
    }
    // An empty scratch list is the sign that it is free, so it has to be emptied before returning.
    list.Clear();
}

// --- clip, visibility, enablement -------------------------------------------------------------

bool LControl::SetClip(bool clip)
{
    if (clip == ClipFlag())
        return clip;
    // The area is reported uncut in both directions, since the overflow either has to disappear or
    // has to appear.
    if (clip)
        InvalidateBounds({0, 0, bounds_.width, bounds_.height}, false);
    EnsureLayout().clip = clip;
    if (parent_ != nullptr) {
        // The clip flag decides a child's place in the drawing order that DrawChildren depends on,
        // so the order is marked as changed together with the flag.
        parent_->children_.MarkChanged();
        parent_->AdjustUnclipped(clip ? -1 : 1);
    }
    if (!clip)
        InvalidateBounds({0, 0, bounds_.width, bounds_.height}, false);
    return clip;
}

// The result is whether the control really shows, ancestors and size included, so it can be false
// after a call with true.
bool LControl::SetVisible(bool visible)
{
    if (GetLayout().visible == visible)
        return IsShowing(true);
    // With a count of 0 nobody owns the control yet, and taking and dropping a reference would
    // bring the count back to 0 inside this call.
    RCPtr<LControl> self = GetRefCount() > 0 ? RCPtr<LControl>(this) : RCPtr<LControl>();
    if (visible) {
        EnsureLayout().visible = true;
        if (IsFocusCandidate() && parent_ != nullptr && parent_->HasFocus())
            SetFocus(true);
        // Invalidate ignores hidden controls, so showing sets the flag before reporting the area,
        // and hiding reports the area before clearing the flag.
        InvalidateBounds({0, 0, bounds_.width, bounds_.height}, ClipFlag());
        InvalidateUnclippedDescendants();
    } else {
        InvalidateBounds({0, 0, bounds_.width, bounds_.height}, ClipFlag());
        InvalidateUnclippedDescendants();
        EnsureLayout().visible = false;
        // Focus must not stay in a hidden subtree, so it goes to the parent, which is kept alive
        // during the call.
        if (parent_ != nullptr && HasOrContainsFocus()) {
            RCPtr<LControl> parent(parent_);
            parent->SetFocus(true);
        }
    }
    UpdateConditions();
    return IsShowing(true);
}

void LControl::SetEnabled(bool enabled)
{
    if (GetLayout().enabled == enabled)
        return;
    RCPtr<LControl> self = GetRefCount() > 0 ? RCPtr<LControl>(this) : RCPtr<LControl>();
    EnsureLayout().enabled = enabled;
    // As when hiding, focus held here or by a descendant moves to the parent once the flag has
    // been cleared.
    if (!enabled && parent_ != nullptr && HasOrContainsFocus()) {
        RCPtr<LControl> parent(parent_);
        parent->SetFocus(true);
    }
    if (IsFocusCandidate() && parent_ != nullptr && parent_->HasFocus())
        SetFocus(true);
    UpdateConditions();
    InvalidateBounds({0, 0, bounds_.width, bounds_.height}, ClipFlag());
    InvalidateUnclippedDescendants();
}

// Without recursion the loop ends after this control. With it, one disabled ancestor is enough to
// give false.
bool LControl::IsEnabled(bool recursive) const
{
    for (const LControl* c = this; c != nullptr; c = recursive ? c->parent_ : nullptr) {
        if (!c->GetLayout().enabled)
            return false;
    }
    return true;
}

// An ancestor without width or height hides its subtree here just as an invisible one does, even
// for unclipped descendants.
bool LControl::IsShowing(bool recursive) const
{
    for (const LControl* c = this; c != nullptr; c = recursive ? c->parent_ : nullptr) {
        if (!c->GetLayout().visible || !(c->bounds_.width > 0) || !(c->bounds_.height > 0))
            return false;
    }
    return true;
}

} // namespace HY
