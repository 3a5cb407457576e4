// What the X server says of input that SDL keeps to itself, read from the server's own event
// (SDL hands it over just before the events it makes of it): what the keyboard layout makes of a
// key (SDL names keys by their place, so a German AltGr comes as the right Alt), which key went
// down or up and which keys were down as a window got the keyboard (SDL lets go of every key as a
// window loses it, so that a key held on comes as a new press in the next window), whether another
// client took the pointer or the keyboard from a window (a window manager's Alt+drag or Alt+F4,
// of which the window sees nothing), and where a button was released. A test's hand asks, after
// each key it presses, to be told once the program has handled everything before its question
// (IdleQuestion): the answer goes back when the program next waits for input.
#pragma once

#include <array>
#include <cstdint>

#include "Platform/Ui/Window/SdlEventMapping.h"

union _XEvent;

namespace Platform::Ui {

struct X11InputNote {
    enum class Kind {
        Other,
        // A key pressed or released: what the layout makes of it. The server's auto-repeat of a
        // key held sends presses without a release between them.
        Key,
        // The keys that are down, as the server says right after a window got the keyboard (or
        // the pointer came into one).
        KeysDown,
        // Another client grabbed the pointer or the keyboard away from the window, or gave it
        // back: whatever the window was in the middle of went on without it.
        InputTaken,
        // A mouse button released in the window, at (x, y) of the window.
        Released,
        // Another client asks to be told once everything before this has been handled: the
        // answer (AnswerIdleQuestion) goes to its window replyTo.
        IdleQuestion,
    };
    Kind kind = Kind::Other;
    unsigned long window = 0; // the X window the event was for
    KeyLayoutNote key;
    // Key: its keycode, whether it went down, and the server's time of it (a server that does not
    // say a repeat as a press alone sends a release and a press of one time).
    unsigned keycode = 0;
    bool pressed = false;
    unsigned long time = 0;
    // KeysDown: bit k % 8 of byte k / 8 is set where the key of keycode k is down.
    std::array<uint8_t, 32> keysDown{};
    int32_t x = 0;
    int32_t y = 0;
    // IdleQuestion: the asking client's window, its question's number, and the connection that
    // received it (the answer goes out on it).
    unsigned long replyTo = 0;
    long question = 0;
    void* display = nullptr;
};

// The client message a test desktop sends a window of the program to ask whether everything
// before it was handled, answered with the same message.
constexpr const char* kIdleQuestionAtom = "ZQ5100_IDLE_QUESTION";

X11InputNote ReadX11Input(const _XEvent& event);
// Sends the asking client the answer to its question.
void AnswerIdleQuestion(const X11InputNote& question);

} // namespace Platform::Ui
