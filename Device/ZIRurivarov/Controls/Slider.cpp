/*
 * Keeps a value from 0 to 1 in step with a thumb on the straight line between two hidden markers,
 * the value following from the thumb's distance to the start marker. Unless a child "thumb"
 * exists, Initialize makes one as a copy of that marker. Track clicks, holds and thumb movement
 * apply at once through SetNormalizedValue; arrow keys and the wheel use SetValue, which during a
 * drag stores the value for the release. TrackPointOf and PositionToNormalized undo each other, so
 * a change to one needs its counterpart in the other.
 */
#include "Device/ZIRurivarov/Controls/Slider.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/ControlBase/ControlFactory.h"
#include "Device/ZIRurivarov/ControlBase/EventParams.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/System/KeyParam.h"
#include "Device/ZIRurivarov/Utilities/Storage/Holder.h"

namespace HY {

namespace {

constexpr double kSliderFirstStepDelay = 0.3;
constexpr double kSliderStepInterval = 0.1;

// Virtual keys of the arrows, and the key words of their plain presses.
constexpr uint32_t kSliderVkLeft = 0x25;
// Left, Up, Right and Down are the consecutive virtual keys 0x25 to 0x28, so two comparisons cover
// all four.
constexpr uint32_t kSliderVkDown = 0x28;
constexpr uint32_t kSliderPressRight = 0x20270000;
constexpr uint32_t kSliderPressUp = 0x20260000;
constexpr uint32_t kSliderPressLeft = 0x20250000;
constexpr uint32_t kSliderPressDown = 0x20280000;

// The modifier bit of a click that restores the reset value (Ctrl).
constexpr int32_t kSliderResetModifier = 0x1;

constexpr uint32_t kSliderFocusBits = LControl::kConditionHasFocus | LControl::kConditionContainsFocus;

// A rise needs all of the bits clear before and at least one set now. Focus passing from the
// slider to a child, one focus bit for the other, is therefore neither a rise nor a fall.
bool SliderRose(uint32_t before, uint32_t now, uint32_t bits) { return (now & bits) != 0 && (before & bits) == 0; }
bool SliderFell(uint32_t before, uint32_t now, uint32_t bits) { return (now & bits) == 0 && (before & bits) != 0; }

PointD SliderTopLeft(const LControl& control) { return {control.GetBounds().x, control.GetBounds().y}; }

double SliderDistance(double ax, double ay, double bx, double by) { return std::hypot(bx - ax, by - ay); }

// Single precision, half away from zero, as the diagonal's foot is taken.
float SliderRoundF(float value) { return std::round(value); }

} // namespace

LSlider::LSlider(const RCPtr<LControl>& parent, const WideString& name) : LPanel(parent, name) {}

// --- value and track ------------------------------------------------------------------------

double LSlider::SetNormalizedValue(double normalized)
{
    // A reference taken at count 0, as during construction, could destroy the object when it is
    // released, so one is taken just when others exist.
    RCPtr<LControl> self = GetRefCount() > 0 ? RCPtr<LControl>(this) : RCPtr<LControl>();
    LControl::SetValue(normalized);
    UpdateThumbPosition();
    return GetNormalizedValue();
}

double LSlider::SetValue(double normalized)
{
    if (dragging_) {
        // A later call replaces the waiting value. The thumb's own movement goes through
        // SetNormalizedValue and is not held back.
        pending_ = normalized;
        return GetNormalizedValue();
    }
    return SetNormalizedValue(normalized);
}

void LSlider::SetSquareLawTrack(bool squareLaw)
{
    squareLaw_ = squareLaw;
    UpdateThumbPosition();
}

PointL LSlider::ThumbPosition() const { return thumb_ ? SliderTopLeft(*thumb_).ToPoint() : PointL{0, 0}; }

void LSlider::UpdateValueFromThumb()
{
    if (!thumb_)
        return;
    const PointL at = ThumbPosition();
    SetNormalizedValue(PositionToNormalized(at.x, at.y));
}

PointL LSlider::TrackPointOf(double normalized) const
{
    // The square root undoes the square in PositionToNormalized. On a track of 100, value 0.25
    // lies at 25, or with the square law at 50, since sqrt(0.25) is 0.5; back again, 50 * 50 /
    // (100 * 100) is 0.25. Both markers must exist, which the callers test.
    double n = normalized;
    if (squareLaw_)
        n = std::sqrt(n);
    const PointL s = SliderTopLeft(*thumbStart_).ToPoint();
    const PointL e = SliderTopLeft(*thumbEnd_).ToPoint();
    return {s.x + RoundToInt32(static_cast<double>(e.x - s.x) * n),
            s.y + RoundToInt32(static_cast<double>(e.y - s.y) * n)};
}

void LSlider::UpdateThumbPosition()
{
    if (dragging_ || !thumb_ || !thumbStart_ || !thumbEnd_)
        return;
    const PointL at = TrackPointOf(GetNormalizedValue());
    if (at != ThumbPosition())
        PlaceThumb(at);
}

void LSlider::PlaceThumb(const PointL& at)
{
    const int32_t value[2] = {at.x, at.y};
    for (int axis = 0; axis < 2; ++axis) {
        LLayoutDescriptor::PositionRule position;
        LLayoutDescriptor::SizeRule size;
        thumb_->GetPlacement(axis, position, size);
        // The number alone places the thumb in the slider's client area, where the markers are.
        position.reference = LLayoutDescriptor::Client;
        position.anchor = 0;
        position.relOffset = 0;
        position.absOffset = value[axis];
        thumb_->SetPlacement(axis, position, size);
    }
}

double LSlider::PositionToNormalized(int32_t x, int32_t y) const
{
    if (!thumbStart_ || !thumbEnd_)
        return GetNormalizedValue();
    const PointD s = SliderTopLeft(*thumbStart_);
    const PointD e = SliderTopLeft(*thumbEnd_);
    const double length = SliderDistance(s.x, s.y, e.x, e.y);
    // Start and end on one point: every place is the same place, and no gesture moves the value.
    if (!(length > 0))
        return GetNormalizedValue();
    // Measured as the straight distance from the start, so a place beside the track counts too and
    // the result may pass 1; the drag clamps it. Start (10, 10), end (110, 10) and place (60, 10)
    // give 50 / 100 = 0.5, or 0.25 with the square law.
    const double d = SliderDistance(s.x, s.y, x, y);
    return squareLaw_ ? (d * d) / (length * length) : d / length;
}

PointL LSlider::ConstrainToTrack(int32_t x, int32_t y) const
{
    if (!thumb_ || !thumbStart_ || !thumbEnd_)
        return {x, y};
    // Takes off the place where the thumb was grabbed, which turns the pointer into the wanted top
    // left corner of the thumb.
    const double px = static_cast<double>(x) - grabOffset_.x;
    const double py = static_cast<double>(y) - grabOffset_.y;
    const PointD sd = SliderTopLeft(*thumbStart_);
    const PointD ed = SliderTopLeft(*thumbEnd_);
    const PointL s = sd.ToPoint();
    const PointL e = ed.ToPoint();
    const RectD& thumb = thumb_->GetBounds();
    double rx = px;
    double ry = py;
    // A track whose rounded ends share a column or a row is upright or across: the slope of
    // the diagonal would divide by zero.
    if (ed.x == sd.x || e.x == s.x) {
        rx = std::trunc(thumb.x);
    } else if (ed.y == sd.y || e.y == s.y) {
        ry = std::trunc(thumb.y);
    } else {
        // The track is y = f * x + g. The line through the pointer at a right angle to it has
        // slope -1 / f, and equating the two gives footX. Ends (0, 0) and (100, 100) with the
        // pointer at (60, 40) give f = 1, g = 0 and (40 + 60) / 2 = 50, so the thumb goes to (50,
        // 50).
        const float f = static_cast<float>(e.y - s.y) / static_cast<float>(e.x - s.x);
        const float g = static_cast<float>(s.y) - static_cast<float>(s.x) * f;
        const float fx = static_cast<float>(px);
        const float fy = static_cast<float>(py);
        const float footX = SliderRoundF((fy + fx / f - g) / (f + 1.0f / f));
        rx = footX;
        ry = SliderRoundF(f * footX + g);
    }
    // The end marker may lie left of or above the start, and std::clamp needs its bounds in order,
    // hence the minimum and maximum.
    rx = std::clamp(rx, static_cast<double>(std::min(s.x, e.x)), static_cast<double>(std::max(s.x, e.x)));
    ry = std::clamp(ry, static_cast<double>(std::min(s.y, e.y)), static_cast<double>(std::max(s.y, e.y)));
    return PointD{rx, ry}.ToPoint();
}

void LSlider::StepTowardPoint(const PointL& point)
{
    if (!thumbStart_)
        return;
    RCPtr<LControl> self(this);
    // Less the hot spot, so that this point of the thumb rather than its corner comes to lie under
    // the pointer.
    const PointL p{point.x - hotSpot_.x, point.y - hotSpot_.y};
    const PointL s = SliderTopLeft(*thumbStart_).ToPoint();
    const PointL thumb = ThumbPosition();
    const double a = SliderDistance(s.x, s.y, thumb.x, thumb.y);
    const double b = SliderDistance(s.x, s.y, p.x, p.y);
    const double t = PositionToNormalized(p.x, p.y);
    const double v = GetNormalizedValue();
    // One page toward the point but not past it, so repeated calls come to rest there. With a page
    // of 0.2 and value 0.5, a point at 0.9 gives 0.7 and one at 0.65 gives 0.65; std::max does the
    // same on the way back.
    SetNormalizedValue(a > b ? std::max(t, v - pageStep_) : std::min(t, v + pageStep_));
}

// --- set-up and layout ----------------------------------------------------------------------

RCPtr<LControlDescriptor> LSlider::MakeThumbDescriptor() const
{
    const RCPtr<LControl>& start = GetChild(u"thumbStart");
    if (!start || !start->GetDescriptor())
        return nullptr;
    // A clone, as the changes below must not reach the marker's own layout. Docking, anchor and
    // relative offset are cleared because the thumb is placed by absolute numbers alone.
    RCPtr<LLayoutDescriptor> layout = start->GetLayout().Clone();
    layout->tabStop = 0;
    for (int axis = 0; axis < 2; ++axis) {
        layout->docked[axis] = false;
        layout->position[axis].docked = false;
        layout->position[axis].anchor = 0;
        layout->position[axis].relOffset = 0;
    }
    RCPtr<LControlDescriptor> made;
    return LControlFactory::CreateSubControl(made, start->GetDescriptor(), layout, u"thumb");
}

void LSlider::AttachThumb(const RCPtr<LButton>& thumb)
{
    thumb_ = thumb;
    const NotificationDistributorRCPtr sender(thumb.Get());
    handlers_->RegisterForNotification(&LSlider::OnThumbMouseMove, sender, u"NID_MOUSE_MOVE");
    handlers_->RegisterForNotification(&LSlider::OnThumbLeftClick, sender, u"NID_LEFT_CLICK");
    handlers_->RegisterForNotification(&LSlider::OnThumbLeftDragChange, sender, u"NID_LEFT_DRAG_CONDITION_CHANGE");
    thumb->SetShowPressedWhileHeld(true);
}

int32_t LSlider::Initialize()
{
    if (LPanel::Initialize() < 0)
        return E_FAIL;
    RCPtr<LControl> self(this);
    // Created before the thumb, since AttachThumb registers with it.
    handlers_ = RCPtr<LNotificationHandler<LSlider>>(new LNotificationHandler<LSlider>(this));
    thumbEnd_ = GetChild(u"thumbEnd");
    thumbStart_ = GetChild(u"thumbStart");
    const RCPtr<LControlFactory> factory = LControlFactory::GetApplicationFactory();
    if (const RCPtr<LControlDescriptor> descriptor = MakeThumbDescriptor(); descriptor && factory && !GetChild(u"thumb")) {
        RCPtr<LControl> made;
        factory->CreateControl(made, descriptor, self);
        if (auto* button = dynamic_cast<LButton*>(made.Get()); button != nullptr && made->GetParent() == this) {
            button->SetVisible(true);
            AttachThumb(RCPtr<LButton>(button));
        } else if (made) {
            // A marker of another class makes no thumb; its copy is not left standing in the track.
            made->SetVisible(false);
        }
    }
    UpdateScrollExtent();
    // Step counts in these units, so one arrow press or wheel call moves the value by 1 out of
    // 127.
    SetValueMapping(0.0, 127.0, 0);
    SetZOrder(0);
    // A press on the track counts as held from the start, so that holding the button still
    // walks the thumb; the release is a click all the same.
    SetDragThreshold(0);
    return 0;
}

HRESULT LSlider::UpdateLayout()
{
    // A new skin may have brought other markers.
    thumbEnd_ = GetChild(u"thumbEnd");
    thumbStart_ = GetChild(u"thumbStart");
    if (thumbEnd_)
        thumbEnd_->SetVisible(false);
    if (thumbStart_) {
        thumbStart_->SetVisible(false);
        const RectD& start = thumbStart_->GetBounds();
        hotSpot_ = {RoundToInt32(start.width * 0.5), RoundToInt32(start.height * 0.5)};
        // An anchored marker names its own hot spot: anchor 0.5 and no anchor give the same centre.
        const LLayoutDescriptor& layout = thumbStart_->GetLayout();
        // The anchor is a fraction of the marker's size: for a width of 20, no anchor gives 10 and
        // an anchor of 0.25 gives 5.
        if (layout.position[0].anchor != 0)
            hotSpot_.x = RoundToInt32(static_cast<double>(layout.position[0].anchor) * start.width);
        if (layout.position[1].anchor != 0)
            hotSpot_.y = RoundToInt32(static_cast<double>(layout.position[1].anchor) * start.height);
    }
    UpdateScrollExtent();
    return 0;
}

void LSlider::UpdateScrollExtent()
{
    // The scroll view keeps its own bookkeeping of the bounds change; a slider has no bars.
    LPanel::UpdateScrollExtent();
    if (!handlers_)
        return;
    if (!thumb_) {
        // Adopts a child "thumb" that was not made in Initialize; one that is not a button is
        // passed over.
        if (auto* button = dynamic_cast<LButton*>(GetChild(u"thumb").Get()))
            AttachThumb(RCPtr<LButton>(button));
        return;
    }
    UpdateThumbPosition();
}

HRESULT LSlider::CreateChildFromTemplate(const RCPtr<LControl>& existing, const RCPtr<LControlDescriptor>& descriptor)
{
    if (!existing || descriptor)
        return LPanel::CreateChildFromTemplate(existing, descriptor);
    // The thumb has no template of its own, so its descriptor is made anew from the start marker.
    // Other children that come without a descriptor are refused.
    if (!(existing->GetName() == u"thumb"))
        return E_FAIL;
    const RCPtr<LControlDescriptor> made = MakeThumbDescriptor();
    if (!made)
        return E_FAIL;
    const HRESULT result = LPanel::CreateChildFromTemplate(existing, made);
    existing->SetVisible(true);
    return result;
}

// --- notifications --------------------------------------------------------------------------

NHRESULT LSlider::HandleNotification(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LPanel>(*this, handlers_, sender, notification);
}

HRESULT LSlider::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id)
{
    return RemoveFromOwnTable<LPanel>(*this, handlers_, distributor, id);
}

