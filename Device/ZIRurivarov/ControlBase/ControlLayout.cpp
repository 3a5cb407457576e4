// The layout, geometry and scrolling operations of LControl: the layout pass with its limits,
// the bounds cascade, placements, size animations, the effective scale and the scroll offset.
#include <algorithm>
#include <cmath>

#include "Device/ZIRurivarov/Application/FrameworkApp.h"
#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/ControlBase/Control.h"

namespace HY {

namespace {

constexpr double kTiny = 2.220446049250313e-16;
constexpr double kSizeEpsilon = 2.220446049250313e-15;
constexpr double kCoordinateLimit = 4503599627370496.0; // 2^52

double RoundAway(double v) { return static_cast<double>(static_cast<int64_t>(v >= 0 ? v + 0.5 : v - 0.5)); }
double& At(PointD& p, int axis) { return axis == 0 ? p.x : p.y; }
double At(const PointD& p, int axis) { return axis == 0 ? p.x : p.y; }

const LLayoutDescriptor& DefaultLayout()
{
    static const RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
    return *layout;
}

} // namespace

const LLayoutDescriptor& LControl::GetLayout() const { return layout_ ? *layout_ : DefaultLayout(); }

LLayoutDescriptor& LControl::EnsureLayout()
{
    if (!layout_)
        layout_ = RCPtr<LLayoutDescriptor>(new LLayoutDescriptor());
    return *layout_;
}

void LControl::SetLayoutDescriptor(const RCPtr<LLayoutDescriptor>& layout)
{
    const bool wasUnclipped = !ClipFlag();
    layout_ = layout ? layout->Clone() : RCPtr<LLayoutDescriptor>();
    if (layout_) {
        // A control follows its parent's size only when a rule refers to the parent, and its
        // own size follows its children only when a limit is relative.
        takesPartInLayout_ = false;
        sizeDependsOnChildren_ = false;
        for (int axis = 0; axis < 2; ++axis) {
            const int32_t p = layout_->position[axis].reference;
            const int32_t z = layout_->size[axis].reference;
            takesPartInLayout_ = takesPartInLayout_ || p == LLayoutDescriptor::Parent || p == LLayoutDescriptor::Client ||
                                 z == LLayoutDescriptor::SizeParent || z == LLayoutDescriptor::SizeClient;
            sizeDependsOnChildren_ = sizeDependsOnChildren_ || layout_->minSize[axis].relative || layout_->maxSize[axis].relative;
        }
    }
    if (parent_ != nullptr) {
        if (wasUnclipped != !ClipFlag())
            parent_->AdjustUnclipped(wasUnclipped ? -1 : 1);
        parent_->children_.MarkChanged();
    }
}

// --- layout pass ----------------------------------------------------------------------------

HRESULT LControl::RecalculateBounds()
{
    if (!layout_)
        return E_FAIL;
    const double scale = GetEffectiveScale();
    RectD rect{};
    if (parent_ != nullptr) {
        LLayoutDescriptor::CalculateRect(layout_, RCPtr<LControl>(parent_), {}, {}, {}, scale, rect);
    } else {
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
    ApplyMinSize(position, size);
    ApplyMaxSize(position, size);
    // A negative extent moves the origin; the edges then snap down to whole units.
    for (int axis = 0; axis < 2; ++axis) {
        if (At(size, axis) < 0) {
            At(position, axis) += At(size, axis);
            At(size, axis) = -At(size, axis);
        }
        const double lead = SnapDown(At(position, axis));
        const double trail = SnapDown(At(position, axis) + At(size, axis));
        At(position, axis) = lead;
        At(size, axis) = trail - lead;
    }
    return SetBounds(position, size);
}

double LControl::GetChildrenExtent(int axis, const WideString& reference) const
{
    const bool all = reference.IsEqual(u"Children");
    const LControl* only = all ? nullptr : children_.FindByName(reference);
    if (!all && only == nullptr)
        return 0;
    const RectD look = GetLookBounds(-1);
    const double lead = axis == 0 ? look.x : look.y;
    const double scroll = At(scroll_, axis);
    const bool many = all && children_.GetCount() > 1;
    double far = 0;
    for (uint32_t i = 0; i < children_.GetCount(); ++i) {
        const LControl& c = *children_[i];
        if ((!all && &c != only) || (many && !c.ClipFlag()))
            continue;
        double edge = (axis == 0 ? c.bounds_.x : c.bounds_.y) - scroll + lead;
        if (c.IsDocked(axis))
            edge -= scroll;
        far = std::max(far, edge + (axis == 0 ? c.bounds_.width : c.bounds_.height));
    }
    if (far <= kTiny)
        return 0;
    const double inset = axis == 0 ? bounds_.width - look.width - look.x : bounds_.height - look.height - look.y;
    return far + inset;
}

bool LControl::ApplySizeLimit(bool minimum, PointD& position, PointD& size, HRESULT& result)
{
    const double scale = GetEffectiveScale();
    for (int axis = 0; axis < 2; ++axis) {
        const LLayoutDescriptor::SizeLimitRule& rule = minimum ? layout_->minSize[axis] : layout_->maxSize[axis];
        const double a = layout_->position[axis].anchor;
        double& p = At(position, axis);
        double& s = At(size, axis);
        if (!rule.relative) {
            double m = rule.absOffset * scale;
            if (minimum)
                m = ExpandMinimumForText(axis, m, scale, size);
            if (minimum ? m > s : (m > 0 && s > m)) {
                const double g = m - s;
                s = m;
                p -= RoundAway(a * g);
                result = 1;
            }
            continue;
        }
        if (children_.GetCount() == 0)
            continue;
        const double d = GetChildrenExtent(axis, rule.referenceName);
        if (!(d > 0) || d == s)
            continue;
        const double q = p + a * (s - d);
        const double e = rule.relOffset * d + q + rule.absOffset * scale;
        if (minimum) {
            if (p > e) {
                if (!(a > 0 && a <= 1)) {
                    result = E_FAIL;
                    continue;
                }
                s += RoundAway((p - e) / a);
                p = e;
                result = 1;
            } else if (e > p + s) {
                if (!(a >= 0 && a < 1)) {
                    result = E_FAIL;
                    continue;
                }
                const double r = RoundAway(a * (e - (p + s)) / (1 - a));
                p -= r;
                s = RoundAway(e) - p;
                result = 1;
            }
        } else if (e > p && p + s > e) {
            // Shrink to the edge, moving back by the anchor's share as the minimum grows.
            const double g = (e - p) - s;
            s = e - p;
            p -= RoundAway(a * g);
            result = 1;
        }
    }
    return result == 1;
}

double LControl::ExpandMinimumForText(int axis, double m, double scale, const PointD& size)
{
    const int32_t mode = overflow_[axis];
    if (mode == 0 || (axis == 0 && mode != 1) || !labelLook_)
        return m;
    LFontText* text = labelLook_->GetLabelText().Get();
    if (text == nullptr || !text->GetFont())
        return m;
    constexpr float kTextLimit = 8388608.0f;
    auto clamp = [&](float v) { return std::clamp(v, -kTextLimit, kTextLimit); };
    // Measured against the proposed size, so that a second pass over the same rules finds the
    // same minimum (the current bounds would let a fitted text shrink the control again).
    RectF t = labelLook_->GetLabelTextRect(static_cast<float>(size.x), static_cast<float>(size.y));
    const float left = clamp(t.x), top = clamp(t.y);
    t = {left, top, clamp(t.x + t.width) - left, clamp(t.y + t.height) - top};
    if (axis == 0) {
        if (text->wrap) {
            text->wrap = false;
            text->InvalidateLayout();
        }
        text->LayoutLines();
        float w = 0;
        for (const LFontText::Line& line : text->GetLines())
            w = std::max(w, line.width);
        if (std::ceil(w - t.width) > 0)
            m = std::max(m, static_cast<double>(labelLook_->GetWidthForTextWidth(static_cast<int32_t>(std::ceil(w)))));
        // A bounded width wraps the text instead of growing past the maximum.
        const LLayoutDescriptor::SizeLimitRule& most = layout_->maxSize[0];
        if (!most.relative && most.absOffset > 0 && m > most.absOffset * scale) {
            m = most.absOffset * scale;
            text->wrap = true;
            text->InvalidateLayout();
        }
        return m;
    }
    // The height of the text wrapped to the text rectangle's width; the text object's own layout
    // is put back afterwards.
    const bool wrap = text->wrap;
    const float layoutWidth = text->layoutWidth;
    text->wrap = true;
    text->layoutWidth = t.width;
    text->InvalidateLayout();
    const uint32_t lines = text->LayoutLines();
    const int32_t lineHeight = std::max(text->GetFont()->GetLineHeight(), 0);
    const int32_t h = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(lines) * lineHeight, INT32_MAX));
    text->wrap = wrap;
    text->layoutWidth = layoutWidth;
    text->InvalidateLayout();
    if (static_cast<float>(h) - t.height > 0)
        m = std::max(m, static_cast<double>(labelLook_->GetHeightForTextHeight(h)));
    return m;
}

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

