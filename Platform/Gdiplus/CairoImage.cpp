/*
 * Converts straight-alpha ARGB into what Cairo takes: a bitmap area into a premultiplied surface,
 * or one colour into a source or pattern.
 */
#include "Platform/Gdiplus/CairoImage.h"

#include "Platform/Gdiplus/PixelConversion.h"

namespace Gdiplus {

CairoSurface CopyToPremultiplied(const Bitmap& bitmap, const Rect& area)
{
    if (area.Width <= 0 || area.Height <= 0)
        return nullptr;
    CairoSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, area.Width, area.Height));
    // On failure Cairo returns an error surface, not null, so the status must be tested.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    cairo_surface_flush(surface.get());
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    // Cairo chooses this stride, in bytes; it may differ from the bitmap's.
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (INT y = 0; y < area.Height; ++y)
        PremultiplyRow(bitmap.Row(area.Y + y) + area.X, reinterpret_cast<uint32_t*>(data + y * stride), area.Width);
    // Pairs with the flush above: Cairo must be told that its pixels were changed directly.
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

void SetSourceColor(cairo_t* cr, ARGB argb)
{
    const Color color(argb);
    cairo_set_source_rgba(cr, color.GetR() / 255.0, color.GetG() / 255.0, color.GetB() / 255.0, color.GetA() / 255.0);
}

CairoPattern MakeColorPattern(ARGB argb)
{
    const Color color(argb);
    return CairoPattern(
        cairo_pattern_create_rgba(color.GetR() / 255.0, color.GetG() / 255.0, color.GetB() / 255.0, color.GetA() / 255.0));
}

} // namespace Gdiplus
