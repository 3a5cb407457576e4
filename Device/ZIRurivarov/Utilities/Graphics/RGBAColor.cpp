#include "Device/ZIRurivarov/Utilities/Graphics/RGBAColor.h"

#include <cstdio>
#include <cstring>

namespace HY {
namespace {

// The single-precision constant nearest 1/255; FromARGB then ToARGB gives back
// every word unchanged with it.
constexpr float kByteScale = 0.0039215689f;

// channel x 255 plus the rounding (0.5: half away from zero, 0: truncated),
// clamped to a byte. NaN, which compares false with everything, becomes 0
// rather than reaching an undefined conversion. The hexadecimal text is
// clamped too: it is what skin files store, and an unclamped channel would
// print three or eight digits that do not read back.
uint32_t ToByte(float channel, float rounding) noexcept
{
    const float scaled = channel * 255.0f;
    if (!(scaled > 0.0f))
        return 0;
    if (scaled >= 255.0f)
        return 255;
    return static_cast<uint32_t>(scaled + rounding);
}

constexpr float kRound = 0.5f;
constexpr float kTruncate = 0.0f;

float ByteToChannel(uint32_t value) noexcept { return static_cast<float>(value & 0xFF) * kByteScale; }

} // namespace

RGBAColor RGBAColor::FromARGB(uint32_t argb) noexcept
{
    return {ByteToChannel(argb >> 16), ByteToChannel(argb >> 8), ByteToChannel(argb), ByteToChannel(argb >> 24)};
}

void RGBAColor::ParseHex(const char* text) noexcept
{
    if (text == nullptr)
        return;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text += 2;
    unsigned int value = 0;
    // Text that does not scan leaves 0, which the length rule then applies.
    std::sscanf(text, "%08x", &value);
    switch (std::strlen(text)) {
    case 2:
        alpha = ByteToChannel(value);
        break;
    case 6:
        red = ByteToChannel(value >> 16);
        green = ByteToChannel(value >> 8);
        blue = ByteToChannel(value);
        break;
    case 8:
        *this = FromARGB(value);
        break;
    default:
        break;
    }
}

uint32_t RGBAColor::ToARGB() const noexcept
{
    return ToByte(alpha, kRound) << 24 | ToByte(red, kRound) << 16 | ToByte(green, kRound) << 8 | ToByte(blue, kRound);
}

StringT<char16_t, char> RGBAColor::ToHexString() const
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%02x%02x%02x%02x", ToByte(alpha, kTruncate), ToByte(red, kTruncate),
                  ToByte(green, kTruncate), ToByte(blue, kTruncate));
    return StringT<char16_t, char>(text);
}

} // namespace HY