HRESULT LSlider::ReleaseInternalReferences()
{
    handlers_ = nullptr;
    thumb_ = nullptr;
    thumbStart_ = nullptr;
    thumbEnd_ = nullptr;
    return LPanel::ReleaseInternalReferences();
}

void LSlider::Send(const char16_t* id, const ConstRCPtr<LRefCountedObject>& parameter)
{
    ConstNotificationRCPtr notification;
    LNotification::Create(notification, id, parameter);
    if (notification)
        SendNotification(notification);
}

// --- thumb ----------------------------------------------------------------------------------

NHRESULT LSlider::OnThumbLeftDragChange(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& n)
{
    const auto* param = n ? dynamic_cast<const LConditionsParam*>(n->GetParameter().Get()) : nullptr;
    if (param == nullptr || !thumb_)
        return 1;
    RCPtr<LControl> self(this);
    const uint32_t before = static_cast<uint32_t>(param->previousConditions);
    const uint32_t now = static_cast<uint32_t>(param->conditions);
    if (SliderRose(before, now, kConditionLeftDrag)) {
        // Set before the capture notice goes out, so that a listener calling SetValue in reply is
        // already held back.
        dragging_ = true;
        // The pointer's place inside the thumb (the parameter's point is in the slider's
        // content coordinates, where the thumb's bounds are).
        const PointD thumb = SliderTopLeft(*thumb_);
        grabOffset_ = PointD{param->pointX - thumb.x, param->pointY - thumb.y}.ToPoint();
        pending_ = -1.0;
        Send(u"NID_VALUE_CHANGE_CAPTURE", ConstRCPtr<LRefCountedObject>(new LHolder<bool>(true)));
    } else if (SliderFell(before, now, kConditionLeftDrag)) {
        // Cleared first, since UpdateThumbPosition does nothing during a drag and the waiting
        // value has to move the thumb.
        dragging_ = false;
        const double pending = pending_;
        pending_ = -1.0;
        // The range test leaves out the -1 that stands for no waiting value. The value is applied
        // before the notices below, so listeners find the final one.
        if (applyPendingOnRelease_ && pending >= 0.0 && pending <= 1.0)
            SetNormalizedValue(pending);
        Send(u"NID_VALUE_CHANGE_CAPTURE", ConstRCPtr<LRefCountedObject>(new LHolder<bool>(false)));
        if (announceOnRelease_)
            Send(u"NID_VALUE_CHANGE", ConstRCPtr<LRefCountedObject>(
                                          new LValueParam(GetNormalizedValue(), NormalizedToValue(GetValue()))));
    }
    return 1;
}

