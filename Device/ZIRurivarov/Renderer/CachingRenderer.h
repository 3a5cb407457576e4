// LCachingRenderer: the part the GDI+ and OpenGL back ends share. Both keep
// the objects they build for drawing inputs (composed bitmaps, paths, display
// lists, textures) in caches that are swept on one schedule, draw the four
// polyline forms through one shape routine of their own, and fill and outline
// a rectangle through the base's table.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/Renderer/Renderer.h"

namespace HY {

class LCachingRenderer : public LRenderer {
public:
    // The caches are swept at the end of a frame once this long has passed
    // since the last sweep.
    static constexpr uint32_t kCachePurgeIntervalMs = 300000;

    void FillAndDrawRect(const RectL& rect, const RGBAColor& fill, const RGBAColor& outline, float lineWidth) override
    {
        FillAndDrawRectThroughTable(rect, fill, outline, lineWidth);
    }
    void DrawLineSegments(PolylineT<float>& polyline, const RGBAColor& color, const PointF& offset,
                          const PointF& scale, bool keepCached) override
    {
        DrawShape(ShapeKind::kSegments, polyline, color, offset, scale, keepCached);
    }
    void DrawPolyline(PolylineT<float>& polyline, const RGBAColor& color, const PointF& offset, const PointF& scale,
                      bool keepCached) override
    {
        DrawShape(ShapeKind::kPolyline, polyline, color, offset, scale, keepCached);
    }
    void DrawPolygon(PolylineT<float>& polyline, const RGBAColor& color, const PointF& offset, const PointF& scale,
                     bool keepCached) override
    {
        DrawShape(ShapeKind::kOutline, polyline, color, offset, scale, keepCached);
    }
    void FillPolygon(PolylineT<float>& polyline, const RGBAColor& color, const PointF& offset, const PointF& scale,
                     bool keepCached) override
    {
        DrawShape(ShapeKind::kFill, polyline, color, offset, scale, keepCached);
    }

protected:
    // Point pairs, an open line, a closed outline, a filled polygon.
    enum class ShapeKind { kSegments, kPolyline, kOutline, kFill };

    // The sweep schedule starts now.
    LCachingRenderer();
    ~LCachingRenderer() override = default;

    // Draws the polyline in the form `kind`, moved by offset and scaled by
    // scale; keepCached keeps what it builds for the next frame.
    virtual void DrawShape(ShapeKind kind, PolylineT<float>& polyline, const RGBAColor& color, const PointF& offset,
                           const PointF& scale, bool keepCached) = 0;
    // True when more than kCachePurgeIntervalMs has passed since the last
    // sweep: the caller sweeps its caches, and the next interval begins.
    bool PurgeDue();

private:
    uint32_t lastPurgeMs_;
};

} // namespace HY
