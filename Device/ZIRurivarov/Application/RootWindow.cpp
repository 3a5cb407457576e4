/*
 * Connects one control tree to the native window that hosts it. Input comes in through the Handle
 * methods, is converted to control coordinates where needed and goes to the capture, hit or focus
 * control. Invalidation gathers a dirty region under a lock; TakeDirtyRegion hands it out and
 * Paint draws the tree with it. Layout requests and a requested modal end wait in members until
 * ProcessQueues runs. The pointer to the host window is null after ReleaseInternalReferences, so
 * it is tested before use.
 */
#include "Device/ZIRurivarov/Application/RootWindow.h"

#include <algorithm>

#include "Device/ZIRurivarov/Application/IdleInterval.h"

#include "Device/ZIRurivarov/Application/FrameworkApp.h"
#include "Device/ZIRurivarov/Application/WaitCursor.h"
#include "Device/ZIRurivarov/ControlBase/EventParams.h"
#include "Device/ZIRurivarov/Controls/Dialog.h"
#include "Device/ZIRurivarov/Controls/TextBox.h"
#include "Device/ZIRurivarov/Notification/NotificationCenter.h"

namespace HY {

namespace {

// Null when there is no application center; the hot key manager is then built with a null
// receiver.
RCPtr<LNotificationReceiver> ApplicationReceiver()
{
    RCPtr<LNotificationCenter> center = LFrameworkApp::GetApplicationCenter();
    return center ? RCPtr<LNotificationReceiver>(center->GetPostingReceiver().Get()) : nullptr;
}

} // namespace

LRootWindow::LRootWindow(const RCPtr<LRenderer>& renderer, IWindowOSServices* window)
    : renderer_(renderer), window_(window), hotKeys_(new LGlobalHotKeyManager(ApplicationReceiver()))
{
}

RCPtr<LRootWindow> LRootWindow::Create(const RCPtr<LRenderer>& renderer, IWindowOSServices* window)
{
    RCPtr<LRootWindow> root(new LRootWindow(renderer, window));
    // The binding to its own distributor counts as an internal reference.
    root->LNotificationQueue::SetDistributor(NotificationDistributorRCPtr(root.Get()), true);
    return root;
}

LRootWindow::~LRootWindow() = default;

// Undoes the ties to clients, host, control tree and distributor, then answers S_OK only when no
// internal reference is left and exactly one ordinary reference remains. Another holder makes the
// answer E_FAIL, although the teardown has been done all the same.
HRESULT LRootWindow::ReleaseInternalReferences()
{
    DetachAllClients();
    // Cleared ahead of the root control, so that what the controls call on this window while they
    // detach finds no host to pass it on to.
    window_ = nullptr;
    SetRootControl(nullptr);
    LNotificationQueue::Detach();
    return GetInternalRefCount() == 0 && GetRefCount() == 1 ? S_OK : E_FAIL;
}

// --- geometry and scale -------------------------------------------------------------------------

RectL LRootWindow::GetClientRect()
{
    // The host is asked outside the lock; only the cached copy is written and read inside it.
    // Without a host, or when its call fails, the last known rectangle is returned. x and y are
    // the client origin in screen coordinates, so they are rarely 0.
    RectL rect{};
    bool fresh = false;
    if (IWindowOSServices* window = window_) {
        RectL client{};
        if (window->GetClientRect(client) >= 0) {
            const PointL origin = window->ClientToScreen({0, 0});
            rect = {origin.x, origin.y, client.width, client.height};
            fresh = true;
        }
    }
    MutexLock lock(&dirtyLock_);
    if (fresh)
        clientRect_ = rect;
    return clientRect_;
}

PointL LRootWindow::GetClientSize()
{
    // The size travels as a point: x is the width, y the height.
    const RectL r = GetClientRect();
    return PointD{static_cast<double>(r.width), static_cast<double>(r.height)}.ToPoint();
}

// The UI scale times the mean of the two DPI values over 96: a scale of 1.5 at 144 by 144 DPI
// gives 1.5 * 288 / 192 = 2.25. A positive scaleLimit_ caps the result. Without a window the DPI
// plays no part and the UI scale is returned alone.
float LRootWindow::GetScaleFactor()
{
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    const float scale = app != nullptr ? app->GetUIScale() : 1.0f;
    if (window_ == nullptr)
        return scale;
    // Zero stands for a DPI not known yet; the host fills both values on first use, and
    // OnDpiChanged replaces them later.
    if (dpiX_ == 0 || dpiY_ == 0)
        window_.load()->GetDpi(dpiX_, dpiY_);
    const float natural = scale * static_cast<float>(dpiX_ + dpiY_) / 192.0f;
    return scaleLimit_ > 0 && scaleLimit_ < natural ? scaleLimit_ : natural;
}

void LRootWindow::OnDpiChanged(uint32_t x, uint32_t y)
{
    if (x == dpiX_ && y == dpiY_)
        return;
    // Read before dpiX_ and dpiY_ change, because GetScaleFactor computes from them. The tree
    // needs both factors: from 96 to 144 DPI at a UI scale of 1 they are 1.0 and 1.5.
    const float oldScale = GetScaleFactor();
    dpiX_ = x;
    dpiY_ = y;
    if (root_)
        root_->SetScaleUniform(oldScale, GetScaleFactor());
}

void LRootWindow::SetWindowRect(const RectL& rect)
{
    if (window_ == nullptr)
        return;
    // The argument has the same form as the result of GetClientRect, a screen origin with a client
    // size, so the two compare directly and an unchanged rectangle never reaches the host.
    const RectL current = GetClientRect();
    if (rect.x == current.x && rect.y == current.y && rect.width == current.width && rect.height == current.height)
        return;
    window_.load()->SetClientRect(rect);
    if (root_)
        InvalidateAll();
}

// Runs the proposed size through the root control's layout and limits, writes the outcome back and
// returns whether it differs from the proposal. Without a root control or layout descriptor only
// the floor of 1 by 1 applies: 0 by 300 becomes 1 by 300 and the answer is true.
bool LRootWindow::ConstrainClientSize(SizeL& size)
{
    const SizeL before = size;
    RCPtr<LControl> root = root_;
    if (root && root->GetLayoutDescriptor()) {
        // The root control's rectangle for the proposed client size, against the references of
        // a top-level control, then bounded by its maximum and minimum.
        static constexpr double kLimit = 4503599627370496.0;
        auto limit = [](double v) { return std::clamp(v, -kLimit, kLimit); };
        const RectL client = GetClientRect();
        LFrameworkApp* app = LFrameworkApp::GetApplication();
        const RectL screen = app != nullptr ? app->GetVirtualScreenRect() : RectL{0, 0, client.width, client.height};
        const PointL mouse = app != nullptr ? app->GetMousePosition() : PointL{};
        RectD rect{};
        // The box starts at minus the client origin, so positions count from the client area: with
        // the client area at 200,100 the screen point 0,0 becomes -200,-100.
        const RectD parentBox{limit(-static_cast<double>(client.x)), limit(-static_cast<double>(client.y)),
                              limit(screen.width), limit(screen.height)};
        const PointD clientSize{limit(size.width), limit(size.height)};
        const PointD mousePoint{limit(mouse.x), limit(mouse.y)};
        LLayoutDescriptor::CalculateRect(root->GetLayoutDescriptor(), nullptr, parentBox, clientSize, mousePoint,
                                         GetScaleFactor(), rect);
        rect.RoundOut();
        PointD position{rect.x, rect.y};
        PointD extent{rect.width, rect.height};
        // The minimum is applied last, so it has the final word where the two limits contradict
        // each other.
        root->ApplyMaxSize(position, extent);
        root->ApplyMinSize(position, extent);
        size = {RoundToInt32(extent.x), RoundToInt32(extent.y)};
    }
    size.width = std::max(size.width, 1);
    size.height = std::max(size.height, 1);
    return !(size == before);
}

void LRootWindow::SetMonitorRect(const RectL&, const RectL& monitorRect)
{
    // Kept before the member is overwritten, since the application is told both the old and the
    // new rectangle.
    const RectL previous = monitorRect_;
    monitorRect_ = monitorRect;
    if (LFrameworkApp* app = LFrameworkApp::GetApplication())
        app->OnMonitorRectChanged(RCPtr<LRootWindow>(this), previous, monitorRect);
}

// Finds the root window whose native handle is this window's parent handle, searching from the end
// of the application's list. Empty entries and root windows without a host are passed over; no
// match gives null.
RCPtr<LRootWindow> LRootWindow::FindTopLevelOwner()
{
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    if (window_ == nullptr || app == nullptr)
        return nullptr;
    const WindowHandle parent = window_.load()->GetParentHandle();
    const RCPtrArray<LRootWindow>& roots = app->GetRootWindows();
    for (uint32_t i = roots.GetCount(); i-- > 0;) {
        IWindowOSServices* w = roots[i] ? roots[i]->GetOSWindow() : nullptr;
        if (w != nullptr && w->GetHandle() == parent)
            return roots[i];
    }
    return nullptr;
}

void LRootWindow::OnClientSize(int32_t width, int32_t height)
{
    {
        // Only the cached size changes; the origin stays until GetClientRect asks the host again.
        // The lock covers just this step, because the root control told below may come back
        // through InvalidateRect, which takes the same lock.
        MutexLock lock(&dirtyLock_);
        clientRect_.width = width;
        clientRect_.height = height;
    }
    // A size reported while the window is hidden updates the cache above but is not recorded as
    // the given one.
    if (IWindowOSServices* window = window_; window != nullptr && window->IsShown())
        givenClientSize_ = {width, height};
    if (root_)
        root_->OnWindowSized({width, height});
}

CursorHandle LRootWindow::SetCursor(CursorHandle cursor)
{
    if (window_ == nullptr)
        return nullptr;
    // Null stands for the arrow here, not for a hidden cursor.
    if (cursor == nullptr)
        cursor = GetCursorHandle(u"UI_CURSOR_ARROW");
    return window_.load()->SetCursor(cursor);
}

void LRootWindow::SetTextInput(bool focused, const LControl* control, int32_t value)
{
    IWindowOSServices* window = window_;
    if (window == nullptr)
        return;
    // Switching text input off is passed on whoever asks. Switching it on counts only for the
    // control recorded in focus_, so a request from a control that does not hold the focus is
    // dropped.
    if (!focused)
        window->SetTextInput(false, false, value);
    else if (control != nullptr && focus_.Get() == control)
        window->SetTextInput(true, true, value);
}

bool LRootWindow::SetTextInputCaret(const LControl* control, const RectL& caret)
{
    // The focus holder's own word: the root window records it only after the control announced
    // its focus.
    IWindowOSServices* window = window_;
    if (window == nullptr || control == nullptr || !control->HasFocus() || control->GetRootWindow() != this)
        return false;
    window->SetTextInputCaret(caret);
    return true;
}

void LRootWindow::HandleComposition(const std::u16string& text, int32_t caret)
{
    // Only a text box takes a composition; with another control or none in focus the text is
    // dropped. The counted pointer keeps the box alive through the call even if the focus moves
    // away meanwhile.
    if (auto* box = dynamic_cast<LTextBox*>(focus_.Get()))
        RCPtr<LTextBox>(box)->SetComposition(text, caret);
}

// --- root control -------------------------------------------------------------------------------

HRESULT LRootWindow::CreateRootControl(const WideString& name)
{
    // An empty name or a missing factory leaves this null, and SetRootControl then just removes
    // the current root control and returns 0.
    RCPtr<LControl> control;
    if (!name.IsEmpty()) {
        LFrameworkApp* app = LFrameworkApp::GetApplication();
        if (app != nullptr && app->GetControlFactory())
            app->GetControlFactory()->CreateNamedControl(control, name, RCPtr<LRootWindow>(this));
    }
    return SetRootControl(control);
}

// Takes the old tree down before it installs the new one; a null control stops after the first
// half. In the second half root_ is set before the control learns of its window, and the placement
// is fixed to the client area before the area is invalidated.
HRESULT LRootWindow::SetRootControl(const RCPtr<LControl>& control)
{
    // These point into the old tree. They are dropped before Detach, so that calls made back into
    // this window during it do not meet a focus, hover, capture or drop control that is just
    // going.
    focus_ = nullptr;
    previousFocus_ = nullptr;
    hover_ = nullptr;
    capture_ = nullptr;
    dropTarget_ = nullptr;
    if (root_) {
        pendingLayouts_.Clear();
        // The local pointer holds the old tree until Detach has returned; root_ no longer refers
        // to it by then.
        RCPtr<LControl> old = std::move(root_);
        old->Detach();
        hotKeys_->Clear();
    }
    if (!control)
        return 0;
    root_ = control;
    // The window's hot keys come from the string table of its root control; one without a table
    // brings none.
    if (const RCPtr<LStringTable> strings = control->GetStringTable())
        hotKeys_->LoadHotKeys(strings.Get(), u"GHK");
    // Idle requests of a tree built for this window (its controls knew the window before it had
    // a root control) register now.
    if (!control->GetRootWindow())
        control->SetRootWindow(this);
    else
        control->RegisterIdleRequests();
    // The root control fills the client area: its leading edges at the client origin, its size
    // the client size; the reference names stay as they were.
    LLayoutDescriptor::PositionRule position[2];
    LLayoutDescriptor::SizeRule extent[2];
    for (int axis = 0; axis < 2; ++axis) {
        control->GetPlacement(axis, position[axis], extent[axis]);
        position[axis].anchor = 0.0f;
        position[axis].reference = LLayoutDescriptor::Client;
        position[axis].relOffset = 0.0f;
        position[axis].absOffset = 0.0;
        extent[axis].reference = LLayoutDescriptor::SizeClient;
        extent[axis].relOffset = 1.0f;
        extent[axis].absOffset = 0.0;
    }
    control->SetPlacements(position[0], extent[0], position[1], extent[1]);
    const PointL size = GetClientSize();
    // A focus that was set while the tree was attached is left alone. Otherwise the control takes
    // it at once if the native window has the focus; if not, only the native focus is requested
    // here.
    if (!focus_ && window_ != nullptr) {
        if (window_.load()->HasFocus())
            control->SetFocus(true);
        else
            window_.load()->SetFocus();
    }
    InvalidateRect({0, 0, size.x, size.y});
    return 0;
}

// --- painting and invalidation ------------------------------------------------------------------

void LRootWindow::InvalidateRect(const RectL& rect)
{
    // Any thread may get here; the cached client rectangle is refreshed and read under the
    // dirty-region lock (GetClientRect), never written outside it.
    const RectL client = GetClientRect();
    RegionRect clipped{};
    {
        MutexLock lock(&dirtyLock_);
        clipped.left = std::max(rect.x, 0);
        clipped.top = std::max(rect.y, 0);
        clipped.right = std::min(rect.x + rect.width, client.width);
        clipped.bottom = std::min(rect.y + rect.height, client.height);
        // Less than one pixel of overlap leaves both the region and the host untouched. In a
        // client area 800 wide, a rectangle at x 790 with width 50 is cut to 790..800, and one at
        // x 800 is dropped.
        if (clipped.right - clipped.left < 1 || clipped.bottom - clipped.top < 1)
            return;
        dirty_.AddRect(clipped);
    }
    // Called after the lock is released, so the host is never entered with it held. The edges are
    // turned back into a position and a size.
    if (IWindowOSServices* window = window_)
        window->InvalidateRect({clipped.left, clipped.top, clipped.right - clipped.left, clipped.bottom - clipped.top});
}

void LRootWindow::InvalidateAll()
{
    const RectL r = GetClientRect();
    InvalidateRect({0, 0, r.width, r.height});
}

void LRootWindow::TakeDirtyRegion(RectRegion& region)
{
    // A pending full repaint becomes dirty area before the region is taken; done later it would
    // miss this paint. InvalidateAll takes and releases the lock on its own, so it runs ahead of
    // the lock below.
    if (fullRepaint_) {
        fullRepaint_ = false;
        InvalidateAll();
    }
    // Copying and clearing happen under one lock, so a rectangle added by another thread is either
    // part of this region or stays for the next one.
    MutexLock lock(&dirtyLock_);
    region.Clear();
    region.AppendRegion(dirty_);
    dirty_.Clear();
}

void LRootWindow::Paint(const RectRegion& region)
{
    if (!root_ || region.IsEmpty())
        return;
    LRenderContextInfo* context = renderer_ ? renderer_->GetCurrentContext() : nullptr;
    if (context == nullptr)
        return;
    // With saved states still on the context nothing is drawn; the host is invalidated as a whole
    // instead, to bring another paint.
    if (!context->GetSavedStates().empty()) {
        if (window_ != nullptr)
            window_.load()->InvalidateAll();
        return;
    }
    const RectD& b = root_->GetBounds();
    RectD clip = b;
    RegionRect bounds{};
    // The clip is the overlap of the root control and the box around the dirty region: bounds of
    // 0,0 with size 800 by 600 and dirty edges 100,50,300,200 give 100,50 with size 200 by 150. If
    // the region reports no bounds, the whole control is the clip.
    if (region.GetBounds(bounds)) {
        const double left = std::max<double>(b.x, bounds.left);
        const double top = std::max<double>(b.y, bounds.top);
        const double right = std::min<double>(b.x + b.width, bounds.right);
        const double bottom = std::min<double>(b.y + b.height, bounds.bottom);
        clip = {left, top, right - left, bottom - top};
    }
    const RectL client = GetClientRect();
    // Paired with the PopState below, as in PaintControlTree; an early return between the two
    // would leave the renderer with a state too many.
    renderer_->PushClip({0, 0, static_cast<double>(client.width), static_cast<double>(client.height)}, clip, nullptr,
                        true);
    PaintControlTree(root_, region, false);
    renderer_->PopState();
}

// Draws a control, then the controls its Draw put off, lowest zOrder first so that higher ones
// land on top. Each of those goes through a recursive call with deferredPass set and may put off
// more, which are painted before the next one of this level.
void LRootWindow::PaintControlTree(const RCPtr<LControl>& control, const RectRegion& region, bool deferredPass)
{
    // One list for every paint of the program. The recursion below refills it, so what a level
    // collected is moved out before it is processed: the shared list itself is never iterated.
    static RCPtrArray<LControl> deferred;
    deferred.Clear();
    control->Draw(*renderer_, region, deferred, deferredPass);
    const uint32_t count = deferred.GetCount();
    if (count == 0)
        return;
    RCPtr<LControl> single;
    RCPtrArray<LControl> several;
    if (count == 1) {
        single = deferred[0];
    } else {
        several = deferred;
        // Stable, so equal zOrder keeps the order in which Draw collected the controls: A, B, C
        // with 2, 0, 2 are painted as B, A, C.
        std::stable_sort(several.GetData(), several.GetData() + several.GetCount(),
                         [](const RCPtr<LControl>& a, const RCPtr<LControl>& b) {
                             return a->GetLayout().zOrder < b->GetLayout().zOrder;
                         });
    }
    deferred.Clear();
    const uint32_t n = count == 1 ? 1 : several.GetCount();
    for (uint32_t i = 0; i < n; ++i) {
        const RCPtr<LControl>& c = count == 1 ? single : several[i];
        // A deferred control is not drawn from inside its parent, so the parent's content origin
        // is worked out again: root position plus look bounds corner, less the scroll offset. A
        // parent at 100,40 with its look at 2,2, scrolled down by 30, gives 102,12. Without a
        // parent it stays 0,0.
        PointD origin{0, 0};
        if (LControl* parent = c->GetParent()) {
            const PointL p = parent->GetRootPosition().ToPoint();
            const PointL look = PointD{parent->GetLookBounds(-1).x, parent->GetLookBounds(-1).y}.ToPoint();
            origin = {static_cast<double>(p.x + look.x) - parent->GetScrollOffset().x,
                      static_cast<double>(p.y + look.y) - parent->GetScrollOffset().y};
        }
        if (LRenderContextInfo* context = renderer_->GetCurrentContext())
            context->GetState().alpha = c->GetOpacity();
        const RectD& cb = c->GetBounds();
        // Absolute mode: the origin moves to the parent's content and the clip, c's rectangle, is
        // taken in the new coordinates.
        renderer_->PushClip({origin.x, origin.y, 0, 0}, {cb.x, cb.y, cb.width, cb.height}, nullptr, false);
        PaintControlTree(c, region, true);
        renderer_->PopState();
    }
    // The list is static and counted: a control left in it would be kept alive after the paint.
    deferred.Clear();
}

// --- layouts, queues, modal end -----------------------------------------------------------------

int32_t LRootWindow::QueueLayout(const RCPtr<LControl>& control)
{
    if (!control)
        return E_INVALIDARG;
    // The answer is the length of the queue, or the negative E_INVALIDARG for null. Only the last
    // entry is compared, so A, A queues one layout while A, B, A queues three.
    const uint32_t count = pendingLayouts_.GetCount();
    if (count != 0 && pendingLayouts_[count - 1].Get() == control.Get())
        return static_cast<int32_t>(count);
    pendingLayouts_.Add(control);
    return static_cast<int32_t>(pendingLayouts_.GetCount());
}

int32_t LRootWindow::ProcessPendingLayouts(uint32_t maximum)
{
    int32_t processed = 0;
    while (pendingLayouts_.GetCount() != 0 && static_cast<uint32_t>(processed) < maximum) {
        // Taken off the front before it is recalculated, so a layout that queues further controls
        // does not disturb the loop; they are handled in this same run as long as the maximum
        // allows.
        RCPtr<LControl> control = pendingLayouts_.TakeAt(0);
        control->RecalculateBounds();
        ++processed;
    }
    return processed;
}

// Works out how often the frame timer has to fire. Anything in the queue asks for every frame;
// otherwise the shortest interval among the idle clients counts, none taken as less than
// everyFrameMs. With 33 passed in, clients asking for 500 and 100 give 100, and a client without
// an interval of its own brings it down to 33. The answer is 0 when the queue is empty and no idle
// client is registered.
uint32_t LRootWindow::GetFramePeriodMs(uint32_t everyFrameMs) const
{
    if (GetCount() > 0)
        return everyFrameMs;
    static const NotificationID idle = LNotification::InternID(u"NID_IDLE");
    const ClientPoolRCPtr pool = FindClientPool(idle);
    uint32_t period = 0;
    for (uint32_t i = 0; pool && i < pool->GetRegistrationCount(); ++i) {
        const ClientInfoRCPtr registration = pool->GetRegistration(i);
        if (!registration)
            continue;
        const auto* interval = dynamic_cast<const IIdleInterval*>(registration->client.Get());
        const uint32_t wanted = interval != nullptr ? std::max(interval->GetIdleIntervalMs(), everyFrameMs) : everyFrameMs;
        // Zero means no client has been counted yet; without this test the minimum would stay at
        // 0.
        period = period == 0 ? wanted : std::min(period, wanted);
    }
    return period;
}

bool LRootWindow::ProcessQueues(bool firstPass)
{
    // Draining can end a modal run, destroy the OS window and drop this root window from the
    // application's list while this call is on the stack.
    RCPtr<LRootWindow> self(this);
    // The order matters: handlers run by the queue may call EndModal or Close, which only set the
    // pending flag, and the flag is acted on right afterwards in the same call.
    const bool layouts = ProcessPendingLayouts() > 0;
    const bool queued = ProcessQueue(firstPass);
    if (modalEndPending_ && window_ != nullptr) {
        // Cleared before the call, since EndModal can let further code run that comes back here,
        // and the same end must not be carried out twice.
        modalEndPending_ = false;
        window_.load()->EndModal(modalResult_);
    }
    return layouts || queued;
}

HRESULT LRootWindow::EndModal(int32_t result)
{
    if (window_ == nullptr)
        return E_FAIL;
    // Only a note: the host hears of it from the next ProcessQueues, so the caller's stack unwinds
    // first. A second call before then replaces the result.
    modalResult_ = result;
    modalEndPending_ = true;
    return 0;
}

void LRootWindow::Close()
{
    // A dialog closes itself with result 2 (asking its clients first); any other window ends
    // with 0.
    if (auto* dialog = dynamic_cast<LDialog*>(root_.Get())) {
        RCPtr<LDialog>(dialog)->Close(2);
        return;
    }
    // The same deferred end as in EndModal; without a host there is nothing to end.
    if (window_ != nullptr) {
        modalResult_ = 0;
        modalEndPending_ = true;
    }
}

void LRootWindow::ActivateNextWindow(const RCPtr<LKeyParam>& key)
{
    if (window_ == nullptr || !window_.load()->IsActive() || window_.load()->IsModal())
        return;
    const bool shift = key && (key->GetKeyWord() & KeyCode::kShiftBit) != 0;
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    const uint32_t count = app != nullptr ? app->GetRootWindows().GetCount() : 0;
    // With no other window to go to, the focus starts afresh inside this one: the root control
    // lets go and takes it again, with true for forward and false for Shift.
    if (count <= 1) {
        if (RCPtr<LControl> root = root_) {
            root->LoseFocus();
            root->SetFocus(!shift);
        }
        return;
    }
    const RCPtrArray<LRootWindow>& roots = app->GetRootWindows();
    uint32_t index = 0;
    while (index < count && roots[index].Get() != this)
        ++index;
    if (index == count)
        return;
    // Wraps at both ends. Of three windows, Shift at index 0 gives (0 + 3 - 1) % 3 = 2. count is
    // added first because the index is unsigned: 0 - 1 would wrap to a huge value.
    const uint32_t next = shift ? (index + count - 1) % count : (index + 1) % count;
    IWindowOSServices* w = roots[next]->GetOSWindow();
    if (w != nullptr && !w->IsActive())
        w->SetFocus();
}

// --- input --------------------------------------------------------------------------------------

RCPtr<LControl> LRootWindow::GetControlAtPoint(const PointL& point, PointL& local, bool updateHover)
{
    local = {0, 0};
    RCPtr<LControl> hit;
    if (root_) {
        // The search expects a point relative to the root control, so its origin is taken off.
        // depth starts at the lowest int, so no depth found can lie below it.
        const PointL origin = PointD{root_->GetBounds().x, root_->GetBounds().y}.ToPoint();
        int32_t depth = INT_MIN;
        hit = root_->FindControlAtPoint({point.x - origin.x, point.y - origin.y}, true, local, depth);
    }
    // DragOver passes false, so dragging files across the window leaves hover and tool tip as they
    // were.
    if (updateHover)
        UpdateHoverControl(hit);
    return hit;
}

RCPtr<LControl> LRootWindow::FindToolTipSource(const RCPtr<LControl>& control)
{
    // Climbs until a control has a text, does not take its parent's, or has no parent. The result
    // can therefore still be without a text; UpdateHoverControl checks for that.
    RCPtr<LControl> c = control;
    while (c && c->GetToolTipText().IsEmpty() && c->TakesToolTipFromParent() && c->GetParent() != nullptr)
        c = RCPtr<LControl>(c->GetParent());
    return c;
}

void LRootWindow::UpdateHoverControl(const RCPtr<LControl>& control)
{
    RCPtr<LControl> candidate = control;
    // While a control holds the capture it alone can be hovered; over another control the hover is
    // empty.
    if (capture_ && candidate.Get() != capture_.Get())
        candidate = nullptr;
    if (candidate.Get() == hover_.Get())
        return;
    RCPtr<LControl> source;
    // The capture holder gets no tool tip, so taking the capture over a control and hovering it
    // again does not bring one up.
    if (candidate && candidate.Get() != capture_.Get()) {
        source = FindToolTipSource(candidate);
        if (source && source->GetToolTipText().IsEmpty())
            source = nullptr;
    }
    // The sources are compared, not the hovered controls: moving between two children that both
    // use their parent's tip leaves it standing instead of hiding and showing it again.
    if (source.Get() != toolTip_.Get()) {
        if (RCPtr<LControl> old = std::move(toolTip_))
            old->ShowToolTip(false);
        toolTip_ = source;
        if (toolTip_)
            toolTip_->ShowToolTip(true);
    }
    RCPtr<LControl> old = std::move(hover_);
    // A control with neither parent nor window has left the tree and is not told. The new hover_
    // is set before OnMouseEnter, so code that runs in the handler already finds it.
    if (old && (old->GetParent() != nullptr || old->GetRootWindow() != nullptr))
        old->OnMouseLeave();
    hover_ = candidate;
    if (candidate)
        candidate->OnMouseEnter();
}

RCPtr<LControl> LRootWindow::CaptureTarget(const PointL& point, PointL& local) const
{
    // capture_ must be set: it is used without a test. The local point is not cut to the control
    // and can be negative: a holder at 100,50 with the pointer at 90,60 gets -10,10.
    const PointL origin = capture_->GetRootPosition().ToPoint();
    local = {point.x - origin.x, point.y - origin.y};
    return capture_;
}

void LRootWindow::HandleMouseButton(int32_t kind, int32_t button, uint32_t modifiers, const PointL& point, int32_t index)
{
    if (window_ == nullptr || !window_.load()->IsActive())
        return;
    const RCPtr<LRootWindow> self(this);
    // When the host's pointer position differs from the event's, a move is delivered first, so
    // that hover and controls are up to date before the button arrives.
    if (!(window_.load()->GetMousePosition() == point))
        HandleMouseMove(point, modifiers, index);
    if (toolTip_)
        toolTip_->ShowToolTip(false);
    // Only buttons 1, 2 and 4 reach a control; others still update the state kept here.
    const bool known = button == 1 || button == 2 || button == 4;
    const int32_t mods = static_cast<int32_t>(modifiers);
    PointL local{};
    if (kind == kMouseDown || kind == kMouseDoubleClick) {
        // Buttons are kept as bits in a slot for indexes 0 to 9: holding 1 and 2 makes 3, and
        // releasing 1 leaves 2. With another index the event goes on but nothing is recorded.
        if (kind == kMouseDown && index >= 0 && index < 10)
            pressed_[index] |= button;
        // A press while Alt is held means that releasing Alt no longer counts as the menu key (see
        // IsMenuKey).
        altAlone_ = false;
        RCPtr<LControl> target = capture_ ? CaptureTarget(point, local) : GetControlAtPoint(point, local, true);
        if (!target)
            return;
        if (!capture_)
            LeaveMenuFocusOutside(*target);
        const bool doubleClick = kind == kMouseDoubleClick;
        RCPtr<LMouseButtonParam> param;
        LMouseButtonParam::Create(param, button, local.x, local.y, mods, doubleClick, GetMouseButtons(), index);
        // Remembered by button, so that the matching release can carry the double-click mark as
        // well; the release branch reads the bit before it clears it.
        if (doubleClick)
            doubleClickBits_ |= button;
        else
            doubleClickBits_ &= ~button;
        if (known)
            target->OnMouseDown(param);
        return;
    }
    if (index >= 0 && index < 10)
        pressed_[index] &= ~button;
    // A release goes to the capture holder only, so a control that wants the release of a press
    // has to take the capture.
    if (!capture_)
        return;
    RCPtr<LControl> target = CaptureTarget(point, local);
    RCPtr<LMouseButtonParam> param;
    LMouseButtonParam::Create(param, button, local.x, local.y, mods, (doubleClickBits_ & button) != 0,
                              GetMouseButtons(), index);
    doubleClickBits_ &= ~button;
    if (known)
        target->OnMouseUp(param);
}

void LRootWindow::LeaveMenuFocusOutside(const LControl& target)
{
    // A press on a control of no menu, while a menu (a focus scope) holds the focus: the focus
    // leaves the menu, which closes it as a click elsewhere closes a menu. The whole branch
    // lets go, so that no container keeps pointing at the menu that went.
    const auto scopeOf = [](const LControl* control) {
        while (control != nullptr && !control->IsFocusScope())
            control = control->GetParent();
        return control;
    };
    // Nothing to do unless the focus is inside a focus scope and the press is outside one. A press
    // in a different menu than the focused one also leaves the focus alone.
    if (!focus_ || scopeOf(focus_.Get()) == nullptr || scopeOf(&target) != nullptr)
        return;
    LControl* top = focus_.Get();
    while (top->GetParent() != nullptr)
        top = top->GetParent();
    RCPtr<LControl>(top)->LoseFocus();
}

void LRootWindow::HandleMouseMove(const PointL& point, uint32_t modifiers, int32_t index)
{
    // The pointer moved while Alt was held (the same place told again is no move).
    if (!(point == lastMove_))
        altAlone_ = false;
    lastMove_ = point;
    if (window_ == nullptr || !window_.load()->IsActive())
        return;
    PointL local{};
    RCPtr<LControl> target;
    if (capture_) {
        // Run only to update the hover; the local point it yields is replaced by the one relative
        // to the capture holder.
        GetControlAtPoint(point, local, true);
        target = CaptureTarget(point, local);
    } else {
        target = GetControlAtPoint(point, local, true);
    }
    if (!target)
        return;
    RCPtr<LPointWithModifiersParam> param;
    LPointWithModifiersParam::Create(param, local.x, local.y, static_cast<int32_t>(modifiers), index);
    target->OnMouseMove(param);
}

void LRootWindow::HandleMouseWheel(const PointL& point, uint32_t modifiers, int32_t direction)
{
    if (window_ == nullptr || !window_.load()->IsActive())
        return;
    if (toolTip_)
        toolTip_->ShowToolTip(false);
    PointL local{};
    // The local point serves the hit test alone: the wheel parameter carries the window's point,
    // since the notch travels on through several controls.
    RCPtr<LControl> target = capture_ ? capture_ : GetControlAtPoint(point, local, true);
    if (!target)
        return;
    RCPtr<LMouseWheelParam> param;
    LMouseWheelParam::Create(param, point.x, point.y, static_cast<int32_t>(modifiers), direction);
    // Each control's own entry for the notch's direction, which routes it on to its parents (and
    // past a floating control to the control under the pointer).
    const auto offer = [&param](LControl& control) {
        return param->IsVertical() ? control.OnMouseWheel(param) : control.OnMouseHWheel(param);
    };
    // 1 means that nobody took the notch; another result ends the routing here.
    if (offer(*target) != 1)
        return;
    // Nobody on the pointer's route took it: the focus control gets it the same way (a focused
    // control inside a scroll view scrolls it).
    if (RCPtr<LControl> focus = focus_)
        offer(*focus);
}

namespace {

constexpr uint32_t kMenuKeyAlt = 0x12;  // VK_MENU
constexpr uint32_t kMenuKeyF10 = 0x79;  // VK_F10

// The virtual key sits above the low 16 bits of the key word: masked bits of 0x790000 shift down
// to 0x79, F10.
uint32_t MenuKeyVirtualKey(uint32_t word) { return (word & KeyCode::kVirtualKeyMask) >> 16; }

} // namespace

// Three things count: the release of Alt pressed on its own, F10 pressed without a modifier, and
// another key pressed together with Alt. Alt+F passes; Ctrl+Alt+F, Shift+F10 and Alt+F10 do not.
bool LRootWindow::IsMenuKey(const LKeyParam& key) const
{
    const uint32_t word = key.GetKeyWord();
    const uint32_t virtualKey = MenuKeyVirtualKey(word);
    if ((word & KeyCode::kVirtualKeyFormBit) == 0)
        return virtualKey == kMenuKeyAlt && altAlone_;
    if (virtualKey == kMenuKeyF10)
        return (word & (KeyCode::kCtrlBit | KeyCode::kShiftBit | KeyCode::kAltBit | KeyCode::kCmdBit)) == 0;
    // Alt without Control (AltGr reports both) and with another key.
    return virtualKey != kMenuKeyAlt && virtualKey != 0 && (word & KeyCode::kAltBit) != 0 &&
           (word & KeyCode::kCtrlBit) == 0;
}

void LRootWindow::HandleKey(const RCPtr<LKeyParam>& key)
{
    if (toolTip_)
        toolTip_->ShowToolTip(false);
    if (!key)
        return;
    const RCPtr<LRootWindow> self(this);
    const uint32_t word = key->GetKeyWord();
    const bool down = (word & KeyCode::kVirtualKeyFormBit) != 0;
    const bool altKey = MenuKeyVirtualKey(word) == kMenuKeyAlt;
    // An Alt key pressed without the Alt context is a level shift of the layout (AltGr): no Alt.
    if (down)
        altAlone_ = altKey && (word & KeyCode::kAltBit) != 0 && (altAlone_ || !key->IsRepeat());
    // Fixed at the start: if an accelerator moves the focus without taking the key, the key still
    // goes to the control that had the focus when it came.
    const RCPtr<LControl> focus = focus_;
    bool taken = false;
    // The focused control and its containers translate first, then the menus take their keys
    // (as a window's accelerators and menu come before the control that has the focus).
    for (RCPtr<LControl> c = focus; c && !taken; c = RCPtr<LControl>(c->GetParent()))
        taken = c->TranslateAccelerator(key) == 0;
    if (!taken && IsMenuKey(*key))
        taken = OfferMenuKey(key) == 0;
    // Cleared only after the menus were asked, because IsMenuKey reads it for this very release.
    if (!down && altKey)
        altAlone_ = false;
    if (!taken && focus)
        focus->OnKey(key);
}

void LRootWindow::HandleUnhandledKey(const RCPtr<LKeyParam>& key)
{
    // The window's own hot keys come first; the application's are tried only when these do not
    // answer S_OK.
    if (!key || hotKeys_->HandleKey(*key) == S_OK)
        return;
    if (LFrameworkApp* app = LFrameworkApp::GetApplication(); app != nullptr && app->hotKeys)
        app->hotKeys->HandleKey(*key);
}

HRESULT LRootWindow::OfferMenuKey(const RCPtr<LKeyParam>& key)
{
    const RCPtr<LControl> top = root_;
    if (!top)
        return 1;
    // Collected first: a menu that opens changes the tree being walked.
    RCPtrArray<LControl> showing;
    // Walks depth first, a parent before its children; a hidden or disabled control cuts off its
    // whole branch. The lambda is handed to itself as walk, since it cannot call itself by its own
    // name.
    const auto collect = [&](const auto& walk, LControl& at) -> void {
        if (!at.IsShowing(false) || !at.IsEnabled(true))
            return;
        showing.Add(RCPtr<LControl>(&at));
        const LControl::ChildControlList& children = at.GetChildren();
        for (uint32_t i = 0; i < children.GetCount(); ++i)
            walk(walk, *children[i]);
    };
    collect(collect, *top);
    // The first control to take the key ends the search with 0. The list holds counted references,
    // so a control removed by an earlier one is still valid to call.
    for (uint32_t i = 0; i < showing.GetCount(); ++i) {
        if (showing[i]->TranslateAccelerator(key) == 0)
            return 0;
    }
    return 1;
}

HRESULT LRootWindow::SetCaptureControl(const RCPtr<LControl>& control)
{
    if (!control)
        return E_INVALIDARG;
    // Told before capture_ is overwritten: if its handler calls ReleaseCaptureControl, that does
    // not undo the new capture.
    if (RCPtr<LControl> old = capture_)
        old->OnCaptureLost();
    capture_ = control;
    return 0;
}

HRESULT LRootWindow::ReleaseCaptureControl()
{
    // Unlike a replacement by SetCaptureControl, a release sends no OnCaptureLost.
    capture_ = nullptr;
    return 0;
}

void LRootWindow::OnCaptureLost()
{
    // Only passes the news on; capture_ is not cleared here, that is left to
    // ReleaseCaptureControl.
    if (RCPtr<LControl> capture = capture_)
        capture->OnCaptureLost();
}

void LRootWindow::KillFocusControl()
{
    // Remembered so that RestoreFocusControl can give the focus back to the same control.
    previousFocus_ = std::move(focus_);
    focus_ = nullptr;
}

void LRootWindow::RestoreFocusControl()
{
    // The remembered control is used only while it still belongs to this window; if it has left,
    // the root control takes the focus instead.
    if (!focus_ && previousFocus_ && previousFocus_->GetRootWindow() == this) {
        RCPtr<LControl> previous = previousFocus_;
        previous->SetFocus(true);
        return;
    }
    if (RCPtr<LControl> root = root_)
        root->SetFocus(true);
}

void LRootWindow::ClearHoverAndFocus()
{
    UpdateHoverControl(nullptr);
    if (RCPtr<LControl> root = root_; root && root->HasOrContainsFocus()) {
        root->SetFocus(true);
        // From the top: the whole focus chain lets go.
        root->LoseFocus();
    }
}

int32_t LRootWindow::GetModifierKeys()
{
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    if (app == nullptr)
        return 0;
    auto down = [app](uint32_t key) {
        bool pressed = false, toggled = false;
        app->GetKeyState(key, pressed, toggled);
        return pressed;
    };
    // Control, Shift and Alt map to 0x01, 0x08 and 0x40, so Control with Alt gives 0x41.
    return (down(0x11) ? 0x01 : 0) | (down(0x10) ? 0x08 : 0) | (down(0x12) ? 0x40 : 0);
}

int32_t LRootWindow::GetMouseButtons()
{
    if (window_ == nullptr)
        return 0;
    if (window_.load()->IsActive())
        return window_.load()->GetMouseButtons();
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    return app != nullptr ? app->GetMouseButtons() : 0;
}

PointL LRootWindow::GetMousePosition()
{
    if (window_ == nullptr)
        return {0, 0};
    if (window_.load()->IsActive())
        return window_.load()->GetMousePosition();
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    // The application's position is in screen coordinates and has to be converted; the one the
    // active window reports is used as it is.
    return window_.load()->ScreenToClient(app != nullptr ? app->GetMousePosition() : PointL{0, 0});
}

void LRootWindow::SetDropFiles(const std::vector<WideString>& files)
{
    dropFiles_ = files;
}

bool LRootWindow::DragOver(const PointL& point)
{
    PointL local{};
    RCPtr<LControl> target = GetControlAtPoint(point, local, false);
    // CanAcceptDrop is asked once on entering a control and its answer kept while the pointer
    // stays there, so the files must be set before the first DragOver.
    if (target.Get() != dropTarget_.Get()) {
        dropTarget_ = target;
        dropAccepted_ = target ? target->CanAcceptDrop(dropFiles_) : false;
    }
    return dropAccepted_;
}

void LRootWindow::DragLeave()
{
    dropFiles_.clear();
    dropTarget_ = nullptr;
    dropAccepted_ = false;
}

HRESULT LRootWindow::DropFiles(const PointL&)
{
    // The point is not used: the files go to the control the last DragOver found, and 1 is the
    // answer when there was none.
    RCPtr<LControl> target = dropTarget_;
    return target ? target->AcceptDrop(dropFiles_) : 1;
}

} // namespace HY
