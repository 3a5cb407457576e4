// The font the renderers draw with: family, size in points and style (0
// regular, 1 bold, 2 italic, 3 bold italic), a process-unique number that
// per-font caches key on, and the metrics measured once by the renderer that
// measures fonts. Fonts are compared by identity: the glyph atlases and the
// font-file map keep one entry per font object.
#pragma once

#include <atomic>
#include <cstdint>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace HY {

class LMeasurementRenderer;

class LFont : public virtual LRefCountedObject {
public:
    enum Style : int32_t { kRegular = 0, kBold = 1, kItalic = 2, kBoldItalic = 3 };

    static RCPtr<LFont> Create(const WideString& family, float size, int32_t style)
    {
        return RCPtr<LFont>(new LFont(family, size, style));
    }

    const WideString& GetFamily() const { return family_; }
    float GetSize() const { return size_; }
    int32_t GetStyle() const { return style_; }
    static int32_t GetUniqueID(const ConstRCPtr<LFont>& font) { return font ? font->uniqueID_ : 0; }

    // Each measures the font first while its line height is still negative.
    int32_t GetLineHeight() const { return Measured().lineHeight_; }
    int32_t GetAscent() const { return Measured().ascent_; }
    int32_t GetDescent() const { return Measured().descent_; }

    // The renderer whose metrics fonts take (the one that draws the
    // application's first window); null leaves fonts unmeasured.
    static void SetMeasurementRenderer(LMeasurementRenderer* renderer) { s_measurer = renderer; }

private:
    LFont(const WideString& family, float size, int32_t style)
        : family_(family), size_(size), style_(style), uniqueID_(++s_lastID)
    {
    }
    const LFont& Measured() const;

    WideString family_;
    float size_;
    int32_t style_;
    mutable int32_t lineHeight_ = -1;
    mutable int32_t ascent_ = 0;
    mutable int32_t descent_ = 0;
    int32_t uniqueID_;
    static inline std::atomic<int32_t> s_lastID{0};
    static inline LMeasurementRenderer* s_measurer = nullptr;
};

} // namespace HY
