// The layout, geometry and scrolling operations of LControl: the layout pass with its limits,
// the bounds cascade, placements, size animations, the effective scale and the scroll offset.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "Device/ZIRurivarov/Application/FrameworkApp.h"
#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/ControlBase/Control.h"

namespace HY {

namespace {

// The smallest extent GetChildrenExtent counts as one. This is 2^-52, the gap between 1.0 and the
// next double, so a sum that only rounding left above zero reads as no extent.
constexpr double kTiny = 2.220446049250313e-16;
// Ten times kTiny. SetBounds calls a control sized when its width or height differs by at least
// this much. A smaller difference is still stored, but the children are not laid out again for it.
constexpr double kSizeEpsilon = 2.220446049250313e-15;
// Up to this magnitude a double holds every whole number and still resolves halves, so view
// coordinates clamped to it stay exact.
constexpr double kCoordinateLimit = 4503599627370496.0; // 2^52

// Rounds halves away from zero: 2.5 becomes 3 and -2.5 becomes -3, because the cast truncates
// after the half is added or subtracted. The value must fit an int64_t.
double RoundAway(double v) { return static_cast<double>(static_cast<int64_t>(v >= 0 ? v + 0.5 : v - 0.5)); }
double& At(PointD& p, int axis) { return axis == 0 ? p.x : p.y; }
double At(const PointD& p, int axis) { return axis == 0 ? p.x : p.y; }

// A value in scaled units brought back to design units. A scale that is not a positive finite
// number (a window that reports no DPI makes it 0) says nothing about the design value: the
// value is taken as it is.
double ToDesignUnits(double value, double scale) { return scale > 0 && std::isfinite(scale) ? value / scale : value; }

// The rules read for a control that has none of its own. The object is shared by such controls, so
// it is handed out const; writers go through EnsureLayout.
const LLayoutDescriptor& DefaultLayout()
{
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid for callers.
    static const RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
    return *layout;
}

} // namespace

// For reading only: the result may be the shared default. Code that must know whether the control
// has rules of its own tests layout_ instead.
const LLayoutDescriptor& LControl::GetLayout() const { return layout_ ? *layout_ : DefaultLayout(); }

// Gives the control a descriptor of its own before a write. Afterwards layout_ is set, so
// RecalculateBounds no longer fails for want of rules.
LLayoutDescriptor& LControl::EnsureLayout()
{
    if (!layout_)
        layout_ = RCPtr<LLayoutDescriptor>(new LLayoutDescriptor());
    return *layout_;
}

// Replaces the rules with a private copy, so later edits through SetPlacement or the animations do
// not reach the caller's descriptor. A null descriptor leaves the control without rules. The
// bounds are not recalculated here; that is left to the caller.
void LControl::SetLayoutDescriptor(const RCPtr<LLayoutDescriptor>& layout)
{
    // Read before the swap, as the new rules can change the clip flag and the parent's count must
    // move by the difference.
    const bool wasUnclipped = !ClipFlag();
    layout_ = layout ? layout->Clone() : RCPtr<LLayoutDescriptor>();
    // The rules carry the scaled flag, which GetScaleChain folds into the chain of this control
    // and of those below it.
    ScaleChainChanged();
    UpdateLayoutFlags();
    if (parent_ != nullptr) {
        // The parent keeps a count of unclipped descendants. A control that was unclipped and now
        // clips takes one off, the reverse adds one, and an unchanged flag leaves the count alone.
        if (wasUnclipped != !ClipFlag())
            parent_->AdjustUnclipped(wasUnclipped ? -1 : 1);
        parent_->children_.MarkChanged();
    }
}

// Derives the two flags from the rules of both axes. Without rules it returns early and the flags
// keep their last values. Code that writes rules calls this before the next layout.
void LControl::UpdateLayoutFlags()
{
    if (!layout_)
        return;
    // A control follows its parent's size only when a rule refers to the parent, and its own
    // size follows its children only when a limit is relative. Set from the rules in force, so
    // that a rule changed on a living control is followed as one it was made with.
    takesPartInLayout_ = false;
    // SetBounds and OnChildBoundsChanged read this flag to decide whether a change of size or of a
    // child calls for another pass over this control.
    sizeDependsOnChildren_ = false;
    for (int axis = 0; axis < 2; ++axis) {
        const int32_t p = layout_->position[axis].reference;
        const int32_t z = layout_->size[axis].reference;
        takesPartInLayout_ = takesPartInLayout_ || p == LLayoutDescriptor::Parent || p == LLayoutDescriptor::Client ||
                             z == LLayoutDescriptor::SizeParent || z == LLayoutDescriptor::SizeClient;
        sizeDependsOnChildren_ = sizeDependsOnChildren_ || layout_->minSize[axis].relative || layout_->maxSize[axis].relative;
    }
}

// --- layout pass ----------------------------------------------------------------------------

HRESULT LControl::RecalculateBounds()
{
    // Returns 1 when the bounds come out as they were, S_OK when they changed, and E_FAIL without
    // rules or, for a top control, without a window. The sibling cascade and the size animations
    // depend on telling 1 from S_OK.
    if (!layout_)
        return E_FAIL;
    const double scale = GetEffectiveScale();
    RectD rect{};
    if (parent_ != nullptr) {
        LLayoutDescriptor::CalculateRect(layout_, RCPtr<LControl>(parent_), {}, {}, {}, scale, rect);
    } else {
        // A top control has no parent to be measured against, so the window's client area takes
        // that place.
        LRootWindow* root = rootWindow_;
        if (root == nullptr)
            return E_FAIL;
        const PointL client = root->GetClientSize();
        const PointD clientSize{static_cast<double>(client.x), static_cast<double>(client.y)};
        LLayoutDescriptor::CalculateRect(layout_, nullptr, {0, 0, clientSize.x, clientSize.y}, clientSize, {},
                                         scale, rect);
    }
    PointD position{rect.x, rect.y};
    PointD size{rect.width, rect.height};
    // The minimum goes first and the maximum last, so the maximum wins when they conflict: a size
    // of 100 with a minimum of 200 and a maximum of 150 becomes 200, then 150.
    ApplyMinSize(position, size);
    ApplyMaxSize(position, size);
    // A shown window the desktop gave less than its control's size (a tiling window manager
    // ignores the smallest size the window told it): the control takes the window's size and
    // scrolls what it holds, so that every part of it can still be reached. (Before the desktop
    // gave a size, the window takes the control's, as every window does.)
    LRootWindow* const window = parent_ == nullptr && ScrollsWhenTheWindowIsSmaller() ? rootWindow_ : nullptr;
    const PointL given = window != nullptr ? window->GetGivenClientSize() : PointL{};
    // Both extents must be positive, so a window without a given size changes nothing. The origin
    // counts against the space when positive: at x 10 in a window 300 wide, the control gets at
    // most 290.
    if (given.x > 0 && given.y > 0)
        size = {std::min(size.x, static_cast<double>(given.x) - std::max(position.x, 0.0)),
                std::min(size.y, static_cast<double>(given.y) - std::max(position.y, 0.0))};
    // A negative extent moves the origin; the edges then snap down to whole units.
    for (int axis = 0; axis < 2; ++axis) {
        // An extent of -20 at position 50 becomes position 30 with extent 20, the same span
        // written forwards.
        if (At(size, axis) < 0) {
            At(position, axis) += At(size, axis);
            At(size, axis) = -At(size, axis);
        }
        // The two edges are snapped, not the origin and the extent, so controls that touch keep a
        // common edge. Position 10.6 with extent 20.6 has edges 10.6 and 31.2, which snap to 10
        // and 31 and give an extent of 21.
        const double lead = SnapDown(At(position, axis));
        const double trail = SnapDown(At(position, axis) + At(size, axis));
        At(position, axis) = lead;
        At(size, axis) = trail - lead;
    }
    return SetBounds(position, size);
}

// Tells how large this control must be on one axis to hold its children, or the one child named by
// the reference. It returns 0 when the name is not found or nothing reaches past the start, which
// ApplySizeLimit takes as no limit.
double LControl::GetChildrenExtent(int axis, const WideString& reference) const
{
    const bool all = reference.IsEqual(u"Children");
    const LControl* only = all ? nullptr : children_.FindByName(reference);
    if (!all && only == nullptr)
        return 0;
    // The look's rectangle is the area inside the control's own borders; children are placed
    // relative to its origin.
    const RectD look = GetLookBounds(-1);
    const double lead = axis == 0 ? look.x : look.y;
    const double scroll = At(scroll_, axis);
    const bool many = all && children_.GetCount() > 1;
    double far = 0;
    for (uint32_t i = 0; i < children_.GetCount(); ++i) {
        const LControl& c = *children_[i];
        // Among several children the unclipped ones are left out, so they do not stretch the
        // control. An only child, or one asked for by name, counts whatever its clip flag.
        if ((!all && &c != only) || (many && !c.ClipFlag()))
            continue;
        double edge = (axis == 0 ? c.bounds_.x : c.bounds_.y) - scroll + lead;
        if (c.IsDocked(axis))
            edge -= scroll;
        far = std::max(far, edge + (axis == 0 ? c.bounds_.width : c.bounds_.height));
    }
    if (far <= kTiny)
        return 0;
    // The trailing border is added to turn an edge into a full size. With bounds 100 wide and a
    // look at x 5 that is 85 wide, the inset is 10; an unscrolled, undocked child at 20 that is 50
    // wide reaches 75, so the result is 85.
    const double inset = axis == 0 ? bounds_.width - look.width - look.x : bounds_.height - look.height - look.y;
    return far + inset;
}

// Enforces the minimum or the maximum on both axes, changing position and size in place. The
// anchor is the point of the control that stays put: 0 holds the leading edge, 1 the trailing
// edge, 0.5 the middle. Returns whether result ended as 1, the mark of a change. layout_ must be
// set.
bool LControl::ApplySizeLimit(bool minimum, PointD& position, PointD& size, HRESULT& result)
{
    const double scale = GetEffectiveScale();
    // The horizontal axis goes first because the text height on the vertical axis is measured with
    // the width found here.
    for (int axis = 0; axis < 2; ++axis) {
        const LLayoutDescriptor::SizeLimitRule& rule = minimum ? layout_->minSize[axis] : layout_->maxSize[axis];
        const double a = layout_->position[axis].anchor;
        double& p = At(position, axis);
        double& s = At(size, axis);
        // An absolute limit is kept in design units and compared in scaled ones; a relative limit
        // is an edge worked out from the children.
        if (!rule.relative) {
            double m = rule.absOffset * scale;
            if (minimum)
                m = ExpandMinimumForText(axis, m, scale, size);
            // A maximum of 0 or less means no maximum, while a minimum of 0 simply has no effect
            // on a size that is not negative.
            if (minimum ? m > s : (m > 0 && s > m)) {
                // With a minimum of 100, size 60, position 40 and anchor 0.5, g is 40, the size
                // becomes 100 and the position 20. For a maximum g is negative, so the same line
                // moves the origin forward.
                const double g = m - s;
                s = m;
                p -= RoundAway(a * g);
                result = 1;
            }
            continue;
        }
        // A relative limit has nothing to measure without children, so the proposed size stands.
        if (children_.GetCount() == 0)
            continue;
        const double d = GetChildrenExtent(axis, rule.referenceName);
        if (!(d > 0) || d == s)
            continue;
        // The origin the control would have at size d with its anchor held. With position 10, size
        // 100, d 60 and anchor 0.5 this is 30; a relOffset of 1 and no absolute offset then put
        // the edge e at 90.
        const double q = p + a * (s - d);
        const double e = rule.relOffset * d + q + rule.absOffset * scale;
        if (minimum) {
            // The edge lies before the origin, so the control must grow backwards. Growth g moves
            // the origin by a times g, hence the division by a: position 50, edge 30 and anchor
            // 0.5 need a growth of 40.
            if (p > e) {
                // At anchor 0 growth does not move the origin, so the edge cannot be reached. The
                // axis is left as it was and the loop goes on to the next one.
                if (!(a > 0 && a <= 1)) {
                    result = E_FAIL;
                    continue;
                }
                s += RoundAway((p - e) / a);
                p = e;
                result = 1;
            } else if (e > p + s) {
                // The mirror case: at anchor 1 the trailing edge stays fixed and no growth brings
                // it to e. The test also keeps 1 - a from being zero below.
                if (!(a >= 0 && a < 1)) {
                    result = E_FAIL;
                    continue;
                }
                // The trailing edge moves by 1 - a of the growth and the origin by a. With
                // position 10, size 40, edge 80 and anchor 0.5 the edge is 30 short, so the origin
                // goes back 30 to -20 and the size becomes 100.
                const double r = RoundAway(a * (e - (p + s)) / (1 - a));
                p -= r;
                s = RoundAway(e) - p;
                result = 1;
            }
        } else if (e > p && p + s > e) {
            // Shrink to the edge, moving back by the anchor's share as the minimum grows.
            const double g = (e - p) - s;
            // A maximum edge at or before the origin is passed over by the condition above, so the
            // size left here is positive.
            s = e - p;
            p -= RoundAway(a * g);
            result = 1;
        }
    }
    // A caller that needs to tell a failed axis from an unchanged one reads result, since both
    // return false here.
    return result == 1;
}

// Raises an absolute minimum, already scaled, so that the label text fits, and otherwise returns
// it unchanged. The width grows only in overflow mode 1; the height in any mode but 0. The size
// passed in is the one being formed, not the bounds.
double LControl::ExpandMinimumForText(int axis, double m, double scale, const PointD& size)
{
    const int32_t mode = overflow_[axis];
    // Measured with the look in use.
    LLook* look = GetLook(-1).Get();
    if (mode == 0 || (axis == 0 && mode != 1) || look == nullptr)
        return m;
    LFontText* text = look->GetLabelText().Get();
    if (text == nullptr || !text->GetFont())
        return m;
    // This is 2^23. Clamping the edges to it keeps the text width within the range of the int32_t
    // conversion further down.
    constexpr float kTextLimit = 8388608.0f;
    auto clamp = [&](float v) { return std::clamp(v, -kTextLimit, kTextLimit); };
    // Measured against the proposed size, so that a second pass over the same rules finds the
    // same minimum (the current bounds would let a fitted text shrink the control again).
    RectF t = look->GetLabelTextRect(static_cast<float>(size.x), static_cast<float>(size.y));
    const float left = clamp(t.x), top = clamp(t.y);
    // The extents are formed again from the clamped edges, so the rectangle stays consistent when
    // an edge was cut.
    t = {left, top, clamp(t.x + t.width) - left, clamp(t.y + t.height) - top};
    if (axis == 0) {
        // Wrapping must be off before measuring, or the widest line would be that of the text
        // already broken up. For this axis the wrap state is part of the outcome and is not put
        // back.
        text->SetWrap(false);
        const float w = static_cast<float>(text->GetMaxLineWidth());
        // Rounding up makes any fraction count: a text 80.3 wide in a rectangle of 80 asks for
        // more room, one of exactly 80 does not. The look then turns the text width into a control
        // width.
        if (std::ceil(w - t.width) > 0)
            m = std::max(m, static_cast<double>(look->GetWidthForTextWidth(static_cast<int32_t>(std::ceil(w)))));
        // A bounded width wraps the text instead of growing past the maximum.
        const LLayoutDescriptor::SizeLimitRule& most = layout_->maxSize[0];
        // With a maximum of 200 design units at scale 1.5, a text that needs 340 is held at 300
        // and wrapped, which leaves the rest to the height pass.
        if (!most.relative && most.absOffset > 0 && m > most.absOffset * scale) {
            m = most.absOffset * scale;
            text->SetWrap(true);
        }
        return m;
    }
    // The height of the text wrapped to the text rectangle's width; the text object's own layout
    // is put back afterwards.
    const bool wrap = text->GetWrap();
    text->SetWrap(true);
    const int32_t h = text->GetHeightForWidth(static_cast<int32_t>(t.width));
    text->SetWrap(wrap);
    if (static_cast<float>(h) - t.height > 0)
        m = std::max(m, static_cast<double>(look->GetHeightForTextHeight(h)));
    return m;
}

// Returns 0 when nothing was changed, 1 after a change and E_FAIL for an anchor that cannot reach
// a relative limit. When both axes set the result, the vertical one stands.
HRESULT LControl::ApplyMinSize(PointD& position, PointD& size)
{
    HRESULT result = 0;
    if (layout_)
        ApplySizeLimit(true, position, size, result);
    return result;
}

HRESULT LControl::ApplyMaxSize(PointD& position, PointD& size)
{
    HRESULT result = 0;
    if (layout_)
        ApplySizeLimit(false, position, size, result);
    return result;
}

// The one step through which a layout pass takes effect: it repaints the old and new areas, lays
// out children, then later siblings, then informs the parent or resizes the window. Returns 1
// without touching anything when the bounds are equal.
HRESULT LControl::SetBounds(const PointD& position, const PointD& size)
{
    if (position.x == bounds_.x && position.y == bounds_.y && size.x == bounds_.width && size.y == bounds_.height)
        return 1;
    // Must come before bounds_ is overwritten, because it records the look rectangle of the old
    // bounds.
    BeginBoundsUpdate();
    const bool sized = std::fabs(size.x - bounds_.width) >= kSizeEpsilon || std::fabs(size.y - bounds_.height) >= kSizeEpsilon;
    // The area being left has to be invalidated while bounds_ still describes it. The same call
    // near the end covers the new area.
    InvalidateBounds({0, 0, bounds_.width, bounds_.height}, GetClip());
    if (GetUnclippedDescendants() > 0)
        InvalidateUnclippedDescendants();
    bounds_ = {position.x, position.y, size.x, size.y};
    UpdateLookGeometry();
    // The flag stops re-entry: while it is set, children that change do not make this control lay
    // itself out through OnChildBoundsChanged, and the nested pass below does not go through the
    // children again.
    if (sized && !inSetBounds_) {
        inSetBounds_ = true;
        const PointL whole = PointD{size.x, size.y}.Round();
        for (uint32_t i = 0; i < children_.GetCount(); ++i) {
            RCPtr<LControl> child = children_[i];
            child->OnWindowSized(whole);
        }
        // Done after the children have followed the new size, since a relative limit is measured
        // from where they now are.
        if (sizeDependsOnChildren_ && layout_)
            RecalculateBounds();
        inSetBounds_ = false;
    }
    if (parent_ != nullptr) {
        // A child is held by its parent's list, so these references never free it.
        RCPtr<LControl> self(this);
        RCPtr<LControl> parent(parent_);
        // A control that is not in its parent's list gets a negative index and has no siblings to
        // move; the parent is then not informed either.
        const int32_t at = parent->children_.IndexOf(this);
        if (at >= 0) {
            for (uint32_t i = static_cast<uint32_t>(at) + 1; i < parent->children_.GetCount(); ++i) {
                // Goes on while siblings come out unchanged. When one does change, its own
                // SetBounds has already walked the siblings after it. If A moves, B stays and C
                // moves, then C's call handles D and A's loop can stop at C.
                RCPtr<LControl> sibling = parent->children_[i];
                // A sibling without rules cannot be laid out (E_FAIL): the cascade ends there.
                if (!sibling->layout_ || sibling->RecalculateBounds() != 1)
                    break;
            }
            // Comes after the siblings are placed, so a parent that measures its children sees
            // their new bounds.
            parent->OnChildBoundsChanged(self);
        }
    } else if (LRootWindow* root = GetRootWindow(); root != nullptr && root->GetRootControl().Get() == this) {
        // The window's main control: the window's client area takes its size where it stands.
        const RectL client = root->GetClientRect();
        const PointL whole = PointD{size.x, size.y}.ToPoint();
        root->SetWindowRect({client.x, client.y, whole.x, whole.y});
    }
    // A control with no area left cannot keep the focus visibly, so its parent takes it, also when
    // the focus is on something inside the control.
    if ((size.x <= 0 || size.y <= 0) && parent_ != nullptr && HasOrContainsFocus())
        parent_->SetFocus(true);
    InvalidateBounds({0, 0, bounds_.width, bounds_.height}, GetClip());
    if (GetUnclippedDescendants() > 0)
        InvalidateUnclippedDescendants();
    UpdateScrollExtent();
    return S_OK;
}

// Called by a child's SetBounds. With a window the new pass goes to its queue; without one it runs
// at once. During this control's own SetBounds neither happens, as that call measures the children
// itself.
void LControl::OnChildBoundsChanged(const RCPtr<LControl>& child)
{
    if (sizeDependsOnChildren_ && !inSetBounds_ && layout_) {
        if (LRootWindow* root = GetRootWindow())
            root->QueueLayout(RCPtr<LControl>(this));
        else
            RecalculateBounds();
    }
    IsChildInClientExtent(child);
}

// The union of the children that are docked on neither axis, in the coordinates of their bounds.
// With no such child the starting values remain and the width and height are negative, so callers
// can recognise the empty case by that.
RectD LControl::GetChildrenBounds() const
{
    double left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    for (uint32_t i = 0; i < children_.GetCount(); ++i) {
        const LControl& c = *children_[i];
        if (c.IsDocked(0) || c.IsDocked(1))
            continue;
        // Origin and extent are rounded apart: x 1.5 and width 10.5 give 2 and 11, so the right
        // edge is 13 although the exact edge is 12.
        const double x = RoundAway(c.bounds_.x), y = RoundAway(c.bounds_.y);
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x + RoundAway(c.bounds_.width));
        bottom = std::max(bottom, y + RoundAway(c.bounds_.height));
    }
    return {left, top, right - left, bottom - top};
}

