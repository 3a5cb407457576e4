#include "Platform/Ui/Window/SdlWindowSystem.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Platform/Base/Utf.h"
#include "Platform/Win32/Windows/WindowLookup.h"

namespace Platform::Ui {

// Frames go into the window's surface; the rectangles copied are presented together when the
// paint ends.
class SdlSurfaceDeviceContext : public DeviceContext {
public:
    explicit SdlSurfaceDeviceContext(SDL_Window* window) : window_(window) {}

    bool BitBlt(const BlitRect& rect, const uint32_t* image, int32_t imageWidth, int32_t imageHeight,
                int32_t stride) override
    {
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        if (!surface || !image)
            return false;
        const int32_t left = std::max({rect.x, 0}), top = std::max({rect.y, 0});
        const int32_t right = std::min({rect.x + rect.width, imageWidth, surface->w});
        const int32_t bottom = std::min({rect.y + rect.height, imageHeight, surface->h});
        if (right <= left || bottom <= top)
            return false;
        const bool direct = surface->format->format == SDL_PIXELFORMAT_ARGB8888 ||
                            surface->format->format == SDL_PIXELFORMAT_RGB888;
        if (SDL_MUSTLOCK(surface))
            SDL_LockSurface(surface);
        for (int32_t y = top; y < bottom; ++y) {
            const uint32_t* from = image + static_cast<size_t>(y) * stride + left;
            auto* row = static_cast<uint8_t*>(surface->pixels) + static_cast<size_t>(y) * surface->pitch;
            if (direct) {
                std::copy(from, from + (right - left), reinterpret_cast<uint32_t*>(row) + left);
                continue;
            }
            for (int32_t x = left; x < right; ++x) {
                const uint32_t p = from[x - left];
                const uint32_t mapped = SDL_MapRGB(surface->format, (p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
                std::memcpy(row + static_cast<size_t>(x) * surface->format->BytesPerPixel, &mapped,
                            surface->format->BytesPerPixel);
            }
        }
        if (SDL_MUSTLOCK(surface))
            SDL_UnlockSurface(surface);
        rects_.push_back({left, top, right - left, bottom - top});
        return true;
    }

    void Present()
    {
        if (!rects_.empty())
            SDL_UpdateWindowSurfaceRects(window_, rects_.data(), static_cast<int>(rects_.size()));
        rects_.clear();
    }

private:
    SDL_Window* window_;
    std::vector<SDL_Rect> rects_;
};

namespace {

uint32_t WindowIdOf(const SDL_Event& e)
{
    switch (e.type) {
    case SDL_WINDOWEVENT: return e.window.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP: return e.key.windowID;
    case SDL_TEXTINPUT: return e.text.windowID;
    case SDL_MOUSEMOTION: return e.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return e.button.windowID;
    case SDL_MOUSEWHEEL: return e.wheel.windowID;
    case SDL_DROPBEGIN:
    case SDL_DROPFILE:
    case SDL_DROPCOMPLETE: return e.drop.windowID;
    default: return 0;
    }
}

bool IsInput(uint32_t message)
{
    return (message >= WM_KEYDOWN && message <= WM_SYSKEYUP) || (message >= WM_MOUSEMOVE && message <= WM_MOUSEHWHEEL);
}

} // namespace

struct SdlWindowSystem::Window {
    SDL_Window* sdl = nullptr;
    std::string className;
    std::u16string title;
    uint32_t style = 0;
    WindowHandle parent = nullptr;
    WindowProcedure* procedure = nullptr;
    bool enabled = true;
    WinRect normalRect{};
    bool updatePending = false;
    WinRect update{};
    std::unique_ptr<SdlSurfaceDeviceContext> paint;
};

SdlWindowSystem::SdlWindowSystem(const std::string& identityClass) : identityClass_(identityClass)
{
    // X11 takes its class name when video starts.
    if (!identityClass.empty())
        setenv("SDL_VIDEO_X11_WMCLASS", identityClass.c_str(), 1);
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // Frames are copied into the window's own surface: no GL context behind it.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    available_ = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    if (available_) {
        wakeEvent_ = SDL_RegisterEvents(1);
        SDL_StopTextInput();
        SDL_StartTextInput();
    }
}

SdlWindowSystem::~SdlWindowSystem()
{
    announcements_.clear();
    for (auto& [handle, window] : windows_)
        SDL_DestroyWindow(window->sdl);
    windows_.clear();
    for (auto& [kind, cursor] : systemCursors_)
        SDL_FreeCursor(cursor);
    for (SDL_Cursor* cursor : createdCursors_)
        SDL_FreeCursor(cursor);
    if (available_) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        // The last user of SDL also ends what video started beside it (its D-Bus connection).
        if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0)
            SDL_Quit();
    }
}

