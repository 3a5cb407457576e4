#include "Device/Panel/Panel/UI/Tests/X11Desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace X11Desktop {

namespace {

// A window of the program under test can go between listing it and asking about it; Xlib's own
// handler would end the test process then. The calls report their failure instead.
int IgnoreErrorsOfVanishedWindows(::Display*, XErrorEvent*)
{
    return 0;
}

::Display* OpenDisplay(const std::string& display)
{
    XSetErrorHandler(IgnoreErrorsOfVanishedWindows);
    return XOpenDisplay(display.c_str());
}

class Connection {
public:
    explicit Connection(const std::string& display) : display_(OpenDisplay(display)) {}
    ~Connection()
    {
        if (display_)
            XCloseDisplay(display_);
    }
    ::Display* operator->() const { return display_; }
    ::Display* get() const { return display_; }

private:
    ::Display* display_;
};

std::string Utf8Property(::Display* display, Window window, const char* name)
{
    const Atom property = XInternAtom(display, name, False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(display, window, property, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
        text.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
    }
    return text;
}

unsigned long CardinalProperty(::Display* display, Window window, const char* name)
{
    const Atom property = XInternAtom(display, name, False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    unsigned long value = 0;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
        // Xlib hands 32-bit items over as longs.
        if (format == 32 && count == 1)
            value = *reinterpret_cast<const unsigned long*>(data);
        XFree(data);
    }
    return value;
}

enum class ButtonAction { MoveOnly, Press, Release };

// Moves the pointer, then presses or releases the button (or neither), and waits until the
// server has taken the events.
bool FakePointer(const std::string& display, int x, int y, ButtonAction action, unsigned button = 1)
{
    Connection connection(display);
    if (!connection.get())
        return false;
    ::Display* d = connection.get();
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d, &event, &error, &major, &minor))
        return false;
    bool sent = XTestFakeMotionEvent(d, DefaultScreen(d), x, y, CurrentTime) != 0;
    if (action != ButtonAction::MoveOnly)
        sent = sent && XTestFakeButtonEvent(d, button, action == ButtonAction::Press ? True : False, CurrentTime) != 0;
    XSync(d, False);
    return sent;
}

// The window's title: _NET_WM_NAME, else WM_NAME.
std::string TitleOf(::Display* display, Window window)
{
    std::string title = Utf8Property(display, window, "_NET_WM_NAME");
    if (title.empty()) {
        char* name = nullptr;
        if (XFetchName(display, window, &name) && name != nullptr) {
            title = name;
            XFree(name);
        }
    }
    return title;
}

// The first mapped window at or below `window` (a few levels down) that has a class; 0 when none.
Window WithClass(::Display* d, Window window, int depth)
{
    XClassHint hint{};
    if (XGetClassHint(d, window, &hint)) {
        XFree(hint.res_name);
        XFree(hint.res_class);
        return window;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (depth < 4 && XQueryTree(d, window, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && found == 0; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(d, children[i], &attributes) && attributes.map_state == IsViewable)
                found = WithClass(d, children[i], depth + 1);
        }
    }
    if (children)
        XFree(children);
    return found;
}

// The program's window inside a window manager's frame; the window itself when it is no frame.
Window ClientOf(::Display* d, Window frame)
{
    const Window client = WithClass(d, frame, 0);
    return client != 0 ? client : frame;
}

} // namespace

