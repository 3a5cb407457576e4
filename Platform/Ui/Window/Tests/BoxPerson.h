// A person before a virtual X server, in tests of message boxes: finds a box by its title with
// its buttons (the program's own box, or another program's by the labels of its buttons),
// clicks, types keys into it or holds one down, and closes it as a window manager does.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Ui/Window/X11Input.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace BoxTesting {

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
    // many as were seen a while (the box is another process: polled, bounded). The buttons of
    // the program's box are runs of their own colour; those of another program's (zenity's) are
    // found by their labels.
    std::optional<ShownBox> WaitForBox(const std::string& title, size_t buttons, bool byLabels = false)
    {
        std::optional<ShownBox> box;
        int unchanged = 0;
        for (int i = 0; i < 2000 && unchanged < 50; ++i) {
            std::optional<ShownBox> now = Find(title, byLabels);
            if (now && now->buttonX.size() == buttons)
                return now;
            unchanged = now && box && !now->buttonX.empty() && now->buttonX.size() == box->buttonX.size() ? unchanged + 1 : 0;
            box = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return box;
    }

    // The mapped window of that title now, its buttons as far as they can be seen (a window in
    // front may hide them).
    std::optional<ShownBox> FindNow(const std::string& title) { return Find(title, false); }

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

    // The box takes the keyboard focus, as a window manager gives it to a new window.
    void GiveKeyboard(::Window box) { XSetInputFocus(display_, box, RevertToPointerRoot, CurrentTime); }

    // The box takes the keyboard focus, as a window manager gives it to a new window, then each
    // key goes down and up ("Shift+Tab": with Shift held).
    void Type(::Window box, const std::vector<std::string>& keysyms)
    {
        GiveKeyboard(box);
        const KeyCode shift = XKeysymToKeycode(display_, XStringToKeysym("Shift_L"));
        for (std::string keysym : keysyms) {
            const bool shifted = keysym.rfind("Shift+", 0) == 0;
            if (shifted) {
                keysym = keysym.substr(6);
                XTestFakeKeyEvent(display_, shift, True, CurrentTime);
            }
            const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(keysym.c_str()));
            XTestFakeKeyEvent(display_, code, True, CurrentTime);
            XTestFakeKeyEvent(display_, code, False, CurrentTime);
            if (shifted)
                XTestFakeKeyEvent(display_, shift, False, CurrentTime);
            XSync(display_, False);
        }
    }

    // A key goes down and stays down, or is let go: while it is down the server repeats it as it
    // repeats a keyboard's (XTest's keys are the core keyboard's), after its delay, at its rate.
    void Hold(const std::string& keysym, bool down)
    {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, XStringToKeysym(keysym.c_str())), down ? True : False,
                          CurrentTime);
        XSync(display_, False);
    }

    // The server's auto-repeat: how long a key is held before it repeats, and the time between
    // two repeats.
    struct AutoRepeat {
        std::chrono::milliseconds delay{0}, interval{0};
    };
    AutoRepeat ServersAutoRepeat()
    {
        unsigned delay = 0, interval = 0;
        XkbGetAutoRepeatRate(display_, XkbUseCoreKbd, &delay, &interval);
        return {std::chrono::milliseconds(delay), std::chrono::milliseconds(interval)};
    }

    // Until the window has the keyboard (polled, bounded).
    bool WaitForKeyboard(::Window window)
    {
        for (int i = 0; i < 2000; ++i) {
            ::Window focus = 0;
            int revert = 0;
            XGetInputFocus(display_, &focus, &revert);
            if (focus == window)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Until the program has handled everything that reached the server before (it answers the
    // question sent to its window once it has; bounded).
    bool WaitForProgram(::Window window)
    {
        const ::Window reply = XCreateWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, 0, InputOnly,
                                             CopyFromParent, 0, nullptr);
        const Atom question = XInternAtom(display_, Platform::Ui::kIdleQuestionAtom, False);
        XEvent asked{};
        asked.xclient.type = ClientMessage;
        asked.xclient.window = window;
        asked.xclient.message_type = question;
        asked.xclient.format = 32;
        asked.xclient.data.l[0] = static_cast<long>(reply);
        asked.xclient.data.l[1] = ++questions_;
        XSendEvent(display_, window, False, NoEventMask, &asked);
        XSync(display_, False);
        bool answered = false;
        for (int i = 0; i < 3000 && !answered; ++i) {
            XEvent event{};
            while (!answered && XCheckTypedWindowEvent(display_, reply, ClientMessage, &event))
                answered = event.xclient.message_type == question && event.xclient.data.l[1] == questions_;
            if (!answered)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        XDestroyWindow(display_, reply);
        XSync(display_, False);
        return answered;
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

    // Another program destroys the box (as a desktop tool that closes windows so does).
    void Destroy(::Window box)
    {
        XDestroyWindow(display_, box);
        XSync(display_, False);
    }

    // A window of another program laid over that part of the screen and taken away again.
    void CoverAndUncover(int x, int y, int width, int height)
    {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = 0xFF00FF;
        const ::Window cover = XCreateWindow(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                                             static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                                             CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(display_, cover);
        XSync(display_, False);
        XDestroyWindow(display_, cover);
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

    std::optional<ShownBox> Find(const std::string& title, bool byLabels)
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
                if (byLabels)
                    FindLabels(box);
                else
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

    // The labels of a row of buttons at the bottom of a window: dark letters in its lowest 48
    // rows, a label being the letters with less than 16 columns between them.
    void FindLabels(ShownBox& box)
    {
        const int top = std::max(0, box.height - 48);
        XImage* image = XGetImage(display_, box.id, 0, top, static_cast<unsigned>(box.width),
                                  static_cast<unsigned>(box.height - top), AllPlanes, ZPixmap);
        if (!image)
            return;
        const auto dark = [&](int x, int y) {
            const unsigned long p = XGetPixel(image, x, y);
            return ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 3 * 110;
        };
        int runStart = -1, runEnd = -1, rows = 0, rowSum = 0;
        for (int x = 0; x <= box.width; ++x) {
            bool column = false;
            for (int y = 0; x < box.width && y < box.height - top; ++y)
                if (dark(x, y)) {
                    column = true;
                    rowSum += y;
                    ++rows;
                }
            if (column) {
                if (runStart < 0)
                    runStart = x;
                runEnd = x;
            } else if (runStart >= 0 && (x - runEnd >= 16 || x == box.width)) {
                box.buttonX.push_back(box.x + (runStart + runEnd) / 2);
                runStart = -1;
            }
        }
        if (rows > 0)
            box.buttonY = box.y + top + rowSum / rows;
        XDestroyImage(image);
    }

    ::Display* display_ = nullptr;
    long questions_ = 0;
};

} // namespace BoxTesting