NHRESULT LSlider::OnThumbMouseMove(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n)
{
    if (!dragging_ || !thumb_ || sender.Get() != static_cast<LNotificationDistributor*>(thumb_.Get()) || !n)
        return 0;
    const auto* param = dynamic_cast<const LPointWithModifiersParam*>(n->GetParameter().Get());
    if (param == nullptr)
        return 0;
    RCPtr<LControl> self(this);
    // The event's point is the thumb's own; on the thumb's place it is the pointer in the
    // slider's content coordinates.
    const PointL thumb = ThumbPosition();
    const PointL at = ConstrainToTrack(thumb.x + param->x, thumb.y + param->y);
    // Within the same pixel nothing changes, so a value finer than the pixels is not rounded by a
    // small movement.
    if (at == thumb)
        return 0;
    const double from = GetNormalizedValue();
    const double to = std::clamp(PositionToNormalized(at.x, at.y), 0.0, 1.0);
    if (stepFraction_ > 0 && thumbStart_ && thumbEnd_ && std::abs(to - from) > stepFraction_) {
        // The movement goes further than one step: the value moves by the step, and the thumb
        // to that value's place, so the pointer draws it on over the following movements.
        const double limited = to > from ? from + stepFraction_ : from - stepFraction_;
        // With a step of 0.1, a move from 0.2 toward 0.5 ends at 0.3. The thumb is placed
        // explicitly because SetNormalizedValue leaves it alone during a drag.
        PlaceThumb(TrackPointOf(std::clamp(limited, 0.0, 1.0)));
        SetNormalizedValue(limited);
        return 0;
    }
    // The thumb goes first and the value is read back from its place, so that the two agree to the
    // pixel.
    PlaceThumb(at);
    UpdateValueFromThumb();
    return 0;
}

