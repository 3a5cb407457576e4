// The native-window seam: what the framework's windows ask of the desktop (windows with
// rectangles and z-order, focus, activation and capture, the pointer and the physical key
// state, monitors, timers, the message queue, painting, cursors, message boxes). Two back ends
// implement it: HeadlessWindowSystem, whose state a test scripts, and SdlWindowSystem for the
// program. All calls come from the UI thread, except PostMessage and PostThreadQuit, which any
// thread may call.
#pragma once

#include <cstdint>
#include <string>

#include <sys/types.h>

#include "Platform/Ui/DeviceContext/DeviceContext.h"
#include "Platform/Ui/Window/WindowMessages.h"

namespace Platform::Ui {

// The receiver of a window's messages.
class WindowProcedure {
public:
    virtual LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) = 0;

protected:
    ~WindowProcedure() = default;
};

struct WindowClassInfo {
    std::string name;
    bool doubleClicks = true;
    CursorHandle cursor = nullptr;
};

struct WindowCreateParams {
    std::string className;
    std::u16string title;
    uint32_t style = 0;
    uint32_t exStyle = 0;
    WinRect rect{}; // the window rectangle, screen coordinates
    WindowHandle parent = nullptr;
};

struct MonitorInfo {
    WinRect rect{};
    WinRect workArea{};
    uint32_t dpiX = 96;
    uint32_t dpiY = 96;
};

enum class SystemCursor { Arrow, IBeam, Wait, Cross, UpArrow, SizeAll, SizeNWSE, SizeNESW, SizeWE, SizeNS, No, Hand, AppStarting, Help };

// Message box flags (MB_ICONERROR) and answers (IDOK) as Win32 numbers them: the button set in
// the low four bits, the icon in the next four, the default button (first, second, third) in
// the four after.
constexpr uint32_t MB_OK = 0x0;
constexpr uint32_t MB_OKCANCEL = 0x1;
constexpr uint32_t MB_ABORTRETRYIGNORE = 0x2;
constexpr uint32_t MB_YESNOCANCEL = 0x3;
constexpr uint32_t MB_YESNO = 0x4;
constexpr uint32_t MB_RETRYCANCEL = 0x5;
constexpr uint32_t MB_TYPEMASK = 0xF;
constexpr uint32_t MB_ICONERROR = 0x10;
constexpr uint32_t MB_ICONQUESTION = 0x20;
constexpr uint32_t MB_ICONWARNING = 0x30;
constexpr uint32_t MB_ICONINFORMATION = 0x40;
constexpr uint32_t MB_ICONMASK = 0xF0;
constexpr uint32_t MB_DEFBUTTON1 = 0x000;
constexpr uint32_t MB_DEFBUTTON2 = 0x100;
constexpr uint32_t MB_DEFBUTTON3 = 0x200;
constexpr uint32_t MB_DEFMASK = 0xF00;
constexpr int32_t IDOK = 1;
constexpr int32_t IDCANCEL = 2;
constexpr int32_t IDABORT = 3;
constexpr int32_t IDRETRY = 4;
constexpr int32_t IDIGNORE = 5;
constexpr int32_t IDYES = 6;
constexpr int32_t IDNO = 7;

