// The SDL back end's message boxes on a virtual X server of the test's own, answered as a person
// answers them: each set of buttons shows exactly its buttons, a click on each gives its answer,
// Return presses the default button and Escape gives Cancel (or No, or OK), a box closed by the
// window manager answers as Escape would; each box stands wholly on the work area of its owner's
// monitor, wherever the owner is. Without a display nobody is asked, and the answer is the one
// that changes nothing.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Ui/Window/SdlWindowSystem.h"
#include "Platform/Ui/Window/VirtualXServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

using namespace Platform::Ui;

namespace {

constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;
// The work area a window manager would announce: panels of 40 pixels above and below.
constexpr long kWorkArea[4] = {0, 40, kScreenWidth, kScreenHeight - 80};

struct ShownBox {
    ::Window id = 0;
    int x = 0, y = 0, width = 0, height = 0;
    std::vector<int> buttonX; // the buttons' middles, left to right, on the screen
    int buttonY = 0;
};

// What a person sees of the boxes and does to them, from a process of its own while the test's
// UI thread waits in the box (SDL forks the box's process then: no other thread of the test may
// be in the middle of an allocation).
class Person {
public:
    explicit Person(const std::string& display)
    {
        // A window can go between listing it and asking about it: such an answer is no fault.
        XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
        display_ = XOpenDisplay(display.c_str());
    }
    ~Person()
    {
        if (display_)
            XCloseDisplay(display_);
    }
    Person(const Person&) = delete;
    Person& operator=(const Person&) = delete;

    bool Connected() const { return display_ != nullptr; }

    // The mapped window of that title once its buttons are drawn: as many as expected, or as
    // many as were seen a while (the box is another process: polled, bounded).
    std::optional<ShownBox> WaitForBox(const std::string& title, size_t buttons)
    {
        std::optional<ShownBox> box;
        int unchanged = 0;
        for (int i = 0; i < 2000 && unchanged < 50; ++i) {
            std::optional<ShownBox> now = Find(title);
            if (now && now->buttonX.size() == buttons)
                return now;
            unchanged = now && box && !now->buttonX.empty() && now->buttonX.size() == box->buttonX.size() ? unchanged + 1 : 0;
            box = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return box;
    }

    bool WaitUntilGone(::Window box)
    {
        for (int i = 0; i < 2000; ++i) {
            if (!Mapped(box))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    void Click(int x, int y)
    {
        XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XSync(display_, False);
    }

    // The box takes the keyboard focus, as a window manager gives it to a new window, then the
    // key goes down and up.
    void Type(::Window box, const char* keysym)
    {
        XSetInputFocus(display_, box, RevertToPointerRoot, CurrentTime);
        const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(keysym));
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        XSync(display_, False);
    }

    // The close request a window manager sends when its close button is pressed.
    void Close(::Window box)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = box;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, box, False, NoEventMask, &event);
        XSync(display_, False);
    }

private:
    bool Mapped(::Window window)
    {
        XWindowAttributes attributes;
        return Mapped(window, attributes);
    }
    bool Mapped(::Window window, XWindowAttributes& attributes)
    {
        return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
    }

    std::optional<ShownBox> Find(const std::string& title)
    {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        std::optional<ShownBox> found;
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count))
            return found;
        for (unsigned int i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes;
            XTextProperty name{};
            if (!Mapped(children[i], attributes) || !XGetWMName(display_, children[i], &name) || name.value == nullptr)
                continue;
            if (std::string(reinterpret_cast<const char*>(name.value), name.nitems) == title) {
                ShownBox box;
                box.id = children[i];
                ::Window child = 0;
                XTranslateCoordinates(display_, children[i], root, 0, 0, &box.x, &box.y, &child);
                box.width = attributes.width;
                box.height = attributes.height;
                FindButtons(box);
                found = box;
            }
            XFree(name.value);
        }
        XFree(children);
        return found;
    }

    // The buttons stand in a row at the bottom of the box: the lowest row of pixels that differs
    // from the box's background is the lower edge of the lowest (the default button wears a
    // frame around it); a few rows above it each button is one run of its own pixels.
    void FindButtons(ShownBox& box)
    {
        XImage* image = XGetImage(display_, box.id, 0, 0, static_cast<unsigned>(box.width),
                                  static_cast<unsigned>(box.height), AllPlanes, ZPixmap);
        if (!image)
            return;
        const unsigned long background = XGetPixel(image, 0, box.height - 1);
        const auto differs = [&](int x, int y) { return XGetPixel(image, x, y) != background; };
        int edge = box.height - 1;
        while (edge > 0 && [&] {
            for (int x = 0; x < box.width; ++x)
                if (differs(x, edge))
                    return false;
            return true;
        }())
            --edge;
        const int y = edge - 6;
        int runStart = -1;
        for (int x = 0; y > 0 && x <= box.width; ++x) {
            const bool inside = x < box.width && differs(x, y);
            if (inside && runStart < 0)
                runStart = x;
            if (!inside && runStart >= 0) {
                if (x - runStart > 8) // a button, not its frame
                    box.buttonX.push_back(box.x + (runStart + x) / 2);
                runStart = -1;
            }
        }
        box.buttonY = box.y + y;
        XDestroyImage(image);
    }

    ::Display* display_ = nullptr;
};

