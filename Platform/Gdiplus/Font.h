// Font families by name and fonts of a family at a size, style and unit, as
// GDI+ gives them: a family GDI+ does not know leaves FontFamilyNotFound in
// GetLastStatus and the font made from it unusable. Metrics are in the font
// file's design units; GetHeight is the line spacing in pixels.
#pragma once

#include <cairo.h>

#include <memory>
#include <string>

#include "Platform/Gdiplus/FontFace.h"

namespace Gdiplus {

class FontFamily {
public:
    FontFamily() : lastStatus_(FontFamilyNotFound) {}
    explicit FontFamily(const char16_t* name);

    Status GetLastStatus() const { return lastStatus_; }
    bool IsAvailable() const { return lastStatus_ == Ok; }
    const std::u16string& GetName() const { return name_; }
    // Design units of the face of that style; 0 for an unknown family.
    uint16_t GetEmHeight(INT style) const;
    uint16_t GetCellAscent(INT style) const;
    uint16_t GetCellDescent(INT style) const;
    uint16_t GetLineSpacing(INT style) const;

private:
    std::u16string name_;
    Status lastStatus_ = Ok;
};

class Font {
public:
    Font(const FontFamily* family, float emSize, INT style = FontStyleRegular, Unit unit = UnitPoint);

    Status GetLastStatus() const { return lastStatus_; }
    float GetSize() const { return emSize_; }
    INT GetStyle() const { return style_; }
    Unit GetUnit() const { return unit_; }
    // The line spacing in pixels at dpi dots per inch.
    float GetHeight(float dpi) const;
    // The em size in pixels at dpi dots per inch.
    float GetEmPixels(float dpi) const;
    const FontFace* GetFace() const { return face_.get(); }

private:
    std::shared_ptr<const FontFace> face_;
    float emSize_;
    INT style_;
    Unit unit_;
    Status lastStatus_ = Ok;
};

} // namespace Gdiplus
