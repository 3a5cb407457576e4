// The interface through which the OpenGL renderer measures and draws text:
// font metrics, and a glyph walk that lays a string out and hands each
// character to a glyph processor.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/Renderer/FontRenderer/GlyphProcessor.h"
#include "Device/ZIRurivarov/Utilities/Storage/Geometry.h"

namespace HY {

class LFontRenderer : public virtual LRefCountedObject {
public:
    // Both references are to the processor the renderer walks text with; the
    // operations use the second.
    LFontRenderer(const RCPtr<LGlyphProcessor>& first, const RCPtr<LGlyphProcessor>& second)
        : firstProcessor_(first), processor_(second)
    {
    }

    // x, y, width, height of the text drawn at the origin, from the top of
    // the font's ascent to the bottom of its descent at least.
    virtual RectF& MeasureText(RectF& bounds, const WideString& text, const ConstRCPtr<LFont>& font);
    virtual HRESULT GetFontMetrics(const ConstRCPtr<LFont>& font, int32_t& lineHeight, int32_t& ascent,
                                   int32_t& descent) = 0;
    // Returns the number of characters processed.
    virtual int32_t RenderGlyphs(const WideString& text, const ConstRCPtr<LFont>& font,
                                 const RCPtr<LGlyphProcessor>& processor, int32_t start, float widthLimit,
                                 uint32_t flags) = 0;
    virtual GlyphBounds& GetGlyphBounds(GlyphBounds& bounds);

    const RCPtr<LGlyphProcessor>& GetGlyphProcessor() const { return processor_; }

protected:
    ~LFontRenderer() override = default;

private:
    RCPtr<LGlyphProcessor> firstProcessor_;
    RCPtr<LGlyphProcessor> processor_;
};

} // namespace HY