NHRESULT LSlider::OnThumbLeftClick(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& n)
{
    const auto* param = n ? dynamic_cast<const LMouseButtonParam*>(n->GetParameter().Get()) : nullptr;
    if (param != nullptr && resetEnabled_ && (param->pressed || (param->modifiers & kSliderResetModifier) != 0)) {
        RCPtr<LControl> self(this);
        SetNormalizedValue(resetValue_);
    }
    return 0;
}

// --- the track: clicks, press and hold, looks -----------------------------------------------

PointL LSlider::ToContent(double x, double y) const
{
    // Leads from the slider's own coordinates to those of its content, where the markers' bounds
    // are: with a client area starting at 3 and no scrolling, 50 becomes 47.
    const RectD client = GetLookBounds(-1);
    const PointD& scroll = GetScrollOffset();
    return PointD{x - client.x + scroll.x, y - client.y + scroll.y}.ToPoint();
}

void LSlider::BeforeLeftClick(const RCPtr<LMouseButtonParam>& param)
{
    if (!param)
        return;
    RCPtr<LControl> self(this);
    // The step comes first, so that a reset overwrites it and has the last word.
    StepTowardPoint(ToContent(param->x, param->y));
    // The double-click flag, or Ctrl.
    if (resetEnabled_ && (param->pressed || (param->modifiers & kSliderResetModifier) != 0))
        SetNormalizedValue(resetValue_);
}

