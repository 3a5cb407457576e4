// The window bookkeeping both back ends share, run against each: the headless one, and SDL on a
// virtual X server of the test's own (skipped when Xvfb is missing).
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <optional>
#include <vector>

#include <SDL.h>

#include "Platform/Clock/Clock.h"
#include "Platform/Ui/Window/HeadlessWindowSystem.h"
#include "Platform/Ui/Window/NativeWindows.h"
#include "Platform/Ui/Window/SdlWindowSystem.h"
#include "Platform/Ui/Window/Tests/XClientResources.h"
#include "Platform/Ui/Window/VirtualXServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

// SDL's video opens a D-Bus connection whose library keeps a buffer for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

using namespace Platform::Ui;

namespace {

enum class BackEnd { Headless, Sdl };

class BackEndTest : public testing::TestWithParam<BackEnd> {
protected:
    void SetUp() override
    {
        if (GetParam() == BackEnd::Headless) {
            system_ = std::make_unique<HeadlessWindowSystem>();
        } else {
            server_.emplace();
            if (server_->Display().empty())
                GTEST_SKIP() << "no Xvfb";
            setenv("DISPLAY", server_->Display().c_str(), 1);
            auto sdl = std::make_unique<SdlWindowSystem>("");
            ASSERT_TRUE(sdl->IsAvailable());
            system_ = std::move(sdl);
        }
        WindowClassInfo info;
        info.name = "Test";
        ASSERT_TRUE(system_->RegisterClass(info));
    }
    void TearDown() override { system_.reset(); }

    WindowHandle Create(WindowProcedure& procedure)
    {
        WindowCreateParams params;
        params.className = "Test";
        params.rect = {10, 20, 110, 100};
        return system_->CreateWindow(params, &procedure);
    }

