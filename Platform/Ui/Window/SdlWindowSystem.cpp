#include "Platform/Ui/Window/SdlWindowSystem.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include "Platform/Base/Utf.h"
#include "Platform/Format/CNumberText.h"
#include "Platform/Ui/Window/DesktopQuestion.h"
#include "Platform/Ui/Window/MessageBoxButtons.h"
#include "Platform/Ui/Window/NativeWindows.h"
#include "Platform/Ui/Window/SdlMessageBox.h"
#include "Platform/Ui/Window/TerminationSignals.h"
#include "Platform/Ui/Window/X11Input.h"
#include "Platform/Ui/Window/X11Windows.h"
#include "Platform/Win32/Windows/WindowLookup.h"

namespace Platform::Ui {

// Frames go into the window's surface; the rectangles copied are presented together when the
// paint ends.
class SdlSurfaceDeviceContext : public DeviceContext {
public:
    explicit SdlSurfaceDeviceContext(SDL_Window* window) : window_(window) {}

    bool BitBlt(const BlitRect& rect, const uint32_t* image, int32_t imageWidth, int32_t imageHeight,
                int32_t stride) override
    {
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        if (!surface || !image)
            return false;
        const int32_t left = std::max({rect.x, 0}), top = std::max({rect.y, 0});
        const int32_t right = std::min({rect.x + rect.width, imageWidth, surface->w});
        const int32_t bottom = std::min({rect.y + rect.height, imageHeight, surface->h});
        if (right <= left || bottom <= top)
            return false;
        const bool direct = surface->format->format == SDL_PIXELFORMAT_ARGB8888 ||
                            surface->format->format == SDL_PIXELFORMAT_RGB888;
        if (SDL_MUSTLOCK(surface))
            SDL_LockSurface(surface);
        for (int32_t y = top; y < bottom; ++y) {
            const uint32_t* from = image + static_cast<size_t>(y) * stride + left;
            auto* row = static_cast<uint8_t*>(surface->pixels) + static_cast<size_t>(y) * surface->pitch;
            if (direct) {
                std::copy(from, from + (right - left), reinterpret_cast<uint32_t*>(row) + left);
                continue;
            }
            for (int32_t x = left; x < right; ++x) {
                const uint32_t p = from[x - left];
                const uint32_t mapped = SDL_MapRGB(surface->format, (p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
                std::memcpy(row + static_cast<size_t>(x) * surface->format->BytesPerPixel, &mapped,
                            surface->format->BytesPerPixel);
            }
        }
        if (SDL_MUSTLOCK(surface))
            SDL_UnlockSurface(surface);
        rects_.push_back({left, top, right - left, bottom - top});
        return true;
    }

    void Present()
    {
        if (!rects_.empty())
            SDL_UpdateWindowSurfaceRects(window_, rects_.data(), static_cast<int>(rects_.size()));
        rects_.clear();
    }

private:
    SDL_Window* window_;
    std::vector<SDL_Rect> rects_;
};

namespace {

// No limit on a window's size (WM_GETMINMAXINFO's default largest size).
constexpr int32_t kNoSizeLimit = 1 << 24;

// How long a new window waits for the window manager to say the frame it will get: a window
// manager answers at once; one slower than this has its window framed and placed once it says.
constexpr int kFrameAnswerMs = 300;

// No X error ends the program (Xlib's default handler would). Those about a window that is gone
// or not viewable are races the program cannot avoid and are dropped quietly: SDL wakes a
// waiting event loop from another thread by sending an event to one of its windows, which the UI
// thread may have destroyed meanwhile (BadWindow); another client may destroy a window of the
// program while SDL or the program still asks things of it (BadWindow, BadDrawable); and the
// server refuses the keyboard focus to a window that is not viewable (yet, or any more: a window
// manager maps a new window's frame after the window) with BadMatch. A colormap the window layer
// gives back after its window that is gone already (another client freed it by its number) has
// nothing left to give (BadColor). Any other error is said on standard error, and the program
// goes on.
constexpr unsigned char kSetInputFocusRequest = 42; // X_SetInputFocus
constexpr unsigned char kFreeColormapRequest = 79;  // X_FreeColormap

int SurviveXErrors(Display* display, XErrorEvent* error)
{
    if (error->error_code == BadWindow || error->error_code == BadDrawable ||
        (error->error_code == BadMatch && error->request_code == kSetInputFocusRequest) ||
        (error->error_code == BadColor && error->request_code == kFreeColormapRequest))
        return 0;
    char text[160] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    std::fprintf(stderr, "X error, ignored: %s (request %u.%u, resource 0x%lx)\n", text,
                 static_cast<unsigned>(error->request_code), static_cast<unsigned>(error->minor_code),
                 error->resourceid);
    return 0;
}

// The process that installed the handlers: a child forked without exec (SDL shows a message box
// in one) loses the display too, and ends without a word, writing nothing (the program says it).
pid_t g_handlersProcess = 0;

// The display went away (its X server ended, or the connection to it broke): nothing more can be
// shown or asked, and Xlib ends the program once this returns, from within the event loop. The
// program ends here instead, by its exit status, saying which display went and what it had not
// saved (the line the program keeps current for a termination signal's end). The files it keeps
// for the user (the registry) are written as at any exit: their writer is registered for
// quick_exit too. Nothing else is torn down: the program's other threads (its termination
// signals', its timers', its service connection's) still run, and exit() would destroy the static
// objects they use under them; nor does a second thread that finds the connection broken as well
// end the process a second time, over the first.
int EndWithTheDisplay(Display* display)
{
    if (::getpid() != g_handlersProcess)
        ::_exit(kDisplayLostExitStatus);
    static std::atomic<bool> ending{false};
    if (ending.exchange(true)) {
        for (;;)
            ::pause(); // the thread that came first ends the process
    }
    const char* name = display != nullptr ? DisplayString(display) : nullptr;
    std::fprintf(stderr, "The display %s went away (its X server ended or the connection to it broke): the program ends.\n",
                 name != nullptr && *name != '\0' ? name : "(unnamed)");
    if (const std::string unsaved = TerminationSignals::NotedUnsavedWork(); !unsaved.empty())
        std::fprintf(stderr, "%s\n", unsaved.c_str());
    std::fflush(nullptr);
    std::quick_exit(kDisplayLostExitStatus);
}

// Installed before video starts: SDL then puts its own handler in front of it while video runs,
// hands every error on to it, and puts it back when video ends. So the handler also hears the
// answers that come in while SDL closes its connections at the end of video (a wake-up sent just
// before, to the window destroyed last); installed after SDL's, it would be dropped there, and
// Xlib's default handler would end the program as it closes its window. The display's end is
// the program's own from the start.
void InstallXErrorHandler()
{
    g_handlersProcess = ::getpid();
    XSetErrorHandler(&SurviveXErrors);
    XSetIOErrorHandler(&EndWithTheDisplay);
}

uint32_t WindowIdOf(const SDL_Event& e)
{
    switch (e.type) {
    case SDL_WINDOWEVENT: return e.window.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP: return e.key.windowID;
    case SDL_TEXTINPUT: return e.text.windowID;
    case SDL_MOUSEMOTION: return e.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return e.button.windowID;
    case SDL_MOUSEWHEEL: return e.wheel.windowID;
    case SDL_DROPBEGIN:
    case SDL_DROPFILE:
    case SDL_DROPCOMPLETE: return e.drop.windowID;
    default: return 0;
    }
}

bool IsInput(uint32_t message)
{
    return (message >= WM_KEYDOWN && message <= WM_SYSKEYUP) || (message >= WM_MOUSEMOVE && message <= WM_MOUSEHWHEEL);
}

bool IsKeyboardInput(uint32_t message)
{
    return message >= WM_KEYDOWN && message <= WM_SYSCHAR;
}

// The desktop's own resolution where the display reports no physical size (virtual machines,
// remote desktops, Xvfb): Xft.dpi among the display's resources, as the desktop's toolkits read
// it; 0 when it is not set or makes no sense.
uint32_t ResourceDpi()
{
    ::Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return 0;
    uint32_t dpi = 0;
    if (const char* resources = XResourceManagerString(display)) {
        XrmInitialize();
        if (XrmDatabase database = XrmGetStringDatabase(resources)) {
            char* type = nullptr;
            XrmValue value{};
            if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr != nullptr) {
                const double parsed = Platform::ReadCDouble(value.addr);
                if (parsed >= 24 && parsed <= 960)
                    dpi = static_cast<uint32_t>(std::lround(parsed));
            }
            XrmDestroyDatabase(database);
        }
    }
    XCloseDisplay(display);
    return dpi;
}

// What the local X server of display `number` answers to a connection that shows no authority:
// nothing (nothing listens at its socket, its abstract name or its file, or it does not answer
// within two seconds), that it lets it in, or its reason for refusing it.
struct LocalXServerAnswer {
    bool listens = false;
    bool accepted = false;
    std::string refusal;
};
LocalXServerAnswer AskLocalXServer(const std::string& number)
{
    const std::string path = "/tmp/.X11-unix/X" + number;
    LocalXServerAnswer answer;
    for (const bool abstract : {true, false}) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + (abstract ? 1 : 0), path.data(), path.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + path.size());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return answer;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
            ::close(fd);
            continue;
        }
        answer.listens = true;
        const timeval patience{2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
        // The connection's first request: little-endian, protocol 11.0, no authority.
        const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        unsigned char head[8] = {};
        if (::send(fd, setup, sizeof setup, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof setup) &&
            ::recv(fd, head, sizeof head, MSG_WAITALL) == static_cast<ssize_t>(sizeof head)) {
            answer.accepted = head[0] == 1;
            if (head[0] == 2)
                answer.refusal = "it asks for more authentication";
            if (head[0] == 0) {
                std::string reason(head[1], '\0');
                const ssize_t got = reason.empty() ? 0 : ::recv(fd, reason.data(), reason.size(), MSG_WAITALL);
                reason.resize(got > 0 ? static_cast<size_t>(got) : 0);
                while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\0' || reason.back() == ' '))
                    reason.pop_back();
                answer.refusal = reason.empty() ? "it gave no reason" : reason;
            }
        }
        ::close(fd);
        return answer;
    }
    return answer;
}

} // namespace

