#include "Device/ZIRurivarov/Renderer/D3D9/D3D9Renderer.h"
#include "Device/ZIRurivarov/Renderer/FontRenderer/FreetypeFontRenderer.h"
#include "Device/ZIRurivarov/Renderer/Gdi/GDIRenderer.h"
#include "Device/ZIRurivarov/Renderer/OpenGL/GLGlyphRenderer.h"
#include "Device/ZIRurivarov/Renderer/OpenGL/GLRenderer.h"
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

void LRenderer::Create(RCPtr<LRenderer>& renderer, int32_t kind, const RectL&, WindowHandle window,
                       Platform::Ui::WindowSystem* messageBoxes)
{
    switch (kind) {
    case kRendererOpenGL: {
        // The OpenGL renderer draws text through FreeType, whose glyphs land
        // in the GL glyph atlases both for drawing and for measuring. Its
        // rendering context is made for the window it will draw into.
        RCPtr<LGlyphProcessor> glyphs(LGLGlyphRenderer::Create().Get());
        RCPtr<LFontRenderer> fonts(new LFreetypeFontRenderer(glyphs, glyphs));
        renderer = RCPtr<LRenderer>(new LGLRenderer(fonts, window, FillFrameworkStringTable(), messageBoxes));
        return;
    }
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
