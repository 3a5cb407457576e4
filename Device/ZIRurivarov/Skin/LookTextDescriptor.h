// LLookTextDescriptor: where a look places the control's label text and how
// it colours it. The placement is a fixed 40-byte record (x then y: relative
// and absolute offsets of the near and far edges and the alignment), the
// foreground part's colour at (0, 0) colours the text, and the font
// description is the look's own clone. Plain values, shared by reference.
#pragma once

#include <array>
#include <cstdint>

#include "Device/ZIRurivarov/Skin/FontDescriptor.h"
#include "Device/ZIRurivarov/Skin/VisualPartDescriptor.h"

namespace HY {

class LLookTextDescriptor : public virtual LRefCountedObject {
public:
    // One axis: near edge = relOffset0 x extent + absOffset0 x scale, far edge
    // likewise; alignment is the fraction of the free room before each line.
    struct Axis {
        float relOffset0 = 0.0f;
        int32_t absOffset0 = 0;
        float relOffset1 = 0.0f;
        int32_t absOffset1 = 0;
        float alignment = 0.0f;
    };
    struct Placement {
        Axis x;
        Axis y;

        // Floats compare as numbers.
        bool IsEqual(const Placement& other) const;
        bool IsBefore(const Placement& other) const;
        // The stored form: each value little-endian, x before y.
        std::array<uint8_t, 40> ToBytes() const;
    };

    // The font is cloned (a default description without one); the part may be null.
    LLookTextDescriptor(const Placement& placement, const ConstRCPtr<LVisualPartDescriptor>& foreground,
                        const LFontDescriptor* font);

    // The value that stands for "no text" in a look-list entry (compared by
    // identity); never pooled.
    static LLookTextDescriptor* GetNoText();

    bool HasSameValues(const LLookTextDescriptor* other) const;
    bool IsLess(const LLookTextDescriptor* other) const;
    // Base64 of the placement bytes, ":" and the foreground part's name (empty
    // without one), then ":" and the font's text unless it is the default.
    StringableText ToString() const override;

    const Placement& GetPlacement() const { return placement_; }
    const ConstRCPtr<LVisualPartDescriptor>& GetForeground() const { return foreground_; }
    const ConstRCPtr<LFontDescriptor>& GetFont() const { return font_; }

private:
    Placement placement_;
    ConstRCPtr<LVisualPartDescriptor> foreground_;
    ConstRCPtr<LFontDescriptor> font_;
};

} // namespace HY