// --- placements -----------------------------------------------------------------------------

HRESULT LControl::GetPlacement(int axis, LLayoutDescriptor::PositionRule& position,
                               LLayoutDescriptor::SizeRule& size) const
{
    // The outputs are left untouched for any axis other than 0 and 1.
    if (axis != 0 && axis != 1)
        return E_INVALIDARG;
    const LLayoutDescriptor& layout = GetLayout();
    const double scale = GetEffectiveScale();
    position = layout.position[axis];
    // The docked state is stored beside the position rules, so it is copied into the outgoing
    // rule. SetPlacement writes it back to both places.
    position.docked = layout.docked[axis];
    // Only the absolute part is a length and needs the scale; the relative part is a ratio and
    // goes out as stored.
    position.absOffset *= scale;
    size = layout.size[axis];
    size.absOffset *= scale;
    return S_OK;
}

// Takes rules in scaled units, stores them in design units and lays the control out. Returns true
// when the rules read back differ from those asked for, not when the call succeeded. For a bad
// axis nothing is stored and the result is true.
bool LControl::SetPlacement(int axis, const LLayoutDescriptor::PositionRule& position,
                            const LLayoutDescriptor::SizeRule& size)
{
    if (axis == 0 || axis == 1) {
        const double scale = GetEffectiveScale();
        LLayoutDescriptor& layout = EnsureLayout();
        // Compared before the assignment below, since the parent's list is told only about a real
        // change of docking.
        const bool dockChanged = layout.docked[axis] != position.docked;
        layout.position[axis] = position;
        layout.size[axis] = size;
        if (scale != 1) {
            // The inverse of what GetPlacement does: 150 at scale 1.5 is stored as 100 and read
            // back as 150.
            layout.position[axis].absOffset = ToDesignUnits(position.absOffset, scale);
            layout.size[axis].absOffset = ToDesignUnits(size.absOffset, scale);
        }
        layout.docked[axis] = position.docked;
        UpdateLayoutFlags();
        if (dockChanged && parent_ != nullptr)
            parent_->children_.MarkChanged();
    }
    RecalculateBounds();
    LLayoutDescriptor::PositionRule p;
    LLayoutDescriptor::SizeRule s;
    if (GetPlacement(axis, p, s) != S_OK)
        return true;
    return !p.SameAs(position) || !s.SameAs(size);
}

