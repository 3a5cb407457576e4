#include "Device/ZIRurivarov/Renderer/D3D9/D3D9Renderer.h"
#include "Device/ZIRurivarov/Renderer/Gdi/GDIRenderer.h"
#include "Device/ZIRurivarov/Renderer/Renderer.h"

namespace HY {

int32_t RendererTypeFromSetting(int32_t setting)
{
    switch (setting) {
    case kRendererOpenGL:
    case kRendererGdiplus:
    case kRendererDirect3D9:
        return setting;
    default:
        return kRendererGdiplus;
    }
}

void LRenderer::Create(RCPtr<LRenderer>& renderer, int32_t kind, const RectL&, WindowHandle)
{
    switch (kind) {
    case kRendererOpenGL:
        // The OpenGL back end and its FreeType text are not part of this
        // build yet; saying so beats handing out a renderer that is not one.
        ThrowError<std::runtime_error>({"The OpenGL renderer is not available."});
    case kRendererGdiplus:
        renderer = RCPtr<LRenderer>(new LGDIRenderer);
        return;
    case kRendererDirect3D9:
        renderer = RCPtr<LRenderer>(new LD3D9Renderer);
        return;
    default:
        ThrowError<std::domain_error>();
    }
}

} // namespace HY