std::string SdlWindowSystem::WhyUnavailable() const
{
    if (available_)
        return {};
    const char* variable = std::getenv("DISPLAY");
    if (variable == nullptr || *variable == '\0')
        return "DISPLAY is not set (or empty), so there is no X display to show windows on";
    const std::string display = variable;
    const std::string named = "the display DISPLAY=" + display;
    // [host]:number[.screen]
    const size_t colon = display.rfind(':');
    const std::string host = colon == std::string::npos ? display : display.substr(0, colon);
    std::string number = colon == std::string::npos ? std::string() : display.substr(colon + 1);
    number = number.substr(0, number.find('.'));
    if (colon == std::string::npos || number.empty() || number.size() > 5 ||
        number.find_first_not_of("0123456789") != std::string::npos)
        return named + " is not a display name (host:number, as :0)";
    const char* authority = std::getenv("XAUTHORITY");
    const std::string authorityFile = authority != nullptr && *authority != '\0' ? "XAUTHORITY=" + std::string(authority)
                                                                                 : std::string("~/.Xauthority");
    const char* error = SDL_GetError();
    const std::string sdlSays = error != nullptr && *error != '\0' ? " (" + std::string(error) + ")" : std::string();
    if (host.empty() || host == "unix") {
        const LocalXServerAnswer answer = AskLocalXServer(number);
        if (!answer.listens)
            return named + " cannot be reached: no X server runs there (nothing listens at /tmp/.X11-unix/X" + number +
                   ")";
        if (answer.accepted)
            return named + " answers, but the window layer could not start on it" + sdlSays;
        if (!answer.refusal.empty())
            return named + " refused this program (its X server says: " + answer.refusal + "): the authority shown (" +
                   authorityFile + ") does not let it in";
        return named + " does not answer: its X server takes the connection and says nothing";
    }
    return named + " cannot be used: no X server answered at " + host + ", or it refused this program (the authority "
                   "shown: " + authorityFile + ")" + sdlSays;
}

struct SdlWindowSystem::Window : WindowRecord {
    SDL_Window* sdl = nullptr;
    std::unique_ptr<SdlSurfaceDeviceContext> paint;
    // Where the program put the window while the window manager's frame around it was not known
    // yet, placed so once the frame is known (PlaceFrame): the inside (a new window's rectangle,
    // where the inside of one made again stood), or with `placedFrame` the frame's rectangle, as
    // SetWindowRect takes it and GetWindowRect gives it (a placement saved as a run ended). The
    // window's own corner is put at the rectangle's meanwhile: a window manager puts a new
    // window's frame where the window was asked to be.
    std::optional<WinRect> placedBeforeFrame;
    bool placedFrame = false;
    // The frame the window manager said it will put around the window before it was shown
    // (LearnFrame), which SDL is not told: until the window shows, SDL's place of the window is
    // the window's own corner, where the frame will stand.
    std::optional<FrameExtents> frameBeforeShown;
    // The frame measured on the server around a shown window, where the window manager does not
    // say it (_NET_FRAME_EXTENTS: i3 does not), so SDL knows none. Such a window manager (i3)
    // takes a place asked for a window it frames as its inside's.
    std::optional<FrameExtents> measuredFrame;
    // Where the program asked the window's inside to go once its frame was known (AskPlace),
    // until the window manager says it put it there, or anywhere but where it stood before
    // (`placingFrom`: a manager may read the frame's gravity its own way): a window destroyed
    // meanwhile comes back there, not where an account from before the request said it was.
    // Where it stood is no answer: a manager tells where it first framed a new window after the
    // request went (openbox, icewm and fluxbox all may; fluxbox tells it twice), and one that
    // refuses the place tells the old one. Once answered, the window stands where the server
    // says (`stood`), wherever the user or the window manager moves it.
    std::optional<WinPoint> placing;
    WinPoint placingFrom{};
    // Where the window's inside stands by the server's word: the window manager's synthetic
    // ConfigureNotify says it in the screen's coordinates, the server's own within the frame,
    // asked of the server while the window is there. A window destroyed comes back there once
    // any place asked is answered. SDL's account will not do: a ConfigureNotify it reads once the
    // window is gone leaves the window's place within the frame as its place on the screen.
    std::optional<WinPoint> stood;

    // Asks for the inside to go to `to` (the frame known) from where it stands, `from`.
    void AskPlace(WinPoint to, WinPoint from)
    {
        SDL_SetWindowPosition(sdl, to.x, to.y);
        placing = to;
        placingFrom = from;
    }
    // The frame around the window as far as it is known (none: zeros), and whether SDL's place
    // of the window is the frame's corner (a window not shown yet whose frame the window manager
    // told beforehand) rather than the inside's.
    FrameExtents Frame(bool* cornerIsFrame = nullptr) const
    {
        FrameExtents frame;
        if (SDL_GetWindowBordersSize(sdl, &frame.top, &frame.left, &frame.bottom, &frame.right) != 0)
            frame = {};
        const bool shown = (SDL_GetWindowFlags(sdl) & SDL_WINDOW_SHOWN) != 0;
        const bool told = IsNone(frame) && frameBeforeShown && !shown;
        const bool onServer = IsNone(frame) && !told && measuredFrame && shown && !IsNone(*measuredFrame);
        if (told)
            frame = *frameBeforeShown;
        else if (onServer)
            frame = *measuredFrame;
        if (cornerIsFrame != nullptr)
            *cornerIsFrame = told;
        return frame;
    }
    static bool IsNone(const FrameExtents& frame)
    {
        return frame.top == 0 && frame.left == 0 && frame.bottom == 0 && frame.right == 0;
    }
    // Where the inside stands: SDL's place of it, or of a window not shown yet whose frame was
    // told, where the inside will stand within the frame.
    WinPoint Inside() const
    {
        int x = 0, y = 0;
        SDL_GetWindowPosition(sdl, &x, &y);
        bool corner = false;
        const FrameExtents frame = Frame(&corner);
        return corner ? WinPoint{x + frame.left, y + frame.top} : WinPoint{x, y};
    }
    // Shown by the program (not hidden): what a window made again after another client destroyed
    // it comes back as.
    bool shown = false;
    // Asked for the keyboard focus before it was viewable: it takes the focus once it is.
    bool focusWhenViewable = false;
    // The icon's pixels, for a window made again.
    std::vector<uint32_t> icon;
    // Where the window's text caret is, for the input method (told again when the window gets
    // the keyboard: the input method knows one place, of the window that has it).
    std::optional<WinRect> compositionCaret;
    // The inside's smallest and largest size the window manager was told (0: none).
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
    // Its close is being handled (it may ask the user, in a loop of its own, about what the
    // window holds), or the program decides whether it closes (NoteClosing: the program's end
    // may ask about it): another close meanwhile would only ask again. One count for each.
    int closing = 0;
};

