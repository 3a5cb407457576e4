/*
 * Ties a window's device context to the WGL context that is activated on it, presents window
 * frames by swapping buffers and remembers the driver's largest viewport.
 */
#include "Device/ZIRurivarov/Renderer/OpenGL/GLRenderContextInfo.h"

#include <GL/gl.h>

namespace HY {

LGLRenderContextInfo::LGLRenderContextInfo(const RectL& bounds, WindowHandle window, bool offscreen)
    : LRenderContextInfo(bounds, window, offscreen)
{
    if (window != nullptr)
        windowDC_ = GetDC(window);
    SetDeviceContext(windowDC_);
    GLint dims[2] = {0, 0};
    if (wglGetCurrentContext() != nullptr)
        glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
    maxViewportWidth_ = dims[0];
    maxViewportHeight_ = dims[1];
}

void LGLRenderContextInfo::GetMaxViewportSize(int32_t& width, int32_t& height) const
{
    // A width of 0 means the driver has not been asked yet, since the constructor may run before a
    // context is current; once read, the size is kept.
    if (maxViewportWidth_ == 0 && wglGetCurrentContext() != nullptr) {
        GLint dims[2] = {0, 0};
        glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
        maxViewportWidth_ = dims[0];
        maxViewportHeight_ = dims[1];
    }
    width = maxViewportWidth_;
    height = maxViewportHeight_;
}

void LGLRenderContextInfo::SwapFrameBuffers() const
{
    if (!IsOffscreen())
        wglSwapLayerBuffers(windowDC_, WGL_SWAP_MAIN_PLANE);
}

bool LGLRenderContextInfo::Activate(HGLRC renderingContext) const
{
    return wglMakeCurrent(windowDC_, renderingContext) != FALSE;
}

} // namespace HY
