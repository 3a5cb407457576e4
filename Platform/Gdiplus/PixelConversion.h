// Conversions between the straight alpha that bitmaps keep and the
// premultiplied alpha that Cairo draws in, one row of 32-bit ARGB words at a
// time. Going to premultiplied and back loses colour precision where alpha is
// low, so drawing code converts back only the pixels a drawing changed.
#pragma once

#include <cstdint>

namespace Gdiplus {

// c * a / 255, rounded to nearest.
uint32_t PremultiplyPixel(uint32_t straight) noexcept;
// c * 255 / a, rounded to nearest; a transparent pixel becomes 0.
uint32_t UnpremultiplyPixel(uint32_t premultiplied) noexcept;

void PremultiplyRow(const uint32_t* straight, uint32_t* premultiplied, int32_t count) noexcept;
void UnpremultiplyRow(const uint32_t* premultiplied, uint32_t* straight, int32_t count) noexcept;

} // namespace Gdiplus
