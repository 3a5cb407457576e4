/*
 * Keeps 32-bit straight-alpha pixels and hands them out singly or by locked rectangle.
 * Construction or decoding sets size, stride and row pointer together; on failure the pointer
 * stays null, which the pixel methods check before touching a row. LockBits gives out either the
 * rows themselves or a premultiplied copy and records the rectangle, flags and format, from which
 * UnlockBits decides what to write back.
 */
#include "Platform/Gdiplus/Bitmap.h"

#include <cstring>
#include <new>

#include "Platform/Gdiplus/PixelConversion.h"
#include "Platform/Gdiplus/PngCodec.h"

namespace Gdiplus {

Bitmap::Bitmap(INT width, INT height, PixelFormat format)
{
    if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide ||
        format != PixelFormat32bppARGB) {
        lastStatus_ = InvalidParameter;
        return;
    }
    try {
        // Both sides are widened before the multiplication so that the product is not formed in 32
        // bits. The size members are set only after this succeeds, so a failed bitmap reports 0 by
        // 0.
        owned_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    } catch (const std::bad_alloc&) {
        lastStatus_ = OutOfMemory;
        return;
    }
    width_ = width;
    height_ = height;
    stride_ = width * 4;
    scan0_ = reinterpret_cast<BYTE*>(owned_.data());
}

Bitmap::Bitmap(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0)
{
    // Rows run downward only: a negative stride (bottom-up rows) is not used
    // by the framework and is refused.
    if (width <= 0 || height <= 0 || format != PixelFormat32bppARGB || scan0 == nullptr ||
        stride < int64_t{width} * 4 || reinterpret_cast<uintptr_t>(scan0) % 4 != 0 || stride % 4 != 0) {
        // A width of 3 needs a stride of at least 12. Address and stride must be multiples of 4
        // because rows are read as uint32_t.
        lastStatus_ = InvalidParameter;
        return;
    }
    // owned_ stays empty, so destroying the bitmap leaves the caller's memory alone.
    width_ = width;
    height_ = height;
    stride_ = stride;
    scan0_ = scan0;
}

Bitmap::~Bitmap() = default;

std::unique_ptr<Bitmap> Bitmap::FromMemory(std::span<const uint8_t> bytes)
{
    // The default constructor is private, which rules out std::make_unique.
    std::unique_ptr<Bitmap> bitmap(new Bitmap());
    DecodedImage image;
    bitmap->lastStatus_ = DecodePng(bytes, image);
    if (bitmap->lastStatus_ != Ok)
        return bitmap;
    bitmap->owned_ = std::move(image.pixels);
    bitmap->width_ = image.width;
    bitmap->height_ = image.height;
    bitmap->stride_ = image.width * 4;
    // Taken from owned_ after the move, so that it points at the storage the bitmap now holds.
    bitmap->scan0_ = reinterpret_cast<BYTE*>(bitmap->owned_.data());
    return bitmap;
}

Status Bitmap::LockBits(const Rect* rect, UINT flags, PixelFormat format, BitmapData* data)
{
    if (data == nullptr || scan0_ == nullptr)
        return InvalidParameter;
    const Rect area = rect != nullptr ? *rect : Rect{0, 0, width_, height_};
    // In 64 bits, so that a rectangle reaching past the end of the 32-bit
    // range is refused rather than wrapped into the bitmap.
    if (area.Width <= 0 || area.Height <= 0 || area.X < 0 || area.Y < 0 ||
        int64_t{area.X} + area.Width > width_ || int64_t{area.Y} + area.Height > height_)
        return InvalidParameter;
    if ((flags & (ImageLockModeRead | ImageLockModeWrite)) == 0)
        return InvalidParameter;
    if (format != PixelFormat32bppARGB && format != PixelFormat32bppPARGB)
        return InvalidParameter;
    // There is one set of lock fields and one copy, which a second lock would overwrite.
    if (locked_)
        return WrongState;

    data->Width = static_cast<UINT>(area.Width);
    data->Height = static_cast<UINT>(area.Height);
    data->PixelFormat = format;
    data->Reserved = 0;
    if (format == PixelFormat32bppARGB) {
        data->Stride = stride_;
        // Row gives a uint32_t pointer, so adding X steps by pixels. The stride stays that of the
        // whole bitmap, since the rows of a smaller rectangle lie just as far apart.
        data->Scan0 = Row(area.Y) + area.X;
    } else {
        try {
            lockCopy_.resize(static_cast<size_t>(area.Width) * area.Height);
        } catch (const std::bad_alloc&) {
            return OutOfMemory;
        }
        // Filled for write-only locks too: UnlockBits writes the whole rectangle back, so pixels
        // the caller leaves alone must hold their real values.
        for (INT y = 0; y < area.Height; ++y)
            PremultiplyRow(Row(area.Y + y) + area.X, lockCopy_.data() + static_cast<size_t>(y) * area.Width,
                           area.Width);
        data->Stride = area.Width * 4;
        data->Scan0 = lockCopy_.data();
    }
    // Set only once nothing can fail any more, so a refused call leaves no lock behind.
    locked_ = true;
    lockRect_ = area;
    lockFlags_ = flags;
    lockFormat_ = format;
    return Ok;
}

Status Bitmap::UnlockBits(BitmapData* data)
{
    if (!locked_)
        return WrongState;
    if (data == nullptr)
        return InvalidParameter;
    // A direct lock has already changed the bitmap, and a read-only copy is dropped. The recorded
    // rectangle places the rows: with Y 10, copy row 2 goes to bitmap row 12.
    if (lockFormat_ == PixelFormat32bppPARGB && (lockFlags_ & ImageLockModeWrite) != 0) {
        for (INT y = 0; y < lockRect_.Height; ++y)
            UnpremultiplyRow(lockCopy_.data() + static_cast<size_t>(y) * lockRect_.Width,
                             Row(lockRect_.Y + y) + lockRect_.X, lockRect_.Width);
    }
    lockCopy_.clear();
    locked_ = false;
    data->Scan0 = nullptr;
    return Ok;
}

Status Bitmap::GetPixel(INT x, INT y, Color* color) const
{
    if (color == nullptr || scan0_ == nullptr || x < 0 || y < 0 || x >= width_ || y >= height_)
        return InvalidParameter;
    color->SetValue(Row(y)[x]);
    return Ok;
}

Status Bitmap::SetPixel(INT x, INT y, const Color& color)
{
    if (scan0_ == nullptr || x < 0 || y < 0 || x >= width_ || y >= height_)
        return InvalidParameter;
    Row(y)[x] = color.GetValue();
    return Ok;
}

Status Bitmap::SaveToPng(std::vector<uint8_t>& png) const
{
    if (scan0_ == nullptr)
        return InvalidParameter;
    return EncodePng(width_, height_, stride_, scan0_, png);
}

} // namespace Gdiplus
