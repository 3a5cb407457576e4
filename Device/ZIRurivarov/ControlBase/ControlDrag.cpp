// Drag tracking of a control: mode 1 moves the control with the pointer and looks for a drop
// target under it (which scrolls near its edges), mode 6 scrolls the control's content with the
// pointer and lets a quick release go on as a decelerating fling. The per-axis auto-scroll both
// use is a timed motion stepped by the idle notification on the application's clock.
#include "Device/ZIRurivarov/ControlBase/Control.h"

#include <algorithm>
#include <cmath>

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/Application/WaitCursor.h"
#include "Device/ZIRurivarov/ControlBase/EventParams.h"

namespace HY {

namespace {

constexpr double kDragPointLimit = 4503599627370496.0; // 2^52
// Width of the band along a drop target's edges that scrolls it, and the speed per pixel of
// depth into the band.
constexpr double kEdgeBand = 30.0;
constexpr double kEdgeSpeedPerPixel = 15.0;

double DragRound(double v)
{
    return std::round(std::clamp(v, -kDragPointLimit, kDragPointLimit)); // halves away from zero
}

PointL DragRoundedPoint(const PointD& p)
{
    return {static_cast<int32_t>(std::clamp(DragRound(p.x), static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX))),
            static_cast<int32_t>(std::clamp(DragRound(p.y), static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)))};
}

bool Contains(const std::vector<RCPtr<LControl>>& list, const LControl* c)
{
    return std::any_of(list.begin(), list.end(), [c](const RCPtr<LControl>& t) { return t.Get() == c; });
}

void StopBothAxes(LControl* c)
{
    if (c != nullptr) {
        c->StopAutoScroll(0);
        c->StopAutoScroll(1);
    }
}

} // namespace

HRESULT LControl::SetDragBehavior(int32_t mode, int32_t axes)
{
    dragMode_ = mode;
    dragAxes_ = axes;
    return 0;
}

HRESULT LControl::SetDragThreshold(int32_t pixels)
{
    if (pixels < 0)
        return E_INVALIDARG;
    dragThreshold_ = pixels;
    return 0;
}

PointD LControl::PointerInParent(const LPointWithModifiersParam& param) const
{
    return {std::clamp(bounds_.x + param.x, -kDragPointLimit, kDragPointLimit),
            std::clamp(bounds_.y + param.y, -kDragPointLimit, kDragPointLimit)};
}

HRESULT LControl::BeginDrag()
{
    RCPtr<LControl> self(this);
    if (StateBit(kConditionLeftDrag)) {
        startSize_ = {bounds_.width, bounds_.height};
        startParentScroll_ = parent_ != nullptr ? parent_->scroll_ : PointD{0, 0};
    }
    if (dragMode_ == 1) {
        // The control is drawn outside its parent while it moves, placed by docked rules in the
        // parent's visible area.
        dropTarget_ = nullptr;
        clipWasOff_ = !ClipFlag();
        SetClip(false);
        const PointD scroll = parent_ != nullptr ? parent_->scroll_ : PointD{0, 0};
        for (int axis = 0; axis < 2; ++axis) {
            LLayoutDescriptor::PositionRule position;
            LLayoutDescriptor::SizeRule size;
            GetPlacement(axis, position, size);
            dockedBefore_[axis] = position.docked;
            if (!position.docked) {
                position.docked = true;
                position.absOffset = axis == 0 ? bounds_.x - scroll.x : bounds_.y - scroll.y;
                SetPlacement(axis, position, size);
            }
        }
    }
    UpdateDragPosition();
    return 0;
}

void LControl::GetDragLimits(RectD& limits)
{
    limits = {-kDragPointLimit, -kDragPointLimit, 2 * kDragPointLimit, 2 * kDragPointLimit};
}

HRESULT LControl::UpdateDragPosition()
{
    pressPoint_.x += dragOffset_.x;
    pressPoint_.y += dragOffset_.y;
    dragOffset_ = {0, 0};
    dragDelta_ = {0, 0};
    startSize_ = {bounds_.width, bounds_.height};
    startParentScroll_ = parent_ != nullptr ? parent_->scroll_ : PointD{0, 0};
    const LLayoutDescriptor& layout = GetLayout();
    const double scale = GetEffectiveScale();
    dragRect_ = {layout.position[0].absOffset * scale, layout.position[1].absOffset * scale,
                 layout.size[0].absOffset * scale, layout.size[1].absOffset * scale};
    return 0;
}

