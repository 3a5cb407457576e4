// The graph: point controls made from the template child "pointTemplate" and straight lines
// drawn between consecutive points. A point that moves is announced with
// "NID_GRAPH_POINT_MOVED" (the point as parameter) and the graph repaints. The lines join each
// point's hot spot, the place in the point that its layout anchors (anchor x size of the
// template's rules), which each graph takes from its own template.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/ControlBase/Control.h"
#include "Device/ZIRurivarov/Utilities/Graphics/RGBAColor.h"

namespace HY {

class LGraph : public LControl {
public:
    explicit LGraph(const RCPtr<LControl>& parent = nullptr, const WideString& name = {}) : LControl(parent, name) {}

    // The points in drawing order. A point must be a child of the graph; E_INVALIDARG otherwise,
    // 1 when it is listed already. A point that leaves the graph leaves the list.
    HRESULT AddPoint(const RCPtr<LControl>& point);
    HRESULT RemovePoint(const RCPtr<LControl>& point);
    const RCPtrArray<LControl>& GetPoints() const { return points_; }

    void SetDrawLines(bool draw);
    bool GetDrawLines() const { return drawLines_; }
    void SetLineColor(const RGBAColor& color);
    const RGBAColor& GetLineColor() const { return lineColor_; }
    void SetLineWidth(float width);
    float GetLineWidth() const { return lineWidth_; }
    // An explicit client extent; one without width or height gives back the look's.
    void SetClientExtent(const RectD& extent) { clientExtent_ = extent; }

    const RCPtr<LControlDescriptor>& GetPointTemplate() const { return pointTemplate_; }
    // The offset from a point's position to where its lines join, in the graph's scaled units.
    PointD GetHotSpot();

    int32_t Initialize() override;
    // Without a control: a descriptor named "pointTemplate" becomes the template (0), any other
    // is E_FAIL. A control without descriptor is made over from the template, keeping its own
    // layout. Otherwise the base's.
    HRESULT CreateChildFromTemplate(const RCPtr<LControl>& existing, const RCPtr<LControlDescriptor>& descriptor) override;
    void OnChildBoundsChanged(const RCPtr<LControl>& child) override;
    void OnChildDetached(const RCPtr<LControl>& child, int32_t index) override;
    RectD GetClientExtent() const override;
    HRESULT DrawContent(LRenderer& renderer) override;
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;

private:
    void SetPointTemplate(const RCPtr<LControlDescriptor>& descriptor);

    RCPtr<LNotificationHandler<LGraph>> handlers_;
    RCPtr<LControlDescriptor> pointTemplate_;
    RCPtrArray<LControl> points_;
    bool drawLines_ = true;
    RGBAColor lineColor_ = RGBAColor::FromARGB(0xFF000000u);
    float lineWidth_ = 1.0f;
    RectD clientExtent_{};
    // The template's hot spot in design units, worked out once per template.
    bool hotSpotKnown_ = false;
    PointD hotSpot_{};
};

} // namespace HY
