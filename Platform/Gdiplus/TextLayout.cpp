/*
 * Turns a string into positioned cairo glyphs and a table of caret positions. The second Make does
 * the work in the caller's layout; the first wraps it with a fresh one. It takes the metrics from
 * the font, builds an unhinted cairo font, then walks the text once, with one running x feeding
 * glyphs and carets alike.
 */
#include "Platform/Gdiplus/TextLayout.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

namespace Gdiplus {

TextLayout TextLayout::Make(const Font& font, std::u16string_view text, float dpi)
{
    TextLayout layout;
    Make(layout, font, text, dpi);
    return layout;
}

void TextLayout::Make(TextLayout& layout, const Font& font, std::u16string_view text, float dpi)
{
    // Cleared before any return, so a reused layout never shows the previous line.
    layout.scaledFont.reset();
    layout.glyphs.clear();
    layout.caret.clear();
    layout.baseline = layout.lineHeight = layout.padding = 0;
    const FontFace* face = font.GetFace();
    if (face == nullptr || font.GetLastStatus() != Ok)
        return;
    const double em = font.GetEmPixels(dpi);
    const FontDesignMetrics& metrics = face->GetMetrics();
    layout.padding = em / 6.0;
    layout.baseline = static_cast<double>(metrics.cellAscent) * em / metrics.emHeight;
    layout.lineHeight = font.GetHeight(dpi);

    cairo_matrix_t size, identity;
    cairo_matrix_init_scale(&size, em, em);
    cairo_matrix_init_identity(&identity);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    layout.scaledFont.reset(cairo_scaled_font_create(face->GetCairoFace(), &size, &identity, options));
    cairo_font_options_destroy(options);
    // Cairo reports failure through the returned object's status, not a null pointer. The metrics
    // set above remain in this case, but glyphs and carets stay empty.
    if (cairo_scaled_font_status(layout.scaledFont.get()) != CAIRO_STATUS_SUCCESS) {
        layout.scaledFont.reset();
        return;
    }

    layout.caret.resize(text.size() + 1);
    layout.glyphs.reserve(text.size());
    FT_Face ftFace = cairo_ft_scaled_font_lock_face(layout.scaledFont.get());
    double x = layout.padding;
    for (size_t i = 0; i < text.size(); ++i) {
        layout.caret[i] = x;
        char32_t code = text[i];
        // A surrogate pair is one glyph; its second unit begins where the
        // glyph ends.
        const bool pair = code >= 0xD800 && code < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                          text[i + 1] < 0xE000;
        // Units D83D DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. An unpaired surrogate keeps its
        // own value and takes one glyph.
        if (pair)
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        // Index 0 is the font's missing glyph, which still moves x by its advance.
        const unsigned long index = ftFace != nullptr ? FT_Get_Char_Index(ftFace, code) : 0;
        cairo_glyph_t glyph{index, x, layout.baseline};
        cairo_text_extents_t extents;
        cairo_scaled_font_glyph_extents(layout.scaledFont.get(), &glyph, 1, &extents);
        layout.glyphs.push_back(glyph);
        x += extents.x_advance;
        if (pair)
            layout.caret[++i] = x;
    }
    // For empty text this is the only entry, equal to the padding.
    layout.caret[text.size()] = x;
    if (ftFace != nullptr)
        cairo_ft_scaled_font_unlock_face(layout.scaledFont.get());
}

} // namespace Gdiplus
