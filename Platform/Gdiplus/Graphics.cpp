/*
 * Draws shapes, images and text into a bitmap of straight-alpha pixels through a premultiplied
 * Cairo surface. Drawing methods check their arguments, work out bounds in target pixels and hand
 * Paint a step that issues the Cairo calls; Paint copies the area in, runs the step under the clip
 * and translation, and writes back the pixels that changed. Clear, and FillRectangle when it
 * replaces whole pixels with a solid colour, write to the bitmap directly. The clip is kept in
 * target pixels, while the steps draw in translated coordinates.
 */
#include "Platform/Gdiplus/Graphics.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Platform/Gdiplus/PixelConversion.h"

namespace Gdiplus {
namespace {

// The other modes, the default among them, count as centres on whole coordinates; DrawImage and
// PaintShape then move what they draw to fit Cairo's grid.
bool HalfPixelCentres(PixelOffsetMode mode)
{
    return mode == PixelOffsetModeHalf || mode == PixelOffsetModeHighQuality;
}

// The default and low-quality modes fall through to bilinear. DrawImage asks only when it scales;
// an unscaled copy uses nearest whatever the mode.
cairo_filter_t FilterFor(InterpolationMode mode)
{
    switch (mode) {
    case InterpolationModeNearestNeighbor:
        return CAIRO_FILTER_NEAREST;
    case InterpolationModeHighQualityBilinear:
        return CAIRO_FILTER_GOOD;
    case InterpolationModeBicubic:
    case InterpolationModeHighQuality:
    case InterpolationModeHighQualityBicubic:
        return CAIRO_FILTER_BEST;
    default:
        return CAIRO_FILTER_BILINEAR;
    }
}

// Huge values pass as whole too, so a caller must still bring them into range before casting to an
// integer; NaN fails, as it equals nothing.
bool IsWholeNumber(double value) { return std::floor(value) == value; }

} // namespace

Graphics::Graphics(Bitmap* target) : target_(target)
{
    if (target == nullptr || target->GetLastStatus() != Ok)
        lastStatus_ = InvalidParameter;
}

Status Graphics::SetSmoothingMode(SmoothingMode mode)
{
    if (mode < SmoothingModeDefault || mode > SmoothingModeAntiAlias)
        return Remember(InvalidParameter);
    smoothing_ = mode;
    return Ok;
}

Status Graphics::SetInterpolationMode(InterpolationMode mode)
{
    if (mode < InterpolationModeDefault || mode > InterpolationModeHighQualityBicubic)
        return Remember(InvalidParameter);
    interpolation_ = mode;
    return Ok;
}

Status Graphics::SetPixelOffsetMode(PixelOffsetMode mode)
{
    if (mode < PixelOffsetModeDefault || mode > PixelOffsetModeHalf)
        return Remember(InvalidParameter);
    pixelOffset_ = mode;
    return Ok;
}

Status Graphics::SetCompositingMode(CompositingMode mode)
{
    if (mode != CompositingModeSourceOver && mode != CompositingModeSourceCopy)
        return Remember(InvalidParameter);
    compositing_ = mode;
    return Ok;
}

// The order has no effect because translations commute: 3 then 5 is 8 either way. Infinity and NaN
// are refused since they would stay in the sums until ResetTransform.
Status Graphics::TranslateTransform(float dx, float dy, MatrixOrder)
{
    if (!std::isfinite(dx) || !std::isfinite(dy))
        return Remember(InvalidParameter);
    translateX_ += dx;
    translateY_ += dy;
    return Ok;
}

Status Graphics::ResetTransform()
{
    translateX_ = 0;
    translateY_ = 0;
    return Ok;
}

// The rectangle is moved by the translation in force now and stored in target pixels, so a later
// TranslateTransform does not move the clip. The negated comparisons refuse NaN sizes as well as
// negative ones.
Status Graphics::SetClip(const RectF& rect, CombineMode mode)
{
    if (!(rect.Width >= 0) || !(rect.Height >= 0) || (mode != CombineModeReplace && mode != CombineModeIntersect))
        return Remember(InvalidParameter);
    double left = rect.X + translateX_, top = rect.Y + translateY_;
    double right = left + rect.Width, bottom = top + rect.Height;
    if (mode == CombineModeIntersect && clipSet_) {
        left = std::max(left, clipLeft_);
        top = std::max(top, clipTop_);
        // Clips that do not meet collapse to an empty one instead of turning inside out: 0 to 10
        // cut with 20 to 30 gives left 20 and right max(20, 10) = 20.
        right = std::max(left, std::min(right, clipRight_));
        bottom = std::max(top, std::min(bottom, clipBottom_));
    }
    clipLeft_ = left;
    clipTop_ = top;
    clipRight_ = right;
    clipBottom_ = bottom;
    clipSet_ = true;
    return Ok;
}

Status Graphics::ResetClip()
{
    clipSet_ = false;
    return Ok;
}

// The answer is in the coordinates of the current translation, not of the one under which the clip
// was set. A clip set at X 10 under a translation of 5 is held as 15 and reads back as 15 after
// ResetTransform. Without a clip the fixed huge rectangle is returned, whatever the translation.
Status Graphics::GetClipBounds(RectF* bounds) const
{
    if (bounds == nullptr)
        return InvalidParameter;
    if (!clipSet_)
        *bounds = RectF{-4194304.0f, -4194304.0f, 8388608.0f, 8388608.0f};
    else
        *bounds = RectF{static_cast<float>(clipLeft_ - translateX_), static_cast<float>(clipTop_ - translateY_),
                        static_cast<float>(clipRight_ - clipLeft_), static_cast<float>(clipBottom_ - clipTop_)};
    return Ok;
}

Status Graphics::SetTextRenderingHint(TextRenderingHint hint)
{
    if (hint < TextRenderingHintSystemDefault || hint > TextRenderingHintClearTypeGridFit)
        return Remember(InvalidParameter);
    textHint_ = hint;
    return Ok;
}

// Paint calls this after setting its clips, which are in target pixels; translating earlier would
// shift them. Only the two smoothing modes named here give soft edges, the default does not. Text
// is not affected by this antialias setting, so DrawString sets its own.
void Graphics::ApplyState(cairo_t* cr) const
{
    const bool smooth = smoothing_ == SmoothingModeAntiAlias || smoothing_ == SmoothingModeHighQuality;
    cairo_set_antialias(cr, smooth ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    cairo_set_operator(cr, compositing_ == CompositingModeSourceCopy ? CAIRO_OPERATOR_SOURCE : CAIRO_OPERATOR_OVER);
    cairo_translate(cr, translateX_, translateY_);
}

// Made at the first drawing in the size of the target and reused from then on. If Cairo cannot
// create it, scratch_ stays empty and the next drawing tries again.
cairo_surface_t* Graphics::Scratch()
{
    if (!scratch_) {
        CairoSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(target_->GetWidth()),
                                                        static_cast<int>(target_->GetHeight())));
        if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
            return nullptr;
        scratch_ = std::move(surface);
    }
    return scratch_.get();
}