SdlWindowSystem::Window* SdlWindowSystem::Find(WindowHandle window) const
{
    const auto it = windows_.find(window);
    return it == windows_.end() ? nullptr : it->second.get();
}

WindowHandle SdlWindowSystem::FromSdl(uint32_t windowId) const
{
    SDL_Window* sdl = SDL_GetWindowFromID(windowId);
    for (const auto& [handle, window] : windows_) {
        if (window->sdl == sdl)
            return handle;
    }
    return nullptr;
}

bool SdlWindowSystem::IsClassRegistered(const std::string& name) const
{
    return std::find(classes_.begin(), classes_.end(), name) != classes_.end();
}

bool SdlWindowSystem::RegisterClass(const WindowClassInfo& info)
{
    if (info.name.empty() || IsClassRegistered(info.name))
        return false;
    classes_.push_back(info.name);
    return true;
}

WindowHandle SdlWindowSystem::CreateWindow(const WindowCreateParams& params, WindowProcedure* procedure)
{
    if (!available_ || !procedure || !IsClassRegistered(params.className))
        return nullptr;
    uint32_t flags = SDL_WINDOW_HIDDEN;
    if (params.style & WS_THICKFRAME)
        flags |= SDL_WINDOW_RESIZABLE;
    if ((params.style & WS_CAPTION) != WS_CAPTION)
        flags |= SDL_WINDOW_BORDERLESS;
    if (params.style & WS_POPUP)
        flags |= SDL_WINDOW_SKIP_TASKBAR;
    const WinRect& r = params.rect;
    SDL_Window* sdl = SDL_CreateWindow(Utf16ToUtf8(params.title).c_str(), r.left, r.top, std::max(r.Width(), 1),
                                       std::max(r.Height(), 1), flags);
    if (!sdl)
        return nullptr;
    const WindowHandle handle = reinterpret_cast<WindowHandle>(nextHandle_);
    nextHandle_ += 0x10;
    auto window = std::make_unique<Window>();
    window->sdl = sdl;
    window->className = params.className;
    window->title = params.title;
    window->style = params.style;
    window->parent = params.parent;
    window->procedure = procedure;
    window->normalRect = r;
    windows_[handle] = std::move(window);
    procedure->WindowProc(WM_CREATE, 0, 0);
    if (!Find(handle))
        return nullptr;
    procedure->WindowProc(WM_SIZE, SIZE_RESTORED, MakeLParam(std::max(r.Width(), 1), std::max(r.Height(), 1)));
    if (Find(handle))
        procedure->WindowProc(WM_MOVE, 0, MakeLParam(r.left, r.top));
    if (Find(handle) && (params.style & WS_VISIBLE))
        ShowWindow(handle, SW_SHOW_COMMAND);
    if (Find(handle) && !params.parent && !identityClass_.empty() && params.className == identityClass_) {
        // Other programs of the user find the window by its class and may ask it to show itself;
        // the request is carried out on this thread.
        auto announcement = std::make_unique<Platform::Win32::TopLevelWindowAnnouncement>(
            identityClass_, [this, handle](Platform::Win32::WindowRequest request, int command) {
                const bool show = request == Platform::Win32::WindowRequest::Show;
                PostMessage(handle, kWindowRequestMessage, show ? 0 : 1, command);
            });
        if (announcement->IsAnnounced())
            announcements_[handle] = std::move(announcement);
    }
    return Find(handle) ? handle : nullptr;
}

