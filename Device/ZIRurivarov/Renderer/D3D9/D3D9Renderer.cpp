/*
 * Creates a context from the bounds, window and offscreen flag, hands it back through `context`
 * and returns 0.
 */
#include "Device/ZIRurivarov/Renderer/D3D9/D3D9Renderer.h"

namespace HY {

HRESULT LD3D9Renderer::InitRenderContextInfo(const RectL& bounds, WindowHandle window, bool offscreen,
                                             RCPtr<LRenderContextInfo>& context)
{
    context = RCPtr<LRenderContextInfo>(new LD3D9RenderContextInfo(bounds, window, offscreen));
    return 0;
}

} // namespace HY