// Sets both axes before a single layout pass, so the control does not pass through bounds made of
// one new axis and one old one, as two calls to SetPlacement would cause. The result has the same
// meaning as there.
bool LControl::SetPlacements(const LLayoutDescriptor::PositionRule& xPosition, const LLayoutDescriptor::SizeRule& xSize,
                             const LLayoutDescriptor::PositionRule& yPosition, const LLayoutDescriptor::SizeRule& ySize)
{
    const double scale = GetEffectiveScale();
    LLayoutDescriptor& layout = EnsureLayout();
    const bool dockChanged = layout.docked[0] != xPosition.docked || layout.docked[1] != yPosition.docked;
    layout.position = {xPosition, yPosition};
    layout.size = {xSize, ySize};
    for (int axis = 0; axis < 2; ++axis) {
        layout.position[axis].absOffset = ToDesignUnits(layout.position[axis].absOffset, scale);
        layout.size[axis].absOffset = ToDesignUnits(layout.size[axis].absOffset, scale);
    }
    layout.docked = {xPosition.docked, yPosition.docked};
    // Has to precede RecalculateBounds, since SetBounds consults the flags that follow from the
    // new rules.
    UpdateLayoutFlags();
    if (dockChanged && parent_ != nullptr)
        parent_->children_.MarkChanged();
    RecalculateBounds();
    LLayoutDescriptor::PositionRule p[2];
    LLayoutDescriptor::SizeRule s[2];
    GetPlacement(0, p[0], s[0]);
    GetPlacement(1, p[1], s[1]);
    return !p[0].SameAs(xPosition) || !s[0].SameAs(xSize) || !p[1].SameAs(yPosition) || !s[1].SameAs(ySize);
}

