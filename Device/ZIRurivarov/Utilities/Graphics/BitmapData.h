// Direct access to the pixels of a bitmap: either a lock on a bitmap's GDI+
// image, held from construction to destruction, or a pixel buffer of its own
// (filled bitmaps and writable copies keep their memory this way).
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/Utilities/Graphics/PixelBuffer.h"
#include "Platform/Gdiplus/GdiplusTypes.h"

namespace HY {

class LBitmap;

class LBitmapData : public IPixelBuffer<int32_t>, public virtual LRefCountedObject {
public:
    // Locks the bitmap's rectangle of its GDI+ image in 32-bit ARGB with the
    // lock mode. Locking takes no pixel buffer: one given throws "Domain
    // Error". A lock that GDI+ refuses leaves an empty record (width, height
    // and stride 0, no pixels).
    LBitmapData(const RCPtr<LBitmap>& bitmap, uint32_t lockMode, const RCPtr<LPixelBuffer<int32_t>>& buffer = nullptr);
    // Owns the pixel buffer; every accessor forwards to it.
    explicit LBitmapData(const RCPtr<LPixelBuffer<int32_t>>& buffer);
    ~LBitmapData() override;

    int32_t GetWidth() const override;
    int32_t GetHeight() const override;
    int32_t GetStride() const override;
    using IPixelBuffer<int32_t>::GetPixelAddress;
    // Locked: first pixel + y * stride + x * 4, unchecked (the caller stays
    // inside the locked rectangle). Owning: the buffer's checked address.
    int32_t* GetPixelAddress(int32_t x, int32_t y) override;
    bool IsLocked() const { return locked_; }
    const RCPtr<LPixelBuffer<int32_t>>& GetPixelBuffer() const { return buffer_; }

private:
    RCPtr<LBitmap> bitmap_;
    Gdiplus::BitmapData lock_{};
    bool locked_ = false;
    RCPtr<LPixelBuffer<int32_t>> buffer_;
};

} // namespace HY