bool SdlWindowSystem::DestroyWindow(WindowHandle handle)
{
    Window* window = Find(handle);
    if (!window)
        return false;
    // Ends the announcement first: no request arrives for a window that is going.
    announcements_.erase(handle);
    if (capture_ == handle)
        ReleaseCapture();
    window->procedure->WindowProc(WM_DESTROY, 0, 0);
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.window == handle; }),
                  timers_.end());
    input_.erase(std::remove_if(input_.begin(), input_.end(), [&](const Message& m) { return m.window == handle; }),
                 input_.end());
    SDL_DestroyWindow(window->sdl);
    windows_.erase(handle);
    std::lock_guard guard(queueLock_);
    posted_.erase(std::remove_if(posted_.begin(), posted_.end(), [&](const Message& m) { return m.window == handle; }),
                  posted_.end());
    return true;
}

bool SdlWindowSystem::IsWindow(WindowHandle window) const { return Find(window) != nullptr; }

std::string SdlWindowSystem::GetClassName(WindowHandle window) const
{
    const Window* w = Find(window);
    return w ? w->className : std::string();
}

bool SdlWindowSystem::SetWindowText(WindowHandle handle, const std::u16string& text)
{
    Window* w = Find(handle);
    if (!w)
        return false;
    w->title = text;
    SDL_SetWindowTitle(w->sdl, Utf16ToUtf8(text).c_str());
    return true;
}

std::u16string SdlWindowSystem::GetWindowText(WindowHandle window) const
{
    const Window* w = Find(window);
    return w ? w->title : std::u16string();
}

WindowHandle SdlWindowSystem::GetParent(WindowHandle window) const
{
    const Window* w = Find(window);
    return w ? w->parent : nullptr;
}

uint32_t SdlWindowSystem::GetStyle(WindowHandle window) const
{
    const Window* w = Find(window);
    return w ? w->style : 0;
}

bool SdlWindowSystem::GetClientRect(WindowHandle handle, WinRect& rect) const
{
    const Window* w = Find(handle);
    if (!w)
        return false;
    int width = 0, height = 0;
    SDL_GetWindowSize(w->sdl, &width, &height);
    rect = {0, 0, width, height};
    return true;
}

bool SdlWindowSystem::GetWindowRect(WindowHandle handle, WinRect& rect) const
{
    const Window* w = Find(handle);
    if (!w)
        return false;
    int x = 0, y = 0, width = 0, height = 0, top = 0, left = 0, bottom = 0, right = 0;
    SDL_GetWindowPosition(w->sdl, &x, &y);
    SDL_GetWindowSize(w->sdl, &width, &height);
    if (SDL_GetWindowBordersSize(w->sdl, &top, &left, &bottom, &right) != 0)
        top = left = bottom = right = 0;
    rect = {x - left, y - top, x + width + right, y + height + bottom};
    return true;
}

WinPoint SdlWindowSystem::ClientToScreen(WindowHandle handle, WinPoint point) const
{
    const Window* w = Find(handle);
    if (!w)
        return point;
    int x = 0, y = 0;
    SDL_GetWindowPosition(w->sdl, &x, &y);
    return {point.x + x, point.y + y};
}

WinPoint SdlWindowSystem::ScreenToClient(WindowHandle handle, WinPoint point) const
{
    const Window* w = Find(handle);
    if (!w)
        return point;
    int x = 0, y = 0;
    SDL_GetWindowPosition(w->sdl, &x, &y);
    return {point.x - x, point.y - y};
}

bool SdlWindowSystem::SetWindowRect(WindowHandle handle, const WinRect& rect)
{
    Window* w = Find(handle);
    if (!w)
        return false;
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_GetWindowBordersSize(w->sdl, &top, &left, &bottom, &right) != 0)
        top = left = bottom = right = 0;
    SDL_SetWindowPosition(w->sdl, rect.left + left, rect.top + top);
    SDL_SetWindowSize(w->sdl, std::max(rect.Width() - left - right, 1), std::max(rect.Height() - top - bottom, 1));
    if (GetShowState(handle) == SW_SHOWNORMAL_COMMAND)
        w->normalRect = rect;
    return true;
}