HRESULT LControl::SetBounds(const PointD& position, const PointD& size)
{
    if (position.x == bounds_.x && position.y == bounds_.y && size.x == bounds_.width && size.y == bounds_.height)
        return 1;
    BeginBoundsUpdate();
    const bool sized = std::fabs(size.x - bounds_.width) >= kSizeEpsilon || std::fabs(size.y - bounds_.height) >= kSizeEpsilon;
    bounds_ = {position.x, position.y, size.x, size.y};
    if (sized && !inSetBounds_) {
        inSetBounds_ = true;
        const PointL whole = PointD{size.x, size.y}.Round();
        for (uint32_t i = 0; i < children_.GetCount(); ++i) {
            RCPtr<LControl> child = children_[i];
            child->OnWindowSized(whole);
        }
        if (sizeDependsOnChildren_ && layout_)
            RecalculateBounds();
        inSetBounds_ = false;
    }
    if (parent_ != nullptr) {
        // A child is held by its parent's list, so these references never free it.
        RCPtr<LControl> self(this);
        RCPtr<LControl> parent(parent_);
        const int32_t at = parent->children_.IndexOf(this);
        if (at >= 0) {
            for (uint32_t i = static_cast<uint32_t>(at) + 1; i < parent->children_.GetCount(); ++i) {
                RCPtr<LControl> sibling = parent->children_[i];
                // A sibling without rules cannot be laid out (E_FAIL): the cascade ends there.
                if (!sibling->layout_ || sibling->RecalculateBounds() != 1)
                    break;
            }
            parent->OnChildBoundsChanged(self);
        }
    }
    if ((size.x <= 0 || size.y <= 0) && parent_ != nullptr && HasOrContainsFocus())
        parent_->SetFocus(true);
    UpdateScrollExtent();
    return S_OK;
}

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

