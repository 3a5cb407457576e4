// The Direct3D 9 back end, a placeholder: it accepts every call of the
// renderer interface and draws, measures and creates nothing. Its contexts
// carry only the common state. Since its RenderStart starts no context, the
// state operations do nothing while none is started.
#pragma once

#include "Device/ZIRurivarov/Renderer/Renderer.h"

namespace HY {

class LD3D9RenderContextInfo : public LRenderContextInfo {
public:
    using LRenderContextInfo::LRenderContextInfo;
    // Reports 0 by 0, so a caller must not divide by this size or take it for a usable limit.
    void GetMaxViewportSize(int32_t& width, int32_t& height) const override { width = height = 0; }

protected:
    // Protected, so outside code can neither delete a context directly nor place one on the stack;
    // InitRenderContextInfo puts it straight into an RCPtr.
    ~LD3D9RenderContextInfo() override = default;
};

class LD3D9Renderer : public LRenderer {
public:
    // Returns 0 without writing the three outputs: they keep whatever the caller put there, so set
    // them beforehand.
    HRESULT GetFontMetrics(const ConstRCPtr<LFont>&, int32_t&, int32_t&, int32_t&) override { return 0; }
    RectF& MeasureTextRange(RectF& bounds, const WideString&, const ConstRCPtr<LFont>&, uint32_t, uint32_t) override
    {
        // Overwrites the caller's rectangle, whatever it held, and returns a reference to that
        // same object.
        bounds = RectF{0, 0, 0, 0};
        return bounds;
    }
    int32_t GetType() const override { return kRendererDirect3D9; }
    HRESULT InitRenderContextInfo(const RectL& bounds, WindowHandle window, bool offscreen,
                                  RCPtr<LRenderContextInfo>& context) override;
    // The base is reached only while a context is started; otherwise the bounds are dropped and 0
    // is returned.
    int32_t SetViewport(const RectL& bounds) override { return Started() ? LRenderer::SetViewport(bounds) : 0; }
    int32_t SetStencil(const ConstRCPtr<LStencil>& stencil) override
    {
        return Started() ? LRenderer::SetStencil(stencil) : 0;
    }
    // Does not call the base and leaves the context untouched, so this call does not make
    // Started() true.
    int32_t RenderStart(const ConstRCPtr<LRenderContextInfo>&) override { return 0; }
    int32_t RenderFinish(const ConstRCPtr<LRenderContextInfo>&) override { return 0; }

    void DrawString(const WideString&, const ConstRCPtr<LFont>&, const PointL&, const RGBAColor&) override {}
    void DrawRect(const RectL&, const RGBAColor&, float) override {}
    void FillRect(const RectL&, const RGBAColor&, bool) override {}
    void FillAndDrawRect(const RectL&, const RGBAColor&, const RGBAColor&, float) override {}
    void DrawColorRectList(const ColorRectListT<float>&, const PointD&, bool) override {}
    void DrawLine(const PointF&, const PointF&, const RGBAColor&, float) override {}
    void DrawLineSegments(PolylineT<float>&, const RGBAColor&, const PointF&, const PointF&, bool) override {}
    void DrawPolyline(PolylineT<float>&, const RGBAColor&, const PointF&, const PointF&, bool) override {}
    void DrawPolygon(PolylineT<float>&, const RGBAColor&, const PointF&, const PointF&, bool) override {}
    void FillPolygon(PolylineT<float>&, const RGBAColor&, const PointF&, const PointF&, bool) override {}
    void DrawBitmap(const ConstRCPtr<LBitmap>&, const RectL&, int32_t) override {}
    // The two context-drawing calls answer E_NOTIMPL, so their callers can tell that nothing was
    // drawn; the void drawing calls above give no such sign.
    HRESULT DrawRenderContextPart(const ConstRCPtr<LRenderContextInfo>&, const PointL&, const RectL&) override
    {
        return E_NOTIMPL;
    }
    HRESULT ClearAndDrawRenderContext(const ConstRCPtr<LRenderContextInfo>&, const PointL&) override
    {
        return E_NOTIMPL;
    }

    // Each push and pop below tests the same condition. As long as it does not change between a
    // push and its pop, both reach the base or both are skipped, and the pairs stay balanced.
    void PushTranslate(const PointD& offset) override
    {
        if (Started())
            LRenderer::PushTranslate(offset);
    }
    void PushClip(const RectD& bounds, const RectD& clip, const ConstRCPtr<LStencil>& stencil, bool intersect) override
    {
        if (Started())
            LRenderer::PushClip(bounds, clip, stencil, intersect);
    }
    void PushState() override
    {
        if (Started())
            LRenderer::PushState();
    }
    void PopState() override
    {
        if (Started())
            LRenderer::PopState();
    }
    // Without a started context the clip is discarded, not remembered for a later start. The same
    // goes for Translate.
    void SetClipRect(const RectD& clip) override
    {
        if (Started())
            LRenderer::SetClipRect(clip);
    }
    void Translate(const PointD& offset) override
    {
        if (Started())
            LRenderer::Translate(offset);
    }

protected:
    ~LD3D9Renderer() override = default;

private:
    // Asked anew on each call and never stored, so the guards follow the base's count of started
    // contexts. A new override that forwards to a base state operation needs the same test.
    bool Started() const { return GetStartedCount() > 0; }
};

} // namespace HY
