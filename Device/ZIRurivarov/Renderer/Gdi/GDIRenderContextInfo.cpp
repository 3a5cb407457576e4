/*
 * Keeps the pair of bitmaps a frame is drawn into and moves the finished pixels to the window.
 * PrepareSurfaces runs before drawing and decides whether the old pixels survive; Present runs
 * after it and reads the front surface. Both go by the context's dirty region, so that region must
 * still be in place when Present is called.
 */
#include "Device/ZIRurivarov/Renderer/Gdi/GDIRenderContextInfo.h"

#include <algorithm>

#include "Platform/Ui/DeviceContext/DeviceContext.h"

namespace HY {

HRESULT LGDIRendererOffscreenSurface::Resize(const SizeL& size)
{
    const int32_t width = size.width < 1 ? 1 : size.width;
    const int32_t height = size.height < 1 ? 1 : size.height;
    // Compared with the clamped sides, so a request for 0 by 0 matches an existing 1 by 1 image.
    if (image_ && graphics_ && image_->GetWidth() == static_cast<UINT>(width) &&
        image_->GetHeight() == static_cast<UINT>(height)) {
        // The same size: the image is cleared and the graphics set back to a
        // new one's state, which no drawing can tell from new objects, and a
        // repaint of the whole window allocates nothing.
        graphics_->ResetClip();
        graphics_->ResetTransform();
        graphics_->SetSmoothingMode(Gdiplus::SmoothingModeDefault);
        graphics_->SetInterpolationMode(Gdiplus::InterpolationModeDefault);
        graphics_->SetPixelOffsetMode(Gdiplus::PixelOffsetModeDefault);
        graphics_->SetCompositingMode(Gdiplus::CompositingModeSourceOver);
        graphics_->SetTextRenderingHint(Gdiplus::TextRenderingHintSystemDefault);
        // Cleared after the clip is reset, so a clip left by the last frame cannot shield part of
        // the image.
        graphics_->Clear(Gdiplus::Color(0));
        return 0;
    }
    // The graphics draws on the image and has to go first. Dropping both before the allocation
    // also means that a failure leaves the surface empty, not with an image of the old size.
    graphics_.reset();
    image_.reset();
    auto image = std::make_unique<Gdiplus::Bitmap>(width, height, Gdiplus::PixelFormat32bppARGB);
    if (image->GetLastStatus() != Gdiplus::Ok)
        return 0;
    image_ = std::move(image);
    graphics_ = Gdiplus::Graphics::FromImage(image_.get());
    return 0;
}

SizeL LGDIRendererOffscreenSurface::GetSize() const
{
    // Without an image the size differs from any non-empty bounds, so PrepareSurfaces tries the
    // allocation again at the next frame.
    if (!image_)
        return {0, 0};
    return {static_cast<int32_t>(image_->GetWidth()), static_cast<int32_t>(image_->GetHeight())};
}

LGDIRenderContextInfo::LGDIRenderContextInfo(const RectL& bounds, WindowHandle window, bool offscreen)
    : LRenderContextInfo(bounds, window, offscreen)
{
    const SizeL size{bounds.width, bounds.height};
    front_ = RCPtr<LGDIRendererOffscreenSurface>(new LGDIRendererOffscreenSurface(window, size));
    back_ = RCPtr<LGDIRendererOffscreenSurface>(new LGDIRendererOffscreenSurface(window, size));
}

void LGDIRenderContextInfo::PrepareSurfaces()
{
    const RectL& bounds = GetBounds();
    const SizeL size = front_->GetSize();
    // One captured reference: the visitor fits in the std::function itself.
    struct {
        const RectL& bounds;
        int rects = 0;
        bool whole = false;
    } seen{bounds};
    // The flag describes the last rectangle visited, so it means something only together with a
    // count of 1.
    GetDirtyRegion().ForEach([&seen](const RegionRect& r) {
        ++seen.rects;
        seen.whole = r.left == seen.bounds.x && r.top == seen.bounds.y && r.right - r.left == seen.bounds.width &&
                     r.bottom - r.top == seen.bounds.height;
    });
    // With a partial dirty region the pixels outside it are still wanted, so the surfaces must not
    // be cleared.
    if (size.width == bounds.width && size.height == bounds.height && !(seen.rects == 1 && seen.whole))
        return;
    front_->Resize(SizeL{bounds.width, bounds.height});
    back_->Resize(SizeL{bounds.width, bounds.height});
}

void LGDIRenderContextInfo::Present()
{
    Gdiplus::Graphics* graphics = GetGraphics();
    // Pending drawing has to reach the bitmap before its pixels are read below, or by whoever uses
    // an offscreen picture.
    if (graphics != nullptr)
        graphics->Flush(Gdiplus::FlushIntentionSync);
    if (IsOffscreen())
        return;
    auto* device = static_cast<Platform::Ui::DeviceContext*>(GetDeviceContext());
    const Gdiplus::Bitmap* image = front_->GetImage();
    if (device == nullptr || image == nullptr)
        return;
    // The frame as GDI sees it: every pixel composed over white, for the
    // dirty rectangles only, in a buffer kept from frame to frame.
    const int32_t width = static_cast<int32_t>(image->GetWidth()), height = static_cast<int32_t>(image->GetHeight());
    opaque_.resize(static_cast<size_t>(width) * height);
    // Two captured pointers: the visitor fits in the std::function itself.
    const auto copy = [&](const RegionRect& r) {
        // The right side is clamped from the clamped left, so a rectangle outside the image
        // becomes empty: 50 to 70 in a width of 40 gives 40 to 40.
        const int32_t left = std::clamp(r.left, 0, width), right = std::clamp(r.right, left, width);
        const int32_t top = std::clamp(r.top, 0, height), bottom = std::clamp(r.bottom, top, height);
        for (int32_t y = top; y < bottom; ++y) {
            const uint32_t* row = image->Row(y);
            uint32_t* out = opaque_.data() + static_cast<size_t>(y) * width;
            for (int32_t x = left; x < right; ++x) {
                const uint32_t pixel = row[x], alpha = pixel >> 24;
                uint32_t composed = 0xFF000000u;
                for (int shift : {16, 8, 0}) {
                    const uint32_t channel = pixel >> shift & 0xFF;
                    // Adding 127 rounds the division to nearest. For 0x80FF0000 red stays 255, and
                    // green and blue become (255 * 127 + 127) / 255 = 127, so the result is
                    // 0xFFFF7F7F.
                    composed |= ((channel * alpha + 255 * (255 - alpha) + 127) / 255) << shift;
                }
                out[x] = composed;
            }
        }
        device->BitBlt(Platform::Ui::BlitRect{r.left, r.top, r.right - r.left, r.bottom - r.top}, opaque_.data(),
                       width, height, width);
    };
    GetDirtyRegion().ForEach([&copy](const RegionRect& r) { copy(r); });
}

} // namespace HY
