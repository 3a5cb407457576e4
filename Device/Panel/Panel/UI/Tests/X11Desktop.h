// What a person sees of the desktop of an X server, asked through Xlib apart from the test code
// (so that Xlib's macros meet no other header): the top-level windows that are mapped, with
// their class, title, place, size and size hints; the screen's pixels; and the close request a
// window manager sends when the user closes a window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace X11Desktop {

struct TopLevelWindow {
    unsigned long id = 0;
    std::string instanceName; // WM_CLASS, first part
    std::string className;    // WM_CLASS, second part
    std::string title;        // _NET_WM_NAME, else WM_NAME
    int x = 0, y = 0, width = 0, height = 0;
    bool hasSizeLimits = false;
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
};

// Every mapped window below the root (the server runs no window manager: they are its children).
std::vector<TopLevelWindow> MappedWindows(const std::string& display);
// 0x00RRGGBB pixels of the screen, row by row; empty when the display cannot be read.
std::vector<uint32_t> ReadScreen(const std::string& display, int x, int y, int width, int height);
// Sends WM_DELETE_WINDOW, as the close button of a window manager does.
bool RequestClose(const std::string& display, unsigned long window);

} // namespace X11Desktop
