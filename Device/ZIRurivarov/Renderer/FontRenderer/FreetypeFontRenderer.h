// The font renderer over FreeType: a font becomes a face at a size through
// FreeType's cache manager (faces opened from the scanned font files), a
// string is laid out with advances and kerning, and only the glyphs the
// processor does not hold yet are rasterised.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CACHE_H

#include "Device/ZIRurivarov/Renderer/FontRenderer/FontRenderer.h"

namespace HY {

class LFreetypeFontRenderer : public LFontRenderer {
public:
    // Scans the fonts folder and starts FreeType; without FreeType no text
    // is measured or drawn.
    LFreetypeFontRenderer(const RCPtr<LGlyphProcessor>& first, const RCPtr<LGlyphProcessor>& second);
    ~LFreetypeFontRenderer() override;

    HRESULT GetFontMetrics(const ConstRCPtr<LFont>& font, int32_t& lineHeight, int32_t& ascent,
                           int32_t& descent) override;
    int32_t RenderGlyphs(const WideString& text, const ConstRCPtr<LFont>& font,
                         const RCPtr<LGlyphProcessor>& processor, int32_t start, float widthLimit,
                         uint32_t flags) override;

private:
    FT_Size LookupSize(const ConstRCPtr<LFont>& font);
    static FT_Error RequestFace(FTC_FaceID faceID, FT_Library library, FT_Pointer data, FT_Face* face);

    FT_Library library_ = nullptr;
    FTC_Manager manager_ = nullptr;
};

} // namespace HY