// The bounds are in target pixels and must hold everything the step draws, because the step is
// clipped to them. Bounds from 10.3 to 12.6 give the area 9 to 14: rounded outwards to 10 and 13,
// then one pixel more on each side. When nothing of the area is left the step is not run and the
// result is Ok.
Status Graphics::Paint(double left, double top, double right, double bottom, PaintStep paint, const void* step)
{
    if (target_ == nullptr)
        return Remember(InvalidParameter);
    if (target_->IsLocked())
        return Remember(WrongState);
    const double width = target_->GetWidth(), height = target_->GetHeight();
    // One pixel more on each side: antialiased edges and filters reach there.
    left = std::clamp(std::floor(left) - 1, 0.0, width);
    top = std::clamp(std::floor(top) - 1, 0.0, height);
    right = std::clamp(std::ceil(right) + 1, 0.0, width);
    bottom = std::clamp(std::ceil(bottom) + 1, 0.0, height);
    // The clip is rounded outwards here so that pixels it covers only in part stay in the area;
    // the exact edges are applied further down through Cairo.
    if (clipSet_) {
        left = std::max(left, std::floor(clipLeft_));
        top = std::max(top, std::floor(clipTop_));
        right = std::min(right, std::ceil(clipRight_));
        bottom = std::min(bottom, std::ceil(clipBottom_));
    }
    // Written as a negation so that NaN bounds, which pass through the clamps, also end here and
    // never reach the integer casts.
    if (!(right > left && bottom > top))
        return Ok;
    const Rect area{static_cast<INT>(left), static_cast<INT>(top), static_cast<INT>(right - left),
                    static_cast<INT>(bottom - top)};
    cairo_surface_t* surface = Scratch();
    if (surface == nullptr)
        return Remember(OutOfMemory);
    // The area is copied to the same place of the scratch surface; the rest of
    // it is left as an earlier drawing left it, and the clip below keeps this
    // drawing inside the area.
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // The stride is in bytes, so the row offset is added before the cast to pixels and the column
    // after it. Rows are those of the whole surface, not of the area.
    const auto pixels = [&](INT y) {
        return reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride) + area.X;
    };
    before_.resize(static_cast<size_t>(area.Width) * area.Height);
    for (INT y = 0; y < area.Height; ++y) {
        uint32_t* row = pixels(area.Y + y);
        PremultiplyRow(target_->Row(area.Y + y) + area.X, row, area.Width);
        // The premultiplied pixels are kept, packed without padding, to tell after the drawing
        // which of them it changed.
        std::copy_n(row, area.Width, before_.data() + static_cast<size_t>(y) * area.Width);
    }
    // Cairo must be told of pixels written behind its back, or it may go on using what it knew of
    // the surface before.
    cairo_surface_mark_dirty_rectangle(surface, area.X, area.Y, area.Width, area.Height);
    {
        CairoContext cr(cairo_create(surface));
        cairo_rectangle(cr.get(), area.X, area.Y, area.Width, area.Height);
        cairo_clip(cr.get());
        if (clipSet_) {
            // Cut to the area first: Cairo's fixed-point coordinates cannot
            // hold the huge clips that mean "everything".
            const double clipLeft = std::max<double>(clipLeft_, area.X);
            const double clipTop = std::max<double>(clipTop_, area.Y);
            const double clipRight = std::min<double>(clipRight_, area.X + area.Width);
            const double clipBottom = std::min<double>(clipBottom_, area.Y + area.Height);
            // Clips in Cairo intersect, so this one narrows the area set above. Fractional edges
            // are passed on unrounded.
            cairo_rectangle(cr.get(), clipLeft, clipTop, clipRight - clipLeft, clipBottom - clipTop);
            cairo_clip(cr.get());
        }
        ApplyState(cr.get());
        paint(cr.get(), step);
        // A failed drawing returns before the copy back, so the bitmap keeps the pixels it had.
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
            return Remember(GenericError);
    }
    // Pending drawing has to reach the memory before the rows are read directly.
    cairo_surface_flush(surface);
    for (INT y = 0; y < area.Height; ++y) {
        const uint32_t* now = pixels(area.Y + y);
        const uint32_t* was = before_.data() + static_cast<size_t>(y) * area.Width;
        uint32_t* row = target_->Row(area.Y + y) + area.X;
        for (INT x = 0; x < area.Width; ++x) {
            // Unchanged pixels are skipped because premultiplying loses colour. At alpha 1 a
            // premultiplied channel can only be 0 or 1, so a straight value of 200 could not be
            // brought back; writing every pixel would damage neighbours the drawing never touched.
            if (now[x] != was[x])
                row[x] = UnpremultiplyPixel(now[x]);
        }
    }
    return Ok;
}

