// The control's input entries: press tracking with the capture, the drag threshold and clicks,
// the notifications of mouse events, wheel routing, the keyboard focus chain, the key path
// (sibling keys, the control's own handling, Tab, hot keys), the cursor and the condition word
// that announces every change of this state.
#include "Device/ZIRurivarov/ControlBase/Control.h"

#include <algorithm>
#include <cmath>

#include "Device/ZIRurivarov/Application/FrameworkApp.h"
#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/ControlBase/EventParams.h"
#include "Device/ZIRurivarov/System/GlobalHotKeyManager.h"
#include "Device/ZIRurivarov/System/KeyParam.h"
#include "Platform/Clock/Clock.h"

namespace HY {

namespace {

// At 2^52 neighbouring doubles are exactly 1 apart, so a coordinate clamped to this limit still
// carries whole units when bounds are added or subtracted.
constexpr double kInputPointLimit = 4503599627370496.0; // 2^52

// 1 left, 2 middle, 4 right to 0, 1, 2; -1 for any other code.
int32_t ButtonSlot(int32_t button)
{
    switch (button) {
    case 1:
        return 0;
    case 2:
        return 1;
    case 4:
        return 2;
    default:
        return -1;
    }
}

// Rounds 2.5 to 3 and -2.5 to -3. The second clamp keeps the cast defined, because converting a
// double outside the int32_t range is undefined behaviour; 3e9 comes out as INT32_MAX.
int32_t InputRound(double v)
{
    v = std::clamp(v, -kInputPointLimit, kInputPointLimit);
    const double r = std::round(v); // halves away from zero
    return static_cast<int32_t>(std::clamp(r, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
}

// A key-down of the Tab key (the virtual-key form with virtual key 9).
bool IsTabKeyDown(uint32_t word)
{
    // Only the two form bits and the virtual key are looked at, so other bits of the word do not
    // stop a match. A masked value of 0x00090000 shifts down to 9.
    return (word & KeyCode::kNoKey) == 0 && (word & KeyCode::kVirtualKeyFormBit) != 0 &&
           ((word & KeyCode::kVirtualKeyMask) >> 16) == 9;
}

// The order of the three values is a contract with HandleSiblingKey, which reads them back as
// key[0], key[1] and key[2] and casts them to unsigned types again.
LSiblingKeyParam::KeyData KeyDataOf(const LKeyParam& key)
{
    return {static_cast<int32_t>(key.key.GetKeyWord()), static_cast<int32_t>(key.key.GetSideWord()),
            static_cast<int32_t>(key.key.GetExtra())};
}

// The pressed and drag condition bits of a button slot (0 left, 1 middle, 2 right).
constexpr uint32_t PressedBit(size_t slot)
{
    // The shift needs the left, middle and right constants to be adjacent bits in that order: slot
    // 2 yields the left bit moved up by two, which must be the right button's bit. DragBit needs
    // the same of the drag constants.
    return LControl::kConditionLeftPressed << slot;
}
constexpr uint32_t DragBit(size_t slot)
{
    return LControl::kConditionLeftDrag << slot;
}
constexpr uint32_t kPressedBits = LControl::kConditionLeftPressed | LControl::kConditionMiddlePressed |
                                  LControl::kConditionRightPressed;
constexpr uint32_t kDragBits = LControl::kConditionLeftDrag | LControl::kConditionMiddleDrag |
                               LControl::kConditionRightDrag;

} // namespace

// --- clocks and sending ---------------------------------------------------------------------

uint32_t LControl::ClockMs()
{
    // The application's tick count wins whenever an application object exists, so input times
    // follow its clock; the platform clock only stands in without one.
    if (LFrameworkApp* app = LFrameworkApp::GetApplication())
        return app->GetTickCount();
    return Platform::Clock::TickCountMs();
}

double LControl::ClockSeconds()
{
    if (LFrameworkApp* app = LFrameworkApp::GetApplication())
        return app->GetElapsedSeconds();
    // The division is done in floating point to keep the fraction: 1500 ticks give 1.5 seconds.
    return static_cast<double>(Platform::Clock::TickCountMs()) / 1000.0;
}

void LControl::SendEvent(const char16_t* id, const ConstRCPtr<LRefCountedObject>& parameter)
{
    ConstNotificationRCPtr notification;
    LNotification::Create(notification, id, parameter);
    // Create reports through its out parameter, so an event whose notification could not be made
    // is dropped silently.
    if (notification)
        SendNotification(notification);
}

// --- mouse ----------------------------------------------------------------------------------

HRESULT LControl::OnMouseEnter()
{
    RCPtr<LControl> self(this);
    SetStateBits(kConditionMouseOver, true);
    // SetStateBits changes the state and UpdateConditions announces it. Keeping the two apart lets
    // other methods change several bits and announce them once.
    UpdateConditions();
    return 0;
}

HRESULT LControl::OnMouseLeave()
{
    RCPtr<LControl> self(this);
    SetStateBits(kConditionMouseOver, false);
    UpdateConditions();
    return 0;
}

// Moves the focus, runs the button hook, tells the clients and only then starts tracking. A
// further button that goes down during a press skips the input and focus steps and starts no
// second tracking, but its hook and notification still run.
HRESULT LControl::OnMouseDown(const RCPtr<LMouseButtonParam>& param)
{
    if (!param || ButtonSlot(param->button) < 0)
        return E_INVALIDARG;
    // Clients of the notifications below may drop the last other reference.
    RCPtr<LControl> self(this);
    if (!IsPressed()) {
        if (!AcceptsInput())
            return 1;
        // The focus follows the press to the nearest control that may hold it.
        if (notFocusable_) {
            if (parent_ != nullptr)
                RCPtr<LControl>(parent_)->TakeFocus(self);
        } else if (parent_ != nullptr && !focusScope_ && parent_->IsUnfocusable(true)) {
            // The control itself could hold the focus, but its parent or an ancestor up to the
            // nearest focus scope rules it out, so the search starts at the parent here too.
            RCPtr<LControl>(parent_)->TakeFocus(self);
        } else {
            SetFocus(true);
        }
    }
    switch (param->button) {
    case 1:
        // Kept before the hook runs, so that the hook can already use it; OnCaptureLost lets go of
        // it.
        lastLeftPress_ = param;
        OnLeftButtonDown(param);
        break;
    case 2:
        OnMiddleButtonDown(param);
        break;
    default:
        OnRightButtonDown(param);
        break;
    }
    SendEvent(u"NID_MOUSE_DOWN", ConstRCPtr<LRefCountedObject>(param.Get()));
    // Asked again because the hook or a client may have started tracking already.
    if (!IsPressed())
        BeginMouseTracking(param->button, param->x, param->y);
    return 0;
}

// Button 0 takes the capture without a button: no press point is stored and no pressed bit is set,
// so OnMouseMove finds no threshold to test. Returns 1 if tracking was refused.
HRESULT LControl::BeginMouseTracking(int32_t button, int32_t x, int32_t y)
{
    if (!AcceptsInput() || IsPressed())
        return 1;
    RCPtr<LControl> self(this);
    LRootWindow* root = GetRootWindow();
    const int32_t slot = ButtonSlot(button);
    if (button != 0) {
        // The window must still see the button down. If it was released while the hook or a client
        // ran, a capture taken now would have no release left to end it.
        if (slot < 0 || root == nullptr || (root->GetMouseButtons() & button) == 0)
            return 1;
        // The press point is kept in the coordinate system of bounds_, not relative to the
        // control, so it stays put if the control moves during the press. With bounds_.x at 100 a
        // press at x 5 is stored as 105; OnMouseMove subtracts the bounds of its own moment.
        pressPoint_ = {std::clamp(bounds_.x + x, -kInputPointLimit, kInputPointLimit),
                       std::clamp(bounds_.y + y, -kInputPointLimit, kInputPointLimit)};
        dragOffset_ = {0, 0};
        SetLastPointerPosition(pressPoint_);
    }
    // A press stops a fling of this control.
    for (int axis = 0; axis < 2; ++axis) {
        if (fling_[axis])
            StopAutoScroll(axis);
    }
    SetStateBits(kConditionCaptured, true);
    pressTime_ = previousMoveTime_ = ClockMs();
    flingVelocity_ = {0, 0};
    if (root != nullptr)
        root->SetCaptureControl(self);
    if (slot >= 0)
        SetStateBits(PressedBit(static_cast<size_t>(slot)), true);
    // A left press starts with no drag armed. While the mode stays 0, moving past the threshold
    // starts no TrackDrag, and OnMouseUp still counts the release as a click.
    if (slot == 0)
        dragMode_ = 0;
    // The condition hook may arm a drag here.
    UpdateConditions();
    // With a threshold of 0 the press turns into a drag at once instead of waiting for a move.
    // IsPressed is asked again because the announcement above may have ended the press.
    if (dragThreshold_ == 0 && slot >= 0 && IsPressed()) {
        const size_t s = static_cast<size_t>(slot);
        // The drag bit copies the pressed bit, so it has to be set before that bit is cleared. If
        // the pressed bit was dropped meanwhile, no drag starts. The separate announcement lets
        // observers see the press before the drag.
        SetStateBits(DragBit(s), StateBit(PressedBit(s)));
        SetStateBits(PressedBit(s), false);
        UpdateConditions();
        if (StateBit(kConditionLeftDrag) && dragMode_ != 0) {
            RCPtr<LPointWithModifiersParam> at;
            LPointWithModifiersParam::Create(at, x, y, 0, 0);
            TrackDrag(at);
        }
    }
    return 0;
}

// Turns a press into a drag once the pointer is far enough away, then reports the move and feeds
// an armed left drag. The move that crosses the threshold is itself tracked, since the drag bit is
// set before TrackDrag is considered.
HRESULT LControl::OnMouseMove(const RCPtr<LPointWithModifiersParam>& param)
{
    if (!param)
        return E_INVALIDARG;
    RCPtr<LControl> self(this);
    moveTime_ = ClockMs();
    if (StateBit(kPressedBits)) {
        // Back to coordinates relative to the control, using its present position.
        const int32_t px = InputRound(pressPoint_.x - bounds_.x);
        const int32_t py = InputRound(pressPoint_.y - bounds_.y);
        // The larger of the two axis distances counts, not the diagonal: with a threshold of 4, a
        // press at (10, 10) and a move to (13, 14) give max(3, 4) = 4 and start the drag. The
        // 64-bit subtraction cannot overflow for extreme coordinates.
        const int64_t distance = std::max(std::llabs(static_cast<int64_t>(px) - param->x),
                                          std::llabs(static_cast<int64_t>(py) - param->y));
        if (distance >= dragThreshold_) {
            const size_t slot = StateBit(PressedBit(0)) ? 0 : StateBit(PressedBit(1)) ? 1 : 2;
            // The down flags go first, so that the report of the press point cannot cross the
            // threshold again.
            SetStateBits(kPressedBits, false);
            RCPtr<LPointWithModifiersParam> atPress;
            LPointWithModifiersParam::Create(atPress, px, py, param->modifiers, param->pointerIndex);
            // The report of the press point must not cost the drag the time of this move,
            // which its first velocity is measured over.
            const uint32_t previous = previousMoveTime_;
            // The nested call sees neither a pressed nor, for this button, a drag bit, so it only
            // reports the press point to the hook and the clients. They thus learn where the drag
            // began before they get the current position.
            OnMouseMove(atPress);
            previousMoveTime_ = previous;
            // A client of the nested report may have ended the capture; the drag bit then stays
            // off.
            SetStateBits(DragBit(slot), IsPressed());
            UpdateConditions();
        }
    }
    OnMouseMoved(param);
    SendEvent(u"NID_MOUSE_MOVE", ConstRCPtr<LRefCountedObject>(param.Get()));
    if (StateBit(kConditionLeftDrag) && dragMode_ != 0)
        TrackDrag(param);
    // Moved forward only after TrackDrag, which needs the gap between the previous move and this
    // one for its velocity.
    previousMoveTime_ = moveTime_;
    return 0;
}

// The order matters: the hook, the click decision, a possible fling, the notification, the end of
// the capture and finally the click. The decision reads bits that OnCaptureLost clears.
HRESULT LControl::OnMouseUp(const RCPtr<LMouseButtonParam>& param)
{
    const int32_t slot = param ? ButtonSlot(param->button) : -1;
    if (slot < 0)
        return E_INVALIDARG;
    // A control that stopped accepting input during a press still handles the release, as its
    // capture would otherwise remain.
    if (!AcceptsInput() && !IsPressed())
        return 1;
    RCPtr<LControl> self(this);
    switch (param->button) {
    case 1:
        OnLeftButtonUp(param);
        break;
    case 2:
        OnMiddleButtonUp(param);
        break;
    default:
        OnRightButtonUp(param);
        break;
    }
    const size_t s = static_cast<size_t>(slot);
    // A drag that crossed the threshold with no mode armed still counts as a click, provided the
    // pointer is over the control. An armed drag does not.
    const bool click = (StateBit(PressedBit(s)) || (StateBit(DragBit(s)) && dragMode_ == 0)) && IsHovered();
    if (param->button == 1 && StateBit(kConditionLeftDrag) && dragMode_ == 6) {
        // A quick release of a kinetic drag goes on as a fling on each fast enough axis.
        releaseTime_ = ClockMs();
        // Only a pointer that was still moving flings: a last move at 950 and a release at 1000
        // give 50 and qualify, while a pause of 100 ms or more does not. The unsigned subtraction
        // stays right when the tick counter wraps.
        if (releaseTime_ - previousMoveTime_ < 100) {
            RectD range{};
            GetScrollableArea(range, self);
            const double velocity[2] = {flingVelocity_.x, flingVelocity_.y};
            const double upper[2] = {range.width, range.height};
            for (int axis = 0; axis < 2; ++axis) {
                // dragAxes_ works as a mask: 1 enables axis 0, 2 enables axis 1 and 3 enables
                // both.
                const bool enabled = dragAxes_ == 3 || dragAxes_ == axis + 1;
                // The magnitude is compared, so -1200 flings in the other direction while 900 in
                // either direction does nothing.
                if (enabled && std::fabs(velocity[axis]) >= 1000.0) {
                    StartAutoScroll(axis, velocity[axis], upper[axis], 0, nullptr);
                    // Marks this auto-scroll as a fling, which is what lets BeginMouseTracking
                    // stop it at the next press while leaving other auto-scrolls running.
                    fling_[axis] = true;
                }
            }
        }
    }
    SendEvent(u"NID_MOUSE_UP", ConstRCPtr<LRefCountedObject>(param.Get()));
    // The capture lasts until the last button is up: releasing left while right is still held
    // keeps it.
    if (IsPressed() && param->buttons == 0)
        OnCaptureLost();
    // The enabled state is checked here, after the notification, because a client may have
    // disabled the control or one of its ancestors in the meantime.
    if (click && GetLayout().enabled && (parent_ == nullptr || parent_->IsEnabledWithAncestors()))
        OnClick(param);
    return 0;
}

HRESULT LControl::OnCaptureLost()
{
    if (!IsPressed())
        return 1;
    RCPtr<LControl> self(this);
    // All press and drag bits go before the window releases the capture, so code that runs during
    // the release already finds the press over.
    SetStateBits(kConditionCaptured | kPressedBits | kDragBits, false);
    HRESULT result = 0;
    if (LRootWindow* root = GetRootWindow())
        result = root->ReleaseCaptureControl();
    UpdateConditions();
    lastLeftPress_ = nullptr;
    return result;
}

// Takes the button code of the parameter, not a slot: 1, 2 and 4 are valid, and anything else is
// refused.
HRESULT LControl::OnClick(const RCPtr<LMouseButtonParam>& param)
{
    if (!param)
        return E_INVALIDARG;
    switch (param->button) {
    case 1:
        return OnLeftClick(param);
    case 2:
        return OnMiddleClick(param);
    case 4:
        return OnRightClick(param);
    default:
        return E_INVALIDARG;
    }
}

HRESULT LControl::OnLeftClick(const RCPtr<LMouseButtonParam>& param)
{
    if (!param)
        return E_INVALIDARG;
    RCPtr<LControl> self(this);
    // The hook runs before the notification, so a derived control has done its own work by the
    // time clients hear of the click.
    BeforeLeftClick(param);
    SendEvent(u"NID_LEFT_CLICK", ConstRCPtr<LRefCountedObject>(param.Get()));
    return 0;
}

HRESULT LControl::OnMiddleClick(const RCPtr<LMouseButtonParam>& param)
{
    if (!param)
        return E_INVALIDARG;
    RCPtr<LControl> self(this);
    BeforeMiddleClick(param);
    SendEvent(u"NID_MIDDLE_CLICK", ConstRCPtr<LRefCountedObject>(param.Get()));
    return 0;
}

HRESULT LControl::OnRightClick(const RCPtr<LMouseButtonParam>& param)
{
    if (!param)
        return E_INVALIDARG;
    RCPtr<LControl> self(this);
    BeforeRightClick(param);
    SendEvent(u"NID_RIGHT_CLICK", ConstRCPtr<LRefCountedObject>(param.Get()));
    // The menu is fetched after the clients were told, so a client can still set or replace it
    // with SetContextMenu in answer to this very click.
    if (RCPtr<IContextMenuDescriptor> menu = GetContextMenu())
        ShowContextMenu(menu);
    return 0;
}

// Becomes false when the press turns into a drag, because the pressed bit is then replaced by the
// drag bit; from there on IsButtonDragging answers for the button.
bool LControl::IsButtonDown(int32_t button) const
{
    const int32_t slot = ButtonSlot(button);
    return slot >= 0 && StateBit(PressedBit(static_cast<size_t>(slot)));
}

bool LControl::IsButtonDragging(int32_t button) const
{
    const int32_t slot = ButtonSlot(button);
    return slot >= 0 && StateBit(DragBit(static_cast<size_t>(slot)));
}

// Offers the notch to one control after another until a result other than 1 says that it was dealt
// with. A result of 1 at the end means that nobody wanted it.
HRESULT LControl::RouteMouseWheel(const RCPtr<LMouseWheelParam>& param)
{
    if (!param)
        return -1;
    RCPtr<LControl> current(this);
    // Controls asked already; a floating control re-targets the notch to the control under the
    // pointer, and no control is asked twice.
    std::vector<RCPtr<LControl>> tried;
    auto wasTried = [&tried](const LControl* c) {
        return std::any_of(tried.begin(), tried.end(), [c](const RCPtr<LControl>& t) { return t.Get() == c; });
    };
    HRESULT result = 1;
    while (current) {
        result = param->IsVertical() ? current->OnVerticalWheel(param) : current->OnHorizontalWheel(param);
        if (result != 1)
            return result;
        // If the control and all its ancestors clip, the notch goes to the parent. A single link
        // that does not clip makes the control count as floating, and the window is asked what
        // lies beneath the pointer.
        bool allClip = true;
        for (const LControl* c = current.Get(); c != nullptr && allClip; c = c->parent_)
            allClip = c->ClipFlag();
        RCPtr<LControl> next;
        if (allClip) {
            next = RCPtr<LControl>(current->parent_);
        } else {
            tried.push_back(current);
            // The exclusion flags are set just for the hit test and must be cleared right after
            // it; a flag left behind would keep the control out of later hit tests.
            for (const RCPtr<LControl>& t : tried)
                t->hitExcluded_ = true;
            if (LRootWindow* root = current->GetRootWindow()) {
                PointL local{};
                next = root->GetControlAtPoint({param->x, param->y}, local, true);
            }
            for (const RCPtr<LControl>& t : tried)
                t->hitExcluded_ = false;
        }
        // Climbing from a control found by the hit test can lead back to one asked before.
        // Stopping here keeps the loop finite.
        if (next && wasTried(next.Get()))
            break;
        // A floating control was recorded before its hit test, so only the climbing case adds one
        // here and no control is listed twice.
        if (allClip && next)
            tried.push_back(current);
        current = std::move(next);
    }
    return result;
}

// --- window size and drops ------------------------------------------------------------------

HRESULT LControl::OnWindowSized(const PointL& size)
{
    // Controls outside the layout ignore the window's size, except a top-level control that
    // scrolls when the window gets smaller.
    if (!takesPartInLayout_ && !(parent_ == nullptr && ScrollsWhenTheWindowIsSmaller()))
        return 0;
    RCPtr<LControl> self(this);
    // Sizes are compared after rounding, so a change from 200.2 to 200.4 counts as no change.
    const PointL before{InputRound(bounds_.width), InputRound(bounds_.height)};
    if (layout_)
        RecalculateBounds();
    const PointL after{InputRound(bounds_.width), InputRound(bounds_.height)};
    // A top-level control that keeps its size against the window's makes the window follow it.
    if (parent_ == nullptr && after == before && !(after == size)) {
        // If the window becomes 300 by 200 while the control stays at 400 by 250, the window is
        // set to 400 by 250. Once both agree, the test against size prevents another request.
        if (LRootWindow* root = GetRootWindow()) {
            const RectL client = root->GetClientRect();
            root->SetWindowRect({client.x, client.y, after.x, after.y});
        }
    }
    return 0;
}

bool LControl::CanAcceptDrop(const std::vector<WideString>& files)
{
    // The question climbs to the parent, so an override in an ancestor answers for its whole
    // subtree; without one the top refuses.
    return parent_ != nullptr && RCPtr<LControl>(parent_)->CanAcceptDrop(files);
}

HRESULT LControl::AcceptDrop(const std::vector<WideString>& files)
{
    return parent_ != nullptr ? RCPtr<LControl>(parent_)->AcceptDrop(files) : 1;
}

// --- focus ----------------------------------------------------------------------------------

bool LControl::IsUnfocusable(bool withAncestors) const
{
    if (!withAncestors)
        return notFocusable_;
    // The nearest focus scope ends the climb. Its own flag still counts, but flags above it do
    // not, so a scope inside an unfocusable panel can offer focus to its content.
    for (const LControl* c = this; c != nullptr; c = c->parent_) {
        if (c->notFocusable_)
            return true;
        if (c->parent_ == nullptr || c->focusScope_)
            return false;
    }
    return false;
}

bool LControl::CanTakeFocus() const
{
    // A control with a focusable child never holds the focus itself; SetFocus hands it down
    // instead.
    return CanHoldFocusItself() && !HasFocusableChild();
}

bool LControl::CanHoldFocusItself() const
{
    return AcceptsInput() && !notFocusable_ && (parent_ == nullptr || focusScope_ || !parent_->IsUnfocusable(true));
}

bool LControl::IsFocusCandidate() const
{
    // CanTakeFocus() || HasFocusableChild() with the children walked once: asked as it reads,
    // every level walked its subtree twice, and a window of nested focusable containers took
    // time exponential in their depth.
    return CanHoldFocusItself() || HasFocusableChild();
}

// Finds the direct child on the focus path, which may hold the focus itself or merely contain it.
// Callers go down level by level.
RCPtr<LControl> LControl::GetFocusedChild() const
{
    for (uint32_t i = children_.GetCount(); i-- > 0;) {
        if (children_[i]->HasOrContainsFocus())
            return children_[i];
    }
    return nullptr;
}

// Tries in turn to keep the focus, pass it to a child, hold it here, or fall back on the rest of
// the tree. Returns 0 on success, 1 if nothing in the tree has the focus or can take it here, and
// E_FAIL on a refusal or a failed hand-over.
HRESULT LControl::SetFocus(bool forward)
{
    RCPtr<LControl> self(this);
    LRootWindow* root = GetRootWindow();
    if (!HasFocus() && root != nullptr) {
        // A holder that refuses to let go (a text box with invalid text) keeps the focus.
        if (RCPtr<LControl> holder = root->GetFocusControl(); holder && holder.Get() != this && !holder->CanReleaseFocus())
            return E_FAIL;
    }
    if (HasFocus() && CanTakeFocus()) {
        // The window may have let go of it meanwhile (it forgets its focus control when its
        // own window loses the focus): it records the holder again.
        if (root != nullptr && root->GetFocusControl().Get() != this)
            root->SetFocusControl(self);
        return 0;
    }
    if (HasFocusableChild()) {
        // If the focus is already below, its branch is kept as long as it is still a candidate, so
        // focusing a container does not jump back to its first child.
        if (ContainsFocus()) {
            RCPtr<LControl> focused = GetFocusedChild();
            if (!focused)
                return E_FAIL;
            if (focused->IsFocusCandidate())
                return focused->SetFocus(forward);
        }
        RCPtr<LControl> child = GetFirstFocusableChild(!forward);
        return child ? child->SetFocus(forward) : E_FAIL;
    }
    if (CanTakeFocus()) {
        // A control either has the focus or contains it, not both. This bit is therefore paired
        // with clearing the other one below, and OnChildFocused does the reverse.
        SetStateBits(kConditionHasFocus, true);
        HRESULT result = 0;
        if (ContainsFocus()) {
            // The focus moved up from a descendant to this control.
            SetStateBits(kConditionContainsFocus, false);
            RCPtr<LControl> focused = GetFocusedChild();
            if (focused)
                focused->LoseFocus();
            else
                result = E_FAIL;
        } else if (parent_ != nullptr) {
            RCPtr<LControl>(parent_)->OnChildFocused(self);
        }
        // Recorded only after the old holder has let go, since LoseFocus wipes the window's record
        // if it still names that holder.
        if (root != nullptr)
            root->SetFocusControl(self);
        UpdateConditions();
        return result;
    }
    LControl* top = this;
    while (top->parent_ != nullptr)
        top = top->parent_;
    // This control cannot take the focus, but something else in the tree has it: asking the top
    // again confirms the present holder, or finds another if that one no longer qualifies.
    if (!HasFocus() && top != this && top->HasOrContainsFocus())
        return RCPtr<LControl>(top)->SetFocus(true);
    if (!top->HasOrContainsFocus())
        return 1;
    return E_FAIL;
}

// Runs up the chain as a child gains the focus. Say A holds B and C, and the focus moves from
// inside B to inside C: C gains its contains bit and tells A, which already has it and makes B let
// go. The climb ends at A, as everything above is marked already.
int32_t LControl::OnChildFocused(const RCPtr<LControl>& child)
{
    RCPtr<LControl> self(this);
    if (ContainsFocus()) {
        // The focus moves between two branches below this control: the old one lets go.
        for (uint32_t i = children_.GetCount(); i-- > 0;) {
            RCPtr<LControl> other = children_[i];
            if (other.Get() != child.Get() && other->HasOrContainsFocus()) {
                other->LoseFocus();
                return 1;
            }
        }
        return 0;
    }
    SetStateBits(kConditionContainsFocus, true);
    // If this control held the focus itself, its ancestors already have their contains bit, so
    // only the bit here changes and no climb is needed. The caller's SetFocus then records the new
    // holder in the window.
    if (HasFocus()) {
        SetStateBits(kConditionHasFocus, false);
    } else if (parent_ != nullptr) {
        RCPtr<LControl>(parent_)->OnChildFocused(self);
    }
    UpdateConditions();
    return 1;
}

// Clears the focus state from here down to the holder and leaves the ancestors alone, whose bits
// the caller must settle. Returns whether a holder or a focused child was found.
bool LControl::LoseFocus()
{
    RCPtr<LControl> self(this);
    if (HasFocus()) {
        SetStateBits(kConditionHasFocus, false);
        UpdateConditions();
        // The window may already name another control, whose record must survive.
        if (LRootWindow* root = GetRootWindow(); root != nullptr && root->GetFocusControl().Get() == this)
            root->KillFocusControl();
        return true;
    }
    SetStateBits(kConditionContainsFocus, false);
    RCPtr<LControl> focused = GetFocusedChild();
    if (focused)
        focused->LoseFocus();
    UpdateConditions();
    return static_cast<bool>(focused);
}

HRESULT LControl::TakeFocus(const RCPtr<LControl>&)
{
    RCPtr<LControl> self(this);
    // The argument goes unused; a control that cannot hold the focus passes the request up. If
    // none up to the top can, the focus stays where it is and the result is still 0.
    if (!notFocusable_ && (parent_ == nullptr || focusScope_ || !parent_->IsUnfocusable(true)))
        SetFocus(true);
    else if (parent_ != nullptr)
        RCPtr<LControl>(parent_)->TakeFocus(self);
    return 0;
}

void LControl::SetNotFocusable(bool notFocusable)
{
    // The tab stop's sign says the same as the flag: negative for a control that is skipped.
    const bool signMatches = layout_ == nullptr || (notFocusable ? layout_->tabStop < 0 : layout_->tabStop >= 0);
    if (notFocusable == notFocusable_ && signMatches)
        return;
    notFocusable_ = notFocusable;
    // Turning the sign keeps the position for later: 3 becomes -3 and back again. Zero has no
    // sign, so it becomes -1. Without a layout signMatches is true, so this never dereferences a
    // null pointer.
    if (!signMatches)
        layout_->tabStop = layout_->tabStop == 0 ? -1 : -layout_->tabStop;
    // Creation calls this before anyone holds the control: no reference is taken until a
    // parent holds one.
    if (parent_ == nullptr)
        return;
    RCPtr<LControl> self(this);
    parent_->children_.MarkChanged();
    // A parent may hold the focus only while it has no focusable child, so once this control
    // qualifies the focus moves down to it. In the opposite case the parent finds a new place for
    // it.
    if (IsFocusCandidate() && parent_->HasFocus())
        SetFocus(true);
    else if (notFocusable_ && HasFocus())
        RCPtr<LControl>(parent_)->SetFocus(true);
}

// --- keys -----------------------------------------------------------------------------------

void LControl::OnKey(const RCPtr<LKeyParam>& key)
{
    if (!key || !AcceptsInput())
        return;
    RCPtr<LControl> self(this);
    // The control's own key bindings act first.
    RCPtr<LSiblingKeyParam> sibling;
    // The control is its own source here. HandleSiblingKey sets index to 0 once a binding matches,
    // which is how the test below learns that the key is used up.
    LSiblingKeyParam::Create(sibling, KeyDataOf(*key), self);
    SendDirectNotification(RCPtr<LNotificationReceiver>(this), u"NID_SIBLING_KEY",
                           ConstRCPtr<LRefCountedObject>(sibling.Get()));
    if (sibling->index == 0)
        return;
    if (HandleKey(key) != 1)
        return;
    // Marks the control as the latest one to pass the key on. The parent takes the last entry as
    // the source when it orders and skips its clients.
    key->targetControls.Add(self);
    if (IsTabKeyDown(key->GetKeyWord())) {
        // The control had its chance in HandleKey; a Tab it wants goes no further, neither to the
        // focus chain nor to siblings or hot keys.
        if (wantsTab_)
            return;
        if (parent_ != nullptr)
            RCPtr<LControl>(parent_)->MoveFocus(key);
        else if (LRootWindow* root = GetRootWindow())
            root->ActivateNextWindow(key);
        return;
    }
    if (parent_ != nullptr)
        RCPtr<LControl>(parent_)->DispatchKey(key);
    else
        PassKeyToHotKeys(key);
}

// The application's hot keys are used directly only without a window; otherwise the window alone
// decides what becomes of the key.
void LControl::PassKeyToHotKeys(const RCPtr<LKeyParam>& key)
{
    if (LRootWindow* root = GetRootWindow()) {
        root->HandleUnhandledKey(key);
        return;
    }
    if (LFrameworkApp* app = LFrameworkApp::GetApplication(); app != nullptr && app->hotKeys)
        app->hotKeys->HandleKey(*key);
}

HRESULT LControl::DispatchKey(const RCPtr<LKeyParam>& key)
{
    if (!key)
        return E_INVALIDARG;
    RCPtr<LControl> self(this);
    if (OnSiblingKeyNavigation(key) == 1)
        PassKeyToHotKeys(key);
    return 0;
}

HRESULT LControl::OnSiblingKeyNavigation(const RCPtr<LKeyParam>& key)
{
    if (!key)
        return 1;
    const ClientPoolRCPtr pool = FindClientPool(LNotification::InternID(u"NID_SIBLING_KEY"));
    if (!pool || pool->GetRegistrationCount() == 0)
        return 1;
    RCPtr<LControl> self(this);
    std::vector<int32_t> order;
    OrderSiblingKeyClients(key, pool, order);
    // The last control that passed the key on is the source; a key without one gets a null source.
    const uint32_t visited = key->targetControls.GetCount();
    RCPtr<LControl> source = visited != 0 ? key->targetControls[visited - 1] : RCPtr<LControl>();
    RCPtr<LSiblingKeyParam> sibling;
    LSiblingKeyParam::Create(sibling, KeyDataOf(*key), source);
    ConstNotificationRCPtr notification;
    LNotification::Create(notification, u"NID_SIBLING_KEY", ConstRCPtr<LRefCountedObject>(sibling.Get()));
    const LNotificationClient* sourceClient = source.Get();
    // OrderSiblingKeyClients puts the client to be served first at the end, hence the backward
    // walk.
    for (size_t i = order.size(); i-- > 0;) {
        const ClientInfoRCPtr info = pool->GetRegistration(static_cast<uint32_t>(order[i]));
        // The source already had the key through its own direct notification in OnKey, so it is
        // not asked again.
        if (!info || info->client.Get() == sourceClient)
            continue;
        pool->DispatchFromIndex(NotificationDistributorRCPtr(this), order[i], notification);
        // One parameter is shared by all clients, so a cleared index shows here whichever of them
        // matched, and the rest are not asked.
        if (sibling->index == 0)
            return 0;
    }
    return 1;
}

void LControl::OrderSiblingKeyClients(const RCPtr<LKeyParam>& key, const ClientPoolRCPtr& clients,
                                      std::vector<int32_t>& order)
{
    order.clear();
    if (!clients)
        return;
    struct Entry {
        int64_t key;
        bool focusable;
        int32_t index;
    };
    std::vector<Entry> entries;
    // Clients that are not children get keys far below any tab position, so they sort to the front
    // in registration order. Being served from the back, they come last.
    int64_t outsider = INT32_MIN;
    const uint32_t count = clients->GetRegistrationCount();
    const uint32_t childCount = children_.GetCount();
    auto tabPosition = [&](const LControl* c) -> int64_t {
        for (uint32_t t = 0; t < childCount; ++t) {
            if (children_.GetAt(t, 2).Get() == c)
                return t;
        }
        return -1;
    };
    for (uint32_t i = 0; i < count; ++i) {
        const ClientInfoRCPtr info = clients->GetRegistration(i);
        const LControl* c = info ? dynamic_cast<const LControl*>(info->client.Get()) : nullptr;
        if (c != nullptr && c->parent_ == this)
            entries.push_back({tabPosition(c), !c->notFocusable_, static_cast<int32_t>(i)});
        else
            entries.push_back({outsider++, false, static_cast<int32_t>(i)});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    size_t firstFocusable = 0;
    // Only the leading run of entries that cannot take focus is split off; such a child between
    // focusable ones stays in the ring at its tab position.
    while (firstFocusable < entries.size() && !entries[firstFocusable].focusable)
        ++firstFocusable;
    for (size_t i = 0; i < firstFocusable; ++i)
        order.push_back(entries[i].index);
    // The rest is served (from the end of order) in tab order, starting with the child after the
    // one the key came from and wrapping around.
    const uint32_t visited = key ? key->targetControls.GetCount() : 0;
    // Without a source the position is -1, so the ring starts at its first entry.
    const int64_t sourcePosition = visited != 0 ? tabPosition(key->targetControls[visited - 1].Get()) : -1;
    const size_t restCount = entries.size() - firstFocusable;
    size_t start = 0;
    while (start < restCount && entries[firstFocusable + start].key <= sourcePosition)
        ++start;
    // With A, B and C at positions 0, 1 and 2 and the key coming from B, start is 2 and the
    // entries are added as B, A, C. Read from the end, C is served first, then A, and B is skipped
    // as the source. If the source is last, the modulo wraps round to the first.
    for (size_t k = restCount; k-- > 0;)
        order.push_back(entries[firstFocusable + (start + k) % restCount].index);
}

HRESULT LControl::LoadKeyBindings(const LStringTable* table)
{
    if (table == nullptr)
        return E_INVALIDARG;
    LStringTable::StringPairs entries;
    table->GetStringsWithPrefix(WideString(u"LHK."), entries);
    // Without entries under this prefix no handler is registered, so the control costs nothing
    // when sibling keys are offered.
    if (entries.GetCount() == 0)
        return 1;
    // The manager has no receiver because it serves only as a lookup table; HandleSiblingKey sends
    // the command to the control itself.
    if (!keyBindings_)
        keyBindings_ = RCPtr<LGlobalHotKeyManager>(new LGlobalHotKeyManager(nullptr));
    keyBindings_->LoadHotKeys(table, WideString(u"LHK"));
    const RCPtr<LNotificationHandler<LControl>>& handlers = GetHandlerTable();
    // The direct registration answers the control's own keys from OnKey. The one at the parent
    // answers keys passed on by siblings, and is made only if the parent is already set when the
    // bindings are loaded.
    handlers->RegisterForDirectNotification(&LControl::HandleSiblingKey, u"NID_SIBLING_KEY");
    if (parent_ != nullptr)
        handlers->RegisterForNotification(&LControl::HandleSiblingKey, NotificationDistributorRCPtr(parent_),
                                          u"NID_SIBLING_KEY");
    return 0;
}

NHRESULT LControl::HandleSiblingKey(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification)
{
    if (!notification || !keyBindings_)
        return 1;
    // The parameter is shared by every client the key is offered to; the one that handles it
    // clears its unhandled marker for the sender to see.
    auto* sibling = const_cast<LSiblingKeyParam*>(dynamic_cast<const LSiblingKeyParam*>(notification->GetParameter().Get()));
    if (sibling == nullptr || !AcceptsInput())
        return 1;
    const WideString command = keyBindings_->FindCommand(static_cast<uint32_t>(sibling->key[0]),
                                                         static_cast<uint32_t>(sibling->key[1]),
                                                         static_cast<uint8_t>(sibling->key[2]));
    if (command.IsEmpty())
        return 1;
    RCPtr<LControl> self(this);
    // Cleared before the command is sent, so the key counts as handled whether or not anything
    // acts on the command. Senders go by this marker, not by the return value, which is 1 either
    // way.
    sibling->index = 0;
    SendDirectNotification(RCPtr<LNotificationReceiver>(this), command.GetBuffer(),
                           ConstRCPtr<LRefCountedObject>(sibling));
    return 1;
}

KeyCode LControl::FindKeyBinding(const WideString& command) const
{
    if (!keyBindings_)
        return KeyCode();
    const std::vector<KeyCode> codes = keyBindings_->GetKeyCodes(command);
    // A command may have several keys; the first one stands for it, and an unbound command gives a
    // default KeyCode.
    return codes.empty() ? KeyCode() : codes.front();
}

uint32_t LControl::GetKeyBindingCode(const WideString& command) const
{
    return keyBindings_ ? keyBindings_->GetKeyCode(command) : 0;
}

// --- cursor ---------------------------------------------------------------------------------

HRESULT LControl::SetMouseCursor(CursorHandle cursor)
{
    if (cursor == cursor_)
        return 1;
    const bool hadCursor = cursor_ != nullptr;
    cursor_ = cursor;
    if (IsHovered()) {
        const CursorHandle before = ApplyMouseCursor();
        // Only the step from no cursor to one saves what was shown before. Changing from one own
        // cursor to another would otherwise store the control's own cursor as the one to go back
        // to.
        if (!hadCursor)
            savedCursor_ = before;
    }
    return 0;
}

CursorHandle LControl::ApplyMouseCursor()
{
    // The root window applies the arrow for an empty handle.
    LRootWindow* root = GetRootWindow();
    return root != nullptr ? root->SetCursor(cursor_) : nullptr;
}

} // namespace HY
