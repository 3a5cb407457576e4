/*
 * Joins the listed child controls with straight line segments, in list order, and repaints
 * whenever the list, the line style or a child's bounds change. Initialize takes the point
 * template from a child and then drops that child; CreateChildFromTemplate later builds controls
 * from clones of it. DrawContent reads the bounds of the points at paint time, so no joint
 * positions are stored. Points enter the list only through AddPoint, and a detached child is taken
 * out by OnChildDetached.
 */
#include "Device/ZIRurivarov/Controls/Graph.h"

#include <algorithm>

#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/Renderer/Renderer.h"

namespace HY {

namespace {

constexpr double kTinyExtent = 2.220446049250313e-16; // 2^-52
constexpr double kLineCoordinateLimit = 8388608.0;    // 2^23: exact in a float

// Clamps before narrowing, since converting a double beyond the range of float is undefined: an x
// of 1e9 becomes 8388608.
PointF ToLinePoint(const PointD& p)
{
    return {static_cast<float>(std::clamp(p.x, -kLineCoordinateLimit, kLineCoordinateLimit)),
            static_cast<float>(std::clamp(p.y, -kLineCoordinateLimit, kLineCoordinateLimit))};
}

} // namespace

int32_t LGraph::Initialize()
{
    const int32_t result = LControl::Initialize();
    // HandleNotification and RemoveNotificationHandler pass this table on, so it is empty for them
    // until Initialize has run.
    handlers_ = RCPtr<LNotificationHandler<LGraph>>(new LNotificationHandler<LGraph>(this));
    // Only the template's descriptor stays; the child itself goes.
    if (RCPtr<LControl> templateChild = GetChild(u"pointTemplate")) {
        SetPointTemplate(templateChild->GetDescriptor());
        templateChild->Detach();
    }
    return result;
}

void LGraph::SetPointTemplate(const RCPtr<LControlDescriptor>& descriptor)
{
    pointTemplate_ = descriptor;
    // The cached hot spot belongs to the previous template; GetHotSpot works it out again on its
    // next call.
    hotSpotKnown_ = false;
}

// The cache holds unscaled units and the scale is applied on each call, so a change of scale needs
// no reset. An anchor of 0.5 on a size of 20 gives 10, and 20 at scale 2. Without a template
// layout the result is zero and the next call tries again.
PointD LGraph::GetHotSpot()
{
    if (!hotSpotKnown_) {
        hotSpot_ = {0, 0};
        if (pointTemplate_ && pointTemplate_->GetLayout()) {
            const LLayoutDescriptor& layout = *pointTemplate_->GetLayout();
            hotSpot_ = {layout.position[0].anchor * layout.size[0].absOffset,
                        layout.position[1].anchor * layout.size[1].absOffset};
            hotSpotKnown_ = true;
        }
    }
    const double scale = GetEffectiveScale();
    return {hotSpot_.x * scale, hotSpot_.y * scale};
}

HRESULT LGraph::AddPoint(const RCPtr<LControl>& point)
{
    // The child must be attached first, because its bounds are read as coordinates inside this
    // graph.
    if (!point || point->GetParent() != this)
        return E_INVALIDARG;
    for (uint32_t i = 0; i < points_.GetCount(); ++i) {
        if (points_[i].Get() == point.Get())
            return 1;
    }
    points_.Add(point);
    InvalidateBounds({0, 0, GetWidth(), GetHeight()}, GetClip());
    return 0;
}

HRESULT LGraph::RemovePoint(const RCPtr<LControl>& point)
{
    for (uint32_t i = 0; i < points_.GetCount(); ++i) {
        if (points_[i].Get() == point.Get()) {
            // AddPoint refuses duplicates, so the first match is the only one and the scan can
            // stop here.
            points_.TakeAt(i);
            InvalidateBounds({0, 0, GetWidth(), GetHeight()}, GetClip());
            return 0;
        }
    }
    return 1;
}

void LGraph::SetDrawLines(bool draw)
{
    drawLines_ = draw;
    InvalidateBounds({0, 0, GetWidth(), GetHeight()}, GetClip());
}

void LGraph::SetLineColor(const RGBAColor& color)
{
    lineColor_ = color;
    InvalidateBounds({0, 0, GetWidth(), GetHeight()}, GetClip());
}

void LGraph::SetLineWidth(float width)
{
    lineWidth_ = width;
    InvalidateBounds({0, 0, GetWidth(), GetHeight()}, GetClip());
}

HRESULT LGraph::CreateChildFromTemplate(const RCPtr<LControl>& existing, const RCPtr<LControlDescriptor>& descriptor)
{
    if (!existing) {
        if (descriptor && descriptor->GetName().IsEqual(u"pointTemplate")) {
            SetPointTemplate(descriptor);
            return 0;
        }
        return E_FAIL;
    }
    // A descriptor passed in takes precedence over the template.
    if (descriptor || !pointTemplate_)
        return LControl::CreateChildFromTemplate(existing, descriptor);
    // The point keeps its own place and takes everything else from the template.
    RCPtr<LControlDescriptor> made = pointTemplate_->Clone(WideString());
    // Both sides are clones, so setting the layout changes neither the shared template nor the
    // control's current layout.
    RCPtr<LLayoutDescriptor> layout = existing->GetLayout().Clone();
    if (!made->GetLayout() || !layout->IsEqual(*made->GetLayout()))
        made->SetLayout(layout);
    return LControl::CreateChildFromTemplate(existing, made);
}

void LGraph::OnChildBoundsChanged(const RCPtr<LControl>& child)
{
    // Keeps the graph alive while notification handlers run, since InvalidateBounds still follows.
    // With a count of zero no reference is taken, as releasing it would bring the count back to
    // zero.
    RCPtr<LControl> self = GetRefCount() > 0 ? RCPtr<LControl>(this) : RCPtr<LControl>();
    LControl::OnChildBoundsChanged(child);
    ConstNotificationRCPtr notification;
    LNotification::Create(notification, u"NID_GRAPH_POINT_MOVED", ConstRCPtr<LRefCountedObject>(child.Get()));
    if (notification)
        SendNotification(notification);
    InvalidateBounds({0, 0, GetWidth(), GetHeight()}, GetClip());
}

void LGraph::OnChildDetached(const RCPtr<LControl>& child, int32_t index)
{
    LControl::OnChildDetached(child, index);
    // Children that were never listed come through here too; RemovePoint then returns 1, which is
    // ignored.
    RemovePoint(child);
}

RectD LGraph::GetClientExtent() const
{
    // Both sides must be positive: an extent of 100 by 0 falls back to the base's.
    if (clientExtent_.width > kTinyExtent && clientExtent_.height > kTinyExtent)
        return clientExtent_;
    return LControl::GetClientExtent();
}

HRESULT LGraph::DrawContent(LRenderer& renderer)
{
    if (!drawLines_ || points_.GetCount() < 2)
        return 0;
    // Every point is shifted alike: to where the children are drawn (the client rectangle of
    // the look in use, less the scroll offset), then to its hot spot.
    const RectD client = GetLookBounds(-1);
    const PointD hotSpot = GetHotSpot();
    const PointD shift{client.x - GetScrollOffset().x + hotSpot.x, client.y - GetScrollOffset().y + hotSpot.y};
    // With a client x of 10, a scroll offset of 5 and a hot spot of 4, a point at x 30 joins at
    // 39.
    auto joint = [&shift](const LControl& point) {
        return PointD{point.GetBounds().x + shift.x, point.GetBounds().y + shift.y};
    };
    PointF start = ToLinePoint(joint(*points_[0]));
    for (uint32_t i = 1; i < points_.GetCount(); ++i) {
        const PointF end = ToLinePoint(joint(*points_[i]));
        renderer.DrawLine(start, end, lineColor_, lineWidth_);
        // Each end is the next start, so n points give n - 1 connected segments.
        start = end;
    }
    return 0;
}

NHRESULT LGraph::HandleNotification(const NotificationDistributorRCPtr& sender,
                                    const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LControl>(*this, handlers_, sender, notification);
}

HRESULT LGraph::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id)
{
    return RemoveFromOwnTable<LControl>(*this, handlers_, distributor, id);
}

} // namespace HY