SdlWindowSystem::SdlWindowSystem(const std::string& identityClass) : identityClass_(identityClass)
{
    // X11 takes its class name when video starts.
    if (!identityClass.empty())
        setenv("SDL_VIDEO_X11_WMCLASS", identityClass.c_str(), 1);
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // SDL would grab the pointer for the window that holds its keyboard focus while a button is
    // down, whichever window was pressed: a press on one window while another holds the keyboard
    // (an open menu's, a window that just came up) would send its moves and release to that
    // other window. The pointer's grab follows the pressed window instead (CaptureChanged).
    SDL_SetHint(SDL_HINT_MOUSE_AUTO_CAPTURE, "0");
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // An input method's composition arrives whole with its caret (else in pieces of 31 bytes
    // without it). SDL asks the input method (IBus, Fcitx) for the composition by default: the
    // window shows it (SDL_HINT_IME_INTERNAL_EDITING stays unset).
    SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1");
    // Frames are copied into the window's own surface: no GL context behind it.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // SDL's own handlers only mark a quit for the next time a loop pumps: a loop blocked in its
    // wait, or a UI thread held by a message box, never saw it.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // While video already runs (a second window system), SDL's handler is in front of this one.
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0)
        InstallXErrorHandler();
    available_ = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    // Without a display SDL falls back to a driver that shows nothing and whose event wait
    // polls every millisecond: the program would run unseen and busy. Only a driver asked for
    // by name (SDL_VIDEODRIVER, or the hint) may be one of those.
    if (available_ && SDL_GetHint(SDL_HINT_VIDEODRIVER) == nullptr) {
        const char* driver = SDL_GetCurrentVideoDriver();
        if (driver == nullptr || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) {
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            available_ = false;
        }
    }
    if (available_) {
        const char* driver = SDL_GetCurrentVideoDriver();
        x11_ = driver != nullptr && std::strcmp(driver, "x11") == 0;
        // What SDL may have put in front of the display's end while video started.
        if (x11_ && g_handlersProcess != 0)
            XSetIOErrorHandler(&EndWithTheDisplay);
        if (x11_)
            resourceDpi_ = ResourceDpi();
        wakeEvent_ = SDL_RegisterEvents(1);
        idleQuestions_.reserve(8);
        // The server's own events, each just before what SDL makes of it: what the keyboard
        // layout makes of a key, and the grabs of other clients that SDL passes over.
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
        SDL_StopTextInput();
        SDL_StartTextInput();
        termination_.emplace([] {
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        });
    }
}

SdlWindowSystem::~SdlWindowSystem()
{
    termination_.reset();
    announcements_.clear();
    for (auto& [handle, window] : Windows()) {
        NativeWindows::Remove(handle);
        DestroySdlWindow(static_cast<Window&>(*window).sdl);
    }
    for (auto& [kind, cursor] : systemCursors_)
        SDL_FreeCursor(cursor);
    for (SDL_Cursor* cursor : createdCursors_)
        SDL_FreeCursor(cursor);
    if (available_) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        // The last user of SDL also ends what video started beside it (its D-Bus connection).
        if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0)
            SDL_Quit();
    }
}

SdlWindowSystem::Window* SdlWindowSystem::Find(WindowHandle window) const
{
    return static_cast<Window*>(FindRecord(window));
}

WindowHandle SdlWindowSystem::FromX11(unsigned long x11Window) const
{
    for (const auto& [handle, window] : Windows()) {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (SDL_GetWindowWMInfo(static_cast<const Window&>(*window).sdl, &info) && info.subsystem == SDL_SYSWM_X11 &&
            info.info.x11.window == x11Window)
            return handle;
    }
    return nullptr;
}

WindowHandle SdlWindowSystem::FromSdl(uint32_t windowId) const
{
    SDL_Window* sdl = SDL_GetWindowFromID(windowId);
    for (const auto& [handle, window] : Windows()) {
        if (static_cast<const Window&>(*window).sdl == sdl)
            return handle;
    }
    return nullptr;
}

WindowHandle SdlWindowSystem::CreateWindow(const WindowCreateParams& params, WindowProcedure* procedure)
{
    if (!available_ || !CanCreate(params, procedure))
        return nullptr;
    uint32_t flags = SDL_WINDOW_HIDDEN;
    if (params.style & WS_THICKFRAME)
        flags |= SDL_WINDOW_RESIZABLE;
    if ((params.style & WS_CAPTION) != WS_CAPTION)
        flags |= SDL_WINDOW_BORDERLESS;
    // As on Windows, a window that belongs to another (an owned popup, a dialog) stays off the
    // taskbar and the pager; an unowned one, popup style or not, is listed there.
    if (params.parent)
        flags |= SDL_WINDOW_SKIP_TASKBAR;
    const WinRect& r = params.rect;
    SDL_Window* sdl = CreateSdlWindow(Utf16ToUtf8(params.title).c_str(), r.left, r.top, std::max(r.Width(), 1),
                                      std::max(r.Height(), 1), flags);
    if (!sdl)
        return nullptr;
    auto window = std::make_unique<Window>();
    window->sdl = sdl;
    window->placedBeforeFrame = WinRect{r.left, r.top, r.left + std::max(r.Width(), 1), r.top + std::max(r.Height(), 1)};
    const WindowHandle handle = AddWindow(std::move(window), params, procedure,
                                          {r.left, r.top, r.left + std::max(r.Width(), 1), r.top + std::max(r.Height(), 1)});
    if (!handle)
        return nullptr;
    EnterNativeWindow(handle, sdl);
    LearnFrame(handle);
    if (!Find(handle))
        return nullptr;
    // As on Windows, an owned window (a dialog) stays in front of its owner, also when the
    // owner is clicked: the window manager keeps a transient window above the one it is for.
    if (const Window* owner = params.parent ? Find(params.parent) : nullptr)
        SDL_SetWindowModalFor(sdl, owner->sdl);
    if (params.style & WS_VISIBLE)
        ShowWindow(handle, SW_SHOW_COMMAND);
    if (Find(handle) && !params.parent && !identityClass_.empty() && params.className == identityClass_) {
        // Other programs of the user find the window by its class and may ask it to show itself;
        // the request is carried out on this thread.
        auto announcement = std::make_unique<Platform::Win32::TopLevelWindowAnnouncement>(
            identityClass_,
            [this, handle](Platform::Win32::WindowRequest request, int command) {
                const bool show = request == Platform::Win32::WindowRequest::Show;
                PostMessage(handle, kWindowRequestMessage, show ? 0 : 1, command);
            },
            [this, handle](uint32_t kind, std::vector<uint8_t> bytes) {
                return QueueCopyData(handle, kind, std::move(bytes));
            });
        if (announcement->IsAnnounced())
            announcements_[handle] = std::move(announcement);
    }
    return Find(handle) ? handle : nullptr;
}

void SdlWindowSystem::EnterNativeWindow(WindowHandle handle, SDL_Window* sdl)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11)
        return;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &attributes))
        return;
    NativeWindows::Add(handle, {info.info.x11.display, info.info.x11.window, XVisualIDFromVisual(attributes.visual)});
}

void SdlWindowSystem::WindowGoing(WindowHandle handle)
{
    // No request of another program arrives for a window that is going; what waits for it goes.
    announcements_.erase(handle);
    std::lock_guard guard(copyDataLock_);
    copyData_.erase(std::remove_if(copyData_.begin(), copyData_.end(),
                                   [&](const WaitingCopyData& d) { return d.window == handle; }),
                    copyData_.end());
}

bool SdlWindowSystem::QueueCopyData(WindowHandle window, uint32_t kind, std::vector<uint8_t> bytes)
{
    {
        std::lock_guard guard(copyDataLock_);
        if (copyData_.size() >= kMaxWaitingCopyData)
            return false;
        copyData_.push_back({window, kind, std::move(bytes)});
    }
    if (PostMessage(window, kCopyDataWaitingMessage, 0, 0))
        return true;
    std::lock_guard guard(copyDataLock_);
    for (auto it = copyData_.rbegin(); it != copyData_.rend(); ++it) {
        if (it->window == window) {
            copyData_.erase(std::next(it).base());
            break;
        }
    }
    return false;
}

void SdlWindowSystem::DeliverCopyData(WindowHandle window)
{
    std::optional<WaitingCopyData> data;
    {
        std::lock_guard guard(copyDataLock_);
        const auto found = std::find_if(copyData_.begin(), copyData_.end(),
                                        [&](const WaitingCopyData& d) { return d.window == window; });
        if (found == copyData_.end())
            return;
        data = std::move(*found);
        copyData_.erase(found);
    }
    // The window reads the record while the message is handled, as WM_COPYDATA's data lives
    // only for the duration of the call.
    const CopyDataRecord record{data->kind, static_cast<uint32_t>(data->bytes.size()), data->bytes.data()};
    SendMessage(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record));
}

void SdlWindowSystem::WindowGone(WindowHandle handle, WindowRecord& record)
{
    if (focus_ == handle)
        focus_ = nullptr;
    input_.erase(std::remove_if(input_.begin(), input_.end(), [&](const Message& m) { return m.window == handle; }),
                 input_.end());
    NativeWindows::Remove(handle);
    DestroySdlWindow(static_cast<Window&>(record).sdl);
}

void SdlWindowSystem::IconChanged(WindowHandle, WindowRecord& record, const uint32_t* pixels, int32_t width,
                                  int32_t height)
{
    // SDL copies the pixels into the window's icon property; the surface only lends them.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(pixels), width, height, 32,
                                                              width * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!surface)
        return;
    SDL_SetWindowIcon(static_cast<Window&>(record).sdl, surface);
    SDL_FreeSurface(surface);
    static_cast<Window&>(record).icon.assign(pixels, pixels + static_cast<size_t>(width) * height);
}

void SdlWindowSystem::GetComposition(WindowHandle, std::u16string& text, int32_t& caret) const
{
    text = mapping_.GetComposition();
    caret = mapping_.GetCompositionCaret();
}

