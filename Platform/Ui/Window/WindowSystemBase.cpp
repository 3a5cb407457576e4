/*
 * Keeps a table of window records keyed by handle and turns calls on those handles into state
 * changes and direct calls of each window's procedure. Messages reach a procedure two ways: at
 * once, through SendMessage, UpdateWindow and the lifetime and capture calls, or by being taken
 * with TakeMessage and handed to DispatchMessage. Paint messages are not stored but made from a
 * record's pending update region, and timer messages from due times. The queue lock covers the
 * posted messages and the quit request; windows, timers and capture are unguarded and have to stay
 * on one thread. A procedure may destroy windows while it runs, so a record pointer held across
 * such a call has to be looked up again.
 */
#include "Platform/Ui/Window/WindowSystemBase.h"

#include <algorithm>

namespace Platform::Ui {

// An empty operand is passed over rather than merged, since its coordinates would otherwise
// stretch the result, for instance towards the origin. {10,10,20,20} and {30,5,40,15} give
// {10,5,40,20}, including the space between them.
WinRect UnionRect(const WinRect& a, const WinRect& b)
{
    if (a.IsEmpty())
        return b;
    if (b.IsEmpty())
        return a;
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

WindowSystemBase::~WindowSystemBase() = default;

// The pointer stays good while other windows come and go, because each record is its own
// allocation, but it dangles once this window is erased.
WindowSystemBase::WindowRecord* WindowSystemBase::FindRecord(WindowHandle window) const
{
    const auto it = windows_.find(window);
    return it == windows_.end() ? nullptr : it->second.get();
}

bool WindowSystemBase::IsClassRegistered(const std::string& name) const { return classes_.count(name) != 0; }

bool WindowSystemBase::RegisterClass(const WindowClassInfo& info)
{
    if (info.name.empty())
        return false;
    // False for a name already registered; the set stays as it was.
    return classes_.insert(info.name).second;
}

bool WindowSystemBase::CanCreate(const WindowCreateParams& params, const WindowProcedure* procedure) const
{
    return procedure && IsClassRegistered(params.className);
}

WindowHandle WindowSystemBase::AddWindow(std::unique_ptr<WindowRecord> record, const WindowCreateParams& params,
                                         WindowProcedure* procedure, const WinRect& clientOnScreen)
{
    // Handles run 0x10, 0x20, 0x30 and so on, so null stays free to mean no window, and a
    // destroyed window's handle finds nothing instead of a newer window.
    const WindowHandle handle = reinterpret_cast<WindowHandle>(nextHandle_);
    nextHandle_ += 0x10;
    record->className = params.className;
    record->title = params.title;
    record->style = params.style;
    record->parent = params.parent;
    record->procedure = procedure;
    record->normalRect = params.rect;
    // Taken before the move, which empties the unique_ptr but leaves the record itself in place.
    WindowRecord& entered = *record;
    windows_[handle] = std::move(record);
    WindowAdded(handle, entered);
    procedure->WindowProc(WM_CREATE, 0, 0);
    // The procedure may destroy its window in answer to any of these messages, so the table is
    // asked again after each one. The calls go through the procedure argument, not the record,
    // which may no longer exist.
    if (!FindRecord(handle))
        return nullptr;
    procedure->WindowProc(WM_SIZE, SIZE_RESTORED, MakeLParam(clientOnScreen.Width(), clientOnScreen.Height()));
    if (FindRecord(handle))
        procedure->WindowProc(WM_MOVE, 0, MakeLParam(clientOnScreen.left, clientOnScreen.top));
    return FindRecord(handle) ? handle : nullptr;
}

bool WindowSystemBase::DestroyWindow(WindowHandle window)
{
    WindowRecord* w = FindRecord(window);
    if (!w)
        return false;
    if (capture_ == window)
        ReleaseCapture();
    WindowGoing(window);
    w->procedure->WindowProc(WM_DESTROY, 0, 0);
    // The procedure may have destroyed the window itself by now.
    w = FindRecord(window);
    if (!w)
        return true;
    // Done after WM_DESTROY, so that a timer the procedure sets while handling it goes too.
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.window == window; }),
                  timers_.end());
    // Comes before the erase because the back end is given a reference to the record.
    WindowGone(window, *w);
    windows_.erase(window);
    // Other threads may be posting, so the queue is purged under its lock. A message posted to
    // this handle later stays queued, and DispatchMessage then drops it for want of a record.
    std::lock_guard guard(queueLock_);
    posted_.erase(std::remove_if(posted_.begin(), posted_.end(), [&](const Message& m) { return m.window == window; }),
                  posted_.end());
    return true;
}

