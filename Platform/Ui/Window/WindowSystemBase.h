// The window bookkeeping both window back ends share: the registered classes, the table of
// windows (class, title, style, parent, procedure, enabled state, restored rectangle, update
// region), the capture owner, timers on the project clock, the posted-message queue with its
// quit request, and the Windows retrieval order (posted, then the back end's input, then quit,
// then paint, then due timers). A back end derives from it, keeps its own data in a record
// derived from WindowRecord, and adds only what its desktop does differently.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "Platform/Clock/Clock.h"
#include "Platform/Ui/Window/WindowSystem.h"

namespace Platform::Ui {

class WindowSystemBase : public WindowSystem {
public:
    ~WindowSystemBase() override;

    bool IsClassRegistered(const std::string& name) const override;
    bool RegisterClass(const WindowClassInfo& info) override;
    bool DestroyWindow(WindowHandle window) override;
    bool IsWindow(WindowHandle window) const override;
    std::string GetClassName(WindowHandle window) const override;
    bool SetWindowText(WindowHandle window, const std::u16string& text) override;
    std::u16string GetWindowText(WindowHandle window) const override;
    WindowHandle GetParent(WindowHandle window) const override;
    uint32_t GetStyle(WindowHandle window) const override;
    bool SetWindowIcon(WindowHandle window, const uint32_t* pixels, int32_t width, int32_t height) override;
    void GetWindowIconSize(WindowHandle window, int32_t& width, int32_t& height) const override;
    WinPoint ClientToScreen(WindowHandle window, WinPoint point) const override;
    WinPoint ScreenToClient(WindowHandle window, WinPoint point) const override;
    WinRect GetNormalRect(WindowHandle window) const override;
    bool EnableWindow(WindowHandle window, bool enable) override;
    bool IsWindowEnabled(WindowHandle window) const override;
    void InvalidateRect(WindowHandle window, const WinRect* rect, bool erase) override;
    bool GetUpdateRect(WindowHandle window, WinRect& rect) const override;
    void ValidateRect(WindowHandle window) override;
    bool UpdateWindow(WindowHandle window) override;
    WindowHandle SetCapture(WindowHandle window) override;
    bool ReleaseCapture() override;
    WindowHandle GetCapture() const override { return capture_; }
    bool SetTimer(WindowHandle window, uintptr_t id, uint32_t milliseconds) override;
    bool KillTimer(WindowHandle window, uintptr_t id) override;
    bool PostMessage(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM lParam) override;
    LRESULT SendMessage(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM lParam) override;
    void PostQuitMessage(int32_t exitCode) override;
    LRESULT DispatchMessage(const Message& message) override;
    LRESULT DefWindowProc(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM lParam) override;

protected:
    struct WindowRecord {
        virtual ~WindowRecord() = default;
        std::string className;
        std::u16string title;
        uint32_t style = 0;
        WindowHandle parent = nullptr;
        WindowProcedure* procedure = nullptr;
        bool enabled = true;
        WinRect normalRect{};
        bool updatePending = false;
        WinRect update{};
        int32_t iconWidth = 0;
        int32_t iconHeight = 0;
    };
    using WindowMap = std::map<WindowHandle, std::unique_ptr<WindowRecord>>;

    // Whether a window of these parameters may be made (its class is known, it has a procedure).
    bool CanCreate(const WindowCreateParams& params, const WindowProcedure* procedure) const;
    // Enters the record under a new handle (class, title, style, parent, procedure and restored
    // rectangle from the parameters), calls WindowAdded, then sends WM_CREATE, WM_SIZE and WM_MOVE
    // for the client rectangle given in screen coordinates. Null when the window is gone by then.
    WindowHandle AddWindow(std::unique_ptr<WindowRecord> record, const WindowCreateParams& params,
                           WindowProcedure* procedure, const WinRect& clientOnScreen);
    WindowRecord* FindRecord(WindowHandle window) const;
    const WindowMap& Windows() const { return windows_; }

    // The next message in retrieval order, without waiting.
    bool TakeMessage(Message& message, bool remove);
    // The next message that is no input, without waiting: posted ones (a quit stays for the loop
    // outside), then paint, then due timers, as a modal box's loop hands them on.
    bool TakeAllButInput(Message& message);
    // The earliest timer that is due, as WM_TIMER (set due again a period later when removed).
    bool TakeDueTimer(Message& message, bool remove);
    // When the earliest timer falls due (Clock::Forever() without timers).
    Clock::time_point NextTimerDue() const;
    // The posted-message queue's lock, and whether a posted message or a quit waits (lock held).
    std::unique_lock<std::mutex> LockQueue() const { return std::unique_lock(queueLock_); }
    bool PostedWaitingLocked() const { return !posted_.empty() || quitPosted_; }
    size_t PostedCount() const;

    // The monitor holding most of the rectangle, else the first (-1 without monitors).
    static int MostOverlapping(const WinRect& rect, const std::vector<WinRect>& monitors);

    // What a back end adds. The record is new in the table; no message has reached it yet.
    virtual void WindowAdded(WindowHandle, WindowRecord&) {}
    // The window is about to hear WM_DESTROY (its capture already released).
    virtual void WindowGoing(WindowHandle) {}
    // The window has handled WM_DESTROY and its timers are gone; the record goes next.
    virtual void WindowGone(WindowHandle, WindowRecord&) {}
    virtual WinPoint ClientOrigin(const WindowRecord& record) const = 0;
    virtual void CaptureChanged(WindowHandle) {}
    // The icon reaches the back end's window (the record has its size already).
    virtual void IconChanged(WindowHandle, WindowRecord&, const uint32_t*, int32_t, int32_t) {}
    // Wakes the UI thread waiting for messages; false when the wake-up could not be sent.
    virtual bool WakeQueue() = 0;
    // Input translated by the back end, retrieved after posted messages.
    virtual bool TakeInput(Message&, bool) { return false; }
    // The window WM_PAINT goes to first among those with an update region.
    virtual WindowHandle NextToPaint() const;

private:
    struct Timer {
        WindowHandle window;
        uintptr_t id;
        Clock::duration period;
        Clock::time_point due;
    };

    WindowMap windows_;
    std::set<std::string> classes_;
    uintptr_t nextHandle_ = 0x10;
    WindowHandle capture_ = nullptr;
    std::vector<Timer> timers_;

    mutable std::mutex queueLock_;
    std::deque<Message> posted_;
    bool quitPosted_ = false;
    int32_t quitCode_ = 0;
};

} // namespace Platform::Ui
