/*
 * Lets the user drag a bar along one axis to change a size in the layout, within the limits of the
 * neighbouring controls. BeginDrag has ComputeLimits work out the allowed range and, when the
 * position rule follows a sibling, pin that rule to the parent for the drag. OnDragMove then
 * rewrites the size, and EndDrag ties the rule back to the sibling. A set anchor_ marks a drag
 * with such a sibling; startSize_ and the saved offsets count only then. After a mouse release
 * RecheckLimits computes the range again and corrects the size.
 */
#include "Device/ZIRurivarov/Controls/SplitterBase.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Device/ZIRurivarov/Application/WaitCursor.h"
#include "Device/ZIRurivarov/Controls/AxisCoordinates.h"

namespace HY {

namespace {

// Stands for "no limit": the upper bound before any control narrows it, and the size offered to
// ApplyMaxSize.
constexpr double kLimitRange = 4503599627370496.0; // 2^52
constexpr double kSizeEpsilon = 2.22e-15;

double SizeOn(const LControl& c, int axis) { return axis == 0 ? c.GetWidth() : c.GetHeight(); }

// Whether the sibling's limits leave it room to change size on the axis, at the place its
// layout gives it.
bool CanChangeSize(LControl& sibling, const RCPtr<LControl>& parent, int axis)
{
    if (!sibling.GetLayoutDescriptor())
        return false;
    RectD rect{};
    if (LLayoutDescriptor::CalculateRect(sibling.GetLayoutDescriptor(), parent, {}, {}, {}, sibling.GetEffectiveScale(),
                                         rect) != S_OK)
        return false;
    PointD at{rect.x, rect.y};
    PointD smallest{0, 0};
    sibling.ApplyMinSize(at, smallest);
    // Set again so that both probes start from the same place, whatever the first call did to it.
    at = {rect.x, rect.y};
    PointD largest{kLimitRange, kLimitRange};
    sibling.ApplyMaxSize(at, largest);
    return std::fabs(AlongAxis(largest, axis) - AlongAxis(smallest, axis)) >= kSizeEpsilon;
}

} // namespace

// The order must match the look numbers OnConditionsChanged computes: the focused looks lie three
// above the plain ones, and 6 is the disabled look.
WideString LSplitterBase::GetLookName(uint32_t index) const
{
    static constexpr const char16_t* kNames[] = {u"Normal",       u"Hover",         u"Pressed", u"Focus Normal",
                                                 u"Focus Hover",  u"Focus Pressed", u"Disabled"};
    if (index < std::size(kNames))
        return kNames[index];
    return LControl::GetLookName(index);
}

int32_t LSplitterBase::Initialize()
{
    const int32_t result = LControl::Initialize();
    SetMouseCursor(GetCursorHandle(WideString(orientation_ != 0 ? u"UI_CURSOR_SIZE_WE" : u"UI_CURSOR_SIZE_NS")));
    return result;
}

// Narrows the range from 0..2^52 by the anchor and then by the later siblings; lower may end above
// upper. With afterRelease false it also changes the splitter's own placement and fills the saved
// fields, so that call belongs to the start of a drag only.
void LSplitterBase::ComputeLimits(bool afterRelease, RCPtr<LControl>& anchor, double& lower, double& upper)
{
    const int axis = Axis();
    lower = 0;
    upper = kLimitRange;
    anchor = nullptr;
    LControl* parent = GetParent();
    const double position = PositionOnAxis();

    LLayoutDescriptor::PositionRule rule;
    LLayoutDescriptor::SizeRule size;
    GetPlacement(axis, rule, size);
    if (rule.reference == LLayoutDescriptor::Sibling && parent != nullptr)
        anchor = parent->GetChild(rule.referenceName);
    if (anchor) {
        double current = size.absOffset;
        if (!afterRelease) {
            // The splitter stays where it is while its size changes: the rule is relative to the
            // parent's client area for the drag, and gets its sibling back at the end.
            savedOffset_ = rule.absOffset;
            savedRelOffset_ = rule.relOffset;
            rule.reference = LLayoutDescriptor::Client;
            rule.absOffset = position;
            rule.relOffset = 0.0f;
            SetPlacement(axis, rule, size);
            // Read back after the change, so that startSize_ is the size that goes with the new
            // rule.
            GetPlacement(axis, rule, size);
            startSize_ = size.absOffset;
            current = startSize_;
        }
        const double a = anchor->GetContentSize(axis);
        const double b = anchor->GetLayoutSize(axis);
        // The position may fall by what the size can lose and rise by what it can gain. At
        // position 200 with current 150, a = 100 and b = 300, the range is 150..350. A b of 0 or
        // less sets no upper bound.
        lower = std::max(lower, position - (current - a));
        if (b > 0)
            upper = std::min(upper, position + (b - current));
    }
    if (parent == nullptr)
        return;

    // Siblings laid out after the splitter that size up to it, or follow it while sizing
    // themselves otherwise than absolutely.
    const RCPtr<LControl> parentRef(parent);
    const ChildControlList& siblings = parent->GetChildren();
    const int32_t own = siblings.IndexOf(this);
    if (own < 0)
        return;
    for (uint32_t i = static_cast<uint32_t>(own) + 1; i < siblings.GetCount(); ++i) {
        const RCPtr<LControl> c = siblings[i];
        LLayoutDescriptor::PositionRule p;
        LLayoutDescriptor::SizeRule s;
        c->GetPlacement(axis, p, s);
        float f = 0.0f;
        if (s.reference == LLayoutDescriptor::SizeSibling && s.referenceName.IsEqual(GetName()))
            f = s.relOffset;
        else if (p.reference == LLayoutDescriptor::Sibling && p.referenceName.IsEqual(GetName()) &&
                 s.reference != LLayoutDescriptor::Self)
            f = p.relOffset;
        else
            continue;
        if (afterRelease && !CanChangeSize(*c, parentRef, axis))
            continue;
        const double a = c->GetContentSize(axis);
        const double b = c->GetLayoutSize(axis);
        const double current = SizeOn(*c, axis);
        // A zero relative offset means the sibling shrinks as the position falls; otherwise it
        // shrinks as the position rises, so the two bounds change places. At position 200 with
        // current 150, a = 100 and b = 180, zero gives 150..230 and non-zero 170..250.
        if (f == 0.0f)
            lower = std::max(lower, position - (current - a));
        else
            upper = std::min(upper, position + (current - a));
        if (b > 0) {
            if (f == 0.0f)
                upper = std::min(upper, position + (b - current));
            else
                lower = std::max(lower, position - (b - current));
        }
    }
}

HRESULT LSplitterBase::BeginDrag()
{
    RCPtr<LControl> self(this);
    RCPtr<LControl> anchor;
    ComputeLimits(false, anchor, lower_, upper_);
    anchor_ = anchor;
    // Into drag coordinates: the drag rectangle starts at the position rule's offset.
    const int axis = Axis();
    // Taken after ComputeLimits, which may have replaced the position rule whose offset is read
    // here.
    const double shift = GetLayout().position[axis].absOffset * GetEffectiveScale() - PositionOnAxis();
    lower_ += shift;
    upper_ += shift;
    return LControl::BeginDrag();
}

// Fills in the splitter's axis only; the other pair stays as the caller passed it.
void LSplitterBase::GetDragLimits(RectD& limits)
{
    if (Axis() == 0) {
        limits.x = lower_;
        limits.width = upper_ - lower_;
    } else {
        limits.y = lower_;
        limits.height = upper_ - lower_;
    }
}

void LSplitterBase::OnDragMove(const RCPtr<LPointWithModifiersParam>&)
{
    if (!anchor_)
        return;
    const int axis = Axis();
    LLayoutDescriptor::PositionRule rule;
    LLayoutDescriptor::SizeRule size;
    GetPlacement(axis, rule, size);
    // Counted from the size at the start, not from the last move, so rounding does not add up: 150
    // with a delta of 30 gives 180.
    size.absOffset = startSize_ + AlongAxis(GetDragDelta(), axis);
    SetPlacement(axis, rule, size);
}

HRESULT LSplitterBase::EndDrag()
{
    RCPtr<LControl> self(this);
    if (anchor_) {
        const int axis = Axis();
        LLayoutDescriptor::PositionRule rule;
        LLayoutDescriptor::SizeRule size;
        GetPlacement(axis, rule, size);
        // The sibling's name was never cleared from the rule, so the reference kind and the two
        // offsets are all that must be put back. The size keeps its dragged value.
        rule.reference = LLayoutDescriptor::Sibling;
        rule.absOffset = savedOffset_;
        rule.relOffset = savedRelOffset_;
        SetPlacement(axis, rule, size);
    }
    return LControl::EndDrag();
}

void LSplitterBase::OnConditionsChanged(const RCPtr<LConditionsParam>& param)
{
    LControl::OnConditionsChanged(param);
    const auto before = static_cast<uint32_t>(param->previousConditions);
    const auto now = static_cast<uint32_t>(param->conditions);
    const bool dragNow = (now & kConditionLeftDrag) != 0;
    const bool dragBefore = (before & kConditionLeftDrag) != 0;
    if (!dragNow && dragBefore)
        anchor_ = nullptr;
    if (dragNow && !dragBefore)
        SetDragBehavior(3, orientation_ != 0 ? 1 : 2);

    uint32_t look = 0;
    if ((now & kConditionEnabled) == 0) {
        look = 6;
    } else {
        // A drag whose pointer has left the splitter shows Hover, not Pressed, and a capture
        // without a drag shows Normal. With focus, a drag under the pointer gives 2 + 3 = 5, Focus
        // Pressed.
        if ((now & kConditionCaptured) != 0 && dragNow)
            look = (now & kConditionMouseOver) != 0 ? 2 : 1;
        else if ((now & kConditionMouseOver) != 0 && (now & kConditionCaptured) == 0)
            look = 1;
        if ((now & kConditionHasFocus) != 0)
            look += 3;
    }
    // A skin with fewer looks keeps the one it shows.
    if (look < GetLookCount())
        SetLookByIndex(look);
}

HRESULT LSplitterBase::OnMouseUp(const RCPtr<LMouseButtonParam>& param)
{
    RCPtr<LControl> self(this);
    const HRESULT result = LControl::OnMouseUp(param);
    if (result == 0)
        RecheckLimits();
    return result;
}

void LSplitterBase::RecheckLimits()
{
    RCPtr<LControl> anchor;
    double lower = 0;
    double upper = 0;
    ComputeLimits(true, anchor, lower, upper);
    // The comparisons below need an ordered range, which conflicting limits do not give.
    if (lower > upper)
        std::swap(lower, upper);
    if (!anchor)
        return;
    const double position = PositionOnAxis();
    double change = 0;
    if (position < lower)
        change = lower - position;
    else if (position > upper)
        change = upper - position;
    if (change == 0)
        return;
    const int axis = Axis();
    LLayoutDescriptor::PositionRule rule;
    LLayoutDescriptor::SizeRule size;
    GetPlacement(axis, rule, size);
    // The size takes up the distance to the nearer bound: position 90 with lower 100 adds 10,
    // position 360 with upper 350 takes 10 away.
    size.absOffset += change;
    SetPlacement(axis, rule, size);
}

} // namespace HY
