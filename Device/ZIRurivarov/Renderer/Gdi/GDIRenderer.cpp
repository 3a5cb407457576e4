/*
 * Draws text, shapes and bitmaps with GDI+ onto the front surface of the context started last.
 * RenderStart picks that target and prepares its graphics; RenderFinish presents it and returns to
 * the enclosing context, if there is one. Between the two, the base class holds the origin and
 * clip, and Translate and SetClipRect copy them to the graphics. Fonts, paths and composed bitmaps
 * come from caches, so repeated drawing mostly skips the costly setup. Most drawing calls do
 * nothing when there is no graphics.
 */
#include "Device/ZIRurivarov/Renderer/Gdi/GDIRenderer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "Device/ZIRurivarov/Fonts/Font.h"

namespace HY {
namespace {

Gdiplus::Color ColorOf(const RGBAColor& color) { return Gdiplus::Color(color.ToARGB()); }

// Whole numbers with halves away from zero, held to the 32-bit range.
int32_t RoundClamped(double value)
{
    const double rounded = std::round(value);
    // Written as a negated comparison so that NaN ends here too, since converting it to an integer
    // is undefined.
    if (!(rounded > std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    // Values such as 3e9 stop at 2147483647 instead of overflowing the conversion.
    if (rounded >= std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(rounded);
}

double ClampToPlusMinus(double value, double limit) { return std::clamp(value, -limit, limit); }

std::u16string_view Units(const WideString& text) { return {text.GetBuffer(), text.GetLength()}; }

} // namespace

size_t LGDIRenderer::CashableBitmapDescriptor::Hash::operator()(const CashableBitmapDescriptor& key) const noexcept
{
    // The GDI+ image's address without its always-zero low bits, mixed with
    // the size so one bitmap at several sizes spreads out.
    const uintptr_t image = key.bitmap ? reinterpret_cast<uintptr_t>(key.bitmap->GetGdiplusBitmap()) >> 4 : 0;
    // The sides pass through uint32_t first, so a negative one cannot spread its sign bits over
    // the rest of the word.
    return std::hash<uintptr_t>()(image ^ (static_cast<uintptr_t>(static_cast<uint32_t>(key.width)) << 20) ^
                                  (static_cast<uintptr_t>(static_cast<uint32_t>(key.height)) << 40));
}

void LGDIRenderer::LGraphicsPath::Fill(Gdiplus::Graphics& graphics, const Gdiplus::Brush& brush,
                                       const Gdiplus::Matrix* matrix)
{
    if (matrix == nullptr) {
        graphics.FillPath(&brush, &path_);
        return;
    }
    // The matrix is applied to a copy, because this path may sit in the cache and be drawn later
    // at another scale.
    std::unique_ptr<Gdiplus::GraphicsPath> clone = path_.Clone();
    clone->Transform(matrix);
    graphics.FillPath(&brush, clone.get());
}

void LGDIRenderer::LGraphicsPath::Draw(Gdiplus::Graphics& graphics, const Gdiplus::Pen& pen,
                                       const Gdiplus::Matrix* matrix)
{
    if (matrix == nullptr) {
        graphics.DrawPath(&pen, &path_);
        return;
    }
    // Transforming the points and not the graphics leaves the pen alone, so the line keeps its
    // width at any scale.
    std::unique_ptr<Gdiplus::GraphicsPath> clone = path_.Clone();
    clone->Transform(matrix);
    graphics.DrawPath(&pen, clone.get());
}

LGDIRenderer::LGDIRenderer() = default;

// Turns a font into a cache request. The scale is multiplied into the em size, so each scale gets
// a record of its own, and so does each unit. A null font asks for size 0 under a default name,
// which means callers receive a record in that case too and need to test only its font.
const GDIFontRecord& LGDIRenderer::GetCachedFont(const ConstRCPtr<LFont>& font, Gdiplus::Unit unit, float scale)
{
    static const WideString noName;
    if (!font)
        return fonts_.Get(noName, 0.0f, 0, unit);
    return fonts_.Get(font->GetFamily(), scale * font->GetSize(), font->GetStyle(), unit);
}

HRESULT LGDIRenderer::GetFontMetrics(const ConstRCPtr<LFont>& font, int32_t& lineHeight, int32_t& ascent,
                                     int32_t& descent)
{
    // Metrics are taken from the pixel-unit record, which is separate from the point-unit one used
    // for measuring and drawing text.
    const GDIFontRecord& record = GetCachedFont(font, Gdiplus::UnitPixel, 1.0f);
    lineHeight = record.lineHeight;
    // Handed on with its sign: the ascent is negative for an ordinary font, counting upwards from
    // the baseline.
    ascent = record.negativeAscent;
    descent = record.descent;
    return 0;
}

// Measures the box of a range of characters within the whole text, on a private image, so it needs
// no started context. The result is written to bounds, which is also what is returned; it is all
// zeros for empty text or when GDI+ cannot measure.
RectF& LGDIRenderer::MeasureTextRange(RectF& bounds, const WideString& text, const ConstRCPtr<LFont>& font,
                                      uint32_t first, uint32_t count)
{
    const uint32_t n = text.GetLength();
    bounds = RectF{0, 0, 0, 0};
    if (n == 0)
        return bounds;
    uint32_t s = std::min(first, n);
    // Taking the minimum with n - s avoids adding first and count, which could overflow. With 5
    // characters, first 3 and count 10 measure 2; first 7 measures none and leaves s at 5.
    uint32_t c = first < n ? std::min(n - s, count) : 0;
    // An empty range after some text: measure what comes before it and
    // report a zero-width box at its end.
    const bool endOfText = c == 0 && s != 0;
    if (endOfText) {
        c = s;
        s = 0;
    }
    const GDIFontRecord& record = GetCachedFont(font, Gdiplus::UnitPoint, 1.0f);
    Gdiplus::Graphics graphics(&measuringImage_);
    // The same hint as in DrawString, since the hint affects glyph widths and the measured box has
    // to match the drawn text.
    graphics.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
    Gdiplus::StringFormat format(0, 0);
    const Gdiplus::CharacterRange range{static_cast<INT>(s), static_cast<INT>(c)};
    format.SetMeasurableCharacterRanges(1, &range);
    format.SetTrimming(Gdiplus::StringTrimmingNone);
    // GDI+ leaves spaces at the end of a line out of the box unless asked, which would put a caret
    // after them too far left.
    format.SetFormatFlags(format.GetFormatFlags() | Gdiplus::StringFormatFlagsMeasureTrailingSpaces);
    Gdiplus::Region region;
    if (!record.font || graphics.MeasureCharacterRanges(text.GetBuffer(), static_cast<INT>(n), record.font.get(),
                                                        Gdiplus::RectF{0, 0, 9999, 9999}, &format, 1,
                                                        &region) != Gdiplus::Ok)
        return bounds;
    Gdiplus::RectF box;
    region.GetBounds(&box, &graphics);
    // Back from the measuring surface's resolution to 96 dots per inch, as DrawString sizes its
    // fonts by its own surface's: the screen's resolution is in the font sizes already, and
    // taking it off here too measured text at half its drawn width on a 192-dpi screen.
    const float f = 96.0f / graphics.GetDpiX();
    // On a 192-dpi surface f is 0.5: a box at X 20 with Width 80 becomes X 10 and Width 40, or for
    // the end of the text X 50 and Width 0.
    if (endOfText)
        bounds = RectF{f * box.X + f * box.Width, f * box.Y, 0.0f, f * box.Height};
    else
        bounds = RectF{f * box.X, f * box.Y, f * box.Width, f * box.Height};
    return bounds;
}

HRESULT LGDIRenderer::InitRenderContextInfo(const RectL& bounds, WindowHandle window, bool offscreen,
                                            RCPtr<LRenderContextInfo>& context)
{
    context = RCPtr<LRenderContextInfo>(new LGDIRenderContextInfo(bounds, window, offscreen));
    return context ? 0 : E_FAIL;
}

int32_t LGDIRenderer::RenderStart(const ConstRCPtr<LRenderContextInfo>& context)
{
    // The base class has to take the context first, because GetCurrentContext is read right after
    // it.
    LRenderer::RenderStart(context);
    target_ = RCPtr<LGDIRenderContextInfo>(dynamic_cast<LGDIRenderContextInfo*>(GetCurrentContext()));
    // A context of another renderer's type leaves no target, and drawing is then skipped.
    if (!target_)
        return 0;
    // Must come before the graphics is fetched, since a resize may replace that object.
    target_->PrepareSurfaces();
    Gdiplus::Graphics* graphics = Graphics();
    if (graphics == nullptr)
        return 0;
    // Cancels the surface's resolution in point sizes. At 192 dpi the scale is 0.5, so a 12-point
    // font is requested at 6 points and comes out 16 pixels high, the same as 12 points at 96 dpi.
    textScale_ = 96.0f / graphics->GetDpiX();
    // Set at each start, because a surface that was made or cleared in PrepareSurfaces is back at
    // the GDI+ defaults.
    graphics->SetSmoothingMode(Gdiplus::SmoothingModeHighSpeed);
    graphics->SetInterpolationMode(Gdiplus::InterpolationModeNearestNeighbor);
    graphics->SetPixelOffsetMode(Gdiplus::PixelOffsetModeHighSpeed);
    graphics->SetCompositingMode(Gdiplus::CompositingModeSourceOver);
    const RenderState& state = target_->GetState();
    // Only the outermost start applies the origin here.
    if (GetStartedCount() == 1 && (state.originX != 0 || state.originY != 0))
        graphics->TranslateTransform(static_cast<float>(state.originX), static_cast<float>(state.originY),
                                     Gdiplus::MatrixOrderAppend);
    return 0;
}

int32_t LGDIRenderer::RenderFinish(const ConstRCPtr<LRenderContextInfo>& context)
{
    // Presented before the base class finishes the context, while the target still refers to it.
    if (target_)
        target_->Present();
    target_ = nullptr;
    // Takes the target from whatever context is current in the base class, so after a nested
    // finish drawing carries on in the outer one, and after the last it has no target.
    const auto innermost = [this] {
        target_ = RCPtr<LGDIRenderContextInfo>(dynamic_cast<LGDIRenderContextInfo*>(GetCurrentContext()));
    };
    try {
        LRenderer::RenderFinish(context);
    } catch (...) {
        // A mismatched finish leaves the stack as it was: so is the target.
        innermost();
        throw;
    }
    innermost();
    // Composed bitmaps not drawn since the previous sweep go.
    if (PurgeDue())
        bitmapCache_.Purge();
    return 0;
}

// Draws the text with its top left corner at the position, less one pixel in y. The layout
// rectangle has no width or height, which GDI+ takes as unbounded, so the text is neither wrapped
// nor cut.
void LGDIRenderer::DrawString(const WideString& text, const ConstRCPtr<LFont>& font, const PointL& position,
                              const RGBAColor& color)
{
    Gdiplus::Graphics* graphics = Graphics();
    if (graphics == nullptr)
        return;
    const GDIFontRecord& record = GetCachedFont(font, Gdiplus::UnitPoint, textScale_);
    if (!record.font)
        return;
    Gdiplus::SolidBrush brush(ColorOf(Faded(color)));
    graphics->SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
    // The length -1 makes GDI+ read up to the terminating null, so text after an embedded null is
    // not drawn.
    graphics->DrawString(text.GetBuffer(), -1, record.font.get(),
                         Gdiplus::RectF{static_cast<float>(position.x), static_cast<float>(position.y) - 1.0f, 0, 0},
                         nullptr, &brush);
}

void LGDIRenderer::DrawRect(const RectL& rect, const RGBAColor& color, float lineWidth)
{
    if (Gdiplus::Graphics* graphics = Graphics()) {
        Gdiplus::Pen pen(ColorOf(Faded(color)), lineWidth);
        // GDI+ draws the right and bottom edges at x + width and y + height, so a one-pixel
        // outline of width 10 spans 11 columns.
        graphics->DrawRectangle(&pen, rect.x, rect.y, rect.width, rect.height);
    }
}

// Fills in one of two ways. With blend the brush goes through the graphics and obeys its origin,
// clip and fading; without it the colour, alpha included, replaces the pixels directly and is not
// faded.
void LGDIRenderer::FillRect(const RectL& rect, const RGBAColor& color, bool blend)
{
    Gdiplus::Graphics* graphics = Graphics();
    if (graphics == nullptr)
        return;
    if (blend) {
        Gdiplus::SolidBrush brush(ColorOf(Faded(color)));
        graphics->FillRectangle(&brush, rect.x, rect.y, rect.width, rect.height);
        return;
    }
    // Surface pixels, whatever the origin and clip; only those inside the
    // image are written.
    Gdiplus::Bitmap* image = target_->GetFrontSurface()->GetImage();
    // The sums are made in 64 bits, so a large x plus width cannot wrap. For x -5 and width 20 the
    // columns filled are 0 to 14.
    const int64_t left = std::max<int64_t>(rect.x, 0), top = std::max<int64_t>(rect.y, 0);
    const int64_t right = std::min<int64_t>(int64_t{rect.x} + rect.width, image->GetWidth());
    const int64_t bottom = std::min<int64_t>(int64_t{rect.y} + rect.height, image->GetHeight());
    const uint32_t argb = color.ToARGB();
    // A rectangle wholly right of the image has right below left; the maximum then makes the range
    // empty instead of backward.
    for (int64_t y = top; y < bottom; ++y)
        std::fill(image->Row(static_cast<INT>(y)) + left, image->Row(static_cast<INT>(y)) + std::max(left, right), argb);
}

void LGDIRenderer::DrawColorRectList(const ColorRectListT<float>& list, const PointD& offset, bool)
{
    if (Graphics() == nullptr)
        return;
    Translate(offset);
    // Surplus entries in the longer of the two lists are ignored.
    const size_t count = std::min(list.rects.size(), list.colors.size());
    // Runs from last to first, so where rectangles overlap the one with the lowest index ends up
    // on top.
    for (size_t i = count; i-- > 0;) {
        const RectT<float>& r = list.rects[i];
        // Position and size are rounded separately: at scale 1.5, x 3 and width 5 become 5 and 8.
        const RectL rect{RoundClamped(double{list.scaleX} * r.x), RoundClamped(double{list.scaleY} * r.y),
                         RoundClamped(double{list.scaleX} * r.width), RoundClamped(double{list.scaleY} * r.height)};
        FillRect(rect, RGBAColor::FromARGB(list.colors[i]), true);
    }
    // Takes back the move made above; the origin is kept state, so a missing half would shift
    // everything drawn later.
    Translate(PointD{-offset.x, -offset.y});
}

void LGDIRenderer::DrawLine(const PointF& from, const PointF& to, const RGBAColor& color, float lineWidth)
{
    if (Gdiplus::Graphics* graphics = Graphics()) {
        Gdiplus::Pen pen(ColorOf(Faded(color)), lineWidth);
        graphics->DrawLine(&pen, Gdiplus::PointF{from.x, from.y}, Gdiplus::PointF{to.x, to.y});
    }
}

// Draws a polyline as separate segments, a connected line, a polygon outline or a filled polygon.
// The path is built from the raw points and cached by polyline, while offset, scale, colour and
// line width are applied at each call, so changing those does not rebuild it.
void LGDIRenderer::DrawShape(ShapeKind kind, PolylineT<float>& polyline, const RGBAColor& color,
                             const PointF& offset, const PointF& scale, bool keepCached)
{
    Gdiplus::Graphics* graphics = Graphics();
    if (graphics == nullptr)
        return;
    RCPtr<LGraphicsPath>& slot = pathCache_.Lookup(polyline);
    // The flag is consumed here: whoever edits the points has to set it again, or the old path is
    // drawn.
    if (polyline.changed != 0) {
        polyline.changed = 0;
        slot = nullptr;
    }
    if (!slot) {
        slot = RCPtr<LGraphicsPath>(new LGraphicsPath);
        Gdiplus::GraphicsPath& path = slot->Get();
        std::vector<Gdiplus::PointF> points;
        points.reserve(polyline.points.size());
        for (const PointT<float>& p : polyline.points)
            points.push_back(Gdiplus::PointF{p.x, p.y});
        if (kind == ShapeKind::kSegments) {
            // Points are taken in pairs and an odd last one is dropped, so 5 points make 2 lines.
            for (size_t i = 0; i + 1 < points.size(); i += 2) {
                // Without a new figure GDI+ would join each segment to the one before it.
                path.StartFigure();
                path.AddLine(points[i], points[i + 1]);
            }
        } else if (kind == ShapeKind::kPolyline) {
            if (!points.empty())
                path.AddLines(points);
        } else {
            path.AddPolygon(points);
        }
    }
    // The slot is used before the next call on the cache.
    RCPtr<LGraphicsPath> path = slot;
    // The local reference keeps the path alive for the drawing below after the slot is emptied.
    if (!keepCached)
        slot = nullptr;

    constexpr double kLimit = 4503599627370496.0; // 2^52
    // Limiting the offset makes an infinite one finite, so the opposite move at the end can cancel
    // it; infinity minus infinity would leave NaN in the origin.
    const PointD move{ClampToPlusMinus(offset.x, kLimit), ClampToPlusMinus(offset.y, kLimit)};
    Translate(move);
    // Scales within about a millionth of 1 count as 1, which saves cloning the path: 1.000001 is
    // drawn unscaled.
    const bool scaled = std::abs(scale.x - 1.0f) > 1.1920929e-6f || std::abs(scale.y - 1.0f) > 1.1920929e-6f;
    Gdiplus::Matrix matrix;
    matrix.Scale(scale.x, scale.y, Gdiplus::MatrixOrderPrepend);
    const Gdiplus::Matrix* transform = scaled ? &matrix : nullptr;
    if (kind == ShapeKind::kFill) {
        Gdiplus::SolidBrush brush(ColorOf(Faded(color)));
        path->Fill(*graphics, brush, transform);
    } else {
        Gdiplus::Pen pen(ColorOf(Faded(color)), polyline.lineWidth);
        path->Draw(*graphics, pen, transform);
    }
    Translate(PointD{-move.x, -move.y});
}

// Builds the picture of a bitmap at its destination size, for DrawBitmap to cache. It is drawn on
// a transparent image of w by h, so parts the source does not cover stay transparent. The caller
// must have checked that there is a graphics, as the result is made for it.
std::unique_ptr<Gdiplus::CachedBitmap> LGDIRenderer::Compose(const LBitmap& bitmap, int32_t w, int32_t h,
                                                             int32_t resizeType)
{
    // The type matters only when the sizes differ: a source of the destination's size is
    // drawn as it is, whatever type is asked for.
    const RectL& r = bitmap.GetRect();
    const bool resized = r.width != w || r.height != h;
    if (resized && (resizeType < kResizeStretch || resizeType > kResizeFit))
        ThrowError<std::invalid_argument>({"Invalid ResizeType passed to DrawBitmap."});
    Gdiplus::Bitmap composed(w, h, Gdiplus::PixelFormat32bppARGB);
    Gdiplus::Graphics graphics(&composed);
    const Gdiplus::Bitmap* source = bitmap.GetGdiplusBitmap();
    constexpr float kLimit = 8388608.0f; // 2^23
    // Up to 2^23 a float holds whole numbers exactly, so the clamped values lose nothing and still
    // fit the integer casts below.
    const float sx = std::clamp(static_cast<float>(r.x), -kLimit, kLimit);
    const float sy = std::clamp(static_cast<float>(r.y), -kLimit, kLimit);
    const float sw = std::clamp(static_cast<float>(r.width), -kLimit, kLimit);
    const float sh = std::clamp(static_cast<float>(r.height), -kLimit, kLimit);
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    ++statistics_.composed;
    // A missing or empty source still yields a transparent picture, and the size test also keeps
    // the divisions below from dividing by zero.
    if (source != nullptr && sw > 0 && sh > 0) {
        if (sw == fw && sh == fh) {
            graphics.DrawImage(source, Gdiplus::RectF{0, 0, sw, sh}, sx, sy, sw, sh, Gdiplus::UnitPixel);
        } else if (resizeType == kResizeStretch) {
            graphics.DrawImage(source, Gdiplus::RectF{0, 0, fw, fh}, sx, sy, sw, sh, Gdiplus::UnitPixel);
        } else if (resizeType == kResizeTile) {
            // Below three tiles on both axes this takes at most 3 by 3 draws; a ratio of 2.5 needs
            // 3, the last cut off by the image's edge. Larger counts go to a texture brush, which
            // repeats the tile in one fill.
            if (fw / sw < 3 && fh / sh < 3) {
                ++statistics_.tiledDirectly;
                for (float y = 0; y < fh; y += sh) {
                    for (float x = 0; x < fw; x += sw)
                        graphics.DrawImage(source, Gdiplus::RectF{x, y, sw, sh}, sx, sy, sw, sh, Gdiplus::UnitPixel);
                }
            } else {
                ++statistics_.tiledWithBrush;
                Gdiplus::Bitmap tiles(w, h, Gdiplus::PixelFormat32bppARGB);
                Gdiplus::TextureBrush brush(source, Gdiplus::WrapModeTile,
                                            Gdiplus::Rect{static_cast<INT>(sx), static_cast<INT>(sy),
                                                          static_cast<INT>(sw), static_cast<INT>(sh)});
                Gdiplus::Graphics tileGraphics(&tiles);
                tileGraphics.FillRectangle(&brush, 0, 0, w, h);
                graphics.DrawImage(&tiles, 0, 0);
            }
        } else if (resizeType == kResizeCenter) {
            // A source larger than the destination gets a negative start and is cropped equally on
            // both sides: 140 into 100 starts at -20.
            graphics.DrawImage(source, Gdiplus::RectF{(fw - sw) * 0.5f, (fh - sh) * 0.5f, sw, sh}, sx, sy, sw, sh,
                               Gdiplus::UnitPixel);
        } else {
            // Fit: the axis with the smaller ratio fills, the other centres.
            Gdiplus::RectF into{0, 0, fw, fh};
            // A 200 by 100 source in 100 by 100 has ratios 0.5 and 1, so the width fills, the
            // height becomes 50 and Y is 25.
            if (fw / sw < fh / sh) {
                into.Height = sh * fw / sw;
                into.Y = (fh - into.Height) * 0.5f;
            } else {
                into.Width = sw * fh / sh;
                into.X = (fw - into.Width) * 0.5f;
            }
            graphics.DrawImage(source, into, sx, sy, sw, sh, Gdiplus::UnitPixel);
        }
    }
    return std::make_unique<Gdiplus::CachedBitmap>(&composed, Graphics());
}

void LGDIRenderer::DrawBitmap(const ConstRCPtr<LBitmap>& bitmap, const RectL& destination, int32_t resizeType)
{
    // Drawing a bitmap outside a started context throws, whereas a null bitmap or a target without
    // graphics is passed over quietly.
    if (!target_)
        ThrowError<std::runtime_error>();
    Gdiplus::Graphics* graphics = Graphics();
    if (!bitmap || graphics == nullptr)
        return;
    // A destination without pixels has nothing to compose or draw.
    if (destination.width <= 0 || destination.height <= 0)
        return;
    RCPtr<LCachedBitmap>& slot = bitmapCache_.Lookup(CashableBitmapDescriptor{bitmap, destination.width,
                                                                              destination.height});
    // Composed only when the slot is empty. If Compose throws, the slot stays empty and the next
    // call tries again.
    if (!slot)
        slot = RCPtr<LCachedBitmap>(new LCachedBitmap(Compose(*bitmap, destination.width, destination.height,
                                                              resizeType)));
    // The composition is kept unfaded; the state's alpha applies where it is drawn.
    graphics->DrawCachedBitmap(slot->Get(), destination.x, destination.y, StateAlpha());
}

HRESULT LGDIRenderer::DrawRenderContextPart(const ConstRCPtr<LRenderContextInfo>& source, const PointL& destination,
                                            const RectL& sourceRect)
{
    const auto* context = dynamic_cast<const LGDIRenderContextInfo*>(source.Get());
    // Only an offscreen context of this renderer can be a source; anything else is refused before
    // its surface is touched.
    if (context == nullptr || !context->IsOffscreen())
        return E_INVALIDARG;
    Gdiplus::Graphics* graphics = Graphics();
    const Gdiplus::Bitmap* image = context->GetFrontSurface()->GetImage();
    if (graphics == nullptr || image == nullptr)
        return E_FAIL;
    // Source and destination have the same size, so the part is copied without scaling.
    const Gdiplus::Status status =
        graphics->DrawImage(image, Gdiplus::Rect{destination.x, destination.y, sourceRect.width, sourceRect.height},
                            sourceRect.x, sourceRect.y, sourceRect.width, sourceRect.height, Gdiplus::UnitPixel);
    return status == Gdiplus::Ok ? 0 : E_FAIL;
}

// Redraws an offscreen context's own picture at a new position, as scrolling does. The surfaces
// are swapped so that the old picture is read from one image and written to the other. With
// position (0, -20) the picture moves up 20 rows and the bottom 20 are left transparent.
HRESULT LGDIRenderer::ClearAndDrawRenderContext(const ConstRCPtr<LRenderContextInfo>& context, const PointL& position)
{
    auto* gdi = dynamic_cast<LGDIRenderContextInfo*>(const_cast<LRenderContextInfo*>(context.Get()));
    if (gdi == nullptr || !gdi->IsOffscreen())
        return E_INVALIDARG;
    // A copy of the pointer, not a reference: GetFrontSurface returns the member itself, which
    // names the other surface after the swap.
    const RCPtr<LGDIRendererOffscreenSurface> kept = gdi->GetFrontSurface();
    gdi->Swap();
    Gdiplus::Graphics* graphics = gdi->GetGraphics();
    if (graphics == nullptr || kept->GetImage() == nullptr)
        return E_FAIL;
    // The spare still holds an earlier picture, which would show wherever the moved one does not
    // cover it.
    if (graphics->Clear(Gdiplus::Color(0)) != Gdiplus::Ok ||
        graphics->DrawImage(kept->GetImage(), position.x, position.y) != Gdiplus::Ok)
        return E_FAIL;
    return 0;
}

void LGDIRenderer::SetClipRect(const RectD& clip)
{
    // The base class updates the state first, and the clip is then read back from there, not from
    // the argument.
    LRenderer::SetClipRect(clip);
    if (Gdiplus::Graphics* graphics = Graphics()) {
        const RenderState& state = CurrentState();
        graphics->SetClip(Gdiplus::RectF{static_cast<float>(state.clipX), static_cast<float>(state.clipY),
                                         static_cast<float>(state.clipWidth), static_cast<float>(state.clipHeight)},
                          Gdiplus::CombineModeReplace);
    }
}

// Moves the origin in the base class, then rebuilds the graphics' transform from the total.
// Starting from a reset each time keeps float rounding from piling up over many moves, and also
// discards any other transform set on the graphics.
void LGDIRenderer::Translate(const PointD& offset)
{
    LRenderer::Translate(offset);
    if (Gdiplus::Graphics* graphics = Graphics()) {
        const RenderState& state = CurrentState();
        graphics->ResetTransform();
        graphics->TranslateTransform(static_cast<float>(state.originX), static_cast<float>(state.originY));
    }
}

} // namespace HY