HRESULT LControl::TrackDrag(const RCPtr<LPointWithModifiersParam>& param)
{
    if (!param)
        return E_INVALIDARG;
    RCPtr<LControl> self(this);
    const PointD pointer = PointerInParent(*param);
    const double displacement[2] = {pointer.x - pressPoint_.x, pointer.y - pressPoint_.y};
    // The parameter's point is relative to where the control was before this step moves it.
    const PointD origin = GetRootPosition();
    const PointD rootPointer{origin.x + param->x, origin.y + param->y};

    if (dragMode_ == 1) {
        const PointD scroll = parent_ != nullptr ? parent_->scroll_ : PointD{0, 0};
        const double start[2] = {dragRect_.x, dragRect_.y};
        const double scrolled[2] = {scroll.x - startParentScroll_.x, scroll.y - startParentScroll_.y};
        for (int axis = 0; axis < 2; ++axis) {
            if ((dragAxes_ & (1 << axis)) == 0)
                continue;
            LLayoutDescriptor::PositionRule position;
            LLayoutDescriptor::SizeRule size;
            GetPlacement(axis, position, size);
            position.absOffset = start[axis] + displacement[axis] - (position.docked ? scrolled[axis] : 0.0);
            SetPlacement(axis, position, size);
        }

        LRootWindow* root = GetRootWindow();
        RCPtr<LControl> candidate;
        if (root != nullptr) {
            hitExcluded_ = true;
            PointL local{};
            RCPtr<LControl> under = root->GetControlAtPoint(DragRoundedPoint(rootPointer), local, false);
            hitExcluded_ = false;
            if (under)
                candidate = under->FindDropTarget(self, rootPointer);
        }
        if (candidate.Get() != dropTarget_.Get()) {
            if (RCPtr<LControl> old = dropTarget_) {
                StopBothAxes(old.Get());
                old->OnDragLeave(self);
            }
            dropTarget_ = candidate;
            if (candidate) {
                if (root != nullptr)
                    root->SetCursor(GetCursorHandle(WideString(u"UI_CURSOR_DROP_MOVE")));
                candidate->OnDragEnter(self);
            }
        }
        RCPtr<LControl> target = dropTarget_;
        if (target)
            target->OnDragOver(self, rootPointer);
        else if (root != nullptr)
            root->SetCursor(GetCursorHandle(WideString(u"UI_CURSOR_NO_DROP")));

        if (!target) {
            StopBothAxes(parent_);
        } else {
            // Near the edges of its visible area the target scrolls towards the edge, the faster
            // the deeper the pointer is in the band.
            const int32_t edges = target->GetDragScrollEdges(self);
            const RectD look = target->GetLookBounds(-1);
            const PointD targetOrigin = target->GetRootPosition();
            const double own[2] = {rootPointer.x - targetOrigin.x, rootPointer.y - targetOrigin.y};
            const double low[2] = {look.x, look.y};
            const double high[2] = {look.x + look.width, look.y + look.height};
            const int32_t towardsHigh[2] = {1 << 2, 1 << 5};
            const int32_t towardsLow[2] = {1 << 3, 1 << 4};
            RectD area{};
            target->GetScrollableArea(area, self);
            const double lower[2] = {area.x, area.y};
            const double upper[2] = {area.x + area.width, area.y + area.height};
            for (int axis = 0; axis < 2; ++axis) {
                double velocity = 0;
                if ((edges & towardsHigh[axis]) != 0 && own[axis] >= high[axis] - kEdgeBand && own[axis] < high[axis])
                    velocity = (std::floor(own[axis] - (high[axis] - kEdgeBand)) + 1) * kEdgeSpeedPerPixel;
                else if ((edges & towardsLow[axis]) != 0 && own[axis] >= low[axis] && own[axis] < low[axis] + kEdgeBand)
                    velocity = -(std::max(0.0, std::floor(low[axis] + kEdgeBand - 1 - own[axis])) + 1) * kEdgeSpeedPerPixel;
                if (velocity != 0)
                    target->StartAutoScroll(axis, velocity, upper[axis], lower[axis], self);
                else
                    target->StopAutoScroll(axis);
            }
        }
    } else if (dragMode_ == 6) {
        // Which control answers for the range is ours to choose: the control itself, as the
        // fling does, so the drag and the fling keep the offset in the same bounds.
        RectD range{};
        GetScrollableArea(range, self);
        const double lower[2] = {range.x, range.y};
        const double upper[2] = {range.x + range.width, range.y + range.height};
        const double dt = static_cast<double>(static_cast<int32_t>(moveTime_ - previousMoveTime_)) / 1000.0;
        double* velocity[2] = {&flingVelocity_.x, &flingVelocity_.y};
        const double offset[2] = {dragOffset_.x, dragOffset_.y};
        for (int axis = 0; axis < 2; ++axis) {
            // The content follows the pointer: the scroll offset moves against it.
            const double step = offset[axis] - displacement[axis];
            if (dt > 0) {
                const double v = step / dt;
                *velocity[axis] = (*velocity[axis] == 0 || dt >= 0.2) ? v : (*velocity[axis] + v) / 2;
            }
            // A move in the same millisecond as the one before still scrolls; only the velocity
            // waits for time to pass.
            const bool enabled = dragAxes_ == 3 || dragAxes_ == axis + 1;
            if (enabled && step != 0) {
                const PointD current = scroll_;
                double value = (axis == 0 ? current.x : current.y) + step;
                value = std::max(value, lower[axis]);
                value = std::min(value, upper[axis]);
                SetScrollOffset(axis == 0 ? PointD{value, current.y} : PointD{current.x, value});
            }
        }
        dragOffset_ = {displacement[0], displacement[1]};
        SetLastPointerPosition({pressPoint_.x + dragOffset_.x, pressPoint_.y + dragOffset_.y});
        StopBothAxes(parent_);
    } else {
        // The control stays; its OnDragMove applies the delta, which keeps the drag rectangle's
        // origin inside the limits on each armed axis.
        RectD limits{-kDragPointLimit, -kDragPointLimit, 2 * kDragPointLimit, 2 * kDragPointLimit};
        GetDragLimits(limits);
        const double start[2] = {dragRect_.x, dragRect_.y};
        const double low[2] = {limits.x, limits.y};
        const double high[2] = {limits.x + limits.width, limits.y + limits.height};
        double delta[2] = {0, 0};
        for (int axis = 0; axis < 2; ++axis) {
            if ((dragAxes_ & (1 << axis)) == 0)
                continue;
            double to = start[axis] + displacement[axis];
            if (low[axis] <= high[axis])
                to = std::clamp(to, low[axis], high[axis]);
            delta[axis] = to - start[axis];
        }
        dragDelta_ = {delta[0], delta[1]};
    }
    OnDragMove(param);
    return 0;
}