bool SdlWindowSystem::ShowWindow(WindowHandle handle, int32_t command)
{
    Window* w = Find(handle);
    if (!w)
        return false;
    const bool wasVisible = IsVisible(handle);
    switch (command) {
    case SW_HIDE_COMMAND:
        SDL_HideWindow(w->sdl);
        break;
    case SW_SHOWMAXIMIZED_COMMAND:
        if (GetShowState(handle) == SW_SHOWNORMAL_COMMAND)
            GetWindowRect(handle, w->normalRect);
        SDL_ShowWindow(w->sdl);
        SDL_MaximizeWindow(w->sdl);
        break;
    case SW_SHOWMINIMIZED_COMMAND:
        SDL_ShowWindow(w->sdl);
        SDL_MinimizeWindow(w->sdl);
        break;
    case SW_SHOWNOACTIVATE_COMMAND:
        SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "1");
        SDL_ShowWindow(w->sdl);
        SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "0");
        break;
    default:
        SDL_ShowWindow(w->sdl);
        if (command == SW_SHOWNORMAL_COMMAND && GetShowState(handle) != SW_SHOWNORMAL_COMMAND)
            SDL_RestoreWindow(w->sdl);
        break;
    }
    return wasVisible;
}

bool SdlWindowSystem::IsVisible(WindowHandle handle) const
{
    const Window* w = Find(handle);
    return w && (SDL_GetWindowFlags(w->sdl) & SDL_WINDOW_SHOWN) != 0;
}

int32_t SdlWindowSystem::GetShowState(WindowHandle handle) const
{
    const Window* w = Find(handle);
    if (!w)
        return SW_SHOWNORMAL_COMMAND;
    const uint32_t flags = SDL_GetWindowFlags(w->sdl);
    if (flags & SDL_WINDOW_MINIMIZED)
        return SW_SHOWMINIMIZED_COMMAND;
    if (flags & SDL_WINDOW_MAXIMIZED)
        return SW_SHOWMAXIMIZED_COMMAND;
    return SW_SHOWNORMAL_COMMAND;
}

WinRect SdlWindowSystem::GetNormalRect(WindowHandle handle) const
{
    const Window* w = Find(handle);
    return w ? w->normalRect : WinRect{};
}

bool SdlWindowSystem::EnableWindow(WindowHandle handle, bool enable)
{
    Window* w = Find(handle);
    if (!w)
        return false;
    const bool wasDisabled = !w->enabled;
    w->enabled = enable;
    return wasDisabled;
}

bool SdlWindowSystem::IsWindowEnabled(WindowHandle handle) const
{
    const Window* w = Find(handle);
    return w && w->enabled;
}

bool SdlWindowSystem::BringToTop(WindowHandle handle)
{
    Window* w = Find(handle);
    if (!w)
        return false;
    SDL_RaiseWindow(w->sdl);
    return true;
}

bool SdlWindowSystem::SetTopMost(WindowHandle handle, bool topMost)
{
    Window* w = Find(handle);
    if (!w)
        return false;
    SDL_SetWindowAlwaysOnTop(w->sdl, topMost ? SDL_TRUE : SDL_FALSE);
    return true;
}

void SdlWindowSystem::InvalidateRect(WindowHandle handle, const WinRect* rect, bool)
{
    Window* w = Find(handle);
    if (!w)
        return;
    WinRect client;
    GetClientRect(handle, client);
    WinRect area = rect ? *rect : client;
    area = {std::max(area.left, 0), std::max(area.top, 0), std::min(area.right, client.right),
            std::min(area.bottom, client.bottom)};
    if (area.IsEmpty())
        return;
    w->update = w->updatePending ? UnionRect(w->update, area) : area;
    w->updatePending = true;
}

