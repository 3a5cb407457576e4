// What the X server says of input, read from the events a real server sends a window of the
// test's own: on a German and on a US keyboard, keys pressed by their keycodes as a keyboard
// sends them (XTest), the keys down as the window gets the keyboard, and grabs of another client.
#include "Platform/Ui/Window/X11Input.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Platform/Ui/Window/VirtualXServer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace Platform::Ui;

namespace {

// A mapped window of its own that has the keyboard focus, with the pointer in it, and the notes
// read from the events it receives.
class X11InputTest : public testing::Test {
protected:
    // Keycodes of the server's keyboard (evdev), by the keys' places.
    static constexpr unsigned kLeftAlt = 64, kRightAlt = 108, kQ = 24, kF = 41, kPrint = 107, kShift = 50;

    void Start(const std::string& layout)
    {
        server_.emplace("640x480x24", layout);
        if (server_->Display().empty())
            GTEST_SKIP() << "no Xvfb, or no keyboard description \"" << layout << "\"";
        display_ = XOpenDisplay(server_->Display().c_str());
        ASSERT_NE(display_, nullptr);
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 200, 0, 0, 0xFFFFFF);
        XSelectInput(display_, window_,
                     KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | FocusChangeMask |
                         EnterWindowMask | LeaveWindowMask | StructureNotifyMask);
        XMapRaised(display_, window_);
        XSync(display_, False);
        XTestFakeMotionEvent(display_, DefaultScreen(display_), 50, 60, CurrentTime);
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        XSync(display_, False);
        Drain();
    }
    void TearDown() override
    {
        if (display_)
            XCloseDisplay(display_);
    }
    void Drain()
    {
        XSync(display_, False);
        while (XPending(display_) != 0) {
            XEvent event{};
            XNextEvent(display_, &event);
        }
    }
    // The notes of the window's events up to now, of the kinds asked for.
    std::vector<X11InputNote> Notes(X11InputNote::Kind kind)
    {
        XSync(display_, False);
        std::vector<X11InputNote> notes;
        while (XPending(display_) != 0) {
            XEvent event{};
            XNextEvent(display_, &event);
            const X11InputNote note = ReadX11Input(event);
            if (note.kind == kind && note.window == window_)
                notes.push_back(note);
        }
        return notes;
    }
    // The note of a key pressed while the others are held (then all are released again).
    std::optional<KeyLayoutNote> Press(std::vector<unsigned> held, unsigned key)
    {
        for (unsigned code : held)
            XTestFakeKeyEvent(display_, code, True, CurrentTime);
        Drain();
        XTestFakeKeyEvent(display_, key, True, CurrentTime);
        const std::vector<X11InputNote> notes = Notes(X11InputNote::Kind::Key);
        XTestFakeKeyEvent(display_, key, False, CurrentTime);
        for (unsigned code : held)
            XTestFakeKeyEvent(display_, code, False, CurrentTime);
        Drain();
        if (notes.size() != 1)
            return std::nullopt;
        return notes[0].key;
    }

    std::optional<VirtualXServer> server_;
    ::Display* display_ = nullptr;
    ::Window window_ = 0;
};

TEST_F(X11InputTest, TheLayoutTellsAnAltFromALevelShiftAndAnAltPicksNoLetter)
{
    struct Case {
        const char* layout;
        bool rightAltIsAlt; // German: AltGr, a level shift; US: Alt_R
    };
    for (const Case c : {Case{"de", false}, Case{"us", true}}) {
        SCOPED_TRACE(c.layout);
        Start(c.layout);
        if (IsSkipped())
            return;
        std::optional<KeyLayoutNote> note = Press({}, kRightAlt);
        ASSERT_TRUE(note);
        EXPECT_EQ(note->isAlt, c.rightAltIsAlt);
        note = Press({}, kLeftAlt);
        ASSERT_TRUE(note);
        EXPECT_TRUE(note->isAlt);
        // AltGr+Q is "@" on the German layout: the level shift picked it, no Alt is held. With
        // the left Alt, Q and Shift+F stay what they are: the Alt is a plain modifier. Alt+Print
        // is another key (Sys_Req), but no character.
        struct Held {
            std::vector<unsigned> keys;
            unsigned key;
            bool altHeld;
        };
        for (const Held& h : {Held{{}, kQ, false}, Held{{kRightAlt}, kQ, c.rightAltIsAlt}, Held{{kLeftAlt}, kQ, true},
                              Held{{kLeftAlt, kShift}, kF, true}, Held{{kLeftAlt}, kPrint, true}}) {
            note = Press(h.keys, h.key);
            ASSERT_TRUE(note) << h.key;
            EXPECT_EQ(note->altHeld, h.altHeld) << h.key;
            EXPECT_FALSE(note->altPicksCharacter) << h.key;
        }
        XCloseDisplay(display_);
        display_ = nullptr;
    }
}