RectD LControl::GetChildrenBounds() const
{
    double left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    for (uint32_t i = 0; i < children_.GetCount(); ++i) {
        const LControl& c = *children_[i];
        if (c.IsDocked(0) || c.IsDocked(1))
            continue;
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
    if (axis != 0 && axis != 1)
        return E_INVALIDARG;
    const LLayoutDescriptor& layout = GetLayout();
    const double scale = GetEffectiveScale();
    position = layout.position[axis];
    position.docked = layout.docked[axis];
    position.absOffset *= scale;
    size = layout.size[axis];
    size.absOffset *= scale;
    return S_OK;
}

bool LControl::SetPlacement(int axis, const LLayoutDescriptor::PositionRule& position,
                            const LLayoutDescriptor::SizeRule& size)
{
    if (axis == 0 || axis == 1) {
        const double scale = GetEffectiveScale();
        LLayoutDescriptor& layout = EnsureLayout();
        const bool dockChanged = layout.docked[axis] != position.docked;
        layout.position[axis] = position;
        layout.size[axis] = size;
        if (scale != 1) {
            layout.position[axis].absOffset /= scale;
            layout.size[axis].absOffset /= scale;
        }
        layout.docked[axis] = position.docked;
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

bool LControl::SetPlacements(const LLayoutDescriptor::PositionRule& xPosition, const LLayoutDescriptor::SizeRule& xSize,
                             const LLayoutDescriptor::PositionRule& yPosition, const LLayoutDescriptor::SizeRule& ySize)
{
    const double scale = GetEffectiveScale();
    LLayoutDescriptor& layout = EnsureLayout();
    const bool dockChanged = layout.docked[0] != xPosition.docked || layout.docked[1] != yPosition.docked;
    layout.position = {xPosition, yPosition};
    layout.size = {xSize, ySize};
    for (int axis = 0; axis < 2; ++axis) {
        layout.position[axis].absOffset /= scale;
        layout.size[axis].absOffset /= scale;
    }
    layout.docked = {xPosition.docked, yPosition.docked};
    if (dockChanged && parent_ != nullptr)
        parent_->children_.MarkChanged();
    RecalculateBounds();
    LLayoutDescriptor::PositionRule p[2];
    LLayoutDescriptor::SizeRule s[2];
    GetPlacement(0, p[0], s[0]);
    GetPlacement(1, p[1], s[1]);
    return !p[0].SameAs(xPosition) || !s[0].SameAs(xSize) || !p[1].SameAs(yPosition) || !s[1].SameAs(ySize);
}

HRESULT LControl::GetSizeLimits(int axis, LLayoutDescriptor::SizeLimitRule& minimum,
                                LLayoutDescriptor::SizeLimitRule& maximum) const
{
    if (axis != 0 && axis != 1)
        return E_INVALIDARG;
    const double scale = GetEffectiveScale();
    minimum = GetLayout().minSize[axis];
    maximum = GetLayout().maxSize[axis];
    minimum.absOffset *= scale;
    maximum.absOffset *= scale;
    return S_OK;
}

bool LControl::SetSizeLimits(int axis, const LLayoutDescriptor::SizeLimitRule& minimum,
                             const LLayoutDescriptor::SizeLimitRule& maximum)
{
    if (axis == 0 || axis == 1) {
        const double scale = GetEffectiveScale();
        LLayoutDescriptor& layout = EnsureLayout();
        layout.minSize[axis] = minimum;
        layout.maxSize[axis] = maximum;
        layout.minSize[axis].absOffset /= scale;
        layout.maxSize[axis].absOffset /= scale;
    }
    RecalculateBounds();
    LLayoutDescriptor::SizeLimitRule lo, hi;
    if (GetSizeLimits(axis, lo, hi) != S_OK)
        return true;
    return !lo.SameAs(minimum) || !hi.SameAs(maximum);
}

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
    if (growing_[axis])
        return 1;
    const LLayoutDescriptor& layout = GetLayout();
    if (!layout_ || layout.size[axis].reference != LLayoutDescriptor::Self || layout.maxSize[axis].relative ||
        !(layout.maxSize[axis].absOffset > 0))
        return E_FAIL;
    layout_->size[axis].absOffset =
        static_cast<double>(static_cast<int64_t>((axis == 0 ? bounds_.width : bounds_.height) / GetEffectiveScale()));
    growing_[axis] = true;
    shrinking_[axis] = false;
    lastStep_[axis] = LFrameworkApp::GetApplication() ? LFrameworkApp::GetApplication()->GetTickCount() : 0;
    AddIdleRequest();
    return 0;
}

HRESULT LControl::StartShrink(int axis)
{
    if (axis != 0 && axis != 1)
        return E_FAIL;
    if (shrinking_[axis])
        return 1;
    const LLayoutDescriptor& layout = GetLayout();
    if (!layout_ || layout.size[axis].reference != LLayoutDescriptor::Self || layout.minSize[axis].relative)
        return E_FAIL;
    layout_->size[axis].absOffset =
        static_cast<double>(static_cast<int64_t>((axis == 0 ? bounds_.width : bounds_.height) / GetEffectiveScale()));
    shrinking_[axis] = true;
    growing_[axis] = false;
    lastStep_[axis] = LFrameworkApp::GetApplication() ? LFrameworkApp::GetApplication()->GetTickCount() : 0;
    AddIdleRequest();
    return 0;
}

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
        if (RecalculateBounds() == 1) {
            growing_[axis] = shrinking_[axis] = false;
            RemoveIdleRequest();
        }
    }
}

