/*
 * Plays a desktop in memory, so that window code runs without a display. Each window is a record
 * with its outer rectangle, frame and show state; the z-order, focus, keys, monitors and
 * composition are plain state beside them. Moving, sizing, showing and focusing call the window's
 * procedure directly, before the call returns, while composition changes are posted and wait for
 * the message loop. GetMessage drives that loop: waiting messages first, then the idle script,
 * then time, which it moves itself when the clock is virtual.
 */
#include "Platform/Ui/Window/HeadlessWindowSystem.h"

#include <algorithm>

namespace Platform::Ui {

// Find casts every record to this type without a check, so no other kind of record may be added to
// this window system. The rectangle is the outer one, in screen coordinates; the client area is
// always derived from it.
struct HeadlessWindowSystem::Window : WindowRecord {
    WinRect rect{};
    bool customFrame = false;
    Frame frame{};
    bool visible = false;
    bool topMost = false;
    int32_t showState = SW_SHOWNORMAL_COMMAND;
    std::unique_ptr<OffscreenDeviceContext> screen;
};

HeadlessWindowSystem::HeadlessWindowSystem()
{
    // One monitor whose work area leaves out the lowest 40 rows, so a maximized window differs
    // from the full screen.
    MonitorInfo primary;
    primary.rect = {0, 0, 1920, 1080};
    primary.workArea = {0, 0, 1920, 1040};
    monitors_.push_back(primary);
}

HeadlessWindowSystem::~HeadlessWindowSystem() = default;

HeadlessWindowSystem::Window* HeadlessWindowSystem::Find(WindowHandle window) const
{
    return static_cast<Window*>(FindRecord(window));
}

HeadlessWindowSystem::Frame HeadlessWindowSystem::FrameOf(const Window& w) const
{
    if (w.customFrame)
        return w.frame;
    // WS_CAPTION is more than one bit, so all of them are compared; a window with only a border
    // has no caption frame.
    if ((w.style & WS_CAPTION) == WS_CAPTION)
        return captionFrame_;
    return {};
}

WinRect HeadlessWindowSystem::ClientScreenRect(const Window& w) const
{
    const Frame f = FrameOf(w);
    WinRect client{w.rect.left + f.left, w.rect.top + f.top, w.rect.right - f.right, w.rect.bottom - f.bottom};
    // A window smaller than its frame gets an empty client area, not a negative one: from 0 to 10
    // with 8 on each side gives left 8 and right 2, raised to 8.
    client.right = std::max(client.right, client.left);
    client.bottom = std::max(client.bottom, client.top);
    return client;
}

// Changes the client area without telling the window: no size message is sent, and the screen is
// replaced at the next BeginPaint if the client size differs.
void HeadlessWindowSystem::SetFrame(WindowHandle window, const Frame& frame)
{
    if (Window* w = Find(window)) {
        w->customFrame = true;
        w->frame = frame;
    }
}

void HeadlessWindowSystem::SetComposition(WindowHandle window, const std::u16string& text, int32_t caret)
{
    // Start and end are posted only when the text goes from empty to not empty or back. Setting
    // "k", "ka" and then "" posts start, composition, composition, end. As the messages wait in
    // the queue, their handler reads the latest text, not the one at the time of posting.
    const bool composing = !composition_.empty();
    composition_ = text;
    compositionCaret_ = caret;
    if (text.empty()) {
        if (composing)
            PostMessage(window, WM_IME_ENDCOMPOSITION, 0, 0);
        return;
    }
    if (!composing)
        PostMessage(window, WM_IME_STARTCOMPOSITION, 0, 0);
    PostMessage(window, WM_IME_COMPOSITION, 0, GCS_COMPSTR | GCS_CURSORPOS);
}

void HeadlessWindowSystem::GetComposition(WindowHandle, std::u16string& text, int32_t& caret) const
{
    text = composition_;
    caret = compositionCaret_;
}

std::optional<WinRect> HeadlessWindowSystem::GetCompositionCaret(WindowHandle window) const
{
    const auto found = compositionCarets_.find(window);
    return found == compositionCarets_.end() ? std::nullopt : std::optional<WinRect>(found->second);
}

void HeadlessWindowSystem::SetKeyDown(uint32_t virtualKey, bool down)
{
    if (down)
        keysDown_.insert(virtualKey);
    else
        keysDown_.erase(virtualKey);
}

// Null until the first BeginPaint. The pointer is the window's own and ends when a paint at
// another client size replaces the device, or with the window.
OffscreenDeviceContext* HeadlessWindowSystem::GetScreen(WindowHandle window)
{
    Window* w = Find(window);
    return w ? w->screen.get() : nullptr;
}

WindowHandle HeadlessWindowSystem::CreateWindow(const WindowCreateParams& params, WindowProcedure* procedure)
{
    if (!CanCreate(params, procedure))
        return nullptr;
    auto w = std::make_unique<Window>();
    w->style = params.style;
    w->rect = params.rect;
    w->visible = (params.style & WS_VISIBLE) != 0;
    // SetFrame needs a handle, so at creation the style alone decides the frame.
    const WinRect client = ClientScreenRect(*w);
    return AddWindow(std::move(w), params, procedure, client);
}

void HeadlessWindowSystem::WindowAdded(WindowHandle window, WindowRecord&)
{
    // The front of the list is the top of the screen; WindowFromPoint and NextToPaint search from
    // there.
    zOrder_.insert(zOrder_.begin(), window);
}

void HeadlessWindowSystem::WindowGoing(WindowHandle window)
{
    if (focus_ == window)
        focus_ = nullptr;
}

void HeadlessWindowSystem::WindowGone(WindowHandle window, WindowRecord&)
{
    // Every list that is keyed by handle lets go of the window here; a new one needs its line too.
    zOrder_.erase(std::remove(zOrder_.begin(), zOrder_.end(), window), zOrder_.end());
    if (active_ == window)
        active_ = nullptr;
    if (foreground_ == window)
        foreground_ = nullptr;
    compositionCarets_.erase(window);
    tiled_.erase(window);
}

WinPoint HeadlessWindowSystem::ClientOrigin(const WindowRecord& record) const
{
    const WinRect client = ClientScreenRect(static_cast<const Window&>(record));
    return {client.left, client.top};
}

bool HeadlessWindowSystem::GetWindowRect(WindowHandle window, WinRect& rect) const
{
    const Window* w = Find(window);
    if (!w)
        return false;
    rect = w->rect;
    return true;
}

bool HeadlessWindowSystem::GetClientRect(WindowHandle window, WinRect& rect) const
{
    const Window* w = Find(window);
    if (!w)
        return false;
    const WinRect client = ClientScreenRect(*w);
    // Client coordinates start at 0,0, so only the size is carried over.
    rect = {0, 0, client.Width(), client.Height()};
    return true;
}

// Expects the new rectangle in the window already and the earlier one in old. All values are
// worked out before the first message, because the handler of WM_MOVE may change the window again;
// after it only locals are used. WM_SIZE also goes out at an unchanged size when the type is not
// SIZE_RESTORED, since the state itself is news.
void HeadlessWindowSystem::Resized(Window& w, WPARAM type, const WinRect& old)
{
    WindowProcedure* procedure = w.procedure;
    const WinRect client = ClientScreenRect(w);
    const bool moved = old.left != w.rect.left || old.top != w.rect.top;
    const bool sized = old.Width() != w.rect.Width() || old.Height() != w.rect.Height();
    if (moved)
        procedure->WindowProc(WM_MOVE, 0, MakeLParam(client.left, client.top));
    if (sized || type != SIZE_RESTORED)
        procedure->WindowProc(WM_SIZE, type, MakeLParam(client.Width(), client.Height()));
}

void HeadlessWindowSystem::TileWindow(WindowHandle window, const WinRect& rect)
{
    tiled_.erase(window);
    Window* w = Find(window);
    if (!w)
        return;
    // The rectangle is then set directly, as SetWindowRect refuses to move a tiled window.
    tiled_.insert(window);
    const WinRect old = w->rect;
    w->rect = rect;
    if (w->showState == SW_SHOWNORMAL_COMMAND)
        w->normalRect = rect;
    Resized(*w, SIZE_RESTORED, old);
}

bool HeadlessWindowSystem::SetWindowRect(WindowHandle window, const WinRect& rect)
{
    Window* w = Find(window);
    if (!w)
        return false;
    // A tiling window manager keeps its tile whatever the program asks.
    if (tiled_.count(window) != 0)
        return true;
    const WinRect old = w->rect;
    w->rect = rect;
    // Followed only in the normal state, so that a maximized or minimized window keeps the place
    // it returns to.
    if (w->showState == SW_SHOWNORMAL_COMMAND)
        w->normalRect = rect;
    Resized(*w, w->showState == SW_SHOWMAXIMIZED_COMMAND ? SIZE_MAXIMIZED : SIZE_RESTORED, old);
    return true;
}

bool HeadlessWindowSystem::ShowWindow(WindowHandle window, int32_t command)
{
    Window* w = Find(window);
    if (!w)
        return false;
    // The answer is whether the window was visible before, not whether the call worked.
    const bool wasVisible = w->visible;
    const WinRect old = w->rect;
    switch (command) {
    case SW_HIDE_COMMAND:
        w->visible = false;
        return wasVisible;
    case SW_SHOWMAXIMIZED_COMMAND:
        w->visible = true;
        // Saved only when leaving the normal state; maximizing twice would otherwise store the
        // work area as the place to return to.
        if (w->showState == SW_SHOWNORMAL_COMMAND)
            w->normalRect = w->rect;
        w->showState = SW_SHOWMAXIMIZED_COMMAND;
        w->rect = MonitorFromRect(w->rect).workArea;
        Resized(*w, SIZE_MAXIMIZED, old);
        break;
    case SW_SHOWMINIMIZED_COMMAND:
        w->visible = true;
        w->showState = SW_SHOWMINIMIZED_COMMAND;
        // The rectangle stays as it is; the message alone tells the window of a client size of 0.
        w->procedure->WindowProc(WM_SIZE, SIZE_MINIMIZED, 0);
        break;
    default:
        w->visible = true;
        // Other commands only make the window visible: SW_SHOWNOACTIVATE_COMMAND leaves a
        // maximized window maximized.
        if (w->showState != SW_SHOWNORMAL_COMMAND && command == SW_SHOWNORMAL_COMMAND) {
            w->showState = SW_SHOWNORMAL_COMMAND;
            w->rect = w->normalRect;
            Resized(*w, SIZE_RESTORED, old);
        }
        break;
    }
    // Only a window that was hidden becomes active here, and no activation message is sent.
    if (!wasVisible && command != SW_SHOWNOACTIVATE_COMMAND) {
        active_ = window;
        foreground_ = window;
    }
    return wasVisible;
}

bool HeadlessWindowSystem::IsVisible(WindowHandle window) const
{
    const Window* w = Find(window);
    return w && w->visible;
}

int32_t HeadlessWindowSystem::GetShowState(WindowHandle window) const
{
    const Window* w = Find(window);
    return w ? w->showState : SW_SHOWNORMAL_COMMAND;
}

bool HeadlessWindowSystem::BringToTop(WindowHandle window)
{
    if (!Find(window))
        return false;
    // Taken out before it is put in front, so that a handle stands in the order once.
    zOrder_.erase(std::remove(zOrder_.begin(), zOrder_.end(), window), zOrder_.end());
    zOrder_.insert(zOrder_.begin(), window);
    return true;
}

bool HeadlessWindowSystem::SetTopMost(WindowHandle window, bool topMost)
{
    Window* w = Find(window);
    if (!w)
        return false;
    w->topMost = topMost;
    // Raised once, when the flag is set; clearing the flag leaves the order alone.
    if (topMost)
        BringToTop(window);
    return true;
}

bool HeadlessWindowSystem::UpdateWindow(WindowHandle window)
{
    // While updates are refused the base class is not called at all.
    return !updateRefused_ && WindowSystemBase::UpdateWindow(window);
}

DeviceContext* HeadlessWindowSystem::BeginPaint(WindowHandle window)
{
    Window* w = Find(window);
    if (!w)
        return nullptr;
    WinRect client;
    GetClientRect(window, client);
    // The same device serves paint after paint, so earlier pixels remain until the client size
    // changes; a new one starts at 0. An empty client area still gets a device of 1 by 1.
    if (!w->screen || w->screen->GetWidth() != client.Width() || w->screen->GetHeight() != client.Height())
        w->screen = std::make_unique<OffscreenDeviceContext>(std::max(client.Width(), 1), std::max(client.Height(), 1));
    return w->screen.get();
}

void HeadlessWindowSystem::EndPaint(WindowHandle window) { ValidateRect(window); }

WindowHandle HeadlessWindowSystem::SetFocus(WindowHandle window)
{
    const WindowHandle old = focus_;
    // An unknown window changes nothing, while null takes the focus away from all windows.
    if (window && !Find(window))
        return nullptr;
    if (old == window)
        return old;
    // Set before the messages, so that a handler asking for the focus sees the new window. The
    // receiver of WM_SETFOCUS is looked up only after WM_KILLFOCUS was handled, as that handler
    // may have destroyed it.
    focus_ = window;
    if (Window* w = Find(old))
        w->procedure->WindowProc(WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
    if (Window* w = Find(window))
        w->procedure->WindowProc(WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

WindowHandle HeadlessWindowSystem::WindowFromPoint(WinPoint point) const
{
    for (WindowHandle handle : zOrder_) {
        const Window* w = Find(handle);
        // The outer rectangle counts, so a point on the frame hits the window; hidden windows let
        // it through.
        if (w && w->visible && w->rect.Contains(point))
            return handle;
    }
    return nullptr;
}

bool HeadlessWindowSystem::SetCursorPos(WinPoint point)
{
    cursor_ = point;
    return true;
}

bool HeadlessWindowSystem::IsKeyDown(uint32_t virtualKey) const
{
    if (keysDown_.count(virtualKey))
        return true;
    // The general modifier keys are down when either side is.
    switch (virtualKey) {
    case VK_SHIFT:
        return keysDown_.count(VK_LSHIFT) || keysDown_.count(VK_RSHIFT);
    case VK_CONTROL:
        return keysDown_.count(VK_LCONTROL) || keysDown_.count(VK_RCONTROL);
    case VK_MENU:
        return keysDown_.count(VK_LMENU) || keysDown_.count(VK_RMENU);
    default:
        return false;
    }
}

CursorHandle HeadlessWindowSystem::GetSystemCursor(SystemCursor cursor)
{
    // A reference into the map, so filling it below makes later calls for this cursor answer the
    // same handle.
    CursorHandle& handle = systemCursors_[cursor];
    if (!handle) {
        // The address of the int is the handle. Each has its own allocation, so handles stay valid
        // while the vector grows.
        cursors_.push_back(std::make_unique<int>(static_cast<int>(cursor)));
        handle = cursors_.back().get();
    }
    return handle;
}

CursorHandle HeadlessWindowSystem::CreateCursor(const uint32_t* pixels, int32_t width, int32_t height, int32_t, int32_t)
{
    if (!pixels || width <= 0 || height <= 0)
        return nullptr;
    // The pixels are only checked for presence and not kept; each call gives a new handle.
    cursors_.push_back(std::make_unique<int>(-1));
    return cursors_.back().get();
}

WinRect HeadlessWindowSystem::GetVirtualScreen() const
{
    WinRect all{};
    for (const MonitorInfo& m : monitors_)
        all = UnionRect(all, m.rect);
    return all;
}

MonitorInfo HeadlessWindowSystem::MonitorFromRect(const WinRect& rect) const
{
    std::vector<WinRect> areas;
    for (const MonitorInfo& m : monitors_)
        areas.push_back(m.rect);
    // The areas stand in the order of monitors_, so the index fits both; a negative one means no
    // monitor was chosen.
    const int best = MostOverlapping(rect, areas);
    return best < 0 ? MonitorInfo{} : monitors_[best];
}

MonitorInfo HeadlessWindowSystem::GetPrimaryMonitor() const { return monitors_.empty() ? MonitorInfo{} : monitors_.front(); }

bool HeadlessWindowSystem::PeekMessage(Message& message, bool remove) { return TakeMessage(message, remove); }

bool HeadlessWindowSystem::WakeQueue()
{
    queueChanged_.notify_one();
    return true;
}

WindowHandle HeadlessWindowSystem::NextToPaint() const
{
    for (WindowHandle handle : zOrder_) {
        const Window* w = Find(handle);
        if (w && w->updatePending)
            return handle;
    }
    return nullptr;
}

bool HeadlessWindowSystem::GetMessage(Message& message)
{
    // Held per call: once the script answers false it is not asked again in this call, but the
    // next GetMessage starts with it anew.
    bool scripted = static_cast<bool>(idleScript_);
    for (;;) {
        if (TakeMessage(message, true))
            return message.message != WM_QUIT;
        if (scripted) {
            scripted = idleScript_();
            // Back to the queue after every step, so that what the script posted is delivered
            // before its next step.
            continue;
        }
        const Clock::time_point next = NextTimerDue();
        if (Clock::IsVirtual()) {
            // With nothing queued and no timer to come, virtual time could never bring a message;
            // the loop is ended with WM_QUIT, and counted, instead of hanging.
            if (next == Clock::Forever()) {
                ++starvedQuits_;
                message = {nullptr, WM_QUIT, 0, 0};
                return false;
            }
            // Jumps straight to the next timer, so a wait of any length takes no real time.
            Clock::AdvanceTo(next);
            continue;
        }
        std::unique_lock lock = LockQueue();
        // Ends at a posted message or when the next timer is due; the message itself is taken at
        // the top of the loop.
        Clock::WaitUntil(lock, queueChanged_, next, [&] { return PostedWaitingLocked(); });
    }
}

int32_t HeadlessWindowSystem::MessageBox(WindowHandle owner, const std::u16string& text, const std::u16string& caption,
                                         uint32_t flags)
{
    // Recorded first, and the call never waits. Queued answers are used up in order before the
    // standing one: with 6 and 7 queued and 1 standing, four boxes get 6, 7, 1, 1.
    messageBoxes_.push_back({text, caption, flags, owner});
    if (queuedAnswers_.empty())
        return messageBoxAnswer_;
    const int32_t answer = queuedAnswers_.front();
    queuedAnswers_.pop_front();
    return answer;
}

} // namespace Platform::Ui
