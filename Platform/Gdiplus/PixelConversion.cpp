#include "Platform/Gdiplus/PixelConversion.h"

namespace Gdiplus {
namespace {

// Exact rounding of c * a / 255 for bytes, the same rule pixman uses, so a
// premultiplied pixel made here equals one Cairo makes itself.
inline uint32_t MultiplyByte(uint32_t c, uint32_t a) noexcept
{
    const uint32_t t = c * a + 0x80;
    return (t + (t >> 8)) >> 8;
}

} // namespace

uint32_t PremultiplyPixel(uint32_t p) noexcept
{
    const uint32_t a = p >> 24;
    if (a == 255)
        return p;
    if (a == 0)
        return 0;
    return a << 24 | MultiplyByte(p >> 16 & 0xFF, a) << 16 | MultiplyByte(p >> 8 & 0xFF, a) << 8 |
           MultiplyByte(p & 0xFF, a);
}

uint32_t UnpremultiplyPixel(uint32_t p) noexcept
{
    const uint32_t a = p >> 24;
    if (a == 255)
        return p;
    if (a == 0)
        return 0;
    // A channel above its alpha cannot come from Cairo; clamp rather than wrap.
    const auto channel = [a](uint32_t c) {
        const uint32_t v = (c * 255 + a / 2) / a;
        return v > 255 ? 255u : v;
    };
    return a << 24 | channel(p >> 16 & 0xFF) << 16 | channel(p >> 8 & 0xFF) << 8 | channel(p & 0xFF);
}

void PremultiplyRow(const uint32_t* straight, uint32_t* premultiplied, int32_t count) noexcept
{
    for (int32_t i = 0; i < count; ++i)
        premultiplied[i] = PremultiplyPixel(straight[i]);
}

void UnpremultiplyRow(const uint32_t* premultiplied, uint32_t* straight, int32_t count) noexcept
{
    for (int32_t i = 0; i < count; ++i)
        straight[i] = UnpremultiplyPixel(premultiplied[i]);
}

} // namespace Gdiplus
