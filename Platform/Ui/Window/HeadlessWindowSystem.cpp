#include "Platform/Ui/Window/HeadlessWindowSystem.h"

#include <algorithm>

namespace Platform::Ui {

WinRect UnionRect(const WinRect& a, const WinRect& b)
{
    if (a.IsEmpty())
        return b;
    if (b.IsEmpty())
        return a;
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

struct HeadlessWindowSystem::Window {
    std::string className;
    std::u16string title;
    uint32_t style = 0;
    WindowHandle parent = nullptr;
    WindowProcedure* procedure = nullptr;
    WinRect rect{};
    WinRect normalRect{};
    bool customFrame = false;
    Frame frame{};
    bool visible = false;
    bool enabled = true;
    bool topMost = false;
    int32_t showState = SW_SHOWNORMAL_COMMAND;
    bool updatePending = false;
    WinRect update{};
    std::unique_ptr<OffscreenDeviceContext> screen;
};

HeadlessWindowSystem::HeadlessWindowSystem()
{
    MonitorInfo primary;
    primary.rect = {0, 0, 1920, 1080};
    primary.workArea = {0, 0, 1920, 1040};
    monitors_.push_back(primary);
}

HeadlessWindowSystem::~HeadlessWindowSystem() = default;

HeadlessWindowSystem::Window* HeadlessWindowSystem::Find(WindowHandle window) const
{
    const auto it = windows_.find(window);
    return it == windows_.end() ? nullptr : it->second.get();
}

HeadlessWindowSystem::Frame HeadlessWindowSystem::FrameOf(const Window& w) const
{
    if (w.customFrame)
        return w.frame;
    if ((w.style & WS_CAPTION) == WS_CAPTION)
        return {8, 31, 8, 8};
    return {};
}

WinRect HeadlessWindowSystem::ClientScreenRect(const Window& w) const
{
    const Frame f = FrameOf(w);
    WinRect client{w.rect.left + f.left, w.rect.top + f.top, w.rect.right - f.right, w.rect.bottom - f.bottom};
    client.right = std::max(client.right, client.left);
    client.bottom = std::max(client.bottom, client.top);
    return client;
}

void HeadlessWindowSystem::SetFrame(WindowHandle window, const Frame& frame)
{
    if (Window* w = Find(window)) {
        w->customFrame = true;
        w->frame = frame;
    }
}

void HeadlessWindowSystem::SetKeyDown(uint32_t virtualKey, bool down)
{
    if (down)
        keysDown_.insert(virtualKey);
    else
        keysDown_.erase(virtualKey);
}

OffscreenDeviceContext* HeadlessWindowSystem::GetScreen(WindowHandle window)
{
    Window* w = Find(window);
    return w ? w->screen.get() : nullptr;
}

size_t HeadlessWindowSystem::GetPendingPostedCount() const
{
    std::lock_guard guard(queueLock_);
    return posted_.size();
}

bool HeadlessWindowSystem::IsClassRegistered(const std::string& name) const { return classes_.count(name) != 0; }

bool HeadlessWindowSystem::RegisterClass(const WindowClassInfo& info)
{
    if (info.name.empty())
        return false;
    return classes_.insert(info.name).second;
}

WindowHandle HeadlessWindowSystem::CreateWindow(const WindowCreateParams& params, WindowProcedure* procedure)
{
    if (!IsClassRegistered(params.className) || !procedure)
        return nullptr;
    const WindowHandle handle = reinterpret_cast<WindowHandle>(nextHandle_);
    nextHandle_ += 0x10;
    auto w = std::make_unique<Window>();
    w->className = params.className;
    w->title = params.title;
    w->style = params.style;
    w->parent = params.parent;
    w->procedure = procedure;
    w->rect = w->normalRect = params.rect;
    w->visible = (params.style & WS_VISIBLE) != 0;
    Window& window = *w;
    windows_[handle] = std::move(w);
    zOrder_.insert(zOrder_.begin(), handle);
    procedure->WindowProc(WM_CREATE, 0, 0);
    if (!Find(handle))
        return nullptr;
    const WinRect client = ClientScreenRect(window);
    procedure->WindowProc(WM_SIZE, SIZE_RESTORED, MakeLParam(client.Width(), client.Height()));
    if (Find(handle))
        procedure->WindowProc(WM_MOVE, 0, MakeLParam(client.left, client.top));
    return Find(handle) ? handle : nullptr;
}

bool HeadlessWindowSystem::DestroyWindow(WindowHandle window)
{
    Window* w = Find(window);
    if (!w)
        return false;
    if (capture_ == window)
        ReleaseCapture();
    if (focus_ == window)
        focus_ = nullptr;
    w->procedure->WindowProc(WM_DESTROY, 0, 0);
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.window == window; }),
                  timers_.end());
    zOrder_.erase(std::remove(zOrder_.begin(), zOrder_.end(), window), zOrder_.end());
    if (active_ == window)
        active_ = nullptr;
    if (foreground_ == window)
        foreground_ = nullptr;
    windows_.erase(window);
    std::lock_guard guard(queueLock_);
    posted_.erase(std::remove_if(posted_.begin(), posted_.end(), [&](const Message& m) { return m.window == window; }),
                  posted_.end());
    return true;
}

