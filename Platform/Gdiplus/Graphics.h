// Drawing into a bitmap, GDI+'s Graphics over Cairo. Each call copies the
// pixels it may touch into a premultiplied Cairo surface, draws there, and
// writes back only the pixels whose premultiplied value changed, so pixels a
// drawing leaves alone keep their straight alpha exactly. The surface and the
// copy of its pixels before the drawing are kept from call to call (the
// surface has the target's size, made at the first drawing), so drawing
// allocates nothing once they have their size. The world transform
// is a translation, which is all the framework's renderers set; shapes that
// need more are transformed in their own coordinates (GraphicsPath::Transform).
// The clip is a rectangle in device pixels, as the renderers set it.
#pragma once

#include <memory>
#include <vector>

#include "Platform/Gdiplus/Bitmap.h"
#include "Platform/Gdiplus/Brush.h"
#include "Platform/Gdiplus/CachedBitmap.h"
#include "Platform/Gdiplus/Font.h"
#include "Platform/Gdiplus/GraphicsPath.h"
#include "Platform/Gdiplus/Pen.h"
#include "Platform/Gdiplus/Region.h"
#include "Platform/Gdiplus/StringFormat.h"
#include "Platform/Gdiplus/TextLayout.h"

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

    // A translation commutes with a translation: both orders give the same.
    Status TranslateTransform(float dx, float dy, MatrixOrder order = MatrixOrderPrepend);
    Status ResetTransform();

    // The rectangle (in world coordinates now, kept in device pixels) that
    // drawing is cut to; Replace sets it, Intersect narrows the current one.
    Status SetClip(const RectF& rect, CombineMode mode = CombineModeReplace);
    Status ResetClip();
    // In world coordinates; a huge rectangle when there is no clip.
    Status GetClipBounds(RectF* bounds) const;

    // AntiAlias and the other smoothed hints draw grey-scale coverage; the
    // single-bit hints draw whole pixels. Glyphs are never grid-fitted here,
    // so GridFit hints draw as their plain forms.
    Status SetTextRenderingHint(TextRenderingHint hint);
    TextRenderingHint GetTextRenderingHint() const { return textHint_; }
    // Images have no device resolution of their own: 96 dots per inch.
    float GetDpiX() const { return 96.0f; }
    float GetDpiY() const { return 96.0f; }
    // Every drawing is finished when its call returns.
    Status Flush(FlushIntention = FlushIntentionFlush) { return Ok; }

    // The pixels of the clip become the colour, straight as given.
    Status Clear(const Color& color);

    // Lines follow GDI+'s pixel model: without a half-pixel offset a line on
    // whole coordinates covers the pixels whose centres it runs through.
    Status DrawLine(const Pen* pen, const PointF& from, const PointF& to);
    Status DrawRectangle(const Pen* pen, INT x, INT y, INT width, INT height);
    Status DrawPath(const Pen* pen, const GraphicsPath* path);
    // A pixel is inside when its centre is, by the path's fill rule.
    Status FillPath(const Brush* brush, const GraphicsPath* path);

    // One line of text (length -1: up to the terminating zero) placed in the
    // layout box as TextLayout describes; a box of zero size does not clip.
    Status DrawString(const char16_t* text, INT length, const Font* font, const RectF& layout,
                      const StringFormat* format, const Brush* brush);
    // The box each of the format's character ranges covers: from the caret
    // before its first unit to the caret after its last, one line high; an
    // empty range gives an empty region.
    Status MeasureCharacterRanges(const char16_t* text, INT length, const Font* font, const RectF& layout,
                                  const StringFormat* format, INT regionCount, Region* regions) const;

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
    // The same with every pixel's alpha multiplied by opacity (0..1; values
    // outside are held to it). GDI+ draws a cached bitmap only as it is; the
    // framework's renderers fade bitmaps by the alpha of their render state,
    // which Cairo does in the same composition.
    Status DrawCachedBitmap(const CachedBitmap* cached, INT x, INT y, float opacity);

private:
    // A drawing step called with the Cairo context: a plain function and its
    // argument, so that passing a lambda allocates nothing.
    using PaintStep = void (*)(cairo_t*, const void*);
    template <class F>
    static void Call(cairo_t* cr, const void* step)
    {
        (*static_cast<const F*>(step))(cr);
    }

    // Runs paint on a premultiplied copy of the target pixels inside bounds
    // (device coordinates, grown to whole pixels and cut to the target).
    template <class F>
    Status Paint(double left, double top, double right, double bottom, const F& paint)
    {
        return Paint(left, top, right, bottom, &Call<F>, &paint);
    }
    Status Paint(double left, double top, double right, double bottom, PaintStep paint, const void* step);
    void ApplyState(cairo_t* cr) const;
    // Strokes (pen) or fills (brush) what build puts on the path, with the
    // pixel-centre shift of the offset mode.
    template <class F>
    Status PaintShape(const Pen* pen, const Brush* brush, const RectF& bounds, FillMode fillMode, const F& build)
    {
        return PaintShape(pen, brush, bounds, fillMode, &Call<F>, &build);
    }
    Status PaintShape(const Pen* pen, const Brush* brush, const RectF& bounds, FillMode fillMode, PaintStep build,
                      const void* step);
    // The surface of the target's size that Paint draws in, made on first use.
    cairo_surface_t* Scratch();
    bool HasClip() const { return clipSet_; }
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
    TextRenderingHint textHint_ = TextRenderingHintSystemDefault;
    float translateX_ = 0;
    float translateY_ = 0;
    bool clipSet_ = false;
    // Device pixels.
    double clipLeft_ = 0, clipTop_ = 0, clipRight_ = 0, clipBottom_ = 0;
    CairoSurface scratch_;
    // The premultiplied pixels of the painted area before the drawing.
    std::vector<uint32_t> before_;
    // The line DrawString lays out, kept for the next.
    TextLayout line_;
};

} // namespace Gdiplus