// Returns the limits in scaled units. An axis the descriptor refuses is passed on as its error
// code, before anything is scaled.
HRESULT LControl::GetSizeLimits(int axis, LLayoutDescriptor::SizeLimitRule& minimum,
                                LLayoutDescriptor::SizeLimitRule& maximum) const
{
    const HRESULT result = GetLayout().GetSizeLimits(axis, minimum, maximum);
    if (result != S_OK)
        return result;
    const double scale = GetEffectiveScale();
    minimum.absOffset *= scale;
    maximum.absOffset *= scale;
    return S_OK;
}

// Stores the limits in design units and lays out again. True means that the limits in force differ
// from those given, as with SetPlacement.
bool LControl::SetSizeLimits(int axis, const LLayoutDescriptor::SizeLimitRule& minimum,
                             const LLayoutDescriptor::SizeLimitRule& maximum)
{
    if (axis == 0 || axis == 1) {
        const double scale = GetEffectiveScale();
        LLayoutDescriptor& layout = EnsureLayout();
        layout.minSize[axis] = minimum;
        layout.maxSize[axis] = maximum;
        layout.minSize[axis].absOffset = ToDesignUnits(minimum.absOffset, scale);
        layout.maxSize[axis].absOffset = ToDesignUnits(maximum.absOffset, scale);
        UpdateLayoutFlags();
    }
    RecalculateBounds();
    LLayoutDescriptor::SizeLimitRule lo, hi;
    if (GetSizeLimits(axis, lo, hi) != S_OK)
        return true;
    return !lo.SameAs(minimum) || !hi.SameAs(maximum);
}

