// The X11 identity of the program's desktop windows, for a layer that draws into a window
// without going through the window layer (the OpenGL binding). The window layer enters each
// window it makes and removes it before its X11 window is destroyed; the removal listeners hear
// of it first, so that nothing they keep on the window outlives the X11 window.
#pragma once

#include <optional>

#include "Platform/Ui/Window/WindowMessages.h"

namespace Platform::Ui::NativeWindows {

struct NativeWindow {
    void* x11Display = nullptr;  // the Xlib Display* the window was made on
    unsigned long x11Window = 0; // its XID
    unsigned long x11Visual = 0; // the visual ID the window was made with
};

void Add(WindowHandle window, const NativeWindow& native);
// Forgets the window, then calls every removal listener with it (outside any lock of this
// registry). Unknown windows are ignored.
void Remove(WindowHandle window);
std::optional<NativeWindow> Find(WindowHandle window);

using RemovalListener = void (*)(WindowHandle window);
// Listeners stay for the life of the process; adding one twice adds it once.
void AddRemovalListener(RemovalListener listener);

} // namespace Platform::Ui::NativeWindows
