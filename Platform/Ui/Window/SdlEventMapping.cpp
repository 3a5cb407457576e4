#include "Platform/Ui/Window/SdlEventMapping.h"

#include <cmath>
#include <utility>

#include "Platform/Base/Utf.h"

namespace Platform::Ui {

namespace {

constexpr uint32_t VK_BACK = 0x08;
constexpr uint32_t VK_TAB = 0x09;
constexpr uint32_t VK_RETURN = 0x0D;
constexpr uint32_t VK_ESCAPE = 0x1B;
constexpr uint32_t VK_F1 = 0x70;
constexpr uint32_t VK_F10 = 0x79;

struct KeyEntry {
    SDL_Keycode key;
    uint32_t virtualKey;
};

// Keys whose code does not follow from a letter, a digit or a function-key number.
constexpr KeyEntry kKeys[] = {
    {SDLK_BACKSPACE, VK_BACK},   {SDLK_TAB, VK_TAB},          {SDLK_RETURN, VK_RETURN},
    {SDLK_ESCAPE, VK_ESCAPE},    {SDLK_SPACE, 0x20},          {SDLK_PAGEUP, 0x21},
    {SDLK_PAGEDOWN, 0x22},       {SDLK_END, 0x23},            {SDLK_HOME, 0x24},
    {SDLK_LEFT, 0x25},           {SDLK_UP, 0x26},             {SDLK_RIGHT, 0x27},
    {SDLK_DOWN, 0x28},           {SDLK_PRINTSCREEN, 0x2C},    {SDLK_INSERT, 0x2D},
    {SDLK_DELETE, 0x2E},         {SDLK_PAUSE, 0x13},          {SDLK_CAPSLOCK, 0x14},
    {SDLK_APPLICATION, 0x5D},    {SDLK_NUMLOCKCLEAR, 0x90},   {SDLK_SCROLLLOCK, 0x91},
    {SDLK_KP_0, 0x60},           {SDLK_KP_1, 0x61},           {SDLK_KP_2, 0x62},
    {SDLK_KP_3, 0x63},           {SDLK_KP_4, 0x64},           {SDLK_KP_5, 0x65},
    {SDLK_KP_6, 0x66},           {SDLK_KP_7, 0x67},           {SDLK_KP_8, 0x68},
    {SDLK_KP_9, 0x69},           {SDLK_KP_MULTIPLY, 0x6A},    {SDLK_KP_PLUS, 0x6B},
    {SDLK_KP_MINUS, 0x6D},       {SDLK_KP_PERIOD, 0x6E},      {SDLK_KP_DIVIDE, 0x6F},
    {SDLK_KP_ENTER, VK_RETURN},  {SDLK_SEMICOLON, 0xBA},      {SDLK_EQUALS, 0xBB},
    {SDLK_COMMA, 0xBC},          {SDLK_MINUS, 0xBD},          {SDLK_PERIOD, 0xBE},
    {SDLK_SLASH, 0xBF},          {SDLK_BACKQUOTE, 0xC0},      {SDLK_LEFTBRACKET, 0xDB},
    {SDLK_BACKSLASH, 0xDC},      {SDLK_RIGHTBRACKET, 0xDD},   {SDLK_QUOTE, 0xDE},
    {SDLK_LSHIFT, VK_SHIFT},     {SDLK_RSHIFT, VK_SHIFT},     {SDLK_LCTRL, VK_CONTROL},
    {SDLK_RCTRL, VK_CONTROL},    {SDLK_LALT, VK_MENU},        {SDLK_RALT, VK_MENU},
    {SDLK_LGUI, VK_LWIN},        {SDLK_RGUI, VK_RWIN},
};

} // namespace

uint32_t VirtualKeyFromSdl(SDL_Keycode key, SDL_Scancode)
{
    if (key >= SDLK_a && key <= SDLK_z)
        return 'A' + static_cast<uint32_t>(key - SDLK_a);
    if (key >= SDLK_0 && key <= SDLK_9)
        return '0' + static_cast<uint32_t>(key - SDLK_0);
    if (key >= SDLK_F1 && key <= SDLK_F12)
        return VK_F1 + static_cast<uint32_t>(key - SDLK_F1);
    if (key >= SDLK_F13 && key <= SDLK_F24)
        return VK_F1 + 12 + static_cast<uint32_t>(key - SDLK_F13);
    for (const KeyEntry& entry : kKeys) {
        if (entry.key == key)
            return entry.virtualKey;
    }
    return 0;
}

uint32_t SidedVirtualKeyFromSdl(SDL_Scancode scancode)
{
    switch (scancode) {
    case SDL_SCANCODE_LSHIFT: return VK_LSHIFT;
    case SDL_SCANCODE_RSHIFT: return VK_RSHIFT;
    case SDL_SCANCODE_LCTRL: return VK_LCONTROL;
    case SDL_SCANCODE_RCTRL: return VK_RCONTROL;
    case SDL_SCANCODE_LALT: return VK_LMENU;
    case SDL_SCANCODE_RALT: return VK_RMENU;
    case SDL_SCANCODE_LGUI: return VK_LWIN;
    case SDL_SCANCODE_RGUI: return VK_RWIN;
    default: return 0;
    }
}

bool SdlEventMapping::IsKeyDown(uint32_t virtualKey) const
{
    switch (virtualKey) {
    case VK_SHIFT: return down_[VK_LSHIFT] || down_[VK_RSHIFT];
    case VK_CONTROL: return down_[VK_LCONTROL] || down_[VK_RCONTROL];
    case VK_MENU: return down_[VK_LMENU] || down_[VK_RMENU];
    default: return virtualKey < 256 && down_[virtualKey];
    }
}

bool SdlEventMapping::SystemAltDown() const
{
    return (down_[VK_LMENU] && !altIsLevelShift_[0]) || (down_[VK_RMENU] && !altIsLevelShift_[1]);
}

void SdlEventMapping::Reset()
{
    for (bool& d : down_)
        d = false;
    altIsLevelShift_[0] = altIsLevelShift_[1] = false;
    lastKeyAlt_ = false;
    layout_.reset();
    composition_.clear();
    compositionCaret_ = 0;
}

WPARAM SdlEventMapping::MouseKeyFlags() const
{
    WPARAM flags = 0;
    if (down_[VK_LBUTTON]) flags |= MK_LBUTTON;
    if (down_[VK_RBUTTON]) flags |= MK_RBUTTON;
    if (down_[VK_MBUTTON]) flags |= MK_MBUTTON;
    if (IsKeyDown(VK_SHIFT)) flags |= MK_SHIFT;
    if (IsKeyDown(VK_CONTROL)) flags |= MK_CONTROL;
    return flags;
}

void SdlEventMapping::Key(const SDL_KeyboardEvent& key, WindowHandle window, std::vector<Message>& out)
{
    const std::optional<KeyLayoutNote> layout = std::exchange(layout_, std::nullopt);
    const bool pressed = key.type == SDL_KEYDOWN;
    const uint32_t sided = SidedVirtualKeyFromSdl(key.keysym.scancode);
    const uint32_t virtualKey = VirtualKeyFromSdl(key.keysym.sym, key.keysym.scancode);
    const uint32_t slot = sided ? sided : virtualKey;
    const bool altKey = sided == VK_LMENU || sided == VK_RMENU;
    if (layout && !layout->altHeld) {
        // An Alt the desktop does not hold (before this key, if it is one) was let go where SDL
        // did not see it (another program held the keyboard): it is up.
        for (const int side : {0, 1})
            if (!altIsLevelShift_[side])
                down_[side == 0 ? VK_LMENU : VK_RMENU] = false;
    }
    const bool wasDown = slot && down_[slot];
    if (slot)
        down_[slot] = pressed;
    if (altKey && pressed)
        altIsLevelShift_[sided == VK_RMENU] = layout && !layout->isAlt;
    // A level shift picks characters as Shift does: it makes no system key, not even alone.
    const bool levelShift = altKey && altIsLevelShift_[sided == VK_RMENU];
    // A key whose character the Alt held picked is typed, as with a level shift.
    const bool alt = layout && !altKey ? layout->altHeld && !layout->altPicksCharacter : SystemAltDown();
    lastKeyAlt_ = alt;
    if (!virtualKey)
        return;

    const bool control = IsKeyDown(VK_CONTROL);
    // Alt without Control (AltGr reports both) and F10 are system keys.
    const bool system =
        (alt && !control) || virtualKey == VK_F10 || (virtualKey == VK_MENU && !levelShift && !control);
    uint32_t flags = alt ? KF_ALTDOWN : 0;
    // A press repeats a key held (the state kept here, which follows the desktop's account of
    // the Alts: SDL still takes an Alt let go during another program's grab for held).
    if (!pressed || wasDown)
        flags |= KF_REPEAT;
    if (!pressed)
        flags |= 0x8000; // transition: the key is being released
    const LPARAM lParam = static_cast<LPARAM>(static_cast<int32_t>((flags << 16) | 1u));
    const uint32_t message = pressed ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
    out.push_back({window, message, virtualKey, lParam});
    if (!pressed || alt)
        return;

    // The characters Windows' message translation makes of keys that give SDL no text.
    uint32_t character = 0;
    if (control && virtualKey >= 'A' && virtualKey <= 'Z')
        character = virtualKey - 0x40;
    else if (virtualKey == VK_RETURN)
        character = control ? 0x0A : 0x0D;
    else if (virtualKey == VK_BACK)
        character = control ? 0x7F : 0x08;
    else if (virtualKey == VK_ESCAPE)
        character = 0x1B;
    else if (virtualKey == VK_TAB && !control)
        character = 0x09;
    if (character)
        out.push_back({window, WM_CHAR, character, lParam});
}

void SdlEventMapping::Button(const SDL_MouseButtonEvent& button, WindowHandle window, std::vector<Message>& out)
{
    uint32_t base = 0, virtualKey = 0;
    switch (button.button) {
    case SDL_BUTTON_LEFT:
        base = WM_LBUTTONDOWN;
        virtualKey = VK_LBUTTON;
        break;
    case SDL_BUTTON_MIDDLE:
        base = WM_MBUTTONDOWN;
        virtualKey = VK_MBUTTON;
        break;
    case SDL_BUTTON_RIGHT:
        base = WM_RBUTTONDOWN;
        virtualKey = VK_RBUTTON;
        break;
    default:
        return;
    }
    const bool pressed = button.type == SDL_MOUSEBUTTONDOWN;
    down_[virtualKey] = pressed;
    uint32_t message = base;
    if (!pressed)
        message = base + 1;
    else if (button.clicks >= 2 && button.clicks % 2 == 0)
        message = base + 2; // the second click of a pair
    out.push_back({window, message, MouseKeyFlags(), MakeLParam(button.x, button.y)});
}

void SdlEventMapping::Compose(const char* text, int32_t caret, WindowHandle window, std::vector<Message>& out)
{
    const bool composing = !composition_.empty();
    Utf8ToUtf16(text != nullptr ? text : "", composition_);
    if (composition_.empty()) {
        compositionCaret_ = 0;
        if (composing)
            out.push_back({window, WM_IME_ENDCOMPOSITION, 0, 0});
        return;
    }
    // SDL counts the caret in code points; a pair of surrogates is one.
    size_t units = 0;
    for (int32_t points = 0; units < composition_.size() && (caret < 0 || points < caret); ++points)
        units += composition_[units] >= 0xD800 && composition_[units] <= 0xDBFF && units + 1 < composition_.size() ? 2 : 1;
    compositionCaret_ = static_cast<int32_t>(units);
    if (!composing)
        out.push_back({window, WM_IME_STARTCOMPOSITION, 0, 0});
    out.push_back({window, WM_IME_COMPOSITION, 0, GCS_COMPSTR | GCS_CURSORPOS});
}

void SdlEventMapping::EndComposition(WindowHandle window, std::vector<Message>& out)
{
    if (composition_.empty())
        return;
    composition_.clear();
    compositionCaret_ = 0;
    out.push_back({window, WM_IME_ENDCOMPOSITION, 0, 0});
}

void SdlEventMapping::Translate(const SDL_Event& event, WindowHandle window, WinPoint clientOrigin,
                                std::vector<Message>& out)
{
    switch (event.type) {
    case SDL_WINDOWEVENT:
        switch (event.window.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            out.push_back({window, WM_SIZE, SIZE_RESTORED, MakeLParam(event.window.data1, event.window.data2)});
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            out.push_back({window, WM_SIZE, SIZE_MINIMIZED, 0});
            break;
        case SDL_WINDOWEVENT_MOVED:
            out.push_back({window, WM_MOVE, 0, MakeLParam(event.window.data1, event.window.data2)});
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            out.push_back({window, WM_SETFOCUS, 0, 0});
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            out.push_back({window, WM_KILLFOCUS, 0, 0});
            break;
        case SDL_WINDOWEVENT_EXPOSED:
            out.push_back({window, kExposeMessage, 0, 0});
            break;
        case SDL_WINDOWEVENT_CLOSE:
            // The title bar's close button is the system close command.
            out.push_back({window, WM_SYSCOMMAND, SC_CLOSE, 0});
            break;
        default:
            break;
        }
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        Key(event.key, window, out);
        break;
    case SDL_TEXTEDITING:
        Compose(event.edit.text, event.edit.start, window, out);
        break;
    case SDL_TEXTEDITING_EXT:
        Compose(event.editExt.text, event.editExt.start, window, out);
        break;
    case SDL_TEXTINPUT: {
        // What an input method commits ends its composition (it may tell so only after).
        EndComposition(window, out);
        const std::u16string units = Utf8ToUtf16(event.text.text);
        // With an Alt held as a plain modifier (and without Control, which AltGr may report with
        // it) the text is a system character: the keys with Alt are the menus' and the window's,
        // not the field's. Text the layout made with the Alt (it picked the character) is typed.
        const bool alt = lastKeyAlt_;
        const bool system = alt && !IsKeyDown(VK_CONTROL);
        const LPARAM lParam = alt ? static_cast<LPARAM>((KF_ALTDOWN << 16) | 1u) : 1;
        for (char16_t unit : units)
            out.push_back({window, system ? WM_SYSCHAR : WM_CHAR, unit, lParam});
        break;
    }
    case SDL_MOUSEMOTION:
        out.push_back({window, WM_MOUSEMOVE, MouseKeyFlags(), MakeLParam(event.motion.x, event.motion.y)});
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        Button(event.button, window, out);
        break;
    case SDL_MOUSEWHEEL: {
        const float sign = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
        const int32_t dy = static_cast<int32_t>(std::lround(event.wheel.preciseY * sign * 120.0f));
        const int32_t dx = static_cast<int32_t>(std::lround(event.wheel.preciseX * sign * 120.0f));
        const LPARAM at = MakeLParam(event.wheel.mouseX + clientOrigin.x, event.wheel.mouseY + clientOrigin.y);
        const uint32_t keys = static_cast<uint32_t>(MouseKeyFlags());
        if (dy != 0)
            out.push_back({window, WM_MOUSEWHEEL, MakeWParam(keys, static_cast<uint32_t>(dy)), at});
        if (dx != 0)
            out.push_back({window, WM_MOUSEHWHEEL, MakeWParam(keys, static_cast<uint32_t>(dx)), at});
        break;
    }
    default:
        break;
    }
}

} // namespace Platform::Ui
