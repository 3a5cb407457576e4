// The framework's two-dimensional drawing interface. Every control draws
// through an LRenderer; the back ends (GDI+, OpenGL, and a Direct3D 9 one that
// draws nothing) implement the drawing, while this base keeps the stack of
// started render contexts and the state operations they share. CAutoClip
// scopes a pushed state so that every scope restores what it found.
#pragma once

#include <cstdint>
#include <vector>

#include "Device/ZIRurivarov/Renderer/RenderContextInfo.h"
#include "Device/ZIRurivarov/Renderer/RenderPrimitives.h"
#include "Device/ZIRurivarov/Utilities/Graphics/Bitmap.h"
#include "Device/ZIRurivarov/Utilities/Graphics/RGBAColor.h"
#include "Device/ZIRurivarov/Utilities/Storage/Array.h"

namespace Platform::Ui {
class WindowSystem;
}

namespace HY {

class LFont;

enum RendererType : int32_t { kRendererOpenGL = 0, kRendererGdiplus = 1, kRendererDirect3D9 = 2 };
// The renderer kind of a "RendererType" setting read from the user's
// settings file: a kind the factory does not make becomes the GDI+ kind, so
// a mistyped setting cannot stop the program from starting.
int32_t RendererTypeFromSetting(int32_t setting);

enum ResizeType : int32_t { kResizeStretch = 0, kResizeTile = 1, kResizeCenter = 2, kResizeFit = 3 };

// Font metrics and text measurement, all that font code needs of a renderer.
class LMeasurementRenderer : public virtual LRefCountedObject {
public:
    // Line height, ascent (negative) and descent in pixels.
    virtual HRESULT GetFontMetrics(const ConstRCPtr<LFont>& font, int32_t& lineHeight, int32_t& ascent,
                                   int32_t& descent) = 0;
    virtual RectF& MeasureTextRange(RectF& bounds, const WideString& text, const ConstRCPtr<LFont>& font,
                                    uint32_t first, uint32_t count) = 0;
    // One rectangle per range; range i runs from starts[i] to starts[i + 1],
    // the last to the end of the text. Returns the count of rectangles,
    // E_INVALIDARG for no starts, E_FAIL for a range that does not fit the
    // text (the rectangles measured before it stay in the list).
    virtual int32_t MeasureTextRanges(const WideString& text, const ConstRCPtr<LFont>& font,
                                      const IArray<uint32_t>& starts, IArray<RectF>& rects);
};

class LRenderer : public LMeasurementRenderer {
public:
    // Makes the back end of the kind (0 OpenGL, 1 GDI+, 2 Direct3D 9) for a
    // window; any other kind throws "Domain Error". The client rectangle is
    // not used. A renderer that cannot start tells the user in a message box
    // of `messageBoxes` (the application's window system; none when null)
    // before it throws. Defined by the renderer factory, which links the back ends.
    static void Create(RCPtr<LRenderer>& renderer, int32_t kind, const RectL& clientRect, WindowHandle window,
                       Platform::Ui::WindowSystem* messageBoxes = nullptr);

    virtual int32_t GetType() const = 0;
    virtual HRESULT InitRenderContextInfo(const RectL& bounds, WindowHandle window, bool offscreen,
                                          RCPtr<LRenderContextInfo>& context) = 0;
    virtual int32_t SetViewport(const RectL& bounds);
    // No change when it is the stencil already set.
    virtual int32_t SetStencil(const ConstRCPtr<LStencil>& stencil);

    // Pushes the context; a null context, or one already started anywhere on
    // the stack, throws "Runtime Error".
    virtual int32_t RenderStart(const ConstRCPtr<LRenderContextInfo>& context)
    {
        if (!context)
            ThrowError<std::runtime_error>({"Render context is NULL"});
        for (const RCPtr<LRenderContextInfo>& started : contexts_) {
            if (started.Get() == context.Get())
                ThrowError<std::runtime_error>({"Render context reentered."});
        }
        contexts_.push_back(RCPtr<LRenderContextInfo>(const_cast<LRenderContextInfo*>(context.Get())));
        return 0;
    }
    // Pops the context, which must be the innermost one started; otherwise
    // throws "Runtime Error" and leaves the stack as it is.
    virtual int32_t RenderFinish(const ConstRCPtr<LRenderContextInfo>& context)
    {
        if (contexts_.empty() || contexts_.back().Get() != context.Get())
            ThrowError<std::runtime_error>({"RenderFinish context does not match RenderStart context"});
        contexts_.pop_back();
        return 0;
    }

