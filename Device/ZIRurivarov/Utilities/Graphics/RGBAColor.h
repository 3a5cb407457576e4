// The framework's colour value: four single-precision channels in 0..1. Skin
// files carry colours as hexadecimal text, GDI+ and pixel buffers as packed
// 32-bit ARGB words; these conversions are the one place that maps between them.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace HY {

struct RGBAColor {
    float red = 0.0f;
    float green = 0.0f;
    float blue = 0.0f;
    float alpha = 0.0f;

    // Alpha in bits 24-31, red 16-23, green 8-15, blue 0-7.
    static RGBAColor FromARGB(uint32_t argb) noexcept;

    // "AA", "RRGGBB" or "AARRGGBB", optionally after "0x"/"0X": two digits set
    // alpha only, six leave alpha alone. Any other length, or a null text,
    // changes nothing.
    void ParseHex(const char* text) noexcept;

    // Each channel rounded half away from zero and clamped to 0..255.
    uint32_t ToARGB() const noexcept;

    // "0x" and the bytes alpha, red, green, blue in lower-case hexadecimal.
    // A byte is the channel times 255 truncated, so a colour read back from
    // its text may lie one step below its packed form.
    StringT<char16_t, char> ToHexString() const;

    // Exact equality of all four floats.
    bool operator==(const RGBAColor& other) const noexcept = default;
};

static_assert(sizeof(RGBAColor) == 16);

} // namespace HY
