// Owning handles for Cairo surfaces and patterns, and the copy of a bitmap's
// straight-alpha pixels into the premultiplied surface that Cairo draws from.
#pragma once

#include <cairo.h>

#include <memory>

#include "Platform/Gdiplus/Bitmap.h"

namespace Gdiplus {

struct CairoSurfaceRelease {
    void operator()(cairo_surface_t* surface) const noexcept { cairo_surface_destroy(surface); }
};
struct CairoPatternRelease {
    void operator()(cairo_pattern_t* pattern) const noexcept { cairo_pattern_destroy(pattern); }
};
struct CairoContextRelease {
    void operator()(cairo_t* cr) const noexcept { cairo_destroy(cr); }
};
using CairoSurface = std::unique_ptr<cairo_surface_t, CairoSurfaceRelease>;
using CairoPattern = std::unique_ptr<cairo_pattern_t, CairoPatternRelease>;
using CairoContext = std::unique_ptr<cairo_t, CairoContextRelease>;

// A new ARGB32 surface holding area of the bitmap, premultiplied; null when
// the area is empty or Cairo cannot make the surface. The caller keeps the
// area inside the bitmap.
CairoSurface CopyToPremultiplied(const Bitmap& bitmap, const Rect& area);

// Cairo's colour of a packed ARGB word, channels scaled to 0..1.
void SetSourceColor(cairo_t* cr, ARGB argb);
CairoPattern MakeColorPattern(ARGB argb);

} // namespace Gdiplus