    std::optional<VirtualXServer> server_;
    std::unique_ptr<WindowSystem> system_;
};

// A window whose procedure destroys it again while it hears WM_DESTROY (a close handler that
// runs twice): the window goes once, with its timers, posted messages and capture.
struct SelfDestroying : WindowProcedure {
    WindowSystem* system = nullptr;
    WindowHandle self = nullptr;
    int destroys = 0;
    std::vector<uint32_t> afterDestroy;
    LRESULT WindowProc(uint32_t message, WPARAM, LPARAM) override
    {
        if (destroys > 0)
            afterDestroy.push_back(message);
        if (message == WM_DESTROY && ++destroys == 1) {
            EXPECT_TRUE(system->DestroyWindow(self));
        }
        return 0;
    }
};

TEST_P(BackEndTest, WindowDestroyedAgainWhileHearingDestroyGoesOnce)
{
    Platform::VirtualClockScope clock;
    SelfDestroying procedure;
    procedure.system = system_.get();
    procedure.self = Create(procedure);
    ASSERT_NE(procedure.self, nullptr);
    ASSERT_TRUE(system_->SetTimer(procedure.self, 1, 10));
    system_->SetCapture(procedure.self);
    system_->InvalidateRect(procedure.self, nullptr, false);
    ASSERT_TRUE(system_->PostMessage(procedure.self, WM_USER, 0, 0));

    EXPECT_TRUE(system_->DestroyWindow(procedure.self));
    EXPECT_EQ(procedure.destroys, 2);
    EXPECT_FALSE(system_->IsWindow(procedure.self));
    EXPECT_EQ(system_->GetCapture(), nullptr);
    EXPECT_FALSE(system_->KillTimer(procedure.self, 1));
    EXPECT_FALSE(system_->DestroyWindow(procedure.self));
    // Nothing of the window is left in the queue.
    Platform::Clock::AdvanceTo(Platform::Clock::now() + std::chrono::milliseconds(50));
    Message message;
    while (system_->PeekMessage(message, true))
        EXPECT_NE(message.window, procedure.self) << message.message;
    EXPECT_EQ(procedure.afterDestroy, (std::vector<uint32_t>{WM_DESTROY}));
}

// What a window hears of the keyboard focus.
struct FocusRecorder : WindowProcedure {
    std::vector<uint32_t> heard;
    LRESULT WindowProc(uint32_t message, WPARAM, LPARAM) override
    {
        if (message == WM_SETFOCUS || message == WM_KILLFOCUS)
            heard.push_back(message);
        return 0;
    }
};

// SetFocus tells both windows before it returns, as Windows does (a press that gives its window
// the focus and then opens a menu comes after the window restored its focused control); the
// desktop's own report of the change, which follows, tells nobody again.
TEST_P(BackEndTest, SetFocusTellsBothWindowsAtOnceAndOnlyOnce)
{
    FocusRecorder first, second;
    const WindowHandle a = Create(first);
    const WindowHandle b = Create(second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    system_->ShowWindow(a, SW_SHOW_COMMAND);
    system_->ShowWindow(b, SW_SHOW_COMMAND);
    // Whatever the desktop reports once the server has done what was asked.
    const auto settle = [&] {
        for (const WindowHandle window : {a, b})
            if (const auto native = NativeWindows::Find(window))
                XSync(static_cast<::Display*>(native->x11Display), False);
        Message message;
        while (system_->PeekMessage(message, true)) {
            if (message.message == WM_PAINT)
                system_->ValidateRect(message.window);
            else
                system_->DispatchMessage(message);
        }
    };
    system_->SetFocus(a);
    settle();
    EXPECT_EQ(system_->GetFocus(), a);
    first.heard.clear();
    second.heard.clear();

    EXPECT_EQ(system_->SetFocus(b), a);
    EXPECT_EQ(first.heard, std::vector<uint32_t>{WM_KILLFOCUS});
    EXPECT_EQ(second.heard, std::vector<uint32_t>{WM_SETFOCUS});
    EXPECT_EQ(system_->GetFocus(), b);
    settle();
    EXPECT_EQ(first.heard, std::vector<uint32_t>{WM_KILLFOCUS});
    EXPECT_EQ(second.heard, std::vector<uint32_t>{WM_SETFOCUS});
    EXPECT_EQ(system_->GetFocus(), b);
}

// SDL wakes a waiting loop from another thread by sending an event to one of the loop's windows
// over a connection of its own; when that window has just been destroyed the server answers
// BadWindow. Such an answer must not end the process (Xlib's default handler would exit).
TEST(SdlWindowSystemX11, ASendToAWindowThatIsGoneIsNotFatal)
{
    VirtualXServer server;
    if (server.Display().empty())
        GTEST_SKIP() << "no Xvfb";
    setenv("DISPLAY", server.Display().c_str(), 1);
    SdlWindowSystem system("");
    ASSERT_TRUE(system.IsAvailable());
    ::Display* other = XOpenDisplay(server.Display().c_str());
    ASSERT_NE(other, nullptr);
    WindowClassInfo info;
    info.name = "Test";
    ASSERT_TRUE(system.RegisterClass(info));
    struct : WindowProcedure {
        LRESULT WindowProc(uint32_t, WPARAM, LPARAM) override { return 0; }
    } procedure;
    // A window id that existed and is gone.
    ::Window gone = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(other, gone);
    XSync(other, False);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = gone;
    event.xclient.format = 32;
    XSendEvent(other, gone, False, NoEventMask, &event);
    XSync(other, False);
    // Still here, and the window system still works.
    WindowCreateParams params;
    params.className = "Test";
    params.rect = {10, 20, 110, 100};
    const WindowHandle window = system.CreateWindow(params, &procedure);
    EXPECT_NE(window, nullptr);
    EXPECT_TRUE(system.DestroyWindow(window));
    XCloseDisplay(other);
}

// Nor once video has ended: SDL closes its connections then, and reads the answers to what it sent
// last (a wake-up to the window destroyed last) with the handler it puts back.
TEST(SdlWindowSystemX11, ASendToAWindowThatIsGoneIsNotFatalAfterVideoEnds)
{
    VirtualXServer server;
    if (server.Display().empty())
        GTEST_SKIP() << "no Xvfb";
    setenv("DISPLAY", server.Display().c_str(), 1);
    {
        SdlWindowSystem system("");
        ASSERT_TRUE(system.IsAvailable());
    }
    ::Display* other = XOpenDisplay(server.Display().c_str());
    ASSERT_NE(other, nullptr);
    ::Window gone = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(other, gone);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = gone;
    event.xclient.format = 32;
    XSendEvent(other, gone, False, NoEventMask, &event);
    // The answer is read as the connection closes; the process is still here after it.
    XCloseDisplay(other);
    SdlWindowSystem again("");
    EXPECT_TRUE(again.IsAvailable());
}

// No X error ends the program: one about a window that is gone, one about a window not viewable
// (a focus the server refuses: a window manager maps a new window's frame after the window), and
// any other, each caused on a connection of the process's own as SDL's would cause it. Xlib's
// default handler would end the process at the first.
TEST(SdlWindowSystemX11, AnXErrorNeverEndsTheProgram)
{
    VirtualXServer server;
    if (server.Display().empty())
        GTEST_SKIP() << "no Xvfb";
    setenv("DISPLAY", server.Display().c_str(), 1);
    SdlWindowSystem system("");
    ASSERT_TRUE(system.IsAvailable());
    ::Display* other = XOpenDisplay(server.Display().c_str());
    ASSERT_NE(other, nullptr);
    const ::Window root = DefaultRootWindow(other);
    const ::Window gone = XCreateSimpleWindow(other, root, 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(other, gone);
    const ::Window unmapped = XCreateSimpleWindow(other, root, 0, 0, 10, 10, 0, 0, 0);
    const struct {
        const char* what;
        void (*cause)(::Display*, ::Window gone, ::Window unmapped);
    } cases[] = {
        {"a window that is gone (BadWindow)", [](::Display* d, ::Window w, ::Window) { XMapWindow(d, w); }},
        {"a drawable that is gone (BadDrawable)",
         [](::Display* d, ::Window w, ::Window) { XFillRectangle(d, w, DefaultGC(d, DefaultScreen(d)), 0, 0, 4, 4); }},
        {"the focus to a window not viewable (BadMatch)",
         [](::Display* d, ::Window, ::Window u) { XSetInputFocus(d, u, RevertToNone, CurrentTime); }},
        {"any other (BadValue)",
         [](::Display* d, ::Window, ::Window) { XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 0, 0, 0, 0, 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.cause(other, gone, unmapped);
        XSync(other, False);
    }
    // Still here, and the window system still works.
    WindowClassInfo info;
    info.name = "Test";
    ASSERT_TRUE(system.RegisterClass(info));
    struct : WindowProcedure {
        LRESULT WindowProc(uint32_t, WPARAM, LPARAM) override { return 0; }
    } procedure;
    WindowCreateParams params;
    params.className = "Test";
    params.rect = {10, 20, 110, 100};
    const WindowHandle window = system.CreateWindow(params, &procedure);
    EXPECT_NE(window, nullptr);
    EXPECT_TRUE(system.DestroyWindow(window));
    XCloseDisplay(other);
}

// Another client destroys a window of the program (as a desktop tool that closes windows so
// does): the window is asked to close as the window manager's close asks it, and until it does,
// or where it refuses (a designer window with unsaved edits that its user keeps), it stays on
// the screen in a window made again, owned as before; one that accepts is gone.
TEST(SdlWindowSystemX11, AWindowDestroyedByAnotherClientIsClosedAsTheWindowManagerWould)
{
    VirtualXServer server;
    if (server.Display().empty())
        GTEST_SKIP() << "no Xvfb";
    setenv("DISPLAY", server.Display().c_str(), 1);
    SdlWindowSystem system("");
    ASSERT_TRUE(system.IsAvailable());
    WindowClassInfo info;
    info.name = "Test";
    ASSERT_TRUE(system.RegisterClass(info));
    struct Closing : WindowProcedure {
        SdlWindowSystem* system = nullptr;
        WindowHandle window = nullptr;
        bool refuses = false;
        int closes = 0;
        LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override
        {
            if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE) {
                ++closes;
                if (refuses)
                    return 0;
            }
            return system->DefWindowProc(window, message, wParam, lParam);
        }
    };
    ::Display* other = XOpenDisplay(server.Display().c_str());
    ASSERT_NE(other, nullptr);
    const auto x11 = [](WindowHandle window) {
        const auto native = NativeWindows::Find(window);
        return native ? static_cast<::Window>(native->x11Window) : ::Window{0};
    };
    // A window of the program's that stays, by which the server knows the program.
    Closing stays;
    stays.system = &system;
    WindowCreateParams kept;
    kept.className = "Test";
    kept.rect = {300, 20, 400, 120};
    stays.window = system.CreateWindow(kept, &stays);
    const auto native = NativeWindows::Find(stays.window);
    ASSERT_TRUE(native);
    const auto colormaps = [&] {
        return XResourceTesting::ClientResources(static_cast<::Display*>(native->x11Display), native->x11Window, "COLORMAP");
    };
    const long colormapsBefore = colormaps();
    for (const bool refuses : {true, false}) {
        SCOPED_TRACE(refuses ? "the close refused" : "the close accepted");
        Closing owner, owned;
        owner.system = owned.system = &system;
        owned.refuses = refuses;
        WindowCreateParams params;
        params.className = "Test";
        params.title = u"Edited";
        params.style = WS_POPUP | WS_CAPTION;
        params.rect = {10, 20, 210, 170};
        owner.window = system.CreateWindow(params, &owner);
        params.parent = owner.window;
        params.rect = {40, 50, 240, 200};
        owned.window = system.CreateWindow(params, &owned);
        ASSERT_TRUE(owner.window && owned.window);
        system.ShowWindow(owner.window, SW_SHOWNORMAL_COMMAND);
        system.ShowWindow(owned.window, SW_SHOWNORMAL_COMMAND);
        const ::Window destroyed = x11(owned.window);
        XDestroyWindow(other, destroyed);
        XSync(other, False);
        bool heard = false;
        for (int i = 0; i < 500 && !heard; ++i) {
            Message message;
            while (system.PeekMessage(message, true))
                system.DispatchMessage(message);
            heard = owned.closes == 1;
            if (!heard)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(heard) << "the window heard the close";
        EXPECT_EQ(owner.closes, 0);
        if (!refuses) {
            EXPECT_FALSE(system.IsWindow(owned.window));
        } else {
            ASSERT_TRUE(system.IsWindow(owned.window));
            const ::Window again = x11(owned.window);
            EXPECT_NE(again, destroyed);
            EXPECT_TRUE(system.IsVisible(owned.window));
            XWindowAttributes attributes{};
            XSync(other, False);
            ASSERT_TRUE(XGetWindowAttributes(other, again, &attributes));
            EXPECT_EQ(attributes.map_state, IsViewable) << "on the screen again";
            EXPECT_EQ(attributes.width, 200);
            ::Window transientFor = 0;
            EXPECT_TRUE(XGetTransientForHint(other, again, &transientFor));
            EXPECT_EQ(transientFor, x11(owner.window)) << "owned as before";
            EXPECT_TRUE(system.SetWindowText(owned.window, u"Still edited"));
            EXPECT_TRUE(system.DestroyWindow(owned.window));
        }
        EXPECT_TRUE(system.DestroyWindow(owner.window));
    }
    EXPECT_EQ(colormaps(), colormapsBefore) << "the windows destroyed and those made again gave back their colormaps";
    EXPECT_TRUE(system.DestroyWindow(stays.window));
    XCloseDisplay(other);
}

// A window made and closed gives back what the server held for it, whatever its kind: SDL makes
// each window a colormap of its own and leaves it (some 37 KB of the server's memory each, until
// the program ends), so that a day of dialogs opened and closed would fill the server.
TEST(SdlWindowSystemX11, WindowsMadeAndClosedLeaveNothingInTheServer)
{
    VirtualXServer server;
    if (server.Display().empty())
        GTEST_SKIP() << "no Xvfb";
    setenv("DISPLAY", server.Display().c_str(), 1);
    SdlWindowSystem system("");
    ASSERT_TRUE(system.IsAvailable());
    WindowClassInfo info;
    info.name = "Test";
    ASSERT_TRUE(system.RegisterClass(info));
    struct : WindowProcedure {
        LRESULT WindowProc(uint32_t, WPARAM, LPARAM) override { return 0; }
    } procedure;
    WindowCreateParams params;
    params.className = "Test";
    params.style = WS_CAPTION;
    params.rect = {10, 20, 210, 170};
    // The program's main window, which stays, and by which the server knows the program.
    const WindowHandle main = system.CreateWindow(params, &procedure);
    ASSERT_NE(main, nullptr);
    system.ShowWindow(main, SW_SHOW_COMMAND);
    const auto native = NativeWindows::Find(main);
    ASSERT_TRUE(native);
    const auto colormaps = [&] {
        return XResourceTesting::ClientResources(static_cast<::Display*>(native->x11Display), native->x11Window, "COLORMAP");
    };
    const long before = colormaps();
    ASSERT_GE(before, 0) << "the server answers for the X-Resource extension";

    const struct {
        const char* kind;
        uint32_t style;
        bool owned;
        bool shown;
    } kinds[] = {
        {"a hidden window", WS_POPUP, false, false},
        {"a resizable window shown", WS_CAPTION | WS_THICKFRAME, false, true},
        {"a dialog shown over the main window", WS_POPUP | WS_CAPTION, true, true},
    };
    for (int round = 0; round < 8; ++round) {
        for (const auto& k : kinds) {
            SCOPED_TRACE(std::string(k.kind) + ", round " + std::to_string(round));
            params.style = k.style;
            params.parent = k.owned ? main : nullptr;
            const WindowHandle window = system.CreateWindow(params, &procedure);
            ASSERT_NE(window, nullptr);
            if (k.shown)
                system.ShowWindow(window, SW_SHOW_COMMAND);
            Message message;
            while (system.PeekMessage(message, true)) {
                if (message.message == WM_PAINT)
                    system.ValidateRect(message.window);
                else
                    system.DispatchMessage(message);
            }
            if (round == 0) {
                EXPECT_LE(colormaps(), before + 1) << "while it lives, the window holds a colormap at most";
            }
            EXPECT_TRUE(system.DestroyWindow(window));
            EXPECT_EQ(colormaps(), before);
        }
    }
    EXPECT_TRUE(system.DestroyWindow(main));
}

// A program killed while its box shows takes the box with it: no window of it stays on the
// screen, and no process of it stays behind (a child left behind would hold copies of every
// descriptor the program had: the announcement of its window, which every later start of the
// program waited on).
TEST(SdlWindowSystemX11, AMessageBoxEndsWithTheProgramThatShowsIt)
{
    VirtualXServer server;
    if (server.Display().empty())
        GTEST_SKIP() << "no Xvfb";
    setenv("DISPLAY", server.Display().c_str(), 1);
    // The box's child comes back to this process when the program ends, so its end can be waited for.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        SdlWindowSystem system("");
        system.MessageBox(nullptr, u"Still here?", u"Test", 0);
        _exit(0);
    }
    // The box's child, once its window shows (a wait for another process: polled, bounded).
    ::Display* display = XOpenDisplay(server.Display().c_str());
    ASSERT_NE(display, nullptr);
    const auto boxShown = [&] {
        ::Window root = 0, parent = 0, *windows = nullptr;
        unsigned int count = 0;
        bool found = false;
        if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &windows, &count)) {
            for (unsigned int i = 0; i < count && !found; ++i) {
                XTextProperty name{};
                found = XGetWMName(display, windows[i], &name) && name.value != nullptr &&
                        std::string(reinterpret_cast<const char*>(name.value), name.nitems) == "Test";
                XFree(name.value);
            }
            XFree(windows);
        }
        return found;
    };
    for (int i = 0; i < 1000 && !boxShown(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(boxShown());
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    pid_t box = 0;
    std::ifstream children("/proc/" + std::to_string(program) + "/task/" + std::to_string(program) + "/children");
    for (pid_t child = 0; box == 0 && children >> child;) {
        std::error_code error;
        if (std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", error) == self)
            box = child;
    }
    kill(program, SIGKILL);
    waitpid(program, nullptr, 0);
    for (int i = 0; i < 1000 && boxShown(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(boxShown()) << "the box outlived its program on the screen";
    XCloseDisplay(display);
    if (box == 0) {
        prctl(PR_SET_CHILD_SUBREAPER, 0);
        return; // the box was the program's own window
    }
    auto ended = std::async(std::launch::async, [box] { return waitpid(box, nullptr, 0) == box; });
    const bool gone = ended.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!gone)
        kill(box, SIGKILL);
    EXPECT_TRUE(gone) << "the message box outlived its program";
    ended.get();
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Without a display SDL would pick a driver that shows nothing (and polls every millisecond):
// the window system says it has no display, unless such a driver was asked for by name.
// The desktop lists every unowned window in its taskbar and pager (popup style or not, as on
// Windows), and keeps windows that belong to another off them.
TEST(SdlWindowSystemX11, OnlyOwnedWindowsStayOffTheTaskbar)
{
    VirtualXServer server;
    if (server.Display().empty())
        GTEST_SKIP() << "no Xvfb";
    setenv("DISPLAY", server.Display().c_str(), 1);
    SdlWindowSystem system("");
    ASSERT_TRUE(system.IsAvailable());
    WindowClassInfo info;
    info.name = "Test";
    ASSERT_TRUE(system.RegisterClass(info));
    struct : WindowProcedure {
        LRESULT WindowProc(uint32_t, WPARAM, LPARAM) override { return 0; }
    } procedure;
    WindowCreateParams params;
    params.className = "Test";
    params.style = WS_POPUP | WS_CAPTION;
    params.rect = {10, 20, 110, 100};
    const WindowHandle editor = system.CreateWindow(params, &procedure);
    ASSERT_NE(editor, nullptr);
    params.parent = editor;
    const WindowHandle owned = system.CreateWindow(params, &procedure);
    ASSERT_NE(owned, nullptr);
    const auto states = [&](WindowHandle window) {
        std::vector<std::string> names;
        const auto native = NativeWindows::Find(window);
        if (!native)
            return names;
        auto* display = static_cast<::Display*>(native->x11Display);
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, native->x11Window, XInternAtom(display, "_NET_WM_STATE", False), 0, 64, False,
                               XA_ATOM, &type, &format, &count, &after, &data) == Success &&
            data != nullptr) {
            for (unsigned long i = 0; i < count; ++i) {
                char* name = XGetAtomName(display, reinterpret_cast<Atom*>(data)[i]);
                names.emplace_back(name);
                XFree(name);
            }
            XFree(data);
        }
        return names;
    };
    const auto has = [](const std::vector<std::string>& names, const char* state) {
        return std::find(names.begin(), names.end(), state) != names.end();
    };
    EXPECT_FALSE(has(states(editor), "_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_FALSE(has(states(editor), "_NET_WM_STATE_SKIP_PAGER"));
    EXPECT_TRUE(has(states(owned), "_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_TRUE(has(states(owned), "_NET_WM_STATE_SKIP_PAGER"));
    EXPECT_TRUE(system.DestroyWindow(owned));
    EXPECT_TRUE(system.DestroyWindow(editor));
}

// A capture taken while the pointer only rests over the window (no button held) grabs nothing:
// a press on another program's window right after reaches that window.
TEST(SdlWindowSystemX11, ACaptureWithNoButtonHeldLeavesOtherWindowsTheirPresses)
{
    VirtualXServer server;
    if (server.Display().empty())
        GTEST_SKIP() << "no Xvfb";
    setenv("DISPLAY", server.Display().c_str(), 1);
    SdlWindowSystem system("");
    ASSERT_TRUE(system.IsAvailable());
    WindowClassInfo info;
    info.name = "Test";
    ASSERT_TRUE(system.RegisterClass(info));
    struct : WindowProcedure {
        LRESULT WindowProc(uint32_t, WPARAM, LPARAM) override { return 0; }
    } procedure;
    WindowCreateParams params;
    params.className = "Test";
    params.style = WS_CAPTION;
    params.rect = {10, 20, 210, 220};
    const WindowHandle window = system.CreateWindow(params, &procedure);
    ASSERT_NE(window, nullptr);
    system.ShowWindow(window, SW_SHOW_COMMAND);
    ::Display* other = XOpenDisplay(server.Display().c_str());
    ASSERT_NE(other, nullptr);
    const ::Window target = XCreateSimpleWindow(other, DefaultRootWindow(other), 400, 300, 100, 100, 0, 0, 0xFFFFFF);
    XSelectInput(other, target, ButtonPressMask | StructureNotifyMask);
    XMapRaised(other, target);
    XSync(other, False);
    const auto pump = [&] {
        if (const auto native = NativeWindows::Find(window))
            XSync(static_cast<::Display*>(native->x11Display), False);
        Message message;
        while (system.PeekMessage(message, true)) {
            if (message.message == WM_PAINT)
                system.ValidateRect(message.window);
            else
                system.DispatchMessage(message);
        }
    };
    // The pointer rests in the focused window, which takes the capture, then taps the other.
    system.SetFocus(window);
    XTestFakeMotionEvent(other, DefaultScreen(other), 100, 100, CurrentTime);
    XSync(other, False);
    pump();
    system.SetCapture(window);
    pump();
    XTestFakeMotionEvent(other, DefaultScreen(other), 450, 350, CurrentTime);
    XTestFakeButtonEvent(other, 1, True, CurrentTime);
    XTestFakeButtonEvent(other, 1, False, CurrentTime);
    XSync(other, False);
    bool pressed = false;
    for (int i = 0; i < 200 && !pressed; ++i) {
        pump();
        while (XPending(other) != 0) {
            XEvent event{};
            XNextEvent(other, &event);
            pressed = pressed || (event.type == ButtonPress && event.xbutton.window == target);
        }
        if (!pressed)
            usleep(5000);
    }
    EXPECT_TRUE(pressed) << "the press went to the window that held the capture";
    system.ReleaseCapture();
    XDestroyWindow(other, target);
    XCloseDisplay(other);
    EXPECT_TRUE(system.DestroyWindow(window));
}

// Keys typed faster than the loop takes them (Ctrl pressed, Tab pressed and both released
// before the first is dispatched, real keys through the server): each key message reads the key
// state as of its own key.
TEST(SdlWindowSystemX11, AKeyMessageReadsTheKeyStateOfItsOwnTime)
{
    VirtualXServer server;
    if (server.Display().empty())
        GTEST_SKIP() << "no Xvfb";
    setenv("DISPLAY", server.Display().c_str(), 1);
    SdlWindowSystem system("");
    ASSERT_TRUE(system.IsAvailable());
    WindowClassInfo info;
    info.name = "Test";
    ASSERT_TRUE(system.RegisterClass(info));
    struct Recorder : WindowProcedure {
        SdlWindowSystem* system = nullptr;
        std::vector<std::string> heard;
        LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM) override
        {
            if (message == WM_KEYDOWN || message == WM_KEYUP)
                heard.push_back(std::string(message == WM_KEYDOWN ? "down " : "up ") + std::to_string(wParam) +
                                (system->IsKeyDown(VK_CONTROL) ? " ctrl" : ""));
            return 0;
        }
    } recorder;
    recorder.system = &system;
    WindowCreateParams params;
    params.className = "Test";
    params.style = WS_CAPTION;
    params.rect = {10, 20, 110, 100};
    const WindowHandle window = system.CreateWindow(params, &recorder);
    ASSERT_NE(window, nullptr);
    system.ShowWindow(window, SW_SHOW_COMMAND);
    Message message;
    while (system.PeekMessage(message, true))
        if (message.message != WM_PAINT)
            system.DispatchMessage(message);
        else
            system.ValidateRect(message.window);
    // The keys as a keyboard sends them (evdev keycodes: the left Control, Tab), all four before the
    // loop takes the first: the window has the keyboard, the server has sent them and SDL's
    // connection has read them.
    const auto native = NativeWindows::Find(window);
    ASSERT_TRUE(native);
    auto* display = static_cast<::Display*>(native->x11Display);
    ::Display* hand = XOpenDisplay(server.Display().c_str());
    ASSERT_NE(hand, nullptr);
    XSetInputFocus(hand, native->x11Window, RevertToParent, CurrentTime);
    XSync(hand, False);
    for (int i = 0; i < 100 && system.GetFocus() != window; ++i) {
        XSync(display, False);
        while (system.PeekMessage(message, true))
            if (message.message != WM_PAINT)
                system.DispatchMessage(message);
            else
                system.ValidateRect(message.window);
    }
    ASSERT_EQ(system.GetFocus(), window);
    constexpr unsigned kControl = 37, kTab = 23;
    XTestFakeKeyEvent(hand, kControl, True, CurrentTime);
    XTestFakeKeyEvent(hand, kTab, True, CurrentTime);
    XTestFakeKeyEvent(hand, kTab, False, CurrentTime);
    XTestFakeKeyEvent(hand, kControl, False, CurrentTime);
    XSync(hand, False);
    XSync(display, False);
    XCloseDisplay(hand);
    while (system.PeekMessage(message, true))
        if (message.message != WM_PAINT)
            system.DispatchMessage(message);
        else
            system.ValidateRect(message.window);
    EXPECT_EQ(recorder.heard, (std::vector<std::string>{"down 17 ctrl", "down 9 ctrl", "up 9 ctrl", "up 17"}));
    EXPECT_TRUE(system.DestroyWindow(window));
}

TEST(SdlWindowSystemX11, WithoutADisplayThereIsNoWindowSystem)
{
    VirtualXServer server;
    if (server.Display().empty())
        GTEST_SKIP() << "no Xvfb";
    const std::string display = server.Display();
    const std::string gone = ":" + std::to_string(std::stoi(display.substr(1)) + 1000);
    setenv("DISPLAY", gone.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    {
        SdlWindowSystem system("");
        EXPECT_FALSE(system.IsAvailable()) << SDL_GetCurrentVideoDriver();
    }
    setenv("DISPLAY", display.c_str(), 1);
    SdlWindowSystem system("");
    EXPECT_TRUE(system.IsAvailable());
}

// Where the display reports no physical size (Xvfb's does not), the monitors have the DPI the
// desktop's resources give (Xft.dpi, as xrdb sets it), else 96.
TEST(SdlWindowSystemX11, TheDesktopsXftDpiIsHeardWhereTheDisplayReportsNone)
{
    VirtualXServer server;
    if (server.Display().empty())
        GTEST_SKIP() << "no Xvfb";
    setenv("DISPLAY", server.Display().c_str(), 1);
    const std::pair<const char*, uint32_t> cases[] = {
        {nullptr, 96},
        {"Xft.dpi:\t192\nXft.antialias:\t1\n", 192},
        {"*.background: grey\nXft.dpi: 144.2\n", 144},
        {"Xft.dpi: lots\n", 96},
        {"Xft.dpi: 100000\n", 96},
    };
    for (const auto& [resources, dpi] : cases) {
        SCOPED_TRACE(resources != nullptr ? resources : "none");
        ::Display* display = XOpenDisplay(server.Display().c_str());
        ASSERT_NE(display, nullptr);
        const Atom manager = XInternAtom(display, "RESOURCE_MANAGER", False);
        if (resources != nullptr)
            XChangeProperty(display, DefaultRootWindow(display), manager, XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(resources), static_cast<int>(std::strlen(resources)));
        else
            XDeleteProperty(display, DefaultRootWindow(display), manager);
        XCloseDisplay(display);
        SdlWindowSystem system("");
        ASSERT_TRUE(system.IsAvailable());
        const MonitorInfo monitor = system.GetPrimaryMonitor();
        EXPECT_EQ(monitor.dpiX, dpi);
        EXPECT_EQ(monitor.dpiY, dpi);
        EXPECT_EQ(system.MonitorFromRect({10, 10, 20, 20}).dpiX, dpi);
    }
}

// The rectangle of the window manager's frame around a window (the root's child that holds it),
// as the X server has it.
WinRect FrameOnTheServer(::Display* display, ::Window window)
{
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    for (::Window at = window; XQueryTree(display, at, &root, &parent, &children, &count);) {
        if (children != nullptr)
            XFree(children);
        if (parent == root || parent == 0) {
            int x = 0, y = 0;
            unsigned int width = 0, height = 0, border = 0, depth = 0;
            XGetGeometry(display, at, &root, &x, &y, &width, &height, &border, &depth);
            return {x, y, x + static_cast<int>(width + 2 * border), y + static_cast<int>(height + 2 * border)};
        }
        at = parent;
    }
    return {};
}

// Under a window manager that frames its windows (openbox), a window placed before its frame was
// known (a new window, placed before it shows) has its inside where the program put it, and,
// placed on the work area, its frame stays on the work area: a window placed to end just above
// the bottom of the screen used to end with its frame 23 pixels below it, the frame put where its
// inside was asked to be. One placed off the screen on purpose is left there.
TEST(SdlWindowSystemX11, AWindowPlacedBeforeItsFrameIsKnownKeepsItsFrameOnTheWorkArea)
{
    VirtualXServer server("1280x800x24");
    if (server.Display().empty())
        GTEST_SKIP() << "no Xvfb";
    if (!server.StartWindowManager())
        GTEST_SKIP() << "no openbox";
    setenv("DISPLAY", server.Display().c_str(), 1);
    SdlWindowSystem system("");
    ASSERT_TRUE(system.IsAvailable());
    WindowClassInfo info;
    info.name = "Test";
    ASSERT_TRUE(system.RegisterClass(info));
    struct : WindowProcedure {
        LRESULT WindowProc(uint32_t, WPARAM, LPARAM) override { return 0; }
    } procedure;
    ::Display* display = XOpenDisplay(server.Display().c_str());
    ASSERT_NE(display, nullptr);
    const struct {
        const char* what;
        WinRect inside;
        bool onTheWorkArea; // the frame wholly on the 1280 x 800 screen, the inside moved least
    } cases[] = {
        {"ending just above the bottom", {228, 108, 908, 798}, true},
        {"at the top", {300, 0, 700, 300}, true},
        {"in the middle", {300, 200, 700, 500}, true},
        {"half off the screen on purpose", {1100, 600, 1500, 900}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WindowCreateParams params;
        params.className = "Test";
        params.style = WS_POPUP | WS_CAPTION | WS_THICKFRAME;
        params.rect = c.inside;
        const WindowHandle window = system.CreateWindow(params, &procedure);
        ASSERT_NE(window, nullptr);
        system.ShowWindow(window, SW_SHOWNORMAL_COMMAND);
        const ::Window x11 = static_cast<::Window>(NativeWindows::Find(window)->x11Window);
        // The frame as the window system sees it once the window manager has framed the window.
        WinRect frame, client;
        const auto settled = [&] {
            // What waits (a paint the procedure never answers comes again: a few at a time).
            Message message;
            for (int i = 0; i < 64 && system.PeekMessage(message, true); ++i)
                system.DispatchMessage(message);
            XSync(display, False);
            const WinRect onServer = FrameOnTheServer(display, x11);
            return system.GetWindowRect(window, frame) && system.GetClientRect(window, client) && frame == onServer &&
                   frame.Height() > client.Height();
        };
        bool framed = false;
        WinRect last;
        int same = 0;
        for (int i = 0; i < 1000 && same < 20; ++i) {
            framed = settled();
            same = framed && frame == last ? same + 1 : 0;
            last = frame;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(framed) << "openbox framed the window";
        const WinPoint inside = system.ClientToScreen(window, {0, 0});
        EXPECT_EQ(inside.x, c.inside.left) << "the inside where it was put";
        EXPECT_EQ(client.Width(), c.inside.Width());
        EXPECT_EQ(client.Height(), c.inside.Height());
        if (c.onTheWorkArea) {
            EXPECT_TRUE(frame.Inside({0, 0, 1280, 800})) << frame.left << "," << frame.top << " " << frame.right << ","
                                                         << frame.bottom;
            const int32_t overflow = std::max(0, c.inside.bottom + (frame.bottom - inside.y - client.Height()) - 800);
            const int32_t underflow = std::max(0, (inside.y - frame.top) - c.inside.top);
            EXPECT_EQ(inside.y, c.inside.top - overflow + underflow) << "moved no more than the frame needs";
        } else {
            EXPECT_EQ(inside.y, c.inside.top);
        }
        EXPECT_TRUE(system.DestroyWindow(window));
    }
    XCloseDisplay(display);
}

// A window put back where the last one ended (the rectangle GetWindowRect gave as a program ended,
// which it saves, given to SetWindowRect before the next run's window shows) stands exactly there,
// run after run: under window managers that frame windows, whether the frame is known before the
// window shows (the manager answers _NET_REQUEST_FRAME_EXTENTS) or only once the window is framed,
// and without a window manager. The rectangle given was taken for the inside's, and each run
// stood a title bar higher and a border further left (333,222, then 332,202, 331,182, ...).
TEST(SdlWindowSystemX11, AWindowPutBackWhereTheLastEndedStandsThereRunAfterRun)
{
    const struct {
        const char* what;
        const char* windowManager; // none: ""
        bool answersFrameRequests;
        uint32_t style; // of a fixed size (as the panel's) or resizable
    } cases[] = {
        {"openbox, a window of a fixed size", "openbox", true, WS_CAPTION},
        {"openbox, resizable", "openbox", true, WS_CAPTION | WS_THICKFRAME},
        {"openbox, the frame known only once the window is framed", "openbox", false, WS_CAPTION},
        {"fluxbox", "fluxbox", true, WS_CAPTION | WS_THICKFRAME},
        {"icewm", "icewm", true, WS_CAPTION},
        {"i3, its windows floating", "i3", true, WS_CAPTION | WS_THICKFRAME},
        {"no window manager", "", true, WS_CAPTION},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualXServer server("1280x800x24");
        if (server.Display().empty())
            GTEST_SKIP() << "no Xvfb";
        if (std::string(c.windowManager) == "i3")
            ASSERT_TRUE(server.StartTilingWindowManager("# i3 config file (v4)\n"
                                                        "font pango:DejaVu Sans 8\n"
                                                        "focus_follows_mouse no\n"
                                                        "for_window [class=\".*\"] floating enable\n"))
                << "i3";
        else if (*c.windowManager != '\0')
            ASSERT_TRUE(server.StartWindowManager(c.windowManager)) << c.windowManager;
        ::Display* display = XOpenDisplay(server.Display().c_str());
        ASSERT_NE(display, nullptr);
        if (!c.answersFrameRequests) {
            // The window manager no longer says that it answers the request.
            const Atom supported = XInternAtom(display, "_NET_SUPPORTED", False);
            const Atom request = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            ASSERT_EQ(XGetWindowProperty(display, DefaultRootWindow(display), supported, 0, 4096, False, XA_ATOM, &type,
                                         &format, &count, &after, &data),
                      Success);
            ASSERT_NE(data, nullptr);
            std::vector<Atom> atoms(reinterpret_cast<Atom*>(data), reinterpret_cast<Atom*>(data) + count);
            XFree(data);
            ASSERT_NE(std::find(atoms.begin(), atoms.end(), request), atoms.end()) << "openbox says it answers";
            atoms.erase(std::remove(atoms.begin(), atoms.end(), request), atoms.end());
            XChangeProperty(display, DefaultRootWindow(display), supported, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
            XSync(display, False);
        }
        setenv("DISPLAY", server.Display().c_str(), 1);
        SdlWindowSystem system("");
        ASSERT_TRUE(system.IsAvailable());
        WindowClassInfo info;
        info.name = "Test";
        ASSERT_TRUE(system.RegisterClass(info));
        struct : WindowProcedure {
            LRESULT WindowProc(uint32_t, WPARAM, LPARAM) override { return 0; }
        } procedure;
        WinRect placed{333, 222, 733, 522};
        for (int run = 0; run < 5; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            WindowCreateParams params;
            params.className = "Test";
            params.style = c.style;
            params.rect = {100, 100, 300, 250};
            const WindowHandle window = system.CreateWindow(params, &procedure);
            ASSERT_NE(window, nullptr);
            ASSERT_TRUE(system.SetWindowRect(window, placed));
            system.ShowWindow(window, SW_SHOWNORMAL_COMMAND);
            const ::Window x11 = static_cast<::Window>(NativeWindows::Find(window)->x11Window);
            // Until the window stands where the server has its frame (framed, under a window
            // manager), and stays there a while.
            WinRect frame, client, last;
            bool settled = false;
            for (int i = 0, same = 0; i < 1000 && same < 20; ++i) {
                Message message;
                for (int m = 0; m < 64 && system.PeekMessage(message, true); ++m)
                    system.DispatchMessage(message);
                XSync(display, False);
                settled = system.GetWindowRect(window, frame) && system.GetClientRect(window, client) &&
                          frame == FrameOnTheServer(display, x11) &&
                          (*c.windowManager == '\0' || frame.Height() > client.Height());
                same = settled && frame == last ? same + 1 : 0;
                last = frame;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            const WinRect onServer = FrameOnTheServer(display, x11);
            ASSERT_TRUE(settled) << "the window stands where the server has it: " << frame.left << "," << frame.top
                                 << " " << frame.Width() << "x" << frame.Height() << " (inside " << client.Width()
                                 << "x" << client.Height() << "), the server's " << onServer.left << ","
                                 << onServer.top << " " << onServer.Width() << "x" << onServer.Height();
            EXPECT_EQ(frame, placed) << frame.left << "," << frame.top << " " << frame.Width() << "x" << frame.Height()
                                     << ", placed at " << placed.left << "," << placed.top << " " << placed.Width()
                                     << "x" << placed.Height();
            placed = frame;
            EXPECT_TRUE(system.DestroyWindow(window));
        }
        XCloseDisplay(display);
    }
}

// Under a window manager, an owned window (a modal dialog) stays in front of its owner when the
// owner is activated, as a click on it activates it: it used to go behind, out of sight, while
// the owner took no input.
TEST(SdlWindowSystemX11, AnOwnedWindowStaysInFrontOfItsOwner)
{
    VirtualXServer server("1024x768x24");
    if (server.Display().empty())
        GTEST_SKIP() << "no Xvfb";
    if (!server.StartWindowManager())
        GTEST_SKIP() << "no openbox";
    setenv("DISPLAY", server.Display().c_str(), 1);
    SdlWindowSystem system("");
    ASSERT_TRUE(system.IsAvailable());
    WindowClassInfo info;
    info.name = "Test";
    ASSERT_TRUE(system.RegisterClass(info));
    struct : WindowProcedure {
        LRESULT WindowProc(uint32_t, WPARAM, LPARAM) override { return 0; }
    } procedure;
    WindowCreateParams params;
    params.className = "Test";
    params.style = WS_POPUP | WS_CAPTION;
    params.rect = {100, 100, 600, 500};
    const WindowHandle owner = system.CreateWindow(params, &procedure);
    ASSERT_NE(owner, nullptr);
    params.parent = owner;
    params.rect = {200, 200, 400, 300};
    const WindowHandle dialog = system.CreateWindow(params, &procedure);
    ASSERT_NE(dialog, nullptr);
    system.ShowWindow(owner, SW_SHOWNORMAL_COMMAND);
    system.ShowWindow(dialog, SW_SHOWNORMAL_COMMAND);
    ::Display* display = XOpenDisplay(server.Display().c_str());
    ASSERT_NE(display, nullptr);
    const auto x11 = [](WindowHandle window) { return static_cast<::Window>(NativeWindows::Find(window)->x11Window); };
    // The windows the window manager lists, back to front.
    const auto stacking = [&] {
        std::vector<::Window> windows;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False),
                               0, 64, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
            data != nullptr) {
            windows.assign(reinterpret_cast<::Window*>(data), reinterpret_cast<::Window*>(data) + count);
            XFree(data);
        }
        return windows;
    };
    const auto position = [](const std::vector<::Window>& windows, ::Window window) {
        return std::find(windows.begin(), windows.end(), window) - windows.begin();
    };
    const auto wait = [&](auto done) {
        for (int i = 0; i < 500; ++i) {
            Message message;
            for (int m = 0; m < 64 && system.PeekMessage(message, true); ++m)
                system.DispatchMessage(message);
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    ASSERT_TRUE(wait([&] { return stacking().size() == 2; })) << "both managed";
    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    const auto activeWindow = [&] {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        ::Window window = 0;
        if (XGetWindowProperty(display, DefaultRootWindow(display), active, 0, 1, False, XA_WINDOW, &type, &format, &count,
                               &after, &data) == Success &&
            data != nullptr) {
            if (count == 1)
                window = *reinterpret_cast<::Window*>(data);
            XFree(data);
        }
        return window;
    };
    // The dialog has the focus, as the desktop's activation gives it.
    XEvent activate{};
    activate.xclient.type = ClientMessage;
    activate.xclient.window = x11(dialog);
    activate.xclient.message_type = active;
    activate.xclient.format = 32;
    activate.xclient.data.l[0] = 2;
    activate.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &activate);
    XFlush(display);
    ASSERT_TRUE(wait([&] { return activeWindow() == x11(dialog); })) << "the dialog has the focus";
    // A person clicks the owner where the dialog does not cover it: the window manager gives it
    // the focus and raises it, in front of the dialog unless it keeps the dialog in front.
    XTestFakeMotionEvent(display, DefaultScreen(display), 130, 130, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    ASSERT_TRUE(wait([&] { return activeWindow() == x11(owner); })) << "the click reached the window manager";
    const std::vector<::Window> order = stacking();
    EXPECT_GT(position(order, x11(dialog)), position(order, x11(owner))) << "the dialog in front";
    XCloseDisplay(display);
    EXPECT_TRUE(system.DestroyWindow(dialog));
    EXPECT_TRUE(system.DestroyWindow(owner));
}

INSTANTIATE_TEST_SUITE_P(BackEnds, BackEndTest, testing::Values(BackEnd::Headless, BackEnd::Sdl),
                         [](const testing::TestParamInfo<BackEnd>& info) {
                             return info.param == BackEnd::Headless ? "Headless" : "Sdl";
                         });

} // namespace
