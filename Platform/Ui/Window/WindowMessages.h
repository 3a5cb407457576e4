// The window messages, codes and records that the framework's windows exchange with the window
// layer, with the numbers and meanings Win32 gives them (declared here by us, for the messages
// our windows use).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Platform::Ui {

using WindowHandle = void*;
using CursorHandle = void*;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

struct WinPoint {
    int32_t x = 0;
    int32_t y = 0;
    friend bool operator==(const WinPoint&, const WinPoint&) = default;
};

// Edges, right and bottom exclusive.
struct WinRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    bool Contains(WinPoint p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    bool Inside(const WinRect& outer) const
    {
        return left >= outer.left && top >= outer.top && right <= outer.right && bottom <= outer.bottom;
    }
    friend bool operator==(const WinRect&, const WinRect&) = default;
};

WinRect UnionRect(const WinRect& a, const WinRect& b);

struct Message {
    WindowHandle window = nullptr;
    uint32_t message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

constexpr uint32_t WM_NULL = 0x0000;
constexpr uint32_t WM_CREATE = 0x0001;
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_MOVE = 0x0003;
constexpr uint32_t WM_SIZE = 0x0005;
constexpr uint32_t WM_SETFOCUS = 0x0007;
constexpr uint32_t WM_KILLFOCUS = 0x0008;
constexpr uint32_t WM_PAINT = 0x000F;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_ERASEBKGND = 0x0014;
constexpr uint32_t WM_CANCELMODE = 0x001F;
constexpr uint32_t WM_GETMINMAXINFO = 0x0024;
constexpr uint32_t WM_ENTERIDLE = 0x0121;
constexpr uint32_t WM_COPYDATA = 0x004A;
constexpr uint32_t WM_POWERBROADCAST = 0x0218;
constexpr uint32_t WM_DISPLAYCHANGE = 0x007E;
constexpr uint32_t WM_NCLBUTTONDOWN = 0x00A1;
constexpr uint32_t WM_NCRBUTTONDOWN = 0x00A4;
constexpr uint32_t WM_NCMBUTTONDOWN = 0x00A7;
constexpr uint32_t WM_KEYDOWN = 0x0100;
constexpr uint32_t WM_KEYUP = 0x0101;
constexpr uint32_t WM_CHAR = 0x0102;
constexpr uint32_t WM_SYSKEYDOWN = 0x0104;
constexpr uint32_t WM_SYSKEYUP = 0x0105;
constexpr uint32_t WM_SYSCHAR = 0x0106;
constexpr uint32_t WM_IME_STARTCOMPOSITION = 0x010D;
constexpr uint32_t WM_IME_ENDCOMPOSITION = 0x010E;
constexpr uint32_t WM_IME_COMPOSITION = 0x010F;
constexpr uint32_t WM_SYSCOMMAND = 0x0112;
constexpr uint32_t WM_TIMER = 0x0113;
constexpr uint32_t WM_MOUSEMOVE = 0x0200;
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;
constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr uint32_t WM_RBUTTONUP = 0x0205;
constexpr uint32_t WM_RBUTTONDBLCLK = 0x0206;
constexpr uint32_t WM_MBUTTONDOWN = 0x0207;
constexpr uint32_t WM_MBUTTONUP = 0x0208;
constexpr uint32_t WM_MBUTTONDBLCLK = 0x0209;
constexpr uint32_t WM_MOUSEWHEEL = 0x020A;
constexpr uint32_t WM_MOUSEHWHEEL = 0x020E;
constexpr uint32_t WM_SIZING = 0x0214;
constexpr uint32_t WM_CAPTURECHANGED = 0x0215;
constexpr uint32_t WM_DROPFILES = 0x0233;
constexpr uint32_t WM_DPICHANGED = 0x02E0;
constexpr uint32_t WM_DESTROYCLIPBOARD = 0x0307;
constexpr uint32_t WM_RENDERFORMAT = 0x0305;
constexpr uint32_t WM_RENDERALLFORMATS = 0x0306;
constexpr uint32_t WM_KICKIDLE = 0x036A; // MFC's idle step of a modal loop
constexpr uint32_t WM_USER = 0x0400;

constexpr uint32_t MSGF_DIALOGBOX = 0;
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr WPARAM SIZE_MAXIMIZED = 2;

constexpr int32_t SW_HIDE_COMMAND = 0;
constexpr int32_t SW_SHOWNORMAL_COMMAND = 1;
constexpr int32_t SW_SHOWMINIMIZED_COMMAND = 2;
constexpr int32_t SW_SHOWMAXIMIZED_COMMAND = 3;
constexpr int32_t SW_SHOWNOACTIVATE_COMMAND = 4;
constexpr int32_t SW_SHOW_COMMAND = 5;

// Mouse-message key flags (wParam of mouse messages).
constexpr uint32_t MK_LBUTTON = 0x0001;
constexpr uint32_t MK_RBUTTON = 0x0002;
constexpr uint32_t MK_SHIFT = 0x0004;
constexpr uint32_t MK_CONTROL = 0x0008;
constexpr uint32_t MK_MBUTTON = 0x0010;

// Window styles the framework uses.
constexpr uint32_t WS_POPUP = 0x80000000;
constexpr uint32_t WS_CHILD = 0x40000000;
constexpr uint32_t WS_VISIBLE = 0x10000000;
constexpr uint32_t WS_CLIPSIBLINGS = 0x04000000;
constexpr uint32_t WS_CLIPCHILDREN = 0x02000000;
constexpr uint32_t WS_CAPTION = 0x00C00000;
constexpr uint32_t WS_THICKFRAME = 0x00040000;
constexpr uint32_t WS_SYSMENU = 0x00080000;
constexpr uint32_t WS_MINIMIZEBOX = 0x00020000;
constexpr uint32_t WS_MAXIMIZEBOX = 0x00010000;
constexpr uint32_t WS_EX_DLGMODALFRAME = 0x00000001;
constexpr uint32_t WS_EX_LAYERED = 0x00080000;

// Virtual keys of the mouse buttons and modifiers.
constexpr uint32_t VK_LBUTTON = 0x01;
constexpr uint32_t VK_RBUTTON = 0x02;
constexpr uint32_t VK_MBUTTON = 0x04;
constexpr uint32_t VK_SHIFT = 0x10;
constexpr uint32_t VK_CONTROL = 0x11;
constexpr uint32_t VK_MENU = 0x12;
constexpr uint32_t VK_LWIN = 0x5B;
constexpr uint32_t VK_RWIN = 0x5C;
constexpr uint32_t VK_LSHIFT = 0xA0;
constexpr uint32_t VK_RSHIFT = 0xA1;
constexpr uint32_t VK_LCONTROL = 0xA2;
constexpr uint32_t VK_RCONTROL = 0xA3;
constexpr uint32_t VK_LMENU = 0xA4;
constexpr uint32_t VK_RMENU = 0xA5;

// A key message's flags word is the high word of its lParam.
constexpr uint32_t KF_ALTDOWN = 0x2000;
constexpr uint32_t KF_REPEAT = 0x4000;

inline constexpr WPARAM MakeWParam(uint32_t low, uint32_t high) { return (low & 0xFFFF) | ((high & 0xFFFF) << 16); }
inline constexpr LPARAM MakeLParam(int32_t low, int32_t high)
{
    return static_cast<LPARAM>(static_cast<int32_t>((static_cast<uint32_t>(low) & 0xFFFF) |
                                                    ((static_cast<uint32_t>(high) & 0xFFFF) << 16)));
}
// Signed coordinates of a mouse message's lParam.
inline constexpr int32_t LParamX(LPARAM l) { return static_cast<int16_t>(l & 0xFFFF); }
inline constexpr int32_t LParamY(LPARAM l) { return static_cast<int16_t>((l >> 16) & 0xFFFF); }
inline constexpr uint32_t LowWord(uintptr_t v) { return static_cast<uint32_t>(v & 0xFFFF); }
inline constexpr uint32_t HighWord(uintptr_t v) { return static_cast<uint32_t>((v >> 16) & 0xFFFF); }

// WM_COPYDATA's record: the sender's data kind, the byte count and the bytes.
struct CopyDataRecord {
    uintptr_t kind = 0;
    uint32_t byteCount = 0;
    const void* data = nullptr;
};

// WM_DROPFILES's record (lParam): files dropped on the window at a screen point. Desktops that
// report no drag before the drop deliver the whole drag at once this way.
struct DroppedFiles {
    std::vector<std::u16string> files;
    WinPoint screenPoint{};
};

constexpr WPARAM WMSZ_BOTTOMRIGHT = 8;

// WM_GETMINMAXINFO's record (lParam): the window's smallest and largest size while it is sized,
// window rectangles (frame included); the window lowers the largest and raises the smallest as
// its content needs. Fields the window leaves alone keep the desktop's defaults.
struct MinMaxInfo {
    WinPoint reserved{};
    WinPoint maxSize{};
    WinPoint maxPosition{};
    WinPoint minTrackSize{};
    WinPoint maxTrackSize{};
};

// WM_IME_COMPOSITION's lParam: what changed in the input method's composition (the text being
// composed, its caret), which the window reads with WindowSystem::GetComposition.
constexpr LPARAM GCS_COMPSTR = 0x0008;
constexpr LPARAM GCS_CURSORPOS = 0x0080;

} // namespace Platform::Ui
