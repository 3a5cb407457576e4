// The program's icons and cursors as its resources hold them: .ico and .cur files whose images
// are PNG (the directory gives each image's size and, for a cursor, its hot spot). One image is
// chosen (the one nearest the wanted size, the larger on a tie) and decoded to straight-alpha
// pixels. Every offset and length of the directory is checked against the bytes there are.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace HY {

struct IconImage {
    int32_t width = 0;
    int32_t height = 0;
    int32_t hotX = 0;
    int32_t hotY = 0;
    std::vector<uint32_t> pixels; // rows of width words, 0xAARRGGBB straight alpha
};

enum class IconFileKind : uint16_t { Icon = 1, Cursor = 2 };

// Empty when the bytes are not a file of that kind, list no image, or the chosen image is not a
// PNG of the size its entry states.
std::optional<IconImage> ReadIconFile(std::span<const uint8_t> bytes, IconFileKind kind, int32_t wantedSize);

// The resource of type "ICON" or "CURSOR" and that number, read as above.
std::optional<IconImage> LoadIconResource(int32_t id, IconFileKind kind, int32_t wantedSize);

} // namespace HY
