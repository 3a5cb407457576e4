// The brushes a Graphics fills with: one colour, a linear gradient between two
// points, or a texture cut from a bitmap. Each turns itself into the Cairo
// pattern that paints the same colours in world coordinates.
#pragma once

#include "Platform/Gdiplus/CairoImage.h"
#include "Platform/Gdiplus/GdiplusTypes.h"

namespace Gdiplus {

class Brush {
public:
    virtual ~Brush() = default;
    Status GetLastStatus() const { return lastStatus_; }
    // The pattern for one fill, or null when the brush is not usable.
    virtual CairoPattern CreatePattern() const = 0;
    // Makes the brush the source of cr; false when the brush is not usable.
    virtual bool SetSource(cairo_t* cr) const;

protected:
    Status lastStatus_ = Ok;
};

// Cairo keeps the colour as premultiplied 16-bit channels and renders it to
// 8 bits; a translucent colour may come out one step away from GDI+'s.
class SolidBrush : public Brush {
public:
    explicit SolidBrush(const Color& color) : color_(color) {}
    Color GetColor() const { return color_; }
    CairoPattern CreatePattern() const override;
    // Cairo's own colour source: no pattern is made for the fill.
    bool SetSource(cairo_t* cr) const override;

private:
    Color color_;
};

// The colour runs from color1 at point1 to color2 at point2 and is constant
// along lines at right angles to that. Outside the two points the gradient
// repeats (WrapModeTile, the default), mirrors (the flip modes) or holds the
// end colours (WrapModeClamp). Cairo (pixman) blends the straight channels
// as GDI+ does, so the middle of a fade between colours of different alpha is
// the same mix; the result is stored premultiplied on the way, which costs a
// translucent pixel up to 255 / (2 * alpha) steps per colour channel. GDI+
// also moves the gradient by its pixel-offset mode, not repeated here.
class LinearGradientBrush : public Brush {
public:
    LinearGradientBrush(const PointF& point1, const PointF& point2, const Color& color1, const Color& color2);
    LinearGradientBrush(const Point& point1, const Point& point2, const Color& color1, const Color& color2);
    Status SetWrapMode(WrapMode wrapMode);
    WrapMode GetWrapMode() const { return wrapMode_; }
    CairoPattern CreatePattern() const override;

private:
    PointF point1_;
    PointF point2_;
    Color color1_;
    Color color2_;
    WrapMode wrapMode_ = WrapModeTile;
};

// The source rectangle of an image repeated from the world origin. The image
// is copied when the brush is made, as GDI+ does. Cairo mirrors on both axes
// at once, so TileFlipX and TileFlipY mirror both ways here where GDI+ mirrors
// one; WrapModeClamp paints nothing outside the rectangle, as in GDI+.
class TextureBrush : public Brush {
public:
    TextureBrush(const Bitmap* image, WrapMode wrapMode, const Rect& sourceRect);
    TextureBrush(const Bitmap* image, WrapMode wrapMode = WrapModeTile);
    CairoPattern CreatePattern() const override;

private:
    CairoSurface texture_;
    WrapMode wrapMode_;
};

} // namespace Gdiplus
