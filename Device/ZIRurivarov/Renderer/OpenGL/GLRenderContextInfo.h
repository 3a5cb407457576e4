// The OpenGL render context: the target window's device context, the
// driver's largest viewport, and the buffer swap that presents a window
// frame. Activation makes the renderer's WGL context current on the window's
// own device context, whatever device context the owner lends the context for
// a repaint (that one is for renderers that copy finished frames).
#pragma once

#include "Device/ZIRurivarov/Renderer/RenderContextInfo.h"
#include "Platform/Gl/Wgl.h"

namespace HY {

class LGLRenderContextInfo : public LRenderContextInfo {
public:
    LGLRenderContextInfo(const RectL& bounds, WindowHandle window, bool offscreen);

    void GetMaxViewportSize(int32_t& width, int32_t& height) const override;
    // Presents a window frame; offscreen contexts have nothing to present.
    void SwapFrameBuffers() const;
    // The context has no texture of its own.
    uint32_t GetTexture() const { return 0; }
    // Makes the rendering context current on this context's window; false
    // when WGL refuses.
    bool Activate(HGLRC renderingContext) const;
    // The window's device context (null when the window has none).
    HDC GetWindowDC() const { return windowDC_; }

private:
    // Read from the driver once a context is current.
    mutable int32_t maxViewportWidth_ = 0;
    mutable int32_t maxViewportHeight_ = 0;
    HDC windowDC_ = nullptr;
};

} // namespace HY