std::vector<TopLevelWindow> ManagedWindows(const std::string& display)
{
    std::vector<TopLevelWindow> found;
    Connection connection(display);
    if (!connection.get())
        return found;
    ::Display* d = connection.get();
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), 0, 1024, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) != Success ||
        data == nullptr)
        return found;
    const std::vector<Window> clients(reinterpret_cast<Window*>(data), reinterpret_cast<Window*>(data) + count);
    XFree(data);
    for (const Window client : clients) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(d, client, &attributes) || attributes.map_state != IsViewable)
            continue;
        TopLevelWindow window;
        window.id = client;
        window.title = TitleOf(d, client);
        Window child = 0;
        XTranslateCoordinates(d, client, DefaultRootWindow(d), 0, 0, &window.x, &window.y, &child);
        window.width = attributes.width;
        window.height = attributes.height;
        window.processId = CardinalProperty(d, client, "_NET_WM_PID");
        // The frame: the child of the root that holds the window.
        Window at = client, root = 0, parent = 0, *children = nullptr;
        unsigned int childCount = 0;
        while (XQueryTree(d, at, &root, &parent, &children, &childCount)) {
            if (children)
                XFree(children);
            if (parent == root || parent == 0)
                break;
            at = parent;
        }
        XWindowAttributes frame;
        if (XGetWindowAttributes(d, at, &frame)) {
            XTranslateCoordinates(d, at, DefaultRootWindow(d), 0, 0, &window.frameX, &window.frameY, &child);
            window.frameX -= frame.border_width;
            window.frameY -= frame.border_width;
            window.frameWidth = frame.width + 2 * frame.border_width;
            window.frameHeight = frame.height + 2 * frame.border_width;
        }
        found.push_back(window);
    }
    return found;
}

std::vector<TopLevelWindow> MappedWindows(const std::string& display)
{
    std::vector<TopLevelWindow> found;
    Connection connection(display);
    if (!connection.get())
        return found;
    ::Display* d = connection.get();
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count))
        return found;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(d, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        TopLevelWindow window;
        window.id = ClientOf(d, children[i]);
        if (window.id != children[i] && !XGetWindowAttributes(d, window.id, &attributes))
            continue;
        XClassHint hint{};
        if (XGetClassHint(d, window.id, &hint)) {
            window.instanceName = hint.res_name ? hint.res_name : "";
            window.className = hint.res_class ? hint.res_class : "";
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        window.title = TitleOf(d, window.id);
        Window child = 0;
        XTranslateCoordinates(d, window.id, DefaultRootWindow(d), 0, 0, &window.x, &window.y, &child);
        window.width = attributes.width;
        window.height = attributes.height;
        XSizeHints hints{};
        long supplied = 0;
        if (XGetWMNormalHints(d, window.id, &hints, &supplied) && (hints.flags & PMinSize) && (hints.flags & PMaxSize)) {
            window.hasSizeLimits = true;
            window.minWidth = hints.min_width;
            window.minHeight = hints.min_height;
            window.maxWidth = hints.max_width;
            window.maxHeight = hints.max_height;
        }
        window.processId = CardinalProperty(d, window.id, "_NET_WM_PID");
        found.push_back(window);
    }
    if (children)
        XFree(children);
    return found;
}

std::vector<uint32_t> ReadScreen(const std::string& display, int x, int y, int width, int height)
{
    std::vector<uint32_t> pixels;
    Connection connection(display);
    if (!connection.get())
        return pixels;
    ::Display* d = connection.get();
    XSync(d, False);
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image)
        return pixels;
    pixels.reserve(static_cast<size_t>(width) * height);
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            pixels.push_back(static_cast<uint32_t>(XGetPixel(image, column, row)) & 0xFFFFFF);
    XDestroyImage(image);
    return pixels;
}

bool RequestClose(const std::string& display, unsigned long window)
{
    Connection connection(display);
    if (!connection.get())
        return false;
    ::Display* d = connection.get();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(d, window, False, NoEventMask, &event) != 0;
    XSync(d, False);
    return sent;
}

bool DestroyWindow(const std::string& display, unsigned long window)
{
    Connection connection(display);
    if (!connection.get())
        return false;
    XDestroyWindow(connection.get(), window);
    XSync(connection.get(), False);
    return true;
}

unsigned long TransientFor(const std::string& display, unsigned long window)
{
    Connection connection(display);
    ::Window owner = 0;
    if (!connection.get() || !XGetTransientForHint(connection.get(), window, &owner))
        return 0;
    return owner;
}

bool SetResources(const std::string& display, const std::string& resources)
{
    Connection connection(display);
    if (!connection.get())
        return false;
    ::Display* d = connection.get();
    const Atom manager = XInternAtom(d, "RESOURCE_MANAGER", False);
    if (resources.empty())
        XDeleteProperty(d, DefaultRootWindow(d), manager);
    else
        XChangeProperty(d, DefaultRootWindow(d), manager, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(resources.data()), static_cast<int>(resources.size()));
    XSync(d, False);
    return true;
}

