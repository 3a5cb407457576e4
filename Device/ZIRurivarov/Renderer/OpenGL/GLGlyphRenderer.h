// Draws text from glyph atlases: one 8-bit coverage image per font, 512
// pixels wide, into which each character is rasterised once and from which it
// is drawn as a textured quad. At most 16 fonts keep atlases; the least
// recently used one gives way.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "Device/ZIRurivarov/Renderer/FontRenderer/GlyphProcessor.h"
#include "Device/ZIRurivarov/Renderer/OpenGL/GLTexture.h"
#include "Device/ZIRurivarov/Renderer/PurgableObjectCache.h"

namespace HY {

class LGLGlyphRenderer : public LGlyphProcessor {
public:
    static constexpr int32_t kAtlasWidth = 512;
    static constexpr int32_t kMaxAtlasHeight = 16384;
    static constexpr int32_t kFontCapacity = 16;

    // The atlas of one font, uploaded into the texture it is.
    class LCachedFont : public LGLTexture {
    public:
        explicit LCachedFont(const ConstRCPtr<LFont>& font) : font_(font) {}
        ~LCachedFont() override;

        // Makes room for a cell of w x h at the cursor, opening a row or
        // growing the atlas as needed; false when even an emptied atlas has
        // no room for it.
        bool ReserveCell(int32_t w, int32_t h);
        void CopyGlyph(const LPixelBuffer<unsigned char>& bitmap, int32_t x, int32_t y);
        void UploadAtlas();

        const ConstRCPtr<LFont>& GetFont() const { return font_; }
        int32_t GetCursorX() const { return cursorX_; }
        int32_t GetRowY() const { return rowY_; }
        int32_t GetRowHeight() const { return rowHeight_; }
        const RCPtr<LPixelBuffer<unsigned char>>& GetAtlas() const { return atlas_; }
        // x, y, width, height; all zero when unchanged since the last upload.
        const float* GetChangedArea() const { return changedArea_; }
        std::unordered_map<int32_t, SCachedGlyph>& GetGlyphs() { return glyphs_; }
        void AdvanceCursor(int32_t w) { cursorX_ += w; }

    private:
        void Grow(int32_t height);
        void Restart();

        ConstRCPtr<LFont> font_;
        int32_t cursorX_ = 0;
        int32_t rowY_ = 0;
        int32_t rowHeight_ = 0;
        RCPtr<LPixelBuffer<unsigned char>> atlas_;
        float changedArea_[4] = {0, 0, 0, 0};
        std::unordered_map<int32_t, SCachedGlyph> glyphs_;
    };

    static RCPtr<LGLGlyphRenderer> Create() { return RCPtr<LGLGlyphRenderer>(new LGLGlyphRenderer()); }

    void Begin(const ConstRCPtr<LFont>& font, uint32_t flags) override;
    void End() override;
    uint16_t Query(SGlyphRecord& record) override;
    void Deliver(SGlyphRecord& record) override;
    GlyphBounds& GetBounds(GlyphBounds& bounds) override;

    static RCPtr<LCachedFont> CreateCachedFont(const ConstRCPtr<LFont>& font);
    // The atlas of a font, or null when the cache holds none.
    LCachedFont* FindCachedFont(const ConstRCPtr<LFont>& font);

private:
    LGLGlyphRenderer() = default;

    // Keyed by the font's unique id, which is never reused, so an atlas can never be found again
    // for another font.
    PurgableObjectCache<LCachedFont, ConstRCPtr<LFont>, int32_t, &LFont::GetUniqueID> fontCache_{kFontCapacity};
    RCPtr<LCachedFont> currentFont_;
    SCachedGlyph currentGlyph_;
    GlyphBounds bounds_;
    uint32_t flags_ = 0;
};

} // namespace HY