// What the person saw of the box, handed back to the test.
struct Seen {
    bool found = false;
    int x = 0, y = 0, width = 0, height = 0;
    size_t buttons = 0;
    bool closed = false;
};

class SdlMessageBoxTest : public testing::Test {
protected:
    void SetUp() override
    {
        server_.emplace(std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24");
        if (server_->Display().empty())
            GTEST_SKIP() << "no Xvfb";
        setenv("DISPLAY", server_->Display().c_str(), 1);
        // As a window manager announces it: SDL reads it as the monitor's usable bounds.
        ::Display* display = XOpenDisplay(server_->Display().c_str());
        ASSERT_NE(display, nullptr);
        XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_WORKAREA", False), XA_CARDINAL,
                        32, PropModeReplace, reinterpret_cast<const unsigned char*>(kWorkArea), 4);
        XCloseDisplay(display);
        system_.emplace("");
        ASSERT_TRUE(system_->IsAvailable());
        WindowClassInfo info;
        info.name = "Owner";
        ASSERT_TRUE(system_->RegisterClass(info));
    }
    void TearDown() override { system_.reset(); }

    WindowHandle ShowOwner(const WinRect& rect)
    {
        WindowCreateParams params;
        params.className = "Owner";
        params.rect = rect;
        const WindowHandle owner = system_->CreateWindow(params, &procedure_);
        if (owner)
            system_->ShowWindow(owner, SW_SHOW_COMMAND);
        return owner;
    }

    // Shows the box on this (the UI) thread while a person, in a process of its own, waits for
    // it with its buttons drawn and does what `answer` does; the box's answer.
    template <typename Answer>
    int32_t Ask(WindowHandle owner, const std::u16string& text, const std::string& caption, uint32_t flags,
                size_t buttons, Answer answer, Seen* shown = nullptr)
    {
        int seenPipe[2];
        if (pipe(seenPipe) != 0) {
            ADD_FAILURE() << "no pipe";
            return 0;
        }
        const pid_t person = fork();
        if (person == 0) {
            close(seenPipe[0]);
            Seen seen;
            {
                Person hand(server_->Display());
                const std::optional<ShownBox> box = hand.Connected() ? hand.WaitForBox(caption, buttons) : std::nullopt;
                if (box) {
                    seen = {true, box->x, box->y, box->width, box->height, box->buttonX.size(), false};
                    if (box->buttonX.size() == buttons)
                        answer(hand, *box);
                    else
                        hand.Close(box->id); // lets the test go on
                    seen.closed = hand.WaitUntilGone(box->id);
                }
            }
            [[maybe_unused]] const ssize_t told = write(seenPipe[1], &seen, sizeof seen);
            _exit(0);
        }
        close(seenPipe[1]);
        const int32_t result = person > 0 ? system_->MessageBox(owner, text, Wide(caption), flags) : 0;
        Seen seen;
        if (person <= 0 || read(seenPipe[0], &seen, sizeof seen) != static_cast<ssize_t>(sizeof seen))
            seen = {};
        close(seenPipe[0]);
        if (person > 0)
            waitpid(person, nullptr, 0);
        EXPECT_TRUE(seen.found) << "no box titled " << caption;
        EXPECT_EQ(seen.buttons, buttons) << caption;
        EXPECT_TRUE(seen.closed) << "the box closes";
        if (shown)
            *shown = seen;
        return result;
    }

    static std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

    struct : WindowProcedure {
        LRESULT WindowProc(uint32_t, WPARAM, LPARAM) override { return 0; }
    } procedure_;
    std::optional<VirtualXServer> server_;
    std::optional<SdlWindowSystem> system_;
};

enum class Action { Click, Return, Escape, Close };

struct AnswerCase {
    uint32_t flags;
    size_t buttons;
    Action action;
    size_t button; // the button clicked
    int32_t expected;
};