// The colour is stored as it is, alpha included, without regard to the compositing mode. The
// translation plays no part beyond what SetClip already put into the clip.
Status Graphics::Clear(const Color& color)
{
    if (target_ == nullptr)
        return Remember(InvalidParameter);
    if (target_->IsLocked())
        return Remember(WrongState);
    INT left = 0, top = 0, right = static_cast<INT>(target_->GetWidth()), bottom = static_cast<INT>(target_->GetHeight());
    if (clipSet_) {
        // Whole pixels whose centres the clip holds.
        left = static_cast<INT>(std::clamp(std::round(clipLeft_), 0.0, static_cast<double>(right)));
        // A clip from 2.4 to 5.6 rounds to 2 and 6, which fills pixels 2 to 5 with their centres
        // at 2.5 to 5.5.
        top = static_cast<INT>(std::clamp(std::round(clipTop_), 0.0, static_cast<double>(bottom)));
        // Left and top must be settled first, while right and bottom still hold the bitmap's size.
        // They then serve as the lower limits here, so an end never comes before its start.
        right = static_cast<INT>(std::clamp(std::round(clipRight_), static_cast<double>(left), static_cast<double>(right)));
        bottom = static_cast<INT>(std::clamp(std::round(clipBottom_), static_cast<double>(top), static_cast<double>(bottom)));
    }
    for (INT y = top; y < bottom; ++y)
        std::fill(target_->Row(y) + left, target_->Row(y) + right, color.GetValue());
    return Ok;
}

