// LFont: the framework's description of a font (family, size, style), shared through one
// process-wide cache so that every control asking for the same font gets the same object and
// the renderers' per-font caches find it again; its metrics are measured on first use by the
// renderer that draws the application's first root window. Used from the UI thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace HY {

class LMeasurementRenderer;

class LFont : public virtual LRefCountedObject {
public:
    enum Style : int32_t { kRegular = 0, kBold = 1, kItalic = 2, kBoldItalic = 3 };

    // The cached font of this family (compared without regard to ASCII case), size and style;
    // created and cached on first request.
    static RCPtr<LFont> GetFont(const WideString& family, float size, int32_t style);
    // Counts from 1 in creation order; never reused, so caches may key on it.
    static int32_t GetUniqueID(const ConstRCPtr<LFont>& font) { return font ? font->uniqueId_ : 0; }

    // The renderer that measures fonts: the application installs one that answers the
    // renderer of its first root window (null while it has none). A new source forgets the
    // metrics every cached font was measured with.
    using MeasuringRendererSource = std::function<LMeasurementRenderer*()>;
    static void SetMeasuringRendererSource(MeasuringRendererSource source);
    // The renderer the source answers now, or null.
    static LMeasurementRenderer* GetMeasuringRenderer();

    const WideString& GetFamily() const { return family_; }
    float GetSize() const { return size_; }
    int32_t GetStyle() const { return style_; }

    // Measured once, when first asked for; -1 (and 0) while no renderer could measure. Callers
    // that hold the font as const (the renderers' glyph caches) may ask too, so the measured
    // values are a cache kept beside the font's identity.
    int32_t GetLineHeight() const;
    // Negative: the distance from the baseline up to the top of the font.
    int32_t GetAscent() const;
    int32_t GetDescent() const;

    // Removes the font from the cache: 0, or E_FAIL when it is not there. A later GetFont
    // with the same values creates a new font.
    HRESULT ReleaseInternalReferences() override;

private:
    LFont(const WideString& family, float size, int32_t style, int32_t uniqueId);
    void Measure() const;

    WideString family_;
    float size_;
    int32_t style_;
    mutable int32_t lineHeight_ = -1;
    mutable int32_t ascent_ = 0;
    mutable int32_t descent_ = 0;
    int32_t uniqueId_;
};

} // namespace HY
