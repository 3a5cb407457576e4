/*
 * Turns an icon or cursor resource into pixels in two steps: LoadIconResource finds the resource's
 * bytes, then ReadIconFile picks a directory entry, checks its bounds and decodes its PNG. The
 * functions share no state. Any failure, from a missing resource to a decoded size that differs
 * from the entry's, yields an empty optional rather than a partial image.
 */
#include "Device/ZIRurivarov/Application/IconResource.h"

#include <cstdlib>
#include <string>

#include "Platform/Gdiplus/PngCodec.h"
#include "Platform/Resources/Resources.h"

namespace HY {

namespace {

constexpr size_t kHeaderSize = 6;
constexpr size_t kEntrySize = 16;

// Little-endian and without a bounds check: the caller must have made sure that at + 1 lies inside
// the span. Bytes 0x34 0x12 give 0x1234.
uint16_t U16(std::span<const uint8_t> bytes, size_t at)
{
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

uint32_t U32(std::span<const uint8_t> bytes, size_t at)
{
    return U16(bytes, at) | static_cast<uint32_t>(U16(bytes, at + 2)) << 16;
}

} // namespace

std::optional<IconImage> ReadIconFile(std::span<const uint8_t> bytes, IconFileKind kind, int32_t wantedSize)
{
    if (bytes.size() < kHeaderSize || U16(bytes, 0) != 0 || U16(bytes, 2) != static_cast<uint16_t>(kind))
        return std::nullopt;
    const size_t count = U16(bytes, 4);
    // Keeps the loop's reads inside the span: 40 bytes leave 34 after the header, room for 2
    // entries, so a count of 3 is refused.
    if (count == 0 || count > (bytes.size() - kHeaderSize) / kEntrySize)
        return std::nullopt;
    // The entry nearest the wanted size; the larger of two as near.
    size_t chosen = 0;
    int32_t chosenSize = -1;
    for (size_t i = 0; i < count; ++i) {
        const size_t entry = kHeaderSize + kEntrySize * i;
        const int32_t size = bytes[entry] == 0 ? 256 : bytes[entry];
        const int32_t distance = std::abs(size - wantedSize), best = std::abs(chosenSize - wantedSize);
        // With 16, 32 and 48 listed and 40 wanted, 32 replaces 16 at distance 8, and 48 then
        // replaces 32 on the tie.
        if (chosenSize < 0 || distance < best || (distance == best && size > chosenSize)) {
            chosen = entry;
            chosenSize = size;
        }
    }
    const uint32_t length = U32(bytes, chosen + 8), offset = U32(bytes, chosen + 12);
    // Subtracting after the first test keeps the check from wrapping, as offset + length could in
    // 32 bits.
    if (offset > bytes.size() || length > bytes.size() - offset)
        return std::nullopt;
    Gdiplus::DecodedImage decoded;
    if (Gdiplus::DecodePng(bytes.subspan(offset, length), decoded) != Gdiplus::Ok)
        return std::nullopt;
    const int32_t height = bytes[chosen + 1] == 0 ? 256 : bytes[chosen + 1];
    if (decoded.width != chosenSize || decoded.height != height)
        return std::nullopt;
    IconImage image;
    image.width = decoded.width;
    image.height = decoded.height;
    if (kind == IconFileKind::Cursor) {
        // A hot spot outside the image would point beside the cursor: it stays at the corner.
        image.hotX = U16(bytes, chosen + 4);
        image.hotY = U16(bytes, chosen + 6);
        if (image.hotX >= image.width || image.hotY >= image.height)
            image.hotX = image.hotY = 0;
    }
    image.pixels = std::move(decoded.pixels);
    return image;
}

std::optional<IconImage> LoadIconResource(int32_t id, IconFileKind kind, int32_t wantedSize)
{
    const std::string digits = std::to_string(id);
    const std::u16string name(digits.begin(), digits.end());
    HRSRC resource = FindResourceW(nullptr, name.c_str(), kind == IconFileKind::Icon ? u"ICON" : u"CURSOR");
    if (resource == nullptr)
        return std::nullopt;
    const auto* bytes = static_cast<const uint8_t*>(LockResource(LoadResource(nullptr, resource)));
    if (bytes == nullptr)
        return std::nullopt;
    return ReadIconFile(std::span(bytes, SizeofResource(nullptr, resource)), kind, wantedSize);
}

} // namespace HY
