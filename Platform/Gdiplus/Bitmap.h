// A GDI+ bitmap of 32-bit ARGB pixels with straight alpha, either owning its
// memory or laid over memory its caller keeps alive. Pixels are reached with
// LockBits (rectangle checked, one lock at a time) or GetPixel/SetPixel;
// Graphics draws into it through Cairo.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Platform/Gdiplus/GdiplusTypes.h"

namespace Gdiplus {

class Bitmap {
public:
    // An owned, zero-filled (transparent black) bitmap. Only 32bppARGB is
    // kept; another format, or a side not above 0, leaves GetLastStatus
    // InvalidParameter and an empty bitmap.
    Bitmap(INT width, INT height, PixelFormat format = PixelFormat32bppARGB);
    // A bitmap over the caller's rows; the caller keeps them alive and in
    // place for the bitmap's life. Nothing is copied.
    Bitmap(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0);
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;
    ~Bitmap();

    // Decodes an encoded image (PNG) from memory. The result is never null;
    // its GetLastStatus tells whether the decoding worked.
    static std::unique_ptr<Bitmap> FromMemory(std::span<const uint8_t> bytes);

    Status GetLastStatus() const { return lastStatus_; }
    UINT GetWidth() const { return static_cast<UINT>(width_); }
    UINT GetHeight() const { return static_cast<UINT>(height_); }
    PixelFormat GetPixelFormat() const { return PixelFormat32bppARGB; }

    // rect null means the whole bitmap; otherwise it must lie inside the
    // bitmap with both sides above 0. Format 32bppARGB hands out the pixels
    // themselves; 32bppPARGB a premultiplied copy that UnlockBits writes back
    // when the lock was for writing. A second lock before UnlockBits fails
    // with WrongState.
    Status LockBits(const Rect* rect, UINT flags, PixelFormat format, BitmapData* data);
    Status UnlockBits(BitmapData* data);

    // InvalidParameter outside the bitmap.
    Status GetPixel(INT x, INT y, Color* color) const;
    Status SetPixel(INT x, INT y, const Color& color);

    // The image as PNG bytes, straight alpha as stored.
    Status SaveToPng(std::vector<uint8_t>& png) const;

    // Direct row access for the drawing code of this layer.
    uint32_t* Row(INT y) const { return reinterpret_cast<uint32_t*>(scan0_ + static_cast<intptr_t>(y) * stride_); }
    INT GetStride() const { return stride_; }
    bool IsLocked() const { return locked_; }

private:
    Bitmap() = default;

    INT width_ = 0;
    INT height_ = 0;
    INT stride_ = 0;
    BYTE* scan0_ = nullptr;
    std::vector<uint32_t> owned_;
    Status lastStatus_ = Ok;

    // The lock in progress.
    bool locked_ = false;
    Rect lockRect_{};
    UINT lockFlags_ = 0;
    PixelFormat lockFormat_ = 0;
    std::vector<uint32_t> lockCopy_;
};

} // namespace Gdiplus