void SdlWindowSystem::SetCompositionCaret(WindowHandle handle, const WinRect& caret)
{
    Window* w = Find(handle);
    if (w == nullptr)
        return;
    w->compositionCaret = caret;
    if (SDL_GetKeyboardFocus() == w->sdl)
        TellCompositionCaret(*w);
}

void SdlWindowSystem::TellCompositionCaret(const Window& w)
{
    // SDL gives the input method the place on the screen of the window that has the keyboard.
    const WinRect& caret = *w.compositionCaret;
    SDL_Rect rect{caret.left, caret.top, std::max(caret.Width(), 1), std::max(caret.Height(), 1)};
    SDL_SetTextInputRect(&rect);
}

bool SdlWindowSystem::SetWindowText(WindowHandle handle, const std::u16string& text)
{
    if (!WindowSystemBase::SetWindowText(handle, text))
        return false;
    SDL_SetWindowTitle(Find(handle)->sdl, Utf16ToUtf8(text).c_str());
    return true;
}

bool SdlWindowSystem::GetClientRect(WindowHandle handle, WinRect& rect) const
{
    const Window* w = Find(handle);
    if (!w)
        return false;
    int width = 0, height = 0;
    SDL_GetWindowSize(w->sdl, &width, &height);
    rect = {0, 0, width, height};
    return true;
}

bool SdlWindowSystem::GetWindowRect(WindowHandle handle, WinRect& rect) const
{
    const Window* w = Find(handle);
    if (!w)
        return false;
    int width = 0, height = 0;
    const auto [x, y] = w->Inside();
    SDL_GetWindowSize(w->sdl, &width, &height);
    const FrameExtents frame = w->Frame();
    rect = {x - frame.left, y - frame.top, x + width + frame.right, y + height + frame.bottom};
    return true;
}

WinPoint SdlWindowSystem::ClientOrigin(const WindowRecord& record) const
{
    return static_cast<const Window&>(record).Inside();
}

bool SdlWindowSystem::SetWindowRect(WindowHandle handle, const WinRect& asked)
{
    // Within the window's limits as of now (WM_GETMINMAXINFO, as Windows asks when a window is
    // sized), which the window manager learns too.
    MinMaxInfo limits;
    if (!Find(handle) || !AskSizeLimits(handle, limits))
        return false;
    TellSizeLimits(handle);
    Window* w = Find(handle);
    if (!w)
        return false;
    WinRect rect = asked;
    rect.right = rect.left + std::clamp(asked.Width(), limits.minTrackSize.x, std::max(limits.maxTrackSize.x, limits.minTrackSize.x));
    rect.bottom = rect.top + std::clamp(asked.Height(), limits.minTrackSize.y, std::max(limits.maxTrackSize.y, limits.minTrackSize.y));
    bool corner = false;
    const auto [left, right, top, bottom] = w->Frame(&corner);
    // The rectangle is the frame's, as GetWindowRect gives it, whether the frame is known yet or
    // not: a placement saved as the window ended puts it back where it stood.
    if (corner) {
        // Not shown yet, its frame told: the window manager puts the frame where the window is.
        w->placedBeforeFrame.reset();
        const WinRect frame = FrameOnWorkArea(
            rect, {rect.left + left, rect.top + top, rect.right - right, rect.bottom - bottom});
        SDL_SetWindowPosition(w->sdl, frame.left, frame.top);
    } else if (left == 0 && right == 0 && top == 0 && bottom == 0) {
        // The frame goes there once it is known (PlaceFrame).
        w->placedBeforeFrame = rect;
        w->placedFrame = true;
        SDL_SetWindowPosition(w->sdl, rect.left, rect.top);
    } else {
        w->placedBeforeFrame.reset();
        int x = 0, y = 0;
        SDL_GetWindowPosition(w->sdl, &x, &y);
        w->AskPlace({rect.left + left, rect.top + top}, w->stood.value_or(WinPoint{x, y}));
    }
    SDL_SetWindowSize(w->sdl, std::max(rect.Width() - left - right, 1), std::max(rect.Height() - top - bottom, 1));
    if (GetShowState(handle) == SW_SHOWNORMAL_COMMAND)
        w->normalRect = rect;
    return true;
}

bool SdlWindowSystem::AskSizeLimits(WindowHandle handle, MinMaxInfo& info)
{
    info.minTrackSize = {1, 1};
    info.maxTrackSize = {kNoSizeLimit, kNoSizeLimit};
    SendMessage(handle, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    return Find(handle) != nullptr;
}

void SdlWindowSystem::TellSizeLimits(WindowHandle handle)
{
    Window* w = Find(handle);
    if (!w || !(SDL_GetWindowFlags(w->sdl) & SDL_WINDOW_RESIZABLE))
        return; // SDL gives a window of a fixed size its limits itself
    MinMaxInfo info;
    if (!AskSizeLimits(handle, info) || (w = Find(handle)) == nullptr)
        return;
    const auto [left, right, top, bottom] = w->Frame();
    // The window's sizes less its frame: SDL's limits (WM_NORMAL_HINTS) are the inside's.
    const int minWidth = std::max(info.minTrackSize.x - left - right, 1);
    const int minHeight = std::max(info.minTrackSize.y - top - bottom, 1);
    const int maxWidth = info.maxTrackSize.x < kNoSizeLimit ? std::max(info.maxTrackSize.x - left - right, minWidth) : 0;
    const int maxHeight =
        info.maxTrackSize.y < kNoSizeLimit ? std::max(info.maxTrackSize.y - top - bottom, minHeight) : 0;
    if (minWidth != w->minWidth || minHeight != w->minHeight) {
        w->minWidth = minWidth;
        w->minHeight = minHeight;
        SDL_SetWindowMinimumSize(w->sdl, minWidth, minHeight);
    }
    if ((maxWidth != w->maxWidth || maxHeight != w->maxHeight) && maxWidth > 0 && maxHeight > 0) {
        w->maxWidth = maxWidth;
        w->maxHeight = maxHeight;
        SDL_SetWindowMaximumSize(w->sdl, maxWidth, maxHeight);
    }
}

bool SdlWindowSystem::ShowWindow(WindowHandle handle, int32_t command)
{
    Window* w = Find(handle);
    if (!w)
        return false;
    const bool wasVisible = IsVisible(handle);
    // The window manager reads the window's size limits as it takes the window in.
    if (command != SW_HIDE_COMMAND && !wasVisible) {
        TellSizeLimits(handle);
        if ((w = Find(handle)) == nullptr)
            return false;
    }
    w->shown = command != SW_HIDE_COMMAND;
    switch (command) {
    case SW_HIDE_COMMAND:
        SDL_HideWindow(w->sdl);
        break;
    case SW_SHOWMAXIMIZED_COMMAND:
        if (GetShowState(handle) == SW_SHOWNORMAL_COMMAND)
            GetWindowRect(handle, w->normalRect);
        SDL_ShowWindow(w->sdl);
        SDL_MaximizeWindow(w->sdl);
        break;
    case SW_SHOWMINIMIZED_COMMAND:
        SDL_ShowWindow(w->sdl);
        SDL_MinimizeWindow(w->sdl);
        break;
    case SW_SHOWNOACTIVATE_COMMAND:
        SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "1");
        SDL_ShowWindow(w->sdl);
        SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "0");
        break;
    default:
        SDL_ShowWindow(w->sdl);
        if (command == SW_SHOWNORMAL_COMMAND && GetShowState(handle) != SW_SHOWNORMAL_COMMAND)
            SDL_RestoreWindow(w->sdl);
        break;
    }
    return wasVisible;
}

bool SdlWindowSystem::IsVisible(WindowHandle handle) const
{
    const Window* w = Find(handle);
    return w && (SDL_GetWindowFlags(w->sdl) & SDL_WINDOW_SHOWN) != 0;
}

int32_t SdlWindowSystem::GetShowState(WindowHandle handle) const
{
    const Window* w = Find(handle);
    if (!w)
        return SW_SHOWNORMAL_COMMAND;
    const uint32_t flags = SDL_GetWindowFlags(w->sdl);
    if (flags & SDL_WINDOW_MINIMIZED)
        return SW_SHOWMINIMIZED_COMMAND;
    if (flags & SDL_WINDOW_MAXIMIZED)
        return SW_SHOWMAXIMIZED_COMMAND;
    return SW_SHOWNORMAL_COMMAND;
}

bool SdlWindowSystem::BringToTop(WindowHandle handle)
{
    Window* w = Find(handle);
    if (!w)
        return false;
    SDL_RaiseWindow(w->sdl);
    return true;
}

bool SdlWindowSystem::SetTopMost(WindowHandle handle, bool topMost)
{
    Window* w = Find(handle);
    if (!w)
        return false;
    SDL_SetWindowAlwaysOnTop(w->sdl, topMost ? SDL_TRUE : SDL_FALSE);
    return true;
}

