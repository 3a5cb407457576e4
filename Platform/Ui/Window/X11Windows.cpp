#include "Platform/Ui/Window/X11Windows.h"

#include <cstdint>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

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
// The 32-bit items of a property of the window (as Xlib hands them: one long each), empty where
// it has none of that type or the window is gone.
std::vector<long> LongsOf(::Display* display, ::Window window, Atom property, Atom type, long most)
{
    std::vector<long> items;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, most, False, type, &actual, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
        if (actual == type && format == 32)
            items.assign(reinterpret_cast<const long*>(data), reinterpret_cast<const long*>(data) + count);
        XFree(data);
    }
    return items;
}

// The window manager (by its check window) that let a request for a frame go unanswered: one
// that lists the request and does not answer it for a window not yet mapped (fluxbox) is not
// asked again, so that only the program's first window waits for it.
long g_silentManager = 0;
std::string g_silentDisplay;

// The check window of a running window manager that says it answers
// _NET_REQUEST_FRAME_EXTENTS, else 0: its check window names itself (a _NET_SUPPORTED left by
// one that ended is no answer) and its list holds the request.
long FrameRequestAnswerer(::Display* display, Atom request)
{
    const ::Window root = DefaultRootWindow(display);
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const std::vector<long> manager = LongsOf(display, root, check, XA_WINDOW, 1);
    if (manager.size() != 1 || (manager[0] == g_silentManager && g_silentDisplay == DisplayString(display)) ||
        LongsOf(display, static_cast<::Window>(manager[0]), check, XA_WINDOW, 1) != manager)
        return 0;
    const std::vector<long> supported =
        LongsOf(display, root, XInternAtom(display, "_NET_SUPPORTED", False), XA_ATOM, 4096);
    return std::find(supported.begin(), supported.end(), static_cast<long>(request)) != supported.end() ? manager[0]
                                                                                                        : 0;
}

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

bool RequestFrameExtents(SDL_Window* window, int limitMs, FrameExtents& frame)
{
    ::Window x11 = 0;
    ::Display* display = X11DisplayOf(window, x11);
    if (display == nullptr)
        return false;
    const Atom request = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    const long manager = FrameRequestAnswerer(display, request);
    if (manager == 0)
        return false;
    XEvent asked{};
    asked.xclient.type = ClientMessage;
    asked.xclient.window = x11;
    asked.xclient.message_type = request;
    asked.xclient.format = 32;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &asked);
    // The answer is a property the window manager sets: its PropertyNotify wakes the wait, and
    // stays in the queue for SDL, which reads the frame from it. The time is the server's
    // peer's, as a socket's receive limit is: real time whatever clock the program runs on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        XSync(display, False);
        if (const std::vector<long> told = LongsOf(display, x11, extents, XA_CARDINAL, 4); told.size() == 4) {
            frame = {static_cast<int>(told[0]), static_cast<int>(told[1]), static_cast<int>(told[2]),
                     static_cast<int>(told[3])};
            struct Property {
                ::Window window;
                Atom atom;
            } property{x11, extents};
            XEvent notice{};
            while (XCheckIfEvent(
                display, &notice,
                [](::Display*, XEvent* event, XPointer about) {
                    const auto* p = reinterpret_cast<const Property*>(about);
                    return static_cast<Bool>(event->type == PropertyNotify && event->xproperty.window == p->window &&
                                             event->xproperty.atom == p->atom);
                },
                reinterpret_cast<XPointer>(&property))) {
            }
            return true;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            g_silentManager = manager;
            g_silentDisplay = DisplayString(display);
            return false;
        }
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        ::poll(&connection, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
    }
}

bool MeasureFrame(SDL_Window* window, FrameExtents& frame)
{
    ::Window x11 = 0;
    ::Display* display = X11DisplayOf(window, x11);
    if (display == nullptr)
        return false;
    // A window manager that says the frame (maybe a moment after it framed the window) is taken
    // at its word, which SDL hears too.
    const std::vector<long> supported = LongsOf(display, DefaultRootWindow(display),
                                                XInternAtom(display, "_NET_SUPPORTED", False), XA_ATOM, 4096);
    if (std::find(supported.begin(), supported.end(),
                  static_cast<long>(XInternAtom(display, "_NET_FRAME_EXTENTS", False))) != supported.end())
        return false;
    ::Window at = x11, root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    // A window that is gone answers BadWindow (the program's X error handler drops it).
    for (;;) {
        if (!XQueryTree(display, at, &root, &parent, &children, &count))
            return false;
        if (children != nullptr)
            XFree(children);
        if (parent == root || parent == 0)
            break;
        at = parent;
    }
    if (at == x11)
        return false;
    int frameX = 0, frameY = 0, insideX = 0, insideY = 0;
    unsigned int frameWidth = 0, frameHeight = 0, width = 0, height = 0, border = 0, depth = 0;
    ::Window child = 0;
    if (!XGetGeometry(display, at, &root, &frameX, &frameY, &frameWidth, &frameHeight, &border, &depth) ||
        !XTranslateCoordinates(display, x11, root, 0, 0, &insideX, &insideY, &child))
        return false;
    frameWidth += 2 * border;
    frameHeight += 2 * border;
    ::Window ignored = 0;
    int x = 0, y = 0;
    if (!XGetGeometry(display, x11, &ignored, &x, &y, &width, &height, &border, &depth))
        return false;
    frame = {insideX - frameX, frameX + static_cast<int>(frameWidth) - insideX - static_cast<int>(width),
             insideY - frameY, frameY + static_cast<int>(frameHeight) - insideY - static_cast<int>(height)};
    return frame.left >= 0 && frame.right >= 0 && frame.top >= 0 && frame.bottom >= 0;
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
