#include "Platform/Ui/Window/SdlMessageBox.h"

#include <algorithm>
#include <bitset>
#include <cmath>

#include "Platform/Base/Utf.h"
#include "Platform/Gdiplus/Graphics.h"
#include "Platform/Ui/Window/MessageBoxText.h"
#include "Platform/Ui/Window/X11Input.h"
#include "Platform/Ui/Window/X11Windows.h"

// Xlib's macros (Status, Bool) after the GDI+ layer, which has names of its own alike.
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace Platform::Ui {
namespace {

int Scaled(double scale, int pixels) { return std::max(1, static_cast<int>(std::lround(pixels * scale))); }

// The look of a desktop's question: white text area, grey band of buttons, the focused
// button framed in blue.
constexpr Gdiplus::ARGB kTextArea = 0xFFFFFFFF;
constexpr Gdiplus::ARGB kStrip = 0xFFF0F0F0;
constexpr Gdiplus::ARGB kText = 0xFF1B1B1B;
constexpr Gdiplus::ARGB kFace = 0xFFE1E1E1;
constexpr Gdiplus::ARGB kPressedFace = 0xFFCCE4F7;
constexpr Gdiplus::ARGB kFrame = 0xFFADADAD;
constexpr Gdiplus::ARGB kFocusFrame = 0xFF0078D7;
// The text's size at 96 DPI, as the desktop's message font.
constexpr int kFontPixels = 12;
// The families tried for the text, the skins' own first.
constexpr const char16_t* kFamilies[] = {u"Arial", u"DejaVu Sans", u"Liberation Sans"};

class BoxPainter {
public:
    BoxPainter(const MessageBoxLayout& layout, const MessageBoxButtons& set, const Gdiplus::Font& font)
        : layout_(layout), set_(set), font_(font), pixels_(static_cast<size_t>(layout.width) * layout.height),
          bitmap_(layout.width, layout.height, layout.width * 4, Gdiplus::PixelFormat32bppARGB,
                  reinterpret_cast<BYTE*>(pixels_.data())),
          graphics_(&bitmap_)
    {
        graphics_.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
        padding_ = Gdiplus::TextLayout::Make(font_, u"", 96).padding;
    }

    void Paint(size_t focused, int pressed, double scale)
    {
        Fill(0, 0, layout_.width, layout_.stripTop, kTextArea);
        Fill(0, layout_.stripTop, layout_.width, layout_.height - layout_.stripTop, kStrip);
        for (size_t i = 0; i < layout_.lines.size(); ++i)
            Text(layout_.lines[i], layout_.textX, layout_.textY + static_cast<int>(i) * layout_.lineHeight);
        const int frame = Scaled(scale, 1);
        for (size_t i = 0; i < layout_.buttons.size(); ++i) {
            const MessageBoxLayout::Place& b = layout_.buttons[i];
            const int thickness = i == focused ? Scaled(scale, 2) : frame;
            Fill(b.x, b.y, b.width, b.height, i == focused ? kFocusFrame : kFrame);
            Fill(b.x + thickness, b.y + thickness, b.width - 2 * thickness, b.height - 2 * thickness,
                 static_cast<int>(i) == pressed ? kPressedFace : kFace);
            const std::u16string label = Utf8ToUtf16(set_.buttons[i].label);
            const int width = static_cast<int>(std::lround(Gdiplus::TextLayout::Make(font_, label, 96).caret.back()));
            Text(label, b.x + (b.width - width) / 2, b.y + (b.height - layout_.lineHeight) / 2);
        }
    }

    const uint32_t* Pixels() const { return pixels_.data(); }

private:
    void Fill(int x, int y, int width, int height, Gdiplus::ARGB colour)
    {
        const Gdiplus::SolidBrush brush{Gdiplus::Color(colour)};
        graphics_.FillRectangle(&brush, x, y, width, height);
    }
    void Text(const std::u16string& text, int x, int y)
    {
        const Gdiplus::SolidBrush brush{Gdiplus::Color(kText)};
        graphics_.DrawString(text.c_str(), static_cast<INT>(text.size()), &font_,
                             Gdiplus::RectF{static_cast<float>(x - padding_), static_cast<float>(y), 0, 0}, nullptr,
                             &brush);
    }

    const MessageBoxLayout& layout_;
    const MessageBoxButtons& set_;
    const Gdiplus::Font& font_;
    std::vector<uint32_t> pixels_;
    Gdiplus::Bitmap bitmap_;
    Gdiplus::Graphics graphics_;
    double padding_ = 0;
};

// On X11 the box says what it is: a dialog (a window manager frames it so, without the
// buttons of a main window) of a class of its own, not one of the program's main windows, and,
// with an owner, modal for it (a window manager keeps it above the owner and hands it the focus
// when the owner is clicked).
void MarkAsDialog(SDL_Window* window, bool owned)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return;
    ::Display* display = info.info.x11.display;
    const ::Window x11 = info.info.x11.window;
    char name[] = "messagebox", kind[] = "MessageBox";
    XClassHint hint{name, kind};
    XSetClassHint(display, x11, &hint);
    const Atom dialog = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    XChangeProperty(display, x11, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&dialog), 1);
    if (owned) {
        // Before the window is mapped, the state is the window's own property to set.
        const Atom modal = XInternAtom(display, "_NET_WM_STATE_MODAL", False);
        XChangeProperty(display, x11, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeAppend,
                        reinterpret_cast<const unsigned char*>(&modal), 1);
    }
}

