// What the program asks the X server about its own SDL windows where SDL does not: whether a
// window is viewable (mapped, and inside a window manager's frame that is mapped too), since the
// server refuses the keyboard focus to any other window; the focus given only then; a window the
// window manager minimised brought back; the window manager's frame of a window not yet shown;
// and the end of an SDL window whose X11 window another client destroyed. Every SDL window of
// the program is made and destroyed here, so that what SDL leaves in the server for a window
// goes with it.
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
// The window manager's frame around a window: its title bar and borders, in pixels.
struct FrameExtents {
    int left = 0, right = 0, top = 0, bottom = 0;
};
// Asks the window manager for the frame it will put around the window (_NET_REQUEST_FRAME_EXTENTS,
// sent before the window is mapped) and waits, at most `limitMs`, until it has set the window's
// _NET_FRAME_EXTENTS: true, with the frame, once it has. false, waiting for nothing, where no
// window manager runs, the one that runs does not say that it answers such a request, or it let
// one go unanswered before (it is not asked again). SDL is
// not told (its word of the property is taken from the queue): told of a frame before the window
// is shown, SDL takes the window's own corner for its inside's, and moves it a frame's width off
// whenever it sizes a window of a fixed size. It reads the frame as it shows the window.
bool RequestFrameExtents(SDL_Window* window, int limitMs, FrameExtents& frame);
// The frame a window manager put around the window, measured on the server (the window within
// the root's child that holds it), for a window manager that does not say frames
// (_NET_FRAME_EXTENTS is not in its _NET_SUPPORTED: i3): false where it says them, where the
// window stands on the root itself, or is gone.
bool MeasureFrame(SDL_Window* window, FrameExtents& frame);
// Destroys the SDL window of an X11 window that another client destroyed, and its colormap.
void DestroyGoneWindow(SDL_Window* window);

} // namespace Platform::Ui
