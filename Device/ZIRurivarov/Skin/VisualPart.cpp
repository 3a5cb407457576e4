/*
 * Turns a skin part descriptor into something that can be drawn and hit-tested. Create loads the
 * image slice and the mask, and the constructor bakes a colorizer, with alpha modifier and mask,
 * into one bitmap unless a plain solid fill is enough. Draw hands that bitmap or a filled
 * rectangle to the renderer, while the sized GetColorAtPoint maps a point of the drawn area back
 * to a pixel of the part. A part and the descriptor caching it refer to each other, a cycle that
 * ReleaseInternalReferences breaks.
 */
#include "Device/ZIRurivarov/Skin/VisualPart.h"

#include <algorithm>
#include <cmath>

namespace HY {
namespace {

// An absolute tolerance: above 16, neighbouring floats lie farther apart than this, so there two
// sizes must match exactly.
constexpr float kSizeTolerance = 1.1920929e-6f;

// Rounds down, except that a value within a relative 2^-23 below a whole
// number counts as that number: a scaled pixel edge must not slip one pixel.
int32_t FloorSnapped(double value)
{
    // For example 2.9999999 gives 3, because the gap of 1e-7 is below 3 * 2^-23, about 3.6e-7,
    // while 2.999 gives 2.
    const double down = std::floor(value);
    const double up = down + 1.0;
    if (up - value <= std::fabs(up) * 0x1p-23)
        return static_cast<int32_t>(up);
    return static_cast<int32_t>(down);
}

int32_t Trunc(double value) { return static_cast<int32_t>(std::trunc(value)); }

uint32_t PackedWithAlpha(RGBAColor color, float alphaModifier)
{
    color.alpha *= alphaModifier;
    return color.ToARGB();
}

RCPtr<LBitmap> LoadSlice(const LVisualPartDescriptor::ImageSlice& slice)
{
    RCPtr<LBitmap> file = LBitmap::LoadNamedBitmap(slice.file);
    if (!file)
        return nullptr;
    return file->CreateSubBitmap({slice.x, slice.y, slice.width, slice.height});
}

} // namespace

RCPtr<LVisualPart> LVisualPart::Create(LVisualPartDescriptor* descriptor)
{
    if (descriptor == nullptr)
        return nullptr;
    // The slice is kept in the descriptor, so later calls reuse it; after a failed load it stays
    // null and the next call tries again. The mask below is loaded anew on each call.
    if (!descriptor->image_.file.IsEmpty() && !descriptor->bitmap_)
        descriptor->bitmap_ = LoadSlice(descriptor->image_);
    RCPtr<LBitmap> mask;
    if (!descriptor->mask_.file.IsEmpty())
        mask = LoadSlice(descriptor->mask_);
    RCPtr<LVisualPart> part(new LVisualPart(descriptor->name_, descriptor->bitmap_, descriptor->resizeType_,
                                            descriptor->colorizer_, {descriptor->width_, descriptor->height_},
                                            descriptor->alphaModifier_, mask));
    part->descriptor_ = RCPtr<LVisualPartDescriptor>(descriptor);
    return part;
}

LVisualPart::LVisualPart(const WideString& name, const RCPtr<LBitmap>& bitmap, int32_t resizeType,
                         const RCPtr<LColorizer>& colorizer, const SizeL& size, float alphaModifier,
                         const RCPtr<LBitmap>& mask)
    : name_(name), bitmap_(bitmap), width_(size.width), height_(size.height), resizeType_(resizeType),
      colorizer_(colorizer), alphaModifier_(alphaModifier), mask_(mask)
{
    if (bitmap_) {
        width_ = bitmap_->GetWidth();
        height_ = bitmap_->GetHeight();
    }
    // The recoloured bitmap is made once, here, never while drawing. Only a
    // solid colour without bitmap and mask stays a plain fill.
    if (colorizer_ && (bitmap_ || mask_ || colorizer_->GetColorizerType() != kColorizerSolid)) {
        bitmap_ = LBitmap::ApplyColorizer(ConstRCPtr<IColorizer>(colorizer_.Get()), alphaModifier_,
                                          {width_, height_}, bitmap_, mask_);
    }
}

HRESULT LVisualPart::Draw(LRenderer& renderer, const PointF& size) const
{
    const PointL area = size.Round();
    if (bitmap_) {
        renderer.DrawBitmap(bitmap_, {0, 0, area.x, area.y}, resizeType_);
        return S_OK;
    }
    if (!colorizer_)
        ThrowError<std::runtime_error>();
    RGBAColor color = colorizer_->GetColor();
    color.alpha *= alphaModifier_;
    if (color.alpha <= 0.0f)
        return S_OK;
    RectL rect{0, 0, area.x, area.y};
    // FillRect takes position and size: a part 40 wide in an area 100 wide starts at x = (100 -
    // 40) / 2 = 30.
    if (resizeType_ == kResizeCenter)
        rect = {(area.x - width_) / 2, (area.y - height_) / 2, width_, height_};
    renderer.FillRect(rect, color, true);
    return S_OK;
}

uint32_t LVisualPart::GetColorAtPoint(const PointL& point) const
{
    if (point.x < 0 || point.x >= width_ || point.y < 0 || point.y >= height_)
        return kTransparentColor;
    if (bitmap_)
        return bitmap_->GetPixel(point.x, point.y).ToARGB();
    if (!colorizer_)
        ThrowError<std::runtime_error>({"no bitmap and no colorizer"});
    // Only a solid colour can answer without pixels, as it is the same at every point; a gradient
    // needs the bitmap made in the constructor.
    switch (colorizer_->GetColorizerType()) {
    case kColorizerSolid:
        return PackedWithAlpha(colorizer_->GetColor(), alphaModifier_);
    case kColorizerLinear:
        ThrowError<std::runtime_error>({"linear gradient without bitmap"});
    default:
        ThrowError<std::runtime_error>({"gradient without bitmap"});
    }
}

uint32_t LVisualPart::SearchBlock(int32_t x0, int32_t y0, int32_t columns, int32_t rows) const
{
    uint32_t color = kTransparentColor;
    for (int32_t c = 0; c < columns; ++c) {
        for (int32_t r = 0; r < rows; ++r) {
            color = GetColorAtPoint(PointL{x0 + c, y0 + r});
            if ((color >> 24) != 0)
                return color;
        }
    }
    return color;
}

uint32_t LVisualPart::GetColorAtPoint(const PointF& point, const PointF& size) const
{
    const float pw = static_cast<float>(width_);
    const float ph = static_cast<float>(height_);
    // At its own size the part maps one to one, so the resize type is not looked at and the other
    // overload does the range check.
    if (std::fabs(size.x - pw) < kSizeTolerance && std::fabs(size.y - ph) < kSizeTolerance)
        return GetColorAtPoint(point.Round());
    // The right and bottom edges are outside. Passing this test also proves both sizes positive,
    // which the divisions below need, and the negated form turns away NaN as well.
    if (!(point.x >= 0 && point.x < size.x && point.y >= 0 && point.y < size.y))
        return kTransparentColor;
    // A part without pixels (a colour fill of no size) has nothing to hit,
    // and tiling it would divide by its size.
    if (width_ <= 0 || height_ <= 0)
        return kTransparentColor;
    auto stretch = [&] {
        const double sx = pw / size.x;
        const double sy = ph / size.y;
        // Enlarged or equal on both axes, each point falls on one part pixel: 100 pixels drawn 200
        // wide take point 51 to 25.5, pixel 25.
        if (size.x >= pw && size.y >= ph)
            return GetColorAtPoint(PointL{Trunc(sx * point.x), Trunc(sy * point.y)});
        // When shrunk, one point covers several part pixels, and any visible one counts as a hit:
        // 100 pixels drawn 50 wide give a factor of 2, so point 10 searches columns 20 and 21. An
        // axis that is not shrunk searches a single pixel.
        return SearchBlock(FloorSnapped(sx * point.x), FloorSnapped(sy * point.y), FloorSnapped(std::max(1.0, sx)),
                           FloorSnapped(std::max(1.0, sy)));
    };
    switch (resizeType_) {
    case kResizeStretch:
        return stretch();
    case kResizeTile:
        return GetColorAtPoint(PointL{Trunc(point.x + 0.5) % width_, Trunc(point.y + 0.5) % height_});
    case kResizeCenter:
        // Takes off the margin: for 40 pixels centred in 100, point 35 becomes 5, and point 10
        // becomes -20, which the range check answers as transparent.
        return GetColorAtPoint(
            PointF{point.x - (size.x - pw) / 2.0f, point.y - (size.y - ph) / 2.0f}.Round());
    case kResizeFit: {
        // Equal proportions, compared by cross-multiplying to avoid a division, leave no margins,
        // so fitting is the same as stretching.
        if (ph * size.x == pw * size.y)
            return stretch();
        const double sx = pw / size.x;
        const double sy = ph / size.y;
        double s, offsetX, offsetY;
        // The larger factor wins, so that the whole part fits. A 100x50 part in 50x50 has factors
        // 2 and 1: s is 2 and offsetY is (50 * 2 - 50) / 2 = 25 part pixels, so point (25, 5)
        // gives y = -15, in the empty margin.
        if (sx > sy) {
            s = sx;
            offsetX = 0;
            offsetY = (size.y * sx - ph) / 2;
        } else {
            s = sy;
            offsetX = (size.x * sy - pw) / 2;
            offsetY = 0;
        }
        const double qx = s * point.x - offsetX;
        const double qy = s * point.y - offsetY;
        if (s <= 1)
            return GetColorAtPoint(PointL{Trunc(qx), Trunc(qy)});
        const int32_t n = FloorSnapped(std::max(1.0, s));
        return SearchBlock(FloorSnapped(qx), FloorSnapped(qy), n, n);
    }
    default:
        ThrowError<std::runtime_error>({"unknown resize type"});
    }
}

HRESULT LVisualPart::ReleaseInternalReferences()
{
    // Without an internal reference the descriptor's cache does not hold this part, so there is
    // nothing to give back.
    if (GetInternalRefCount() <= 0 || !descriptor_)
        return 1;
    // The cache's reference is the internal one: drop the count first, so
    // that its release below only decrements.
    DropInternalReference();
    RCPtr<LVisualPart> cached = std::move(descriptor_->cachedPart_);
    cached = nullptr;
    return S_OK;
}

} // namespace HY
