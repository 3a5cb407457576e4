/*
 * Serves pixels from one of two sources, a GDI+ lock or an owned buffer; the accessors test
 * buffer_ first and otherwise read the lock record.
 */
#include "Device/ZIRurivarov/Utilities/Graphics/BitmapData.h"

#include "Device/ZIRurivarov/Utilities/Graphics/Bitmap.h"

namespace HY {

LBitmapData::LBitmapData(const RCPtr<LBitmap>& bitmap, uint32_t lockMode, const RCPtr<LPixelBuffer<int32_t>>& buffer)
    : bitmap_(bitmap)
{
    if (buffer)
        ThrowError<std::domain_error>();
    Gdiplus::Bitmap* image = bitmap ? bitmap->GetGdiplusBitmap() : nullptr;
    if (image == nullptr)
        return;
    const RectL& rect = bitmap->GetRect();
    const Gdiplus::Rect area{rect.x, rect.y, rect.width, rect.height};
    locked_ = image->LockBits(&area, lockMode, Gdiplus::PixelFormat32bppARGB, &lock_) == Gdiplus::Ok;
    // Clearing the record after a refused lock keeps width, height and stride at 0, whatever
    // LockBits wrote.
    if (!locked_)
        lock_ = {};
}

LBitmapData::LBitmapData(const RCPtr<LPixelBuffer<int32_t>>& buffer) : buffer_(buffer) {}

LBitmapData::~LBitmapData()
{
    // Only a successful lock is given back; bitmap_ is still held here, since members are
    // destroyed after this body.
    if (locked_)
        bitmap_->GetGdiplusBitmap()->UnlockBits(&lock_);
}

int32_t LBitmapData::GetWidth() const
{
    return buffer_ ? buffer_->GetWidth() : static_cast<int32_t>(lock_.Width);
}

int32_t LBitmapData::GetHeight() const
{
    return buffer_ ? buffer_->GetHeight() : static_cast<int32_t>(lock_.Height);
}

int32_t LBitmapData::GetStride() const { return buffer_ ? buffer_->GetStride() : lock_.Stride; }

int32_t* LBitmapData::GetPixelAddress(int32_t x, int32_t y)
{
    if (buffer_)
        return buffer_->GetPixelAddress(x, y);
    if (!locked_)
        return nullptr;
    // Scan0 is the locked rectangle's corner, so x and y count from there: with stride 40, (2, 3)
    // lies 3 * 40 + 2 * 4 = 128 bytes on.
    return reinterpret_cast<int32_t*>(static_cast<char*>(lock_.Scan0) + static_cast<intptr_t>(y) * lock_.Stride +
                                      static_cast<intptr_t>(x) * 4);
}

} // namespace HY