bool SdlWindowSystem::GetUpdateRect(WindowHandle handle, WinRect& rect) const
{
    const Window* w = Find(handle);
    if (!w || !w->updatePending) {
        rect = {};
        return false;
    }
    rect = w->update;
    return true;
}

void SdlWindowSystem::ValidateRect(WindowHandle handle)
{
    if (Window* w = Find(handle)) {
        w->updatePending = false;
        w->update = {};
    }
}

bool SdlWindowSystem::UpdateWindow(WindowHandle handle)
{
    Window* w = Find(handle);
    if (!w)
        return false;
    if (w->updatePending)
        w->procedure->WindowProc(WM_PAINT, 0, 0);
    return true;
}

DeviceContext* SdlWindowSystem::BeginPaint(WindowHandle handle)
{
    Window* w = Find(handle);
    if (!w)
        return nullptr;
    if (!w->paint)
        w->paint = std::make_unique<SdlSurfaceDeviceContext>(w->sdl);
    return w->paint.get();
}

void SdlWindowSystem::EndPaint(WindowHandle handle)
{
    Window* w = Find(handle);
    if (!w)
        return;
    if (w->paint)
        w->paint->Present();
    ValidateRect(handle);
}

WindowHandle SdlWindowSystem::SetFocus(WindowHandle handle)
{
    const WindowHandle old = GetFocus();
    if (Window* w = Find(handle)) {
        SDL_RaiseWindow(w->sdl);
        SDL_SetWindowInputFocus(w->sdl);
    }
    return old;
}

WindowHandle SdlWindowSystem::GetFocus() const
{
    SDL_Window* focus = SDL_GetKeyboardFocus();
    for (const auto& [handle, window] : windows_) {
        if (window->sdl == focus)
            return handle;
    }
    return nullptr;
}

WindowHandle SdlWindowSystem::GetActiveWindow() const { return GetFocus(); }

WindowHandle SdlWindowSystem::GetForegroundWindow() const { return GetFocus(); }

WindowHandle SdlWindowSystem::SetCapture(WindowHandle handle)
{
    const WindowHandle old = capture_;
    capture_ = handle;
    SDL_CaptureMouse(handle ? SDL_TRUE : SDL_FALSE);
    if (old && old != handle) {
        if (Window* w = Find(old))
            w->procedure->WindowProc(WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(handle));
    }
    return old;
}

bool SdlWindowSystem::ReleaseCapture()
{
    const WindowHandle old = capture_;
    capture_ = nullptr;
    SDL_CaptureMouse(SDL_FALSE);
    if (Window* w = Find(old))
        w->procedure->WindowProc(WM_CAPTURECHANGED, 0, 0);
    return true;
}

WindowHandle SdlWindowSystem::WindowFromPoint(WinPoint point) const
{
    // The window under the pointer is the one SDL reports the mouse in; other points are looked
    // up by rectangle, keyboard focus first.
    const WinPoint cursor = GetCursorPos();
    if (cursor == point) {
        SDL_Window* under = SDL_GetMouseFocus();
        for (const auto& [handle, window] : windows_) {
            if (window->sdl == under)
                return handle;
        }
    }
    const WindowHandle focus = GetFocus();
    WinRect rect;
    if (focus && IsVisible(focus) && GetWindowRect(focus, rect) && rect.Contains(point))
        return focus;
    for (const auto& [handle, window] : windows_) {
        if (IsVisible(handle) && GetWindowRect(handle, rect) && rect.Contains(point))
            return handle;
    }
    return nullptr;
}

WinPoint SdlWindowSystem::GetCursorPos() const
{
    int x = 0, y = 0;
    SDL_GetGlobalMouseState(&x, &y);
    return {x, y};
}

bool SdlWindowSystem::SetCursorPos(WinPoint point) { return SDL_WarpMouseGlobal(point.x, point.y) == 0; }

