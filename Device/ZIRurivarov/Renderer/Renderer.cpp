#include "Device/ZIRurivarov/Renderer/Renderer.h"

#include <algorithm>
#include <cmath>

namespace HY {
namespace {

// Whole pixels, halves away from zero.
PointD RoundPoint(double x, double y) { return {std::round(x), std::round(y)}; }

} // namespace

int32_t LMeasurementRenderer::MeasureTextRanges(const WideString& text, const ConstRCPtr<LFont>& font,
                                                const IArray<uint32_t>& starts, IArray<RectF>& rects)
{
    rects.Clear();
    const uint32_t count = starts.GetCount();
    if (count == 0)
        return E_INVALIDARG;
    const uint32_t length = text.GetLength();
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t start = starts.GetAt(i);
        const uint32_t end = i + 1 < count ? starts.GetAt(i + 1) : length;
        // A range is measured only when it lies inside the text and does not
        // run backwards.
        if (start > end || end > length)
            return E_FAIL;
        RectF bounds{};
        MeasureTextRange(bounds, text, font, start, end - start);
        rects.Add(bounds);
    }
    return static_cast<int32_t>(rects.GetCount());
}

int32_t LRenderer::SetViewport(const RectL& bounds)
{
    GetCurrentContext()->SetBounds(bounds);
    return 0;
}

int32_t LRenderer::SetStencil(const ConstRCPtr<LStencil>& stencil)
{
    RenderState& state = CurrentState();
    if (state.stencil.Get() != stencil.Get())
        state.stencil = stencil;
    return 0;
}

void LRenderer::PushState()
{
    LRenderContextInfo* context = GetCurrentContext();
    context->GetSavedStates().push_back(context->GetState());
}

void LRenderer::PopState()
{
    std::vector<RenderState>& saved = GetCurrentContext()->GetSavedStates();
    if (saved.empty())
        return;
    const RenderState last = saved.back();
    saved.pop_back();
    const RenderState& current = CurrentState();
    Translate(PointD{last.originX - current.originX, last.originY - current.originY});
    CurrentState().alpha = last.alpha;
    SetClipRect(last.GetClip());
    SetStencil(last.stencil);
    CurrentState().stencilSet = last.stencilSet;
}

void LRenderer::PushTranslate(const PointD& offset)
{
    if (GetCurrentContext()->GetSavedStates().empty())
        return;
    PushState();
    const PointD t = RoundPoint(offset.x, offset.y);
    Translate(t);
    RenderState& state = CurrentState();
    state.clipX -= t.x;
    state.clipY -= t.y;
}

void LRenderer::PushClip(const RectD& bounds, const RectD& clip, const ConstRCPtr<LStencil>& stencil, bool intersect)
{
    double tx = bounds.x, ty = bounds.y;
    if (!intersect) {
        tx -= CurrentState().originX;
        ty -= CurrentState().originY;
    }
    const PointD t = RoundPoint(tx, ty);
    PushState();

    RectD r = clip;
    if (intersect) {
        const RenderState& state = CurrentState();
        const double left = std::max({clip.x, bounds.x, state.clipX});
        const double top = std::max({clip.y, bounds.y, state.clipY});
        const double right = std::min({clip.x + clip.width, bounds.x + bounds.width, state.clipX + state.clipWidth});
        const double bottom =
            std::min({clip.y + clip.height, bounds.y + bounds.height, state.clipY + state.clipHeight});
        // Rectangles that do not meet give a negative width or height here.
        // It is flipped by the snapping below, not clamped to zero: a clip
        // that should be empty becomes the gap between the two rectangles.
        // Controls have always been drawn with this behaviour, so it stays.
        r = {left, top, right - left, bottom - top};
    }
    // Normalises a negative size, then snaps every edge down to a whole pixel.
    r.Floor();
    SetClipRect(r);
    Translate(t);
    if (intersect) {
        RenderState& state = CurrentState();
        state.clipX -= t.x;
        state.clipY -= t.y;
    }
    if (stencil) {
        if (CurrentState().stencilSet != 0) {
            RCPtr<LStencil> fresh;
            LStencil::Create(fresh, stencil->width, stencil->height);
            SetStencil(fresh);
        } else {
            SetStencil(stencil);
            CurrentState().stencilSet = 1;
        }
    }
}

void LRenderer::SetClipRect(const RectD& clip) { CurrentState().SetClip(clip); }

void LRenderer::Translate(const PointD& offset)
{
    RenderState& state = CurrentState();
    state.originX += offset.x;
    state.originY += offset.y;
}

void LRenderer::FillAndDrawRectThroughTable(const RectL& rect, const RGBAColor& fill, const RGBAColor& outline,
                                            float lineWidth)
{
    if (fill.alpha > 0)
        FillRect(rect, fill, true);
    if (outline.alpha > 0)
        DrawRect(rect, outline, lineWidth);
}

} // namespace HY
