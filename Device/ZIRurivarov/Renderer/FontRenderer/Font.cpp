/*
 * Measures a font on first demand through the shared measurer and caches the result; without a
 * measurer, or after a failed call, the next request tries again.
 */
#include "Device/ZIRurivarov/Renderer/FontRenderer/Font.h"

#include "Device/ZIRurivarov/Renderer/Renderer.h"

namespace HY {

const LFont& LFont::Measured() const
{
    if (lineHeight_ < 0 && s_measurer != nullptr) {
        int32_t lineHeight = -1, ascent = 0, descent = 0;
        if (s_measurer->GetFontMetrics(ConstRCPtr<LFont>(const_cast<LFont*>(this)), lineHeight, ascent, descent) >= 0) {
            lineHeight_ = lineHeight;
            ascent_ = ascent;
            descent_ = descent;
        }
    }
    return *this;
}

} // namespace HY