bool SdlWindowSystem::IsKeyDown(uint32_t virtualKey) const
{
    if (virtualKey == VK_LBUTTON || virtualKey == VK_MBUTTON || virtualKey == VK_RBUTTON) {
        const uint32_t buttons = SDL_GetGlobalMouseState(nullptr, nullptr);
        const uint32_t mask = virtualKey == VK_LBUTTON   ? SDL_BUTTON_LMASK
                              : virtualKey == VK_MBUTTON ? SDL_BUTTON_MMASK
                                                         : SDL_BUTTON_RMASK;
        return (buttons & mask) != 0;
    }
    return mapping_.IsKeyDown(virtualKey);
}

CursorHandle SdlWindowSystem::GetSystemCursor(SystemCursor cursor)
{
    SDL_Cursor*& slot = systemCursors_[cursor];
    if (!slot && available_) {
        static const SDL_SystemCursor kinds[] = {
            SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_IBEAM,  SDL_SYSTEM_CURSOR_WAIT,
            SDL_SYSTEM_CURSOR_CROSSHAIR, SDL_SYSTEM_CURSOR_ARROW, SDL_SYSTEM_CURSOR_SIZEALL,
            SDL_SYSTEM_CURSOR_SIZENWSE, SDL_SYSTEM_CURSOR_SIZENESW, SDL_SYSTEM_CURSOR_SIZEWE,
            SDL_SYSTEM_CURSOR_SIZENS,   SDL_SYSTEM_CURSOR_NO,     SDL_SYSTEM_CURSOR_HAND,
            SDL_SYSTEM_CURSOR_WAITARROW, SDL_SYSTEM_CURSOR_ARROW,
        };
        slot = SDL_CreateSystemCursor(kinds[static_cast<int>(cursor)]);
    }
    return slot;
}

CursorHandle SdlWindowSystem::CreateCursor(const uint32_t* pixels, int32_t width, int32_t height, int32_t hotX,
                                           int32_t hotY)
{
    if (!pixels || width <= 0 || height <= 0 || !available_)
        return nullptr;
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(pixels), width, height, 32,
                                                              width * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!surface)
        return nullptr;
    SDL_Cursor* cursor = SDL_CreateColorCursor(surface, hotX, hotY);
    SDL_FreeSurface(surface);
    if (cursor)
        createdCursors_.push_back(cursor);
    return cursor;
}

void SdlWindowSystem::SetCursor(CursorHandle cursor)
{
    currentCursor_ = cursor;
    if (cursor)
        SDL_SetCursor(static_cast<SDL_Cursor*>(cursor));
}

void SdlWindowSystem::ShowCursor(bool show) { SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE); }

MonitorInfo SdlWindowSystem::Display(int index)
{
    MonitorInfo info;
    SDL_Rect bounds{}, usable{};
    if (SDL_GetDisplayBounds(index, &bounds) == 0)
        info.rect = {bounds.x, bounds.y, bounds.x + bounds.w, bounds.y + bounds.h};
    info.workArea = SDL_GetDisplayUsableBounds(index, &usable) == 0
                        ? WinRect{usable.x, usable.y, usable.x + usable.w, usable.y + usable.h}
                        : info.rect;
    float diagonal = 0, across = 0, down = 0;
    if (SDL_GetDisplayDPI(index, &diagonal, &across, &down) == 0 && across >= 1 && down >= 1) {
        info.dpiX = static_cast<uint32_t>(std::lround(across));
        info.dpiY = static_cast<uint32_t>(std::lround(down));
    }
    return info;
}

WinRect SdlWindowSystem::GetVirtualScreen() const
{
    WinRect all{};
    for (int i = 0; i < SDL_GetNumVideoDisplays(); ++i)
        all = UnionRect(all, Display(i).rect);
    return all;
}

MonitorInfo SdlWindowSystem::MonitorFromRect(const WinRect& rect) const
{
    const int count = SDL_GetNumVideoDisplays();
    int best = 0;
    int64_t bestArea = -1;
    for (int i = 0; i < count; ++i) {
        const WinRect m = Display(i).rect;
        const int64_t w = std::min(rect.right, m.right) - std::max(rect.left, m.left);
        const int64_t h = std::min(rect.bottom, m.bottom) - std::max(rect.top, m.top);
        const int64_t area = (w > 0 && h > 0) ? w * h : 0;
        if (area > bestArea) {
            bestArea = area;
            best = i;
        }
    }
    return count > 0 ? Display(best) : MonitorInfo{};
}