DeviceContext* SdlWindowSystem::BeginPaint(WindowHandle handle)
{
    Window* w = Find(handle);
    if (!w)
        return nullptr;
    if (!w->paint)
        w->paint = std::make_unique<SdlSurfaceDeviceContext>(w->sdl);
    return w->paint.get();
}

void SdlWindowSystem::EndPaint(WindowHandle handle)
{
    Window* w = Find(handle);
    if (!w)
        return;
    if (w->paint)
        w->paint->Present();
    ValidateRect(handle);
}

WindowHandle SdlWindowSystem::SetFocus(WindowHandle handle)
{
    const WindowHandle old = GetFocus();
    if (handle != nullptr && !Find(handle))
        return old;
    if (Window* w = Find(handle)) {
        SDL_RaiseWindow(w->sdl);
        // The server gives the focus only to a viewable window (a window manager frames a new
        // window first): one that is not takes it once it is.
        w->focusWhenViewable = !FocusIfViewable(w->sdl);
    }
    // The desktop answers the request later; the windows hear of the change now, as on Windows,
    // so that what the caller does next (a press that opens a menu) happens after it.
    ChangeFocus(handle);
    return old;
}

void SdlWindowSystem::ChangeFocus(WindowHandle to)
{
    if (to == focus_ || (to != nullptr && !Find(to)))
        return;
    const WindowHandle old = focus_;
    focus_ = to;
    if (Find(old))
        SendMessage(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(to), 0);
    // Unless the focus moved on again while the old window heard of it.
    if (focus_ == to && Find(to))
        SendMessage(to, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
}

WindowHandle SdlWindowSystem::GetFocus() const
{
    return Find(focus_) ? focus_ : nullptr;
}

WindowHandle SdlWindowSystem::GetActiveWindow() const { return GetFocus(); }

WindowHandle SdlWindowSystem::GetForegroundWindow() const { return GetFocus(); }

void SdlWindowSystem::CaptureChanged(WindowHandle window)
{
    // As on Windows, a capture taken with no button held does not take the presses meant for
    // other programs' windows: the pointer is grabbed only while a button is down. The server
    // itself keeps a press's moves and release with the window pressed; SDL's grab, which also
    // brings the moves outside the window, is always for the window that holds SDL's keyboard
    // focus, so it is asked for only when that is the window pressed.
    const uint32_t buttons = SDL_GetGlobalMouseState(nullptr, nullptr) & (SDL_BUTTON_LMASK | SDL_BUTTON_MMASK | SDL_BUTTON_RMASK);
    const Window* w = Find(window);
    const bool grab = w != nullptr && buttons != 0 && SDL_GetKeyboardFocus() == w->sdl;
    SDL_CaptureMouse(grab ? SDL_TRUE : SDL_FALSE);
}

WindowHandle SdlWindowSystem::WindowFromPoint(WinPoint point) const
{
    // The window under the pointer is the one SDL reports the mouse in; other points are looked
    // up by rectangle, keyboard focus first.
    const WinPoint cursor = GetCursorPos();
    if (cursor == point) {
        SDL_Window* under = SDL_GetMouseFocus();
        for (const auto& [handle, window] : Windows()) {
            if (static_cast<const Window&>(*window).sdl == under)
                return handle;
        }
    }
    const WindowHandle focus = GetFocus();
    WinRect rect;
    if (focus && IsVisible(focus) && GetWindowRect(focus, rect) && rect.Contains(point))
        return focus;
    for (const auto& [handle, window] : Windows()) {
        if (IsVisible(handle) && GetWindowRect(handle, rect) && rect.Contains(point))
            return handle;
    }
    return nullptr;
}

WinPoint SdlWindowSystem::GetCursorPos() const
{
    int x = 0, y = 0;
    SDL_GetGlobalMouseState(&x, &y);
    return {x, y};
}

bool SdlWindowSystem::SetCursorPos(WinPoint point) { return SDL_WarpMouseGlobal(point.x, point.y) == 0; }

bool SdlWindowSystem::IsKeyDown(uint32_t virtualKey) const
{
    if (virtualKey == VK_LBUTTON || virtualKey == VK_MBUTTON || virtualKey == VK_RBUTTON) {
        const uint32_t buttons = SDL_GetGlobalMouseState(nullptr, nullptr);
        const uint32_t mask = virtualKey == VK_LBUTTON   ? SDL_BUTTON_LMASK
                              : virtualKey == VK_MBUTTON ? SDL_BUTTON_MMASK
                                                         : SDL_BUTTON_RMASK;
        return (buttons & mask) != 0;
    }
    return mapping_.IsKeyDown(virtualKey);
}

CursorHandle SdlWindowSystem::GetSystemCursor(SystemCursor cursor)
{
    SDL_Cursor*& slot = systemCursors_[cursor];
    if (!slot && available_) {
        static const SDL_SystemCursor kinds[] = {
            SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_IBEAM,  SDL_SYSTEM_CURSOR_WAIT,
            SDL_SYSTEM_CURSOR_CROSSHAIR, SDL_SYSTEM_CURSOR_ARROW, SDL_SYSTEM_CURSOR_SIZEALL,
            SDL_SYSTEM_CURSOR_SIZENWSE, SDL_SYSTEM_CURSOR_SIZENESW, SDL_SYSTEM_CURSOR_SIZEWE,
            SDL_SYSTEM_CURSOR_SIZENS,   SDL_SYSTEM_CURSOR_NO,     SDL_SYSTEM_CURSOR_HAND,
            SDL_SYSTEM_CURSOR_WAITARROW, SDL_SYSTEM_CURSOR_ARROW,
        };
        slot = SDL_CreateSystemCursor(kinds[static_cast<int>(cursor)]);
    }
    return slot;
}

CursorHandle SdlWindowSystem::CreateCursor(const uint32_t* pixels, int32_t width, int32_t height, int32_t hotX,
                                           int32_t hotY)
{
    if (!pixels || width <= 0 || height <= 0 || !available_)
        return nullptr;
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(pixels), width, height, 32,
                                                              width * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!surface)
        return nullptr;
    SDL_Cursor* cursor = SDL_CreateColorCursor(surface, hotX, hotY);
    SDL_FreeSurface(surface);
    if (cursor)
        createdCursors_.push_back(cursor);
    return cursor;
}

void SdlWindowSystem::SetCursor(CursorHandle cursor)
{
    currentCursor_ = cursor;
    if (cursor)
        SDL_SetCursor(static_cast<SDL_Cursor*>(cursor));
}

void SdlWindowSystem::ShowCursor(bool show) { SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE); }

MonitorInfo SdlWindowSystem::Display(int index) const
{
    MonitorInfo info;
    SDL_Rect bounds{}, usable{};
    if (SDL_GetDisplayBounds(index, &bounds) == 0)
        info.rect = {bounds.x, bounds.y, bounds.x + bounds.w, bounds.y + bounds.h};
    info.workArea = SDL_GetDisplayUsableBounds(index, &usable) == 0
                        ? WinRect{usable.x, usable.y, usable.x + usable.w, usable.y + usable.h}
                        : info.rect;
    float diagonal = 0, across = 0, down = 0;
    if (SDL_GetDisplayDPI(index, &diagonal, &across, &down) == 0 && across >= 1 && down >= 1) {
        info.dpiX = static_cast<uint32_t>(std::lround(across));
        info.dpiY = static_cast<uint32_t>(std::lround(down));
    } else if (resourceDpi_ != 0) {
        info.dpiX = info.dpiY = resourceDpi_;
    }
    return info;
}

WinRect SdlWindowSystem::GetVirtualScreen() const
{
    WinRect all{};
    for (int i = 0; i < SDL_GetNumVideoDisplays(); ++i)
        all = UnionRect(all, Display(i).rect);
    return all;
}

MonitorInfo SdlWindowSystem::MonitorFromRect(const WinRect& rect) const
{
    std::vector<WinRect> areas;
    for (int i = 0; i < SDL_GetNumVideoDisplays(); ++i)
        areas.push_back(Display(i).rect);
    const int best = MostOverlapping(rect, areas);
    return best < 0 ? MonitorInfo{} : Display(best);
}

MonitorInfo SdlWindowSystem::GetPrimaryMonitor() const
{
    return SDL_GetNumVideoDisplays() > 0 ? Display(0) : MonitorInfo{};
}

bool SdlWindowSystem::WakeQueue()
{
    // Wakes the UI thread's event wait.
    SDL_Event wake{};
    wake.type = wakeEvent_;
    return !available_ || SDL_PushEvent(&wake) >= 0;
}

