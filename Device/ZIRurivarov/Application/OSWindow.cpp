/*
 * Connects one system window to a root window of controls. WindowProc receives the window's
 * messages and turns them into calls on root_, while the other methods let the framework act on
 * the system window. Create comes first, then CreateRenderer, which ends in AttachRenderer, where
 * the drawing context and root_ are made; until then the handlers find root_ null and skip it. The
 * mouse handlers share captureFlag_, pressedCount_, buttons_ and mouse_, so a change to one has to
 * be checked against the others. Closing goes through DestroyAndRelease, either at once or when
 * RunModal ends.
 */
#include "Device/ZIRurivarov/Application/OSWindow.h"

#include <algorithm>
#include <string_view>

#include "Device/ZIRurivarov/Application/OSWindowList.h"
#include "Device/ZIRurivarov/Application/WindowPlacement.h"
#include "Platform/Base/Utf.h"

namespace HY {

using namespace Platform::Ui;

namespace {

// The class every window gets whose requested class is not the application's identity.
constexpr const char* kGeneratedClassName = "HY.OSWindow";

WindowHandle ToHandle(LPARAM lParam) { return reinterpret_cast<WindowHandle>(lParam); }

RegionRect ToRegionRect(const WinRect& r) { return {r.left, r.top, r.right, r.bottom}; }

// Edges become an origin and a size: left 10 and right 50 give x 10 and width 40.
RectL ToRectL(const WinRect& r) { return {r.left, r.top, r.Width(), r.Height()}; }

// Ends a started frame whatever the painting does.
class FrameScope {
public:
    // Keeps references only, so the renderer and the context pointer must outlive the scope. If
    // RenderStart throws, the object was never built and RenderFinish is not called.
    FrameScope(LRenderer& renderer, const RCPtr<LRenderContextInfo>& context) : renderer_(renderer), context_(context)
    {
        renderer_.RenderStart(context_);
    }
    // May throw: an error from RenderFinish reaches OnPaint when the drawing itself went through.
    // While another exception is unwinding, a second one leaving the destructor would end the
    // program, so it is swallowed and the first goes on.
    ~FrameScope() noexcept(false)
    {
        if (std::uncaught_exceptions() == 0)
            renderer_.RenderFinish(context_);
        else
            try {
                renderer_.RenderFinish(context_);
            } catch (...) {
            }
    }

private:
    LRenderer& renderer_;
    const RCPtr<LRenderContextInfo>& context_;
};

} // namespace

OSWindow::OSWindow(WindowSystem& system, IOSWindowApplication& application)
    : system_(system), application_(application)
{
}

// The drop target is reference counted and may outlive the window, so it is detached first.
// handle_ is cleared before the system window is destroyed, so a handler that runs meanwhile and
// tests it finds none. root_ leaves the application's list while its pointer is still held. Unlike
// DestroyWindow, this path writes no placement to the profile.
OSWindow::~OSWindow()
{
    if (dropTarget_)
        dropTarget_->Detach();
    if (handle_ && system_.IsWindow(handle_)) {
        const WindowHandle handle = handle_;
        handle_ = nullptr;
        system_.DestroyWindow(handle);
    }
    if (root_)
        application_.RemoveRootWindow(root_.Get());
    context_ = nullptr;
    renderer_ = nullptr;
    root_ = nullptr;
}

// The requested class name survives only if it equals the application's non-empty identity; any
// other is replaced by the generated name. A class is registered on first use and shared by later
// windows, hence the test before each registration.
bool OSWindow::Create(const WindowCreateParams& requested)
{
    WindowCreateParams params = requested;
    // Added whatever the caller asked for, so that drawing in this window does not run over its
    // child windows or overlapping siblings.
    params.style |= WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
    const std::string identity = application_.GetWindowClassName();
    if (!identity.empty() && params.className == identity) {
        if (!system_.IsClassRegistered(identity)) {
            WindowClassInfo info;
            info.name = identity;
            info.doubleClicks = true;
            info.cursor = system_.GetSystemCursor(SystemCursor::Arrow);
            if (!system_.RegisterClass(info))
                return false;
        }
    } else {
        if (!system_.IsClassRegistered(kGeneratedClassName)) {
            WindowClassInfo info;
            info.name = kGeneratedClassName;
            info.cursor = system_.GetSystemCursor(SystemCursor::Arrow);
            system_.RegisterClass(info);
        }
        params.className = kGeneratedClassName;
    }
    handle_ = system_.CreateWindow(params, this);
    return handle_ != nullptr;
}

// The window must exist by now, since its client size and handle go into the making of the
// renderer. The frame timer is set only after a renderer was obtained, so a failure here starts no
// ticks.
HRESULT OSWindow::CreateRenderer(int32_t kind)
{
    RectL client{};
    GetClientRect(client);
    RCPtr<LRenderer> renderer = application_.CreateRenderer(kind, client, handle_);
    if (!renderer)
        return E_FAIL;
    SetFramePeriod(kFrameTimerMs);
    return AttachRenderer(renderer);
}

// Zero stops the ticks. An unchanged period returns early, so repeated calls do not restart the
// timer and push its next tick back. Without a window the period is not stored either, so a later
// call with the same value still takes effect.
void OSWindow::SetFramePeriod(uint32_t milliseconds)
{
    if (milliseconds == framePeriodMs_ || !handle_)
        return;
    framePeriodMs_ = milliseconds;
    if (milliseconds != 0)
        system_.SetTimer(handle_, kFrameTimerId, milliseconds);
    else
        system_.KillTimer(handle_, kFrameTimerId);
}

// The root window is given this window's own rectangle but the monitor of the active window; with
// no active window, activeRect keeps the window's own rectangle and so its own monitor. The
// application may answer no root window, which is why each use of root_ here is tested.
HRESULT OSWindow::AttachRenderer(const RCPtr<LRenderer>& renderer)
{
    renderer_ = renderer;
    RectL client{};
    GetClientRect(client);
    renderer_->InitRenderContextInfo(client, handle_, false, context_);
    root_ = application_.CreateRootWindow(renderer_, *this);
    if (root_)
        application_.AddRootWindow(root_.Get());
    WinRect windowRect;
    system_.GetWindowRect(handle_, windowRect);
    WinRect activeRect = windowRect;
    if (const WindowHandle active = system_.GetActiveWindow())
        system_.GetWindowRect(active, activeRect);
    if (root_)
        root_->SetMonitorRect(ToRectL(windowRect), ToRectL(system_.MonitorFromRect(activeRect).rect));
    dropTarget_ = RCPtr<OSWindowDropTarget>(new OSWindowDropTarget(this));
    return 0;
}

// Placement is stored only for the first root window when its window has no parent, and before the
// system call, because all of it is read from the live window. handle_ is null afterwards, so a
// second call answers false.
bool OSWindow::DestroyWindow()
{
    if (!handle_ || !system_.IsWindow(handle_))
        return false;
    if (root_ && application_.IsFirstRootWindow(root_.Get()) && !system_.GetParent(handle_)) {
        system_.UpdateWindow(handle_);
        WindowPlacement placement;
        placement.showCommand = static_cast<uint32_t>(system_.GetShowState(handle_));
        placement.normalPosition = system_.GetNormalRect(handle_);
        // A window shown normally stores the rectangle it has now; in another state, such as
        // maximised, the rectangle it would return to is kept.
        if (placement.showCommand == SW_SHOWNORMAL_COMMAND)
            system_.GetWindowRect(handle_, placement.normalPosition);
        const auto bytes = placement.ToBytes();
        application_.WriteProfileBinary(application_.GetWindowClassName(), "WP",
                                        std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    const WindowHandle handle = handle_;
    const bool destroyed = system_.DestroyWindow(handle);
    handle_ = nullptr;
    return destroyed;
}

// WM_CLOSE, EndModal and RunModal all lead here, and released_ makes sure that the application's
// list is asked to release the window a single time. The flag is set before that call and no
// member is touched after it, since the release may end the object's life.
void OSWindow::DestroyAndRelease()
{
    DestroyWindow();
    if (!released_) {
        released_ = true;
        application_.GetWindows().Release(this);
    }
}

void OSWindow::SetTextInputCaret(const RectL& caret)
{
    if (handle_)
        system_.SetCompositionCaret(handle_, {caret.x, caret.y, caret.x + caret.width, caret.y + caret.height});
}

// Asks the root window what it makes of a tiny and of a huge client size, then adds the frame.
// With a frame of 16 x 39, a root window that raises 1 x 1 to 300 x 200 gives a minimum of 316 x
// 239. A dimension that comes back from the huge size unreduced sets no maximum. max and min let
// the result tighten the limits already in info, not loosen them.
void OSWindow::GetSizeLimits(MinMaxInfo& info)
{
    if (!root_ || !handle_)
        return;
    WinRect window, client;
    system_.GetWindowRect(handle_, window);
    system_.GetClientRect(handle_, client);
    const int32_t frameWidth = window.Width() - client.Width();
    const int32_t frameHeight = window.Height() - client.Height();
    // What the root window's limits make of the smallest and the largest size.
    constexpr int32_t kLargest = 1 << 24;
    SizeL smallest{1, 1}, largest{kLargest, kLargest};
    root_->ConstrainClientSize(smallest);
    root_->ConstrainClientSize(largest);
    info.minTrackSize = {std::max(info.minTrackSize.x, smallest.width + frameWidth),
                         std::max(info.minTrackSize.y, smallest.height + frameHeight)};
    if (largest.width < kLargest)
        info.maxTrackSize.x = std::min(info.maxTrackSize.x, largest.width + frameWidth);
    if (largest.height < kLargest)
        info.maxTrackSize.y = std::min(info.maxTrackSize.y, largest.height + frameHeight);
}

// The root window judges client sizes, so the frame is taken off before asking and put back after.
// The left and top edges stay: with a frame 16 wide, a rectangle 216 wide asks about 200, and an
// answer of 300 puts the right edge at left + 316.
void OSWindow::AdjustSizingRect(WinRect& rect)
{
    if (!root_ || !handle_)
        return;
    WinRect window, client;
    system_.GetWindowRect(handle_, window);
    system_.GetClientRect(handle_, client);
    const int32_t frameWidth = window.Width() - client.Width();
    const int32_t frameHeight = window.Height() - client.Height();
    SizeL size{rect.Width() - frameWidth, rect.Height() - frameHeight};
    if (root_->ConstrainClientSize(size)) {
        rect.right = rect.left + size.width + frameWidth;
        rect.bottom = rect.top + size.height + frameHeight;
    }
}

LRESULT OSWindow::Default(uint32_t message, WPARAM wParam, LPARAM lParam)
{
    return system_.DefWindowProc(handle_, message, wParam, lParam);
}

// A case that breaks still goes to Default after its own work; one that returns keeps the message
// from the system's default processing. Changing one into the other therefore changes what the
// system does with the message.
LRESULT OSWindow::WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_ERASEBKGND:
        // Claims the background as erased, so the system does not fill it before a paint, which
        // would flicker.
        return 1;
    case WM_PAINT:
        OnPaint();
        return 0;
    case WM_KEYDOWN:
        OnKey(KeyMessage::KeyDown, wParam, lParam);
        return 0;
    case WM_KEYUP:
        OnKey(KeyMessage::KeyUp, wParam, lParam);
        return 0;
    case WM_SYSKEYDOWN:
        OnKey(KeyMessage::SysKeyDown, wParam, lParam);
        return 0;
    case WM_SYSKEYUP:
        OnKey(KeyMessage::SysKeyUp, wParam, lParam);
        return 0;
    case WM_CHAR:
        OnKey(KeyMessage::Char, wParam, lParam);
        break;
    case WM_SYSCHAR:
        // Text typed with Alt: the menus took Alt and its key as key messages already.
        return 0;
    case WM_IME_STARTCOMPOSITION:
        return 0;
    case WM_IME_COMPOSITION:
    case WM_IME_ENDCOMPOSITION: {
        // What the input method composes shows in the focused text box; what it commits arrives
        // as characters.
        int32_t caret = 0;
        if (message == WM_IME_COMPOSITION)
            system_.GetComposition(handle_, composition_, caret);
        else
            composition_.clear();
        // The end of a composition arrives here with an empty text and caret 0, which tells the
        // root window that nothing is being composed any more.
        if (root_)
            root_->HandleComposition(composition_, caret);
        return 0;
    }
    case WM_LBUTTONDOWN:
        OnButtonDown(1, kMouseDown, wParam, lParam);
        break;
    case WM_MBUTTONDOWN:
        OnButtonDown(2, kMouseDown, wParam, lParam);
        break;
    case WM_RBUTTONDOWN:
        OnButtonDown(4, kMouseDown, wParam, lParam);
        break;
    case WM_LBUTTONDBLCLK:
        OnButtonDown(1, kMouseDoubleClick, wParam, lParam);
        break;
    case WM_MBUTTONDBLCLK:
        OnButtonDown(2, kMouseDoubleClick, wParam, lParam);
        break;
    case WM_RBUTTONDBLCLK:
        OnButtonDown(4, kMouseDoubleClick, wParam, lParam);
        break;
    case WM_LBUTTONUP:
        OnButtonUp(1, wParam, lParam);
        break;
    case WM_MBUTTONUP:
        OnButtonUp(2, wParam, lParam);
        break;
    case WM_RBUTTONUP:
        OnButtonUp(4, wParam, lParam);
        break;
    case WM_NCLBUTTONDOWN:
    case WM_NCMBUTTONDOWN:
    case WM_NCRBUTTONDOWN:
        if (root_)
            root_->RestoreFocusControl();
        // Default has to follow, as it is what starts moving, sizing and the frame's buttons.
        break;
    case WM_MOUSEMOVE:
        OnMouseMove(wParam, lParam);
        break;
    case WM_MOUSEWHEEL:
        OnWheel(false, wParam, lParam);
        break;
    case WM_MOUSEHWHEEL:
        OnWheel(true, wParam, lParam);
        return 0;
    case WM_CAPTURECHANGED:
        // lParam names the window that gains the capture; if it is this one, nothing was lost.
        // Otherwise count and flag are reset, or the next press would take the capture for still
        // held and not ask for it again.
        if (ToHandle(lParam) != handle_ || !handle_) {
            pressedCount_ = 0;
            captureFlag_ = false;
            if (root_)
                root_->OnCaptureLost();
        }
        return 0;
    case WM_CANCELMODE:
        if (root_)
            root_->CancelMode();
        return 0;
    case WM_SETFOCUS:
        if (root_) {
            root_->CancelMode();
            root_->RestoreFocusControl();
        }
        return 0;
    case WM_KILLFOCUS:
        if (root_)
            root_->CancelMode();
        // The flag falls before the release, because the system answers the release with
        // WM_CAPTURECHANGED, whose handler works on the same state.
        if (captureFlag_) {
            captureFlag_ = false;
            system_.ReleaseCapture();
        }
        if (root_)
            root_->ClearHoverAndFocus();
        break;
    case WM_SIZE:
        OnSize(wParam, static_cast<int32_t>(LowWord(static_cast<uintptr_t>(lParam))),
               static_cast<int32_t>(HighWord(static_cast<uintptr_t>(lParam))));
        break;
    case WM_SIZING:
        // The rectangle belongs to the sender and is changed in place; that is how the limited
        // size gets back to the system.
        if (lParam)
            AdjustSizingRect(*reinterpret_cast<WinRect*>(lParam));
        break;
    case WM_GETMINMAXINFO:
        if (lParam)
            GetSizeLimits(*reinterpret_cast<MinMaxInfo*>(lParam));
        return 0;
    case WM_MOVE:
        OnMove();
        break;
    case WM_DPICHANGED: {
        // The system suggests a rectangle for the new DPI in lParam; the window takes it before
        // the root window hears of the DPI. A zero half of wParam counts as 96.
        if (lParam && handle_)
            system_.SetWindowRect(handle_, *reinterpret_cast<const WinRect*>(lParam));
        uint32_t x = LowWord(wParam), y = HighWord(wParam);
        if (root_)
            root_->OnDpiChanged(x ? x : 96, y ? y : 96);
        return 1;
    }
    case WM_DISPLAYCHANGE:
        if (root_)
            root_->InvalidateAll();
        return 1;
    case WM_POWERBROADCAST: {
        if (!root_)
            return 1;
        // Passed on by the first root window alone, so the application hears of the event once
        // even when several windows receive it; the others answer 1.
        const LRESULT answer =
            application_.IsFirstRootWindow(root_.Get()) ? application_.OnPowerBroadcast(wParam, lParam) : 1;
        root_->InvalidateAll();
        return answer;
    }
    case WM_CLOSE:
        DestroyAndRelease();
        return 0;
    case WM_SYSCOMMAND:
        // The system uses the low four bits of the command for itself, so they are masked off:
        // 0xF063 still compares equal to SC_CLOSE, 0xF060.
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            // Never destroys the window itself: the main window asks the application to end,
            // a secondary window closes its root window, which closes the window in turn.
            if (root_) {
                if (application_.IsFirstRootWindow(root_.Get()))
                    application_.PostExitRequest();
                else
                    root_->Close();
            }
            return 0;
        }
        break;
    case WM_COPYDATA:
        OnCopyData(lParam);
        break;
    case WM_DROPFILES:
        if (lParam) {
            // A drop whose drag the desktop did not report: enter, hover and drop at once.
            const auto& dropped = *reinterpret_cast<const DroppedFiles*>(lParam);
            const DropData data{true, dropped.files};
            const PointL point{dropped.screenPoint.x, dropped.screenPoint.y};
            // effect carries the offer in and the answer out, so it has to be set to copy again
            // before each call; otherwise the none that DragEnter writes would be what DragOver is
            // offered.
            uint32_t effect = kDropEffectCopy;
            DragEnter(data, &effect);
            effect = kDropEffectCopy;
            DragOver(point, &effect);
            effect = kDropEffectCopy;
            Drop(point, &effect);
        }
        return 0;
    case WM_DESTROYCLIPBOARD:
        application_.ClearClipboardContents();
        return 0;
    case WM_RENDERFORMAT:
    case WM_RENDERALLFORMATS:
        return 0;
    case WM_KICKIDLE:
        return OnKickIdle(static_cast<WPARAM>(lParam));
    case WM_DESTROY:
        return 0;
    default:
        break;
    }
    return Default(message, wParam, lParam);
}

