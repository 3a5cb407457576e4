/*
 * Copies a usable bitmap once into a premultiplied Cairo surface for later drawing; bad arguments
 * give InvalidParameter, a failed copy OutOfMemory, and both leave the surface null.
 */
#include "Platform/Gdiplus/CachedBitmap.h"

namespace Gdiplus {

CachedBitmap::CachedBitmap(const Bitmap* bitmap, const Graphics* graphics)
{
    if (bitmap == nullptr || graphics == nullptr || bitmap->GetLastStatus() != Ok || bitmap->GetWidth() == 0) {
        lastStatus_ = InvalidParameter;
        return;
    }
    width_ = static_cast<INT>(bitmap->GetWidth());
    height_ = static_cast<INT>(bitmap->GetHeight());
    surface_ = CopyToPremultiplied(*bitmap, Rect{0, 0, width_, height_});
    if (!surface_)
        lastStatus_ = OutOfMemory;
}

} // namespace Gdiplus