    // Geometry is in the coordinates of the current origin.
    virtual void DrawString(const WideString& text, const ConstRCPtr<LFont>& font, const PointL& position,
                            const RGBAColor& color) = 0;
    virtual void DrawRect(const RectL& rect, const RGBAColor& color, float lineWidth) = 0;
    // blend true draws the colour over the target, false replaces its pixels.
    virtual void FillRect(const RectL& rect, const RGBAColor& color, bool blend) = 0;
    virtual void FillAndDrawRect(const RectL& rect, const RGBAColor& fill, const RGBAColor& outline,
                                 float lineWidth) = 0;
    virtual void DrawColorRectList(const ColorRectListT<float>& list, const PointD& offset, bool useCache) = 0;
    virtual void DrawLine(const PointF& from, const PointF& to, const RGBAColor& color, float lineWidth) = 0;
    virtual void DrawLineSegments(PolylineT<float>& polyline, const RGBAColor& color, const PointF& offset,
                                  const PointF& scale, bool keepCached) = 0;
    virtual void DrawPolyline(PolylineT<float>& polyline, const RGBAColor& color, const PointF& offset,
                              const PointF& scale, bool keepCached) = 0;
    virtual void DrawPolygon(PolylineT<float>& polyline, const RGBAColor& color, const PointF& offset,
                             const PointF& scale, bool keepCached) = 0;
    virtual void FillPolygon(PolylineT<float>& polyline, const RGBAColor& color, const PointF& offset,
                             const PointF& scale, bool keepCached) = 0;
    virtual void DrawBitmap(const ConstRCPtr<LBitmap>& bitmap, const RectL& destination, int32_t resizeType) = 0;
    virtual HRESULT DrawRenderContextPart(const ConstRCPtr<LRenderContextInfo>& source, const PointL& destination,
                                          const RectL& sourceRect) = 0;
    virtual HRESULT ClearAndDrawRenderContext(const ConstRCPtr<LRenderContextInfo>& context,
                                              const PointL& position) = 0;

    // The state operations of the current (innermost started) context.
    // PushTranslate saves the state and moves the origin by the offset
    // rounded to whole pixels, keeping the clip where it was on the target.
    // It does nothing while no state is saved, and then neither does the
    // PopState that matches it.
    virtual void PushTranslate(const PointD& offset);
    // Saves the state, then sets the clip and moves the origin to the
    // bounds' corner; see the source for the steps.
    virtual void PushClip(const RectD& bounds, const RectD& clip, const ConstRCPtr<LStencil>& stencil, bool intersect);
    virtual void PushState();
    // Restores the last saved state through Translate, SetClipRect and
    // SetStencil, so a back end can follow with its device; nothing saved,
    // nothing happens.
    virtual void PopState();
    virtual void SetClipRect(const RectD& clip);
    // Moves the origin; the clip rectangle is not changed.
    virtual void Translate(const PointD& offset);

    // The innermost started context, or null.
    LRenderContextInfo* GetCurrentContext() const { return contexts_.empty() ? nullptr : contexts_.back().Get(); }
    size_t GetStartedCount() const { return contexts_.size(); }

protected:
    ~LRenderer() override = default;
    // What the GDI+ and OpenGL back ends do for FillAndDrawRect: fill (blended)
    // when the fill colour is visible, then outline when the outline is.
    void FillAndDrawRectThroughTable(const RectL& rect, const RGBAColor& fill, const RGBAColor& outline,
                                     float lineWidth);
    RenderState& CurrentState() { return GetCurrentContext()->GetState(); }
    // The current state's alpha, which carries the opacity of the control being drawn and the
    // weight of its look; 1 outside a frame. Colours and bitmaps are drawn faded by it.
    float StateAlpha() const
    {
        const LRenderContextInfo* context = GetCurrentContext();
        return context == nullptr ? 1.0f : context->GetState().alpha;
    }
    // The colour with its alpha multiplied by the state's.
    RGBAColor Faded(const RGBAColor& color) const
    {
        const float alpha = StateAlpha();
        if (alpha == 1.0f)
            return color;
        RGBAColor faded = color;
        faded.alpha *= alpha;
        return faded;
    }

private:
    std::vector<RCPtr<LRenderContextInfo>> contexts_;
};

// What a CAutoClip pushes.
struct ClipSpec {
    enum Flavor : int32_t { kState = 0, kClip = 1, kTranslate = 2 };
    int32_t flavor = kState;
    RectD bounds{};
    RectD clip{};
    ConstRCPtr<LStencil> stencil;
    bool intersect = false;
    PointD offset{};
};

// Pushes the state, a clip or a translation on construction and pops it on
// destruction, whatever the flavour, so the scope ends with the state it
// began with.
class CAutoClip {
public:
    CAutoClip(const RCPtr<LRenderer>& renderer, const ClipSpec& spec) : renderer_(renderer)
    {
        switch (spec.flavor) {
        case ClipSpec::kState:
            renderer_->PushState();
            break;
        case ClipSpec::kClip:
            renderer_->PushClip(spec.bounds, spec.clip, spec.stencil, spec.intersect);
            break;
        case ClipSpec::kTranslate:
            renderer_->PushTranslate(spec.offset);
            break;
        default:
            renderer_ = nullptr;
            ThrowError<std::runtime_error>({"Unknown PushClip flavor"});
        }
    }
    ~CAutoClip()
    {
        if (renderer_)
            renderer_->PopState();
    }
    CAutoClip(const CAutoClip&) = delete;
    CAutoClip& operator=(const CAutoClip&) = delete;

private:
    RCPtr<LRenderer> renderer_;
};

} // namespace HY
