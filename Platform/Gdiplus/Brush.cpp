/*
 * Turns brushes into Cairo sources. SetSource asks CreatePattern for a pattern and installs it,
 * while a solid brush sets its colour directly. Gradient and texture brushes check their input
 * when constructed; an unusable one later yields a null pattern, so SetSource returns false and
 * the context keeps its previous source.
 */
#include "Platform/Gdiplus/Brush.h"

namespace Gdiplus {
namespace {

// Cairo takes straight, not premultiplied, channels from 0 to 1, so each byte is divided by 255.
void AddStop(cairo_pattern_t* pattern, double offset, const Color& color)
{
    cairo_pattern_add_color_stop_rgba(pattern, offset, color.GetR() / 255.0, color.GetG() / 255.0,
                                      color.GetB() / 255.0, color.GetA() / 255.0);
}

} // namespace

bool Brush::SetSource(cairo_t* cr) const
{
    CairoPattern pattern = CreatePattern();
    if (!pattern)
        return false;
    // The context takes its own reference, so the local handle may release the pattern on return.
    cairo_set_source(cr, pattern.get());
    return true;
}

CairoPattern SolidBrush::CreatePattern() const { return MakeColorPattern(color_.GetValue()); }

bool SolidBrush::SetSource(cairo_t* cr) const
{
    SetSourceColor(cr, color_.GetValue());
    return true;
}

LinearGradientBrush::LinearGradientBrush(const PointF& point1, const PointF& point2, const Color& color1,
                                         const Color& color2)
    : point1_(point1), point2_(point2), color1_(color1), color2_(color2)
{
    // GDI+ refuses a gradient whose two points coincide: it has no direction.
    if (point1.X == point2.X && point1.Y == point2.Y)
        lastStatus_ = OutOfMemory;
}

// Delegates so that the check for coinciding points also covers integer points.
LinearGradientBrush::LinearGradientBrush(const Point& point1, const Point& point2, const Color& color1,
                                         const Color& color2)
    : LinearGradientBrush(PointF{static_cast<float>(point1.X), static_cast<float>(point1.Y)},
                          PointF{static_cast<float>(point2.X), static_cast<float>(point2.Y)}, color1, color2)
{
}

Status LinearGradientBrush::SetWrapMode(WrapMode wrapMode)
{
    // Relies on the flip modes lying between Tile and Clamp in the enumeration. A refused value
    // leaves the current mode in place.
    if (wrapMode < WrapModeTile || wrapMode > WrapModeClamp)
        return InvalidParameter;
    wrapMode_ = wrapMode;
    return Ok;
}

CairoPattern LinearGradientBrush::CreatePattern() const
{
    if (lastStatus_ != Ok)
        return nullptr;
    CairoPattern pattern(cairo_pattern_create_linear(point1_.X, point1_.Y, point2_.X, point2_.Y));
    AddStop(pattern.get(), 0.0, color1_);
    AddStop(pattern.get(), 1.0, color2_);
    switch (wrapMode_) {
    case WrapModeTile:
        cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_REPEAT);
        break;
    case WrapModeClamp:
        cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_PAD);
        break;
    // The flip modes arrive here. A linear gradient varies along one axis, so they all mirror it
    // alike.
    default:
        cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_REFLECT);
        break;
    }
    return pattern;
}

TextureBrush::TextureBrush(const Bitmap* image, WrapMode wrapMode, const Rect& sourceRect) : wrapMode_(wrapMode)
{
    if (image == nullptr || sourceRect.X < 0 || sourceRect.Y < 0 || sourceRect.Width <= 0 ||
        sourceRect.Height <= 0 || int64_t{sourceRect.X} + sourceRect.Width > image->GetWidth() ||
        int64_t{sourceRect.Y} + sourceRect.Height > image->GetHeight() || wrapMode < WrapModeTile ||
        wrapMode > WrapModeClamp) {
        // The sums above are 64-bit: X 2147483647 with Width 1 gives 2147483648 and is refused
        // instead of wrapping negative.
        lastStatus_ = InvalidParameter;
        return;
    }
    texture_ = CopyToPremultiplied(*image, sourceRect);
    if (!texture_)
        lastStatus_ = OutOfMemory;
}

// A null image is given an empty rectangle so that its size is not read; the other constructor
// then reports InvalidParameter.
TextureBrush::TextureBrush(const Bitmap* image, WrapMode wrapMode)
    : TextureBrush(image, wrapMode,
                   image != nullptr ? Rect{0, 0, static_cast<INT>(image->GetWidth()), static_cast<INT>(image->GetHeight())}
                                    : Rect{})
{
}

CairoPattern TextureBrush::CreatePattern() const
{
    if (!texture_)
        return nullptr;
    // The pattern holds its own reference to the surface and so stays valid if the brush goes
    // first.
    CairoPattern pattern(cairo_pattern_create_for_surface(texture_.get()));
    switch (wrapMode_) {
    case WrapModeTile:
        cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_REPEAT);
        break;
    case WrapModeClamp:
        cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_NONE);
        break;
    default:
        cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_REFLECT);
        break;
    }
    // Nearest takes whole texture pixels; a smoothing filter would blend neighbours when the
    // texture is scaled or shifted by part of a pixel.
    cairo_pattern_set_filter(pattern.get(), CAIRO_FILTER_NEAREST);
    return pattern;
}

} // namespace Gdiplus