// Whether the event is the server's word that another client destroyed that window.
bool IsDestroyOf(const SDL_Event& event, unsigned long x11)
{
    if (event.type != SDL_SYSWMEVENT || event.syswm.msg == nullptr || event.syswm.msg->subsystem != SDL_SYSWM_X11)
        return false;
    const XEvent& x = event.syswm.msg->msg.x11.event;
    return x.type == DestroyNotify && x11 != 0 && x.xdestroywindow.window == x11;
}

// The keys that act in the box. A key that is down as the box gets the keyboard went down for
// something else (the Return that asked the question, a box in front that it answered, another
// program) and acts only once let go and pressed again: the server's auto-repeat of a key held
// would otherwise answer the box, and every box beneath it in turn. SDL cannot tell such a press:
// it lets go of every key as a window loses the keyboard, so that the first repeat in the next
// window comes as a new press. On X11 the server says which keys are down as the box gets the
// keyboard, and which key each press and release is; elsewhere SDL's account of the keys held as
// the box came stands for it.
class HeldKeys {
public:
    HeldKeys()
    {
        int keys = 0;
        const Uint8* down = SDL_GetKeyboardState(&keys);
        heldBefore_.assign(down, down + std::max(keys, 0));
    }

    // Every event of the box's loop, before it is handled; `box` is the box's window.
    void Note(const SDL_Event& event, uint32_t box)
    {
        switch (event.type) {
        case SDL_SYSWMEVENT:
            if (event.syswm.msg != nullptr && event.syswm.msg->subsystem == SDL_SYSWM_X11) {
                const X11InputNote note = ReadX11Input(event.syswm.msg->msg.x11.event);
                // The keys down come right after the server's word that the box got the keyboard.
                if (note.kind == X11InputNote::Kind::KeysDown && focusCame_)
                    for (unsigned code = 0; code < heldAtFocus_.size(); ++code)
                        heldAtFocus_[code] = ((note.keysDown[code / 8] >> (code % 8)) & 1) != 0;
                // The server's key event comes just before what SDL makes of it; a key event
                // SDL makes up (letting go of the keys as a window loses the keyboard) has none.
                key_ = note.kind == X11InputNote::Kind::Key ? ServerKey{static_cast<int>(note.keycode), note.time}
                                                            : ServerKey{};
            }
            focusCame_ = false;
            break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED && event.window.windowID == box)
                focusCame_ = true;
            break;
        case SDL_KEYDOWN: {
            const size_t scancode = static_cast<size_t>(event.key.keysym.scancode);
            // A server that does not say a repeat as a press alone sends a release and a press of
            // one time, which SDL reports as both where the press had not arrived yet: the key
            // was never let go.
            if (key_.keycode >= 0 && key_.keycode == released_.keycode && key_.time == released_.time) {
                heldAtFocus_[static_cast<size_t>(key_.keycode)] = releasedHeld_;
                if (scancode < heldBefore_.size())
                    heldBefore_[scancode] = releasedHeldBefore_;
            }
            pressActs_ = !(scancode < heldBefore_.size() && heldBefore_[scancode]) &&
                         !(key_.keycode >= 0 && heldAtFocus_[static_cast<size_t>(key_.keycode)]);
            key_ = released_ = {};
            break;
        }
        case SDL_KEYUP: {
            const size_t scancode = static_cast<size_t>(event.key.keysym.scancode);
            released_ = key_;
            releasedHeldBefore_ = scancode < heldBefore_.size() && heldBefore_[scancode];
            if (scancode < heldBefore_.size())
                heldBefore_[scancode] = false;
            // Only the server lets go of a key it said was down.
            releasedHeld_ = key_.keycode >= 0 && heldAtFocus_[static_cast<size_t>(key_.keycode)];
            if (key_.keycode >= 0)
                heldAtFocus_[static_cast<size_t>(key_.keycode)] = false;
            key_ = {};
            break;
        }
        default: break;
        }
    }

    // Whether the key press just noted acts in the box.
    bool PressActs() const { return pressActs_; }