// Pixels are written directly only for a solid brush in source-copy mode with the translation and
// the clip on whole pixels, where no pixel is covered in part. Everything else goes through Cairo
// in the overload for RectF.
Status Graphics::FillRectangle(const Brush* brush, INT x, INT y, INT width, INT height)
{
    if (brush == nullptr || target_ == nullptr || width < 0 || height < 0)
        return Remember(InvalidParameter);
    const auto* solid = dynamic_cast<const SolidBrush*>(brush);
    const bool wholeClip = !clipSet_ || (IsWholeNumber(clipLeft_) && IsWholeNumber(clipTop_) &&
                                         IsWholeNumber(clipRight_) && IsWholeNumber(clipBottom_));
    if (solid != nullptr && compositing_ == CompositingModeSourceCopy && IsWholeNumber(translateX_) &&
        IsWholeNumber(translateY_) && wholeClip) {
        if (target_->IsLocked())
            return Remember(WrongState);
        // Replacing pixels needs no blending: the straight colour is stored
        // as it is, which Cairo's premultiplied round trip would not keep.
        int64_t left = std::max<int64_t>(0, int64_t{x} + static_cast<int64_t>(translateX_));
        int64_t top = std::max<int64_t>(0, int64_t{y} + static_cast<int64_t>(translateY_));
        // The sums are made in 64 bits: x and width of 2000000000 each give 4000000000, which an
        // INT cannot hold.
        int64_t right = std::min<int64_t>(target_->GetWidth(), int64_t{x} + width + static_cast<int64_t>(translateX_));
        int64_t bottom =
            std::min<int64_t>(target_->GetHeight(), int64_t{y} + height + static_cast<int64_t>(translateY_));
        if (clipSet_) {
            // A clip edge of -1e30 counts as whole but does not fit an int64_t, and casting it
            // would be undefined. Limited to -1e12 it still lies far left of column 0, so the
            // result is the same.
            left = std::max<int64_t>(left, static_cast<int64_t>(std::max(clipLeft_, -1e12)));
            top = std::max<int64_t>(top, static_cast<int64_t>(std::max(clipTop_, -1e12)));
            right = std::min<int64_t>(right, static_cast<int64_t>(std::min(clipRight_, 1e12)));
            bottom = std::min<int64_t>(bottom, static_cast<int64_t>(std::min(clipBottom_, 1e12)));
        }
        for (int64_t row = top; row < bottom; ++row)
            std::fill(target_->Row(static_cast<INT>(row)) + left, target_->Row(static_cast<INT>(row)) + right,
                      solid->GetColor().GetValue());
        return Ok;
    }
    return FillRectangle(brush, RectF{static_cast<float>(x), static_cast<float>(y), static_cast<float>(width),
                                      static_cast<float>(height)});
}

// Unlike PaintShape this adds no half-pixel shift: a rectangle from 2 to 5 covers exactly pixels
// 2, 3 and 4 in every offset mode.
Status Graphics::FillRectangle(const Brush* brush, const RectF& rect)
{
    if (brush == nullptr || target_ == nullptr || !(rect.Width >= 0) || !(rect.Height >= 0))
        return Remember(InvalidParameter);
    if (brush->GetLastStatus() != Ok)
        return Remember(brush->GetLastStatus());
    bool usable = true;
    const Status status = Paint(rect.X + translateX_, rect.Y + translateY_, rect.X + rect.Width + translateX_,
                                rect.Y + rect.Height + translateY_, [&](cairo_t* cr) {
                                    usable = brush->SetSource(cr);
                                    cairo_rectangle(cr, rect.X, rect.Y, rect.Width, rect.Height);
                                    if (usable)
                                        cairo_fill(cr);
                                });
    // A brush that cannot set its source draws nothing and is reported here, since the step itself
    // returns no status. If Paint had no area to draw, the step never ran, usable is still true
    // and Paint's own status is returned.
    return usable ? status : Remember(InvalidParameter);
}

