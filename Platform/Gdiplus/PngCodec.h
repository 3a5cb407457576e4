// PNG images to and from 32-bit ARGB words with straight alpha, through
// libpng's simplified interface. Image files are outside input: every size is
// checked before memory is reserved, and a damaged file gives an error, never
// a partial image.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Platform/Gdiplus/GdiplusTypes.h"

namespace Gdiplus {

struct DecodedImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels; // rows of width words, straight ARGB
};

// The largest image accepted: both sides and the pixel count, so that a
// header cannot make us reserve gigabytes.
constexpr int32_t kMaxImageSide = 16384;
constexpr int64_t kMaxImagePixels = int64_t{8192} * 8192;

// Ok, UnknownImageFormat (not a PNG), InvalidParameter (damaged or too large)
// or OutOfMemory. Colour types, bit depths and gamma are converted by libpng
// to 8-bit sRGB; a palette or grey image comes out as ARGB all the same.
Status DecodePng(std::span<const uint8_t> bytes, DecodedImage& image);

// An 8-bit RGBA PNG of the rows (stride in bytes), alpha kept as it is.
Status EncodePng(int32_t width, int32_t height, int32_t stride, const void* argbRows, std::vector<uint8_t>& png);

} // namespace Gdiplus