// Even with nothing to draw with, the update area is validated, as the system would otherwise keep
// sending WM_PAINT for it.
void OSWindow::OnPaint()
{
    if (!root_ || !context_ || !renderer_) {
        system_.ValidateRect(handle_);
        return;
    }
    WinRect update;
    // Asked before BeginPaint, which validates the update area and would leave nothing to read.
    const bool hasUpdate = system_.GetUpdateRect(handle_, update);
    RectRegion local;
    root_->TakeDirtyRegion(local);
    // The context receives the framework's region together with the system's update rectangle,
    // while local keeps the framework's part alone for the choice made below.
    RectRegion& contextRegion = context_->GetDirtyRegion();
    contextRegion.Clear();
    contextRegion.AppendRegion(local);
    if (hasUpdate)
        contextRegion.AddRect(ToRegionRect(update));

    DeviceContext* deviceContext = system_.BeginPaint(handle_);
    context_->SetDeviceContext(deviceContext);
    {
        // The enclosing block makes the frame finish while the context still has its device
        // context, which is taken away right after.
        FrameScope frame(*renderer_, context_);
        // The whole window is redrawn only when the context asks for all of it; otherwise the
        // controls draw what the framework invalidated.
        const RectL& bounds = context_->GetBounds();
        RegionRect only{};
        // Full means a single rectangle equal to the context's bounds. In a window of 800 x 600,
        // an update rectangle of that size over an empty local region redraws everything; one of
        // 100 x 100 beside a local region of 40 x 40 lets the controls draw only the 40 x 40.
        const bool full = contextRegion.GetCount() == 1 && contextRegion.GetBounds(only) &&
                          only == RegionRect{bounds.x, bounds.y, bounds.x + bounds.width, bounds.y + bounds.height};
        root_->Paint(full ? contextRegion : local);
    }
    context_->SetDeviceContext(nullptr);
    system_.ValidateRect(handle_);
    system_.EndPaint(handle_);
}