TEST_F(SdlMessageBoxTest, EachSetShowsItsButtonsAndAnswersWithThePressedOne)
{
    const AnswerCase cases[] = {
        {MB_OK | MB_ICONERROR, 1, Action::Click, 0, IDOK},
        {MB_OK, 1, Action::Escape, 0, IDOK},
        {MB_OKCANCEL, 2, Action::Click, 0, IDOK},
        {MB_OKCANCEL, 2, Action::Click, 1, IDCANCEL},
        {MB_OKCANCEL, 2, Action::Return, 0, IDOK},
        {MB_OKCANCEL, 2, Action::Escape, 0, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, 3, Action::Click, 0, IDABORT},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, 3, Action::Click, 1, IDRETRY},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, 3, Action::Click, 2, IDIGNORE},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, 3, Action::Return, 0, IDRETRY},
        {MB_YESNOCANCEL | MB_ICONWARNING, 3, Action::Click, 0, IDYES},
        {MB_YESNOCANCEL | MB_ICONWARNING, 3, Action::Click, 1, IDNO},
        {MB_YESNOCANCEL | MB_ICONWARNING, 3, Action::Click, 2, IDCANCEL},
        {MB_YESNOCANCEL | MB_DEFBUTTON2, 3, Action::Return, 0, IDNO},
        {MB_YESNOCANCEL, 3, Action::Escape, 0, IDCANCEL},
        {MB_YESNOCANCEL, 3, Action::Close, 0, IDCANCEL},
        {MB_YESNO, 2, Action::Click, 0, IDYES},
        {MB_YESNO, 2, Action::Click, 1, IDNO},
        {MB_YESNO, 2, Action::Return, 0, IDYES},
        {MB_YESNO, 2, Action::Escape, 0, IDNO},
        {MB_YESNO, 2, Action::Close, 0, IDNO},
        {MB_RETRYCANCEL | MB_DEFBUTTON2, 2, Action::Click, 0, IDRETRY},
        {MB_RETRYCANCEL | MB_DEFBUTTON2, 2, Action::Click, 1, IDCANCEL},
        {MB_RETRYCANCEL | MB_DEFBUTTON2, 2, Action::Return, 0, IDCANCEL},
    };
    const WindowHandle owner = ShowOwner({100, 100, 400, 300});
    ASSERT_NE(owner, nullptr);
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.flags) + " action " + std::to_string(static_cast<int>(c.action)) +
                     " button " + std::to_string(c.button));
        const int32_t answer = Ask(owner, u"Do it?", "Question", c.flags, c.buttons, [&](Person& hand, const ShownBox& box) {
            switch (c.action) {
            case Action::Click: hand.Click(box.buttonX[c.button], box.buttonY); break;
            case Action::Return: hand.Type(box.id, "Return"); break;
            case Action::Escape: hand.Type(box.id, "Escape"); break;
            case Action::Close: hand.Close(box.id); break;
            }
        });
        EXPECT_EQ(answer, c.expected);
    }
}

TEST_F(SdlMessageBoxTest, ABoxStandsWhollyOnTheWorkAreaOfItsOwnersMonitor)
{
    // Wider than the owners below: centred on them, it would hang off the screen.
    const std::u16string text = u"This question is long enough that its box is wider than the window asking it.";
    struct Place {
        const char* name;
        std::optional<WinRect> owner;
    };
    const Place places[] = {
        {"owner at the origin", WinRect{0, 0, 200, 100}},
        {"owner partly off the top left", WinRect{-150, -80, 150, 120}},
        {"owner partly off the bottom right", WinRect{520, 400, 820, 600}},
        {"owner in the middle", WinRect{220, 190, 420, 290}},
        {"no owner", std::nullopt},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        const WindowHandle owner = place.owner ? ShowOwner(*place.owner) : nullptr;
        Seen box;
        EXPECT_EQ(Ask(owner, text, "Placed", MB_YESNO, 2,
                      [](Person& hand, const ShownBox& shown) { hand.Click(shown.buttonX[1], shown.buttonY); }, &box),
                  IDNO);
        ASSERT_TRUE(box.found);
        EXPECT_GE(box.x, kWorkArea[0]);
        EXPECT_GE(box.y, kWorkArea[1]);
        EXPECT_LE(box.x + box.width, kWorkArea[0] + kWorkArea[2]);
        EXPECT_LE(box.y + box.height, kWorkArea[1] + kWorkArea[3]);
        if (owner)
            system_->DestroyWindow(owner);
    }
}

// Without a display nobody is asked: the text goes to stderr, and the answer is the one that
// changes nothing ("Save Changes" answers No).
TEST(SdlMessageBoxWithoutDisplay, TheAnswerChangesNothing)
{
    VirtualXServer server;
    if (server.Display().empty())
        GTEST_SKIP() << "no Xvfb";
    const std::string gone = ":" + std::to_string(std::stoi(server.Display().substr(1)) + 1000);
    setenv("DISPLAY", gone.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    SdlWindowSystem system("");
    ASSERT_FALSE(system.IsAvailable());
    const std::pair<uint32_t, int32_t> cases[] = {
        {MB_YESNOCANCEL, IDNO}, {MB_YESNO, IDNO},         {MB_OKCANCEL, IDCANCEL},
        {MB_OK, IDOK},          {MB_RETRYCANCEL, IDCANCEL}, {MB_ABORTRETRYIGNORE, IDABORT},
    };
    for (const auto& [flags, expected] : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(system.MessageBox(nullptr, u"Save changes?", u"Save Changes", flags), expected) << flags;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Save Changes: Save changes?"), std::string::npos);
    }
}

} // namespace