Status Graphics::DrawImage(const Bitmap* image, INT x, INT y)
{
    if (image == nullptr)
        return Remember(InvalidParameter);
    const INT width = static_cast<INT>(image->GetWidth()), height = static_cast<INT>(image->GetHeight());
    return DrawImage(image, Rect{x, y, width, height}, 0, 0, width, height, UnitPixel);
}

Status Graphics::DrawImage(const Bitmap* image, const Rect& destination, INT srcX, INT srcY, INT srcWidth,
                           INT srcHeight, Unit unit)
{
    return DrawImage(image,
                     RectF{static_cast<float>(destination.X), static_cast<float>(destination.Y),
                           static_cast<float>(destination.Width), static_cast<float>(destination.Height)},
                     static_cast<float>(srcX), static_cast<float>(srcY), static_cast<float>(srcWidth),
                     static_cast<float>(srcHeight), unit);
}

// The other DrawImage overloads end here. The needed part of the image is copied to a
// premultiplied surface, then painted through a pattern whose matrix leads from destination to
// source coordinates.
Status Graphics::DrawImage(const Bitmap* image, const RectF& destination, float srcX, float srcY, float srcWidth,
                           float srcHeight, Unit unit)
{
    if (image == nullptr || target_ == nullptr || image->GetLastStatus() != Ok || unit != UnitPixel)
        return Remember(InvalidParameter);
    // Zero sizes must go before the divisions below, and the negated form catches NaN too. An
    // empty rectangle is therefore an error, while a source rectangle wholly outside the image is
    // Ok and draws nothing.
    if (!(srcWidth > 0) || !(srcHeight > 0) || !(destination.Width > 0) || !(destination.Height > 0))
        return Remember(InvalidParameter);
    // The source rectangle is cut to the image; what lies outside draws nothing.
    const INT left = static_cast<INT>(std::clamp(std::floor(srcX), 0.0f, static_cast<float>(image->GetWidth())));
    const INT top = static_cast<INT>(std::clamp(std::floor(srcY), 0.0f, static_cast<float>(image->GetHeight())));
    // Rounded outwards to whole pixels: srcX 2.5 with a width of 4 copies columns 2 to 6. The half
    // pixel gained on the left is put back by the pattern matrix.
    const INT right =
        static_cast<INT>(std::clamp(std::ceil(srcX + srcWidth), 0.0f, static_cast<float>(image->GetWidth())));
    const INT bottom =
        static_cast<INT>(std::clamp(std::ceil(srcY + srcHeight), 0.0f, static_cast<float>(image->GetHeight())));
    if (right <= left || bottom <= top)
        return Ok;
    if (image == target_) // drawing a bitmap into itself reads what it writes
        return Remember(InvalidParameter);
    CairoSurface source = CopyToPremultiplied(*image, Rect{left, top, right - left, bottom - top});
    if (!source)
        return Remember(OutOfMemory);

    // Destination pixels per source pixel, so 10 source pixels drawn 20 wide give 2.
    const double scaleX = destination.Width / srcWidth, scaleY = destination.Height / srcHeight;
    // GDI+ without a half-pixel offset samples the image on whole
    // coordinates of both images; moving the source by half a pixel less
    // half a destination pixel gives Cairo the same sampling grid. Unscaled,
    // the move is zero and the copy stays exact.
    double shiftX = 0, shiftY = 0;
    if (!HalfPixelCentres(pixelOffset_)) {
        // At scale 2 the shift is -0.5. The first destination pixel, with its centre at 0.5, then
        // reads the source at (0.5 + 0.5) / 2 = 0.5, the exact centre of the first source pixel.
        shiftX = 0.5 - 0.5 * scaleX;
        shiftY = 0.5 - 0.5 * scaleY;
    }
    const bool unscaled = scaleX == 1.0 && scaleY == 1.0;
    return Paint(destination.X + translateX_, destination.Y + translateY_,
                 destination.X + destination.Width + translateX_, destination.Y + destination.Height + translateY_,
                 [&](cairo_t* cr) {
                     CairoPattern pattern(cairo_pattern_create_for_surface(source.get()));
                     cairo_matrix_t matrix;
                     // Destination to source: subtract the destination origin
                     // (and the sampling shift), divide by the scale, add the
                     // source offset within the copied rectangle.
                     cairo_matrix_init_scale(&matrix, 1.0 / scaleX, 1.0 / scaleY);
                     // Cairo applies this translation before the scale set above, so the source
                     // offset is multiplied by the scale here to survive the division. With srcX
                     // 2.5, left 2 and scale 2 it adds 1, which becomes 0.5 source pixels.
                     cairo_matrix_translate(&matrix, -(destination.X + shiftX) + (srcX - left) * scaleX,
                                            -(destination.Y + shiftY) + (srcY - top) * scaleY);
                     cairo_pattern_set_matrix(pattern.get(), &matrix);
                     // When scaling, a filter reads beyond the copied pixels; repeating the edge
                     // pixels keeps it from mixing transparency into the border.
                     cairo_pattern_set_extend(pattern.get(), unscaled ? CAIRO_EXTEND_NONE : CAIRO_EXTEND_PAD);
                     cairo_pattern_set_filter(pattern.get(), unscaled ? CAIRO_FILTER_NEAREST : FilterFor(interpolation_));
                     cairo_set_source(cr, pattern.get());
                     cairo_rectangle(cr, destination.X, destination.Y, destination.Width, destination.Height);
                     cairo_fill(cr);
                 });
}