bool WindowSystemBase::IsWindow(WindowHandle window) const { return FindRecord(window) != nullptr; }

std::string WindowSystemBase::GetClassName(WindowHandle window) const
{
    const WindowRecord* w = FindRecord(window);
    return w ? w->className : std::string();
}

bool WindowSystemBase::SetWindowText(WindowHandle window, const std::u16string& text)
{
    WindowRecord* w = FindRecord(window);
    if (!w)
        return false;
    w->title = text;
    return true;
}

std::u16string WindowSystemBase::GetWindowText(WindowHandle window) const
{
    const WindowRecord* w = FindRecord(window);
    return w ? w->title : std::u16string();
}

WindowHandle WindowSystemBase::GetParent(WindowHandle window) const
{
    const WindowRecord* w = FindRecord(window);
    return w ? w->parent : nullptr;
}

uint32_t WindowSystemBase::GetStyle(WindowHandle window) const
{
    const WindowRecord* w = FindRecord(window);
    return w ? w->style : 0;
}

bool WindowSystemBase::SetWindowIcon(WindowHandle window, const uint32_t* pixels, int32_t width, int32_t height)
{
    WindowRecord* w = FindRecord(window);
    if (!w || pixels == nullptr || width <= 0 || height <= 0)
        return false;
    w->iconWidth = width;
    w->iconHeight = height;
    IconChanged(window, *w, pixels, width, height);
    return true;
}

void WindowSystemBase::GetWindowIconSize(WindowHandle window, int32_t& width, int32_t& height) const
{
    const WindowRecord* w = FindRecord(window);
    width = w ? w->iconWidth : 0;
    height = w ? w->iconHeight : 0;
}

WinPoint WindowSystemBase::ClientToScreen(WindowHandle window, WinPoint point) const
{
    const WindowRecord* w = FindRecord(window);
    if (!w)
        return point;
    const WinPoint origin = ClientOrigin(*w);
    return {point.x + origin.x, point.y + origin.y};
}

WinPoint WindowSystemBase::ScreenToClient(WindowHandle window, WinPoint point) const
{
    const WindowRecord* w = FindRecord(window);
    if (!w)
        return point;
    const WinPoint origin = ClientOrigin(*w);
    return {point.x - origin.x, point.y - origin.y};
}

WinRect WindowSystemBase::GetNormalRect(WindowHandle window) const
{
    const WindowRecord* w = FindRecord(window);
    return w ? w->normalRect : WinRect{};
}

// The result is the former state, not success: true if the window was disabled before. Enabling an
// enabled window gives false, as does an unknown handle.
bool WindowSystemBase::EnableWindow(WindowHandle window, bool enable)
{
    WindowRecord* w = FindRecord(window);
    if (!w)
        return false;
    const bool wasDisabled = !w->enabled;
    w->enabled = enable;
    return wasDisabled;
}

bool WindowSystemBase::IsWindowEnabled(WindowHandle window) const
{
    const WindowRecord* w = FindRecord(window);
    return w && w->enabled;
}

void WindowSystemBase::InvalidateRect(WindowHandle window, const WinRect* rect, bool)
{
    WindowRecord* w = FindRecord(window);
    if (!w)
        return;
    WinRect client;
    GetClientRect(window, client);
    WinRect area = rect ? *rect : client;
    // Clipped to the client area: in a client of 200 by 100, {-10,20,50,300} becomes
    // {0,20,50,100}. A rectangle wholly outside comes out empty and requests no paint.
    area = {std::max(area.left, 0), std::max(area.top, 0), std::min(area.right, client.right),
            std::min(area.bottom, client.bottom)};
    if (area.IsEmpty())
        return;
    // One bounding rectangle is kept, not a list, so two distant areas also repaint what lies
    // between them.
    w->update = w->updatePending ? UnionRect(w->update, area) : area;
    w->updatePending = true;
}

