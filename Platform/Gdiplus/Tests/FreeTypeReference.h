// The reference text extents are checked against: FreeType's own unscaled
// advance widths of a font file, summed and scaled to a pixel size, without
// going through the layer's layout.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <string_view>

#include "Platform/Gdiplus/FontFace.h"

namespace Gdiplus::Testing {

inline double FreeTypeAdvance(const FontFace& face, std::u16string_view text, double pixels)
{
    FT_Library library = nullptr;
    FT_Init_FreeType(&library);
    FT_Face ft = nullptr;
    double advance = 0;
    if (FT_New_Face(library, face.GetFile().c_str(), 0, &ft) == 0) {
        for (char16_t c : text) {
            FT_Load_Char(ft, c, FT_LOAD_NO_SCALE);
            advance += ft->glyph->metrics.horiAdvance * pixels / ft->units_per_EM;
        }
        FT_Done_Face(ft);
    }
    FT_Done_FreeType(library);
    return advance;
}

} // namespace Gdiplus::Testing