MonitorInfo SdlWindowSystem::GetPrimaryMonitor() const
{
    return SDL_GetNumVideoDisplays() > 0 ? Display(0) : MonitorInfo{};
}

bool SdlWindowSystem::SetTimer(WindowHandle window, uintptr_t id, uint32_t milliseconds)
{
    if (!Find(window))
        return false;
    KillTimer(window, id);
    const Clock::duration period = std::chrono::milliseconds(std::max<uint32_t>(milliseconds, 10));
    timers_.push_back({window, id, period, Clock::now() + period});
    return true;
}

bool SdlWindowSystem::KillTimer(WindowHandle window, uintptr_t id)
{
    const auto before = timers_.size();
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                                 [&](const Timer& t) { return t.window == window && t.id == id; }),
                  timers_.end());
    return timers_.size() != before;
}

bool SdlWindowSystem::PostMessage(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM lParam)
{
    {
        std::lock_guard guard(queueLock_);
        posted_.push_back({window, message, wParam, lParam});
    }
    // Wakes the UI thread's event wait.
    SDL_Event wake{};
    wake.type = wakeEvent_;
    return !available_ || SDL_PushEvent(&wake) >= 0;
}

LRESULT SdlWindowSystem::SendMessage(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM lParam)
{
    Window* w = Find(window);
    return w ? w->procedure->WindowProc(message, wParam, lParam) : 0;
}

void SdlWindowSystem::PostQuitMessage(int32_t exitCode)
{
    {
        std::lock_guard guard(queueLock_);
        quitPosted_ = true;
        quitCode_ = exitCode;
    }
    SDL_Event wake{};
    wake.type = wakeEvent_;
    if (available_)
        SDL_PushEvent(&wake);
}

void SdlWindowSystem::Handle(const SDL_Event& event)
{
    if (event.type == wakeEvent_)
        return;
    if (event.type == SDL_DISPLAYEVENT) {
        // Monitors came, went or turned: every window hears of it.
        for (const auto& [handle, window] : windows_)
            input_.push_back({handle, WM_DISPLAYCHANGE, 0, 0});
        return;
    }
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED) {
        // Moved to another monitor: its DPI, with the window's rectangle as the one to take.
        const WindowHandle handle = FromSdl(event.window.windowID);
        const MonitorInfo monitor = Display(event.window.data1);
        if (Find(handle)) {
            WinRect suggested;
            GetWindowRect(handle, suggested);
            SendMessage(handle, WM_DPICHANGED, MakeWParam(monitor.dpiX, monitor.dpiY),
                        reinterpret_cast<LPARAM>(&suggested));
        }
        return;
    }
    if (event.type == SDL_DROPFILE) {
        if (event.drop.file) {
            dropping_.files.push_back(Utf8ToUtf16(event.drop.file));
            SDL_free(event.drop.file);
        }
        return;
    }
    const uint32_t id = WindowIdOf(event);
    if (!id)
        return;
    const WindowHandle handle = FromSdl(id);
    Window* w = Find(handle);
    if (!w)
        return;
    if (event.type == SDL_DROPBEGIN) {
        dropping_ = {};
        return;
    }
    if (event.type == SDL_DROPCOMPLETE) {
        // SDL reports no drag before the drop: the window gets the whole drag at the pointer.
        DroppedFiles dropped = std::move(dropping_);
        dropping_ = {};
        dropped.screenPoint = GetCursorPos();
        if (w->enabled && !dropped.files.empty())
            SendMessage(handle, WM_DROPFILES, 0, reinterpret_cast<LPARAM>(&dropped));
        return;
    }
    WinPoint origin = ClientToScreen(handle, {0, 0});
    scratch_.clear();
    mapping_.Translate(event, handle, origin, scratch_);
    for (const Message& m : scratch_) {
        if (m.message == kExposeMessage) {
            InvalidateRect(handle, nullptr, false);
            continue;
        }
        // A disabled window (the owner of a modal dialog) takes no input.
        if (!w->enabled && IsInput(m.message))
            continue;
        if (m.message == WM_SIZE && m.wParam == SIZE_RESTORED) {
            // The desktop has no sizing hook: the window's limits are applied to the new size
            // once it is known, as WM_SIZING would have applied them while dragging.
            WinRect proposed, before;
            GetWindowRect(handle, proposed);
            before = proposed;
            SendMessage(handle, WM_SIZING, WMSZ_BOTTOMRIGHT, reinterpret_cast<LPARAM>(&proposed));
            if (Find(handle) && !(proposed == before)) {
                SetWindowRect(handle, proposed);
                continue; // the corrected size arrives as an event of its own
            }
        }
        input_.push_back(m);
    }
}