ModifierKeyState OSWindow::KeyState() const
{
    ModifierKeyState keys;
    keys.shift = system_.IsKeyDown(VK_SHIFT);
    keys.leftShift = system_.IsKeyDown(VK_LSHIFT);
    keys.rightShift = system_.IsKeyDown(VK_RSHIFT);
    keys.control = system_.IsKeyDown(VK_CONTROL);
    keys.leftControl = system_.IsKeyDown(VK_LCONTROL);
    keys.rightControl = system_.IsKeyDown(VK_RCONTROL);
    keys.leftAlt = system_.IsKeyDown(VK_LMENU);
    keys.rightAlt = system_.IsKeyDown(VK_RMENU);
    keys.leftWindows = system_.IsKeyDown(VK_LWIN);
    keys.rightWindows = system_.IsKeyDown(VK_RWIN);
    return keys;
}

// The high word of lParam holds the scan code and key flags; the repeat count in the low word is
// dropped. A message that FromMessage makes no key of is ignored.
void OSWindow::OnKey(KeyMessage kind, WPARAM wParam, LPARAM lParam)
{
    if (!root_)
        return;
    const uint32_t keyFlags = HighWord(static_cast<uintptr_t>(lParam));
    if (RCPtr<LKeyParam> key = LKeyParam::FromMessage(kind, static_cast<uint32_t>(wParam), keyFlags, KeyState()))
        root_->HandleKey(key);
}

