/*
 * Finds or makes the record for one font request by binary search over an array kept in Before's
 * order. A miss builds the GDI+ family and font, has Measure fill in the pixel metrics and inserts
 * the record at its sorted place. Search and insertion must share that order, or later lookups
 * would miss records and make them again.
 */
#include "Device/ZIRurivarov/Renderer/Gdi/GDIFontCache.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace HY {
namespace {

// Ordered by em size, style, unit, then name in code-unit order.
bool Before(const GDIFontRecord& record, float emSize, int32_t style, int32_t unit, const WideString& name)
{
    if (record.emSize != emSize)
        return record.emSize < emSize;
    if (record.style != style)
        return record.style < style;
    if (record.unit != unit)
        return record.unit < unit;
    return std::u16string_view(record.name.GetBuffer(), record.name.GetLength()) <
           std::u16string_view(name.GetBuffer(), name.GetLength());
}

// Halves away from zero, in single precision.
int32_t RoundToInt(float value) { return static_cast<int32_t>(std::round(value)); }

void Measure(GDIFontRecord& record)
{
    // A font GDI+ could not make keeps the zeros its record started with.
    if (!record.font || record.font->GetLastStatus() != Gdiplus::Ok)
        return;
    const float em = record.family->GetEmHeight(record.style);
    const float ascent = record.family->GetCellAscent(record.style);
    const float descent = record.family->GetCellDescent(record.style);
    const float size = record.font->GetSize();
    const float height = record.font->GetHeight(72.0f);
    if (!(em > 0))
        return;
    // Adding 0.499 before rounding works as a ceiling: a height of 10 becomes 13.33, then 13.83,
    // then 14, while an exact 13 stays 13.
    record.lineHeight = RoundToInt(height * 96.0f / 72.0f + 0.499f);
    // Rounded away from zero: ascent 1854, em 2048 and size 12 give -14.48, then -14.98, then -15.
    record.negativeAscent = RoundToInt(-(ascent * 96.0f * size / (em * 72.0f)) - 0.499f);
    record.descent = RoundToInt(descent * 96.0f * size / (em * 72.0f) + 0.499f);
}

} // namespace

const GDIFontRecord& GDIFontCache::Get(const WideString& name, float emSize, int32_t style, Gdiplus::Unit unit)
{
    auto at = std::lower_bound(records_.begin(), records_.end(), 0, [&](const auto& record, int) {
        return Before(*record, emSize, style, unit, name);
    });
    // lower_bound only gives the first record not ordered before the request, which may be another
    // font.
    if (at != records_.end() && (*at)->emSize == emSize && (*at)->style == style && (*at)->unit == unit &&
        std::u16string_view((*at)->name.GetBuffer(), (*at)->name.GetLength()) ==
            std::u16string_view(name.GetBuffer(), name.GetLength()))
        return **at;
    auto record = std::make_unique<GDIFontRecord>();
    record->name = name;
    record->emSize = emSize;
    record->style = style;
    record->unit = unit;
    record->family = std::make_unique<Gdiplus::FontFamily>(std::u16string(name.GetBuffer(), name.GetLength()).c_str());
    record->font = std::make_unique<Gdiplus::Font>(record->family.get(), emSize, style, unit);
    Measure(*record);
    // After every record ordered before or equal to the request.
    auto place = std::upper_bound(records_.begin(), records_.end(), 0, [&](int, const auto& other) {
        return Before(*record, other->emSize, other->style, other->unit, other->name);
    });
    // Insertion shifts pointers, not records, so references returned earlier stay valid.
    return **records_.insert(place, std::move(record));
}

} // namespace HY