// SetScrollOffset calls this for each child. A docked child is placed again, as the scroll has
// moved; the others keep their bounds and shift through GetRootPositionRecursive. The two offsets
// are not needed for that.
HRESULT LControl::OnLayoutChanged(const PointD&, const PointD&)
{
    if (IsDocked(0) || IsDocked(1))
        RecalculateBounds();
    return 0;
}

// --- size animations ------------------------------------------------------------------------

HRESULT LControl::StartGrow(int axis)
{
    if (axis != 0 && axis != 1)
        return E_FAIL;
    // An animation already under way goes on from its last step instead of starting over.
    if (growing_[axis])
        return 1;
    const LLayoutDescriptor& layout = GetLayout();
    // Growth ends when the maximum stops it, so there must be an absolute maximum above 0. The
    // size must also come from the control's own rule, the one the animation changes.
    if (!layout_ || layout.size[axis].reference != LLayoutDescriptor::Self || layout.maxSize[axis].relative ||
        !(layout.maxSize[axis].absOffset > 0))
        return E_FAIL;
    StoreAnimatedSize(axis);
    growing_[axis] = true;
    // Growing and shrinking exclude each other, so starting one cancels the other and the size
    // turns around where it is.
    shrinking_[axis] = false;
    lastStep_[axis] = LFrameworkApp::GetApplication() ? LFrameworkApp::GetApplication()->GetTickCount() : 0;
    AddIdleRequest();
    return 0;
}

// The counterpart of StartGrow. It needs no positive minimum, because StepSizeAnimations stops the
// size at 0 by itself.
HRESULT LControl::StartShrink(int axis)
{
    if (axis != 0 && axis != 1)
        return E_FAIL;
    if (shrinking_[axis])
        return 1;
    const LLayoutDescriptor& layout = GetLayout();
    if (!layout_ || layout.size[axis].reference != LLayoutDescriptor::Self || layout.minSize[axis].relative)
        return E_FAIL;
    StoreAnimatedSize(axis);
    shrinking_[axis] = true;
    growing_[axis] = false;
    lastStep_[axis] = LFrameworkApp::GetApplication() ? LFrameworkApp::GetApplication()->GetTickCount() : 0;
    AddIdleRequest();
    return 0;
}

void LControl::StoreAnimatedSize(int axis)
{
    // The animation runs on the size rule: it starts from the current size in design units,
    // whole. Without a usable scale (or past the range of a whole number) the bounds say nothing
    // about that, and the rule keeps the design size it holds.
    constexpr double kWholeLimit = 9223372036854775807.0; // 2^63
    const double scale = GetEffectiveScale();
    // A scale of 0 makes this infinite or not a number instead of failing, and the test below
    // turns it away.
    const double design = (axis == 0 ? bounds_.width : bounds_.height) / scale;
    // A width of 151 at scale 1.5 is 100.67 design units, and the animation starts from 100.
    if (scale > 0 && std::isfinite(design) && std::fabs(design) < kWholeLimit)
        layout_->size[axis].absOffset = std::trunc(design);
}

// Advances the running animations by the ticks gone by since the last step, one design unit per
// tick, whatever the interval between the calls: 16 ticks add 16 units to a growing size.
void LControl::StepSizeAnimations()
{
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    const uint32_t now = app ? app->GetTickCount() : 0;
    for (int axis = 0; axis < 2; ++axis) {
        if (!(growing_[axis] || shrinking_[axis]) || !layout_)
            continue;
        const double elapsed = static_cast<double>(now - lastStep_[axis]);
        lastStep_[axis] = now;
        double& abs = layout_->size[axis].absOffset;
        abs = growing_[axis] ? abs + elapsed : std::max(0.0, abs - elapsed);
        // A result of 1 means the bounds did not change, which is how a reached limit shows: the
        // rule may go on to 260 while a maximum of 250 holds the control. The animation then ends
        // and gives back its idle request.
        if (RecalculateBounds() == 1) {
            growing_[axis] = shrinking_[axis] = false;
            RemoveIdleRequest();
        }
    }
}

// --- scale ----------------------------------------------------------------------------------

namespace {

// Bumped by every change that can alter a control's scale chain: a control joining or leaving
// a parent, a new own scale, new layout rules (the scaled flag). A chain remembered under an
// older value is formed again.
std::atomic<uint64_t> gScaleGeneration{1};

} // namespace

// Makes the remembered chains of all controls stale at once, without a walk over the tree. Each is
// formed again when next asked for. The relaxed order is enough for the number itself; it does not
// order other data between threads.
void LControl::ScaleChainChanged()
{
    gScaleGeneration.fetch_add(1, std::memory_order_relaxed);
}

