/*
 * Opens its own connection for each call, copies a rectangle of the root window pixel by pixel,
 * and closes the connection again.
 */
#include "Device/ZIRurivarov/Application/Tests/X11ScreenReader.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace ScreenReadback {

std::vector<uint32_t> ReadRootPixels(const std::string& display, int x, int y, int width, int height)
{
    std::vector<uint32_t> pixels;
    ::Display* connection = XOpenDisplay(display.c_str());
    if (!connection)
        return pixels;
    XSync(connection, False);
    // The rectangle must lie within the root window, since Xlib reports a bad match as an error
    // event rather than through the null result.
    XImage* image = XGetImage(connection, DefaultRootWindow(connection), x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image) {
        pixels.reserve(static_cast<size_t>(width) * height);
        for (int row = 0; row < height; ++row) {
            // The mask drops whatever the server keeps above the 24 colour bits.
            for (int column = 0; column < width; ++column)
                pixels.push_back(static_cast<uint32_t>(XGetPixel(image, column, row)) & 0xFFFFFF);
        }
        XDestroyImage(image);
    }
    XCloseDisplay(connection);
    return pixels;
}

} // namespace ScreenReadback
