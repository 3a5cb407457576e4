// What the X server says of input that SDL keeps to itself, read from the server's own event
// (SDL hands it over just before the events it makes of it): what the keyboard layout makes of a
// key (SDL names keys by their place, so a German AltGr comes as the right Alt), whether another
// client took the pointer or the keyboard from a window (a window manager's Alt+drag or Alt+F4,
// of which the window sees nothing), and where a button was released.
#pragma once

#include <cstdint>

#include "Platform/Ui/Window/SdlEventMapping.h"

union _XEvent;

namespace Platform::Ui {

struct X11InputNote {
    enum class Kind {
        Other,
        // A key pressed or released: what the layout makes of it.
        Key,
        // Another client grabbed the pointer or the keyboard away from the window, or gave it
        // back: whatever the window was in the middle of went on without it.
        InputTaken,
        // A mouse button released in the window, at (x, y) of the window.
        Released,
    };
    Kind kind = Kind::Other;
    unsigned long window = 0; // the X window the event was for
    KeyLayoutNote key;
    int32_t x = 0;
    int32_t y = 0;
};

X11InputNote ReadX11Input(const _XEvent& event);

} // namespace Platform::Ui