private:
    // A key event as the server said it.
    struct ServerKey {
        int keycode = -1;
        unsigned long time = 0;
    };

    std::vector<bool> heldBefore_; // by SDL's scancode
    std::bitset<256> heldAtFocus_; // by the server's keycode
    ServerKey key_; // the server's key event that SDL reports next
    ServerKey released_; // the last key let go, as the server said it, and whether it was held
    bool releasedHeld_ = false, releasedHeldBefore_ = false;
    bool focusCame_ = false;
    bool pressActs_ = false;
};

// Copies the picture into the box's window.
bool Present(SDL_Window* window, const uint32_t* pixels, int width, int height)
{
    SDL_Surface* target = SDL_GetWindowSurface(window);
    SDL_Surface* picture = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(pixels), width, height, 32,
                                                              width * 4, SDL_PIXELFORMAT_ARGB8888);
    bool shown = target != nullptr && picture != nullptr;
    if (shown) {
        SDL_SetSurfaceBlendMode(picture, SDL_BLENDMODE_NONE);
        shown = SDL_BlitSurface(picture, nullptr, target, nullptr) == 0 && SDL_UpdateWindowSurface(window) == 0;
    }
    if (picture != nullptr)
        SDL_FreeSurface(picture);
    return shown;
}

} // namespace

MessageBoxLayout LayOutMessageBox(const std::u16string& text, const MessageBoxButtons& buttons, double scale,
                                  const WinRect& area, const std::function<double(std::u16string_view)>& measure,
                                  int lineHeight)
{
    MessageBoxLayout layout;
    const int pad = Scaled(scale, 16), gap = Scaled(scale, 8), stripPad = Scaled(scale, 11);
    const int buttonHeight = std::max(Scaled(scale, 26), lineHeight + Scaled(scale, 8));
    const int labelPad = Scaled(scale, 12), minButton = Scaled(scale, 80);
    // A window manager's frame may stand around the box.
    const int frame = Scaled(scale, 8);
    const int maxWidth = std::max(1, area.Width() - 2 * frame), maxHeight = std::max(1, area.Height() - 2 * frame);
    layout.lineHeight = std::max(1, lineHeight);

    std::vector<int> widths;
    int buttonsWidth = 0;
    for (const MessageBoxButton& button : buttons.buttons) {
        const std::u16string label = Utf8ToUtf16(button.label);
        widths.push_back(std::max(minButton, static_cast<int>(std::ceil(measure(label))) + 2 * labelPad));
        buttonsWidth += widths.back() + (widths.size() > 1 ? gap : 0);
    }
    const int textMax = std::max(1, std::min(maxWidth - 2 * pad, Scaled(scale, 520)));
    layout.lines = WrapMessageText(text, textMax, measure);
    const int stripHeight = buttonHeight + 2 * stripPad;
    const size_t room = static_cast<size_t>(std::max(1, (maxHeight - stripHeight - 2 * pad) / layout.lineHeight));
    if (layout.lines.size() > room) {
        layout.lines.resize(room);
        layout.lines.back() += u"\u2026";
    }
    int textWidth = 0;
    for (const std::u16string& line : layout.lines)
        textWidth = std::max(textWidth, static_cast<int>(std::ceil(measure(line))));
    layout.width = std::min(maxWidth, std::max({textWidth + 2 * pad, buttonsWidth + 2 * pad, Scaled(scale, 240)}));
    layout.height = std::min(maxHeight, pad + static_cast<int>(layout.lines.size()) * layout.lineHeight + pad + stripHeight);
    layout.textX = pad;
    layout.textY = pad;
    layout.stripTop = layout.height - stripHeight;
    // Right-aligned in their band, as the desktop's questions show them.
    int x = layout.width - pad - buttonsWidth;
    for (int width : widths) {
        layout.buttons.push_back({x, layout.stripTop + stripPad, width, buttonHeight});
        x += width + gap;
    }
    return layout;
}