bool OSWindow::AnyButtonDown() const
{
    return system_.IsKeyDown(VK_LBUTTON) || system_.IsKeyDown(VK_MBUTTON) || system_.IsKeyDown(VK_RBUTTON);
}

// The flags of a mouse message cover Shift and Control but not Alt, so Alt is asked of the
// keyboard separately.
uint32_t OSWindow::MouseModifiers(WPARAM keyFlags) const
{
    return LKeyParam::ModifiersFromMouseFlags(LowWord(keyFlags), system_.IsKeyDown(VK_MENU));
}

// The client rectangle comes in its own coordinates, starting at 0, 0, so it is moved to the
// screen before the comparison. A failed query answers false, which counts the point as not on the
// frame.
bool OSWindow::IsInNonClientArea(const WinPoint& screenPoint) const
{
    WinRect window, client;
    if (!system_.GetWindowRect(handle_, window) || !system_.GetClientRect(handle_, client))
        return false;
    const WinPoint origin = system_.ClientToScreen(handle_, {0, 0});
    const WinRect clientScreen{origin.x, origin.y, origin.x + client.Width(), origin.y + client.Height()};
    return window.Contains(screenPoint) && !clientScreen.Contains(screenPoint);
}

// Buttons are the bits 1 left, 2 middle and 4 right, and buttons_ holds those down. The window
// takes the system focus only if no control has the focus yet.
void OSWindow::OnButtonDown(int32_t button, int32_t kind, WPARAM keyFlags, LPARAM lParam)
{
    mouse_ = {LParamX(lParam), LParamY(lParam)};
    if (root_ && !root_->HasFocusControl())
        system_.SetFocus(handle_);
    buttons_ |= button;
    // The count rises on every press, but the capture is taken just for the first one and only if
    // hovering has not taken it already. It makes sure that the release arrives here even when the
    // pointer has left the window.
    if (pressedCount_++ == 0 && !captureFlag_) {
        system_.SetCapture(handle_);
        captureFlag_ = true;
    }
    if (root_)
        root_->HandleMouseButton(kind, button, MouseModifiers(keyFlags), mouse_);
}

