// The framework's image: a reference-counted rectangle of 32-bit ARGB pixels
// held by a GDI+ bitmap. Images loaded by name are decoded once and kept in a
// process-wide registry; sub-bitmaps show a part of their root's pixels;
// colorizers tint copies of them.
#pragma once

#include <cstdint>
#include <memory>

#include "Device/ZIRurivarov/Utilities/Graphics/BitmapData.h"
#include "Device/ZIRurivarov/Utilities/Graphics/Colorizer.h"
#include "Device/ZIRurivarov/Utilities/Graphics/RGBAColor.h"
#include "Device/ZIRurivarov/Utilities/Storage/Geometry.h"
#include "Platform/Gdiplus/Bitmap.h"

namespace HY {

class LBitmap : public virtual LRefCountedObject {
public:
    // The root bitmap of an image file or of an embedded "::" resource, from
    // the registry or newly decoded; null when it cannot be loaded. Never
    // throws.
    static RCPtr<LBitmap> LoadNamedBitmap(const WideString& name);
    // A width and height above 0, or "Runtime Error". Every pixel is the
    // colour's packed ARGB word; the GDI+ image lies on the same memory.
    static RCPtr<LBitmap> CreateFilledBitmap(const SizeL& size, const RGBAColor& color);
    // The start colour, then a linear gradient from start to end point drawn
    // over it, repeating beyond the points. A radial gradient throws "Domain
    // Error": it is not supported.
    static RCPtr<LBitmap> CreateGradientFilledBitmap(const SizeL& size, const RGBAColor& startColor,
                                                     const RGBAColor& endColor, const PointL& start,
                                                     const PointL& end, bool radial);
    // The colorizer's fill with its colours' alpha multiplied by alpha.
    static RCPtr<LBitmap> CreateColorizedBitmap(const ConstRCPtr<IColorizer>& colorizer, float alpha,
                                                const SizeL& size);
    // Tints a writable copy of bitmap (or of mask): a solid colorizer moves
    // each pixel's colour toward its own by alpha times its alpha and keeps
    // the pixel's alpha; a gradient one is drawn over the copy. Without either
    // image this is CreateColorizedBitmap; both at once throw "Domain Error".
    static RCPtr<LBitmap> ApplyColorizer(const ConstRCPtr<IColorizer>& colorizer, float alpha, const SizeL& size,
                                         const ConstRCPtr<LBitmap>& bitmap, const ConstRCPtr<LBitmap>& mask);

    // The part (relative to this bitmap) of the same root; a width or height
    // of 0 or less means the whole of this bitmap. Not clipped to the image.
    RCPtr<LBitmap> CreateSubBitmap(const RectL& rect) const;
    // An independent root with its own copy of the pixels this bitmap shows.
    RCPtr<LBitmap> GetWriteable() const;
    // The pixel at (x, y) of this bitmap, each byte / 255; transparent black
    // where the image has no pixel.
    RGBAColor GetPixel(int32_t x, int32_t y) const;
    // A read lock on the root's whole image.
    RCPtr<LBitmapData> LockBitmapData() const;

    WideString GetFileName() const;
    Gdiplus::Bitmap* GetGdiplusBitmap() const;
    const RectL& GetRect() const { return rect_; }
    int32_t GetWidth() const { return rect_.width; }
    int32_t GetHeight() const { return rect_.height; }
    const RCPtr<LBitmap>& GetParent() const { return parent_; }
    const ConstRCPtr<IColorizer>& GetColorizer() const { return colorizer_; }
    const RCPtr<LBitmapData>& GetPixelData() const { return pixelData_; }

    StringableText ToString() const override;
    HRESULT ReleaseInternalReferences() override;

    // Bitmaps in the registry now (tests and diagnostics).
    static size_t GetRegisteredCount();

protected:
    ~LBitmap() override;

private:
    LBitmap() = default;
    // A root owning a zero-filled pixel buffer of the size, with its GDI+
    // image on the buffer's memory.
    static RCPtr<LBitmap> CreateOwningRoot(int32_t width, int32_t height);

    RectL rect_{};
    RCPtr<LBitmap> parent_;
    WideString name_;
    WideString registryKey_;
    RCPtr<LBitmapData> pixelData_;
    ConstRCPtr<IColorizer> colorizer_;
    // Declared after the pixel data, so it is destroyed first: an image may
    // lie on the pixel data's memory.
    std::unique_ptr<Gdiplus::Bitmap> image_;
};

} // namespace HY