bool WindowSystemBase::GetUpdateRect(WindowHandle window, WinRect& rect) const
{
    const WindowRecord* w = FindRecord(window);
    if (!w || !w->updatePending) {
        rect = {};
        return false;
    }
    rect = w->update;
    return true;
}

void WindowSystemBase::ValidateRect(WindowHandle window)
{
    if (WindowRecord* w = FindRecord(window)) {
        w->updatePending = false;
        w->update = {};
    }
}

// Paints at once, ahead of anything queued. The pending flag is not cleared here: the procedure
// has to validate, itself or through DefWindowProc, or WM_PAINT comes again. True means the window
// exists, not that it painted.
bool WindowSystemBase::UpdateWindow(WindowHandle window)
{
    WindowRecord* w = FindRecord(window);
    if (!w)
        return false;
    if (w->updatePending)
        w->procedure->WindowProc(WM_PAINT, 0, 0);
    return true;
}

WindowHandle WindowSystemBase::SetCapture(WindowHandle window)
{
    const WindowHandle old = capture_;
    // Changed before the old owner is told, so GetCapture already names the new owner inside its
    // WM_CAPTURECHANGED handler.
    capture_ = window;
    CaptureChanged(window);
    if (old && old != window) {
        if (WindowRecord* w = FindRecord(old))
            w->procedure->WindowProc(WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(window));
    }
    return old;
}

bool WindowSystemBase::ReleaseCapture()
{
    const WindowHandle old = capture_;
    // Cleared before the notice, so a handler that calls ReleaseCapture again finds no owner and
    // the recursion ends. With no capture held, the null handle finds no record and nobody is
    // told.
    capture_ = nullptr;
    CaptureChanged(nullptr);
    if (WindowRecord* w = FindRecord(old))
        w->procedure->WindowProc(WM_CAPTURECHANGED, 0, 0);
    return true;
}

bool WindowSystemBase::SetTimer(WindowHandle window, uintptr_t id, uint32_t milliseconds)
{
    if (!FindRecord(window))
        return false;
    // Setting an id the window already uses replaces that timer and restarts its period, so a
    // window and id pair occurs once in the list.
    KillTimer(window, id);
    // Periods below 10 ms are raised to 10, which also keeps a period of 0 from being due without
    // end.
    const Clock::duration period = std::chrono::milliseconds(std::max<uint32_t>(milliseconds, 10));
    timers_.push_back({window, id, period, Clock::now() + period});
    return true;
}

bool WindowSystemBase::KillTimer(WindowHandle window, uintptr_t id)
{
    const auto before = timers_.size();
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                                 [&](const Timer& t) { return t.window == window && t.id == id; }),
                  timers_.end());
    return timers_.size() != before;
}

Clock::time_point WindowSystemBase::NextTimerDue() const
{
    Clock::time_point next = Clock::Forever();
    for (const Timer& t : timers_)
        next = std::min(next, t.due);
    return next;
}

bool WindowSystemBase::PostMessage(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM lParam)
{
    {
        std::lock_guard guard(queueLock_);
        posted_.push_back({window, message, wParam, lParam});
    }
    // Called after the lock is released: the woken thread needs it to read the queue, and a back
    // end that locks the queue in WakeQueue would deadlock otherwise. When the wake-up fails the
    // result is false, yet the message stays queued.
    return WakeQueue();
}

void WindowSystemBase::PostQuitMessage(int32_t exitCode)
{
    {
        std::lock_guard guard(queueLock_);
        // A flag rather than a queue entry, so messages posted after the request still come out
        // before WM_QUIT, and repeated requests make one WM_QUIT with the last exit code.
        quitPosted_ = true;
        quitCode_ = exitCode;
    }
    WakeQueue();
}

size_t WindowSystemBase::PostedCount() const
{
    std::lock_guard guard(queueLock_);
    return posted_.size();
}

LRESULT WindowSystemBase::SendMessage(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM lParam)
{
    WindowRecord* w = FindRecord(window);
    return w ? w->procedure->WindowProc(message, wParam, lParam) : 0;
}

WindowHandle WindowSystemBase::NextToPaint() const
{
    // The map is ordered by handle, so the window created earliest paints first.
    for (const auto& [handle, window] : windows_) {
        if (window->updatePending)
            return handle;
    }
    return nullptr;
}