HRESULT LControl::EndDrag()
{
    RCPtr<LControl> self(this);
    if (dragMode_ == 1) {
        if (LRootWindow* root = GetRootWindow())
            root->SetCursor(GetCursorHandle(WideString(u"UI_CURSOR_ARROW")));
        if (!clipWasOff_)
            SetClip(true);
        const PointD scroll = parent_ != nullptr ? parent_->scroll_ : PointD{0, 0};
        for (int axis = 0; axis < 2; ++axis) {
            if (dockedBefore_[axis])
                continue;
            LLayoutDescriptor::PositionRule position;
            LLayoutDescriptor::SizeRule size;
            GetPlacement(axis, position, size);
            position.docked = false;
            position.absOffset += axis == 0 ? scroll.x : scroll.y;
            SetPlacement(axis, position, size);
        }
        if (RCPtr<LControl> target = std::move(dropTarget_)) {
            StopBothAxes(target.Get());
            target->OnDrop(self);
            target->OnDragLeave(self);
        }
        return 0;
    }
    // A fling of the control itself goes on.
    StopBothAxes(parent_);
    UpdateScrollExtent();
    return 0;
}

RCPtr<LControl> LControl::FindDropTarget(const RCPtr<LControl>& dragged, const PointD& pointer)
{
    RCPtr<LControl> current(this);
    std::vector<RCPtr<LControl>> tried;
    while (current) {
        if (current->AcceptsDrop(dragged))
            return current;
        if (current->ClipFlag()) {
            current = RCPtr<LControl>(current->parent_);
            continue;
        }
        // A floating control: look at what lies under it at the pointer.
        if (Contains(tried, current.Get()))
            return nullptr;
        tried.push_back(current);
        RCPtrArray<LControl> descendants;
        current->GetDescendants(descendants);
        for (uint32_t i = 0; i < descendants.GetCount(); ++i)
            tried.push_back(descendants[i]);
        if (dragged)
            dragged->hitExcluded_ = true;
        for (const RCPtr<LControl>& t : tried)
            t->hitExcluded_ = true;
        RCPtr<LControl> next;
        if (LRootWindow* root = GetRootWindow()) {
            PointL local{};
            next = root->GetControlAtPoint(DragRoundedPoint(pointer), local, true);
        }
        for (const RCPtr<LControl>& t : tried)
            t->hitExcluded_ = false;
        if (dragged)
            dragged->hitExcluded_ = false;
        if (next && Contains(tried, next.Get()))
            return nullptr;
        current = std::move(next);
    }
    return nullptr;
}