SdlMessageBoxResult ShowSdlMessageBox(const std::function<SDL_Window*()>& owner, const std::optional<WinRect>& ownerRect,
                                      const MonitorInfo& monitor, const std::u16string& text,
                                      const std::u16string& caption, uint32_t flags,
                                      const std::function<bool(const SDL_Event&)>& others,
                                      const std::function<int()>& meanwhile)
{
    SdlMessageBoxResult result;
    const MessageBoxButtons set = MessageBoxButtonsFor(flags);
    const double scale = std::max(1.0, (monitor.dpiX + monitor.dpiY) / 192.0);
    const char16_t* familyName = nullptr;
    for (const char16_t* name : kFamilies)
        if (Gdiplus::FontFamily(name).IsAvailable()) {
            familyName = name;
            break;
        }
    if (familyName == nullptr) {
        result.failure = "no font to draw its text";
        return result;
    }
    const Gdiplus::FontFamily family(familyName);
    const Gdiplus::Font font(&family, static_cast<float>(kFontPixels * scale), Gdiplus::FontStyleRegular,
                             Gdiplus::UnitPixel);
    Gdiplus::TextLayout measured = Gdiplus::TextLayout::Make(font, u"", 96);
    if (font.GetLastStatus() != Gdiplus::Ok || !measured.scaledFont) {
        result.failure = "no font to draw its text";
        return result;
    }
    const int lineHeight = static_cast<int>(std::ceil(measured.lineHeight));
    const MessageBoxLayout layout = LayOutMessageBox(
        text, set, scale, monitor.workArea,
        [&](std::u16string_view piece) {
            Gdiplus::TextLayout::Make(measured, font, piece, 96);
            return measured.caret.empty() ? 0.0 : measured.caret.back();
        },
        lineHeight);

    // Centred on the window it is about, else on the work area, and wholly on the work area.
    const WinRect& area = monitor.workArea;
    const WinRect& over = ownerRect ? *ownerRect : area;
    const int x = std::max(area.left, std::min(over.left + (over.Width() - layout.width) / 2, area.right - layout.width));
    const int y = std::max(area.top, std::min(over.top + (over.Height() - layout.height) / 2, area.bottom - layout.height));
    SDL_Window* box = CreateSdlWindow(Utf16ToUtf8(caption).c_str(), x, y, layout.width, layout.height, SDL_WINDOW_HIDDEN);
    if (box == nullptr) {
        result.failure = SDL_GetError();
        return result;
    }
    SDL_Window* ownerNow = owner();
    // The owner as it is now has been shown (a window made again has not yet).
    bool ownerShown = true;
    MarkAsDialog(box, ownerNow != nullptr);
    if (ownerNow != nullptr)
        SDL_SetWindowModalFor(box, ownerNow);
    BoxPainter painter(layout, set, font);
    size_t focused = set.defaultButton;
    int pressed = -1;
    painter.Paint(focused, pressed, scale);
    SDL_ShowWindow(box);
    if (!Present(box, painter.Pixels(), layout.width, layout.height)) {
        result.failure = SDL_GetError();
        DestroySdlWindow(box);
        return result;
    }
    // The keyboard once the box is viewable (a window manager maps its frame after it; until
    // then the server refuses the focus): now, else at its first exposure.
    SDL_RaiseWindow(box);
    bool focusTaken = FocusIfViewable(box);
    const uint32_t id = SDL_GetWindowID(box);
    const unsigned long x11 = X11WindowOf(box);
    bool gone = false;
    const auto answer = [&](int32_t given) {
        result.outcome = SdlMessageBoxResult::Outcome::Answered;
        result.answer = given;
    };
    const auto buttonAt = [&](int px, int py) {
        for (size_t i = 0; i < layout.buttons.size(); ++i) {
            const MessageBoxLayout::Place& b = layout.buttons[i];
            if (px >= b.x && px < b.x + b.width && py >= b.y && py < b.y + b.height)
                return static_cast<int>(i);
        }
        return -1;
    };
    const size_t count = set.buttons.size();
    HeldKeys held;
    result.outcome = SdlMessageBoxResult::Outcome::Failed;
    bool waiting = true;
    while (waiting) {
        SDL_Event event;
        const int limit = meanwhile ? meanwhile() : -1;
        if (limit >= 0) {
            if (!SDL_WaitEventTimeout(&event, limit))
                continue; // the program's next timer is due
        } else if (!SDL_WaitEvent(&event)) {
            result.failure = SDL_GetError();
            break;
        }
        held.Note(event, id);
        if (event.type == SDL_QUIT) {
            others(event);
            result.outcome = SdlMessageBoxResult::Outcome::Ended;
            break;
        }
        if (IsDestroyOf(event, x11)) {
            // Another client destroyed the box: closed, as by the window manager.
            answer(set.ClosedAnswer());
            gone = true;
            break;
        }
        if (event.type == SDL_MOUSEBUTTONDOWN && event.button.windowID != id) {
            // A click on a window the box keeps from input (its owner raised over it by a window
            // manager that does not keep it in front) brings the box back to the front, and
            // where the window manager minimised the box with its owner, both back.
            if (ownerNow != nullptr)
                ShowIfMinimised(ownerNow);
            ShowIfMinimised(box);
            SDL_RaiseWindow(box);
            focusTaken = FocusIfViewable(box);
        }
        if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED &&
            event.window.windowID != id) {
            // Another window of the program took the keyboard (the window manager gave it to the
            // owner made again, or to a window clicked): the box, which no window of the program
            // may answer for, takes it back.
            SDL_RaiseWindow(box);
            focusTaken = FocusIfViewable(box);
        }
        if (others(event)) {
            // The owner made again after another client destroyed it: the box stands over the
            // new window, as it stood over the one destroyed, and again once the window manager
            // has shown the new window (which it may put in front, with the keyboard). A box the
            // window manager minimised with the owner destroyed comes back with the new one.
            if (SDL_Window* const now = owner(); now != ownerNow) {
                ownerNow = now;
                ownerShown = false;
                if (now != nullptr)
                    SDL_SetWindowModalFor(box, now);
                SDL_RaiseWindow(box);
                focusTaken = FocusIfViewable(box);
            } else if (!ownerShown && ownerNow != nullptr && event.type == SDL_WINDOWEVENT &&
                       event.window.event == SDL_WINDOWEVENT_EXPOSED && event.window.windowID == SDL_GetWindowID(ownerNow)) {
                ownerShown = true;
                ShowIfMinimised(box);
                SDL_RaiseWindow(box);
                focusTaken = FocusIfViewable(box);
            }
            continue;
        }
        const size_t before = focused;
        const int pressedBefore = pressed;
        switch (event.type) {
        case SDL_WINDOWEVENT:
            if (event.window.windowID != id)
                break;
            if (event.window.event == SDL_WINDOWEVENT_CLOSE && set.ClosedAnswer() != 0) {
                answer(set.ClosedAnswer());
                waiting = false;
            } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SHOWN) {
                Present(box, painter.Pixels(), layout.width, layout.height);
                if (!focusTaken)
                    focusTaken = FocusIfViewable(box);
            }
            break;
        case SDL_KEYDOWN: {
            // A key held down since before the box had the keyboard answers nothing (a Return that
            // asked the question, or answered a box in front of this one, would answer it).
            if (event.key.windowID != id || !held.PressActs())
                break;
            const SDL_Keycode key = event.key.keysym.sym;
            const bool back = (event.key.keysym.mod & KMOD_SHIFT) != 0;
            if (key == SDLK_RETURN || key == SDLK_KP_ENTER || key == SDLK_SPACE) {
                answer(set.buttons[focused].answer);
                waiting = false;
            } else if (key == SDLK_ESCAPE && set.escapeAnswer != 0) {
                answer(set.escapeAnswer);
                waiting = false;
            } else if ((key == SDLK_TAB && !back) || key == SDLK_RIGHT || key == SDLK_DOWN) {
                focused = (focused + 1) % count;
            } else if ((key == SDLK_TAB && back) || key == SDLK_LEFT || key == SDLK_UP) {
                focused = (focused + count - 1) % count;
            }
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
            if (event.button.windowID == id && event.button.button == SDL_BUTTON_LEFT && (pressed = buttonAt(event.button.x, event.button.y)) >= 0)
                focused = static_cast<size_t>(pressed);
            break;
        case SDL_MOUSEBUTTONUP:
            if (event.button.windowID == id && event.button.button == SDL_BUTTON_LEFT) {
                if (pressed >= 0 && buttonAt(event.button.x, event.button.y) == pressed) {
                    answer(set.buttons[static_cast<size_t>(pressed)].answer);
                    waiting = false;
                }
                pressed = -1;
            }
            break;
        default: break;
        }
        if (waiting && (focused != before || pressed != pressedBefore)) {
            painter.Paint(focused, pressed, scale);
            Present(box, painter.Pixels(), layout.width, layout.height);
        }
    }
    if (gone)
        DestroyGoneWindow(box);
    else
        DestroySdlWindow(box);
    return result;
}

} // namespace Platform::Ui
