// The framework's description of a font: family name, size in points and
// style, shared so that every control asking for the same font gets the same
// object and the renderers' per-font caches find it again. Each font has a
// process-wide unique number that caches key on.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace HY {

class LFont : public virtual LRefCountedObject {
public:
    enum Style : int32_t { kRegular = 0, kBold = 1, kItalic = 2, kBoldItalic = 3 };

    // The one font of that family (ASCII case ignored), size and style.
    static RCPtr<LFont> GetFont(const WideString& family, float size, int32_t style);
    static int32_t GetUniqueID(const ConstRCPtr<LFont>& font) { return font ? font->uniqueId_ : 0; }

    const WideString& GetFamily() const { return family_; }
    float GetSize() const { return size_; }
    int32_t GetStyle() const { return style_; }

private:
    LFont(const WideString& family, float size, int32_t style, int32_t uniqueId)
        : family_(family), size_(size), style_(style), uniqueId_(uniqueId)
    {
    }

    WideString family_;
    float size_;
    int32_t style_;
    int32_t uniqueId_;
};

} // namespace HY