Status Graphics::DrawCachedBitmap(const CachedBitmap* cached, INT x, INT y)
{
    return DrawCachedBitmap(cached, x, y, 1.0f);
}

// NaN is refused because the clamp would let it through. Other values are limited to 0 to 1, and
// at 0 the call ends with Ok before the target is looked at.
Status Graphics::DrawCachedBitmap(const CachedBitmap* cached, INT x, INT y, float opacity)
{
    if (cached == nullptr || target_ == nullptr || cached->GetLastStatus() != Ok || std::isnan(opacity))
        return Remember(InvalidParameter);
    const double alpha = std::clamp(opacity, 0.0f, 1.0f);
    if (alpha == 0.0)
        return Ok;
    // With x 10 and a translation of 3.4, left is 13. The source is then placed at 13 - 3.4 = 9.6,
    // and the translation set by ApplyState brings it back to 13.
    const double left = x + std::round(translateX_), top = y + std::round(translateY_);
    return Paint(left, top, left + cached->GetWidth(), top + cached->GetHeight(), [&](cairo_t* cr) {
        // Whole pixels only: the translation's fraction is taken back, so
        // the snapshot is composed without resampling.
        cairo_set_source_surface(cr, cached->GetSurface(), left - translateX_, top - translateY_);
        // Nearest keeps a tiny rounding error in that subtraction from blending neighbouring
        // pixels.
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        if (alpha == 1.0)
            cairo_paint(cr);
        else
            cairo_paint_with_alpha(cr, alpha);
    });
}

// Common end of the line, rectangle and path methods. The build step only adds the path, in
// untranslated coordinates; source, stroke and fill are done here. The bounds are those of the
// bare path, without the pen.
Status Graphics::PaintShape(const Pen* pen, const Brush* brush, const RectF& bounds, FillMode fillMode,
                            PaintStep build, const void* step)
{
    // Exactly one of pen and brush must be given: the comparison is true both when neither is and
    // when both are.
    if (target_ == nullptr || (pen == nullptr) == (brush == nullptr))
        return Remember(InvalidParameter);
    if (pen != nullptr && pen->GetLastStatus() != Ok)
        return Remember(pen->GetLastStatus());
    if (brush != nullptr && brush->GetLastStatus() != Ok)
        return Remember(brush->GetLastStatus());
    bool usable = true;
    // A straight stroke lies half the pen's width to each side of its path, so a width of 4 gives
    // 2 and one spare pixel, 3 in all.
    const double reach = pen != nullptr ? pen->GetWidth() / 2.0 + 1.0 : 1.0;
    // GDI+ puts pixel centres on whole coordinates unless the offset mode
    // says halves; Cairo's are on the halves, so the shape moves by half a
    // pixel to cover the same pixels.
    const double shift = HalfPixelCentres(pixelOffset_) ? 0.0 : 0.5;
    // The shift moves the shape right and down only, so it is added to the right and bottom bounds
    // and not to the left and top.
    const Status status = Paint(
        bounds.X - reach + translateX_, bounds.Y - reach + translateY_,
        bounds.X + bounds.Width + reach + translateX_ + shift, bounds.Y + bounds.Height + reach + translateY_ + shift,
        [&](cairo_t* cr) {
            // This must come before build, because Cairo transforms points as they are added to
            // the path. A horizontal line at y 3 with a pen of width 1 then covers 3.0 to 4.0, all
            // of row 3, instead of half of row 2 and half of row 3.
            cairo_translate(cr, shift, shift);
            build(cr, step);
            if (pen != nullptr)
                SetSourceColor(cr, pen->GetColor().GetValue());
            else
                usable = brush->SetSource(cr);
            if (!usable) {
                // The path is dropped undrawn, and the return below reports the brush.
                cairo_new_path(cr);
            } else if (pen != nullptr) {
                cairo_set_line_width(cr, pen->GetWidth());
                cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
                cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
                cairo_stroke(cr);
            } else {
                cairo_set_fill_rule(cr, fillMode == FillModeWinding ? CAIRO_FILL_RULE_WINDING
                                                                     : CAIRO_FILL_RULE_EVEN_ODD);
                cairo_fill(cr);
            }
        });
    return usable ? status : Remember(InvalidParameter);
}