// Returns the remembered product of scales, the topmost control and whether scaling is switched
// off anywhere on the way up. The reference is to this control's own member and changes when the
// chain is next formed.
const LControl::ScaleChain& LControl::GetScaleChain() const
{
    const uint64_t generation = gScaleGeneration.load(std::memory_order_relaxed);
    if (scaleChain_.generation == generation)
        return scaleChain_;
    // Each control's chain is its own scale times its parent's, so a layout pass over a deep
    // tree forms each one once instead of walking to the top from every control. The controls
    // whose chains are out of date are formed from the top down, without recursion.
    thread_local std::vector<const LControl*> stale;
    // The buffer belongs to the thread and keeps its storage between calls, so it must be emptied
    // first.
    stale.clear();
    const LControl* c = this;
    // Climbs until an ancestor whose chain is current, or past the top. That ancestor's chain is
    // then the starting point for those below it.
    for (; c != nullptr && c->scaleChain_.generation != generation; c = c->parent_)
        stale.push_back(c);
    ScaleChain above;
    if (c != nullptr)
        above = c->scaleChain_;
    // Goes backwards because the list was filled from the bottom up, and each chain needs that of
    // its parent first.
    for (size_t i = stale.size(); i-- > 0;) {
        const LControl* at = stale[i];
        ScaleChain& chain = at->scaleChain_;
        // One control whose rules are not scaled switches scaling off for itself and for
        // everything below it.
        chain.unscaled = above.unscaled || !at->GetLayout().scaled;
        // Own scales of 2, 1.5 and 1 from the top down give products of 2, 3 and 3. The window's
        // factor is left out here and applied in GetEffectiveScale.
        chain.product = at->parent_ != nullptr ? at->scale_ * above.product : at->scale_;
        chain.top = at->parent_ != nullptr ? above.top : at;
        chain.generation = generation;
        above = chain;
    }
    return scaleChain_;
}

// Converts design units to the units of the bounds. It is 1 for an unscaled chain and for a tree
// without a window, where the controls' own scales have no effect either. A product of 1.5 in a
// window with factor 2 gives 3.
double LControl::GetEffectiveScale() const
{
    const ScaleChain& chain = GetScaleChain();
    if (chain.unscaled)
        return 1.0;
    LRootWindow* root = chain.top->rootWindow_;
    if (root == nullptr)
        return 1.0;
    return static_cast<double>(chain.product * root->GetScaleFactor());
}

// Moves the control and its children from one scale to another. The factors are the scales from
// above, before and after; an ownScale that is not positive keeps the control's own. The font is
// resized first, then the bounds follow, then the children.
HRESULT LControl::SetScale(float oldFactor, float newFactor, float ownScale)
{
    const float oldScale = scale_;
    if (ownScale > 0 && ownScale != scale_) {
        scale_ = ownScale;
        // Needed before anything below asks for a layout, which would otherwise run with the
        // remembered old product.
        ScaleChainChanged();
    }
    const float c = oldScale * oldFactor;
    const float d = scale_ * newFactor;
    // Resized by ratio, so the font's design size need not be known: a size of 12 going from scale
    // 1 to 1.5 becomes 18. The test on c also keeps the division from meeting a zero.
    if (font_ && c > 0 && d > 0) {
        font_ = LFont::GetFont(font_->GetFamily(), font_->GetSize() * d / c, font_->GetStyle());
        GiveLooksFont(font_);
    }
    UpdateLookGeometry();
    // A control without layout rules cannot lay itself out again: its bounds follow the ratio.
    if (!layout_ && c > 0) {
        const double f = static_cast<double>(d) / c;
        bounds_ = {bounds_.x * f, bounds_.y * f, bounds_.width * f, bounds_.height * f};
    } else if (LRootWindow* root = GetRootWindow()) {
        root->QueueLayout(RCPtr<LControl>(this));
    } else {
        RecalculateBounds();
    }
    // Keeps changes in the children from asking for a layout of this control one by one; the
    // request after the loop covers them together.
    inSetBounds_ = true;
    for (uint32_t i = 0; i < children_.GetCount(); ++i) {
        RCPtr<LControl> child = children_[i];
        // This control's totals are what the children have above them, so c and d are passed on as
        // their old and new factors.
        child->SetScaleUniform(c, d);
    }
    inSetBounds_ = false;
    if (LRootWindow* root = GetRootWindow(); root != nullptr && layout_)
        root->QueueLayout(RCPtr<LControl>(this));
    return 0;
}

// Passes the window's factor as both old and new, so only the control's own scale makes a
// difference. The negated test also refuses a zoom that is not a number.
HRESULT LControl::SetZoom(float zoom)
{
    if (!(zoom > 0))
        return E_INVALIDARG;
    LRootWindow* root = GetRootWindow();
    const float r = root ? root->GetScaleFactor() : 1.0f;
    return SetScale(r, r, zoom);
}

// --- extents --------------------------------------------------------------------------------

RectD LControl::GetViewRect() const
{
    // The part of the content in view: the scroll offset as origin and the look's inner area as
    // size.
    const RectD look = GetLookBounds(-1);
    return {std::clamp(scroll_.x, -kCoordinateLimit, kCoordinateLimit),
            std::clamp(scroll_.y, -kCoordinateLimit, kCoordinateLimit), look.width, look.height};
}

RectD LControl::GetClientExtent() const
{
    const RectD look = GetLookBounds(-1);
    return {0, 0, look.width, look.height};
}

HRESULT LControl::GetScrollableArea(RectD& area, const RCPtr<LControl>&) const
{
    // No content limit is applied here: the area runs from the origin to the coordinate limit on
    // both axes.
    area = {0, 0, kCoordinateLimit, kCoordinateLimit};
    return S_OK;
}

// The size the control would take if its size rule asked for nothing and its minimum decided. In
// the first branch this is found by real layouts, so siblings and the parent can react to both
// passes; the call is not a mere query.
double LControl::GetContentSize(int axis)
{
    axis &= 1;
    const LLayoutDescriptor& layout = GetLayout();
    const LLayoutDescriptor::SizeRule& rule = layout.size[axis];
    // In these cases the minimum cannot be read off the rule, because it depends on children or on
    // text, or the size depends on something else.
    if (layout.minSize[axis].relative || rule.reference == LLayoutDescriptor::SizeSibling || rule.relOffset != 0 ||
        overflow_[axis] != 0) {
        LLayoutDescriptor::PositionRule p;
        LLayoutDescriptor::SizeRule s;
        GetPlacement(axis, p, s);
        LLayoutDescriptor::SizeRule zero;
        SetPlacement(axis, p, zero);
        const double value = axis == 0 ? bounds_.width : bounds_.height;
        // Puts the saved rules back after the measurement, which lays the control out a second
        // time.
        SetPlacement(axis, p, s);
        return value;
    }
    return layout.minSize[axis].absOffset * GetEffectiveScale();
}

// The absolute maximum in scaled units, which is 0 when none is set. A relative maximum has no
// fixed value, so the current bounds answer for it.
double LControl::GetLayoutSize(int axis) const
{
    axis &= 1;
    const LLayoutDescriptor::SizeLimitRule& maximum = GetLayout().maxSize[axis];
    if (!maximum.relative)
        return maximum.absOffset * GetEffectiveScale();
    return axis == 0 ? bounds_.width : bounds_.height;
}

