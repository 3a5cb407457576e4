#include "Device/ZIRurivarov/Application/FrameworkApp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>
#include <exception>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

#include "Device/ZIRurivarov/Application/AppEditDlgBase.h"
#include "Device/ZIRurivarov/Application/ApplicationBase.h"
#include "Device/ZIRurivarov/Application/FrameworkClassTable.h"
#include "Device/ZIRurivarov/Application/OSWindow.h"
#include "Device/ZIRurivarov/Application/PlaceholderControl.h"
#include "Device/ZIRurivarov/Application/StartupError.h"
#include "Device/ZIRurivarov/Application/WaitCursor.h"
#include "Device/ZIRurivarov/Settings/SettingsFolders.h"
#include "Platform/Base/TextWrap.h"
#include "Platform/Base/Utf.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Fonts/FontCatalog.h"
#include "Platform/Registry/RegistryStore.h"
#include "Platform/Registry/Win32Registry.h"
#include "Platform/Ui/Screen/Screen.h"
#include "Platform/Win32/Locale/Locale.h"
#include "Platform/Win32/Time/LocalTime.h"

namespace HY {

namespace {

LFrameworkApp* g_application = nullptr;

// A control as the clipboard's edit target, held while the clipboard uses it.
class ControlEditTarget final : public IEditTarget {
public:
    explicit ControlEditTarget(RCPtr<LControl> control) : control_(std::move(control)) {}
    bool IsEditTarget() override { return control_->IsEditTarget(); }
    bool CanPerformEdit(int32_t kind) override { return control_->CanPerformEdit(kind); }
    int32_t PerformEdit(int32_t kind) override { return control_->PerformEdit(kind); }

private:
    const RCPtr<LControl> control_;
};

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

// A name as a file name: the characters no file name may hold on the platforms the settings
// come from become "_".
WideString ValidFileName(const WideString& name)
{
    std::u16string text(name.GetBuffer(), name.GetLength());
    for (char16_t& c : text) {
        if (c < 0x20 || std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos)
            c = u'_';
    }
    return WideString(text.c_str(), static_cast<int32_t>(text.size()));
}

std::string Narrow(const WideString& text)
{
    const NarrowString narrow = text.ToNarrow();
    return std::string(narrow.GetBuffer(), static_cast<size_t>(narrow.GetLength()));
}

// A settings path as the file system names it (a name that was not UTF-8 keeps its bytes);
// empty for one that stands for no bytes.
std::string PathBytes(const WideString& path)
{
    return Platform::NameToBytes(std::u16string_view(path.GetBuffer(), path.GetLength())).value_or(std::string());
}

// Whether this program may replace the file at path (or make it): the nearest folder on its
// way that exists takes new names from it.
bool MayReplaceFile(const std::string& path)
{
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code error;
    while (!folder.empty() && !std::filesystem::exists(folder, error) && folder != folder.parent_path())
        folder = folder.parent_path();
    return !folder.empty() && ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// Every reference of a top-level layout is limited to +-2^52, where doubles still hold every
// integer.
double ClampCoordinate(double v)
{
    constexpr double kLimit = 4503599627370496.0;
    return std::clamp(v, -kLimit, kLimit);
}

constexpr const char16_t* kCurrentSkinIndexKey = u"CurrentSkinIndex";
// The class of the OS windows made for descriptors (the main window has the identity class).
constexpr const char* kRootWindowClassName = "ZIRurivarovWindow";

// The designer's editor windows keep their own look whatever the application's skin.
bool IsDesignerEditor(const LControl* control)
{
    if (dynamic_cast<const LAppEditDlgBase*>(control) != nullptr)
        return true;
    const char16_t* standIn = GetStandInClassName(control);
    return standIn != nullptr && WideString(standIn) == WideString(u"LControlEditDlg");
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

namespace {

RCPtr<LRootWindow> ActiveOrMainRootWindow(LFrameworkApp& app)
{
    RCPtr<LRootWindow> root = app.GetActiveRootWindow();
    if (!root && app.GetRootWindows().GetCount() != 0)
        root = app.GetRootWindows()[0];
    return root;
}

} // namespace

HRESULT ComputeMainWindowRect(const RCPtr<LLayoutDescriptor>& layout, RectL& out)
{
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    const RCPtr<LRootWindow> root = app != nullptr ? ActiveOrMainRootWindow(*app) : RCPtr<LRootWindow>();
    if (!root)
        return E_FAIL;
    return ComputeMainWindowRect(layout, out, root->GetScaleFactor());
}

HRESULT ComputeMainWindowRect(const RCPtr<LLayoutDescriptor>& layout, RectL& out, double scaleFactor)
{
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    if (app == nullptr)
        return E_FAIL;
    const RCPtr<LRootWindow> root = ActiveOrMainRootWindow(*app);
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
    const double scale = ClampCoordinate(scaleFactor);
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
      commandLine_(commandLine.ToNarrow()), userLanguage_(GetUserDefaultLCID()), settings_(new LIniFileManager)
{
    settings_->Initialize(u"");
    g_application = this;
    RCPtr<LNotificationCenter> center = GetApplicationCenter();
    hotKeys = RCPtr<LGlobalHotKeyManager>(
        new LGlobalHotKeyManager(RCPtr<LNotificationReceiver>(center->GetPostingReceiver().Get()), true));
    clipboard = LClipboard::Create(this);
    // A post from any thread (the device-control engine's values) wakes the UI thread, which
    // blocks in its message loop while nothing animates.
    LNotificationQueue::SetPostWakeUp([&system] { system.PostMessage(nullptr, Platform::Ui::WM_NULL, 0, 0); });
}

LFrameworkApp::~LFrameworkApp()
{
    LNotificationQueue::SetPostWakeUp(nullptr);
    // Nothing saves the settings in between: every changed file is written now.
    settings_->CloseAll();
    SetControlFactory(nullptr);
    UnregisterAllNotifications();
    LNotificationCenterManager::ReleaseInstance();
    LNotification::SetPoolingEnabled(false);
    if (g_application == this)
        g_application = nullptr;
}

void LFrameworkApp::SetControlFactory(const RCPtr<LControlFactory>& factory)
{
    if (factory_ && ISkinStore::Get() == factory_.Get())
        ISkinStore::Set(nullptr);
    factory_ = factory;
    if (factory_)
        ISkinStore::Set(factory_.Get());
}

// --- start-up and skins -----------------------------------------------------------------------

HRESULT LFrameworkApp::RunApplicationStartup()
{
    try {
        LNotification::SetPoolingEnabled(true);
        if (!factory_)
            return E_FAIL; // nothing to register the classes with
        for (const FrameworkClassRegistration& registration : GetFrameworkClassTable()) {
            // The factory keeps the first creator of a name and always succeeds; a failure would
            // be a registry that cannot grow.
            ThrowIfFailed(factory_->RegisterControlClass(registration.name, registration.creator));
            if (registration.frameworkClassName != nullptr)
                frameworkClassNames.emplace_back(registration.frameworkClassName);
        }
        if (hotKeys)
            hotKeys->LoadHotKeys(applicationStrings.Get(), u"GHK");
        if (clipboard)
            clipboard->Initialize();
        // The designer's application editor lives in a window of the designer's own skin.
        LAppEditDlgBase::SetWindowMaker([](RCPtr<LRootWindow>& window) -> HRESULT {
            LFrameworkApp* app = GetApplication();
            if (app == nullptr)
                return E_FAIL;
            const RCPtr<LAppSkin> skin = app->FindSkin(kDesignerSkinName);
            if (!skin)
                return E_FAIL;
            RootWindowFlags flags;
            flags.topLevel = true;
            flags.minimize = true;
            const HRESULT made = app->CreateRootWindowForSkin(window, u"dialogAppSkinEditor", skin, flags);
            if (made >= 0 && window && window->GetOSWindow() != nullptr)
                window->GetOSWindow()->Show(Platform::Ui::SW_SHOWNORMAL_COMMAND);
            return made;
        });
        // The saved index comes from a file the user may edit: one that names no skin the program
        // can run (out of range, or the designer's own) starts the first skin and is left in the
        // file as it was, so that no later start inherits a value this one could not use.
        // Without any skin nothing is selected and the saved value stays for a later run.
        const int32_t count = factory_->GetSkinCount();
        if (count > 0) {
            const int32_t saved = GetCurrentSkinIndex();
            if (IsRunnableSkin(saved))
                SetSkin(saved);
            else
                SelectSkin(0, false, SourceLocation::current());
        } else {
            WideString family;
            float size = 9.0f;
            int32_t style = 0;
            GetSystemFont(family, size, style);
            font_ = LFont::GetFont(family, size, style);
        }
        return S_OK;
    } catch (const std::exception&) {
        return E_FAIL;
    }
}

int32_t LFrameworkApp::GetCurrentSkinIndex()
{
    const int32_t current = factory_ ? factory_->GetCurrentSkinIndex() : -1;
    const IniFileHandle file = GetSettingsFile(kUserSettingsFile);
    if (file == 0)
        return current;
    int32_t saved = std::max(0, current);
    GetSettingsManager().GetInt(file, kCurrentSkinIndexKey, std::max(0, current), saved);
    return saved;
}

void LFrameworkApp::GetSystemFont(WideString& family, float& size, int32_t& style, const SourceLocation& where)
{
    ThrowIfFailed(GetDefaultFont(family, size, style), where);
}

bool LFrameworkApp::IsRunnableSkin(int32_t index) const
{
    if (!factory_ || !factory_->GetApplicationDescriptor() || index < 0 || index >= factory_->GetSkinCount())
        return false;
    const RCPtr<LAppSkin>& skin = factory_->GetApplicationDescriptor()->GetSkins()[static_cast<uint32_t>(index)];
    return skin && skin->GetName().GetDisplayText() != WideString(kDesignerSkinName);
}

HRESULT LFrameworkApp::SetSkin(int32_t index)
{
    return SelectSkin(index, true, SourceLocation::current());
}

HRESULT LFrameworkApp::SelectSkin(int32_t index, bool save, const SourceLocation& where)
{
    // The system font first: when it cannot be told, nothing has changed yet.
    WideString family;
    float size = 9.0f;
    int32_t style = 0;
    GetSystemFont(family, size, style, where);
    if (factory_) {
        factory_->SetCurrentSkinIndex(index);
        factory_->GetSkinFont(family, size, style);
    }
    font_ = LFont::GetFont(family, size, style);

    // Re-skinning may open or close windows: walk the windows there were, each held.
    const RCPtrArray<LRootWindow> roots(rootWindows_);
    for (uint32_t i = 0; i < roots.GetCount(); ++i) {
        const RCPtr<LRootWindow>& root = roots[i];
        if (!root)
            continue;
        const RCPtr<LControl> control = root->GetRootControl();
        if (IsDesignerEditor(control.Get()))
            continue;
        CAutoWaitCursor wait(u"Loading Skin...");
        IWindowOSServices* window = root->GetOSWindow();
        const bool wasActive = window != nullptr && window->IsActive();
        if (wasActive)
            root->ClearHoverAndFocus();
        if (factory_)
            factory_->SelectSkinOfControl(control);
        root->InvalidateAll();
        if (wasActive)
            root->RestoreFocusControl();
    }

    if (!save)
        return S_OK;
    if (const IniFileHandle file = GetSettingsFile(kUserSettingsFile); file != 0)
        GetSettingsManager().SetInt(file, kCurrentSkinIndexKey, index);
    return S_OK;
}

RCPtr<LAppSkin> LFrameworkApp::FindSkin(const WideString& name) const
{
    if (!factory_ || !factory_->GetApplicationDescriptor())
        return nullptr;
    const auto& skins = factory_->GetApplicationDescriptor()->GetSkins();
    for (uint32_t i = 0; i < skins.GetCount(); ++i) {
        if (skins[i] && skins[i]->GetName().GetDisplayText() == name)
            return skins[i];
    }
    return nullptr;
}

// --- root windows by descriptor -----------------------------------------------------------------

HRESULT LFrameworkApp::CreateRootWindowForSkin(RCPtr<LRootWindow>& out, const WideString& controlName,
                                               const RCPtr<LAppSkin>& skin, const RootWindowFlags& flags)
{
    out = nullptr;
    if (!factory_)
        return E_FAIL;
    const RCPtr<LControlDescriptor> descriptor = factory_->FindControlDescriptor(controlName, skin);
    if (!descriptor)
        return E_FAIL;
    return CreateRootWindow(out, descriptor, flags);
}

HRESULT LFrameworkApp::CreateRootWindow(RCPtr<LRootWindow>& out, const RCPtr<LControlDescriptor>& descriptor,
                                        const RootWindowFlags& flags)
{
    using namespace Platform::Ui;
    out = nullptr;
    if (!descriptor)
        return E_INVALIDARG;
    if (!factory_)
        return E_FAIL;
    // The new window shares the renderer of the active window, else the main one.
    RCPtr<LRootWindow> owner = GetActiveRootWindow();
    if (!owner && rootWindows_.GetCount() != 0)
        owner = rootWindows_[0];
    if (!owner || !owner->GetRenderer())
        return E_FAIL;

    const RCPtr<LLayoutDescriptor>& layout = descriptor->GetLayout();
    const bool resizable = flags.topLevel && IsMainWindowResizable(layout);
    WindowCreateParams params;
    params.className = kRootWindowClassName;
    params.style = WS_POPUP | WS_CAPTION | (resizable ? WS_THICKFRAME : 0) |
                   (flags.systemMenu || flags.minimize || flags.maximize ? WS_SYSMENU : 0) |
                   (flags.minimize ? WS_MINIMIZEBOX : 0) | (flags.maximize ? WS_MAXIMIZEBOX : 0);
    params.exStyle = flags.topLevel ? 0 : WS_EX_DLGMODALFRAME;
    WideString title;
    if (const RCPtr<LStringTable>& strings = descriptor->GetStringTable())
        strings->GetString(u"LABEL", title);
    params.title = std::u16string(title.GetBuffer(), title.GetLength());
    // At the scale of its monitor (the owner's, where it opens), and no larger than its work
    // area holds.
    RectL rect = owner->GetClientRect();
    const Platform::Ui::MonitorInfo monitor = system_.MonitorFromRect({rect.x, rect.y, rect.x + rect.width, rect.y + rect.height});
    const float naturalScale = GetUIScale() * static_cast<float>((monitor.dpiX ? monitor.dpiX : 96) + (monitor.dpiY ? monitor.dpiY : 96)) / 192.0f;
    const float scale = FitOnWorkArea(owner, layout, naturalScale, rect, flags.topLevel);
    params.rect = {rect.x, rect.y, rect.x + rect.width, rect.y + rect.height};
    if (!flags.topLevel && owner->GetOSWindow() != nullptr)
        params.parent = owner->GetOSWindow()->GetHandle();

    OSWindow* window = windows_.Adopt(std::make_unique<OSWindow>(system_, *this));
    const uint32_t before = rootWindows_.GetCount();
    if (!window->Create(params) || window->AttachRenderer(owner->GetRenderer()) < 0 ||
        rootWindows_.GetCount() != before + 1) {
        if (window->GetHandle() != nullptr)
            window->DestroyWindow();
        windows_.Release(window);
        windows_.Collect();
        return E_FAIL;
    }
    RCPtr<LRootWindow> root(dynamic_cast<LRootWindow*>(window->GetRootWindow().Get()));
    if (scale < naturalScale)
        root->SetScaleLimit(scale);
    RCPtr<LControl> control;
    try {
        factory_->CreateControlForDescriptor(control, descriptor, root);
    } catch (...) {
        // An unregistered class: the empty window must not stay behind.
        root->EndModal(0);
        throw;
    }
    if (!control) {
        // Nothing to show: the window ends when the application next idles.
        root->EndModal(0);
        return E_FAIL;
    }
    root->SetRootControl(control);
    out = root;
    return S_OK;
}

namespace {

bool Overlap(const RectL& a, const RectL& b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// A window that would cover the one it opens from goes beside it (right of it, below, left of it
// or above) where the work area has room for all of it there: to the nearest such place. Where
// none has room, it stays where it was put.
RectL BesideWhereRoom(const RectL& placed, const RectL& other, const RectL& area)
{
    if (!Overlap(placed, other))
        return placed;
    const RectL sides[] = {
        {other.x + other.width, placed.y, placed.width, placed.height},
        {placed.x, other.y + other.height, placed.width, placed.height},
        {other.x - placed.width, placed.y, placed.width, placed.height},
        {placed.x, other.y - placed.height, placed.width, placed.height},
    };
    RectL best = placed;
    int64_t bestDistance = INT64_MAX;
    for (const RectL& side : sides) {
        const RectL moved = KeepInsideBound(side, area);
        if (moved.width > area.width || moved.height > area.height || Overlap(moved, other))
            continue;
        const int64_t distance = std::abs(int64_t{moved.x} - placed.x) + std::abs(int64_t{moved.y} - placed.y);
        if (distance < bestDistance) {
            best = moved;
            bestDistance = distance;
        }
    }
    return best;
}

} // namespace

float LFrameworkApp::FitOnWorkArea(const RCPtr<LRootWindow>& owner, const RCPtr<LLayoutDescriptor>& layout,
                                   float scale, RectL& rect, bool besideOwner)
{
    using namespace Platform::Ui;
    if (ComputeMainWindowRect(layout, rect, scale) < 0)
        return scale;
    // The frame a window manager puts around the owner, with room for a slightly larger one (a
    // resizable window's); while the owner's is not known yet (a window manager tells it a moment
    // after the window shows), one of a usual size at that scale. The exact frame is the window
    // system's to keep on the work area once it is known.
    constexpr int32_t kSpare = 8;
    WinRect outer{}, inner{};
    IWindowOSServices* ownerWindow = owner->GetOSWindow();
    const WindowHandle handle = ownerWindow != nullptr ? ownerWindow->GetHandle() : nullptr;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    if (handle != nullptr && system_.GetWindowRect(handle, outer) && system_.GetClientRect(handle, inner)) {
        const WinPoint origin = system_.ClientToScreen(handle, {0, 0});
        left = std::max(0, origin.x - outer.left);
        top = std::max(0, origin.y - outer.top);
        right = std::max(0, outer.right - (origin.x + inner.Width()));
        bottom = std::max(0, outer.bottom - (origin.y + inner.Height()));
    }
    const bool ownerFramed = left + top + right + bottom != 0;
    if (!ownerFramed) {
        left = right = static_cast<int32_t>(std::lround(2 * scale));
        top = static_cast<int32_t>(std::lround(24 * scale));
    }
    // The owner with its frame (as the new window's, while the owner's is not known yet).
    std::optional<RectL> ownerFrame;
    if (handle != nullptr && system_.GetClientRect(handle, inner)) {
        const WinPoint origin = system_.ClientToScreen(handle, {0, 0});
        ownerFrame = RectL{origin.x - left, origin.y - top, inner.Width() + left + right, inner.Height() + top + bottom};
    }
    right += kSpare;
    bottom += kSpare;
    const RectL area = GetWorkArea(rect);
    // An owner not framed yet will be moved as far as its frame needs to stand on the work area.
    if (ownerFrame && !ownerFramed)
        ownerFrame = KeepInsideBound(*ownerFrame, area);
    const int32_t roomX = area.width - left - right, roomY = area.height - top - bottom;
    if (roomX <= 0 || roomY <= 0)
        return scale;
    // Smaller until it fits (sizes round, and not every part of a layout scales).
    for (int i = 0; i < 4 && (rect.width > roomX || rect.height > roomY); ++i) {
        const double fit = std::min(static_cast<double>(roomX) / std::max(rect.width, 1),
                                    static_cast<double>(roomY) / std::max(rect.height, 1));
        scale = static_cast<float>(scale * fit * (i == 0 ? 1.0 : 0.98));
        ComputeMainWindowRect(layout, rect, scale);
    }
    RectL placed = KeepInsideBound({rect.x - left, rect.y - top, rect.width + left + right, rect.height + top + bottom}, area);
    if (besideOwner && ownerFrame)
        placed = BesideWhereRoom(placed, *ownerFrame, area);
    rect.x = placed.x + left;
    rect.y = placed.y + top;
    return scale;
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

std::shared_ptr<IEditTarget> LFrameworkApp::GetActiveEditTarget()
{
    const RCPtr<LRootWindow> window = GetActiveRootWindow();
    const RCPtr<LControl> focus = window ? window->GetFocusControl() : RCPtr<LControl>();
    RCPtr<LControl> target = focus ? focus->GetEditTarget() : RCPtr<LControl>();
    if (!target)
        return nullptr;
    return std::make_shared<ControlEditTarget>(std::move(target));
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
        RCPtr<LAppEditDlgBase> editor;
        LAppEditDlgBase::OpenEditor(editor);
        return NH_HANDLED;
    }
    if (text == WideString(u"NID_APP_EXIT_REQ")) {
        exiting_ = true;
        // The last opened first; the main window (index 0) is the platform's to end. A closing
        // window may leave the list, so each is held while it closes. One that closed already
        // (an editor, in the exit check) only waits to leave the list: it is not asked again.
        for (uint32_t i = rootWindows_.GetCount(); i-- > 1;) {
            if (i >= rootWindows_.GetCount())
                continue;
            RCPtr<LRootWindow> root = rootWindows_[i];
            if (root && root->GetOSWindow() != nullptr && root->GetOSWindow()->GetHandle() != nullptr)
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
    std::string failure;
    try {
        RunMessageLoop();
    } catch (const std::exception& error) {
        failure = StartupFailureReason(error);
    } catch (...) {
        failure = "An unknown error.";
    }
    if (!failure.empty()) {
        WideString text, caption;
        if (frameworkStrings) {
            frameworkStrings->GetString(u"STARTUP_ERROR", text);
            frameworkStrings->GetString(u"STARTUP_ERROR_CAPTION", caption);
        }
        ShowMessageBox(text + WideString(u"\n\n") + WideString(Platform::Utf8ToUtf16(failure).c_str()), caption, 0x10);
        PostExitRequest();
    }
    ProcessIdle(true);
    SaveSettingsAtExit();
    return 0;
}

void LFrameworkApp::SaveSettingsAtExit()
{
    while (true) {
        std::vector<IniSaveProblem> problems;
        if (settings_->CloseAll() != kIniOk)
            problems = settings_->GetSaveProblems();
        // The registry holds the program's own values too (the window's placement).
        const std::shared_ptr<Platform::RegistryStore> registry = Platform::CurrentRegistry();
        if (const std::optional<std::string> unwritten = registry->Flush())
            problems.push_back({registry->FilePath(), *unwritten});
        // A session that ends the program has nobody to ask: stderr has it.
        if (problems.empty() || IsEnding())
            return;
        // Each file on a line of its own, then why.
        std::string text = "The settings could not be saved:\n";
        for (const IniSaveProblem& problem : problems)
            text += "\n" + problem.file + "\n" + Platform::WrapText(problem.why, 72) + "\n";
        text += "\nMake room for them (or let them be written there) and choose Retry, or Cancel to close "
                "without them.";
        if (ShowMessageBox(WideString(Platform::Utf8ToUtf16(text).c_str()), u"Settings",
                           Platform::Ui::MB_RETRYCANCEL | Platform::Ui::MB_ICONERROR) != Platform::Ui::IDRETRY)
            return;
    }
}

// --- product and settings -------------------------------------------------------------------

HRESULT LFrameworkApp::GetSettingsFolder(WideString& path, int32_t kind)
{
    path = WideString();
    if (kind != kCommonSettingsFolder && kind != kUserSettingsFolder)
        return E_INVALIDARG;
    WideString company, name;
    GetCompanyName(company);
    name = product_.settingsFolderName;
    if (name.IsEmpty())
        GetProductName(name);
    WideString folder;
    for (const WideString& part : {company, name}) {
        if (part.IsEmpty())
            continue;
        folder = folder.IsEmpty() ? ValidFileName(part) : folder + WideString(u"/") + ValidFileName(part);
    }
    std::string problem;
    path = kind == kCommonSettingsFolder ? GetCommonSettingsFolder(folder) : GetUserSettingsFolder(folder, &problem);
    if (path.IsEmpty()) {
        // Nothing is written in place of a home (the root of the file system is nobody's): the
        // run goes on with the settings it has, and says once that they are not kept.
        if (!noUserSettingsFolderSaid_)
            std::cerr << "The user's settings are not kept: " << problem << ".\n";
        noUserSettingsFolderSaid_ = true;
        return E_FAIL;
    }
    // The machine-wide folder is made only by a save that writes a setting there.
    if (kind == kCommonSettingsFolder)
        return S_OK;
    const std::string bytes = PathBytes(path);
    std::error_code error;
    if (bytes.empty())
        return E_FAIL;
    std::filesystem::create_directories(std::filesystem::path(bytes), error);
    return error ? E_FAIL : S_OK;
}

IniFileHandle LFrameworkApp::GetSettingsFile(int32_t kind)
{
    if (kind != kAppSettingsFile && kind != kUserSettingsFile)
        return 0;
    IniFileHandle& handle = settingsFiles_[kind];
    if (handle != 0)
        return handle;
    WideString folder;
    GetSettingsFolder(folder, kind == kAppSettingsFile ? kCommonSettingsFolder : kUserSettingsFolder);
    if (folder.IsEmpty())
        return 0;
    const WideString path = folder + WideString(kind == kAppSettingsFile ? u"/AppSettings.ini" : u"/UserSettings.ini");
    WideString version, product;
    GetVersionString(version);
    GetProductName(product);
    IniFileHandle opened = 0;
    // The machine-wide file is written only by a user allowed to: anyone else's program would
    // fail on every save (and say so at every exit), so it only reads it.
    const int32_t result = kind == kAppSettingsFile && !MayReplaceFile(PathBytes(path))
                               ? GetIniFileManager().OpenForReading(path, version, product, opened)
                               : GetIniFileManager().Open(path, version, product, opened);
    if (result < 0)
        return 0;
    handle = opened;
    return handle;
}

std::string LFrameworkApp::ProfileKey(const std::string& section)
{
    WideString company, application;
    GetCompanyName(company);
    GetApplicationName(application);
    return "Software\\" + Narrow(company) + "\\" + Narrow(application) + "\\" + section;
}

void LFrameworkApp::WriteProfileBinary(const std::string& section, const std::string& entry,
                                       const std::vector<uint8_t>& bytes)
{
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, ProfileKey(section).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExA(key, entry.c_str(), 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
    RegCloseKey(key);
}

std::vector<uint8_t> LFrameworkApp::GetProfileBinary(const std::string& section, const std::string& entry)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, ProfileKey(section).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    DWORD type = 0, size = 0;
    std::vector<uint8_t> bytes;
    if (RegQueryValueExA(key, entry.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_BINARY) {
        bytes.resize(size);
        if (RegQueryValueExA(key, entry.c_str(), nullptr, &type, bytes.data(), &size) != ERROR_SUCCESS || type != REG_BINARY)
            bytes.clear();
        bytes.resize(std::min<size_t>(bytes.size(), size));
    }
    RegCloseKey(key);
    return bytes;
}

// --- platform operations ----------------------------------------------------------------------

HRESULT LFrameworkApp::GetDefaultFont(WideString& family, float& size, int32_t& style)
{
    const double dpi = Platform::Ui::GetScreenDpi().y;
    Platform::Fonts::InterfaceFont font;
    if (!Platform::Fonts::GetInterfaceFont(dpi, font))
        return E_FAIL;
    family = WideString(font.family.c_str());
    size = static_cast<float>(font.pixelSize * 72.0 / dpi);
    // fontconfig's bold is 200 on its scale, as 700 is on the Windows one.
    style = (font.weight >= 200 ? 1 : 0) | (font.slant != 0 ? 2 : 0);
    return S_OK;
}

HRESULT LFrameworkApp::GetLocalTime(int32_t (&fields)[8])
{
    SYSTEMTIME t{};
    ::GetLocalTime(&t);
    const uint16_t values[8] = {t.wYear, t.wMonth, t.wDayOfWeek, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
    std::copy(std::begin(values), std::end(values), fields);
    return 0;
}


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

int32_t LFrameworkApp::ShowMessageBox(const WideString& text, const WideString& caption, uint32_t flags,
                                      const LControl* about)
{
    // A question about a window stands over that window: the window of the control it is about,
    // else the one the user works in, else the main window.
    RCPtr<LRootWindow> window(about != nullptr ? about->GetRootWindow() : nullptr);
    if (!window || window->GetOSWindow() == nullptr)
        window = ActiveOrMainRootWindow(*this);
    void* owner = window && window->GetOSWindow() != nullptr ? window->GetOSWindow()->GetHandle() : nullptr;
    return system_.MessageBox(owner, std::u16string(text.GetBuffer(), text.GetLength()),
                              std::u16string(caption.GetBuffer(), caption.GetLength()), flags);
}

RectL LFrameworkApp::GetVirtualScreenRect()
{
    const Platform::Ui::WinRect r = system_.GetVirtualScreen();
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

RectL LFrameworkApp::GetWorkArea(const RectL& rect)
{
    const Platform::Ui::WinRect r =
        system_.MonitorFromRect({rect.x, rect.y, rect.x + rect.width, rect.y + rect.height}).workArea;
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
    if (factory_) {
        WideString mainControl;
        GetMainControlName(mainControl);
        if (auto* root = dynamic_cast<LRootWindow*>(window->GetRootWindow().Get()))
            root->CreateRootControl(mainControl);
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
        if (auto* editor = dynamic_cast<LAppEditDlgBase*>(root->GetRootControl().Get()))
            return RCPtr<LAppEditDlgBase>(editor)->CloseForExit();
    }
    // No application editor: control editors may still hold edits of their own.
    return LAppEditDlgBase::CloseOtherEditors();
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
    return SetStatusText(statusBar->GetDefaultText(), immediate);
}

void LFrameworkApp::UpdateFrameTicks()
{
    for (uint32_t i = 0; i < rootWindows_.GetCount(); ++i) {
        const RCPtr<LRootWindow>& root = rootWindows_[i];
        if (root)
            if (IWindowOSServices* window = root->GetOSWindow())
                window->SetFramePeriod(root->GetFramePeriodMs(kFrameTimerMs));
    }
}

bool LFrameworkApp::ProcessIdle(bool sendIdle)
{
    LNotificationQueue::TakePendingWakeUp();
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