void LSlider::SelectLook()
{
    if (!IsEnabled(true))
        SetLookByIndex(kLookDisabled);
    else
        SetLookByIndex((GetConditions() & kSliderFocusBits) != 0 ? kLookFocused : kLookNormal);
}

void LSlider::OnConditionsChanged(const RCPtr<LConditionsParam>& param)
{
    if (!param)
        return;
    RCPtr<LControl> self(this);
    // One group of conditions is handled per call: a left drag change first, then focus, then the
    // enabled bit.
    const uint32_t before = static_cast<uint32_t>(param->previousConditions);
    const uint32_t now = static_cast<uint32_t>(param->conditions);
    if (SliderRose(before, now, kConditionLeftDrag)) {
        // armed_ stands for one idle request held, which the end of the drag gives back. If the
        // request fails, a click still steps the thumb but holding does not.
        if (IsEnabled(true) && !armed_ && AddIdleRequest() >= 0) {
            armed_ = true;
            lastTick_ = ClockSeconds();
            countdown_ = kSliderFirstStepDelay;
        }
        return;
    }
    if (SliderFell(before, now, kConditionLeftDrag)) {
        if (armed_) {
            armed_ = false;
            RemoveIdleRequest();
        }
        return;
    }
    if (SliderRose(before, now, kSliderFocusBits)) {
        SetLookByIndex(kLookFocused);
        return;
    }
    if (SliderFell(before, now, kSliderFocusBits)) {
        // Once the focus is gone the key's release may go to another control, so the key-up notice
        // is sent here, without a key.
        if (keyHeld_) {
            keyHeld_ = false;
            Send(u"NID_VALUE_CHANGE_KEY_UP", nullptr);
        }
        SetLookByIndex(IsEnabled(true) ? kLookNormal : kLookDisabled);
        return;
    }
    if (((before ^ now) & kConditionEnabled) != 0)
        SelectLook();
}