uint32_t LControl::GetDescendants(RCPtrArray<LControl>& out) const
{
    out.Clear();
    // Depth first without recursion: each child is followed by its own descendants.
    std::vector<std::pair<const LControl*, uint32_t>> stack{{this, 0}};
    while (!stack.empty()) {
        auto& [control, next] = stack.back();
        if (next >= control->children_.GetCount()) {
            stack.pop_back();
            continue;
        }
        const RCPtr<LControl>& child = control->children_[next++];
        out.Add(child);
        stack.emplace_back(child.Get(), 0);
    }
    return out.GetCount();
}

// --- auto-scroll ----------------------------------------------------------------------------

HRESULT LControl::StartAutoScroll(int axis, double velocity, double upper, double lower, const RCPtr<LControl>& dragTarget)
{
    if (axis != 0 && axis != 1)
        return E_INVALIDARG;
    AutoScrollAxis& a = autoScroll_[static_cast<size_t>(axis)];
    a.velocity = velocity;
    a.upper = upper;
    a.lower = lower;
    a.target = dragTarget;
    if (!a.running) {
        a.running = true;
        a.startTime = ClockSeconds();
        AddIdleRequest();
    }
    return 0;
}

HRESULT LControl::StopAutoScroll(int axis)
{
    if (axis != 0 && axis != 1)
        return E_INVALIDARG;
    AutoScrollAxis& a = autoScroll_[static_cast<size_t>(axis)];
    a.target = nullptr;
    if (!a.running)
        return 1;
    a.running = false;
    fling_[static_cast<size_t>(axis)] = false;
    RemoveIdleRequest();
    return 0;
}

void LControl::StepAutoScroll(int axis)
{
    RCPtr<LControl> self(this);
    AutoScrollAxis& a = autoScroll_[static_cast<size_t>(axis)];
    const double now = ClockSeconds();
    const double elapsed = now - a.startTime;
    // A step that rounds to 0 moves nothing, but the start time still advances: a very slow
    // scroll never moves.
    const double step = DragRound(elapsed * a.velocity);
    a.startTime = now;
    if (step != 0) {
        const PointD current = scroll_;
        double value = (axis == 0 ? current.x : current.y) + step;
        if (value < a.lower)
            value = a.lower;
        else if (value > a.upper)
            value = a.upper;
        SetScrollOffset(axis == 0 ? PointD{value, current.y} : PointD{current.x, value});
        if (RCPtr<LControl> target = a.target) {
            if (LRootWindow* root = GetRootWindow()) {
                const PointL mouse = root->GetMousePosition();
                const PointL origin = DragRoundedPoint(target->GetRootPosition());
                RCPtr<LPointWithModifiersParam> param;
                LPointWithModifiersParam::Create(param, mouse.x - origin.x, mouse.y - origin.y, root->GetModifierKeys(), 0);
                target->TrackDrag(param);
            }
        }
    }
    // The step above may have stopped this axis (its drag target ending the drag).
    if (!a.running || !fling_[static_cast<size_t>(axis)])
        return;
    if (static_cast<int32_t>(ClockMs() - releaseTime_) > 1000) {
        const double loss = DragRound(elapsed * deceleration_);
        if (a.velocity > 0 && a.velocity > loss)
            a.velocity -= loss;
        else if (a.velocity < 0 && a.velocity < -loss)
            a.velocity += loss;
        else
            StopAutoScroll(axis);
    }
}

} // namespace HY
