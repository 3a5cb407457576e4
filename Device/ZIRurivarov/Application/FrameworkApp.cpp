#include "Device/ZIRurivarov/Application/FrameworkApp.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "Device/ZIRurivarov/Application/AppEditDlg.h"
#include "Device/ZIRurivarov/Application/OSWindow.h"
#include "Platform/Clock/Clock.h"

namespace HY {

namespace {

LFrameworkApp* g_application = nullptr;

RCPtr<LStatusBar>& ProcessStatusBar()
{
    static RCPtr<LStatusBar>& statusBar = *new RCPtr<LStatusBar>;
    return statusBar;
}

RCPtr<LMeasurementRenderer>& ProcessMeasurementRenderer()
{
    static RCPtr<LMeasurementRenderer>& renderer = *new RCPtr<LMeasurementRenderer>;
    return renderer;
}

Platform::Ui::SystemCursor SystemCursorFor(const WideString& name)
{
    using Platform::Ui::SystemCursor;
    static const struct {
        const char16_t* name;
        SystemCursor cursor;
    } table[] = {
        {u"UI_CURSOR_APP_STARTING", SystemCursor::AppStarting}, {u"UI_CURSOR_CROSS", SystemCursor::Cross},
        {u"UI_CURSOR_HAND", SystemCursor::Hand},                 {u"UI_CURSOR_HELP", SystemCursor::Help},
        {u"UI_CURSOR_IBEAM", SystemCursor::IBeam},               {u"UI_CURSOR_NO_DROP", SystemCursor::No},
        {u"UI_CURSOR_SIZE_ALL", SystemCursor::SizeAll},          {u"UI_CURSOR_SIZE_NESW", SystemCursor::SizeNESW},
        {u"UI_CURSOR_SIZE_NS", SystemCursor::SizeNS},            {u"UI_CURSOR_SIZE_NWSE", SystemCursor::SizeNWSE},
        {u"UI_CURSOR_SIZE_WE", SystemCursor::SizeWE},            {u"UI_CURSOR_SPLIT_H", SystemCursor::SizeWE},
        {u"UI_CURSOR_SPLIT_V", SystemCursor::SizeNS},            {u"UI_CURSOR_UP_ARROW", SystemCursor::UpArrow},
        {u"UI_CURSOR_WAIT", SystemCursor::Wait},
    };
    for (const auto& entry : table) {
        if (name == WideString(entry.name))
            return entry.cursor;
    }
    return SystemCursor::Arrow;
}

// Every reference of a top-level layout is limited to +-2^52, where doubles still hold every
// integer.
double ClampCoordinate(double v)
{
    constexpr double kLimit = 4503599627370496.0;
    return std::clamp(v, -kLimit, kLimit);
}

} // namespace

bool IsMainWindowResizable(const RCPtr<LLayoutDescriptor>& layout)
{
    if (!layout)
        return true;
    const auto& minimum = layout->minSize;
    const auto& maximum = layout->maxSize;
    bool noMinimum = true, minEqualsMax = true, allRelative = true;
    for (int axis = 0; axis < 2; ++axis) {
        noMinimum = noMinimum && minimum[axis].relOffset == 0 && minimum[axis].absOffset == 0;
        minEqualsMax = minEqualsMax && minimum[axis].relative == maximum[axis].relative &&
                       minimum[axis].relOffset == maximum[axis].relOffset &&
                       minimum[axis].absOffset == maximum[axis].absOffset;
        allRelative = allRelative && minimum[axis].relative && maximum[axis].relative;
    }
    return !((!noMinimum && minEqualsMax) || allRelative);
}

HRESULT ComputeMainWindowRect(const RCPtr<LLayoutDescriptor>& layout, RectL& out)
{
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    if (app == nullptr)
        return E_FAIL;
    RCPtr<LRootWindow> root = app->GetActiveRootWindow();
    if (!root && app->GetRootWindows().GetCount() != 0)
        root = app->GetRootWindows()[0];
    if (!root)
        return E_FAIL;
    if (!layout)
        return E_INVALIDARG;
    // The client origin in screen coordinates; the desktop's origin is its negation in the
    // window's client coordinates.
    const RectL client = root->GetClientRect();
    const RectL screen = app->GetVirtualScreenRect();
    const PointL mouse = app->GetMousePosition();
    const RectD parentBox{ClampCoordinate(-static_cast<double>(client.x)), ClampCoordinate(-static_cast<double>(client.y)),
                          ClampCoordinate(screen.width), ClampCoordinate(screen.height)};
    const PointD clientSize{ClampCoordinate(client.width), ClampCoordinate(client.height)};
    const PointD siblingPoint{ClampCoordinate(static_cast<double>(mouse.x) - client.x),
                              ClampCoordinate(static_cast<double>(mouse.y) - client.y)};
    const double scale = ClampCoordinate(root->GetScaleFactor());
    RectD rect{};
    LLayoutDescriptor::CalculateRect(layout, nullptr, parentBox, clientSize, siblingPoint, scale, rect);
    const RectL whole = ToIntRect(rect);
    PointL origin{whole.x, whole.y};
    if (IWindowOSServices* window = root->GetOSWindow())
        origin = window->ClientToScreen(origin);
    else
        origin = {RoundToInt32(static_cast<double>(origin.x) + client.x), RoundToInt32(static_cast<double>(origin.y) + client.y)};
    out = {origin.x, origin.y, whole.width, whole.height};
    return S_OK;
}

LFrameworkApp::LFrameworkApp(Platform::Ui::WindowSystem& system, const RCPtr<LStringTable>& frameworkStrings,
                             const RCPtr<LStringTable>& applicationStrings, const WideString& commandLine)
    : frameworkStrings(frameworkStrings), applicationStrings(applicationStrings), system_(system),
      commandLine_(commandLine.ToNarrow())
{
    g_application = this;
    RCPtr<LNotificationCenter> center = GetApplicationCenter();
    hotKeys = RCPtr<LGlobalHotKeyManager>(
        new LGlobalHotKeyManager(RCPtr<LNotificationReceiver>(center->GetPostingReceiver().Get()), true));
    clipboard = LClipboard::Create(this);
}

LFrameworkApp::~LFrameworkApp()
{
    UnregisterAllNotifications();
    LNotificationCenterManager::ReleaseInstance();
    LNotification::SetPoolingEnabled(false);
    if (g_application == this)
        g_application = nullptr;
}

LFrameworkApp* LFrameworkApp::GetApplication()
{
    return g_application;
}

RCPtr<LNotificationCenter> LFrameworkApp::GetApplicationCenter()
{
    return LNotificationCenterManager::GetInstance()->GetNotificationCenter(u"application");
}

NotificationDistributorRCPtr LFrameworkApp::GetApplicationNotificationCenter()
{
    return NotificationDistributorRCPtr(GetApplicationCenter().Get());
}

void* LFrameworkApp::GetFirstRootWindowHandle()
{
    if (rootWindows_.GetCount() == 0 || !rootWindows_[0] || rootWindows_[0]->GetOSWindow() == nullptr)
        return nullptr;
    return rootWindows_[0]->GetOSWindow()->GetHandle();
}

NHRESULT LFrameworkApp::HandleNotification(const NotificationDistributorRCPtr&,
                                           const ConstNotificationRCPtr& notification)
{
    if (!notification)
        return NH_FORWARD_TO_BASE;
    const WideString text = LNotification::GetIDText(notification->GetID());
    if (text == WideString(u"NID_OPEN_APP_EDITOR_REQ")) {
        RCPtr<LAppEditDlg> editor;
        LAppEditDlg::OpenEditor(editor);
        return NH_HANDLED;
    }
    if (text == WideString(u"NID_APP_EXIT_REQ")) {
        exiting_ = true;
        // The last opened first; the main window (index 0) is the platform's to end. A closing
        // window may leave the list, so each is held while it closes.
        for (uint32_t i = rootWindows_.GetCount(); i-- > 1;) {
            if (i >= rootWindows_.GetCount())
                continue;
            RCPtr<LRootWindow> root = rootWindows_[i];
            if (root)
                root->Close();
        }
        return NH_HANDLED;
    }
    return NH_FORWARD_TO_BASE;
}

int32_t LFrameworkApp::Run()
{
    if (rootWindows_.GetCount() != 0 && rootWindows_[0]) {
        RCPtr<LRootWindow> main = rootWindows_[0];
        main->InvalidateAll();
        if (IWindowOSServices* window = main->GetOSWindow())
            window->UpdateNow();
    }
    OnBeforeMessageLoop();
    ProcessIdle(true);
    try {
        RunMessageLoop();
    } catch (...) {
        WideString text, caption;
        if (frameworkStrings) {
            frameworkStrings->GetString(u"STARTUP_ERROR", text);
            frameworkStrings->GetString(u"STARTUP_ERROR_CAPTION", caption);
        }
        ShowMessageBox(text, caption, 0x10);
        PostExitRequest();
    }
    ProcessIdle(true);
    return 0;
}

// --- platform operations ----------------------------------------------------------------------

CursorHandle LFrameworkApp::GetCursor(const char16_t* name)
{
    return system_.GetSystemCursor(SystemCursorFor(WideString(name != nullptr ? name : u"")));
}

uint32_t LFrameworkApp::GetTickCount()
{
    return Platform::Clock::TickCountMs();
}

double LFrameworkApp::GetElapsedSeconds()
{
    const uint32_t now = GetTickCount();
    if (elapsedStarted_)
        elapsed_ += static_cast<double>(now - lastTick_) / 1000.0;
    elapsedStarted_ = true;
    lastTick_ = now;
    return elapsed_;
}

HRESULT LFrameworkApp::GetKeyState(uint32_t virtualKey, bool& pressed, bool& toggled)
{
    pressed = system_.IsKeyDown(virtualKey);
    toggled = false;
    return 0;
}

int32_t LFrameworkApp::ShowMessageBox(const WideString& text, const WideString& caption, uint32_t flags)
{
    void* owner = GetFirstRootWindowHandle();
    return system_.MessageBox(owner, std::u16string(text.GetBuffer(), text.GetLength()),
                              std::u16string(caption.GetBuffer(), caption.GetLength()), flags);
}

RectL LFrameworkApp::GetVirtualScreenRect()
{
    const Platform::Ui::WinRect r = system_.GetVirtualScreen();
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

void LFrameworkApp::ShowCursor(bool show)
{
    system_.ShowCursor(show);
}

HRESULT LFrameworkApp::SetCursorPosition(int32_t x, int32_t y)
{
    return system_.SetCursorPos({x, y}) ? S_OK : E_FAIL;
}

PointL LFrameworkApp::GetMousePosition()
{
    if (RCPtr<LRootWindow> active = GetActiveRootWindow()) {
        if (IWindowOSServices* window = active->GetOSWindow())
            return window->ClientToScreen(active->GetMousePosition());
    }
    const Platform::Ui::WinPoint p = system_.GetCursorPos();
    return {p.x, p.y};
}

int32_t LFrameworkApp::GetMouseButtons()
{
    if (RCPtr<LRootWindow> active = GetActiveRootWindow())
        return active->GetMouseButtons();
    static const struct {
        uint32_t key;
        int32_t bit;
    } buttons[] = {{1, 1}, {4, 2}, {2, 4}};
    int32_t mask = 0;
    for (const auto& b : buttons) {
        bool pressed = false, toggled = false;
        GetKeyState(b.key, pressed, toggled);
        if (pressed)
            mask |= b.bit;
    }
    return mask;
}

void LFrameworkApp::RunMessageLoop()
{
    Platform::Ui::Message message{};
    while (system_.GetMessage(message)) {
        system_.DispatchMessage(message);
        // A window closed by the message is freed now that its handler has returned.
        windows_.Collect();
    }
}

// --- OS windows -------------------------------------------------------------------------------

HRESULT LFrameworkApp::CreateMainWindow(int32_t rendererType, const RectL& windowRect)
{
    OSWindow* window = windows_.Adopt(std::make_unique<OSWindow>(system_, *this));
    Platform::Ui::WindowCreateParams params;
    params.className = windowClassName_;
    params.style = Platform::Ui::WS_CAPTION | Platform::Ui::WS_THICKFRAME;
    params.rect = {windowRect.x, windowRect.y, windowRect.x + windowRect.width, windowRect.y + windowRect.height};
    if (!window->Create(params) || window->CreateRenderer(rendererType) < 0 || !window->GetRootWindow()) {
        if (window->GetHandle() != nullptr)
            window->DestroyWindow();
        windows_.Release(window);
        windows_.Collect();
        return E_FAIL;
    }
    return S_OK;
}

RCPtr<LRenderer> LFrameworkApp::CreateRenderer(int32_t kind, const RectL& clientRect, WindowHandle window)
{
    return rendererMaker_ ? rendererMaker_(kind, clientRect, window) : nullptr;
}

RCPtr<IOSWindowClient> LFrameworkApp::CreateRootWindow(const RCPtr<LRenderer>& renderer, IWindowOSServices& services)
{
    if (!renderer)
        return nullptr;
    return RCPtr<IOSWindowClient>(LRootWindow::Create(renderer, &services).Get());
}

void LFrameworkApp::AddRootWindow(IOSWindowClient* root)
{
    if (auto* window = dynamic_cast<LRootWindow*>(root))
        AddRootWindow(RCPtr<LRootWindow>(window));
}

void LFrameworkApp::RemoveRootWindow(IOSWindowClient* root)
{
    if (auto* window = dynamic_cast<LRootWindow*>(root))
        RemoveRootWindow(static_cast<const LRootWindow*>(window));
}

bool LFrameworkApp::IsFirstRootWindow(const IOSWindowClient* root)
{
    return rootWindows_.GetCount() != 0 && root != nullptr &&
           static_cast<const IOSWindowClient*>(rootWindows_[0].Get()) == root;
}

void LFrameworkApp::PostExitRequest()
{
    ConstNotificationRCPtr exit;
    LNotification::Create(exit, u"NID_APP_EXIT_REQ");
    GetApplicationCenter()->PostNotification(exit);
}

RCPtr<LMeasurementRenderer> LFrameworkApp::GetMeasurementRenderer()
{
    if (rootWindows_.GetCount() != 0 && rootWindows_[0] && rootWindows_[0]->GetRenderer())
        return RCPtr<LMeasurementRenderer>(rootWindows_[0]->GetRenderer().Get());
    return ProcessMeasurementRenderer();
}

void LFrameworkApp::SetMeasurementRenderer(const RCPtr<LMeasurementRenderer>& renderer)
{
    ProcessMeasurementRenderer() = renderer;
}

// --- root windows, idle -----------------------------------------------------------------------

void LFrameworkApp::AddRootWindow(const RCPtr<LRootWindow>& root)
{
    for (uint32_t i = 0; i < rootWindows_.GetCount(); ++i) {
        if (rootWindows_[i].Get() == root.Get())
            return;
    }
    rootWindows_.Add(root);
}

void LFrameworkApp::RemoveRootWindow(const LRootWindow* root)
{
    for (uint32_t i = 0; i < rootWindows_.GetCount(); ++i) {
        if (rootWindows_[i].Get() == root) {
            rootWindows_.RemoveItem(i);
            return;
        }
    }
}

RCPtr<LRootWindow> LFrameworkApp::GetActiveRootWindow() const
{
    for (uint32_t i = rootWindows_.GetCount(); i-- > 0;) {
        IWindowOSServices* window = rootWindows_[i] ? rootWindows_[i]->GetOSWindow() : nullptr;
        if (window != nullptr && window->IsActive())
            return rootWindows_[i];
    }
    return nullptr;
}

bool LFrameworkApp::CanCloseEditors()
{
    // The main window (index 0) is never asked, even when it hosts an editor.
    for (uint32_t i = rootWindows_.GetCount(); i-- > 1;) {
        if (i >= rootWindows_.GetCount() || !rootWindows_[i])
            continue;
        RCPtr<LRootWindow> root = rootWindows_[i];
        if (auto* editor = dynamic_cast<LAppEditDlg*>(root->GetRootControl().Get()))
            return RCPtr<LAppEditDlg>(editor)->RequestClose();
    }
    return true;
}

RCPtr<LStatusBar> LFrameworkApp::GetStatusBar()
{
    return ProcessStatusBar();
}

void LFrameworkApp::SetStatusBar(const RCPtr<LStatusBar>& statusBar)
{
    ProcessStatusBar() = statusBar;
}

HRESULT LFrameworkApp::SetStatusText(const WideString& text, bool immediate)
{
    if (rootWindows_.GetCount() == 0)
        return E_FAIL;
    RCPtr<LStatusBar> statusBar = GetStatusBar();
    if (!statusBar)
        return E_FAIL;
    return immediate ? statusBar->SetTextImmediate(text) : statusBar->PostText(text);
}

HRESULT LFrameworkApp::RestoreStatusText(bool immediate)
{
    RCPtr<LStatusBar> statusBar = GetStatusBar();
    if (!statusBar)
        return E_FAIL;
    return SetStatusText(statusBar->GetLabelText(), immediate);
}

bool LFrameworkApp::ProcessIdle(bool sendIdle)
{
    bool work = LNotificationCenterManager::GetInstance()->ProcessQueues(sendIdle);
    // A drain may close windows and so change the list: walk a copy, each window held.
    RCPtrArray<LRootWindow> roots(rootWindows_);
    for (uint32_t i = roots.GetCount(); i-- > 0;) {
        if (roots[i] && roots[i]->ProcessQueues(sendIdle))
            work = true;
    }
    return work;
}

} // namespace HY
