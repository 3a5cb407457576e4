/*
 * Converts whole PNG images in memory to and from ARGB words. Decoding goes from signature to
 * header to size limits, and only then reserves the rows and reads them; the caller's image is
 * filled in last, so a failure leaves it empty. Encoding runs the writer twice, first for the size
 * and then for the bytes.
 */
#include "Platform/Gdiplus/PngCodec.h"

#include <png.h>

#include <bit>
#include <cstring>
#include <new>

namespace Gdiplus {
namespace {

// On a little-endian machine a BGRA byte sequence is one ARGB word.
static_assert(std::endian::native == std::endian::little, "pixels are ARGB words in little-endian order");

} // namespace

Status DecodePng(std::span<const uint8_t> bytes, DecodedImage& image)
{
    image = {};
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0)
        return UnknownImageFormat;
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()) == 0) {
        png_image_free(&png);
        return InvalidParameter;
    }
    // Widened before multiplying, since 65536 x 65536 would wrap to 0 in 32 bits. The pixel limit
    // is needed beside the side limit: 16384 x 16384 passes the sides but has four times the
    // pixels allowed.
    const int64_t pixels = int64_t{png.width} * png.height;
    if (png.width == 0 || png.height == 0 || png.width > kMaxImageSide || png.height > kMaxImageSide ||
        pixels > kMaxImagePixels) {
        png_image_free(&png);
        return InvalidParameter;
    }
    // Set between the two read calls: the first fills in the file's own format, the second
    // converts to the one found here.
    png.format = PNG_FORMAT_BGRA;
    std::vector<uint32_t> rows;
    try {
        rows.resize(static_cast<size_t>(pixels));
    } catch (const std::bad_alloc&) {
        // The reader is still open until finish_read runs, so this exit has to free it.
        png_image_free(&png);
        return OutOfMemory;
    }
    // finish_read frees the reader whether or not it succeeds.
    if (png_image_finish_read(&png, nullptr, rows.data(), static_cast<png_int_32>(png.width * 4), nullptr) == 0)
        return InvalidParameter;
    image.width = static_cast<int32_t>(png.width);
    image.height = static_cast<int32_t>(png.height);
    image.pixels = std::move(rows);
    return Ok;
}

Status EncodePng(int32_t width, int32_t height, int32_t stride, const void* argbRows, std::vector<uint8_t>& png)
{
    png.clear();
    // The side limit is tested before width * 4 is formed, which keeps that product within 65536.
    if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide || argbRows == nullptr ||
        stride < width * 4)
        return InvalidParameter;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_BGRA;
    // With a null buffer libpng writes no image and only reports the size it needs.
    png_alloc_size_t size = 0;
    if (png_image_write_to_memory(&image, nullptr, &size, 0, argbRows, stride, nullptr) == 0)
        return GenericError;
    try {
        png.resize(size);
    } catch (const std::bad_alloc&) {
        return OutOfMemory;
    }
    if (png_image_write_to_memory(&image, png.data(), &size, 0, argbRows, stride, nullptr) == 0) {
        png.clear();
        return GenericError;
    }
    // The second call sets size to the bytes it wrote, and the vector is cut to that.
    png.resize(size);
    return Ok;
}

} // namespace Gdiplus
