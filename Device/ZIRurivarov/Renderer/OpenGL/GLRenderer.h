// The OpenGL back end of the renderer: one WGL rendering context for its
// window, the fixed-function pipeline set up for two-dimensional drawing with
// alpha blending, shapes in immediate mode, text through glyph atlases,
// bitmaps through cached textures, and geometry the caller marks as cacheable
// through display lists. The caches are purged every five minutes of use.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/Renderer/CachingRenderer.h"
#include "Device/ZIRurivarov/Renderer/FontRenderer/FontRenderer.h"
#include "Device/ZIRurivarov/Renderer/OpenGL/GLDisplayList.h"
#include "Device/ZIRurivarov/Renderer/OpenGL/GLPolygon.h"
#include "Device/ZIRurivarov/Renderer/OpenGL/GLRenderContextInfo.h"
#include "Device/ZIRurivarov/Renderer/OpenGL/GLTextRangeMeasure.h"
#include "Device/ZIRurivarov/Renderer/OpenGL/GLTexture.h"
#include "Device/ZIRurivarov/Renderer/PurgableObjectCache.h"
#include "Device/ZIRurivarov/StringTable/FrameworkStringTable.h"
#include "Platform/Ui/Window/WindowSystem.h"

namespace HY {

class LGLRenderer : public LCachingRenderer {
public:
    // Throws "Runtime Error" when no usable pixel format or context can be had, after telling the
    // user in a warning box of messageBoxes (none when null); the texts are read from strings
    // (the application's string table; the framework's own when null).
    LGLRenderer(const RCPtr<LFontRenderer>& fontRenderer, HWND window, const ConstRCPtr<LStringTable>& strings = nullptr,
                Platform::Ui::WindowSystem* messageBoxes = nullptr);
    ~LGLRenderer() override;

    HRESULT GetFontMetrics(const ConstRCPtr<LFont>& font, int32_t& lineHeight, int32_t& ascent,
                           int32_t& descent) override;
    RectF& MeasureTextRange(RectF& bounds, const WideString& text, const ConstRCPtr<LFont>& font, uint32_t first,
                            uint32_t count) override;
    int32_t GetType() const override { return kRendererOpenGL; }
    HRESULT InitRenderContextInfo(const RectL& bounds, WindowHandle window, bool offscreen,
                                  RCPtr<LRenderContextInfo>& context) override;
    int32_t SetViewport(const RectL& bounds) override;
    // E_FAIL when the rendering context cannot be made current on the
    // context's window: the frame then draws nothing.
    int32_t RenderStart(const ConstRCPtr<LRenderContextInfo>& context) override;
    int32_t RenderFinish(const ConstRCPtr<LRenderContextInfo>& context) override;

    void DrawString(const WideString& text, const ConstRCPtr<LFont>& font, const PointL& position,
                    const RGBAColor& color) override;
    void DrawRect(const RectL& rect, const RGBAColor& color, float lineWidth) override;
    void FillRect(const RectL& rect, const RGBAColor& color, bool blend) override;
    void DrawColorRectList(const ColorRectListT<float>& list, const PointD& offset, bool useCache) override;
    void DrawLine(const PointF& from, const PointF& to, const RGBAColor& color, float lineWidth) override;
    void DrawBitmap(const ConstRCPtr<LBitmap>& bitmap, const RectL& destination, int32_t resizeType) override;
    HRESULT DrawRenderContextPart(const ConstRCPtr<LRenderContextInfo>& source, const PointL& destination,
                                  const RectL& sourceRect) override;
    HRESULT ClearAndDrawRenderContext(const ConstRCPtr<LRenderContextInfo>& context, const PointL& position) override;
    void SetClipRect(const RectD& clip) override;
    void Translate(const PointD& offset) override;

    HGLRC GetRenderingContext() const { return renderingContext_; }
    int32_t GetPixelFormatIndex() const { return pixelFormatIndex_; }
    bool IsDoubleBuffered() const { return doubleBuffered_ != 0; }
    bool SwapsByCopy() const { return swapByCopy_ != 0; }
    const RCPtr<LFontRenderer>& GetFontRenderer() const { return fontRenderer_; }
    // For tests: how many objects each cache holds.
    size_t GetFillCacheCount() const { return fillCache_.GetObjectCount(); }
    size_t GetOutlineCacheCount() const { return outlineCache_.GetObjectCount(); }
    size_t GetPolylineCacheCount() const { return polylineCache_.GetObjectCount(); }
    size_t GetBitmapCacheCount() const { return bitmapCache_.GetObjectCount(); }

private:
    // Geometry and bitmaps are cached under the identity of the object drawn. A polyline or list
    // that takes the place of a dead one at its address starts with its changed flag set, so it
    // never finds the old one's display list; a texture keeps its image alive, so no other image
    // can take the address while the texture is cached.
    static const void* GeometryId(const PolylineT<float>& polyline) { return polyline.GetHandle(); }
    static const void* RectListId(const ColorRectListT<float>& list) { return list.GetHandle(); }
    static const void* ImageId(const LBitmap& image) { return &image; }
    using GeometryCache = PurgableObjectCache<LGLDisplayList, PolylineT<float>, const void*, &GeometryId>;
    using RectListCache = PurgableObjectCache<LGLDisplayList, ColorRectListT<float>, const void*, &RectListId>;
    using TextureCache = PurgableObjectCache<LGLTexture, LBitmap, const void*, &ImageId>;

    // A display list per polyline and form, when keepCached asks for one.
    void DrawShape(ShapeKind kind, PolylineT<float>& polyline, const RGBAColor& color, const PointF& offset,
                   const PointF& scale, bool keepCached) override;
    void EmitGeometry(ShapeKind kind, const PolylineT<float>& polyline);
    void SetScissor(double x, double y, double w, double h);
    // The scissor box of the current context's clip rectangle.
    void ApplyClip();
    void PurgeCaches();
    bool ExtensionSupported(HDC dc, const char* name);
    // Asks the WGL pixel-format extension for a double buffer swapped by copy and, when the
    // driver offers one that it accelerates, moves the window and the context to it.
    void ReselectPixelFormat(HDC probeDC);
    // Shows the message of messageId followed by the advice to update the driver under the
    // caption in a warning box, then throws "Runtime Error" with the same texts at the
    // caller's place.
    [[noreturn]] void Fail(const char16_t* messageId, const SourceLocation& where = SourceLocation::current());

    RCPtr<LFontRenderer> fontRenderer_;
    // The range measurer, made once, and the same object as the processor the font renderer
    // walks text with.
    RCPtr<LGLTextRangeMeasure> rangeMeasure_{new LGLTextRangeMeasure};
    RCPtr<LGlyphProcessor> rangeWalker_{rangeMeasure_.Get()};
    HWND window_;
    uint8_t doubleBuffered_ = 1;
    uint8_t swapByCopy_ = 1;
    ConstRCPtr<LStringTable> strings_;
    Platform::Ui::WindowSystem* messageBoxes_;
    WideString captionText_;
    WideString updateDriverText_;
    GeometryCache fillCache_{256};
    GeometryCache outlineCache_{256};
    GeometryCache segmentsCache_{256};
    GeometryCache polylineCache_{256};
    RectListCache rectListCache_{256};
    TextureCache bitmapCache_{64};
    HGLRC renderingContext_ = nullptr;
    PIXELFORMATDESCRIPTOR pixelFormat_{};
    int32_t pixelFormatIndex_ = 0;
    CGLPolygon polygon_;
};

} // namespace HY
