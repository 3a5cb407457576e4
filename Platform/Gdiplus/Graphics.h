// Drawing into a bitmap, GDI+'s Graphics over Cairo. Each call copies the
// pixels it may touch into a premultiplied Cairo surface, draws there, and
// writes back only the pixels whose premultiplied value changed, so pixels a
// drawing leaves alone keep their straight alpha exactly. The world transform
// is a translation, which is all the framework's renderers set.
#pragma once

#include <functional>
#include <memory>

#include "Platform/Gdiplus/Bitmap.h"
#include "Platform/Gdiplus/Brush.h"
#include "Platform/Gdiplus/CachedBitmap.h"

namespace Gdiplus {

class Graphics {
public:
    explicit Graphics(Bitmap* target);
    static std::unique_ptr<Graphics> FromImage(Bitmap* target) { return std::make_unique<Graphics>(target); }
    Graphics(const Graphics&) = delete;
    Graphics& operator=(const Graphics&) = delete;

    Status GetLastStatus() const { return lastStatus_; }

    // Off (None, HighSpeed, Default): edges fall on whole pixels, a pixel
    // being in or out by its centre as in GDI+; on (AntiAlias, HighQuality):
    // Cairo's coverage antialiasing, whose edge pixels may differ from GDI+'s
    // by a few steps of coverage.
    Status SetSmoothingMode(SmoothingMode mode);
    // Nearest neighbour, bilinear (Default, LowQuality, Bilinear), Cairo's
    // "good" filter for HighQualityBilinear and its "best" for Bicubic,
    // HighQuality and HighQualityBicubic. Unscaled drawing at whole pixels is
    // an exact copy in every mode, as in GDI+. Scaled, nearest neighbour and
    // bilinear sample the same grid with the same weights as GDI+'s, so
    // they agree to a step of rounding; the high-quality filters are Cairo's
    // own kernels, not GDI+'s prefiltered bicubic, and differ from it most at
    // sharp edges (a different blur and ringing, up to a large part of the
    // edge's contrast in the pixels next to it).
    Status SetInterpolationMode(InterpolationMode mode);
    // None, Default and HighSpeed put pixel centres on whole coordinates, as
    // GDI+ does, by moving the sampling grid of scaled images; Half and
    // HighQuality on the halves, which is Cairo's own model.
    Status SetPixelOffsetMode(PixelOffsetMode mode);
    Status SetCompositingMode(CompositingMode mode);
    SmoothingMode GetSmoothingMode() const { return smoothing_; }
    InterpolationMode GetInterpolationMode() const { return interpolation_; }
    PixelOffsetMode GetPixelOffsetMode() const { return pixelOffset_; }
    CompositingMode GetCompositingMode() const { return compositing_; }

    Status TranslateTransform(float dx, float dy);
    Status ResetTransform();

    // Every pixel becomes the colour, straight as given.
    Status Clear(const Color& color);

    // A solid brush with SourceCopy at whole pixels writes the colour itself
    // (exact); every other fill goes through Cairo. Where the result is
    // translucent, storing it with straight alpha costs up to 255 / (2 *
    // alpha) steps per colour channel against GDI+'s own rounding.
    Status FillRectangle(const Brush* brush, INT x, INT y, INT width, INT height);
    Status FillRectangle(const Brush* brush, const RectF& rect);

    // Unscaled, top-left at (x, y). Opaque pixels, and any pixel drawn with
    // SourceCopy over an opaque one, arrive exactly; a result that stays
    // translucent is stored within 255 / (2 * alpha) steps of GDI+'s.
    Status DrawImage(const Bitmap* image, INT x, INT y);
    // The source rectangle scaled into the destination. Outside the source
    // rectangle the filter sees the edge pixels repeated; GDI+ sees
    // transparency there, so its outermost half pixel of a scaled image fades
    // where this one does not.
    Status DrawImage(const Bitmap* image, const Rect& destination, INT srcX, INT srcY, INT srcWidth, INT srcHeight,
                     Unit unit);
    Status DrawImage(const Bitmap* image, const RectF& destination, float srcX, float srcY, float srcWidth,
                     float srcHeight, Unit unit);

    // Unscaled at a whole-pixel position; only the translation applies, and
    // its fraction is dropped. The snapshot is premultiplied, so a translucent
    // pixel of it lands within 255 / (2 * alpha) steps of the bitmap's own.
    Status DrawCachedBitmap(const CachedBitmap* cached, INT x, INT y);

private:
    using Painter = std::function<void(cairo_t*)>;
    // Runs paint on a premultiplied copy of the target pixels inside bounds
    // (device coordinates, grown to whole pixels and cut to the target).
    Status Paint(double left, double top, double right, double bottom, const Painter& paint);
    void ApplyState(cairo_t* cr) const;
    Status Remember(Status status)
    {
        lastStatus_ = status;
        return status;
    }

    Bitmap* target_;
    Status lastStatus_ = Ok;
    SmoothingMode smoothing_ = SmoothingModeDefault;
    InterpolationMode interpolation_ = InterpolationModeDefault;
    PixelOffsetMode pixelOffset_ = PixelOffsetModeDefault;
    CompositingMode compositing_ = CompositingModeSourceOver;
    float translateX_ = 0;
    float translateY_ = 0;
};

} // namespace Gdiplus