// The capture ends here only when the pointer is over another window and no button is left down. A
// release over this window keeps it, and OnMouseMove gives it up once the pointer leaves.
void OSWindow::OnButtonUp(int32_t button, WPARAM keyFlags, LPARAM lParam)
{
    mouse_ = {LParamX(lParam), LParamY(lParam)};
    buttons_ &= ~button;
    const uint32_t modifiers = MouseModifiers(keyFlags);
    const WinPoint screen = system_.ClientToScreen(handle_, {mouse_.x, mouse_.y});
    if (system_.WindowFromPoint(screen) != handle_ && !AnyButtonDown() && pressedCount_ != 0) {
        // Released over another window with nothing else held: the press is over.
        pressedCount_ = 0;
        captureFlag_ = false;
        // The root window hears of the release before the capture goes, since losing the capture
        // reaches it as OnCaptureLost.
        if (root_)
            root_->HandleMouseButton(kMouseUp, button, modifiers, mouse_);
        system_.ReleaseCapture();
        return;
    }
    if (root_)
        root_->HandleMouseButton(kMouseUp, button, modifiers, mouse_);
}

// The capture is held while the pointer merely hovers, too, because without it the window would
// get no further moves once the pointer left and could not notice the leaving. With a button down
// it is kept outside as well, so a drag goes on.
void OSWindow::OnMouseMove(WPARAM keyFlags, LPARAM lParam)
{
    const PointL point{LParamX(lParam), LParamY(lParam)};
    const WinPoint screen = system_.ClientToScreen(handle_, {point.x, point.y});
    if (captureFlag_) {
        // Outside the client area the pointer is over another window, the frame or the desktop:
        // asked first, since a window system may answer the capturing window for any point while
        // the capture holds (which would keep it, and the next press elsewhere, for good).
        WinRect client;
        const bool outsideClient = system_.GetClientRect(handle_, client) && !client.Contains({point.x, point.y});
        if (!AnyButtonDown() &&
            (outsideClient || system_.WindowFromPoint(screen) != handle_ || IsInNonClientArea(screen))) {
            captureFlag_ = false;
            system_.ReleaseCapture();
        }
    } else {
        const WindowHandle parent = system_.GetParent(handle_);
        const WindowHandle foreground = system_.GetForegroundWindow();
        // A window inside a parent counts as in front when the parent is the foreground window;
        // one without a parent, when there is no foreground window at all. Failing both, the
        // window must itself be in the foreground with the pointer off its frame.
        const bool frameInFront = parent ? foreground == parent : foreground == nullptr;
        if (frameInFront || (foreground == handle_ && !IsInNonClientArea(screen))) {
            system_.SetCapture(handle_);
            captureFlag_ = true;
        }
    }
    mouse_ = point;
    if (root_)
        root_->HandleMouseMove(mouse_, MouseModifiers(keyFlags));
}

// Turns wheel movement into steps of 120 units. Each axis has its own residue, so that fine
// movements add up without mixing: three messages of 50 reach 150 on the third, which gives one
// step and leaves 30.
void OSWindow::OnWheel(bool horizontal, WPARAM wParam, LPARAM lParam)
{
    const int32_t delta = static_cast<int16_t>(HighWord(wParam));
    int32_t& residue = wheelResidue_[horizontal ? 1 : 0];
    residue += delta;
    int32_t direction = -1;
    if (residue >= 120) {
        direction = horizontal ? kWheelRight : kWheelUp;
        // Takes off all whole steps, though a message causes one step at most: a residue of 300
        // scrolls once and leaves 60.
        while (residue >= 120)
            residue -= 120;
    } else if (residue <= -120) {
        direction = horizontal ? kWheelLeft : kWheelDown;
        while (residue <= -120)
            residue += 120;
    }
    // Below a full step nothing is sent and mouse_ stays as it was; the residue waits for the next
    // message.
    if (direction < 0)
        return;
    // Wheel messages carry screen coordinates, unlike the button and move messages, which are
    // already in client coordinates.
    const WinPoint client = system_.ScreenToClient(handle_, {LParamX(lParam), LParamY(lParam)});
    mouse_ = {client.x, client.y};
    if (root_)
        root_->HandleMouseWheel(mouse_, MouseModifiers(LowWord(wParam)), direction);
}