void LSlider::OnIdle()
{
    if (!armed_)
        return;
    RCPtr<LControl> self(this);
    const double now = ClockSeconds();
    // Time with the pointer off the slider does not count: the steps pause there and go on
    // where they stopped when it comes back.
    if ((GetConditions() & kConditionHover) == 0 || !IsEnabled(true)) {
        lastTick_ = now;
        return;
    }
    countdown_ -= now - lastTick_;
    lastTick_ = now;
    if (countdown_ > 0)
        return;
    // Set anew rather than added to, so a late idle call makes one step and not several. While the
    // button is held, steps come after about 0.3, 0.4 and 0.5 seconds.
    countdown_ = kSliderStepInterval;
    LRootWindow* root = GetRootWindow();
    if (root == nullptr)
        return;
    const PointL mouse = root->GetMousePosition();
    const PointD origin = GetRootPosition();
    StepTowardPoint(ToContent(mouse.x - origin.x, mouse.y - origin.y));
}

// --- keys and wheel -------------------------------------------------------------------------

void LSlider::Step(double delta)
{
    RCPtr<LControl> self(this);
    // The delta is in mapped units: from 64 of 0..127 one step leads to 65. Going through SetValue
    // lets a running drag postpone it.
    SetValue(ValueToNormalized(NormalizedToValue(GetValue()) + delta));
}

