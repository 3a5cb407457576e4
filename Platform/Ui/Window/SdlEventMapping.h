// SDL2's events as the window messages a Windows window would receive: window events to sizes,
// moves, focus, exposure and the close command; mouse buttons with double clicks (every second
// click of a series), wheels in 120ths of a notch; keys to virtual-key codes with the sided
// modifier state and the key message flags; text input to UTF-16 units, plus the characters
// that Windows' message translation makes from keys SDL gives no text for (Tab, Backspace,
// Enter, Escape, Ctrl+letter); text typed with Alt held as a plain modifier is a system character
// (WM_SYSCHAR), as Windows makes it, never typed into a field. What the keyboard layout makes of a
// key comes from the desktop beside SDL's event (KeyLayoutNote): a key SDL reports as an Alt that
// the layout makes a level shift (AltGr) only picks characters, and a character an Alt picked is
// typed, as ordinary keys and text; whether an Alt is held is the desktop's account. What an input
// method composes (SDL's text editing) becomes the composition messages, and its text is kept for
// the window to read. Pure translation: no video is needed, so tests feed it events.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Ui/Window/WindowMessages.h"

namespace Platform::Ui {

// The virtual-key code of a key, 0 for keys Windows has no code for.
uint32_t VirtualKeyFromSdl(SDL_Keycode key, SDL_Scancode scancode);
// VK_LSHIFT, VK_RCONTROL, ... for the sided modifier keys, else 0.
uint32_t SidedVirtualKeyFromSdl(SDL_Scancode scancode);

// What the keyboard layout makes of the key of the key event that follows, as the desktop reports
// it beside SDL's own event (SDL names keys by their place: a German AltGr comes as the right Alt).
struct KeyLayoutNote {
    // The layout makes the key an Alt; of the keys SDL reports as an Alt, a level shift (AltGr,
    // a compose key) is not one.
    bool isAlt = true;
    // The desktop holds an Alt as the key goes down or up (its own account: an Alt let go while
    // another program held the keyboard is not held any more, whatever SDL last reported).
    bool altHeld = false;
    // That Alt made the key give another character than it gives without it.
    bool altPicksCharacter = false;
};

// The whole client area was exposed: the window layer invalidates it (not a Windows message).
constexpr uint32_t kExposeMessage = 0x7FFF0001;

class SdlEventMapping {
public:
    // Appends the messages the event makes for the window (whose client position on the screen
    // is clientOrigin, for the wheel's screen point).
    void Translate(const SDL_Event& event, WindowHandle window, WinPoint clientOrigin, std::vector<Message>& out);

    // Whether a virtual key is down, as the key events seen so far leave it (sided modifiers,
    // their general keys, and the mouse buttons).
    bool IsKeyDown(uint32_t virtualKey) const;
    void Reset();

    // What the layout makes of the key of the next key event; forgotten when another event than a
    // key's comes first. Without a note, a key SDL reports as an Alt is one and an Alt picks no
    // character.
    void NoteKeyLayout(const KeyLayoutNote& note) { layout_ = note; }
    void ForgetKeyLayout() { layout_.reset(); }
    bool HasKeyLayoutNote() const { return layout_.has_value(); }

    // The input method's composition, as its last text editing left it: the text and its caret
    // in UTF-16 units (empty outside a composition).
    const std::u16string& GetComposition() const { return composition_; }
    int32_t GetCompositionCaret() const { return compositionCaret_; }

private:
    void Key(const SDL_KeyboardEvent& key, WindowHandle window, std::vector<Message>& out);
    void Button(const SDL_MouseButtonEvent& button, WindowHandle window, std::vector<Message>& out);
    // SDL's text editing: the whole composition with its caret in code points (negative: at its
    // end), as SDL hands it over with its extended text editing on.
    void Compose(const char* text, int32_t caret, WindowHandle window, std::vector<Message>& out);
    void EndComposition(WindowHandle window, std::vector<Message>& out);
    WPARAM MouseKeyFlags() const;
    // An Alt held that makes system keys: one the layout makes an Alt.
    bool SystemAltDown() const;

    bool down_[256] = {};
    // Per side (left, right): the key SDL reports as that Alt is a level shift of the layout.
    bool altIsLevelShift_[2] = {};
    // Whether the last key went with an Alt held as a plain modifier: its text, which follows, too.
    bool lastKeyAlt_ = false;
    std::optional<KeyLayoutNote> layout_;
    std::u16string composition_;
    int32_t compositionCaret_ = 0;
};

} // namespace Platform::Ui