void OSWindow::OnSize(WPARAM type, int32_t width, int32_t height)
{
    // A minimised window reports a size of 0 x 0. Letting through just the restored and maximised
    // types keeps that from reaching the root window's layout.
    if (root_ && (type == SIZE_RESTORED || type == SIZE_MAXIMIZED)) {
        root_->OnClientSize(width, height);
        root_->SetFullRepaint();
    }
    WinRect rect{0, 0, width, height};
    AdjustSizingRect(rect);
    if (context_)
        context_->SetBounds({0, 0, rect.Width(), rect.Height()});
}

void OSWindow::OnMove()
{
    if (!handle_)
        return;
    // offScreen_ remembers that the last move left the window not inside the virtual screen. What
    // was out of sight may be lost, so the next move asks for a full repaint; the test below sets
    // the flag again if the window is still outside.
    if (offScreen_) {
        if (root_)
            root_->SetFullRepaint();
        offScreen_ = false;
    }
    WinRect window;
    system_.GetWindowRect(handle_, window);
    const RectL screen = application_.GetVirtualScreenRect();
    const WinRect virtualScreen{screen.x, screen.y, screen.x + screen.width, screen.y + screen.height};
    if (!window.Inside(virtualScreen))
        offScreen_ = true;
    WinRect activeRect = window;
    if (const WindowHandle active = system_.GetActiveWindow())
        system_.GetWindowRect(active, activeRect);
    if (root_)
        root_->SetMonitorRect(ToRectL(window), ToRectL(system_.MonitorFromRect(activeRect).rect));
}

void OSWindow::OnCopyData(LPARAM lParam)
{
    const auto* record = reinterpret_cast<const CopyDataRecord*>(lParam);
    if (!record || record->kind != kCopyDataTextKind || !record->data || record->byteCount == 0)
        return;
    // Only the bytes the sender passed, up to the first NUL, as another start of the program hands
    // its wide command line over (Platform::Utf16ToWtf8), so that a name in it arrives whole; other
    // bytes that are not UTF-8 ride as Platform::BytesToUtf16 carries them.
    std::string_view bytes(static_cast<const char*>(record->data), record->byteCount);
    // Without a NUL, find answers npos and substr keeps everything; with one, the seven bytes of
    // "abc\0xyz" become "abc".
    bytes = bytes.substr(0, bytes.find('\0'));
    // A disabled window drops the text, as happens to the parent of a window in RunModal.
    if (bytes.empty() || !system_.IsWindowEnabled(handle_))
        return;
    const std::u16string text = Platform::Wtf8ToUtf16(bytes);
    application_.OnCopyData(WideString(text.c_str(), static_cast<int32_t>(text.size())));
}

// Answers 1 to be called again. The count limit ends a stretch after three calls at the latest:
// counts 0 and 1 may answer 1, count 2 answers 0 even if the application has more to do. Count 0
// tells ProcessIdle that a new stretch begins.
LRESULT OSWindow::OnKickIdle(WPARAM idleCount)
{
    const bool more = application_.ProcessIdle(idleCount == 0);
    return more && idleCount < 2 ? 1 : 0;
}

HRESULT OSWindow::SetTitle(const WideString& title)
{
    if (!handle_)
        return E_FAIL;
    const std::u16string text(title.GetBuffer(), title.GetLength());
    system_.SetWindowText(handle_, text);
    const WindowHandle parent = system_.GetParent(handle_);
    // A window embedded in a parent shows its title in the parent's caption as well; a popup keeps
    // its title to itself, since its parent is merely its owner.
    if (parent && !(system_.GetStyle(handle_) & WS_POPUP))
        system_.SetWindowText(parent, text);
    return 0;
}

HRESULT OSWindow::InvalidateAll()
{
    system_.InvalidateRect(handle_, nullptr, true);
    return 0;
}

HRESULT OSWindow::InvalidateRect(const RectL& rect)
{
    const WinRect r{rect.x, rect.y, rect.x + rect.width, rect.y + rect.height};
    system_.InvalidateRect(handle_, &r, false);
    return 0;
}

// Answers 0 even when the system gives no usable rectangle, and then leaves rect as it was.
// Callers therefore start from a zeroed one.
HRESULT OSWindow::GetClientRect(RectL& rect)
{
    WinRect client;
    if (system_.GetClientRect(handle_, client) && client.right >= client.left && client.bottom >= client.top)
        rect = ToRectL(client);
    return 0;
}

PointL OSWindow::ScreenToClient(const PointL& point)
{
    const WinPoint p = system_.ScreenToClient(handle_, {point.x, point.y});
    return {p.x, p.y};
}

PointL OSWindow::ClientToScreen(const PointL& point)
{
    const WinPoint p = system_.ClientToScreen(handle_, {point.x, point.y});
    return {p.x, p.y};
}

