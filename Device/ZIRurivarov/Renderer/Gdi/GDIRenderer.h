// The renderer that draws with GDI+ (the panel's default): every frame goes
// into the target context's offscreen bitmap and only its dirty rectangles
// reach the window. Bitmaps are composed once per destination size and kept
// as cached bitmaps; paths are built once per polyline; fonts once per name,
// size, style and unit. Text is measured as it is drawn: in pixels at 96 dots per inch, whatever
// the screen's resolution (the controls' font sizes carry their scale).
#pragma once

#include <functional>
#include <memory>

#include "Device/ZIRurivarov/Renderer/Gdi/GDIFontCache.h"
#include "Device/ZIRurivarov/Renderer/Gdi/GDIRenderContextInfo.h"
#include "Device/ZIRurivarov/Renderer/CachingRenderer.h"
#include "Device/ZIRurivarov/Renderer/PurgableObjectCache.h"

namespace HY {

class LGDIRenderer : public LCachingRenderer {
public:
    // The bitmap cache's key: the bitmap (kept alive by the key) and the
    // destination size. The resize type is not part of it, so one bitmap at
    // one size draws the composition made first, whatever type asks later.
    struct CashableBitmapDescriptor {
        ConstRCPtr<LBitmap> bitmap;
        int32_t width = 0;
        int32_t height = 0;

        friend bool operator==(const CashableBitmapDescriptor& a, const CashableBitmapDescriptor& b)
        {
            return a.bitmap.Get() == b.bitmap.Get() && a.width == b.width && a.height == b.height;
        }
        static CashableBitmapDescriptor Identity(const CashableBitmapDescriptor& key) { return key; }
        struct Hash {
            size_t operator()(const CashableBitmapDescriptor& key) const noexcept;
        };
    };

    class LCachedBitmap : public LRefCountedObject {
    public:
        explicit LCachedBitmap(std::unique_ptr<Gdiplus::CachedBitmap> cached) : cached_(std::move(cached)) {}
        const Gdiplus::CachedBitmap* Get() const { return cached_.get(); }

    private:
        std::unique_ptr<Gdiplus::CachedBitmap> cached_;
    };

    class LGraphicsPath : public LRefCountedObject {
    public:
        LGraphicsPath() : path_(Gdiplus::FillModeAlternate) {}
        Gdiplus::GraphicsPath& Get() { return path_; }
        // Fills the path, or a transformed clone of it when a matrix is given.
        void Fill(Gdiplus::Graphics& graphics, const Gdiplus::Brush& brush, const Gdiplus::Matrix* matrix);
        void Draw(Gdiplus::Graphics& graphics, const Gdiplus::Pen& pen, const Gdiplus::Matrix* matrix);

    private:
        Gdiplus::GraphicsPath path_;
    };

    // How often bitmaps were composed, and how tiles were made: for tests
    // and measurements.
    struct Statistics {
        uint32_t composed = 0;
        uint32_t tiledDirectly = 0;
        uint32_t tiledWithBrush = 0;
    };

    LGDIRenderer();

    HRESULT GetFontMetrics(const ConstRCPtr<LFont>& font, int32_t& lineHeight, int32_t& ascent,
                           int32_t& descent) override;
    RectF& MeasureTextRange(RectF& bounds, const WideString& text, const ConstRCPtr<LFont>& font, uint32_t first,
                            uint32_t count) override;
    int32_t GetType() const override { return kRendererGdiplus; }
    HRESULT InitRenderContextInfo(const RectL& bounds, WindowHandle window, bool offscreen,
                                  RCPtr<LRenderContextInfo>& context) override;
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

    const GDIFontRecord& GetCachedFont(const ConstRCPtr<LFont>& font, Gdiplus::Unit unit, float scale);
    const Statistics& GetStatistics() const { return statistics_; }
    size_t GetFontCount() const { return fonts_.GetCount(); }

protected:
    ~LGDIRenderer() override = default;

private:
    static const void* PathId(const PolylineT<float>& polyline) { return polyline.GetHandle(); }
    using BitmapCache = PurgableObjectCache<LCachedBitmap, CashableBitmapDescriptor, CashableBitmapDescriptor,
                                            &CashableBitmapDescriptor::Identity, CashableBitmapDescriptor::Hash>;
    using PathCache = PurgableObjectCache<LGraphicsPath, PolylineT<float>, const void*, &PathId>;

    Gdiplus::Graphics* Graphics() const { return target_ ? target_->GetGraphics() : nullptr; }
    // A path per polyline, drawn with a pen or filled with a brush.
    void DrawShape(ShapeKind kind, PolylineT<float>& polyline, const RGBAColor& color, const PointF& offset,
                   const PointF& scale, bool keepCached) override;
    std::unique_ptr<Gdiplus::CachedBitmap> Compose(const LBitmap& bitmap, int32_t width, int32_t height,
                                                   int32_t resizeType);

    float textScale_ = 1.0f;
    RCPtr<LGDIRenderContextInfo> target_;
    Gdiplus::Bitmap measuringImage_{1, 1, Gdiplus::PixelFormat32bppARGB};
    BitmapCache bitmapCache_{256};
    PathCache pathCache_{256};
    GDIFontCache fonts_;
    Statistics statistics_;
};

} // namespace HY
