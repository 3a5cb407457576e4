// Conversions between the straight alpha that bitmaps keep and the
// premultiplied alpha that Cairo draws in, one 32-bit ARGB word or one row at
// a time. Going to premultiplied and back loses colour precision where alpha
// is low, so drawing code converts back only the pixels a drawing changed.
#pragma once

#include <array>
#include <cstdint>

namespace Gdiplus {

namespace PixelConversionDetail {

// c * a / 255 rounded to nearest, the same rule pixman uses, so a
// premultiplied pixel made here equals one Cairo makes itself.
constexpr uint32_t MultiplyByte(uint32_t c, uint32_t a) noexcept
{
    const uint32_t t = c * a + 0x80;
    return (t + (t >> 8)) >> 8;
}

// c * 255 / a rounded to nearest for every alpha and channel, clamped to a
// byte (a channel above its alpha cannot come from Cairo). A table, because a
// division per channel costs more than the drawing it follows.
constexpr std::array<uint8_t, 256 * 256> MakeUnpremultiplyTable()
{
    std::array<uint8_t, 256 * 256> table{};
    for (uint32_t a = 1; a < 256; ++a) {
        for (uint32_t c = 0; c < 256; ++c) {
            const uint32_t v = (c * 255 + a / 2) / a;
            table[a * 256 + c] = static_cast<uint8_t>(v > 255 ? 255 : v);
        }
    }
    return table;
}

inline constexpr std::array<uint8_t, 256 * 256> kUnpremultiply = MakeUnpremultiplyTable();

} // namespace PixelConversionDetail

inline uint32_t PremultiplyPixel(uint32_t p) noexcept
{
    using PixelConversionDetail::MultiplyByte;
    const uint32_t a = p >> 24;
    if (a == 255)
        return p;
    if (a == 0)
        return 0;
    return a << 24 | MultiplyByte(p >> 16 & 0xFF, a) << 16 | MultiplyByte(p >> 8 & 0xFF, a) << 8 |
           MultiplyByte(p & 0xFF, a);
}

// A transparent pixel becomes 0.
inline uint32_t UnpremultiplyPixel(uint32_t p) noexcept
{
    const uint32_t a = p >> 24;
    if (a == 255)
        return p;
    if (a == 0)
        return 0;
    const uint8_t* row = &PixelConversionDetail::kUnpremultiply[a * 256];
    return a << 24 | uint32_t{row[p >> 16 & 0xFF]} << 16 | uint32_t{row[p >> 8 & 0xFF]} << 8 | row[p & 0xFF];
}

void PremultiplyRow(const uint32_t* straight, uint32_t* premultiplied, int32_t count) noexcept;
void UnpremultiplyRow(const uint32_t* premultiplied, uint32_t* straight, int32_t count) noexcept;

} // namespace Gdiplus
