// Measures a range of characters of a text as the OpenGL renderer lays the whole text out: a
// glyph processor that passes every character on to the renderer's own glyph processor (which
// caches the glyphs) and keeps the bounds of the characters inside the range only, and the
// pen's furthest reach before it, where a caret at the range's start stands.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/Renderer/FontRenderer/GlyphProcessor.h"

namespace HY {

class LGLTextRangeMeasure final : public LGlyphProcessor {
public:
    // The characters of text from first up to end (exclusive); the walk's glyphs go on to
    // next. The text must outlive the walk.
    void SetRange(const RCPtr<LGlyphProcessor>& next, const WideString* text, uint32_t first, uint32_t end);

    void Begin(const ConstRCPtr<LFont>& font, uint32_t flags) override;
    void End() override;
    uint16_t Query(SGlyphRecord& record) override;
    void Deliver(SGlyphRecord& record) override;
    // Left and right of the range's glyphs by their advances, top and bottom of their boxes
    // (both include the baseline); all zero when the range delivered no glyph.
    GlyphBounds& GetBounds(GlyphBounds& bounds) override;
    // Where the pen stood after the last glyph before the range (0 when there was none).
    float GetRangeStart() const { return before_; }
    bool HasGlyphs() const { return found_; }

private:
    // The place in the text of the character a record carries.
    uint32_t PositionOf(const SGlyphRecord& record);

    RCPtr<LGlyphProcessor> next_;
    const WideString* text_ = nullptr;
    uint32_t cursor_ = 0;
    uint32_t first_ = 0;
    uint32_t end_ = 0;
    GlyphBounds bounds_;
    float before_ = 0;
    bool found_ = false;
};

} // namespace HY
