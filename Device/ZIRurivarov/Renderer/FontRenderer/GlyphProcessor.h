// What the font renderer hands each laid-out character to: a glyph processor
// says per character what it still needs (nothing once the character is
// cached), receives the character, and accumulates the bounds of a run. The
// OpenGL glyph renderer caches, draws and measures through it.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/Fonts/Font.h"
#include "Device/ZIRurivarov/Utilities/Graphics/PixelBuffer.h"

namespace HY {

// Bounds as four floats left, top, right, bottom.
struct GlyphBounds {
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;
};

class LGlyphProcessor : public virtual LRefCountedObject {
public:
    // Flags of a run.
    static constexpr uint32_t kAccumulateBounds = 2;
    static constexpr uint32_t kUploadAtOnce = 4;
    static constexpr uint32_t kDraw = 8;
    // What Query asks of the font renderer.
    static constexpr uint16_t kNeedGlyphIndex = 1;
    static constexpr uint16_t kNeedBoundingBox = 2;
    static constexpr uint16_t kNeedBitmap = 4;

    // A glyph box in whole pixels relative to the pen, y growing downwards.
    // Sixteen bits, so that glyphs of more than 127 pixels do not wrap.
    struct GlyphBox {
        int16_t left = 0;
        int16_t top = 0;
        int16_t right = 0;
        int16_t bottom = 0;
    };

    struct SGlyphRecord {
        int32_t index = 0;
        int32_t code = 0;
        float penX = 0;
        float penY = 0;
        GlyphBox box;
        // In 1/64 pixel.
        int16_t advanceX = 0;
        int16_t advanceY = 0;
        int32_t glyphIndex = 0;
        RCPtr<LPixelBuffer<unsigned char>> bitmap;
    };

    struct SCachedGlyph {
        int32_t id = 0; // the character code; 0 means no glyph
        int32_t glyphIndex = 0;
        GlyphBox box;
        int16_t advanceX = 0;
        int16_t advanceY = 0;
        uint16_t atlasX = 0;
        uint16_t atlasY = 0;
        int32_t GetUniqueID() const { return id; }
    };

    virtual void Begin(const ConstRCPtr<LFont>& font, uint32_t flags) = 0;
    virtual void End() = 0;
    virtual uint16_t Query(SGlyphRecord& record) = 0;
    virtual void Deliver(SGlyphRecord& record) = 0;
    virtual GlyphBounds& GetBounds(GlyphBounds& bounds) = 0;
};

} // namespace HY
