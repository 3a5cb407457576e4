/*
 * Measures text by running the glyph walk into the stored processor and reading back its box,
 * stretched vertically to cover the font's ascent and descent.
 */
#include "Device/ZIRurivarov/Renderer/FontRenderer/FontRenderer.h"

#include <algorithm>

namespace HY {

RectF& LFontRenderer::MeasureText(RectF& bounds, const WideString& text, const ConstRCPtr<LFont>& font)
{
    RenderGlyphs(text, font, processor_, 0, 0.0f, 3);
    GlyphBounds box;
    GetGlyphBounds(box);
    const float ascent = static_cast<float>(font->GetAscent());
    const float descent = static_cast<float>(font->GetDescent());
    bounds.x = box.left;
    bounds.y = std::min(box.top, ascent);
    // The right edge is inclusive: left 2 and right 9 give a width of 8.
    bounds.width = box.right + 1.0f - box.left;
    bounds.height = std::max(box.bottom, descent) - bounds.y;
    return bounds;
}

GlyphBounds& LFontRenderer::GetGlyphBounds(GlyphBounds& bounds)
{
    if (!processor_) {
        bounds = GlyphBounds{};
        return bounds;
    }
    return processor_->GetBounds(bounds);
}

} // namespace HY
