/*
 * Finds font faces by family and style and scales their design metrics to pixels. The FontFamily
 * getters look the face up on each call, while a Font finds its face once and keeps it. A failed
 * lookup is recorded as a status, and the metric getters then return 0.
 */
#include "Platform/Gdiplus/Font.h"

#include <cmath>

namespace Gdiplus {
namespace {

template <class Field>
uint16_t DesignValue(const std::u16string& family, INT style, Field field)
{
    std::shared_ptr<const FontFace> face = FontFace::Find(family, style);
    return face ? static_cast<uint16_t>(field(face->GetMetrics())) : 0;
}

} // namespace

FontFamily::FontFamily(const char16_t* name) : name_(name != nullptr ? name : u"")
{
    // Only the regular style is tried; a missing other style shows up later, as FontStyleNotFound
    // from Font.
    if (!FontFace::Find(name_, FontStyleRegular))
        lastStatus_ = FontFamilyNotFound;
}

uint16_t FontFamily::GetEmHeight(INT style) const
{
    return DesignValue(name_, style, [](const FontDesignMetrics& m) { return m.emHeight; });
}
uint16_t FontFamily::GetCellAscent(INT style) const
{
    return DesignValue(name_, style, [](const FontDesignMetrics& m) { return m.cellAscent; });
}
uint16_t FontFamily::GetCellDescent(INT style) const
{
    return DesignValue(name_, style, [](const FontDesignMetrics& m) { return m.cellDescent; });
}
uint16_t FontFamily::GetLineSpacing(INT style) const
{
    return DesignValue(name_, style, [](const FontDesignMetrics& m) { return m.lineSpacing; });
}

Font::Font(const FontFamily* family, float emSize, INT style, Unit unit) : emSize_(emSize), style_(style), unit_(unit)
{
    // Written as a negated comparison so that NaN is refused too.
    if (family == nullptr || !(emSize > 0) || !std::isfinite(emSize) ||
        (unit != UnitPixel && unit != UnitPoint && unit != UnitWorld)) {
        lastStatus_ = InvalidParameter;
        return;
    }
    if (!family->IsAvailable()) {
        lastStatus_ = FontFamilyNotFound;
        return;
    }
    face_ = FontFace::Find(family->GetName(), style);
    if (!face_)
        lastStatus_ = FontStyleNotFound;
}

// 12 points at 96 dpi give 12 * 96 / 72 = 16 pixels.
float Font::GetEmPixels(float dpi) const
{
    // World units are pixels: the framework's graphics carry no page scale.
    return unit_ == UnitPoint ? emSize_ * dpi / 72.0f : emSize_;
}

float Font::GetHeight(float dpi) const
{
    if (!face_)
        return 0;
    const FontDesignMetrics& metrics = face_->GetMetrics();
    // Design units cancel out: spacing 2400 on an em of 2000 at 16 pixels gives 19.2.
    return static_cast<float>(metrics.lineSpacing) * GetEmPixels(dpi) / static_cast<float>(metrics.emHeight);
}

} // namespace Gdiplus
