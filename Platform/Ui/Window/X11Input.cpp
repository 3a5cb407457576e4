#include "Platform/Ui/Window/X11Input.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace Platform::Ui {

namespace {

bool IsAltSymbol(KeySym symbol)
{
    return symbol == XK_Alt_L || symbol == XK_Alt_R || symbol == XK_Meta_L || symbol == XK_Meta_R;
}

// Symbols that stand for a character (as opposed to function, cursor, keypad and modifier keys,
// which live from 0xFD00 up): Latin-1 and the legacy sets below that, and Unicode symbols.
bool IsCharacterSymbol(KeySym symbol)
{
    return (symbol >= 0x20 && symbol < 0xFD00) || (symbol >= 0x01000100 && symbol <= 0x0110FFFF);
}

KeyLayoutNote ReadKey(const XKeyEvent& key)
{
    KeyLayoutNote note;
    const unsigned group = XkbGroupForCoreState(key.state);
    note.isAlt = IsAltSymbol(XkbKeycodeToKeysym(key.display, static_cast<KeyCode>(key.keycode), group, 0));
    // The modifiers the layout's Alt keys set (Mod1 on most): with one of them held, the key's
    // symbol with and without them tells whether the layout used the Alt to pick a character.
    const unsigned alt = XkbKeysymToModifiers(key.display, XK_Alt_L) | XkbKeysymToModifiers(key.display, XK_Alt_R) |
                         XkbKeysymToModifiers(key.display, XK_Meta_L) | XkbKeysymToModifiers(key.display, XK_Meta_R);
    note.altHeld = (key.state & alt) != 0;
    if (!note.altHeld)
        return note;
    unsigned consumed = 0;
    KeySym with = NoSymbol, without = NoSymbol;
    if (XkbLookupKeySym(key.display, static_cast<KeyCode>(key.keycode), key.state, &consumed, &with) &&
        XkbLookupKeySym(key.display, static_cast<KeyCode>(key.keycode), key.state & ~alt, &consumed, &without))
        note.altPicksCharacter = with != without && IsCharacterSymbol(with);
    return note;
}

// The idle question's atom: Xlib keeps the atoms it looked up per connection, so only the
// first look-up asks the server.
Atom IdleQuestionAtom(Display* display)
{
    return XInternAtom(display, kIdleQuestionAtom, False);
}

} // namespace

X11InputNote ReadX11Input(const XEvent& event)
{
    X11InputNote note;
    note.window = event.xany.window;
    switch (event.type) {
    case KeyPress:
    case KeyRelease:
        note.kind = X11InputNote::Kind::Key;
        note.key = ReadKey(event.xkey);
        note.keycode = event.xkey.keycode;
        note.pressed = event.type == KeyPress;
        note.time = event.xkey.time;
        break;
    case KeymapNotify:
        // The event names no window: it follows the FocusIn or EnterNotify it belongs to.
        note.kind = X11InputNote::Kind::KeysDown;
        // Keycodes start at 8: the event leaves the first byte as it was.
        for (size_t i = 1; i < note.keysDown.size(); ++i)
            note.keysDown[i] = static_cast<uint8_t>(event.xkeymap.key_vector[i]);
        break;
    case FocusIn:
    case FocusOut:
        // A grab of the keyboard (a window manager's key binding, its move or its window
        // switcher) moves the focus away and back with these modes; SDL passes them over.
        if (event.xfocus.mode == NotifyGrab || event.xfocus.mode == NotifyUngrab)
            note.kind = X11InputNote::Kind::InputTaken;
        break;
    case EnterNotify:
    case LeaveNotify:
        // Likewise a grab of the pointer (a press the window manager takes for itself).
        if (event.xcrossing.mode == NotifyGrab || event.xcrossing.mode == NotifyUngrab)
            note.kind = X11InputNote::Kind::InputTaken;
        break;
    case ButtonRelease:
        note.kind = X11InputNote::Kind::Released;
        note.x = event.xbutton.x;
        note.y = event.xbutton.y;
        break;
    case ClientMessage:
        if (event.xclient.message_type == IdleQuestionAtom(event.xclient.display) && event.xclient.format == 32) {
            note.kind = X11InputNote::Kind::IdleQuestion;
            note.replyTo = static_cast<unsigned long>(event.xclient.data.l[0]);
            note.question = event.xclient.data.l[1];
            note.display = event.xclient.display;
        }
        break;
    default:
        break;
    }
    return note;
}

void AnswerIdleQuestion(const X11InputNote& question)
{
    auto* display = static_cast<Display*>(question.display);
    if (display == nullptr || question.replyTo == 0)
        return;
    XEvent answer{};
    answer.xclient.type = ClientMessage;
    answer.xclient.window = question.replyTo;
    answer.xclient.message_type = IdleQuestionAtom(display);
    answer.xclient.format = 32;
    answer.xclient.data.l[0] = static_cast<long>(question.replyTo);
    answer.xclient.data.l[1] = question.question;
    // A window that went meanwhile makes BadWindow for the send, which the program's error
    // handler drops.
    XSendEvent(display, question.replyTo, False, NoEventMask, &answer);
    XFlush(display);
}

} // namespace Platform::Ui