// Sizes the whole window so that its client area gets the wanted size. The frame's thickness is
// measured on each side: a window at 100, 100 to 516, 439 with a 400 x 300 client at 108, 131 has
// 8 left, 31 top, 8 right and 8 bottom. Asking for 400 x 300 at 200, 200 then sets 192, 169 to
// 608, 508.
HRESULT OSWindow::SetClientRect(const RectL& rect)
{
    WinRect window, client;
    if (!system_.GetWindowRect(handle_, window) || !system_.GetClientRect(handle_, client))
        return E_FAIL;
    const WinPoint origin = system_.ClientToScreen(handle_, {0, 0});
    const int32_t left = origin.x - window.left;
    const int32_t top = origin.y - window.top;
    const int32_t right = window.right - (origin.x + client.Width());
    const int32_t bottom = window.bottom - (origin.y + client.Height());
    int32_t x = rect.x, y = rect.y;
    // A child's position is given relative to its parent, so the parent's window origin is added
    // first.
    if (system_.GetStyle(handle_) & WS_CHILD) {
        WinRect parentRect;
        if (system_.GetWindowRect(system_.GetParent(handle_), parentRect)) {
            x += parentRect.left;
            y += parentRect.top;
        }
    }
    system_.SetWindowRect(handle_, {x - left, y - top, x + rect.width + right, y + rect.height + bottom});
    return 0;
}

int32_t OSWindow::Show(int32_t command) { return system_.ShowWindow(handle_, command) ? 1 : 0; }

// UpdateWindow paints only if something is invalid, so the whole window is invalidated first; the
// paint then happens within this call instead of waiting in the queue.
HRESULT OSWindow::UpdateNow()
{
    system_.InvalidateRect(handle_, nullptr, true);
    return system_.UpdateWindow(handle_) ? 0 : E_FAIL;
}

HRESULT OSWindow::BringToTop()
{
    if (!handle_)
        return E_FAIL;
    system_.BringToTop(handle_);
    return 0;
}

HRESULT OSWindow::SetTopMost(bool topMost)
{
    if (!handle_)
        return E_FAIL;
    system_.SetTopMost(handle_, topMost);
    return 0;
}

// During RunModal this merely records the result. The loop notices it after the current message
// and destroys the window itself, so the handler that asked can still finish. Outside a modal loop
// the window goes at once.
HRESULT OSWindow::EndModal(int32_t result)
{
    if (modal_) {
        modalResult_ = result;
        modalEnded_ = true;
        modal_ = false;
        return 0;
    }
    DestroyAndRelease();
    return 0;
}

// Runs its own message loop until the window ends, and answers the EndModal result, or -1 if the
// window vanished or the program is quitting. The loop alternates between idle work while the
// queue is empty and dispatching while it is not.
int32_t OSWindow::RunModal()
{
    modal_ = true;
    modalEnded_ = false;
    int32_t result = -1;
    const WindowHandle parent = system_.GetParent(handle_);
    // Disabling the parent is what makes the window modal: the user cannot reach it, although its
    // messages are still dispatched by this loop.
    if (parent && system_.IsWindowEnabled(parent))
        system_.EnableWindow(parent, false);
    system_.EnableWindow(handle_, true);

    bool shown = system_.IsVisible(handle_);
    bool idle = true;
    int32_t idleCount = 0;
    Message message;
    // Ends when the window's end-modal request has been carried out, when the window is gone,
    // or at WM_QUIT, which is posted again for the loop outside.
    for (bool running = true; running;) {
        // Peeks without removing, so a waiting message is left for GetMessage below.
        while (running && idle && !system_.PeekMessage(message, false)) {
            // The window appears the first time the queue runs empty, so that messages from its
            // setup are handled before it is seen.
            if (!shown) {
                system_.ShowWindow(handle_, SW_SHOWNORMAL_COMMAND);
                system_.UpdateWindow(handle_);
                shown = true;
            }
            if (idleCount == 0 && parent)
                system_.SendMessage(parent, WM_ENTERIDLE, MSGF_DIALOGBOX, reinterpret_cast<LPARAM>(handle_));
            // WindowProc passes this to OnKickIdle. An answer of 0 ends the idle stretch, and the
            // frame ticks are then set for the wait that follows.
            if (!system_.SendMessage(handle_, WM_KICKIDLE, MSGF_DIALOGBOX, idleCount++)) {
                idle = false;
                application_.UpdateFrameTicks();
            }
            running = !modalEnded_ && handle_;
        }
        while (running) {
            // GetMessage blocks, and its false answer is WM_QUIT. Posting it again lets the outer
            // loop end too, and clearing modalEnded_ leaves the result at -1.
            if (!system_.GetMessage(message)) {
                system_.PostQuitMessage(static_cast<int32_t>(message.wParam));
                running = false;
                modalEnded_ = false;
                break;
            }
            system_.DispatchMessage(message);
            // Tested right after the dispatch, since any message may have ended or destroyed the
            // window, and waiting for another could then block for long.
            if (modalEnded_ || !handle_) {
                running = false;
                break;
            }
            // Paints, timer ticks and mouse moves do not start a new idle stretch; otherwise each
            // frame tick would set off idle work again.
            if (message.message != WM_PAINT && message.message != WM_TIMER && message.message != WM_MOUSEMOVE) {
                idle = true;
                idleCount = 0;
            }
            // An empty queue leads back to the idle loop. If idle is still false, that loop is
            // skipped and GetMessage waits.
            if (!system_.PeekMessage(message, false))
                break;
        }
    }
    if (modalEnded_)
        result = modalResult_;
    modal_ = false;
    // The parent is enabled before this window is destroyed: the system would otherwise activate
    // some other window, as a disabled one cannot be activated.
    if (parent) {
        system_.EnableWindow(parent, true);
        if (system_.GetActiveWindow() == handle_)
            system_.SetFocus(parent);
    }
    DestroyAndRelease();
    return result;
}