void SdlWindowSystem::HandleX11(const SDL_SysWMmsg& message)
{
#if defined(SDL_VIDEO_DRIVER_X11)
    if (message.subsystem != SDL_SYSWM_X11)
        return;
    const X11InputNote note = ReadX11Input(message.msg.x11.event);
    if (note.kind == X11InputNote::Kind::Key) {
        mapping_.NoteKeyLayout(note.key);
        return;
    }
    mapping_.ForgetKeyLayout();
    if (note.kind == X11InputNote::Kind::InputTaken) {
        // The window saw nothing of it (a press or keys the window manager took): it drops what it
        // was in the middle of, as Windows tells a window with WM_CANCELMODE.
        if (const WindowHandle handle = FromX11(note.window))
            input_.push_back({handle, WM_CANCELMODE, 0, 0});
    } else if (note.kind == X11InputNote::Kind::Released) {
        lastRelease_ = note;
    } else if (note.kind == X11InputNote::Kind::IdleQuestion) {
        if (messageBoxes_ > 0)
            AnswerIdleQuestion(note);
        else
            idleQuestions_.push_back(note);
    }
    const XEvent& event = message.msg.x11.event;
    // Where the window stands: the window manager tells where it put a window it frames (ICCCM's
    // synthetic ConfigureNotify, in the screen's coordinates), the server where it is within its
    // parent. SDL says nothing of a place it already holds: the one asked for (AskPlace), told
    // back, is heard here.
    // A window manager that does not say the frame it puts around a window: measured on the
    // server as it frames or moves it.
    if (event.type == ReparentNotify || event.type == ConfigureNotify) {
        const ::Window about = event.type == ReparentNotify ? event.xreparent.window : event.xconfigure.window;
        if (Window* w = Find(FromX11(about)); w != nullptr) {
            int top = 0, left = 0, bottom = 0, right = 0;
            FrameExtents measured;
            if (SDL_GetWindowBordersSize(w->sdl, &top, &left, &bottom, &right) == 0 && top == 0 && left == 0 &&
                bottom == 0 && right == 0 && MeasureFrame(w->sdl, measured))
                w->measuredFrame = measured;
        }
    }
    if (event.type == ConfigureNotify)
        if (Window* w = Find(FromX11(event.xconfigure.window)); w != nullptr) {
            const XConfigureEvent& told = event.xconfigure;
            int x = 0, y = 0;
            if (told.send_event)
                w->stood = WinPoint{told.x, told.y};
            else if (ScreenPositionOf(w->sdl, x, y))
                w->stood = WinPoint{x, y};
            if (told.send_event && w->placing &&
                ((told.x == w->placing->x && told.y == w->placing->y) ||
                 told.x != w->placingFrom.x || told.y != w->placingFrom.y))
                w->placing.reset();
        }
    if (event.type == DestroyNotify)
        if (const WindowHandle handle = FromX11(event.xdestroywindow.window))
            ReplaceDestroyedWindow(handle);
#else
    (void)message;
#endif
}

void SdlWindowSystem::ReplaceDestroyedWindow(WindowHandle handle)
{
    // Another program destroyed the window (a desktop tool that closes windows so): it is closed
    // as the window manager's close would close it, so that it asks about what it holds (the
    // designer's unsaved edits) and may refuse. Meanwhile, and where it refuses, it lives on in a
    // window made again in its place: SDL still holds what the server last said of it.
    // One close at a time, however many destructions come while it waits or asks, and none while
    // the program decides whether the window closes. A close asked while a box waits (a question
    // about something else: whether the service could be reached) is input: it waits for the
    // answer, and the window closes then.
    Window& w = *Find(handle);
    const bool closeWaits = std::any_of(input_.begin(), input_.end(), [&](const Message& m) {
        return m.window == handle && m.message == WM_SYSCOMMAND && (m.wParam & 0xFFF0) == SC_CLOSE;
    });
    if (w.closing == 0 && !closeWaits)
        input_.push_back({handle, WM_SYSCOMMAND, SC_CLOSE, 0});
    SDL_Window* const gone = w.sdl;
    const bool frameAsked = w.placedBeforeFrame && w.placedFrame;
    int x = 0, y = 0, width = 1, height = 1;
    SDL_GetWindowPosition(gone, &x, &y);
    SDL_GetWindowSize(gone, &width, &height);
    // A window destroyed before it was placed within its frame (made again, and destroyed again
    // at once) comes back where it was to be (its inside, or its frame once known), not where the
    // window manager's frame put it.
    if (w.placedBeforeFrame) {
        x = w.placedBeforeFrame->left;
        y = w.placedBeforeFrame->top;
    } else if (w.placing) {
        x = w.placing->x;
        y = w.placing->y;
    } else if (w.stood) {
        x = w.stood->x;
        y = w.stood->y;
    }
    w.placing.reset();
    w.stood.reset();
    const uint32_t kind = SDL_GetWindowFlags(gone) &
                          (SDL_WINDOW_RESIZABLE | SDL_WINDOW_BORDERLESS | SDL_WINDOW_SKIP_TASKBAR | SDL_WINDOW_ALWAYS_ON_TOP);
    SDL_Window* const made =
        CreateSdlWindow(Utf16ToUtf8(w.title).c_str(), x, y, width, height, SDL_WINDOW_HIDDEN | kind);
    if (made == nullptr) {
        std::fprintf(stderr, "%s: another program destroyed the window, and it could not be made again (%s)\n",
                     Utf16ToUtf8(w.title).c_str(), SDL_GetError());
        return;
    }
    NativeWindows::Remove(handle);
    w.sdl = made;
    w.paint.reset();
    DestroyGoneWindow(gone);
    // SDL told the X window's unmapping as it went as a minimisation, which the window never had:
    // that word goes, and the window hears of its size as it is shown again, at which it lays out
    // and draws itself whole.
    input_.erase(std::remove_if(input_.begin(), input_.end(),
                                [&](const Message& m) {
                                    return m.window == handle && m.message == WM_SIZE && m.wParam == SIZE_MINIMIZED;
                                }),
                 input_.end());
    EnterNativeWindow(handle, made);
    if (const Window* owner = w.parent ? Find(w.parent) : nullptr)
        SDL_SetWindowModalFor(made, owner->sdl);
    for (const auto& [other, record] : Windows())
        if (record->parent == handle)
            SDL_SetWindowModalFor(static_cast<Window&>(*record).sdl, made);
    // The size limits the window manager was told, told again for the new window.
    if (w.minWidth > 0)
        SDL_SetWindowMinimumSize(made, w.minWidth, w.minHeight);
    if (w.maxWidth > 0)
        SDL_SetWindowMaximumSize(made, w.maxWidth, w.maxHeight);
    if (!w.icon.empty()) {
        const std::vector<uint32_t> icon = w.icon;
        IconChanged(handle, w, icon.data(), w.iconWidth, w.iconHeight);
    }
    w.placedBeforeFrame = WinRect{x, y, x + width, y + height};
    w.placedFrame = frameAsked;
    w.frameBeforeShown.reset();
    w.measuredFrame.reset();
    if (w.shown) {
        SDL_ShowWindow(made);
        input_.push_back({handle, WM_SIZE, SIZE_RESTORED, MakeLParam(width, height)});
    }
    // While a box waits, the box keeps the keyboard, and gives it back once answered.
    w.focusWhenViewable = focus_ == handle && messageBoxes_ == 0;
    InvalidateRect(handle, nullptr, false);
}

void SdlWindowSystem::PaintWaiting()
{
    // Each window once at most: one whose procedure leaves its update region keeps it.
    for (size_t i = Windows().size(); i-- > 0;) {
        const WindowHandle window = NextToPaint();
        if (window == nullptr)
            break;
        UpdateWindow(window);
    }
}

