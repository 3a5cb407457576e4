// Reads pixels from an X server's root window (what the screen shows), apart from the test code
// so that Xlib's macros meet no other header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ScreenReadback {

// 0x00RRGGBB pixels, row by row; empty when the display cannot be read.
std::vector<uint32_t> ReadRootPixels(const std::string& display, int x, int y, int width, int height);

} // namespace ScreenReadback