// Builds the text format in force: the control's own font first, then the fields set by the look
// that decides. The descriptor returned is a new one, so changing it leaves the look's alone.
RCPtr<LLookTextDescriptor> LControl::GetEffectiveTextFormat() const
{
    const LLookTextDescriptor* text = nullptr;
    // Searched from the last look to the first, skipping looks with no weight or no font in their
    // text. The first match decides alone; fields it leaves unset come from the control and not
    // from an earlier look.
    for (uint32_t i = looks_.GetCount(); i-- > 0 && text == nullptr;) {
        const RCPtr<LLook>& look = looks_[i];
        if (look && GetLookWeight(i) > 0.0f && look->GetEntry()) {
            const LLookTextDescriptor* candidate = look->GetEntry()->GetEffectiveText();
            if (candidate != nullptr && candidate->GetFont())
                text = candidate;
        }
    }
    RCPtr<LFontDescriptor> font = LFontDescriptor::Create();
    if (font_) {
        font->family = font_->GetFamily();
        font->style = font_->GetStyle();
        font->size = font_->GetSize();
    }
    font->xOverflow = overflow_[0];
    font->yOverflow = overflow_[1];
    if (text != nullptr) {
        const LFontDescriptor& own = *text->GetFont();
        if (!own.family.IsEmpty())
            font->family = own.family;
        // A style of -1, a size of 0 and the overflow value kOverflowUnset mean not set, so the
        // control's value stays.
        if (own.style != -1)
            font->style = own.style;
        // A relative size multiplies the control's font: 1.5 on a font of 12 gives 18. An absolute
        // one replaces it.
        if (own.size != 0.0f)
            font->size = own.sizeIsRelative ? font->size * own.size : own.size;
        if (own.xOverflow != LFontDescriptor::kOverflowUnset)
            font->xOverflow = own.xOverflow;
        if (own.yOverflow != LFontDescriptor::kOverflowUnset)
            font->yOverflow = own.yOverflow;
    }
    return RCPtr<LLookTextDescriptor>(new LLookTextDescriptor(
        text != nullptr ? text->GetPlacement() : LLookTextDescriptor::Placement{},
        text != nullptr ? text->GetForeground() : ConstRCPtr<LVisualPartDescriptor>(), font.Get()));
}

// --- scrolling ------------------------------------------------------------------------------

PointD LControl::SetScrollOffset(const PointD& offset)
{
    // Offsets are kept whole. A request that rounds to the current offset ends here, without
    // repainting or a notification.
    const PointD rounded{RoundAway(offset.x), RoundAway(offset.y)};
    if (rounded == scroll_)
        return scroll_;
    // The handlers called below may drop the last outside reference, and members are still used
    // after them.
    RCPtr<LControl> self(this);
    scrollChanging_ = true;
    // Comes before scroll_ changes, so that descendants drawn outside this control are invalidated
    // where they stood.
    InvalidateUnclippedDescendants();
    const PointD old = scroll_;
    scroll_ = rounded;
    // Docked children are placed again here, with scroll_ already holding the new offset.
    for (uint32_t i = 0; i < children_.GetCount(); ++i) {
        RCPtr<LControl> child = children_[i];
        child->OnLayoutChanged(old, rounded);
    }
    InvalidateBounds({0, 0, bounds_.width, bounds_.height}, GetClip());
    OnScrollOffsetChanged(old, rounded);
    ConstRCPtr<LNotification> notification;
    LNotification::Create(notification, u"NID_SCROLL_OFFSET_CHANGE");
    SendNotification(notification);
    scrollChanging_ = false;
    // The hover follows the scrolled content when the mouse is over this control.
    if (LRootWindow* root = GetRootWindow(); root != nullptr && root->GetHoverControl()) {
        // The mouse position is in window coordinates, so the topmost control's origin is taken
        // off first and the point is then carried over to this control.
        const LControl* top = this;
        while (top->parent_ != nullptr)
            top = top->parent_;
        const PointL mouse = root->GetMousePosition();
        PointL point{mouse.x - static_cast<int32_t>(RoundAway(top->bounds_.x)),
                     mouse.y - static_cast<int32_t>(RoundAway(top->bounds_.y))};
        PointFromControl(*top, point);
        if (point.x >= 0 && point.x < bounds_.width && point.y >= 0 && point.y < bounds_.height) {
            PointL local{};
            root->GetControlAtPoint(mouse, local, true);
        }
    }
    return scroll_;
}

void LControl::BeginBoundsUpdate()
{
    recordedClient_ = GetLookBounds(-1);
    boundsRecorded_ = true;
}

// A docked child counts as inside. For any other, or for none, the answer is no while a scroll or
// a recorded bounds change is in progress.
bool LControl::IsChildInClientExtent(const RCPtr<LControl>& child)
{
    if (child && (child->IsDocked(0) || child->IsDocked(1)))
        return true;
    return !scrollChanging_ && !boundsRecorded_;
}

// Carries a point from the other control's coordinates to this one's through the root: with
// origins at 100 and 130, a point at 40 becomes 10.
void LControl::PointFromControl(const LControl& other, PointL& point) const
{
    const PointL from = other.GetRootPosition().ToPoint();
    const PointL to = GetRootPosition().ToPoint();
    point.x += from.x - to.x;
    point.y += from.y - to.y;
}

// --- fonts and positions ------------------------------------------------------------------

namespace {

// The base of a derivation when neither the parent nor the descriptor gives one and there is
// no application font (no application, or before its first skin selection).
constexpr const char16_t* kDefaultFontFamily = u"Arial";
constexpr float kDefaultFontSize = 9.0f;

// Compares by value, so two font objects with the same family, size and style count as one. No
// font equals nothing.
bool SameFont(const LFont* a, const WideString& family, float size, int32_t style)
{
    return a != nullptr && a->GetSize() == size && a->GetStyle() == style && a->GetFamily().IsEqual(family);
}

} // namespace

