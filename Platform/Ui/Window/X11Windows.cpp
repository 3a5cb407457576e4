#include "Platform/Ui/Window/X11Windows.h"

#include <cstdint>

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace Platform::Ui {

namespace {

::Display* X11DisplayOf(SDL_Window* window, ::Window& x11)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return nullptr;
    x11 = info.info.x11.window;
    return info.info.x11.display;
}

// The window's data that holds the colormap made for it.
constexpr const char* kColormapData = "zq.colormap";

} // namespace

unsigned long X11WindowOf(SDL_Window* window)
{
    ::Window x11 = 0;
    return X11DisplayOf(window, x11) != nullptr ? x11 : 0;
}

bool IsWindowViewable(SDL_Window* window)
{
    ::Window x11 = 0;
    ::Display* display = X11DisplayOf(window, x11);
    XWindowAttributes attributes{};
    // A window that is gone answers BadWindow (the program's X error handler drops it) and no
    // attributes.
    return display != nullptr && XGetWindowAttributes(display, x11, &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

bool ScreenPositionOf(SDL_Window* window, int& x, int& y)
{
    ::Window x11 = 0;
    ::Display* display = X11DisplayOf(window, x11);
    ::Window child = 0;
    // A window that is gone answers BadWindow (the program's X error handler drops it).
    return display != nullptr &&
           XTranslateCoordinates(display, x11, DefaultRootWindow(display), 0, 0, &x, &y, &child) != 0;
}

bool FocusIfViewable(SDL_Window* window)
{
    // A window manager maps a new window inside its frame and the frame a moment later; until
    // then the window is not viewable, and the server answers a focus request with BadMatch. The
    // window may still stop being viewable before the request arrives: that answer is dropped.
    ::Window x11 = 0;
    ::Display* display = X11DisplayOf(window, x11);
    if (display == nullptr || !IsWindowViewable(window))
        return false;
    XSetInputFocus(display, x11, RevertToNone, CurrentTime);
    XFlush(display);
    return true;
}

bool ShowIfMinimised(SDL_Window* window)
{
    ::Window x11 = 0;
    ::Display* display = X11DisplayOf(window, x11);
    if (display == nullptr)
        return false;
    // WM_STATE, which the window manager keeps on the windows it manages: its state first.
    const Atom stateAtom = XInternAtom(display, "WM_STATE", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool minimised = false;
    if (XGetWindowProperty(display, x11, stateAtom, 0, 2, False, stateAtom, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
        minimised = format == 32 && count >= 1 && reinterpret_cast<const long*>(data)[0] == IconicState;
        XFree(data);
    }
    if (!minimised)
        return false;
    XMapRaised(display, x11);
    // As a pager asks (source 2: the user's own request through another program), which the
    // window manager carries out whatever its rules for programs that ask for the focus.
    XEvent active{};
    active.xclient.type = ClientMessage;
    active.xclient.window = x11;
    active.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    active.xclient.format = 32;
    active.xclient.data.l[0] = 2;
    active.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &active);
    XFlush(display);
    return true;
}

SDL_Window* CreateSdlWindow(const char* title, int x, int y, int width, int height, uint32_t flags)
{
    SDL_Window* window = SDL_CreateWindow(title, x, y, width, height, flags);
    ::Window x11 = 0;
    ::Display* display = X11DisplayOf(window, x11);
    XWindowAttributes attributes{};
    // Asked now, while the window is sure to be there: another client may destroy it later, and
    // the colormap lives on after it. The screen's own colormap, which SDL may also use, is not
    // the program's to free.
    if (display != nullptr && XGetWindowAttributes(display, x11, &attributes) != 0 && attributes.colormap != None &&
        attributes.colormap != DefaultColormapOfScreen(attributes.screen))
        SDL_SetWindowData(window, kColormapData, reinterpret_cast<void*>(static_cast<uintptr_t>(attributes.colormap)));
    return window;
}

void DestroySdlWindow(SDL_Window* window)
{
    if (window == nullptr)
        return;
    ::Window x11 = 0;
    ::Display* display = X11DisplayOf(window, x11);
    const auto colormap = static_cast<Colormap>(reinterpret_cast<uintptr_t>(SDL_GetWindowData(window, kColormapData)));
    SDL_DestroyWindow(window);
    // After the window, which no longer uses it: freed while a window still had it, the window's
    // colours would be undefined until it went.
    if (display != nullptr && colormap != None) {
        XFreeColormap(display, colormap);
        XFlush(display);
    }
}

void DestroyGoneWindow(SDL_Window* window)
{
    // SDL hides a window it destroys and, where it takes it for mapped, waits for the server's
    // word that it is unmapped; for a window that is gone, SDL may still take it for shown (it
    // did not always hear of the unmapping), and the server has nothing to send: that word is
    // put in the queue for SDL to find. Where SDL waits for nothing, it later passes over the
    // word as one about a window it does not know.
    ::Window x11 = 0;
    ::Display* display = X11DisplayOf(window, x11);
    if (display != nullptr && (SDL_GetWindowFlags(window) & SDL_WINDOW_SHOWN) != 0) {
        XEvent unmapped{};
        unmapped.xunmap.type = UnmapNotify;
        unmapped.xunmap.display = display;
        unmapped.xunmap.event = x11;
        unmapped.xunmap.window = x11;
        XPutBackEvent(display, &unmapped);
    }
    DestroySdlWindow(window);
}

} // namespace Platform::Ui
