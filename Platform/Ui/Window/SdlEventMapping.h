// SDL2's events as the window messages a Windows window would receive: window events to sizes,
// moves, focus, exposure and the close command; mouse buttons with double clicks (every second
// click of a series), wheels in 120ths of a notch; keys to virtual-key codes with the sided
// modifier state and the key message flags; text input to UTF-16 units, plus the characters
// that Windows' message translation makes from keys SDL gives no text for (Tab, Backspace,
// Enter, Escape, Ctrl+letter); text typed with Alt held is a system character (WM_SYSCHAR), as
// Windows makes it, never typed into a field. A right Alt that is AltGr (SDL's mode key) only
// shifts the keyboard level: its keys and text are ordinary ones. Pure translation: no video is
// needed, so tests feed it events.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <vector>

#include "Platform/Ui/Window/WindowMessages.h"

namespace Platform::Ui {

// The virtual-key code of a key, 0 for keys Windows has no code for.
uint32_t VirtualKeyFromSdl(SDL_Keycode key, SDL_Scancode scancode);
// VK_LSHIFT, VK_RCONTROL, ... for the sided modifier keys, else 0.
uint32_t SidedVirtualKeyFromSdl(SDL_Scancode scancode);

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

private:
    void Key(const SDL_KeyboardEvent& key, WindowHandle window, std::vector<Message>& out);
    void Button(const SDL_MouseButtonEvent& button, WindowHandle window, std::vector<Message>& out);
    WPARAM MouseKeyFlags() const;
    // An Alt that makes system keys: the left one, or the right one unless it is AltGr.
    bool SystemAltDown() const;

    bool down_[256] = {};
    bool rightAltIsAltGr_ = false;
};

} // namespace Platform::Ui