void SdlWindowSystem::Handle(const SDL_Event& event)
{
    if (event.type == wakeEvent_)
        return;
    if (event.type == SDL_SYSWMEVENT) {
        if (event.syswm.msg != nullptr)
            HandleX11(*event.syswm.msg);
        return;
    }
    if (event.type == SDL_MOUSEBUTTONUP && event.button.windowID == 0 && lastRelease_.window != 0) {
        // A release outside the pressed window that SDL grabbed nothing for (another window held
        // its keyboard): SDL no longer knows the window; the server delivered it to the one pressed.
        const X11InputNote release = std::exchange(lastRelease_, X11InputNote{});
        const WindowHandle pressed = FromX11(release.window);
        if (pressed == nullptr)
            return;
        SDL_Event routed = event;
        routed.button.windowID = SDL_GetWindowID(Find(pressed)->sdl);
        routed.button.x = release.x;
        routed.button.y = release.y;
        Handle(routed);
        return;
    }
    if (event.type == SDL_DISPLAYEVENT) {
        // Monitors came, went or turned: every window hears of it.
        for (const auto& [handle, window] : Windows())
            input_.push_back({handle, WM_DISPLAYCHANGE, 0, 0});
        return;
    }
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED) {
        // Moved to another monitor: its DPI, with the window's rectangle as the one to take.
        const WindowHandle handle = FromSdl(event.window.windowID);
        const MonitorInfo monitor = Display(event.window.data1);
        if (Find(handle)) {
            WinRect suggested;
            GetWindowRect(handle, suggested);
            SendMessage(handle, WM_DPICHANGED, MakeWParam(monitor.dpiX, monitor.dpiY),
                        reinterpret_cast<LPARAM>(&suggested));
            // The limits follow the scale.
            TellSizeLimits(handle);
        }
        return;
    }
    if (event.type == SDL_QUIT) {
        // A termination signal (SIGTERM or SIGINT, see TerminationSignals): the program ends as when
        // its first top-level window is closed, so it saves what it keeps; without a window the
        // message loop ends.
        for (const auto& [handle, window] : Windows())
            if (window->parent == nullptr) {
                input_.push_back({handle, WM_SYSCOMMAND, SC_CLOSE, 0});
                return;
            }
        PostQuitMessage(0);
        return;
    }
    if (event.type == SDL_TEXTEDITING || event.type == SDL_TEXTEDITING_EXT) {
        // What the input method composes is the keyboard's: the window that has the focus shows it.
        scratch_.clear();
        mapping_.Translate(event, focus_, {}, scratch_);
        if (event.type == SDL_TEXTEDITING_EXT)
            SDL_free(event.editExt.text);
        if (Find(focus_))
            input_.insert(input_.end(), scratch_.begin(), scratch_.end());
        return;
    }
    if (event.type == SDL_DROPFILE) {
        if (event.drop.file) {
            dropping_.files.push_back(Utf8ToUtf16(event.drop.file));
            SDL_free(event.drop.file);
        }
        return;
    }
    const uint32_t id = WindowIdOf(event);
    if (!id)
        return;
    WindowHandle handle = FromSdl(id);
    const bool keyboard = event.type == SDL_KEYDOWN || event.type == SDL_KEYUP || event.type == SDL_TEXTINPUT;
    // A key the server never sent: SDL lets go of the keys held as a window loses the keyboard
    // and presses those still held as one gets it. They change the key state and make no key
    // messages, as on Windows, where a window that gets the focus with Alt held hears no Alt go
    // down (its release would open the menu) and one that loses it hears no key go up.
    if (x11_ && (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) && !mapping_.HasKeyLayoutNote()) {
        scratch_.clear();
        mapping_.Translate(event, nullptr, {}, scratch_);
        return;
    }
    // Keys are the keyboard's, not a window's: one SDL reports for a window that is gone (its
    // account of a key let go while the window closed) goes to the window that has the focus, and
    // changes the key state even when none has it.
    if (keyboard && Find(handle) == nullptr)
        handle = focus_;
    Window* w = Find(handle);
    if (!w) {
        if (keyboard) {
            scratch_.clear();
            mapping_.Translate(event, nullptr, {}, scratch_);
        }
        return;
    }
    if (event.type == SDL_DROPBEGIN) {
        dropping_ = {};
        return;
    }
    if (event.type == SDL_DROPCOMPLETE) {
        // SDL reports no drag before the drop: the window gets the whole drag at the pointer.
        DroppedFiles dropped = std::move(dropping_);
        dropping_ = {};
        dropped.screenPoint = GetCursorPos();
        if (w->enabled && !dropped.files.empty())
            SendMessage(handle, WM_DROPFILES, 0, reinterpret_cast<LPARAM>(&dropped));
        return;
    }
    if (event.type == SDL_WINDOWEVENT && w->placedBeforeFrame) {
        PlaceFrame(handle);
        if ((w = Find(handle)) == nullptr)
            return;
    } else if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_MOVED && w->placing &&
             event.window.data1 == w->placing->x && event.window.data2 == w->placing->y)
        w->placing.reset();
    // An exposure comes only once the window is viewable.
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_EXPOSED && w->focusWhenViewable)
        w->focusWhenViewable = focus_ == handle && !FocusIfViewable(w->sdl);
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED && w->compositionCaret)
        TellCompositionCaret(*w);
    WinPoint origin = ClientToScreen(handle, {0, 0});
    scratch_.clear();
    mapping_.Translate(event, handle, origin, scratch_);
    for (const Message& m : scratch_) {
        if (m.message == kExposeMessage) {
            InvalidateRect(handle, nullptr, false);
            continue;
        }
        // A disabled window (the owner of a modal dialog) takes no input; keys are looked at when
        // they are read (TakeInput).
        if (!w->enabled && IsInput(m.message) && !IsKeyboardInput(m.message))
            continue;
        // The window manager applies the size limits it was told (TellSizeLimits) while the
        // window is sized, as Windows applies WM_GETMINMAXINFO's; a size it gave against them (a
        // tiling one may) is the window's, which lays out or scrolls: asking for another would
        // only be refused, and SDL would take the size asked for as the window's.
        input_.push_back(m);
    }
}

void SdlWindowSystem::PlaceFrame(WindowHandle handle)
{
    Window* w = Find(handle);
    if (w == nullptr || Window::IsNone(w->Frame()))
        return;
    const WinRect asked = *w->placedBeforeFrame;
    const bool askedFrame = w->placedFrame;
    w->placedBeforeFrame.reset();
    w->placedFrame = false;
    // The window's limits count the frame in now (WM_GETMINMAXINFO gives the frame's sizes).
    TellSizeLimits(handle);
    if ((w = Find(handle)) == nullptr)
        return;
    bool corner = false;
    const auto [left, right, top, bottom] = w->Frame(&corner);
    WinRect frame{asked.left - left, asked.top - top, asked.right + right, asked.bottom + bottom};
    if (askedFrame) {
        // The frame where it was asked to be, and the inside what the frame leaves of it, within
        // the window's limits: a window of a fixed size keeps its inside.
        MinMaxInfo limits;
        if (!AskSizeLimits(handle, limits) || (w = Find(handle)) == nullptr)
            return;
        const int32_t width = std::clamp(asked.Width(), limits.minTrackSize.x,
                                         std::max(limits.maxTrackSize.x, limits.minTrackSize.x));
        const int32_t height = std::clamp(asked.Height(), limits.minTrackSize.y,
                                          std::max(limits.maxTrackSize.y, limits.minTrackSize.y));
        frame = {asked.left, asked.top, asked.left + width, asked.top + height};
        SDL_SetWindowSize(w->sdl, std::max(width - left - right, 1), std::max(height - top - bottom, 1));
    }
    frame = FrameOnWorkArea(frame, asked);
    if (corner) {
        // Not shown yet: the window manager will put the frame where the window is.
        SDL_SetWindowPosition(w->sdl, frame.left, frame.top);
    } else {
        // The window manager framed the window with the frame's corner where the window's own
        // was, the rectangle's, and tells that the inside stands there within it until it hears
        // of the new place.
        w->AskPlace({frame.left + left, frame.top + top}, {asked.left + left, asked.top + top});
    }
    if (!(SDL_GetWindowFlags(w->sdl) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED)))
        w->normalRect = frame;
}

WinRect SdlWindowSystem::FrameOnWorkArea(const WinRect& frame, const WinRect& placed) const
{
    // A window placed on the work area stays wholly on it with its frame, its title bar first (a
    // caller that gave the inside, or sized the window for it, could not count all of the frame
    // in). One placed off it on purpose stays there.
    const WinRect area = MonitorFromRect(placed).workArea;
    if (area.IsEmpty() || !placed.Inside(area))
        return frame;
    const int32_t dx = frame.right > area.right ? area.right - frame.right : 0;
    const int32_t dy = frame.bottom > area.bottom ? area.bottom - frame.bottom : 0;
    const int32_t x = std::max(frame.left + dx, area.left);
    const int32_t y = std::max(frame.top + dy, area.top);
    return {x, y, x + frame.Width(), y + frame.Height()};
}

void SdlWindowSystem::LearnFrame(WindowHandle handle)
{
    Window* w = Find(handle);
    FrameExtents told;
    if (w == nullptr || !x11_ || (SDL_GetWindowFlags(w->sdl) & SDL_WINDOW_BORDERLESS) != 0 ||
        !RequestFrameExtents(w->sdl, kFrameAnswerMs, told))
        return;
    w->frameBeforeShown = told;
    if (w->placedBeforeFrame)
        PlaceFrame(handle);
}

void SdlWindowSystem::PumpSdl()
{
    if (!available_)
        return;
    // The key state a window reads with a key message (IsKeyDown) is the state as of that key,
    // as on Windows: no later key event is translated while one's messages wait (a quick
    // Ctrl+Tab would otherwise arrive as a Tab, the Control released already).
    const auto keyWaits = [this] {
        return std::any_of(input_.begin(), input_.end(), [](const Message& m) {
            return (m.message >= WM_KEYDOWN && m.message <= WM_SYSCHAR);
        });
    };
    if (keyWaits())
        return;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        Handle(event);
        if (keyWaits())
            return;
    }
}

bool SdlWindowSystem::TakeInput(Message& message, bool remove)
{
    while (!input_.empty()) {
        Message& front = input_.front();
        // The desktop's focus changes are sent to the windows, as Windows sends them, when the
        // queue reaches them; one the windows have heard of already (from SetFocus) is not told
        // again.
        if (front.message == WM_SETFOCUS || front.message == WM_KILLFOCUS) {
            const Message change = front;
            input_.pop_front();
            if (change.message == WM_SETFOCUS)
                ChangeFocus(change.window);
            else if (change.window == focus_)
                ChangeFocus(nullptr);
            continue;
        }
        if (IsKeyboardInput(front.message)) {
            // A key goes to the window that has the keyboard focus as it is read: typed just after
            // the focus moved on (a window that came up, SetFocus), it still names the window the
            // server or SDL gave it to before.
            if (Find(focus_))
                front.window = focus_;
            const Window* w = Find(front.window);
            if (w == nullptr || !w->enabled) {
                input_.pop_front();
                continue;
            }
        }
        message = front;
        if (remove)
            input_.pop_front();
        return true;
    }
    return false;
}