// --- scale ----------------------------------------------------------------------------------

double LControl::GetEffectiveScale() const
{
    float product = 1.0f;
    for (const LControl* c = this; c != nullptr; c = c->parent_) {
        if (!c->GetLayout().scaled)
            return 1.0;
        product *= c->scale_;
    }
    LRootWindow* root = GetRootWindow();
    if (root == nullptr)
        return 1.0;
    return static_cast<double>(product * root->GetScaleFactor());
}

HRESULT LControl::SetScale(float oldFactor, float newFactor, float ownScale)
{
    const float oldScale = scale_;
    if (ownScale > 0)
        scale_ = ownScale;
    const float c = oldScale * oldFactor;
    const float d = scale_ * newFactor;
    // A control without layout rules cannot lay itself out again: its bounds follow the ratio.
    if (!layout_ && c > 0) {
        const double f = static_cast<double>(d) / c;
        bounds_ = {bounds_.x * f, bounds_.y * f, bounds_.width * f, bounds_.height * f};
    } else if (LRootWindow* root = GetRootWindow()) {
        root->QueueLayout(RCPtr<LControl>(this));
    } else {
        RecalculateBounds();
    }
    inSetBounds_ = true;
    for (uint32_t i = 0; i < children_.GetCount(); ++i) {
        RCPtr<LControl> child = children_[i];
        child->SetScaleUniform(c, d);
    }
    inSetBounds_ = false;
    if (LRootWindow* root = GetRootWindow(); root != nullptr && layout_)
        root->QueueLayout(RCPtr<LControl>(this));
    return 0;
}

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
    area = {0, 0, kCoordinateLimit, kCoordinateLimit};
    return S_OK;
}