bool LSlider::HandleArrowKey(const RCPtr<LKeyParam>& key)
{
    const uint32_t word = key->GetKeyWord();
    const uint32_t vk = (word & KeyCode::kVirtualKeyMask) >> 16;
    // An arrow word with neither of the two bits set is taken as the release: it ends the hold and
    // reports the key-up.
    if (vk >= kSliderVkLeft && vk <= kSliderVkDown && (word & (KeyCode::kVirtualKeyFormBit | KeyCode::kNoKey)) == 0) {
        RCPtr<LControl> self(this);
        keyHeld_ = false;
        Send(u"NID_VALUE_CHANGE_KEY_UP", ConstRCPtr<LRefCountedObject>(key.Get()));
        return true;
    }
    double delta = 0;
    if (word == kSliderPressRight || word == kSliderPressUp)
        delta = 1.0;
    else if (KeyCode::Matches(word, kSliderPressLeft) || KeyCode::Matches(word, kSliderPressDown))
        delta = -1.0;
    else
        return false;
    RCPtr<LControl> self(this);
    // A held key repeats its press. The flag lets the key-down notice out once per hold, while the
    // repeats still step.
    if (!keyHeld_) {
        keyHeld_ = true;
        Send(u"NID_VALUE_CHANGE_KEY_DOWN", ConstRCPtr<LRefCountedObject>(key.Get()));
    }
    Step(delta);
    return true;
}

HRESULT LSlider::DispatchKey(const RCPtr<LKeyParam>& key)
{
    if (!key)
        return E_INVALIDARG;
    // The arrows are taken before the panel can use them for anything else; other keys go on to
    // it.
    if (HandleArrowKey(key))
        return 0;
    return LPanel::DispatchKey(key);
}

HRESULT LSlider::HandleKey(const RCPtr<LKeyParam>& key)
{
    return key && HandleArrowKey(key) ? 0 : 1;
}

HRESULT LSlider::OnVerticalWheel(const RCPtr<LMouseWheelParam>& param)
{
    if (!param)
        return 1;
    // The direction alone decides, so a call makes one step however far the wheel turned.
    Step(param->direction == LMouseWheelParam::kAwayFromUser ? 1.0 : -1.0);
    return 0;
}

HRESULT LSlider::OnHorizontalWheel(const RCPtr<LMouseWheelParam>& param)
{
    if (!param)
        return 1;
    Step(param->direction == LMouseWheelParam::kHorizontalPositive ? 1.0 : -1.0);
    return 0;
}

} // namespace HY