bool WindowSystemBase::TakeMessage(Message& message, bool remove)
{
    {
        std::lock_guard guard(queueLock_);
        if (!posted_.empty()) {
            message = posted_.front();
            if (remove)
                posted_.pop_front();
            return true;
        }
    }
    // Runs without the queue lock, so the back end may post or count messages while translating
    // input.
    if (TakeInput(message, remove))
        return true;
    {
        std::lock_guard guard(queueLock_);
        if (quitPosted_) {
            message = {nullptr, WM_QUIT, static_cast<WPARAM>(quitCode_), 0};
            if (remove)
                quitPosted_ = false;
            return true;
        }
    }
    // The remove flag plays no part here: the window is reported again on each call until its
    // region is validated, and timers wait until then.
    if (const WindowHandle paint = NextToPaint()) {
        message = {paint, WM_PAINT, 0, 0};
        return true;
    }
    return TakeDueTimer(message, remove);
}

bool WindowSystemBase::TakeDueTimer(Message& message, bool remove)
{
    const Clock::time_point now = Clock::now();
    Timer* due = nullptr;
    for (Timer& t : timers_) {
        // The strict comparison lets the timer set earlier win when two fall due at the same
        // moment.
        if (t.due <= now && (!due || t.due < due->due))
            due = &t;
    }
    if (!due)
        return false;
    message = {due->window, WM_TIMER, due->id, 0};
    // Keeps the beat when slightly late but does not pile up missed ticks. With due 100 and period
    // 50, a call at 120 sets 150; a call at 320 sets 320, so one more tick comes at once and the
    // next at 370.
    if (remove)
        due->due = std::max(due->due + due->period, now);
    return true;
}

// Unlike TakeMessage it has no peek: a posted message is removed and a timer moved on.
bool WindowSystemBase::TakeAllButInput(Message& message)
{
    {
        std::lock_guard guard(queueLock_);
        if (!posted_.empty()) {
            message = posted_.front();
            posted_.pop_front();
            return true;
        }
    }
    if (const WindowHandle paint = NextToPaint()) {
        message = {paint, WM_PAINT, 0, 0};
        return true;
    }
    return TakeDueTimer(message, true);
}

LRESULT WindowSystemBase::DispatchMessage(const Message& message)
{
    // A window destroyed since the message was taken yields 0. WM_QUIT carries a null window and
    // so reaches no procedure.
    WindowRecord* w = FindRecord(message.window);
    return w ? w->procedure->WindowProc(message.message, message.wParam, message.lParam) : 0;
}

LRESULT WindowSystemBase::DefWindowProc(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_PAINT:
        // Without this, a window that leaves painting to the default would be sent WM_PAINT for
        // ever.
        ValidateRect(window);
        return 0;
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits of the command are reserved by Windows, so 0xF063 still counts as
        // SC_CLOSE (0xF060). WM_CLOSE is sent through the window's own procedure, which may
        // decline to close.
        if ((wParam & 0xFFF0) == SC_CLOSE)
            SendMessage(window, WM_CLOSE, 0, 0);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    default:
        return 0;
    }
}

int WindowSystemBase::MostOverlapping(const WinRect& rect, const std::vector<WinRect>& monitors)
{
    int best = monitors.empty() ? -1 : 0;
    // Starts below zero so that the first monitor is taken even with no overlap; on equal areas
    // the earlier one stays.
    int64_t bestArea = -1;
    for (size_t i = 0; i < monitors.size(); ++i) {
        const WinRect& m = monitors[i];
        const int64_t w = std::min(rect.right, m.right) - std::max(rect.left, m.left);
        const int64_t h = std::min(rect.bottom, m.bottom) - std::max(rect.top, m.top);
        // Both sides must be positive, since two negative ones would multiply to a false area. For
        // {1800,100,2200,400} on monitors {0,0,1920,1080} and {1920,0,3840,1080}, the areas are
        // 120 * 300 = 36000 and 280 * 300 = 84000, so the result is 1.
        const int64_t area = (w > 0 && h > 0) ? w * h : 0;
        if (area > bestArea) {
            bestArea = area;
            best = static_cast<int>(i);
        }
    }
    return best;
}

} // namespace Platform::Ui