// The first root window also counts as active when a window on its chain of parents is, since it
// may be embedded in a frame that takes the activation. Other windows must be the active one
// themselves.
bool OSWindow::IsActive()
{
    const WindowHandle active = system_.GetActiveWindow();
    if (!active || !handle_)
        return false;
    if (root_ && application_.IsFirstRootWindow(root_.Get())) {
        for (WindowHandle w = handle_; w; w = system_.GetParent(w)) {
            if (w == active)
                return true;
        }
        return false;
    }
    return active == handle_;
}

bool OSWindow::HasFocus() { return handle_ && system_.GetFocus() == handle_; }

HRESULT OSWindow::SetFocus()
{
    if (!handle_)
        return E_FAIL;
    system_.SetFocus(handle_);
    return 0;
}

// The system is called only on a change, so setting the same cursor on each mouse move costs
// nothing. The previous cursor is returned for the caller to restore.
CursorHandle OSWindow::SetCursor(CursorHandle cursor)
{
    const CursorHandle previous = cursor_;
    if (cursor != cursor_) {
        system_.SetCursor(cursor);
        cursor_ = cursor;
    }
    return previous;
}

// While the capture is held, mouse messages keep mouse_ current and it is returned as it is.
// Without it moves may have been missed, so the pointer is asked for afresh.
PointL OSWindow::GetMousePosition()
{
    if (!captureFlag_) {
        const WinPoint p = system_.ScreenToClient(handle_, system_.GetCursorPos());
        mouse_ = {p.x, p.y};
    }
    return mouse_;
}

// Same rule as for the position: presses and releases keep the bits current under capture, and
// otherwise they are read from the keys.
int32_t OSWindow::GetMouseButtons()
{
    if (!captureFlag_) {
        buttons_ = (system_.IsKeyDown(VK_LBUTTON) ? 1 : 0) | (system_.IsKeyDown(VK_MBUTTON) ? 2 : 0) |
                   (system_.IsKeyDown(VK_RBUTTON) ? 4 : 0);
    }
    return buttons_;
}

WindowHandle OSWindow::GetParentHandle() { return system_.GetParent(handle_); }

// Uses the monitor the window lies on, or the primary one if the window has no rectangle. A
// monitor that reports 0 counts as 96, so a caller can divide by the result.
HRESULT OSWindow::GetDpi(uint32_t& x, uint32_t& y)
{
    WinRect window{};
    const MonitorInfo monitor = system_.GetWindowRect(handle_, window) ? system_.MonitorFromRect(window)
                                                                       : system_.GetPrimaryMonitor();
    x = monitor.dpiX ? monitor.dpiX : 96;
    y = monitor.dpiY ? monitor.dpiY : 96;
    return 0;
}

// Only hands over the file names, without empty ones, and answers none; whether a drop is possible
// depends on the position and is settled in DragOver.
HRESULT OSWindow::DragEnter(const DropData& data, uint32_t* effect)
{
    if (!effect)
        return E_INVALIDARG;
    *effect = kDropEffectNone;
    std::vector<WideString> files;
    if (data.hasFiles) {
        for (const std::u16string& name : data.files) {
            if (!name.empty())
                files.emplace_back(name.c_str(), static_cast<int32_t>(name.size()));
        }
    }
    // Every drag starts clean: a drag without files leaves no files of an earlier one behind.
    if (root_)
        root_->SetDropFiles(files);
    return 0;
}

HRESULT OSWindow::DragOver(const PointL& screenPoint, uint32_t* effect)
{
    if (!effect)
        return E_INVALIDARG;
    // Copying is the one effect supported: an accepted point still answers none if the source
    // offers no copy, for instance a move alone.
    const bool accepted = root_ && root_->DragOver(ScreenToClient(screenPoint));
    *effect = accepted ? (*effect & kDropEffectCopy) : kDropEffectNone;
    return 0;
}

HRESULT OSWindow::DragLeave()
{
    if (root_) {
        root_->DragLeave();
        root_->SetDropFiles({});
    }
    return 0;
}

HRESULT OSWindow::Drop(const PointL& screenPoint, uint32_t* effect)
{
    if (!effect)
        return E_INVALIDARG;
    // The offer is saved first, because the same variable is set to none as the answer for a drop
    // that fails.
    const uint32_t offered = *effect;
    *effect = kDropEffectNone;
    if (root_ && root_->DropFiles(ScreenToClient(screenPoint)) == 0)
        *effect = offered & kDropEffectCopy;
    // A drop ends the drag as leaving it does.
    DragLeave();
    return 0;
}

// With no window left behind the target, it gives the refusal itself, so a drag still holding a
// reference gets a proper answer. A null effect is refused in both cases, as OSWindow does.
HRESULT OSWindowDropTarget::DragEnter(const DropData& data, uint32_t* effect)
{
    if (!window_) {
        if (!effect)
            return E_INVALIDARG;
        *effect = kDropEffectNone;
        return 0;
    }
    return window_->DragEnter(data, effect);
}

HRESULT OSWindowDropTarget::DragOver(const PointL& screenPoint, uint32_t* effect)
{
    if (!window_) {
        if (!effect)
            return E_INVALIDARG;
        *effect = kDropEffectNone;
        return 0;
    }
    return window_->DragOver(screenPoint, effect);
}

HRESULT OSWindowDropTarget::DragLeave() { return window_ ? window_->DragLeave() : 0; }

HRESULT OSWindowDropTarget::Drop(const PointL& screenPoint, uint32_t* effect)
{
    if (!window_) {
        if (!effect)
            return E_INVALIDARG;
        *effect = kDropEffectNone;
        return 0;
    }
    return window_->Drop(screenPoint, effect);
}

} // namespace HY
