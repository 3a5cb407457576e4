/*
 * Runs the desktop side of a program's life: it creates and places OS windows, pumps their
 * messages and ends the loop on request. The constructor fills the string table from which
 * start-up loads the hot keys; start-up then registers for the exit request, and
 * HandleNotification answers it by posting the close and the quit that reach RunMessageLoop. The
 * window list owns the windows and the pointers held here are borrowed, so a failed window is
 * given up through Release and Collect. Main and control windows share the rectangle helpers that
 * keep them on the screen.
 */
#include "Device/ZIRurivarov/Application/ApplicationBase.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>

#include "Device/ZIRurivarov/Application/IconResource.h"
#include "Device/ZIRurivarov/Application/WindowPlacement.h"
#include "Device/ZIRurivarov/System/DebugOutput.h"
#include "Device/ZIRurivarov/System/KeyCode.h"
#include "Device/ZIRurivarov/Utilities/Storage/Exception.h"
#include "Platform/Base/Utf.h"

namespace HY {

namespace {

constexpr const char16_t* kExitRequest = u"NID_APP_EXIT_REQ";
constexpr const char* kControlWindowClass = "ZIRurivarovWindow";
// The icon size a window asks for; the icon file holds several.
constexpr int32_t kIconSize = 32;

// Edges become origin and size: {10, 20, 110, 70} gives {10, 20, 100, 50}. ToWinRect is the
// inverse.
RectL ToRect(const Platform::Ui::WinRect& r)
{
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

Platform::Ui::WinRect ToWinRect(const RectL& r)
{
    return {r.x, r.y, r.x + r.width, r.y + r.height};
}

// Half away from zero, held to the 32-bit range.
int32_t RoundSaturated(double v)
{
    // A NaN would pass through the clamp, and casting it to an integer is undefined.
    if (std::isnan(v))
        return 0;
    const double rounded = std::round(v);
    // The clamp comes before the cast, because converting a double outside the 32-bit range is
    // undefined. Both limits are exact as doubles.
    return static_cast<int32_t>(std::clamp(rounded, static_cast<double>(std::numeric_limits<int32_t>::min()),
                                           static_cast<double>(std::numeric_limits<int32_t>::max())));
}

// Drops the fraction toward zero, so -2.7 gives -2 where RoundSaturated alone gives -3. The second
// step adds the NaN and range handling.
int32_t Truncated(double v)
{
    return RoundSaturated(std::trunc(v));
}

// One axis of KeepInsideBound, in 64 bits so that no edge overflows.
int32_t PlaceOnAxis(int32_t start, int32_t length, int32_t boundStart, int32_t boundLength)
{
    const int64_t end = int64_t{start} + length, boundEnd = int64_t{boundStart} + boundLength;
    // The length test has to come before the end test: a window longer than the bound would
    // otherwise be aligned to the bound's end and start before it.
    if (length > boundLength || start < boundStart)
        return boundStart;
    // With a bound of 0 to 1920 and a length of 400, a start of 1700 ends at 2100 and becomes
    // 1520. The length fits here, so the result lies between boundStart and start and the cast
    // loses nothing.
    if (end > boundEnd)
        return static_cast<int32_t>(boundEnd - length);
    return start;
}

// A rule whose three parts are all zero means "no maximum", not a maximum of zero.
bool HasMaximum(const LLayoutDescriptor::SizeLimitRule& rule)
{
    return rule.relative || rule.relOffset != 0 || rule.absOffset != 0;
}

} // namespace

uint32_t GetMainWindowStyle(const RCPtr<LLayoutDescriptor>& layout)
{
    using namespace Platform::Ui;
    uint32_t style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    if (!IsMainWindowResizable(layout))
        return style;
    style |= WS_THICKFRAME;
    // A missing layout counts as resizable and without a maximum, so it gets each of these boxes.
    // A maximum on one axis is enough to withhold the maximize box, while the sizing frame stays.
    if (!layout || (!HasMaximum(layout->maxSize[0]) && !HasMaximum(layout->maxSize[1])))
        style |= WS_MAXIMIZEBOX;
    return style;
}

// The axes are settled independently: {-50, 900, 400, 300} in {0, 0, 1920, 1080} becomes {0, 780,
// 400, 300}.
RectL KeepInsideBound(const RectL& rect, const RectL& bound)
{
    return {PlaceOnAxis(rect.x, rect.width, bound.x, bound.width), PlaceOnAxis(rect.y, rect.height, bound.y, bound.height),
            rect.width, rect.height};
}

// The base gets no application strings, since they come from the factory here. They must be in
// place before RunApplicationStartup, which loads the hot keys from them; without a factory that
// start-up fails.
LApplicationBase::LApplicationBase(Platform::Ui::WindowSystem& system, const RCPtr<LControlFactory>& factory,
                                   const RCPtr<LStringTable>& frameworkStrings, const WideString& commandLine)
    : LFrameworkApp(system, frameworkStrings, nullptr, commandLine)
{
    if (factory) {
        factory->GetCurrentStringTable(applicationStrings);
        SetControlFactory(factory);
    }
}

LApplicationBase::~LApplicationBase() = default;

HRESULT LApplicationBase::RunApplicationStartup()
{
    // The framework's part goes first because it loads the saved hot keys; the Alt+F4 check below
    // could not see a user's binding before that.
    if (LFrameworkApp::RunApplicationStartup() < 0)
        return E_FAIL;
    RegisterForNotification(NotificationDistributorRCPtr(GetApplicationCenter().Get()), kExitRequest);
    // The designer opens on its request, posted as a hot key or the command line posts it.
    RegisterForNotification(NotificationDistributorRCPtr(GetApplicationCenter().Get()), u"NID_OPEN_APP_EDITOR_REQ");
    // A saved binding of Alt+F4 is the user's: it stays.
    const KeyCode altF4 = KeyCode::Parse(u"Alt+VKEY_F4");
    if (hotKeys && !altF4.IsNoKey() && hotKeys->FindCommand(altF4.GetKeyWord()).IsEmpty())
        hotKeys->AddHotKey(altF4, kExitRequest);
    return S_OK;
}

NHRESULT LApplicationBase::HandleNotification(const NotificationDistributorRCPtr& sender,
                                              const ConstNotificationRCPtr& notification)
{
    // Everything but the exit request, a null notification included, is the base's to answer; it
    // also opens the application editor.
    if (!notification || LNotification::GetIDText(notification->GetID()) != WideString(kExitRequest))
        return LFrameworkApp::HandleNotification(sender, notification);
    // CanExit is not asked while an editor stays open. A refusal still counts as handled, so the
    // request goes no further.
    if (!CanCloseEditors() || !CanExit())
        return NH_HANDLED;
    // The base sets the exiting flag and closes the root windows down to index 1. It leaves index
    // 0 alone, which is why the main window gets its own WM_CLOSE below.
    LFrameworkApp::HandleNotification(sender, notification);
    if (OSWindow* main = GetMainWindow())
        system_.PostMessage(main->GetHandle(), Platform::Ui::WM_CLOSE, 0, 0);
    system_.PostQuitMessage(0);
    return NH_HANDLED;
}

void LApplicationBase::RunMessageLoop()
{
    using namespace Platform::Ui;
    Message message{};
    bool idle = true;
    int32_t count = 0;
    while (true) {
        // The peek leaves the message in the queue for GetMessage below, so a waiting message
        // interrupts a series of idle passes without being lost.
        while (idle && !system_.PeekMessage(message, false)) {
            if (!OnIdle(count++)) {
                idle = false;
                // Last step before the loop blocks: the windows' frame periods are brought up to
                // date, as no idle pass runs until a message arrives.
                UpdateFrameTicks();
            }
        }
        do {
            if (!system_.GetMessage(message))
                return;
            system_.DispatchMessage(message);
            // A window closed by the message is freed now that its handler has returned.
            GetWindows().Collect();
            // A paint leaves idle and count as they are, so repainting alone does not start a new
            // series of idle passes.
            if (message.message != WM_PAINT) {
                idle = true;
                count = 0;
            }
        } while (system_.PeekMessage(message, false));
    }
}

bool LApplicationBase::OnIdle(int32_t count)
{
    // Queues are not drained here during exit; Run drains them once more after the loop has ended.
    if (IsExiting())
        return false;
    // The drain runs before the count is tested, so passes 0, 1 and 2 all do work, and pass 2
    // reports false whatever is left.
    return ProcessIdle(count == 0) && count < 2;
}

// The order of the tests matters: the list is asked by address first, and the handle is read only
// from a window it still holds. The const_cast is there because GetWindows is called on a
// non-const object.
OSWindow* LApplicationBase::GetMainWindow() const
{
    // The window list frees a window that closed: the pointer counts only while it holds it.
    return mainWindow_ != nullptr && const_cast<LApplicationBase*>(this)->GetWindows().Holds(mainWindow_) &&
                   mainWindow_->GetHandle() != nullptr
               ? mainWindow_
               : nullptr;
}

HRESULT LApplicationBase::CreateMainWindow(int32_t rendererType)
{
    WideString name;
    GetMainControlName(name);
    // A missing factory ends in the same error as an unknown control name.
    const RCPtr<LControlDescriptor> descriptor =
        GetControlFactory() ? GetControlFactory()->FindControlDescriptor(name) : nullptr;
    if (!descriptor)
        ThrowError<std::runtime_error>({"Null Pointer : Invalid Control Name"});
    const RCPtr<LLayoutDescriptor>& layout = descriptor->GetLayout();

    Platform::Ui::WindowCreateParams params;
    params.className = GetWindowClassName();
    WideString title;
    GetCompanyName(title);
    params.title = std::u16string(title.GetBuffer(), title.GetLength());
    params.style = GetMainWindowStyle(layout);
    if (layout) {
        // Just the absolute parts of the layout count here. The far edges are summed in 64 bits
        // and held between the near edge and INT32_MAX, so x = 100 with width -20 gives a right
        // edge of 100, not an inverted rectangle.
        const int32_t x = Truncated(layout->position[0].absOffset), y = Truncated(layout->position[1].absOffset);
        const int32_t width = Truncated(layout->size[0].absOffset), height = Truncated(layout->size[1].absOffset);
        params.rect = {x, y, static_cast<int32_t>(std::clamp<int64_t>(int64_t{x} + width, x, INT32_MAX)),
                       static_cast<int32_t>(std::clamp<int64_t>(int64_t{y} + height, y, INT32_MAX))};
    }

    OSWindow* window = GetWindows().Adopt(std::make_unique<OSWindow>(system_, *this));
    // Serves failures both before and after the OS window exists, hence the handle test. Release
    // and Collect free the object, so window must not be used afterwards.
    const auto fail = [&] {
        if (window->GetHandle() != nullptr)
            window->DestroyWindow();
        GetWindows().Release(window);
        GetWindows().Collect();
        mainWindow_ = nullptr;
        return E_FAIL;
    };
    if (!window->Create(params))
        return fail();
    SetProgramIcon(*window);
    mainWindow_ = window;
    if (window->CreateRenderer(rendererType) < 0 || !window->GetRootWindow())
        return fail();
    // The root control before the placement: its size rules are what the window is held to.
    HRESULT result = S_OK;
    if (auto* root = dynamic_cast<LRootWindow*>(window->GetRootWindow().Get())) {
        // A failure here is returned to the caller, but the window stays and is still placed.
        result = root->CreateRootControl(name);
        // The window shows its root control's text; a root control without one leaves the
        // company's name in the title.
        const RCPtr<LControl> control = root->GetRootControl();
        if (control && control->GetText().IsEmpty())
            window->SetTitle(title);
    }
    RestoreMainWindowPlacement();
    return result;
}

// Sets a starting rectangle, cuts it to the bound, applies the size rules, then corrects the
// position. The position comes last because the size rules may change the size again.
void LApplicationBase::RestoreMainWindowPlacement()
{
    OSWindow* window = GetMainWindow();
    if (window == nullptr)
        return;
    const Platform::Ui::WindowHandle handle = window->GetHandle();
    RectL bound = GetVirtualScreenRect();
    Platform::Ui::WinRect rect{};
    // Without a saved value the profile yields no bytes. The window then keeps its present
    // rectangle, and the work area of its monitor replaces the whole virtual screen as the bound.
    if (const auto placement = WindowPlacement::FromBytes(GetProfileBinary(GetWindowClassName(), "WP"))) {
        system_.SetWindowRect(handle, placement->normalPosition);
    } else {
        system_.GetWindowRect(handle, rect);
        bound = GetWorkArea(ToRect(rect));
    }
    // A minimized window is shown normally before its rectangle is read, so that the steps below
    // work on its normal size.
    if (system_.GetShowState(handle) == Platform::Ui::SW_SHOWMINIMIZED_COMMAND)
        system_.ShowWindow(handle, Platform::Ui::SW_SHOWNORMAL_COMMAND);
    system_.GetWindowRect(handle, rect);
    if (bound.width <= 0 || bound.height <= 0)
        return; // the system knows no screen: the window stays where it is
    // A window larger than the bound is cut to it before the size rules have their say.
    if (bound.width < rect.Width())
        rect.right = rect.left + bound.width;
    if (bound.height < rect.Height())
        rect.bottom = rect.top + bound.height;
    window->AdjustSizingRect(rect);
    system_.SetWindowRect(handle, ToWinRect(KeepInsideBound(ToRect(rect), bound)));
}

// Creates the OS window, grows it around the client size, then attaches the owner's renderer,
// which adds a root window to the list for the control. The out pointer is cleared first and set
// on success alone, so a failure leaves it null.
int32_t LApplicationBase::CreateControlWindow(const RCPtr<LControl>& control, bool topLevel, bool systemMenu,
                                              bool minimize, bool maximize, OSWindow** made)
{
    using namespace Platform::Ui;
    if (made != nullptr)
        *made = nullptr;
    if (!control)
        return E_FAIL;
    bool resizable = false;
    // A top-level window takes its sizing frame from the control's layout and so needs a
    // descriptor; a dialog is fixed in size and does not.
    if (topLevel) {
        if (!control->GetDescriptor())
            ThrowError<std::runtime_error>({"Null Pointer : Control descriptor is null"});
        resizable = IsMainWindowResizable(control->GetDescriptor()->GetLayout());
    }
    RCPtr<LRootWindow> owner = GetActiveRootWindow();
    if (!owner && GetRootWindows().GetCount() != 0)
        owner = GetRootWindows()[0];
    // The owner lends its renderer and its client coordinates, in which the control's bounds are
    // given, so both are required for a top-level window too.
    if (!owner || !owner->GetRenderer() || owner->GetOSWindow() == nullptr)
        return E_FAIL;

    WindowCreateParams params;
    params.className = kControlWindowClass;
    // The minimize and maximize boxes show only on a window with a system menu, so asking for
    // either brings WS_SYSMENU along.
    params.style = WS_POPUP | WS_CAPTION | (systemMenu || minimize || maximize ? WS_SYSMENU : 0) |
                   (maximize ? WS_MAXIMIZEBOX : 0) | (minimize ? WS_MINIMIZEBOX : 0) | (resizable ? WS_THICKFRAME : 0);
    params.exStyle = topLevel ? 0 : WS_EX_DLGMODALFRAME;
    params.title = std::u16string(control->GetText().GetBuffer(), control->GetText().GetLength());
    const RectD& bounds = control->GetBounds();
    const PointL origin = owner->GetOSWindow()->ClientToScreen({RoundSaturated(bounds.x), RoundSaturated(bounds.y)});
    const int32_t width = RoundSaturated(bounds.width), height = RoundSaturated(bounds.height);
    params.rect = {origin.x, origin.y, origin.x + width, origin.y + height};
    if (!topLevel)
        params.parent = owner->GetOSWindow()->GetHandle();

    // New root windows are appended, so the count before attaching is the index of the new one.
    // The check after AttachRenderer confirms that exactly one was added.
    const uint32_t before = GetRootWindows().GetCount();
    OSWindow* window = GetWindows().Adopt(std::make_unique<OSWindow>(system_, *this));
    if (!window->Create(params)) {
        GetWindows().Release(window);
        GetWindows().Collect();
        return E_FAIL;
    }
    // The control's size is the client size: the frame goes around it.
    WinRect windowRect{}, client{};
    system_.GetWindowRect(window->GetHandle(), windowRect);
    system_.GetClientRect(window->GetHandle(), client);
    // For a wanted 400 x 300, a window that measures 400 x 300 with a client area of 384 x 261
    // grows to 416 x 339.
    RectL grown{windowRect.left, windowRect.top, width + (windowRect.Width() - client.Width()),
                height + (windowRect.Height() - client.Height())};
    system_.SetWindowRect(window->GetHandle(), ToWinRect(KeepInsideBound(grown, GetVirtualScreenRect())));
    SetProgramIcon(*window);
    window->AttachRenderer(owner->GetRenderer());
    if (GetRootWindows().GetCount() != before + 1) {
        window->DestroyWindow();
        GetWindows().Release(window);
        GetWindows().Collect();
        return E_FAIL;
    }
    const RCPtr<LRootWindow> root = GetRootWindows()[before];
    root->SetRootControl(control);
    if (made != nullptr)
        *made = window;
    // The index is good only while the list of root windows stays as it is.
    return static_cast<int32_t>(before);
}

int32_t LApplicationBase::RunModalRootWindow(const RCPtr<LControl>& control, bool systemMenu)
{
    OSWindow* window = nullptr;
    if (CreateControlWindow(control, false, systemMenu, false, false, &window) < 0 || window == nullptr)
        return E_FAIL;
    // Blocks until the dialog ends. The window pointer is not touched afterwards, as the closed
    // window may be freed by then.
    return window->RunModal();
}

int32_t LApplicationBase::CreateTopLevelRootWindow(const RCPtr<LControl>& control, bool systemMenu, bool minimize,
                                                   bool maximize)
{
    return CreateControlWindow(control, true, systemMenu, minimize, maximize, nullptr);
}

void LApplicationBase::SetProgramIcon(OSWindow& window)
{
    // Loaded at the first call and kept for the run; a failed load is kept as well and not tried
    // again.
    static const std::optional<IconImage> icon = LoadIconResource(128, IconFileKind::Icon, kIconSize);
    if (icon && window.GetHandle() != nullptr)
        system_.SetWindowIcon(window.GetHandle(), icon->pixels.data(), icon->width, icon->height);
}

CursorHandle LApplicationBase::GetResourceCursor(int32_t id)
{
    const auto found = resourceCursors_.find(id);
    if (found != resourceCursors_.end())
        return found->second;
    CursorHandle cursor = nullptr;
    if (const auto image = LoadIconResource(id, IconFileKind::Cursor, kIconSize))
        cursor = system_.CreateCursor(image->pixels.data(), image->width, image->height, image->hotX, image->hotY);
    // A null cursor is stored too, so a missing resource is looked up once and later calls return
    // null from the map.
    resourceCursors_[id] = cursor;
    return cursor;
}

HRESULT LApplicationBase::OnCopyData(const WideString& text)
{
    // Recorded before it is parsed, so a command line that ParseCommandLine rejects is still in
    // the list.
    received_.push_back(text);
    // Its names by their bytes, as they were given.
    const std::string line = Platform::NameToText({text.GetBuffer(), static_cast<size_t>(text.GetLength())});
    DebugOutput::Global().Narrow() << "Command line of another start: " << line << std::endl;
    std::cout << "command line of another start: " << line << std::endl;
    return ParseCommandLine(text);
}

} // namespace HY