bool SdlWindowSystem::PeekMessage(Message& message, bool remove)
{
    if (TakeMessage(message, remove))
        return true;
    PumpSdl();
    return TakeMessage(message, remove);
}

void SdlWindowSystem::AnswerIdleQuestions()
{
    for (const X11InputNote& question : idleQuestions_)
        AnswerIdleQuestion(question);
    idleQuestions_.clear();
}

bool SdlWindowSystem::GetMessage(Message& message)
{
    for (;;) {
        PumpSdl();
        if (TakeMessage(message, true))
            return message.message != WM_QUIT;
        // Blocks in SDL's wait (the display connection's file, no polling) until an event, a
        // posted message's wake-up, or the next timer.
        int timeout = -1;
        const Clock::time_point next = NextTimerDue();
        if (next != Clock::Forever()) {
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
            timeout = static_cast<int>(std::clamp<int64_t>(wait, 0, 1 << 30));
        }
        // Everything that came before a hand's question has been handled.
        AnswerIdleQuestions();
        SDL_Event event;
        if (!available_) {
            if (timeout < 0) {
                message = {nullptr, WM_QUIT, 0, 0};
                return false;
            }
            Clock::SleepFor(std::chrono::milliseconds(timeout));
            continue;
        }
        const int got = timeout < 0 ? SDL_WaitEvent(&event) : SDL_WaitEventTimeout(&event, timeout);
        if (got)
            Handle(event);
    }
}

LRESULT SdlWindowSystem::DispatchMessage(const Message& message)
{
    if (message.message == kCopyDataWaitingMessage) {
        DeliverCopyData(message.window);
        return 0;
    }
    if (message.message == WM_SYSCOMMAND && (message.wParam & 0xFFF0) == SC_CLOSE) {
        Window* w = Find(message.window);
        if (w == nullptr || w->closing > 0)
            return w == nullptr ? WindowSystemBase::DispatchMessage(message) : 0;
        ++w->closing;
        const LRESULT result = WindowSystemBase::DispatchMessage(message);
        // Unless the close ended the window.
        if ((w = Find(message.window)) != nullptr)
            --w->closing;
        return result;
    }
    if (message.message == kWindowRequestMessage) {
        if (message.wParam == 0) {
            ShowWindow(message.window, static_cast<int32_t>(message.lParam));
        } else {
            BringToTop(message.window);
            SetFocus(message.window);
        }
        return 0;
    }
    return WindowSystemBase::DispatchMessage(message);
}

void SdlWindowSystem::NoteClosing(WindowHandle window, bool deciding)
{
    // A window made again in the place of one destroyed keeps its record, and its count. One
    // that closed while the program decided is gone, and its handle may name a newer window by
    // the time the program is done: that window's count stays as it is.
    if (Window* w = Find(window); w != nullptr && (deciding || w->closing > 0))
        w->closing += deciding ? 1 : -1;
}

int32_t SdlWindowSystem::MessageBox(WindowHandle owner, const std::u16string& text, const std::u16string& caption,
                                    uint32_t flags)
{
    const MessageBoxButtons choice = MessageBoxButtonsFor(flags);
    const std::string title = Utf16ToUtf8(caption);
    std::string failure;
    // A program that is ending waits for nobody, and without a display nobody can answer.
    if (TerminationSignals::Requested()) {
        failure = "the program is ending";
    } else if (!available_) {
        failure = "no display";
    } else {
        // The box takes the pointer, as on Windows: a window holding it would keep every click
        // from the box, and from the desktop's question.
        if (GetCapture() != nullptr)
            ReleaseCapture();
        // On the owner's monitor, at its scale.
        WinRect rect;
        const Window* w = Find(owner);
        const MonitorInfo monitor = w != nullptr && GetWindowRect(owner, rect) ? MonitorFromRect(rect) : GetPrimaryMonitor();
        // The box is modal: the program's windows take no input meanwhile, nor a close; the rest
        // of their events wait in the queue.
        const auto others = [this](const SDL_Event& event) {
            const uint32_t id = WindowIdOf(event);
            if (id != 0 && Find(FromSdl(id)) == nullptr)
                return false; // the box's
            const bool closing = event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE;
            const bool input = id != 0 && event.type != SDL_WINDOWEVENT;
            if (!input && !closing) {
                Handle(event);
                // What the desktop exposes of the windows beneath (a window taken off them) is
                // drawn again while the question waits.
                PaintWaiting();
            }
            return true;
        };
        // The owner's window as it is now: another client may destroy it while the box waits,
        // and it is made again (ReplaceDestroyedWindow).
        const auto ownerWindow = [this, owner]() -> SDL_Window* {
            const Window* now = Find(owner);
            return now != nullptr ? now->sdl : nullptr;
        };
        // The keyboard goes back where it was (the window the person was working in, which need
        // not be the owner), else to the owner, once the box is gone. Never elsewhere: SDL grabs
        // the pointer for the window with the keyboard while a button is held, so the release of
        // the next click into the window the person works in would go to another window. By its
        // handle: the window may go, or be made again, while the box is up.
        SDL_Window* const keyboard = SDL_GetKeyboardFocus();
        WindowHandle back = keyboard != nullptr ? FromSdl(SDL_GetWindowID(keyboard)) : nullptr;
        if (back == nullptr)
            back = w != nullptr ? owner : nullptr;
        // The box waits for the user: what came before was handled.
        AnswerIdleQuestions();
        ++messageBoxes_;
        // The program goes on beneath the box, as beneath Windows' own: its posted messages, paints
        // and timers reach its windows, and the owner (else the first top-level window) does its
        // idle work as a modal loop's idle step asks (WM_KICKIDLE); only input waits for the answer.
        // A panel started while its service does not answer shows the unit beneath the box that
        // says so, once the service answers.
        const auto meanwhile = [this, owner]() -> int {
            for (int round = 0; round < 3; ++round) {
                Message message;
                for (int i = 0; i < 64 && TakeAllButInput(message); ++i)
                    DispatchMessage(message);
                WindowHandle idle = Find(owner) != nullptr ? owner : nullptr;
                for (const auto& [handle, window] : Windows())
                    if (idle == nullptr && window->parent == nullptr)
                        idle = handle;
                if (idle == nullptr || !SendMessage(idle, WM_KICKIDLE, MSGF_DIALOGBOX, round))
                    break;
            }
            Message message;
            for (int i = 0; i < 64 && TakeAllButInput(message); ++i)
                DispatchMessage(message);
            if (PostedCount() > 0)
                return 0;
            const Clock::time_point next = NextTimerDue();
            if (next == Clock::Forever())
                return -1;
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
            return static_cast<int>(std::clamp<int64_t>(wait, 0, 1 << 30));
        };
        const SdlMessageBoxResult shown = ShowSdlMessageBox(ownerWindow,
                                                            w != nullptr ? std::optional<WinRect>(rect) : std::nullopt,
                                                            monitor, text, caption, flags, others, meanwhile);
        --messageBoxes_;
        // A window made again while the box waited takes the keyboard once the server shows it.
        if (Window* b = Find(back))
            b->focusWhenViewable = !FocusIfViewable(b->sdl);
        if (shown.outcome == SdlMessageBoxResult::Outcome::Answered && !TerminationSignals::Requested())
            return shown.answer;
        failure = shown.failure;
        if (!TerminationSignals::Requested()) {
            // The box cannot be shown while the program goes on: the desktop's own question asks
            // instead, and where nothing answers, the answer keeps every edit and every file.
            const DesktopQuestionResult asked = AskDesktopQuestion(
                text, caption, flags, &monitor, [](pid_t process) { TerminationSignals::NoteDialogProcess(process); });
            if (!TerminationSignals::Requested()) {
                if (asked.answer) {
                    std::fprintf(stderr, "%s: asked through zenity (no message box: %s)\n", title.c_str(),
                                 failure.c_str());
                    return *asked.answer;
                }
                std::fprintf(stderr,
                             "%s: %s (no message box: %s; nothing else could ask (%s), so the answer is %s, which "
                             "changes nothing)\n",
                             title.c_str(), Utf16ToUtf8(text).c_str(), failure.c_str(), asked.failure.c_str(),
                             choice.Find(choice.keepingAnswer)->label);
                return choice.keepingAnswer;
            }
        }
        failure = "the program is ending";
    }
    // The user still learns what the box would have said.
    std::fprintf(stderr, "%s: %s (no message box: %s)\n", title.c_str(), Utf16ToUtf8(text).c_str(), failure.c_str());
    return choice.unaskedAnswer;
}

} // namespace Platform::Ui
