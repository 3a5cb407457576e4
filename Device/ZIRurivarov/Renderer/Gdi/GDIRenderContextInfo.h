// The GDI+ renderer's target: a window (or an offscreen picture) drawn into
// an offscreen GDI+ bitmap, its front surface, of which only the dirty
// rectangles are copied to the window's device context when the frame ends.
// The back surface is the spare that ClearAndDrawRenderContext swaps in.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "Device/ZIRurivarov/Renderer/RenderContextInfo.h"
#include "Platform/Gdiplus/Graphics.h"

namespace HY {

class LGDIRendererOffscreenSurface : public LRefCountedObject {
public:
    LGDIRendererOffscreenSurface(WindowHandle window, const SizeL& size) : window_(window) { Resize(size); }

    // A transparent image of the size (sides below 1 become 1) and a graphics
    // in its initial state: an image already of the size is cleared and kept
    // with its graphics, others are made anew. A surface whose image cannot
    // be made has no graphics, and drawing on it does nothing.
    HRESULT Resize(const SizeL& size);
    SizeL GetSize() const;
    Gdiplus::Graphics* GetGraphics() const { return graphics_.get(); }
    Gdiplus::Bitmap* GetImage() const { return image_.get(); }

protected:
    ~LGDIRendererOffscreenSurface() override = default;

private:
    WindowHandle window_;
    std::unique_ptr<Gdiplus::Bitmap> image_;
    // Declared after the image, so it goes first.
    std::unique_ptr<Gdiplus::Graphics> graphics_;
};

class LGDIRenderContextInfo : public LRenderContextInfo {
public:
    LGDIRenderContextInfo(const RectL& bounds, WindowHandle window, bool offscreen);

    void GetMaxViewportSize(int32_t& width, int32_t& height) const override { width = height = 4096; }

    // Before a frame: fresh surfaces of the bounds' size when the size
    // changed or the dirty region is exactly the whole bounds; otherwise the
    // surfaces (and what they hold) are reused.
    void PrepareSurfaces();
    // After a frame: an offscreen context keeps its picture; a window's gets
    // every dirty rectangle copied, composed over white as GDI shows a
    // translucent image, to its device context (a Platform::Ui::DeviceContext).
    void Present();
    void Swap() { std::swap(front_, back_); }
    Gdiplus::Graphics* GetGraphics() const { return front_ ? front_->GetGraphics() : nullptr; }
    const RCPtr<LGDIRendererOffscreenSurface>& GetFrontSurface() const { return front_; }
    const RCPtr<LGDIRendererOffscreenSurface>& GetBackSurface() const { return back_; }

protected:
    ~LGDIRenderContextInfo() override = default;

private:
    RCPtr<LGDIRendererOffscreenSurface> front_;
    RCPtr<LGDIRendererOffscreenSurface> back_;
    // Present's copy of the image composed over white, kept for the next frame.
    std::vector<uint32_t> opaque_;
};

} // namespace HY