// A key held down elsewhere as the window gets the keyboard is among the keys the server says
// are down right after (to a window that asks, as SDL's do), and is not once let go; each key
// event says its key, whether it went down and the server's time of it.
TEST_F(X11InputTest, TheServerSaysTheKeysDownAsAWindowGetsTheKeyboard)
{
    Start("us");
    if (IsSkipped())
        return;
    XSelectInput(display_, window_,
                 KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | FocusChangeMask |
                     EnterWindowMask | LeaveWindowMask | StructureNotifyMask | KeymapStateMask);
    // Every note of the window's events, KeysDown naming no window.
    const auto notes = [&] {
        XSync(display_, False);
        std::vector<X11InputNote> read;
        while (XPending(display_) != 0) {
            XEvent event{};
            XNextEvent(display_, &event);
            read.push_back(ReadX11Input(event));
        }
        return read;
    };
    const auto keysDownAsTheKeyboardComes = [&] {
        XSetInputFocus(display_, DefaultRootWindow(display_), RevertToParent, CurrentTime);
        Drain();
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        std::optional<X11InputNote> down;
        for (const X11InputNote& note : notes())
            if (note.kind == X11InputNote::Kind::KeysDown)
                down = note;
        return down;
    };
    const auto isDown = [](const X11InputNote& note, unsigned code) {
        return ((note.keysDown[code / 8] >> (code % 8)) & 1) != 0;
    };

    XTestFakeKeyEvent(display_, kQ, True, CurrentTime);
    Drain();
    std::optional<X11InputNote> down = keysDownAsTheKeyboardComes();
    ASSERT_TRUE(down) << "the keys down, right after the window got the keyboard";
    EXPECT_TRUE(isDown(*down, kQ));
    EXPECT_FALSE(isDown(*down, kF));

    XTestFakeKeyEvent(display_, kQ, False, CurrentTime);
    XTestFakeKeyEvent(display_, kF, True, CurrentTime);
    std::vector<X11InputNote> keys;
    for (const X11InputNote& note : notes())
        if (note.kind == X11InputNote::Kind::Key)
            keys.push_back(note);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].keycode, kQ);
    EXPECT_FALSE(keys[0].pressed);
    EXPECT_EQ(keys[1].keycode, kF);
    EXPECT_TRUE(keys[1].pressed);
    EXPECT_NE(keys[1].time, 0u);
    EXPECT_GE(keys[1].time, keys[0].time);

    down = keysDownAsTheKeyboardComes();
    ASSERT_TRUE(down);
    EXPECT_FALSE(isDown(*down, kQ)) << "let go";
    EXPECT_TRUE(isDown(*down, kF));
    XTestFakeKeyEvent(display_, kF, False, CurrentTime);
    Drain();
}

// A window manager takes the keyboard for its key bindings (Alt+F4) and the pointer for its
// presses (Alt+drag): the window hears only of the grab. An ordinary change of the focus and a
// release the window received are no such thing.
TEST_F(X11InputTest, AnotherClientsGrabOfThePointerOrTheKeyboardIsInputTaken)
{
    Start("de");
    if (IsSkipped())
        return;
    ::Display* other = XOpenDisplay(server_->Display().c_str());
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync, CurrentTime),
              GrabSuccess);
    XSync(other, False);
    EXPECT_FALSE(Notes(X11InputNote::Kind::InputTaken).empty()) << "the keyboard grabbed";
    XUngrabKeyboard(other, CurrentTime);
    XSync(other, False);
    EXPECT_FALSE(Notes(X11InputNote::Kind::InputTaken).empty()) << "and given back";
    ASSERT_EQ(XGrabPointer(other, DefaultRootWindow(other), False, ButtonPressMask, GrabModeAsync, GrabModeAsync,
                           None, None, CurrentTime),
              GrabSuccess);
    XSync(other, False);
    EXPECT_FALSE(Notes(X11InputNote::Kind::InputTaken).empty()) << "the pointer grabbed";
    XUngrabPointer(other, CurrentTime);
    XSync(other, False);
    EXPECT_FALSE(Notes(X11InputNote::Kind::InputTaken).empty()) << "and given back";

    const ::Window next = XCreateSimpleWindow(other, DefaultRootWindow(other), 300, 0, 100, 100, 0, 0, 0);
    XMapRaised(other, next);
    XSync(other, False);
    XSetInputFocus(other, next, RevertToParent, CurrentTime);
    XSync(other, False);
    EXPECT_TRUE(Notes(X11InputNote::Kind::InputTaken).empty()) << "the focus moved on";
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    Drain();

    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeMotionEvent(display_, DefaultScreen(display_), 250, 70, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    const std::vector<X11InputNote> released = Notes(X11InputNote::Kind::Released);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].x, 250) << "outside the window, where the press's grab still brought it";
    EXPECT_EQ(released[0].y, 70);
    XCloseDisplay(other);
}

} // namespace