class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // Windows. A class is registered once; creating a window of an unknown class fails (null).
    virtual bool IsClassRegistered(const std::string& name) const = 0;
    virtual bool RegisterClass(const WindowClassInfo& info) = 0;
    // WM_CREATE reaches the procedure before this returns; then WM_SIZE and WM_MOVE.
    virtual WindowHandle CreateWindow(const WindowCreateParams& params, WindowProcedure* procedure) = 0;
    // Sends WM_DESTROY; the handle is invalid afterwards. false for an unknown handle.
    virtual bool DestroyWindow(WindowHandle window) = 0;
    virtual bool IsWindow(WindowHandle window) const = 0;
    virtual std::string GetClassName(WindowHandle window) const = 0;
    virtual bool SetWindowText(WindowHandle window, const std::u16string& text) = 0;
    virtual std::u16string GetWindowText(WindowHandle window) const = 0;
    virtual WindowHandle GetParent(WindowHandle window) const = 0;
    virtual uint32_t GetStyle(WindowHandle window) const = 0;
    // The window's icon (WM_SETICON): straight-alpha 0xAARRGGBB pixels, copied; false for an
    // unknown handle or an empty image.
    virtual bool SetWindowIcon(WindowHandle window, const uint32_t* pixels, int32_t width, int32_t height) = 0;
    // The size of the icon the window was given last; 0 x 0 when it has none.
    virtual void GetWindowIconSize(WindowHandle window, int32_t& width, int32_t& height) const = 0;

    // Geometry: the window rectangle in screen coordinates, the client rectangle from (0, 0).
    virtual bool GetWindowRect(WindowHandle window, WinRect& rect) const = 0;
    virtual bool GetClientRect(WindowHandle window, WinRect& rect) const = 0;
    virtual WinPoint ClientToScreen(WindowHandle window, WinPoint point) const = 0;
    virtual WinPoint ScreenToClient(WindowHandle window, WinPoint point) const = 0;
    // Moves and sizes the window (screen coordinates); WM_MOVE and WM_SIZE follow as needed.
    virtual bool SetWindowRect(WindowHandle window, const WinRect& rect) = 0;
    // Returns whether the window was visible before.
    virtual bool ShowWindow(WindowHandle window, int32_t command) = 0;
    virtual bool IsVisible(WindowHandle window) const = 0;
    // SW_SHOWNORMAL, SW_SHOWMINIMIZED or SW_SHOWMAXIMIZED.
    virtual int32_t GetShowState(WindowHandle window) const = 0;
    // The rectangle the window has when restored.
    virtual WinRect GetNormalRect(WindowHandle window) const = 0;
    virtual bool EnableWindow(WindowHandle window, bool enable) = 0;
    virtual bool IsWindowEnabled(WindowHandle window) const = 0;
    virtual bool BringToTop(WindowHandle window) = 0;
    virtual bool SetTopMost(WindowHandle window, bool topMost) = 0;

    // Painting: the update region is kept as its bounding rectangle.
    virtual void InvalidateRect(WindowHandle window, const WinRect* rect, bool erase) = 0;
    virtual bool GetUpdateRect(WindowHandle window, WinRect& rect) const = 0;
    virtual void ValidateRect(WindowHandle window) = 0;
    // Sends WM_PAINT at once when the update region is not empty; false when the system refuses.
    virtual bool UpdateWindow(WindowHandle window) = 0;
    // The device context of a repaint, valid until EndPaint.
    virtual DeviceContext* BeginPaint(WindowHandle window) = 0;
    virtual void EndPaint(WindowHandle window) = 0;

    // Focus, activation, capture.
    virtual WindowHandle SetFocus(WindowHandle window) = 0;
    virtual WindowHandle GetFocus() const = 0;
    virtual WindowHandle GetActiveWindow() const = 0;
    virtual WindowHandle GetForegroundWindow() const = 0;
    // Sends WM_CAPTURECHANGED (lParam: the new owner) to the window that loses the capture.
    virtual WindowHandle SetCapture(WindowHandle window) = 0;
    virtual bool ReleaseCapture() = 0;
    virtual WindowHandle GetCapture() const = 0;
    // The topmost visible window at a screen point, or null.
    virtual WindowHandle WindowFromPoint(WinPoint point) const = 0;

    // The pointer and the physical key state (virtual keys, mouse buttons included).
    virtual WinPoint GetCursorPos() const = 0;
    virtual bool SetCursorPos(WinPoint point) = 0;
    virtual bool IsKeyDown(uint32_t virtualKey) const = 0;
    virtual CursorHandle GetSystemCursor(SystemCursor cursor) = 0;
    // An authored cursor: straight-alpha 0xAARRGGBB pixels with a hot spot. Null on failure.
    virtual CursorHandle CreateCursor(const uint32_t* pixels, int32_t width, int32_t height, int32_t hotX,
                                      int32_t hotY) = 0;
    virtual void SetCursor(CursorHandle cursor) = 0;
    virtual CursorHandle GetCurrentCursor() const = 0;
    virtual void ShowCursor(bool show) = 0;

    // Monitors.
    virtual WinRect GetVirtualScreen() const = 0;
    // The monitor holding most of the rectangle, else the nearest.
    virtual MonitorInfo MonitorFromRect(const WinRect& rect) const = 0;
    virtual MonitorInfo GetPrimaryMonitor() const = 0;

    // Timers: WM_TIMER with the id every period, on the project clock.
    virtual bool SetTimer(WindowHandle window, uintptr_t id, uint32_t milliseconds) = 0;
    virtual bool KillTimer(WindowHandle window, uintptr_t id) = 0;

    // The message queue of the UI thread. Retrieval order: posted and input messages, then
    // WM_PAINT for a window with an update region, then due timers; otherwise GetMessage blocks.
    virtual bool PostMessage(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM lParam) = 0;
    virtual LRESULT SendMessage(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM lParam) = 0;
    virtual void PostQuitMessage(int32_t exitCode) = 0;
    // false for WM_QUIT (its exit code in wParam).
    virtual bool GetMessage(Message& message) = 0;
    virtual bool PeekMessage(Message& message, bool remove) = 0;
    virtual LRESULT DispatchMessage(const Message& message) = 0;
    // What the default window procedure does with a message.
    virtual LRESULT DefWindowProc(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM lParam) = 0;

    // The input method's composition in the window (what ImmGetCompositionString answers): the
    // text being composed, not yet typed, and its caret in UTF-16 units; empty outside one.
    // WM_IME_STARTCOMPOSITION, WM_IME_COMPOSITION and WM_IME_ENDCOMPOSITION announce it; what
    // the input method commits arrives as characters (WM_CHAR). text keeps its room.
    virtual void GetComposition(WindowHandle window, std::u16string& text, int32_t& caret) const
    {
        (void)window;
        text.clear();
        caret = 0;
    }
    // Where the window's text caret is (client coordinates), so that the input method shows
    // what it composes and chooses from beside it (ImmSetCompositionWindow).
    virtual void SetCompositionCaret(WindowHandle window, const WinRect& caret)
    {
        (void)window;
        (void)caret;
    }

    virtual int32_t MessageBox(WindowHandle owner, const std::u16string& text, const std::u16string& caption,
                               uint32_t flags) = 0;
    // Whether the session is ending the program (a termination signal arrived, as at a logout):
    // from then on the program asks nothing, writes nothing it was not told to and waits for
    // nobody. Never false again once true.
    virtual bool IsEnding() const = 0;
    // A program that shows a dialog for this one (a file chooser) while the UI thread waits for
    // it (0 once it ended): the end of the session ends it too, so that the wait ends.
    virtual void NoteDialogProcess(pid_t process) { (void)process; }
    // What the program would lose if the session ended it before it could end in order (lines for
    // stderr, empty for nothing), kept current as its unsaved work changes.
    virtual void NoteUnsavedWork(const std::string& lines) { (void)lines; }
    // The program decides whether the window closes (for the window's own close or the program's
    // end; it may ask the user about what the window holds), until told that it no longer does.
    // Meanwhile another program's destruction of the window asks for no close of it: that close
    // would only ask the same question again.
    virtual void NoteClosing(WindowHandle window, bool deciding)
    {
        (void)window;
        (void)deciding;
    }
};

} // namespace Platform::Ui
