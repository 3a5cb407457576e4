// The GDI+ renderer's fonts: one GDI+ font with its pixel metrics per
// family name, em size, style and unit, made on first request and kept for
// the renderer's life in a sorted array searched by halves.
#pragma once

#include <memory>
#include <vector>

#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"
#include "Platform/Gdiplus/Font.h"

namespace HY {

struct GDIFontRecord {
    WideString name;
    float emSize = 0;
    int32_t style = 0;
    int32_t unit = Gdiplus::UnitPoint;
    std::unique_ptr<Gdiplus::FontFamily> family;
    std::unique_ptr<Gdiplus::Font> font;
    // Pixels at 96 dots per inch; 0 for a family GDI+ does not know.
    int32_t lineHeight = 0;
    int32_t negativeAscent = 0;
    int32_t descent = 0;
};

class GDIFontCache {
public:
    // The record of the request, made on first use. A family that cannot be
    // found still gets a record: its font draws nothing and measures zero.
    const GDIFontRecord& Get(const WideString& name, float emSize, int32_t style, Gdiplus::Unit unit);
    size_t GetCount() const { return records_.size(); }

private:
    // Pointers, so records stay where they are while the array grows.
    std::vector<std::unique_ptr<GDIFontRecord>> records_;
};

} // namespace HY