unsigned long KeyboardFocus(const std::string& display)
{
    Connection connection(display);
    if (!connection.get())
        return 0;
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(connection.get(), &focus, &revert);
    return focus;
}

bool MovePointer(const std::string& display, int x, int y)
{
    return FakePointer(display, x, y, ButtonAction::MoveOnly);
}

bool PressButton(const std::string& display, int x, int y, unsigned button)
{
    return FakePointer(display, x, y, ButtonAction::Press, button);
}

bool ReleaseButton(const std::string& display, int x, int y, unsigned button)
{
    return FakePointer(display, x, y, ButtonAction::Release, button);
}

bool TypeKeys(const std::string& display, const std::vector<std::string>& keysyms)
{
    Connection connection(display);
    if (!connection.get())
        return false;
    ::Display* d = connection.get();
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d, &event, &error, &major, &minor))
        return false;
    bool sent = true;
    for (const std::string& name : keysyms) {
        // "Alt_L+f": the keys before the last are held while the last is pressed.
        std::vector<KeyCode> chord;
        for (size_t start = 0; start <= name.size();) {
            size_t end = name.find('+', start + 1);
            if (end == std::string::npos)
                end = name.size();
            const KeySym symbol = XStringToKeysym(name.substr(start, end - start).c_str());
            const KeyCode code = symbol != NoSymbol ? XKeysymToKeycode(d, symbol) : 0;
            if (code == 0)
                return false;
            chord.push_back(code);
            start = end + 1;
        }
        for (const KeyCode code : chord)
            sent = sent && XTestFakeKeyEvent(d, code, True, CurrentTime) != 0;
        for (size_t i = chord.size(); i-- > 0;)
            sent = sent && XTestFakeKeyEvent(d, chord[i], False, CurrentTime) != 0;
        XSync(d, False);
    }
    return sent;
}

bool TypeKeyCodes(const std::string& display, const std::vector<std::vector<unsigned>>& chords)
{
    Connection connection(display);
    if (!connection.get())
        return false;
    ::Display* d = connection.get();
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d, &event, &error, &major, &minor))
        return false;
    bool sent = true;
    for (const std::vector<unsigned>& chord : chords) {
        for (const unsigned code : chord)
            sent = sent && XTestFakeKeyEvent(d, code, True, CurrentTime) != 0;
        for (size_t i = chord.size(); i-- > 0;)
            sent = sent && XTestFakeKeyEvent(d, chord[i], False, CurrentTime) != 0;
        XSync(d, False);
    }
    return sent;
}

bool KeyCodeEvent(const std::string& display, unsigned keycode, bool press)
{
    Connection connection(display);
    if (!connection.get())
        return false;
    ::Display* d = connection.get();
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d, &event, &error, &major, &minor))
        return false;
    const bool sent = XTestFakeKeyEvent(d, keycode, press ? True : False, CurrentTime) != 0;
    XSync(d, False);
    return sent;
}

bool WindowManagerRuns(const std::string& display)
{
    Connection connection(display);
    if (!connection.get())
        return false;
    ::Display* d = connection.get();
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool runs = false;
    if (XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
        runs = count == 1;
        XFree(data);
    }
    return runs;
}

PlainWindow::PlainWindow(const std::string& display, int x, int y, int width, int height, uint32_t colour)
{
    ::Display* d = OpenDisplay(display);
    if (!d)
        return;
    display_ = d;
    XSetWindowAttributes attributes{};
    attributes.background_pixel = colour;
    // Placed where it is asked to be, as a window manager would leave it.
    attributes.override_redirect = True;
    window_ = XCreateWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            0, CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect,
                            &attributes);
    XMapRaised(d, window_);
    XSync(d, False);
}

PlainWindow::~PlainWindow()
{
    if (display_) {
        ::Display* d = static_cast<::Display*>(display_);
        if (window_)
            XDestroyWindow(d, window_);
        XCloseDisplay(d);
    }
}

} // namespace X11Desktop