// The ends may come in any order, so the bounds are normalised: from (10, 2) to (4, 8) gives X 4,
// Y 2 and a size of 6 by 6. Ends that coincide draw nothing, as the butt caps set by PaintShape
// add no length.
Status Graphics::DrawLine(const Pen* pen, const PointF& from, const PointF& to)
{
    if (pen == nullptr)
        return Remember(InvalidParameter);
    const RectF bounds{std::min(from.X, to.X), std::min(from.Y, to.Y), std::abs(to.X - from.X),
                       std::abs(to.Y - from.Y)};
    return PaintShape(pen, nullptr, bounds, FillModeAlternate, [&](cairo_t* cr) {
        cairo_move_to(cr, from.X, from.Y);
        cairo_line_to(cr, to.X, to.Y);
    });
}

// The outline is centred on the edges, so with a pen of width 1 and the default offset mode a
// width of 10 covers 11 columns, x to x + 10. A zero width or height is allowed.
Status Graphics::DrawRectangle(const Pen* pen, INT x, INT y, INT width, INT height)
{
    if (pen == nullptr || width < 0 || height < 0)
        return Remember(InvalidParameter);
    const RectF bounds{static_cast<float>(x), static_cast<float>(y), static_cast<float>(width),
                       static_cast<float>(height)};
    return PaintShape(pen, nullptr, bounds, FillModeAlternate,
                      [&](cairo_t* cr) { cairo_rectangle(cr, x, y, width, height); });
}

// The fill mode is passed only because PaintShape takes one; a stroke does not use it.
Status Graphics::DrawPath(const Pen* pen, const GraphicsPath* path)
{
    if (pen == nullptr || path == nullptr)
        return Remember(InvalidParameter);
    return PaintShape(pen, nullptr, path->GetBounds(), path->GetFillMode(),
                      [&](cairo_t* cr) { path->AppendTo(cr); });
}

// Here the path's fill mode counts: it decides whether overlapping figures leave holes (alternate)
// or depend on their direction (winding).
Status Graphics::FillPath(const Brush* brush, const GraphicsPath* path)
{
    if (brush == nullptr || path == nullptr)
        return Remember(InvalidParameter);
    return PaintShape(nullptr, brush, path->GetBounds(), path->GetFillMode(),
                      [&](cairo_t* cr) { path->AppendTo(cr); });
}

namespace {

// A negative length means the text ends at its first NUL. Otherwise exactly that many units are
// taken, NULs included, so the caller must have them all in memory.
std::u16string_view TextOf(const char16_t* text, INT length)
{
    if (text == nullptr)
        return {};
    return length < 0 ? std::u16string_view(text) : std::u16string_view(text, static_cast<size_t>(length));
}

} // namespace