bool HeadlessWindowSystem::IsWindow(WindowHandle window) const { return Find(window) != nullptr; }

std::string HeadlessWindowSystem::GetClassName(WindowHandle window) const
{
    const Window* w = Find(window);
    return w ? w->className : std::string();
}

bool HeadlessWindowSystem::SetWindowText(WindowHandle window, const std::u16string& text)
{
    Window* w = Find(window);
    if (!w)
        return false;
    w->title = text;
    return true;
}

std::u16string HeadlessWindowSystem::GetWindowText(WindowHandle window) const
{
    const Window* w = Find(window);
    return w ? w->title : std::u16string();
}

WindowHandle HeadlessWindowSystem::GetParent(WindowHandle window) const
{
    const Window* w = Find(window);
    return w ? w->parent : nullptr;
}

uint32_t HeadlessWindowSystem::GetStyle(WindowHandle window) const
{
    const Window* w = Find(window);
    return w ? w->style : 0;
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
    rect = {0, 0, client.Width(), client.Height()};
    return true;
}

WinPoint HeadlessWindowSystem::ClientToScreen(WindowHandle window, WinPoint point) const
{
    const Window* w = Find(window);
    if (!w)
        return point;
    const WinRect client = ClientScreenRect(*w);
    return {point.x + client.left, point.y + client.top};
}

WinPoint HeadlessWindowSystem::ScreenToClient(WindowHandle window, WinPoint point) const
{
    const Window* w = Find(window);
    if (!w)
        return point;
    const WinRect client = ClientScreenRect(*w);
    return {point.x - client.left, point.y - client.top};
}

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

