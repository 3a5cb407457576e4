// What a person sees of the desktop of an X server, and does on it, asked through Xlib apart
// from the test code (so that Xlib's macros meet no other header): the top-level windows that are
// mapped, with their class, title, place, size, size hints, program and the window they are
// transient for; the screen's pixels; the close request a window manager sends when the user
// closes a window, a window destroyed by another client, and one minimised; the window
// manager's answer once it has handled what came before; the pointer moved and its
// button pressed and released as a person's hand does (XTest); and a plain window of another
// program laid over others.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace X11Desktop {

struct TopLevelWindow {
    unsigned long id = 0;
    std::string instanceName; // WM_CLASS, first part
    std::string className;    // WM_CLASS, second part
    std::string title;        // _NET_WM_NAME, else WM_NAME
    int x = 0, y = 0, width = 0, height = 0;
    // The smallest size told to the window manager (WM_NORMAL_HINTS), and the largest (0 for none).
    bool hasSizeLimits = false;
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
    unsigned long processId = 0; // _NET_WM_PID, 0 when the window does not say
    // The window manager's frame around it (ManagedWindows), title bar and borders included.
    int frameX = 0, frameY = 0, frameWidth = 0, frameHeight = 0;
};

// Every mapped window below the root, in stacking order: the one in front last. Under a window
// manager the root's children are its frames: the program's window inside a frame stands for it.
std::vector<TopLevelWindow> MappedWindows(const std::string& display);
// Under a window manager: the windows it manages (_NET_CLIENT_LIST), in the order it lists
// them, each with its place inside and the frame the window manager put around it.
std::vector<TopLevelWindow> ManagedWindows(const std::string& display);
// 0x00RRGGBB pixels of the screen, row by row; empty when the display cannot be read.
std::vector<uint32_t> ReadScreen(const std::string& display, int x, int y, int width, int height);
// Sends WM_DELETE_WINDOW, as the close button of a window manager does.
bool RequestClose(const std::string& display, unsigned long window);
// Destroys the window from another client, as a desktop tool that closes windows so does.
bool DestroyWindow(const std::string& display, unsigned long window);
// Asks from another client for the window to move there (as `xdotool windowmove` does): under a
// window manager, it moves the window's frame as the window's gravity says.
bool MoveWindow(const std::string& display, unsigned long window, int x, int y);
// The window the window is transient for (WM_TRANSIENT_FOR), 0 for none.
unsigned long TransientFor(const std::string& display, unsigned long window);
// Asks the window manager to minimise the window (WM_CHANGE_STATE), as a task bar's or a
// desktop tool's minimise does.
bool Minimise(const std::string& display, unsigned long window);
// Whether the window manager keeps the window minimised (WM_STATE's IconicState).
bool IsMinimised(const std::string& display, unsigned long window);
// Waits until the window manager has handled every request that reached the server before this
// one (it maps a window of the caller's own, of the desktop's kind, which nothing sees, in turn);
// false when it did not within the patience of a step.
bool WaitForWindowManager(const std::string& display);

// The desktop's resources, as xrdb loads them ("Xft.dpi:\t192\n"); empty takes them away.
bool SetResources(const std::string& display, const std::string& resources);

// The window that has the keyboard (0 for none; PointerRoot and None as X says them).
unsigned long KeyboardFocus(const std::string& display);

// Synthetic input through the XTEST extension, delivered as the server delivers a real device's:
// the pointer moved to a place on the screen, a button (1 left, 3 right) pressed or released
// there; keys pressed and released by their X keysym names ("7", "BackSpace", "Return"), or
// chords of them joined by "+" ("Alt_L+f", "Control_L+Tab"), the keys before the last held.
// Keys go as a hand types them: each key event once the program that has the keyboard (a
// program on this system's window layer, which answers the question the hand asks after each
// event) has handled the one before and waits for input; false when it did not answer within
// 30 seconds.
bool MovePointer(const std::string& display, int x, int y);
bool PressButton(const std::string& display, int x, int y, unsigned button = 1);
bool ReleaseButton(const std::string& display, int x, int y, unsigned button = 1);
bool TypeKeys(const std::string& display, const std::vector<std::string>& keysyms);
// Keys by their keycodes, as a keyboard of any layout sends them: each chord's keys pressed in
// turn, the last tapped while the ones before it are held ({108, 24} is AltGr+Q on a German
// keyboard, {64} a lone Alt); or one key pressed or released.
bool TypeKeyCodes(const std::string& display, const std::vector<std::vector<unsigned>>& chords);
bool KeyCodeEvent(const std::string& display, unsigned keycode, bool press);
// Waits as a hand waits between two moves: until the program that had the keyboard last has
// handled everything sent to it so far; false when it did not answer within 30 seconds.
bool WaitForProgram(const std::string& display);
// Gives a window the keyboard, as another program that takes it does.
bool GiveKeyboard(const std::string& display, unsigned long window);

// Whether a window manager runs on the display (it names its check window on the root).
bool WindowManagerRuns(const std::string& display);

// A window of another program: a plain rectangle in one colour (0x00RRGGBB), mapped in front of
// the others at once; closed with the object.
class PlainWindow {
public:
    PlainWindow(const std::string& display, int x, int y, int width, int height, uint32_t colour);
    ~PlainWindow();
    PlainWindow(const PlainWindow&) = delete;
    PlainWindow& operator=(const PlainWindow&) = delete;

    bool IsShown() const { return window_ != 0; }
    unsigned long Id() const { return window_; }

private:
    void* display_ = nullptr; // the connection that owns the window
    unsigned long window_ = 0;
};

} // namespace X11Desktop
