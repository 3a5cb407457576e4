#include "Device/Panel/Panel/UI/Tests/X11Desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <poll.h>

#include <chrono>
#include <map>

namespace X11Desktop {

namespace {

// A window of the program under test can go between listing it and asking about it; Xlib's own
// handler would end the test process then. The calls report their failure instead.
int g_failedRequests = 0;

int IgnoreErrorsOfVanishedWindows(::Display*, XErrorEvent*)
{
    ++g_failedRequests;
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

// The first item of a property of 32-bit items (CARDINAL unless another type is named); 0 when
// the window has none.
unsigned long CardinalProperty(::Display* display, Window window, const char* name, const char* typeName = nullptr)
{
    const Atom property = XInternAtom(display, name, False);
    const Atom asked = typeName != nullptr ? XInternAtom(display, typeName, False) : XA_CARDINAL;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    unsigned long value = 0;
    if (XGetWindowProperty(display, window, property, 0, 1, False, asked, &type, &format, &count, &after, &data) ==
            Success &&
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

// The smallest and largest size the window tells the window manager (WM_NORMAL_HINTS).
void ReadSizeLimits(::Display* d, TopLevelWindow& window)
{
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(d, window.id, &hints, &supplied))
        return;
    if (hints.flags & PMinSize) {
        window.hasSizeLimits = true;
        window.minWidth = hints.min_width;
        window.minHeight = hints.min_height;
    }
    if (hints.flags & PMaxSize) {
        window.maxWidth = hints.max_width;
        window.maxHeight = hints.max_height;
    }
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
        ReadSizeLimits(d, window);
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
        ReadSizeLimits(d, window);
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

bool MoveWindow(const std::string& display, unsigned long window, int x, int y)
{
    Connection connection(display);
    if (!connection.get())
        return false;
    XMoveWindow(connection.get(), window, x, y);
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

bool Minimise(const std::string& display, unsigned long window)
{
    Connection connection(display);
    if (!connection.get())
        return false;
    g_failedRequests = 0;
    const bool sent = XIconifyWindow(connection.get(), window, DefaultScreen(connection.get())) != 0;
    XSync(connection.get(), False);
    return sent && g_failedRequests == 0;
}

bool IsMinimised(const std::string& display, unsigned long window)
{
    Connection connection(display);
    return connection.get() && CardinalProperty(connection.get(), window, "WM_STATE", "WM_STATE") == IconicState;
}

bool WaitForWindowManager(const std::string& display)
{
    Connection connection(display);
    if (!connection.get())
        return false;
    ::Display* d = connection.get();
    // A window of the desktop's own kind (kept below every other, neither framed nor focused,
    // and not taking the keyboard), one pixel in the screen's corner: the window manager maps it
    // when it handles the request, after every request before it.
    XSetWindowAttributes attributes{};
    attributes.event_mask = StructureNotifyMask;
    const Window asking = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, CopyFromParent, InputOutput,
                                        CopyFromParent, CWEventMask, &attributes);
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = False;
    XSetWMHints(d, asking, &hints);
    const Atom desktop = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    XChangeProperty(d, asking, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&desktop), 1);
    const long never = 0; // no user action: not to be focused when mapped
    XChangeProperty(d, asking, XInternAtom(d, "_NET_WM_USER_TIME", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&never), 1);
    XMapWindow(d, asking);
    XFlush(d);
    bool mapped = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!mapped) {
        while (!mapped && XPending(d) != 0) {
            XEvent event{};
            XNextEvent(d, &event);
            mapped = event.type == MapNotify && event.xmap.window == asking;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (mapped || left.count() <= 0)
            break;
        pollfd wait{ConnectionNumber(d), POLLIN, 0};
        poll(&wait, 1, static_cast<int>(left.count()));
    }
    XDestroyWindow(d, asking);
    XSync(d, False);
    return mapped;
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

namespace {

// A person's hand on the keyboard: each key event goes once the program that gets the keys has
// handled the one before, as a hand is slower than any program that answers. After each event
// the hand asks a window of the program (the one with the keyboard, else another window of the
// program that last had it) to be told once the program has handled everything before the
// question; the program answers when it next waits for input, so what the key set in motion (a
// menu opening on the idle pass after the key) is done before the next key arrives.
class Hand {
public:
    explicit Hand(const std::string& display) : display_(display), connection_(display)
    {
        ::Display* d = connection_.get();
        int event = 0, error = 0, major = 0, minor = 0;
        if (d == nullptr || !XTestQueryExtension(d, &event, &error, &major, &minor))
            return;
        // Hears the answers (a client message goes to the client that made its window).
        replyWindow_ = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent, 0,
                                     nullptr);
        question_ = XInternAtom(d, "ZQ5100_IDLE_QUESTION", False);
        XSync(d, False);
    }
    ~Hand()
    {
        if (replyWindow_ != 0)
            XDestroyWindow(connection_.get(), replyWindow_);
    }

    bool Ready() const { return replyWindow_ != 0; }
    ::Display* get() const { return connection_.get(); }

    // The key pressed or released, then the program's answer awaited.
    bool Key(KeyCode code, bool press)
    {
        return XTestFakeKeyEvent(connection_.get(), code, press ? True : False, CurrentTime) != 0 && WaitForProgram();
    }
    // The chord's keys before the last pressed in turn; the last tapped and all let go at once,
    // as a hand lets go of a chord (so a key's messages are read while the keys let go after it
    // wait behind them).
    bool Chord(const std::vector<KeyCode>& chord)
    {
        if (chord.empty())
            return true;
        ::Display* d = connection_.get();
        bool sent = true;
        for (size_t i = 0; i + 1 < chord.size(); ++i)
            sent = sent && Key(chord[i], true);
        sent = sent && XTestFakeKeyEvent(d, chord.back(), True, CurrentTime) != 0;
        for (size_t i = chord.size(); i-- > 0;)
            sent = sent && XTestFakeKeyEvent(d, chord[i], False, CurrentTime) != 0;
        return sent && WaitForProgram();
    }

    // Asks the program and waits for its answer.
    bool WaitForProgram()
    {
        ::Display* d = connection_.get();
        // The window asked may go before the question reaches it (a box closed by the key): then
        // another window of the program is asked.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const Window program = Program(attempt == 0);
            if (program == 0)
                return false;
            XEvent ask{};
            ask.xclient.type = ClientMessage;
            ask.xclient.window = program;
            ask.xclient.message_type = question_;
            ask.xclient.format = 32;
            ask.xclient.data.l[0] = static_cast<long>(replyWindow_);
            ask.xclient.data.l[1] = ++asked_;
            g_failedRequests = 0;
            XSendEvent(d, program, False, NoEventMask, &ask);
            XSync(d, False);
            if (g_failedRequests == 0)
                return WaitForAnswer();
        }
        return false;
    }

private:
    // The program's window to ask: the one that has the keyboard (inside a window manager's
    // frame), else, while the keyboard is elsewhere, a window of the program that had it last.
    Window Program(bool focusFirst)
    {
        ::Display* d = connection_.get();
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(d, &focus, &revert);
        if (focusFirst && focus > PointerRoot && focus != DefaultRootWindow(d))
            if (const Window client = WithClass(d, focus, 0))
                if (const unsigned long pid = CardinalProperty(d, client, "_NET_WM_PID")) {
                    ProgramOf(display_) = pid;
                    return client;
                }
        const unsigned long pid = ProgramOf(display_);
        if (pid == 0)
            return 0;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        Window found = 0;
        if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
            for (unsigned int i = count; i-- > 0 && found == 0;) {
                XWindowAttributes attributes;
                if (!XGetWindowAttributes(d, children[i], &attributes) || attributes.map_state != IsViewable)
                    continue;
                const Window client = ClientOf(d, children[i]);
                if (CardinalProperty(d, client, "_NET_WM_PID") == pid)
                    found = client;
            }
            if (children)
                XFree(children);
        }
        return found;
    }

    bool WaitForAnswer()
    {
        ::Display* d = connection_.get();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            while (XPending(d) != 0) {
                XEvent event{};
                XNextEvent(d, &event);
                if (event.type == ClientMessage && event.xclient.message_type == question_ &&
                    event.xclient.data.l[1] == asked_)
                    return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd connection{ConnectionNumber(d), POLLIN, 0};
            poll(&connection, 1, static_cast<int>(left.count()));
        }
    }

    // The process of the program that had the keyboard last, per display.
    static unsigned long& ProgramOf(const std::string& display)
    {
        static std::map<std::string, unsigned long> programs;
        return programs[display];
    }

    std::string display_;
    Connection connection_;
    Window replyWindow_ = 0;
    Atom question_ = None;
    long asked_ = 0;
};

} // namespace

bool TypeKeys(const std::string& display, const std::vector<std::string>& keysyms)
{
    Hand hand(display);
    if (!hand.Ready())
        return false;
    ::Display* d = hand.get();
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
        sent = sent && hand.Chord(chord);
    }
    return sent;
}

bool TypeKeyCodes(const std::string& display, const std::vector<std::vector<unsigned>>& chords)
{
    Hand hand(display);
    if (!hand.Ready())
        return false;
    bool sent = true;
    for (const std::vector<unsigned>& chord : chords)
        sent = sent && hand.Chord(std::vector<KeyCode>(chord.begin(), chord.end()));
    return sent;
}

bool KeyCodeEvent(const std::string& display, unsigned keycode, bool press)
{
    Hand hand(display);
    return hand.Ready() && hand.Key(static_cast<KeyCode>(keycode), press);
}

bool WaitForProgram(const std::string& display)
{
    Hand hand(display);
    return hand.Ready() && hand.WaitForProgram();
}

bool GiveKeyboard(const std::string& display, unsigned long window)
{
    Connection connection(display);
    if (!connection.get())
        return false;
    g_failedRequests = 0;
    XSetInputFocus(connection.get(), window, RevertToPointerRoot, CurrentTime);
    XSync(connection.get(), False);
    return g_failedRequests == 0;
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
