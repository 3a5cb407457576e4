// Input through the SDL window layer on a real X server, as a person's keyboard and mouse send it
// (XTest, keys by their keycodes): what a German keyboard types with AltGr and what an Alt makes,
// the pointer's grab of a press on a window while another holds the keyboard, a key read after the
// focus moved on, the keys SDL makes up as the focus moves while one is held, and another
// client's grab told to the window.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>

#include "Platform/Ui/Window/NativeWindows.h"
#include "Platform/Ui/Window/SdlWindowSystem.h"
#include "Platform/Ui/Window/VirtualXServer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace Platform::Ui;

namespace {

// What a window hears: its key and character messages ("0104 46": message, wParam in hex), its
// button messages with the point, and WM_CANCELMODE. Like the framework's windows, it takes the
// capture while a button is down.
struct Recorder : WindowProcedure {
    WindowSystem* system = nullptr;
    WindowHandle self = nullptr;
    std::vector<std::string> keys;
    std::vector<std::string> buttons;
    int cancels = 0;
    LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override
    {
        char text[48];
        if (message >= WM_KEYDOWN && message <= WM_SYSCHAR) {
            std::snprintf(text, sizeof text, "%04x %x", message, static_cast<unsigned>(wParam));
            keys.push_back(text);
        } else if (message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK || message == WM_LBUTTONUP) {
            std::snprintf(text, sizeof text, "%s %d,%d", message == WM_LBUTTONUP ? "up" : "down",
                          static_cast<int16_t>(lParam & 0xFFFF), static_cast<int16_t>((lParam >> 16) & 0xFFFF));
            buttons.push_back(text);
            if (message != WM_LBUTTONUP)
                system->SetCapture(self);
            else
                system->ReleaseCapture();
        } else if (message == WM_CANCELMODE) {
            ++cancels;
        }
        return 0;
    }
    void Clear()
    {
        keys.clear();
        buttons.clear();
        cancels = 0;
    }
};

class SdlInputTest : public testing::Test {
protected:
    // Keycodes of the server's keyboard (evdev), by the keys' places.
    static constexpr unsigned kLeftAlt = 64, kAltGr = 108, kQ = 24, kE = 26, kF = 41, kA = 38, kSeven = 16,
                              kEight = 17, kNine = 18, kZero = 19, kRightOfZero = 20, kLessGreater = 94, kPlus = 35;

