// A renderer that draws nothing and counts its fills, so that a benchmark measures the walk that
// calls it and not the pixels.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/Renderer/Renderer.h"

namespace BenchCommon {

class NullContext : public HY::LRenderContextInfo {
public:
    using HY::LRenderContextInfo::LRenderContextInfo;
    // A fixed 4096 by 4096 limit, since no device stands behind this context to ask.
    void GetMaxViewportSize(int32_t& w, int32_t& h) const override { w = h = 4096; }
};

// Every drawing override has an empty body, and FillRect alone leaves a trace, so a benchmark
// times the calling walk plus the virtual calls. FillAndDrawRect and FillPolygon do not add to the
// count.
class NullRenderer : public HY::LRenderer {
public:
    using RectL = HY::RectL;
    using RectF = HY::RectF;
    using PointF = HY::PointF;
    using PointD = HY::PointD;
    using PointL = HY::PointL;
    using RGBAColor = HY::RGBAColor;
    using WideString = HY::WideString;
    using Font = HY::ConstRCPtr<HY::LFont>;
    using Context = HY::ConstRCPtr<HY::LRenderContextInfo>;

    // Code that asks for the type gets the GDI+ value, although nothing here uses GDI+.
    int32_t GetType() const override { return HY::kRendererGdiplus; }
    HRESULT InitRenderContextInfo(const RectL& b, HY::WindowHandle w, bool o,
                                  HY::RCPtr<HY::LRenderContextInfo>& c) override
    {
        // The caller's pointer receives the new context; the renderer keeps no reference to it.
        c = HY::RCPtr<HY::LRenderContextInfo>(new NullContext(b, w, o));
        return 0;
    }
    // Returns 0 without writing the three outputs, so they hold whatever the caller put there.
    HRESULT GetFontMetrics(const Font&, int32_t&, int32_t&, int32_t&) override { return 0; }
    // Hands back the caller's rectangle unchanged, so text measures as large as the rectangle
    // passed in.
    RectF& MeasureTextRange(RectF& r, const WideString&, const Font&, uint32_t, uint32_t) override { return r; }
    void DrawString(const WideString&, const Font&, const PointL&, const RGBAColor&) override {}
    void DrawRect(const RectL&, const RGBAColor&, float) override {}
    void FillRect(const RectL&, const RGBAColor&, bool) override { ++fills; }
    void FillAndDrawRect(const RectL&, const RGBAColor&, const RGBAColor&, float) override {}
    void DrawColorRectList(const HY::ColorRectListT<float>&, const PointD&, bool) override {}
    void DrawLine(const PointF&, const PointF&, const RGBAColor&, float) override {}
    void DrawLineSegments(HY::PolylineT<float>&, const RGBAColor&, const PointF&, const PointF&, bool) override {}
    void DrawPolyline(HY::PolylineT<float>&, const RGBAColor&, const PointF&, const PointF&, bool) override {}
    void DrawPolygon(HY::PolylineT<float>&, const RGBAColor&, const PointF&, const PointF&, bool) override {}
    void FillPolygon(HY::PolylineT<float>&, const RGBAColor&, const PointF&, const PointF&, bool) override {}
    void DrawBitmap(const HY::ConstRCPtr<HY::LBitmap>&, const RectL&, int32_t) override {}
    HRESULT DrawRenderContextPart(const Context&, const PointL&, const RectL&) override { return 0; }
    HRESULT ClearAndDrawRenderContext(const Context&, const PointL&) override { return 0; }

    // Nothing here resets the count, so take the difference around a frame: 40 before and 90 after
    // means 50 fills. It is a plain integer, so paint and read it on one thread.
    uint64_t fills = 0;
};

} // namespace BenchCommon
