#include "Device/ZIRurivarov/Renderer/Gdi/GDIRenderContextInfo.h"

#include <vector>

#include "Platform/Ui/DeviceContext/DeviceContext.h"

namespace HY {

HRESULT LGDIRendererOffscreenSurface::Resize(const SizeL& size)
{
    graphics_.reset();
    image_.reset();
    const int32_t width = size.width < 1 ? 1 : size.width;
    const int32_t height = size.height < 1 ? 1 : size.height;
    auto image = std::make_unique<Gdiplus::Bitmap>(width, height, Gdiplus::PixelFormat32bppARGB);
    if (image->GetLastStatus() != Gdiplus::Ok)
        return 0;
    image_ = std::move(image);
    graphics_ = Gdiplus::Graphics::FromImage(image_.get());
    return 0;
}

SizeL LGDIRendererOffscreenSurface::GetSize() const
{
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
    int rects = 0;
    bool whole = false;
    GetDirtyRegion().ForEach([&](const RegionRect& r) {
        ++rects;
        whole = r.left == bounds.x && r.top == bounds.y && r.right - r.left == bounds.width &&
                r.bottom - r.top == bounds.height;
    });
    if (size.width == bounds.width && size.height == bounds.height && !(rects == 1 && whole))
        return;
    front_->Resize(SizeL{bounds.width, bounds.height});
    back_->Resize(SizeL{bounds.width, bounds.height});
}

void LGDIRenderContextInfo::Present()
{
    Gdiplus::Graphics* graphics = GetGraphics();
    if (graphics != nullptr)
        graphics->Flush(Gdiplus::FlushIntentionSync);
    if (IsOffscreen())
        return;
    auto* device = static_cast<Platform::Ui::DeviceContext*>(GetDeviceContext());
    const Gdiplus::Bitmap* image = front_->GetImage();
    if (device == nullptr || image == nullptr)
        return;
    // The frame as GDI sees it: every pixel composed over white.
    const int32_t width = static_cast<int32_t>(image->GetWidth()), height = static_cast<int32_t>(image->GetHeight());
    std::vector<uint32_t> opaque(static_cast<size_t>(width) * height);
    for (int32_t y = 0; y < height; ++y) {
        const uint32_t* row = image->Row(y);
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t pixel = row[x], alpha = pixel >> 24;
            uint32_t out = 0xFF000000u;
            for (int shift : {16, 8, 0}) {
                const uint32_t channel = pixel >> shift & 0xFF;
                out |= ((channel * alpha + 255 * (255 - alpha) + 127) / 255) << shift;
            }
            opaque[static_cast<size_t>(y) * width + x] = out;
        }
    }
    GetDirtyRegion().ForEach([&](const RegionRect& r) {
        device->BitBlt(Platform::Ui::BlitRect{r.left, r.top, r.right - r.left, r.bottom - r.top}, opaque.data(),
                       width, height, width);
    });
}

} // namespace HY