// The text is laid out as one line first, because the bounds for Paint come from its carets and
// height; the step then shows the finished glyphs.
Status Graphics::DrawString(const char16_t* text, INT length, const Font* font, const RectF& layout,
                            const StringFormat*, const Brush* brush)
{
    if (text == nullptr || font == nullptr || brush == nullptr || target_ == nullptr)
        return Remember(InvalidParameter);
    if (font->GetLastStatus() != Ok)
        return Remember(font->GetLastStatus());
    const std::u16string_view units = TextOf(text, length);
    // The layout is built into a member, which the step reads while Paint runs; the next
    // DrawString overwrites it.
    TextLayout& line = line_;
    TextLayout::Make(line, *font, units, GetDpiX());
    // This comes before the test for empty text, so a font that cannot be scaled is reported even
    // when there is nothing to draw.
    if (!line.scaledFont)
        return Remember(GenericError);
    if (units.empty())
        return Ok;
    bool usable = true;
    const double em = font->GetEmPixels(GetDpiX());
    // A layout without width or height is only a starting point, and the text is then not cut.
    const bool box = layout.Width > 0 && layout.Height > 0;
    // Glyphs may reach past their advance or above the layout's top, hence one em of margin. With
    // X 10, a last caret of 50, padding 2 and an em of 16 the right bound is 78; a box 40 wide
    // brings it down to 50.
    double right = layout.X + line.caret.back() + line.padding + em;
    double bottom = layout.Y + std::max(line.lineHeight, line.baseline) + em;
    if (box) {
        right = std::min<double>(right, layout.X + layout.Width);
        bottom = std::min<double>(bottom, layout.Y + layout.Height);
    }
    const Status status = Paint(
        layout.X - em + translateX_, layout.Y - em + translateY_, right + translateX_, bottom + translateY_,
        [&](cairo_t* cr) {
            if (box) {
                // The box is in the same coordinates as the layout, so it must be clipped before
                // the origin moves to the layout's corner.
                cairo_rectangle(cr, layout.X, layout.Y, layout.Width, layout.Height);
                cairo_clip(cr);
            }
            cairo_translate(cr, layout.X, layout.Y);
            cairo_set_scaled_font(cr, line.scaledFont.get());
            cairo_font_options_t* options = cairo_font_options_create();
            const bool bilevel = textHint_ == TextRenderingHintSingleBitPerPixel ||
                                 textHint_ == TextRenderingHintSingleBitPerPixelGridFit;
            // Only the two single-bit hints turn smoothing off; all others, ClearType included,
            // are drawn in grey levels.
            cairo_font_options_set_antialias(options, bilevel ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_GRAY);
            cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
            cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
            // Setting the scaled font also replaces the context's font options, so these have to
            // follow it or they would be lost.
            cairo_set_font_options(cr, options);
            cairo_font_options_destroy(options);
            usable = brush->SetSource(cr);
            if (usable)
                cairo_show_glyphs(cr, line.glyphs.data(), static_cast<int>(line.glyphs.size()));
        });
    return usable ? status : Remember(InvalidParameter);
}

// Nothing is drawn, and failures are returned without going through Remember. There must be at
// least as many regions as the format has ranges; any beyond that are left alone.
Status Graphics::MeasureCharacterRanges(const char16_t* text, INT length, const Font* font, const RectF& layout,
                                        const StringFormat* format, INT regionCount, Region* regions) const
{
    if (text == nullptr || font == nullptr || format == nullptr || regions == nullptr)
        return InvalidParameter;
    const std::vector<CharacterRange>& ranges = format->GetRanges();
    if (regionCount < static_cast<INT>(ranges.size()))
        return InvalidParameter;
    if (font->GetLastStatus() != Ok)
        return font->GetLastStatus();
    const std::u16string_view units = TextOf(text, length);
    const TextLayout line = TextLayout::Make(*font, units, GetDpiX());
    if (!line.scaledFont)
        return GenericError;
    for (size_t i = 0; i < ranges.size(); ++i) {
        const CharacterRange& range = ranges[i];
        // The sum is made in size_t, so a large First and Length cannot overflow an INT. Ranges
        // are checked one by one, which means the regions before a bad range have already been set
        // when the call fails.
        if (range.First < 0 || range.Length < 0 || static_cast<size_t>(range.First) + range.Length > units.size())
            return InvalidParameter;
        if (range.Length == 0) {
            regions[i].Set(RectF{});
            continue;
        }
        // The carets are indexed by UTF-16 unit, with one more for the end of the text, so a range
        // may end at units.size(). For First 2 and Length 3, carets of 14 and 35 and a layout X of
        // 10 give a region at 24 that is 21 wide.
        const double left = line.caret[range.First], right = line.caret[range.First + range.Length];
        regions[i].Set(RectF{static_cast<float>(layout.X + left), layout.Y, static_cast<float>(right - left),
                             static_cast<float>(line.lineHeight)});
    }
    return Ok;
}

} // namespace Gdiplus
