// One line of text laid out in a font at a resolution: where every glyph
// goes and where every UTF-16 unit begins, the way drawing and measuring both
// see it. Glyphs advance by their unhinted widths (no grid fitting, as with
// the anti-alias rendering hint) without kerning; the line starts one sixth
// of an em from the left of its layout box and its baseline lies one cell
// ascent below the box's top, as GDI+'s default string format places it.
#pragma once

#include <cairo.h>

#include <string_view>
#include <vector>

#include "Platform/Gdiplus/CairoImage.h"
#include "Platform/Gdiplus/Font.h"

namespace Gdiplus {

struct CairoScaledFontRelease {
    void operator()(cairo_scaled_font_t* font) const noexcept { cairo_scaled_font_destroy(font); }
};
using CairoScaledFont = std::unique_ptr<cairo_scaled_font_t, CairoScaledFontRelease>;

struct TextLayout {
    CairoScaledFont scaledFont;
    std::vector<cairo_glyph_t> glyphs;
    // caret[i]: x where unit i begins, relative to the layout box; caret[n]
    // is the end of the text.
    std::vector<double> caret;
    double baseline = 0;   // below the box's top
    double lineHeight = 0; // the font's line spacing in pixels
    double padding = 0;

    // An empty layout (no scaled font) when the font is unusable.
    static TextLayout Make(const Font& font, std::u16string_view text, float dpi);
    // The same into an existing layout, whose vectors keep their room: a
    // caller that lays out line after line allocates only for a longer one.
    static void Make(TextLayout& layout, const Font& font, std::u16string_view text, float dpi);
};

} // namespace Gdiplus