void SdlWindowSystem::PumpSdl()
{
    if (!available_)
        return;
    SDL_Event event;
    while (SDL_PollEvent(&event))
        Handle(event);
}

bool SdlWindowSystem::NextMessage(Message& message, bool remove)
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
    if (!input_.empty()) {
        message = input_.front();
        if (remove)
            input_.pop_front();
        return true;
    }
    {
        std::lock_guard guard(queueLock_);
        if (quitPosted_) {
            message = {nullptr, WM_QUIT, static_cast<WPARAM>(quitCode_), 0};
            if (remove)
                quitPosted_ = false;
            return true;
        }
    }
    for (const auto& [handle, window] : windows_) {
        if (window->updatePending) {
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

bool SdlWindowSystem::PeekMessage(Message& message, bool remove)
{
    if (NextMessage(message, remove))
        return true;
    PumpSdl();
    return NextMessage(message, remove);
}

bool SdlWindowSystem::GetMessage(Message& message)
{
    for (;;) {
        PumpSdl();
        if (NextMessage(message, true))
            return message.message != WM_QUIT;
        // Blocks in SDL's wait (the display connection's file, no polling) until an event, a
        // posted message's wake-up, or the next timer.
        int timeout = -1;
        Clock::time_point next = Clock::Forever();
        for (const Timer& t : timers_)
            next = std::min(next, t.due);
        if (next != Clock::Forever()) {
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
            timeout = static_cast<int>(std::clamp<int64_t>(wait, 0, 1 << 30));
        }
        SDL_Event event;
        if (!available_) {
            if (timeout < 0) {
                message = {nullptr, WM_QUIT, 0, 0};
                return false;
            }
            Clock::SleepFor(std::chrono::milliseconds(timeout));
            continue;
        }
        const int got = timeout < 0 ? SDL_WaitEvent(&event) : SDL_WaitEventTimeout(&event, timeout);
        if (got)
            Handle(event);
    }
}

LRESULT SdlWindowSystem::DispatchMessage(const Message& message)
{
    if (message.message == kWindowRequestMessage) {
        if (message.wParam == 0) {
            ShowWindow(message.window, static_cast<int32_t>(message.lParam));
        } else {
            BringToTop(message.window);
            SetFocus(message.window);
        }
        return 0;
    }
    Window* w = Find(message.window);
    return w ? w->procedure->WindowProc(message.message, message.wParam, message.lParam) : 0;
}

LRESULT SdlWindowSystem::DefWindowProc(WindowHandle window, uint32_t message, WPARAM wParam, LPARAM)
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

int32_t SdlWindowSystem::MessageBox(WindowHandle owner, const std::u16string& text, const std::u16string& caption,
                                    uint32_t flags)
{
    const Window* w = Find(owner);
    const uint32_t kind = (flags & 0xF0) == MB_ICONERROR ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION;
    SDL_ShowSimpleMessageBox(kind, Utf16ToUtf8(caption).c_str(), Utf16ToUtf8(text).c_str(), w ? w->sdl : nullptr);
    return IDOK;
}

} // namespace Platform::Ui
