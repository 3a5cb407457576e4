// The window layer for tests: the desktop is a scripted model (windows with rectangles and frame
// sizes, z-order, active, foreground and focus window, capture owner, physical key and button
// state, the cursor, monitors with work areas and DPI), the message queue keeps the Windows
// order (posted and input messages, then paint, then timers), and timers run on the project
// clock. When the queue is empty, GetMessage runs the test's idle script; on the virtual clock
// it then advances to the next timer, and with nothing left at all it answers WM_QUIT (so a
// loop under test can never hang), counting it in StarvedQuits.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "Platform/Ui/Window/WindowSystemBase.h"

namespace Platform::Ui {

class HeadlessWindowSystem : public WindowSystemBase {
public:
    HeadlessWindowSystem();
    ~HeadlessWindowSystem() override;

    // Scripting.
    struct Frame {
        int32_t left = 0, top = 0, right = 0, bottom = 0;
    };
    // A window with a caption gets an 8-pixel frame and a 31-pixel title by default.
    void SetFrame(WindowHandle window, const Frame& frame);
    // The frame that windows with a caption made from now on get (none: the desktop of an X
    // server without a window manager, where a window is all client area).
    void SetCaptionFrame(const Frame& frame) { captionFrame_ = frame; }
    void SetKeyDown(uint32_t virtualKey, bool down);
    // The input method composes text in the window (empty ends the composition): what
    // GetComposition answers from now on, announced with the composition messages (posted).
    void SetComposition(WindowHandle window, const std::u16string& text, int32_t caret);
    // Where the window said its text caret is last; none before it said.
    std::optional<WinRect> GetCompositionCaret(WindowHandle window) const;
    // A tiling window manager gives the window this rectangle and keeps it, whatever size the
    // program asks for from then on.
    void TileWindow(WindowHandle window, const WinRect& rect);
    void MoveCursor(WinPoint point) { cursor_ = point; }
    void SetForegroundWindow(WindowHandle window) { foreground_ = window; }
    void SetActiveWindow(WindowHandle window) { active_ = window; }
    void SetMonitors(std::vector<MonitorInfo> monitors) { monitors_ = std::move(monitors); }
    // Runs when GetMessage finds nothing; returns false when it has nothing more to do.
    void SetIdleScript(std::function<bool()> script) { idleScript_ = std::move(script); }
    void SetMessageBoxAnswer(int32_t answer) { messageBoxAnswer_ = answer; }
    // Answers for the next message boxes, in order; once used up, the answer above.
    void QueueMessageBoxAnswer(int32_t answer) { queuedAnswers_.push_back(answer); }
    size_t GetQueuedMessageBoxAnswers() const { return queuedAnswers_.size(); }
    void SetUpdateRefused(bool refused) { updateRefused_ = refused; }
    // The session ends the program from now on (what a termination signal does on the desktop).
    void SetEnding() { ending_ = true; }
    struct MessageBoxCall {
        std::u16string text;
        std::u16string caption;
        uint32_t flags;
        WindowHandle owner; // the window the box stands over
    };
    const std::vector<MessageBoxCall>& GetMessageBoxes() const { return messageBoxes_; }
    // The pixels that reached the window's screen (every paint's device context).
    OffscreenDeviceContext* GetScreen(WindowHandle window);
    std::vector<WindowHandle> GetZOrder() const { return zOrder_; }
    size_t GetStarvedQuits() const { return starvedQuits_; }
    size_t GetPendingPostedCount() const { return PostedCount(); }

    WindowHandle CreateWindow(const WindowCreateParams& params, WindowProcedure* procedure) override;
    bool GetWindowRect(WindowHandle window, WinRect& rect) const override;
    bool GetClientRect(WindowHandle window, WinRect& rect) const override;
    bool SetWindowRect(WindowHandle window, const WinRect& rect) override;
    bool ShowWindow(WindowHandle window, int32_t command) override;
    bool IsVisible(WindowHandle window) const override;
    int32_t GetShowState(WindowHandle window) const override;
    bool BringToTop(WindowHandle window) override;
    bool SetTopMost(WindowHandle window, bool topMost) override;
    // false while the test has the system refuse updates.
    bool UpdateWindow(WindowHandle window) override;
    DeviceContext* BeginPaint(WindowHandle window) override;
    void EndPaint(WindowHandle window) override;
    WindowHandle SetFocus(WindowHandle window) override;
    WindowHandle GetFocus() const override { return focus_; }
    WindowHandle GetActiveWindow() const override { return active_; }
    WindowHandle GetForegroundWindow() const override { return foreground_; }
    WindowHandle WindowFromPoint(WinPoint point) const override;
    WinPoint GetCursorPos() const override { return cursor_; }
    bool SetCursorPos(WinPoint point) override;
    bool IsKeyDown(uint32_t virtualKey) const override;
    CursorHandle GetSystemCursor(SystemCursor cursor) override;
    CursorHandle CreateCursor(const uint32_t* pixels, int32_t width, int32_t height, int32_t hotX,
                              int32_t hotY) override;
    void SetCursor(CursorHandle cursor) override { currentCursor_ = cursor; }
    CursorHandle GetCurrentCursor() const override { return currentCursor_; }
    void ShowCursor(bool show) override { cursorShown_ = show; }
    WinRect GetVirtualScreen() const override;
    MonitorInfo MonitorFromRect(const WinRect& rect) const override;
    MonitorInfo GetPrimaryMonitor() const override;
    bool GetMessage(Message& message) override;
    bool PeekMessage(Message& message, bool remove) override;
    int32_t MessageBox(WindowHandle owner, const std::u16string& text, const std::u16string& caption,
                       uint32_t flags) override;
    bool IsEnding() const override { return ending_; }
    void GetComposition(WindowHandle window, std::u16string& text, int32_t& caret) const override;
    void SetCompositionCaret(WindowHandle window, const WinRect& caret) override { compositionCarets_[window] = caret; }

private:
    struct Window;
    Window* Find(WindowHandle window) const;
    Frame FrameOf(const Window& w) const;
    WinRect ClientScreenRect(const Window& w) const;
    void Resized(Window& w, WPARAM type, const WinRect& old);

    void WindowAdded(WindowHandle window, WindowRecord& record) override;
    void WindowGoing(WindowHandle window) override;
    void WindowGone(WindowHandle window, WindowRecord& record) override;
    WinPoint ClientOrigin(const WindowRecord& record) const override;
    bool WakeQueue() override;
    WindowHandle NextToPaint() const override;

    Frame captionFrame_{8, 31, 8, 8};
    std::vector<WindowHandle> zOrder_; // front first
    WindowHandle active_ = nullptr;
    WindowHandle foreground_ = nullptr;
    WindowHandle focus_ = nullptr;
    std::set<uint32_t> keysDown_;
    WinPoint cursor_{};
    CursorHandle currentCursor_ = nullptr;
    bool cursorShown_ = true;
    std::vector<std::unique_ptr<int>> cursors_;
    std::map<SystemCursor, CursorHandle> systemCursors_;
    std::vector<MonitorInfo> monitors_;
    std::function<bool()> idleScript_;
    int32_t messageBoxAnswer_ = IDOK;
    std::deque<int32_t> queuedAnswers_;
    std::vector<MessageBoxCall> messageBoxes_;
    bool updateRefused_ = false;
    std::u16string composition_;
    int32_t compositionCaret_ = 0;
    std::map<WindowHandle, WinRect> compositionCarets_;
    std::set<WindowHandle> tiled_;
    bool ending_ = false;
    size_t starvedQuits_ = 0;
    std::condition_variable queueChanged_;
};

} // namespace Platform::Ui
