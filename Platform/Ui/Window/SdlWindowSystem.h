// The window layer of the program, over SDL2: windows are SDL windows (the window class of the
// first window becomes the X11 class of every window, so the desktop finds the program's main
// window by its identity text, and other programs find it through the per-user window socket
// and ask it to show itself or come to the front), SDL's events become window messages (SdlEventMapping), frames
// reach the window through its surface and are presented a rectangle at a time, and the message
// queue blocks in SDL's event wait until an event, a posted message or the next timer is due,
// never polling; SIGINT and SIGTERM close the program as its window's close does. The windows
// hear of a focus change when SetFocus asks for it, as on Windows, not when the desktop reports
// it, and a key goes to the window that has the focus when it is read. The pointer's grab while a
// button is down follows the window pressed; a grab of another client (a window manager's
// Alt+drag or Alt+F4) is told to the window as WM_CANCELMODE. A message box is the program's own (SdlMessageBox) at the scale of its owner's monitor;
// where it cannot be shown, the desktop's question (zenity) asks, else the answer keeps every
// edit; while it waits the windows beneath still paint. No X error ends the program; a display
// that goes away ends it by its exit status, naming what was not saved. A
// window another client destroys is closed as the window manager's close would close it, in a
// window made again where it refuses: one close at a time, however often it is destroyed while
// its close waits or asks, the window made again drawn whole where it last stood and a question
// over it standing over the new window. A monitor's DPI is SDL's, else the desktop's Xft.dpi. All
// calls but PostMessage and PostQuitMessage belong to the thread that made
// the object, which is the thread of SDL's video.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Ui/Window/SdlEventMapping.h"
#include "Platform/Ui/Window/TerminationSignals.h"
#include "Platform/Ui/Window/WindowSystemBase.h"
#include "Platform/Ui/Window/X11Input.h"

namespace Platform::Win32 {
class TopLevelWindowAnnouncement;
}

namespace Platform::Ui {

// A request of another program to show or raise a window of the identity class (not a Windows
// message): wParam 0 show with the command in lParam, 1 bring to the front.
constexpr uint32_t kWindowRequestMessage = 0x7FFF0002;
// Data another program handed to a window of the identity class is waiting: dispatching it
// sends the window WM_COPYDATA with the oldest waiting data (not a Windows message).
constexpr uint32_t kCopyDataWaitingMessage = 0x7FFF0003;
// Data of other programs that may wait for the UI thread at once; more is refused.
constexpr size_t kMaxWaitingCopyData = 16;

// The exit status of a program whose display went away while it ran (its X server ended, or
// the connection broke): it ends at once, saying so and naming what it had not saved on stderr.
constexpr int kDisplayLostExitStatus = 1;

class SdlWindowSystem : public WindowSystemBase {
public:
    // Starts SDL's video with the X11 window class set to identityClass.
    explicit SdlWindowSystem(const std::string& identityClass);
    ~SdlWindowSystem() override;
    SdlWindowSystem(const SdlWindowSystem&) = delete;
    SdlWindowSystem& operator=(const SdlWindowSystem&) = delete;

    // false when SDL's video could not start (no display).
    bool IsAvailable() const { return available_; }
    // Where video could not start: the display DISPLAY names and why it cannot be used (not set,
    // no X server answers there, the server refused this program), for the program to say.
    std::string WhyUnavailable() const;