    void Start(const std::string& layout = {})
    {
        server_.emplace("640x480x24", layout);
        if (server_->Display().empty())
            GTEST_SKIP() << "no Xvfb, or no keyboard description \"" << layout << "\"";
        setenv("DISPLAY", server_->Display().c_str(), 1);
        system_ = std::make_unique<SdlWindowSystem>("");
        ASSERT_TRUE(system_->IsAvailable());
        WindowClassInfo info;
        info.name = "Test";
        ASSERT_TRUE(system_->RegisterClass(info));
        hand_ = XOpenDisplay(server_->Display().c_str());
        ASSERT_NE(hand_, nullptr);
        a_ = Create(first_, {10, 20, 210, 220}, u"A");
        b_ = Create(second_, {300, 20, 500, 220}, u"B");
        ASSERT_TRUE(a_ && b_);
    }
    void TearDown() override
    {
        if (system_) {
            system_->DestroyWindow(a_);
            system_->DestroyWindow(b_);
        }
        system_.reset();
        if (hand_)
            XCloseDisplay(hand_);
    }
    WindowHandle Create(Recorder& recorder, const WinRect& rect, const std::u16string& title)
    {
        WindowCreateParams params;
        params.className = "Test";
        params.style = WS_CAPTION;
        params.rect = rect;
        params.title = title;
        recorder.system = system_.get();
        recorder.self = system_->CreateWindow(params, &recorder);
        if (recorder.self)
            system_->ShowWindow(recorder.self, SW_SHOW_COMMAND);
        return recorder.self;
    }
    void Pump()
    {
        if (const auto native = NativeWindows::Find(a_))
            XSync(static_cast<::Display*>(native->x11Display), False);
        Message message;
        while (system_->PeekMessage(message, true)) {
            if (message.message == WM_PAINT)
                system_->ValidateRect(message.window);
            else
                system_->DispatchMessage(message);
        }
    }
    bool PumpUntil(const std::function<bool()>& done)
    {
        for (int i = 0; i < 400; ++i) {
            Pump();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // The window gets the keyboard, and SDL has heard of it.
    bool Focus(WindowHandle window, const char* title)
    {
        system_->SetFocus(window);
        return PumpUntil([&] {
            SDL_Window* focus = SDL_GetKeyboardFocus();
            return focus != nullptr && std::string(SDL_GetWindowTitle(focus)) == title;
        });
    }
    // Each key pressed by its keycode in turn and released, the held ones around each.
    void Type(const std::vector<unsigned>& held, const std::vector<unsigned>& keys)
    {
        for (unsigned code : held)
            XTestFakeKeyEvent(hand_, code, True, CurrentTime);
        for (unsigned code : keys) {
            XTestFakeKeyEvent(hand_, code, True, CurrentTime);
            XTestFakeKeyEvent(hand_, code, False, CurrentTime);
        }
        for (unsigned code : held)
            XTestFakeKeyEvent(hand_, code, False, CurrentTime);
        XSync(hand_, False);
    }

    std::optional<VirtualXServer> server_;
    std::unique_ptr<SdlWindowSystem> system_;
    ::Display* hand_ = nullptr; // the person's keyboard and mouse
    Recorder first_, second_;
    WindowHandle a_ = nullptr, b_ = nullptr;
};

// On a German keyboard AltGr (which SDL reports as the right Alt) types the characters of the
// keys' third level into a field; the left Alt with a letter and a lone left Alt are the menus'
// system keys, a lone AltGr is none.
TEST_F(SdlInputTest, AGermanKeyboardTypesWithAltGrAndItsAltMakesSystemKeys)
{
    Start("de");
    if (IsSkipped())
        return;
    ASSERT_TRUE(Focus(a_, "A"));
    struct Case {
        const char* what;
        std::vector<unsigned> held, keys;
        std::vector<std::string> heard; // the key messages of the keys, then the Alt's release
    };
    const Case cases[] = {
        {"AltGr+Q E", {kAltGr}, {kQ, kE}, {"0100 12", "0100 51", "0102 40", "0101 51", "0100 45", "0102 20ac", "0101 45", "0101 12"}},
        {"AltGr+7 8 9 0", {kAltGr}, {kSeven, kEight, kNine, kZero},
         {"0100 12", "0100 37", "0102 7b", "0101 37", "0100 38", "0102 5b", "0101 38", "0100 39", "0102 5d", "0101 39",
          "0100 30", "0102 7d", "0101 30", "0101 12"}},
        // (Those keys have no virtual key of their own.)
        {"AltGr+ß < +", {kAltGr}, {kRightOfZero, kLessGreater, kPlus}, {"0100 12", "0102 5c", "0102 7c", "0102 7e", "0101 12"}},
        {"AltGr alone", {}, {kAltGr}, {"0100 12", "0101 12"}},
        {"Alt+F", {kLeftAlt}, {kF}, {"0104 12", "0104 46", "0106 66", "0105 46", "0105 12"}},
        {"Alt alone", {}, {kLeftAlt}, {"0104 12", "0105 12"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        first_.Clear();
        Type(c.held, c.keys);
        EXPECT_TRUE(PumpUntil([&] { return first_.keys.size() >= c.heard.size(); }));
        Pump();
        EXPECT_EQ(first_.keys, c.heard);
    }
}

// A press on one window while another holds the keyboard (an open menu's, one that just came up):
// the press's moves and its release stay with the window pressed, on it and outside it.
TEST_F(SdlInputTest, APressKeepsItsReleaseWithTheWindowPressedWhileAnotherHoldsTheKeyboard)
{
    Start();
    if (IsSkipped())
        return;
    struct Case {
        const char* what;
        int x, y;            // where the button goes up, on the screen
        const char* release; // as the pressed window hears it
    };
    const Case cases[] = {
        {"released on the window", 110, 120, "up 100,100"},
        {"released outside it", 250, 300, "up 240,280"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Focus(b_, "B"));
        first_.Clear();
        second_.Clear();
        XTestFakeMotionEvent(hand_, DefaultScreen(hand_), 60, 70, CurrentTime);
        XTestFakeButtonEvent(hand_, 1, True, CurrentTime);
        XSync(hand_, False);
        ASSERT_TRUE(PumpUntil([&] { return !first_.buttons.empty(); })) << "the press";
        XTestFakeMotionEvent(hand_, DefaultScreen(hand_), c.x, c.y, CurrentTime);
        XTestFakeButtonEvent(hand_, 1, False, CurrentTime);
        XSync(hand_, False);
        EXPECT_TRUE(PumpUntil([&] { return first_.buttons.size() == 2 || !second_.buttons.empty(); }));
        EXPECT_EQ(first_.buttons, (std::vector<std::string>{"down 50,50", c.release}));
        EXPECT_TRUE(second_.buttons.empty()) << second_.buttons.front();
        EXPECT_EQ(system_->GetCapture(), nullptr);
    }
}

// Keys typed before the program moved the focus on, read after it did: the window that has the
// focus now gets them.
TEST_F(SdlInputTest, AKeyGoesToTheWindowThatHasTheFocusWhenItIsRead)
{
    Start();
    if (IsSkipped())
        return;
    ASSERT_TRUE(Focus(a_, "A"));
    first_.Clear();
    Type({}, {kA});
    system_->SetFocus(b_);
    EXPECT_TRUE(PumpUntil([&] { return second_.keys.size() >= 3 || !first_.keys.empty(); }));
    Pump();
    EXPECT_EQ(second_.keys, (std::vector<std::string>{"0100 41", "0102 61", "0101 41"}));
    EXPECT_TRUE(first_.keys.empty());
}

// The focus moves from one window to another while Alt is held: SDL lets go of the Alt for the
// window losing the keyboard and presses it again for the one getting it, keys the server never
// sent. Neither window hears them, as on Windows, where a window that gets the focus with Alt
// held hears no Alt go down (its release would open the window's menu as if Alt were tapped
// there); the key state still has Alt down, and its real release goes to the window with the
// focus.
TEST_F(SdlInputTest, TheKeysSdlMakesUpOnAFocusChangeMakeNoKeyMessages)
{
    Start();
    if (IsSkipped())
        return;
    ASSERT_TRUE(Focus(a_, "A"));
    first_.Clear();
    XTestFakeKeyEvent(hand_, kLeftAlt, True, CurrentTime);
    XSync(hand_, False);
    ASSERT_TRUE(PumpUntil([&] { return !first_.keys.empty(); })) << "the Alt pressed";
    EXPECT_EQ(first_.keys, std::vector<std::string>{"0104 12"});
    first_.Clear();
    second_.Clear();
    ASSERT_TRUE(Focus(b_, "B")) << "while the Alt is held";
    Pump();
    EXPECT_TRUE(first_.keys.empty()) << "no Alt let go for the window losing the keyboard: " << first_.keys.front();
    EXPECT_TRUE(second_.keys.empty()) << "no Alt pressed for the window getting it: " << second_.keys.front();
    EXPECT_TRUE(system_->IsKeyDown(VK_MENU)) << "the key state has the Alt held";
    XTestFakeKeyEvent(hand_, kLeftAlt, False, CurrentTime);
    XSync(hand_, False);
    EXPECT_TRUE(PumpUntil([&] { return !second_.keys.empty(); }));
    EXPECT_EQ(second_.keys, std::vector<std::string>{"0105 12"}) << "the real release";
    EXPECT_TRUE(first_.keys.empty());
    EXPECT_FALSE(system_->IsKeyDown(VK_MENU));
}

// Another client takes the keyboard (a window manager's key binding) or the pointer (its press):
// the focused window hears WM_CANCELMODE, as each grab comes and goes.
TEST_F(SdlInputTest, AnotherClientsGrabIsToldAsCancelMode)
{
    Start();
    if (IsSkipped())
        return;
    ASSERT_TRUE(Focus(a_, "A"));
    XTestFakeMotionEvent(hand_, DefaultScreen(hand_), 60, 70, CurrentTime);
    XSync(hand_, False);
    Pump();
    first_.Clear();
    ASSERT_EQ(XGrabKeyboard(hand_, DefaultRootWindow(hand_), False, GrabModeAsync, GrabModeAsync, CurrentTime),
              GrabSuccess);
    XSync(hand_, False);
    EXPECT_TRUE(PumpUntil([&] { return first_.cancels > 0; })) << "the keyboard taken";
    XUngrabKeyboard(hand_, CurrentTime);
    XSync(hand_, False);
    Pump();
    first_.Clear();
    ASSERT_EQ(XGrabPointer(hand_, DefaultRootWindow(hand_), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None,
                           None, CurrentTime),
              GrabSuccess);
    XSync(hand_, False);
    EXPECT_TRUE(PumpUntil([&] { return first_.cancels > 0; })) << "the pointer taken";
    XUngrabPointer(hand_, CurrentTime);
    XSync(hand_, False);
    Pump();
    EXPECT_TRUE(second_.cancels == 0) << "the other window was in nothing";
}

} // namespace
