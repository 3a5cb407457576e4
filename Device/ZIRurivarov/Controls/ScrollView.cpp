/*
 * Scrolls a control's children behind a horizontal and a vertical bar, showing each bar when the
 * content needs it and matching bar values to the scroll offset. Child edges feed a cached extent,
 * which may set the client extent; that extent and the free area decide the bars, their steps and
 * their thumb sizes. A bar's value change moves the offset, and an offset change writes the bars
 * back with their handler muted. Layout, offset setting, bounds updates and descriptor application
 * call into one another, so busy flags stop them from nesting without end. The handler table and
 * child references must be set before the bars are first laid out.
 */
#include "Device/ZIRurivarov/Controls/ScrollView.h"

#include <algorithm>
#include <cmath>

#include "Device/ZIRurivarov/ControlBase/EventParams.h"
#include "Device/ZIRurivarov/Controls/AxisCoordinates.h"
#include "Device/ZIRurivarov/Controls/CreateParams.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"

namespace HY {

namespace {

constexpr double kExtentLimit = 4503599627370496.0; // 2^52
// An absolute tolerance: neighbouring doubles near 1000 are about 1.1e-13 apart, so at ordinary
// sizes this amounts to a test for equality.
constexpr double kExtentEpsilon = 2.220446049250313e-15;
constexpr int32_t kAltModifier = 0x40;
constexpr int32_t kShiftModifier = 0x8;

// Half away from zero, saturated to the 32-bit range.
int64_t RoundSaturated(double v)
{
    // NaN is the one value that differs from itself. It would pass through the clamp unchanged,
    // and converting it to an integer is undefined.
    if (!(v == v))
        return 0;
    // Clamping comes first so that the conversion below stays in range. 2.5 gives 3 and -2.5 gives
    // -3.
    const double r = std::round(std::clamp(v, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
    return static_cast<int64_t>(r);
}

int32_t Saturate32(int64_t v)
{
    // Needed because an edge is the sum of two 32-bit values and can reach 4294967294, which
    // becomes INT32_MAX here.
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

double RoundAwayFromZero(double v) { return std::round(v); }

// A thickness from a size rule: absolute, or relative to a named child's width or height.
// false for a kind that gives no thickness.
bool ThicknessFromRule(const LControl& view, const LLayoutDescriptor::SizeRule& rule, double& thickness)
{
    switch (rule.reference) {
    case LLayoutDescriptor::Self:
        thickness = rule.absOffset;
        return true;
    case LLayoutDescriptor::SiblingWidth:
    case LLayoutDescriptor::SiblingHeight:
        // When no child has that name the thickness keeps the caller's value and the rule still
        // counts as usable.
        if (const RCPtr<LControl>& other = view.GetChild(rule.referenceName)) {
            const double size = rule.reference == LLayoutDescriptor::SiblingWidth ? other->GetWidth() : other->GetHeight();
            thickness = rule.relOffset * size + rule.absOffset;
        }
        return true;
    default:
        return false;
    }
}

// The rules a control was described with (its own when it was built in code).
const LLayoutDescriptor& DescribedLayout(const LControl& control)
{
    // The described rules come first because ShowScrollBar writes 0 into the placement of a hidden
    // bar or corner, so the live layout may no longer tell the real thickness.
    if (const RCPtr<LControlDescriptor>& d = control.GetDescriptor(); d && d->GetLayout())
        return *d->GetLayout();
    return control.GetLayout();
}

} // namespace

LScrollView::LScrollView(const RCPtr<LControl>& parent, const WideString& name) : LControl(parent, name) {}

// --- notifications and end of life ----------------------------------------------------------

NHRESULT LScrollView::HandleNotification(const NotificationDistributorRCPtr& sender,
                                         const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LControl>(*this, handlers_, sender, notification);
}

HRESULT LScrollView::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id)
{
    return RemoveFromOwnTable<LControl>(*this, handlers_, distributor, id);
}

HRESULT LScrollView::ReleaseInternalReferences()
{
    // The table and the child references are dropped before the base releases its own. The edge
    // cache goes too, as it is keyed by plain child pointers that must not outlive the children.
    handlers_ = nullptr;
    hBar_ = nullptr;
    vBar_ = nullptr;
    corner_ = nullptr;
    childEdges_.clear();
    extentValid_ = false;
    return LControl::ReleaseInternalReferences();
}

// --- set-up ---------------------------------------------------------------------------------

int32_t LScrollView::Initialize()
{
    const int32_t result = LControl::Initialize();
    if (result < 0)
        return result;
    // The table has to exist before InitScrollLayout, which registers the bars' value handlers in
    // it.
    handlers_ = RCPtr<LNotificationHandler<LScrollView>>(new LNotificationHandler<LScrollView>(this));
    corner_ = GetChild(u"corner");
    // A child of another type gives null, just like an absent one, so the code that uses the bars
    // has to test them.
    hBar_ = RCPtr<LScrollbar>(dynamic_cast<LScrollbar*>(GetChild(u"hBar").Get()));
    vBar_ = RCPtr<LScrollbar>(dynamic_cast<LScrollbar*>(GetChild(u"vBar").Get()));
    return InitScrollLayout();
}

int32_t LScrollView::InitScrollLayout()
{
    if (corner_) {
        // The corner is the square between the bars: its width is the vertical bar's, its
        // height the horizontal bar's.
        const LLayoutDescriptor& layout = DescribedLayout(*corner_);
        // A width rule of an unsupported kind ends the set-up before the bars are registered or
        // laid out. The height rule below is not tested: an unsupported kind there leaves the
        // previous height.
        if (!ThicknessFromRule(*this, layout.size[0], barThickness_.x))
            return E_FAIL;
        ThicknessFromRule(*this, layout.size[1], barThickness_.y);
    } else {
        barThickness_ = {0, 0};
    }
    for (int axis = 0; axis < 2; ++axis) {
        const RCPtr<LScrollbar>& bar = axis == 0 ? hBar_ : vBar_;
        if (!bar)
            continue;
        // ApplyDescriptor runs this method again on a created view; the test keeps that run from
        // registering the handlers a second time.
        if (!IsCreated() && handlers_)
            handlers_->RegisterForNotification(&LScrollView::OnScrollBarValueChange,
                                               NotificationDistributorRCPtr(bar.Get()), u"NID_VALUE_CHANGE");
        // A horizontal bar is as thick as its height (y), a vertical one as its width (x). The
        // bar's own described size is used when the corner gave 0 or there is no corner.
        double& thickness = axis == 0 ? barThickness_.y : barThickness_.x;
        if (thickness == 0)
            thickness = DescribedLayout(*bar).size[axis == 0 ? 1 : 0].absOffset;
    }
    LayoutScrollBars();
    return 0;
}

void LScrollView::ApplyCreateParams()
{
    LControl::ApplyCreateParams();
    const LCreateParamTable* params = CreateParamsOf(*this);
    if (params == nullptr)
        return;
    WideString value;
    // Bit 1 makes the x extent automatic and bit 2 the y extent, so both parameters set to "true"
    // give 3. Any other text leaves the bit clear. Without a parameter table the mode set earlier
    // stays.
    autoMode_ = 0;
    if (params->GetValue(u"AUTO_CLIENT_EXTENT_X", value) && value == u"true")
        autoMode_ |= 1;
    if (params->GetValue(u"AUTO_CLIENT_EXTENT_Y", value) && value == u"true")
        autoMode_ |= 2;
    margins_ = {0, 0};
    UpdateAutoClientExtent();
}

HRESULT LScrollView::ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor)
{
    const bool wasApplying = applyingDescriptor_;
    // While this is set, ShowScrollBar writes the bar size even if the bar already seems right,
    // because the descriptor may have replaced it. The old value is put back at the end, so a
    // nested call does not clear the flag early.
    applyingDescriptor_ = true;
    if (!IsCreated()) {
        const HRESULT result = LControl::ApplyDescriptor(descriptor);
        applyingDescriptor_ = wasApplying;
        return result;
    }
    RCPtr<LControl> self(this);
    // The children come and go while the skin is applied; the extent is taken once at the end.
    const int32_t mode = autoMode_;
    // Mode 0 makes UpdateAutoClientExtent return at once, so child changes during the base call do
    // not trigger measuring.
    autoMode_ = 0;
    const HRESULT result = LControl::ApplyDescriptor(descriptor);
    InitScrollLayout();
    autoMode_ = mode;
    // The cached edges date from before the new skin, so the next request must walk the children
    // again.
    extentValid_ = false;
    if (autoMode_ != 0)
        UpdateAutoClientExtent();
    LayoutScrollBars();
    // The base version is called by name: this class's override would stop after that same base
    // call while the flag is set.
    LControl::UpdateScrollExtent();
    applyingDescriptor_ = wasApplying;
    return result;
}

// --- client extent --------------------------------------------------------------------------

HRESULT LScrollView::SetAutoClientExtent(int32_t mode, int32_t marginX, int32_t marginY)
{
    // The margins are added to the far child edge on the automatic axes: an edge at 300 with a
    // margin of 10 gives an extent of 310.
    autoMode_ = mode;
    margins_ = {marginX, marginY};
    UpdateAutoClientExtent();
    return 0;
}

HRESULT LScrollView::UpdateAutoClientExtent()
{
    // Returns 1 when no axis is automatic, and 0 without any change for a mode outside 0..3.
    if (autoMode_ == 0)
        return 1;
    if (autoMode_ < 0 || autoMode_ > 3)
        return 0;
    const PointL children = GetChildrenExtent();
    const double x = std::clamp(static_cast<double>(children.x) + margins_[0], -kExtentLimit, kExtentLimit);
    const double y = std::clamp(static_cast<double>(children.y) + margins_[1], -kExtentLimit, kExtentLimit);
    // Starting from the current extent keeps the value set by hand on an axis that is not
    // automatic.
    PointD extent = clientExtent_;
    if (autoMode_ & 1)
        extent.x = x;
    if (autoMode_ & 2)
        extent.y = y;
    return SetClientExtent(extent);
}

HRESULT LScrollView::SetClientExtent(const PointD& extent)
{
    // Returning 1 for an unchanged extent avoids a new layout and a needless notification.
    if (std::fabs(extent.x - clientExtent_.x) < kExtentEpsilon && std::fabs(extent.y - clientExtent_.y) < kExtentEpsilon)
        return 1;
    RCPtr<LControl> self(this);
    // The extent is stored before the layout, which reads it, and listeners hear of it last. When
    // LayoutScrollBars itself caused the change, the nested layout returns at once and the outer
    // one carries on with the new extent.
    clientExtent_ = extent;
    UpdateScrollLayout();
    ConstNotificationRCPtr notification;
    LNotification::Create(notification, u"NID_CLIENT_EXTENT_CHANGE");
    SendNotification(notification);
    return 0;
}

HRESULT LScrollView::UpdateScrollLayout()
{
    // The control base keeps no off-screen copy of the content, so the bars are all there is.
    return LayoutScrollBars();
}

void LScrollView::SetLineMode(int32_t axis, bool lineMode, int32_t lineSize)
{
    // The mask keeps the index at 0 or 1. Nothing is laid out here; the bars take up the new mode
    // at the next UpdateScrollBars.
    lineMode_[axis & 1] = lineMode ? 1 : 0;
    lineSize_[axis & 1] = lineSize;
}

// --- children extent ------------------------------------------------------------------------

void LScrollView::WalkChildrenExtent() const
{
    // Rebuilds the cache from nothing. Afterwards extentMax_ is the largest positive edge per axis
    // among the children that count, and extentHolders_ is how many share it: edges 120, 300 and
    // 300 give 300 with 2 holders.
    ++extentWalks_;
    childEdges_.clear();
    extentMax_ = {0, 0};
    extentHolders_ = {0, 0};
    const ChildControlList& children = GetChildren();
    for (uint32_t i = children.GetCount(); i-- > 0;) {
        const LControl* child = children[i].Get();
        Edges& e = childEdges_[child];
        const RectD& b = child->GetBounds();
        // Position and width are rounded separately: x 10.5 and width 20.5 give 11 + 21 = 32, not
        // 31. NoteChildEdges must round the same way, or its comparisons with the maximum would
        // fail.
        e.edge = {RoundSaturated(b.x) + RoundSaturated(b.width), RoundSaturated(b.y) + RoundSaturated(b.height)};
        for (size_t axis = 0; axis < 2; ++axis) {
            // A child docked along an axis does not add to the extent on that axis. Its edge is
            // still stored, with the flag telling later updates to pass over it.
            e.counts[axis] = !child->IsDocked(static_cast<int>(axis));
            if (!e.counts[axis] || e.edge[axis] <= 0 || e.edge[axis] < extentMax_[axis])
                continue;
            if (e.edge[axis] > extentMax_[axis]) {
                extentMax_[axis] = e.edge[axis];
                extentHolders_[axis] = 0;
            }
            ++extentHolders_[axis];
        }
    }
    extentValid_ = true;
}

void LScrollView::NoteChildEdges(const LControl* child)
{
    // With an invalid cache there is nothing to maintain, since the next walk clears and refills
    // it.
    if (!extentValid_ || child == nullptr || child->GetParent() != this)
        return;
    Edges& e = childEdges_[child];
    for (size_t axis = 0; axis < 2; ++axis) {
        // The old edge is withdrawn with its old flag before either is overwritten. With a sole
        // holder at 300, a move to 350 drops the count to 0, then sets the maximum to 350 with 1
        // holder; a move to 250 leaves 0 holders and invalidates the cache.
        if (e.counts[axis] && extentMax_[axis] > 0 && e.edge[axis] == extentMax_[axis])
            --extentHolders_[axis];
    }
    const RectD& b = child->GetBounds();
    e.edge = {RoundSaturated(b.x) + RoundSaturated(b.width), RoundSaturated(b.y) + RoundSaturated(b.height)};
    for (size_t axis = 0; axis < 2; ++axis) {
        e.counts[axis] = !child->IsDocked(static_cast<int>(axis));
        if (e.counts[axis] && e.edge[axis] > 0 && e.edge[axis] >= extentMax_[axis]) {
            if (e.edge[axis] > extentMax_[axis]) {
                extentMax_[axis] = e.edge[axis];
                extentHolders_[axis] = 0;
            }
            ++extentHolders_[axis];
        }
        // The child that held the largest edge alone moved in: only a walk finds the next.
        if (extentMax_[axis] > 0 && extentHolders_[axis] == 0)
            extentValid_ = false;
    }
}

void LScrollView::ForgetChildEdges(const LControl* child)
{
    const auto found = childEdges_.find(child);
    if (found == childEdges_.end())
        return;
    // Runs before the erase because it needs the stored edge. If two children share the largest
    // edge and one leaves, the other still holds it and no walk is needed.
    if (extentValid_) {
        for (size_t axis = 0; axis < 2; ++axis) {
            const Edges& e = found->second;
            if (e.counts[axis] && extentMax_[axis] > 0 && e.edge[axis] == extentMax_[axis] && --extentHolders_[axis] == 0)
                extentValid_ = false;
        }
    }
    // The entry must go even when the cache is invalid, since a later child could be given the
    // same address.
    childEdges_.erase(found);
}

PointL LScrollView::GetChildrenExtent() const
{
    // Measuring waits until someone asks, so a run of changes after an invalidation costs a single
    // walk.
    if (!extentValid_)
        WalkChildrenExtent();
    return {Saturate32(extentMax_[0]), Saturate32(extentMax_[1])};
}

// --- the bar decision -----------------------------------------------------------------------

bool LScrollView::IsBarShowing(const LControl* bar)
{
    // The size test matters because ShowScrollBar hides a bar by setting its thickness to 0, not
    // by clearing the visible flag.
    return bar != nullptr && bar->GetLayout().visible && bar->GetWidth() > 0 && bar->GetHeight() > 0;
}

PointD LScrollView::GetCornerSize() const
{
    if (corner_)
        return {corner_->GetWidth(), corner_->GetHeight()};
    return {vBar_ ? vBar_->GetWidth() : 0.0, hBar_ ? hBar_->GetHeight() : 0.0};
}

RectD LScrollView::GetClientExtent() const
{
    RectD area = LControl::GetClientExtent();
    const PointD corner = GetCornerSize();
    // Each showing bar takes its thickness off the opposite dimension: the vertical bar narrows
    // the area, the horizontal one lowers it. The result is held at 0 for a view smaller than its
    // bars.
    if (IsBarShowing(vBar_.Get()))
        area.width -= corner.x;
    if (IsBarShowing(hBar_.Get()))
        area.height -= corner.y;
    area.width = std::max(0.0, area.width);
    area.height = std::max(0.0, area.height);
    return area;
}

HRESULT LScrollView::LayoutScrollBars()
{
    // Resizing bars and updating the extent both lead back here; the nested call returns 1 and
    // leaves the work to the outer one.
    if (layoutBusy_)
        return 1;
    layoutBusy_ = true;
    RCPtr<LControl> self(this);
    const double scale = GetEffectiveScale();
    const double vThick = scale * barThickness_.x;
    const double hThick = scale * barThickness_.y;
    auto shown = [this](int axis) {
        if (corner_)
            return axis == 1 ? corner_->GetWidth() > 0 : corner_->GetHeight() > 0;
        const RCPtr<LScrollbar>& bar = axis == 1 ? vBar_ : hBar_;
        return bar && (axis == 1 ? bar->GetWidth() > 0 : bar->GetHeight() > 0);
    };
    const bool vWas = shown(1);
    const bool hWas = shown(0);
    const RectD view = GetClientExtent();
    // Adding back the thickness of a bar already shown gives the area as if there were no bars, so
    // the decision does not depend on the present state.
    const double fullWidth = view.width + (vWas ? vThick : 0);
    const double fullHeight = view.height + (hWas ? hThick : 0);
    UpdateAutoClientExtent();
    // One bar can force the other. With a full area of 200 x 100 and bars of 16, an extent of 210
    // x 90 needs no vertical bar at first, but the horizontal one leaves 84 of height, and 90 > 84
    // brings in the vertical bar too.
    bool needV = clientExtent_.y > fullHeight;
    const bool needH = clientExtent_.x > fullWidth - (needV ? vThick : 0);
    if (needH && !needV)
        needV = clientExtent_.y > fullHeight - hThick;
    ShowScrollBar(1, needV, vThick);
    ShowScrollBar(0, needH, hThick);
    // Must follow both ShowScrollBar calls, as ratios and ranges are taken from the area the bars
    // leave free.
    UpdateScrollBars();
    if (shown(1) != vWas)
        OnScrollBarShown(1);
    if (shown(0) != hWas)
        OnScrollBarShown(0);
    const RectD now = GetClientExtent();
    if (now.x != view.x || now.y != view.y || now.width != view.width || now.height != view.height)
        OnViewRectChanged();
    UpdateAutoClientExtent();
    layoutBusy_ = false;
    return 0;
}

void LScrollView::ShowScrollBar(int32_t axis, bool show, double thickness)
{
    const RCPtr<LScrollbar>& bar = axis == 0 ? hBar_ : vBar_;
    // Skips a bar already in the wanted state, except while a descriptor is applied.
    if (!bar || (IsBarShowing(bar.Get()) == show && !applyingDescriptor_))
        return;
    // With a corner the bars follow the corner's size through their own rules.
    LControl& target = corner_ ? *corner_ : *bar;
    const int cross = axis == 0 ? 1 : 0;
    LLayoutDescriptor::PositionRule position;
    LLayoutDescriptor::SizeRule size;
    // The present placement is read first so that its position rule can be handed back unchanged;
    // just the size across the bar is replaced, by an absolute one. A thickness of 16.8 is cut to
    // 16.
    target.GetPlacement(cross, position, size);
    size.reference = LLayoutDescriptor::Self;
    size.absOffset = show ? std::trunc(thickness) : 0;
    target.SetPlacement(cross, position, size);
}

void LScrollView::UpdateScrollBars()
{
    RCPtr<LControl> self(this);
    const RectD view = GetClientExtent();
    for (int axis = 0; axis < 2; ++axis) {
        // A counted copy, not a reference, so the bar lives through the notifications its setters
        // may cause.
        const RCPtr<LScrollbar> bar = axis == 0 ? hBar_ : vBar_;
        if (!bar || bar->GetParent() == nullptr)
            continue;
        const double extent = AlongAxis(clientExtent_, axis);
        const double viewSize = LengthOnAxis(view, axis);
        if (lineMode_[axis] == 0) {
            float ratio = 1.0f;
            float page = 1.0f;
            // An extent of 1000 in a view of 250 gives a thumb ratio of 0.25, a page step of 250 /
            // 750 = 0.333 and a line step of 0.033. Content that fits keeps 1 for ratio and page.
            if (extent > viewSize) {
                ratio = static_cast<float>(viewSize) / static_cast<float>(extent);
                page = std::clamp(static_cast<float>(viewSize) / static_cast<float>(extent - viewSize), 0.0f, 1.0f);
            }
            const double range = extent - viewSize;
            bar->SetValueMapping(0, range, 0);
            bar->SetThumbRatio(ratio);
            bar->LayoutThumb();
            bar->SetPageStep(page);
            bar->SetLineStep(page / 10.0);
            // The bar's fraction is kept and the offset follows the new range: 0.5 of 750 gives
            // 375. When the content fits, the range is 0 or negative and the offset returns to 0.
            const double target = std::max(0.0, RoundAwayFromZero(range * bar->GetValue()));
            const PointD offset = GetScrollOffset();
            if (target != AlongAxis(offset, axis))
                SetScrollOffset(axis == 0 ? PointD{target, offset.y} : PointD{offset.x, target});
        } else {
            const double line = lineSize_[axis];
            // Whole lines are counted. An extent of 500 with lines of 20 in a view of 110 gives 25
            // lines with 5 visible, so a line step of 1 / 20 and a page step of 0.25. A line size
            // of 0 gives no lines instead of a division by zero.
            const double lines = line > 0 ? std::trunc(extent / line) : 0;
            const double visible = line > 0 ? std::trunc(viewSize / line) : 0;
            if (lines > visible) {
                bar->SetLineStep(1.0 / (lines - visible));
                bar->SetPageStep(std::min(1.0, bar->GetLineStep() * visible));
                bar->SetThumbRatio(visible / lines);
            } else {
                bar->SetLineStep(1);
                bar->SetPageStep(std::min(1.0, visible));
                bar->SetThumbRatio(1);
            }
            bar->LayoutThumb();
            const double value = bar->NormalizedToValue(bar->GetValue());
            const double top = std::max(0.0, lines - visible);
            bar->SetValueMapping(0, top, 0);
            bar->SetValue(bar->ValueToNormalized(std::min(value, top)));
        }
    }
}

// --- scrolling ------------------------------------------------------------------------------

NHRESULT LScrollView::OnScrollBarValueChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr&)
{
    const LControl* bar = dynamic_cast<const LControl*>(sender.Get());
    // Any sender other than the two bars gives -1 and is passed on to the base.
    const int axis = bar != nullptr && bar == hBar_.Get() ? 0 : bar != nullptr && bar == vBar_.Get() ? 1 : -1;
    if (axis < 0)
        return NH_FORWARD_TO_BASE;
    RCPtr<LControl> self(this);
    const double value = bar->NormalizedToValue(bar->GetValue());
    // In line mode the offset snaps to whole lines: a value of 3.7 with lines of 20 gives 60.
    // Otherwise it is rounded to a whole unit.
    const double coordinate = lineMode_[axis] != 0 ? std::trunc(value) * lineSize_[axis] : RoundAwayFromZero(value);
    const PointD offset = GetScrollOffset();
    SetScrollOffset(axis == 0 ? PointD{coordinate, offset.y} : PointD{offset.x, coordinate});
    return 1;
}

PointD LScrollView::SetScrollOffset(const PointD& offset)
{
    const bool wasSetting = offsetBeingSet_;
    // Children may move while the base applies the offset; the flag keeps OnChildBoundsChanged
    // from measuring and laying out again for that. The old value is restored so that nested calls
    // work.
    offsetBeingSet_ = true;
    const PointD result = LControl::SetScrollOffset(offset);
    offsetBeingSet_ = wasSetting;
    return result;
}

HRESULT LScrollView::OnScrollOffsetChanged(const PointD& oldOffset, const PointD& newOffset)
{
    RCPtr<LControl> self(this);
    const RectD view = GetClientExtent();
    for (int axis = 0; axis < 2; ++axis) {
        const RCPtr<LScrollbar> bar = axis == 0 ? hBar_ : vBar_;
        if (!bar)
            continue;
        const double range = std::max(0.0, AlongAxis(clientExtent_, axis) - LengthOnAxis(view, axis));
        // Turns the offset into the bar's 0..1 scale: 375 in a range of 750 gives 0.5. With
        // nothing to scroll the bar goes to 0, which also avoids dividing by zero.
        const double position = range > 0 ? AlongAxis(newOffset, axis) / range : 0.0;
        // The bar must not feed the offset it is being given back into the view.
        const NotificationDistributorRCPtr distributor(bar.Get());
        if (handlers_ && handlers_->HasHandler(distributor.Get(), u"NID_VALUE_CHANGE")) {
            CAutoNotificationDisabler<LScrollView> quiet(handlers_, distributor, u"NID_VALUE_CHANGE");
            bar->SetValue(position);
        } else {
            bar->SetValue(position);
        }
    }
    return LControl::OnScrollOffsetChanged(oldOffset, newOffset);
}

HRESULT LScrollView::GetScrollableArea(RectD& area, const RCPtr<LControl>&) const
{
    const RectD view = GetClientExtent();
    auto range = [&](int axis) {
        const double extent = AlongAxis(clientExtent_, axis);
        // An axis without an extent is practically unlimited, while content that fits its view
        // cannot scroll at all.
        return extent <= 0 ? kExtentLimit : std::max(0.0, extent - LengthOnAxis(view, axis));
    };
    area = {0, 0, range(0), range(1)};
    return S_OK;
}

RectD LScrollView::GetViewRect() const
{
    const PointD offset = GetScrollOffset();
    const RectD look = GetLookCount() != 0 ? GetLookBounds(-1) : RectD{0, 0, GetWidth(), GetHeight()};
    const PointL children = GetChildrenExtent();
    // The size is the smaller of the look and the children's extent but at least 1, so a view
    // without children still gets a non-empty rectangle.
    return {std::max(0.0, offset.x), std::max(0.0, offset.y), std::max(1.0, std::min(look.width, double(children.x))),
            std::max(1.0, std::min(look.height, double(children.y)))};
}

PointD LScrollView::GetLayoutSizes() const
{
    const PointL children = GetChildrenExtent();
    const double scale = GetEffectiveScale();
    PointD sizes{};
    for (int axis = 0; axis < 2; ++axis) {
        const LLayoutDescriptor::SizeLimitRule& maximum = GetLayout().maxSize[axis];
        // A relative maximum follows the children's extent as it is; an absolute one is scaled, so
        // 400 at a scale of 1.5 gives 600.
        const double value = !maximum.relative ? maximum.absOffset * scale : (axis == 0 ? children.x : children.y);
        (axis == 0 ? sizes.x : sizes.y) = value;
    }
    return sizes;
}

// --- reactions to layout changes ------------------------------------------------------------

void LScrollView::BeginBoundsUpdate()
{
    // Stays set until UpdateScrollExtent, so children resized along with the view do not start a
    // layout one by one.
    boundsChanging_ = true;
    LControl::BeginBoundsUpdate();
}

void LScrollView::UpdateScrollExtent()
{
    LControl::UpdateScrollExtent();
    // Cleared before the early return, since otherwise later child changes would go on being
    // ignored.
    boundsChanging_ = false;
    if (applyingDescriptor_ && IsCreated())
        return;
    // The children were resized with the view: their edges are taken afresh, once.
    extentValid_ = false;
    UpdateAutoClientExtent();
    LayoutScrollBars();
}

void LScrollView::OnChildBoundsChanged(const RCPtr<LControl>& child)
{
    // Runs even when the reactions below are held back, so that the cached extent keeps up with
    // the child.
    NoteChildEdges(child.Get());
    if (child && !layoutBusy_ && !offsetBeingSet_ && !boundsChanging_) {
        if (child->IsDockedBoth())
            LayoutScrollBars();
        else
            UpdateAutoClientExtent();
    }
    LControl::OnChildBoundsChanged(child);
}

void LScrollView::OnChildDetached(const RCPtr<LControl>& child, int32_t index)
{
    // The edges go first, so that an extent asked for during or after the base call no longer
    // includes this child.
    ForgetChildEdges(child.Get());
    LControl::OnChildDetached(child, index);
    if (IsAttachedToRootWindow())
        UpdateAutoClientExtent();
}

bool LScrollView::IsAttachedToRootWindow() const { return GetRootWindow() != nullptr; }

// --- the wheel ------------------------------------------------------------------------------

HRESULT LScrollView::RouteWheel(LScrollbar* target, const LMouseWheelParam& param, bool forward)
{
    // Steps are fractions of the bar's 0..1 range; Shift moves by a page instead of a line.
    const double step = (param.modifiers & kShiftModifier) != 0 ? target->GetPageStep() : target->GetLineStep();
    RCPtr<LScrollbar> bar(target);
    // The view is not scrolled here: the bar's value change reaches OnScrollBarValueChange, which
    // sets the offset.
    bar->SetValue(bar->GetValue() + (forward ? step : -step));
    return 0;
}

HRESULT LScrollView::OnVerticalWheel(const RCPtr<LMouseWheelParam>& param)
{
    const bool v = IsBarShowing(vBar_.Get());
    const bool h = IsBarShowing(hBar_.Get());
    if (!param || (!v && !h))
        return 1;
    // With both bars showing, the wheel drives the vertical one unless Alt is held; with one
    // showing, it drives that one whatever the modifier.
    LScrollbar* target = v && h ? ((param->modifiers & kAltModifier) != 0 ? hBar_.Get() : vBar_.Get())
                                      : (v ? vBar_.Get() : hBar_.Get());
    return RouteWheel(target, *param, param->direction == LMouseWheelParam::kTowardsUser);
}

HRESULT LScrollView::OnHorizontalWheel(const RCPtr<LMouseWheelParam>& param)
{
    const bool v = IsBarShowing(vBar_.Get());
    const bool h = IsBarShowing(hBar_.Get());
    if (!param || (!v && !h))
        return 1;
    // The vertical bar takes the horizontal wheel just when it is the sole bar showing; Alt plays
    // no part here.
    LScrollbar* target = v && !h ? vBar_.Get() : hBar_.Get();
    return RouteWheel(target, *param, param->direction == LMouseWheelParam::kHorizontalNegative);
}

} // namespace HY