    WindowHandle CreateWindow(const WindowCreateParams& params, WindowProcedure* procedure) override;
    bool SetWindowText(WindowHandle window, const std::u16string& text) override;
    bool GetWindowRect(WindowHandle window, WinRect& rect) const override;
    bool GetClientRect(WindowHandle window, WinRect& rect) const override;
    bool SetWindowRect(WindowHandle window, const WinRect& rect) override;
    bool ShowWindow(WindowHandle window, int32_t command) override;
    bool IsVisible(WindowHandle window) const override;
    int32_t GetShowState(WindowHandle window) const override;
    bool BringToTop(WindowHandle window) override;
    bool SetTopMost(WindowHandle window, bool topMost) override;
    DeviceContext* BeginPaint(WindowHandle window) override;
    void EndPaint(WindowHandle window) override;
    WindowHandle SetFocus(WindowHandle window) override;
    WindowHandle GetFocus() const override;
    WindowHandle GetActiveWindow() const override;
    WindowHandle GetForegroundWindow() const override;
    WindowHandle WindowFromPoint(WinPoint point) const override;
    WinPoint GetCursorPos() const override;
    bool SetCursorPos(WinPoint point) override;
    bool IsKeyDown(uint32_t virtualKey) const override;
    CursorHandle GetSystemCursor(SystemCursor cursor) override;
    CursorHandle CreateCursor(const uint32_t* pixels, int32_t width, int32_t height, int32_t hotX,
                              int32_t hotY) override;
    void SetCursor(CursorHandle cursor) override;
    CursorHandle GetCurrentCursor() const override { return currentCursor_; }
    void ShowCursor(bool show) override;
    WinRect GetVirtualScreen() const override;
    MonitorInfo MonitorFromRect(const WinRect& rect) const override;
    MonitorInfo GetPrimaryMonitor() const override;
    bool GetMessage(Message& message) override;
    bool PeekMessage(Message& message, bool remove) override;
    // Carries out other programs' show and raise requests; the rest reach the window procedure.
    LRESULT DispatchMessage(const Message& message) override;
    int32_t MessageBox(WindowHandle owner, const std::u16string& text, const std::u16string& caption,
                       uint32_t flags) override;
    // The composition SDL's text editing reported last (the keyboard's: one for all windows).
    void GetComposition(WindowHandle window, std::u16string& text, int32_t& caret) const override;
    // SDL tells the input method the place while the window has the keyboard, and again when it
    // gets it.
    void SetCompositionCaret(WindowHandle window, const WinRect& caret) override;
    // Once SIGTERM or SIGINT has arrived.
    bool IsEnding() const override { return TerminationSignals::Requested(); }
    void NoteDialogProcess(pid_t process) override { TerminationSignals::NoteDialogProcess(process); }
    void NoteUnsavedWork(const std::string& lines) override { TerminationSignals::NoteUnsavedWork(lines); }
    void NoteClosing(WindowHandle window, bool deciding) override;

private:
    struct Window;
    Window* Find(WindowHandle window) const;
    WindowHandle FromSdl(uint32_t windowId) const;
    WindowHandle FromX11(unsigned long x11Window) const;
    void Handle(const SDL_Event& event);
    // Once the window manager's frame of a window placed before it was known is known: the
    // window's inside, or its frame, where it was placed, and the frame on the work area where
    // the rectangle was.
    void PlaceFrame(WindowHandle window);
    // Asks the window manager for a new window's frame before it is shown, and places the
    // window by it where it answers.
    void LearnFrame(WindowHandle window);
    // The frame of a window placed at `placed` (its inside, or its frame) moved onto the work
    // area where `placed` lies on it.
    WinRect FrameOnWorkArea(const WinRect& frame, const WinRect& placed) const;
    // The server's own event, just before SDL's events of it.
    void HandleX11(const SDL_SysWMmsg& message);
    // Another client destroyed the window: it is asked to close, in a window made again.
    void ReplaceDestroyedWindow(WindowHandle window);
    // Sends WM_PAINT to the windows with something to paint (while a message box waits).
    void PaintWaiting();
    void PumpSdl();
    void AnswerIdleQuestions();
    void TellCompositionCaret(const Window& window);
    // Tells the window manager the smallest and largest size of a resizable window, as the
    // window answers WM_GETMINMAXINFO.
    void TellSizeLimits(WindowHandle window);
    // The window's answer to WM_GETMINMAXINFO; false when it went meanwhile.
    bool AskSizeLimits(WindowHandle window, MinMaxInfo& info);
    // The monitor's rectangles and DPI: SDL's, else the desktop's Xft.dpi where the display
    // reports no physical size.
    MonitorInfo Display(int index) const;
    // Tells the window losing the keyboard focus and the one gaining it (WM_KILLFOCUS, then
    // WM_SETFOCUS), unless the focus is there already.
    void ChangeFocus(WindowHandle to);

    // Makes the window's X11 identity known to the layers that draw into it directly (OpenGL).
    static void EnterNativeWindow(WindowHandle window, SDL_Window* sdl);
    void WindowGoing(WindowHandle window) override;
    void WindowGone(WindowHandle window, WindowRecord& record) override;
    WinPoint ClientOrigin(const WindowRecord& record) const override;
    void CaptureChanged(WindowHandle window) override;
    void IconChanged(WindowHandle window, WindowRecord& record, const uint32_t* pixels, int32_t width,
                     int32_t height) override;
    bool WakeQueue() override;
    bool TakeInput(Message& message, bool remove) override;
    // On the announcement's thread: keeps the data for the UI thread; false when too much waits.
    bool QueueCopyData(WindowHandle window, uint32_t kind, std::vector<uint8_t> bytes);
    void DeliverCopyData(WindowHandle window);

    struct WaitingCopyData {
        WindowHandle window;
        uint32_t kind;
        std::vector<uint8_t> bytes;
    };
    std::mutex copyDataLock_;
    std::deque<WaitingCopyData> copyData_; // guarded by copyDataLock_

    bool available_ = false;
    std::string identityClass_;
    std::map<WindowHandle, std::unique_ptr<Platform::Win32::TopLevelWindowAnnouncement>> announcements_;
    CursorHandle currentCursor_ = nullptr;
    std::map<SystemCursor, SDL_Cursor*> systemCursors_;
    std::vector<SDL_Cursor*> createdCursors_;
    SdlEventMapping mapping_;
    std::deque<Message> input_; // translated SDL events, UI thread only
    std::vector<Message> scratch_;
    uint32_t wakeEvent_ = 0;
    // SIGINT and SIGTERM close the first top-level window (SDL_QUIT), even while the loop waits.
    std::optional<TerminationSignals> termination_;
    DroppedFiles dropping_;
    // Xft.dpi of the display's resources (what xrdb sets), 0 when it has none.
    uint32_t resourceDpi_ = 0;
    // SDL's video runs on X11: every key the server sends comes with the server's own event.
    bool x11_ = false;
    // The window the windows were last told has the keyboard focus.
    WindowHandle focus_ = nullptr;
    // The server's last button release, for SDL's report of it when SDL lost its window.
    X11InputNote lastRelease_;
    // Questions of a test's hand whether everything before them was handled: answered when the
    // queue next waits for input, or at once while a message box (which handles its events as
    // they come) waits.
    std::vector<X11InputNote> idleQuestions_;
    int messageBoxes_ = 0;
};

} // namespace Platform::Ui
