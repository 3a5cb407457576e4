// A snapshot of a bitmap prepared for fast unscaled drawing: its pixels are
// converted once to the premultiplied form Cairo composes from, so drawing it
// is one composition. Like GDI+'s, it knows nothing of the size or resize
// type a caller meant: a renderer that caches bitmaps by destination size
// must keep what else it needs in its own key.
#pragma once

#include "Platform/Gdiplus/Bitmap.h"
#include "Platform/Gdiplus/CairoImage.h"

namespace Gdiplus {

class Graphics;

class CachedBitmap {
public:
    // The graphics is where the snapshot will be drawn; GDI+ matches the
    // snapshot to its device, which an image target does not need.
    CachedBitmap(const Bitmap* bitmap, const Graphics* graphics);
    CachedBitmap(const CachedBitmap&) = delete;
    CachedBitmap& operator=(const CachedBitmap&) = delete;

    Status GetLastStatus() const { return lastStatus_; }
    INT GetWidth() const { return width_; }
    INT GetHeight() const { return height_; }
    cairo_surface_t* GetSurface() const { return surface_.get(); }

private:
    CairoSurface surface_;
    INT width_ = 0;
    INT height_ = 0;
    Status lastStatus_ = Ok;
};

} // namespace Gdiplus
