// The panel skin's pictures, drawn with Cairo: the atlas whose slices the descriptor's image
// parts cut out, the program icon and the two drag-and-drop cursors. Every slice is drawn at
// twice the size it covers on screen, so that the part stretched into its place stays sharp at
// a 200 % interface scale and is averaged down at 100 %.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace SkinGenerator {

// One picture of the atlas: its part name and, once packed, where it lies.
struct AtlasSlice {
    std::string name;
    int32_t width = 0; // atlas pixels
    int32_t height = 0;
    int32_t x = 0;
    int32_t y = 0;
};

// The slices in drawing order, packed into the atlas's rows.
const std::vector<AtlasSlice>& GetAtlasSlices();
const AtlasSlice& FindAtlasSlice(const std::string& name);
// The atlas file name that the parts name.
inline constexpr const char* kAtlasFile = "KavroDJZQ5100.png";

// PNG files; each returns false with a message in error when Cairo fails.
bool WriteAtlas(const std::string& path, std::string& error);
// The icon as an .ico file of PNG images (16, 32, 48 and 256 pixels).
bool WriteIcon(const std::string& path, std::string& error);
// A .cur file of one 32-pixel PNG image with its hot spot; copy adds the plus sign.
bool WriteDropCursor(const std::string& path, bool copy, std::string& error);

} // namespace SkinGenerator
