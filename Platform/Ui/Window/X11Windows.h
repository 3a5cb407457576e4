// What the program asks the X server about its own SDL windows where SDL does not: whether a
// window is viewable (mapped, and inside a window manager's frame that is mapped too), since the
// server refuses the keyboard focus to any other window; the focus given only then; a window the
// window manager minimised brought back; and the end of an SDL window whose X11 window another
// client destroyed. Every SDL window of the program is made and destroyed here, so that what
// SDL leaves in the server for a window goes with it.
#pragma once

#include <cstdint>

#include <SDL.h>

namespace Platform::Ui {

// The window's X11 identity (0 when it is not an X11 window).
unsigned long X11WindowOf(SDL_Window* window);
// Whether the server shows the window now.
bool IsWindowViewable(SDL_Window* window);
// Where the server has the window's inside now, in the screen's coordinates (through the window
// manager's frame, whatever the window manager last said of it); false for a window that is gone.
bool ScreenPositionOf(SDL_Window* window, int& x, int& y);
// Gives the window the keyboard focus when it is viewable; false, asking nothing, otherwise.
bool FocusIfViewable(SDL_Window* window);
// Brings the window back where the window manager keeps it minimised (WM_STATE's IconicState;
// a window manager minimises a modal box with the window it is for), as a task bar or pager
// does: mapped again (the ICCCM's way from the iconic state to the normal one) and the window
// manager asked to make it the active window. false, asking nothing, where it is not minimised.
bool ShowIfMinimised(SDL_Window* window);
// Makes an SDL window as SDL_CreateWindow does, noting the colormap SDL made for it: SDL's X11
// back end (2.26) makes each window a colormap of its own and never frees it, and the server
// keeps it (some 37 KB) until the program ends.
SDL_Window* CreateSdlWindow(const char* title, int x, int y, int width, int height, uint32_t flags);
// Destroys the SDL window, then frees the colormap made for it (never the screen's own), on SDL's
// connection.
void DestroySdlWindow(SDL_Window* window);
// Destroys the SDL window of an X11 window that another client destroyed, and its colormap.
void DestroyGoneWindow(SDL_Window* window);

} // namespace Platform::Ui