HRESULT LControl::SetFont(const WideString& name, float size, int32_t style, bool sizeIsFactor)
{
    // The base is the parent's font when this control inherits and the parent has one, else the
    // control's base font, else the application's, else the built-in default.
    const bool fromParent = inheritFont_ && parent_ != nullptr && parent_->font_;
    RCPtr<LFont> base = fromParent ? parent_->font_ : baseFont_;
    // Else the application font: the system's interface font with the current skin's over it.
    if (LFrameworkApp* app = LFrameworkApp::GetApplication(); !base && app != nullptr)
        base = app->GetFont();
    if (!base)
        base = LFont::GetFont(kDefaultFontFamily, kDefaultFontSize, LFont::kRegular);
    const bool nameFromBase = name.IsEmpty();
    const WideString family = nameFromBase ? base->GetFamily() : name;
    // An empty name, a size that is not positive and a style of -1 each mean to take that part
    // from the base. A size given as a factor multiplies the base size.
    const bool relative = !(size > 0) || sizeIsFactor;
    const float factor = sizeIsFactor && size > 0 ? size : 1.0f;
    // A parent's font is already scaled; every other base is in design units, as an absolute size.
    if (relative)
        size = factor * base->GetSize();
    // An absolute 12 in a window with factor 1.5 and an own scale of 1 becomes 18, while a factor
    // of 1 on a parent's font of 18 stays 18 and is not scaled again.
    if (!(relative && fromParent)) {
        if (LRootWindow* root = GetRootWindow())
            size *= root->GetScaleFactor() * scale_;
    }
    const bool styleFromBase = style == -1;
    if (styleFromBase)
        style = base->GetStyle();
    RCPtr<LFont> font = SameFont(font_.Get(), family, size, style) ? font_ : LFont::GetFont(family, size, style);
    const HRESULT result = SetFontObject(font);
    // Recorded after SetFontObject, which clears the derivation flags when it takes a new font. A
    // result of 1, the same font as before, passes too, so a changed way of deriving is still
    // remembered.
    if (result >= 0) {
        fontNameFromBase_ = nameFromBase;
        fontSizeRelative_ = relative;
        fontStyleFromBase_ = styleFromBase;
        fontSizeIsFactor_ = sizeIsFactor;
        fontFactor_ = factor;
    }
    return result;
}

void LControl::GiveLooksFont(const RCPtr<LFont>& font)
{
    for (uint32_t i = looks_.GetCount(); i-- > 0;) {
        if (looks_[i])
            looks_[i]->SetLabelFont(font);
    }
}

// Sets a finished font, whose size is taken as already scaled. Returns 1 when it equals the
// present one; the children and the layout are then left alone.
HRESULT LControl::SetFontObject(const RCPtr<LFont>& font)
{
    if (!font)
        return E_INVALIDARG;
    // Done before the comparison, so looks receive the font even when the control already had it.
    GiveLooksFont(font);
    if (SameFont(font_.Get(), font->GetFamily(), font->GetSize(), font->GetStyle()))
        return 1;
    font_ = font;
    // A font set directly derives from nothing, so UpdateScale will not form it again. SetFont
    // sets the flags afresh once this call returns.
    fontNameFromBase_ = fontSizeRelative_ = fontStyleFromBase_ = false;
    OnFontChanged();
    RCPtr<LControl> self(this);
    // As in SetScale, holds back layouts of this control while the children take up the new font;
    // one layout follows the loop.
    inSetBounds_ = true;
    for (uint32_t i = 0; i < children_.GetCount(); ++i) {
        RCPtr<LControl> child = children_[i];
        child->UpdateScale();
    }
    inSetBounds_ = false;
    if (LRootWindow* root = GetRootWindow())
        root->QueueLayout(self);
    else if (layout_)
        RecalculateBounds();
    return 0;
}

// Forms a derived font again after its base changed, by calling SetFont with the arguments that
// led to it, and passes the update down the tree.
HRESULT LControl::UpdateScale()
{
    const bool derived = fontNameFromBase_ || fontSizeRelative_ || fontStyleFromBase_;
    HRESULT result = 1;
    if (derived && font_) {
        const WideString name = fontNameFromBase_ ? WideString() : font_->GetFamily();
        const int32_t style = fontStyleFromBase_ ? -1 : font_->GetStyle();
        float size = 0;
        if (fontSizeRelative_) {
            // A size of 0 asks SetFont for the base size as it is; a factor is handed back as a
            // factor.
            size = fontSizeIsFactor_ ? fontFactor_ : 0.0f;
        } else {
            LRootWindow* root = GetRootWindow();
            const float scale = (root ? root->GetScaleFactor() : 1.0f) * scale_;
            // A scale of 0 (a window that reports no DPI) says nothing about the design size.
            size = scale > 0 && std::isfinite(scale) ? font_->GetSize() / scale : font_->GetSize();
        }
        result = SetFont(name, size, style, fontSizeRelative_ && fontSizeIsFactor_);
    }
    // When SetFont took a new font, SetFontObject has already updated the children. The walk here
    // is for the other cases, so that descendants deriving from further up are still reached.
    if (!derived || result == 1) {
        for (uint32_t i = 0; i < children_.GetCount(); ++i) {
            RCPtr<LControl> child = children_[i];
            child->UpdateScale();
        }
    }
    return 0;
}

// Adds up the origins from the top control down. A child at 30 in a parent at 100, whose look
// starts at 5 and which is scrolled by 20, lies at 115. The top control's position is its own
// bounds.
HRESULT LControl::GetRootPositionRecursive(PointD& position) const
{
    position = {bounds_.x, bounds_.y};
    if (parent_ == nullptr)
        return 0;
    PointD above;
    parent_->GetRootPositionRecursive(above);
    const RectD look = parent_->GetLookBounds(-1);
    position.x += above.x + look.x - parent_->scroll_.x;
    position.y += above.y + look.y - parent_->scroll_.y;
    return 0;
}

void LControl::GetMousePositionInControl(PointL& point) const
{
    LRootWindow* root = GetRootWindow();
    // Without a window there is no mouse position to convert, so the point is set to the origin
    // and not left undefined.
    if (root == nullptr) {
        point = {0, 0};
        return;
    }
    const PointL mouse = root->GetMousePosition();
    const PointL origin = GetRootPosition().ToPoint();
    // The scroll offset is added because the point is meant in content coordinates: the same spot
    // on the screen lies further into the content the more it is scrolled.
    const PointL scroll = scroll_.ToPoint();
    const RectD look = GetLookBounds(-1);
    const PointL client = PointD{look.x, look.y}.ToPoint();
    const int32_t right = GetLookCount() == 0 ? 0 : static_cast<int32_t>(bounds_.width - look.x - look.width);
    const int32_t bottom = GetLookCount() == 0 ? 0 : static_cast<int32_t>(bounds_.height - look.y - look.height);
    point = {mouse.x - origin.x + scroll.x - client.x + right, mouse.y - origin.y + scroll.y - client.y + bottom};
}

} // namespace HY
