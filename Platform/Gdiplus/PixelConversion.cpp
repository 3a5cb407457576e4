/*
 * Applies the single-pixel conversions along a row, each output word depending only on the input
 * word at its index; a count of zero writes nothing.
 */
#include "Platform/Gdiplus/PixelConversion.h"

namespace Gdiplus {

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