bool HeadlessWindowSystem::SetWindowRect(WindowHandle window, const WinRect& rect)
{
    Window* w = Find(window);
    if (!w)
        return false;
    const WinRect old = w->rect;
    w->rect = rect;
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
    const bool wasVisible = w->visible;
    const WinRect old = w->rect;
    switch (command) {
    case SW_HIDE_COMMAND:
        w->visible = false;
        return wasVisible;
    case SW_SHOWMAXIMIZED_COMMAND:
        w->visible = true;
        if (w->showState == SW_SHOWNORMAL_COMMAND)
            w->normalRect = w->rect;
        w->showState = SW_SHOWMAXIMIZED_COMMAND;
        w->rect = MonitorFromRect(w->rect).workArea;
        Resized(*w, SIZE_MAXIMIZED, old);
        break;
    case SW_SHOWMINIMIZED_COMMAND:
        w->visible = true;
        w->showState = SW_SHOWMINIMIZED_COMMAND;
        w->procedure->WindowProc(WM_SIZE, SIZE_MINIMIZED, 0);
        break;
    default:
        w->visible = true;
        if (w->showState != SW_SHOWNORMAL_COMMAND && command == SW_SHOWNORMAL_COMMAND) {
            w->showState = SW_SHOWNORMAL_COMMAND;
            w->rect = w->normalRect;
            Resized(*w, SIZE_RESTORED, old);
        }
        break;
    }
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

WinRect HeadlessWindowSystem::GetNormalRect(WindowHandle window) const
{
    const Window* w = Find(window);
    return w ? w->normalRect : WinRect{};
}

bool HeadlessWindowSystem::EnableWindow(WindowHandle window, bool enable)
{
    Window* w = Find(window);
    if (!w)
        return false;
    const bool wasDisabled = !w->enabled;
    w->enabled = enable;
    return wasDisabled;
}

bool HeadlessWindowSystem::IsWindowEnabled(WindowHandle window) const
{
    const Window* w = Find(window);
    return w && w->enabled;
}

bool HeadlessWindowSystem::BringToTop(WindowHandle window)
{
    if (!Find(window))
        return false;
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
    if (topMost)
        BringToTop(window);
    return true;
}

void HeadlessWindowSystem::InvalidateRect(WindowHandle window, const WinRect* rect, bool)
{
    Window* w = Find(window);
    if (!w)
        return;
    WinRect client;
    GetClientRect(window, client);
    WinRect area = rect ? *rect : client;
    area = {std::max(area.left, 0), std::max(area.top, 0), std::min(area.right, client.right),
            std::min(area.bottom, client.bottom)};
    if (area.IsEmpty())
        return;
    w->update = w->updatePending ? UnionRect(w->update, area) : area;
    w->updatePending = true;
}

bool HeadlessWindowSystem::GetUpdateRect(WindowHandle window, WinRect& rect) const
{
    const Window* w = Find(window);
    if (!w || !w->updatePending) {
        rect = {};
        return false;
    }
    rect = w->update;
    return true;
}

void HeadlessWindowSystem::ValidateRect(WindowHandle window)
{
    if (Window* w = Find(window)) {
        w->updatePending = false;
        w->update = {};
    }
}

bool HeadlessWindowSystem::UpdateWindow(WindowHandle window)
{
    Window* w = Find(window);
    if (!w || updateRefused_)
        return false;
    if (w->updatePending)
        w->procedure->WindowProc(WM_PAINT, 0, 0);
    return true;
}

DeviceContext* HeadlessWindowSystem::BeginPaint(WindowHandle window)
{
    Window* w = Find(window);
    if (!w)
        return nullptr;
    WinRect client;
    GetClientRect(window, client);
    if (!w->screen || w->screen->GetWidth() != client.Width() || w->screen->GetHeight() != client.Height())
        w->screen = std::make_unique<OffscreenDeviceContext>(std::max(client.Width(), 1), std::max(client.Height(), 1));
    return w->screen.get();
}

void HeadlessWindowSystem::EndPaint(WindowHandle window) { ValidateRect(window); }

WindowHandle HeadlessWindowSystem::SetFocus(WindowHandle window)
{
    const WindowHandle old = focus_;
    if (window && !Find(window))
        return nullptr;
    if (old == window)
        return old;
    focus_ = window;
    if (Window* w = Find(old))
        w->procedure->WindowProc(WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
    if (Window* w = Find(window))
        w->procedure->WindowProc(WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

WindowHandle HeadlessWindowSystem::SetCapture(WindowHandle window)
{
    const WindowHandle old = capture_;
    capture_ = window;
    if (old && old != window) {
        if (Window* w = Find(old))
            w->procedure->WindowProc(WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(window));
    }
    return old;
}

bool HeadlessWindowSystem::ReleaseCapture()
{
    const WindowHandle old = capture_;
    capture_ = nullptr;
    if (Window* w = Find(old))
        w->procedure->WindowProc(WM_CAPTURECHANGED, 0, 0);
    return true;
}

WindowHandle HeadlessWindowSystem::WindowFromPoint(WinPoint point) const
{
    for (WindowHandle handle : zOrder_) {
        const Window* w = Find(handle);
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
    CursorHandle& handle = systemCursors_[cursor];
    if (!handle) {
        cursors_.push_back(std::make_unique<int>(static_cast<int>(cursor)));
        handle = cursors_.back().get();
    }
    return handle;
}

CursorHandle HeadlessWindowSystem::CreateCursor(const uint32_t* pixels, int32_t width, int32_t height, int32_t, int32_t)
{
    if (!pixels || width <= 0 || height <= 0)
        return nullptr;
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
    if (monitors_.empty())
        return {};
    const MonitorInfo* best = &monitors_.front();
    int64_t bestArea = -1;
    for (const MonitorInfo& m : monitors_) {
        const int64_t w = std::min(rect.right, m.rect.right) - std::max(rect.left, m.rect.left);
        const int64_t h = std::min(rect.bottom, m.rect.bottom) - std::max(rect.top, m.rect.top);
        const int64_t area = (w > 0 && h > 0) ? w * h : 0;
        if (area > bestArea) {
            bestArea = area;
            best = &m;
        }
    }
    return *best;
}

MonitorInfo HeadlessWindowSystem::GetPrimaryMonitor() const { return monitors_.empty() ? MonitorInfo{} : monitors_.front(); }

bool HeadlessWindowSystem::SetTimer(WindowHandle window, uintptr_t id, uint32_t milliseconds)
{
    if (!Find(window))
        return false;
    KillTimer(window, id);
    const Clock::duration period = std::chrono::milliseconds(std::max<uint32_t>(milliseconds, 10));
    timers_.push_back({window, id, period, Clock::now() + period});
    return true;
}

bool HeadlessWindowSystem::KillTimer(WindowHandle window, uintptr_t id)
{
    const auto before = timers_.size();
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                                 [&](const Timer& t) { return t.window == window && t.id == id; }),
                  timers_.end());
    return timers_.size() != before;
}

bool HeadlessWindowSystem::PostMessage(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM lParam)
{
    {
        std::lock_guard guard(queueLock_);
        posted_.push_back({window, message, wParam, lParam});
    }
    queueChanged_.notify_one();
    return true;
}

LRESULT HeadlessWindowSystem::SendMessage(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM lParam)
{
    Window* w = Find(window);
    return w ? w->procedure->WindowProc(message, wParam, lParam) : 0;
}

void HeadlessWindowSystem::PostQuitMessage(int32_t exitCode)
{
    {
        std::lock_guard guard(queueLock_);
        quitPosted_ = true;
        quitCode_ = exitCode;
    }
    queueChanged_.notify_one();
}

bool HeadlessWindowSystem::NextMessage(Message& message, bool remove)
{
    {
        std::lock_guard guard(queueLock_);
        if (!posted_.empty()) {
            message = posted_.front();
            if (remove)
                posted_.pop_front();
            return true;
        }
        if (quitPosted_) {
            message = {nullptr, WM_QUIT, static_cast<WPARAM>(quitCode_), 0};
            if (remove)
                quitPosted_ = false;
            return true;
        }
    }
    for (WindowHandle handle : zOrder_) {
        const Window* w = Find(handle);
        if (w && w->updatePending) {
            message = {handle, WM_PAINT, 0, 0};
            return true;
        }
    }
    const Clock::time_point now = Clock::now();
    Timer* due = nullptr;
    for (Timer& t : timers_) {
        if (t.due <= now && (!due || t.due < due->due))
            due = &t;
    }
    if (due) {
        message = {due->window, WM_TIMER, due->id, 0};
        if (remove)
            due->due = std::max(due->due + due->period, now);
        return true;
    }
    return false;
}

bool HeadlessWindowSystem::PeekMessage(Message& message, bool remove) { return NextMessage(message, remove); }

bool HeadlessWindowSystem::GetMessage(Message& message)
{
    bool scripted = static_cast<bool>(idleScript_);
    for (;;) {
        if (NextMessage(message, true))
            return message.message != WM_QUIT;
        if (scripted) {
            scripted = idleScript_();
            continue;
        }
        Clock::time_point next = Clock::Forever();
        for (const Timer& t : timers_)
            next = std::min(next, t.due);
        if (Clock::IsVirtual()) {
            if (next == Clock::Forever()) {
                ++starvedQuits_;
                message = {nullptr, WM_QUIT, 0, 0};
                return false;
            }
            Clock::AdvanceTo(next);
            continue;
        }
        std::unique_lock lock(queueLock_);
        Clock::WaitUntil(lock, queueChanged_, next, [&] { return !posted_.empty() || quitPosted_; });
    }
}

LRESULT HeadlessWindowSystem::DispatchMessage(const Message& message)
{
    Window* w = Find(message.window);
    if (!w)
        return 0;
    return w->procedure->WindowProc(message.message, message.wParam, message.lParam);
}

LRESULT HeadlessWindowSystem::DefWindowProc(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_PAINT:
        ValidateRect(window);
        return 0;
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_CLOSE)
            SendMessage(window, WM_CLOSE, 0, 0);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    default:
        return 0;
    }
}

int32_t HeadlessWindowSystem::MessageBox(WindowHandle, const std::u16string& text, const std::u16string& caption,
                                         uint32_t flags)
{
    messageBoxes_.push_back({text, caption, flags});
    return messageBoxAnswer_;
}

} // namespace Platform::Ui