double LControl::GetContentSize(int axis)
{
    axis &= 1;
    const LLayoutDescriptor& layout = GetLayout();
    const LLayoutDescriptor::SizeRule& rule = layout.size[axis];
    if (layout.minSize[axis].relative || rule.reference == LLayoutDescriptor::SizeSibling || rule.relOffset != 0 ||
        overflow_[axis] != 0) {
        LLayoutDescriptor::PositionRule p;
        LLayoutDescriptor::SizeRule s;
        GetPlacement(axis, p, s);
        LLayoutDescriptor::SizeRule zero;
        SetPlacement(axis, p, zero);
        const double value = axis == 0 ? bounds_.width : bounds_.height;
        SetPlacement(axis, p, s);
        return value;
    }
    return layout.minSize[axis].absOffset * GetEffectiveScale();
}

double LControl::GetLayoutSize(int axis) const
{
    axis &= 1;
    const LLayoutDescriptor::SizeLimitRule& maximum = GetLayout().maxSize[axis];
    if (!maximum.relative)
        return maximum.absOffset * GetEffectiveScale();
    return axis == 0 ? bounds_.width : bounds_.height;
}

// --- scrolling ------------------------------------------------------------------------------

PointD LControl::SetScrollOffset(const PointD& offset)
{
    const PointD rounded{RoundAway(offset.x), RoundAway(offset.y)};
    if (rounded == scroll_)
        return scroll_;
    RCPtr<LControl> self(this);
    scrollChanging_ = true;
    const PointD old = scroll_;
    scroll_ = rounded;
    for (uint32_t i = 0; i < children_.GetCount(); ++i) {
        RCPtr<LControl> child = children_[i];
        child->OnLayoutChanged(old, rounded);
    }
    OnScrollOffsetChanged(old, rounded);
    ConstRCPtr<LNotification> notification;
    LNotification::Create(notification, u"NID_SCROLL_OFFSET_CHANGE");
    SendNotification(notification);
    scrollChanging_ = false;
    // The hover follows the scrolled content when the mouse is over this control.
    if (LRootWindow* root = GetRootWindow(); root != nullptr && root->GetHoverControl()) {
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

bool LControl::IsChildInClientExtent(const RCPtr<LControl>& child)
{
    if (child && (child->IsDocked(0) || child->IsDocked(1)))
        return true;
    return !scrollChanging_ && !boundsRecorded_;
}

void LControl::PointFromControl(const LControl& other, PointL& point) const
{
    const PointL from = other.GetRootPosition().ToPoint();
    const PointL to = GetRootPosition().ToPoint();
    point.x += from.x - to.x;
    point.y += from.y - to.y;
}

} // namespace HY
