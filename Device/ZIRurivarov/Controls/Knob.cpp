#include "Device/ZIRurivarov/Controls/Knob.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <string>

#include "Device/ZIRurivarov/Application/FrameworkApp.h"
#include "Device/ZIRurivarov/Controls/CreateParams.h"
#include "Device/ZIRurivarov/System/KeyParam.h"
#include "Device/ZIRurivarov/Utilities/Storage/Holder.h"
#include "Platform/Format/CNumberText.h"

namespace HY {

namespace {

constexpr const char16_t* kKnobLinearRange = u"LINEAR_GESTURE_FULL_RANGE";
constexpr const char16_t* kKnobStartAngle = u"RADIAL_GESTURE_START_ANGLE";
constexpr const char16_t* kKnobEndAngle = u"RADIAL_GESTURE_END_ANGLE";
constexpr const char16_t* kKnobFineMultiplier = u"FINE_ADJUST_MULTIPLIER";

constexpr double kKnobDefaultFine = 0.25;
constexpr uint32_t kKnobLeftDrag = LControl::kConditionLeftDrag;
constexpr uint32_t kKnobFocus = LControl::kConditionHasFocus;
constexpr uint32_t kKnobEnabled = LControl::kConditionEnabled;
constexpr uint32_t kKnobShiftKey = 0x10;

// Virtual keys and the key words of their plain presses.
constexpr uint32_t kKnobVkLeft = 0x25;
constexpr uint32_t kKnobVkDown = 0x28;
constexpr uint32_t kKnobPressRight = 0x20270000;
constexpr uint32_t kKnobPressUp = 0x20260000;
constexpr uint32_t kKnobPressLeft = 0x20250000;
constexpr uint32_t kKnobPressDown = 0x20280000;

// Half away from zero, as the frame and grid arithmetic want it.
double KnobRound(double value) { return std::round(value); }

std::string KnobParamText(const WideString& text)
{
    std::string out;
    for (const char16_t* c = text.GetBuffer(); c != nullptr && *c != 0; ++c)
        out.push_back(*c < 0x80 ? static_cast<char>(*c) : '?');
    return out;
}

// The C library's parsers over the text, in the C locale: what they cannot read is 0. Values
// that are not finite read as 0 too: an angle of "inf" would never normalise.
double ParseKnobReal(const WideString& text)
{
    const double value = Platform::ReadCDouble(KnobParamText(text).c_str());
    return std::isfinite(value) ? value : 0.0;
}

int32_t ParseKnobInteger(const WideString& text)
{
    const long long value = std::strtoll(KnobParamText(text).c_str(), nullptr, 10);
    return static_cast<int32_t>(std::clamp<long long>(value, std::numeric_limits<int32_t>::min(),
                                                      std::numeric_limits<int32_t>::max()));
}

// Into [0, 360).
double NormaliseKnobAngle(double degrees)
{
    double a = std::fmod(degrees, 360.0);
    if (a < 0)
        a += 360.0;
    return a >= 360.0 ? 0.0 : a;
}

} // namespace

double LKnob::SetValue(double normalized)
{
    if (IsButtonDragging(1)) {
        pending_ = normalized;
        return GetValue();
    }
    return LControl::SetValue(normalized);
}

void LKnob::OnValueChanged() { ShowFrame(); }

void LKnob::ShowFrame()
{
    if (frameCount_ <= 0)
        return;
    const double frame = KnobRound((frameCount_ - 1) * GetValue());
    SetLookByIndex(static_cast<uint32_t>(std::clamp(frame, 0.0, static_cast<double>(frameCount_ - 1))));
}

int32_t LKnob::Initialize()
{
    const int32_t result = LControl::Initialize();
    if (result < 0)
        return result;
    if (const LCreateParamTable* params = CreateParamsOf(*this)) {
        WideString value;
        if (params->GetValue(kKnobLinearRange, value))
            linearRange_ = ParseKnobInteger(value);
        if (params->GetValue(kKnobStartAngle, value))
            startAngle_ = ParseKnobReal(value);
        if (params->GetValue(kKnobEndAngle, value))
            endAngle_ = ParseKnobReal(value);
        if (params->GetValue(kKnobFineMultiplier, value))
            fineMultiplier_ = ParseKnobReal(value);
    }
    // Tested before normalising: a start angle of 360 still asks for the radial gesture.
    radial_ = startAngle_ != 0 || endAngle_ != 0;
    startAngle_ = NormaliseKnobAngle(startAngle_);
    endAngle_ = NormaliseKnobAngle(endAngle_);
    if (fineMultiplier_ == 0)
        fineMultiplier_ = kKnobDefaultFine;
    SetValueMapping(0.0, 127.0, 0);
    return result;
}

HRESULT LKnob::UpdateLayout()
{
    const int32_t count = static_cast<int32_t>(GetLookCount());
    int32_t n = 0;
    while (n < count && GetLook(n))
        ++n;
    frameCount_ = n;
    focusLook_ = n + 1 < count && GetLook(n + 1) ? n + 1 : -1;
    disabledLook_ = n + 2 < count && GetLook(n + 2) ? n + 2 : -1;
    UpdateOverlay();
    // The default travel: about 128 units, a whole number of units per frame. A knob without
    // frames takes the travel of one frame rather than dividing by none.
    if (!radial_ && linearRange_ == 0) {
        const int32_t frames = std::max(n, 1);
        linearRange_ = static_cast<int32_t>(KnobRound(128.0 / frames) * frames);
    }
    RefreshCentre();
    ShowFrame();
    return 0;
}

void LKnob::RefreshCentre()
{
    const RectD r = GetLookBounds(-1);
    centre_ = {static_cast<int32_t>(r.width * 0.5 + r.x), static_cast<int32_t>(r.height * 0.5 + r.y)};
}

void LKnob::UpdateOverlay()
{
    // Focus and disabled overlays share the frames' one overlay place; a disabled knob shows its
    // disabled overlay even when it keeps the focus.
    const bool disabled = disabledLook_ >= 0 && !IsEnabled(true);
    const bool focused = focusLook_ >= 0 && HasFocus();
    const LLook* overlay = disabled ? GetLook(disabledLook_).Get() : focused ? GetLook(focusLook_).Get() : nullptr;
    const ConstRCPtr<LVisualPart> part = overlay != nullptr ? overlay->GetClientPart() : ConstRCPtr<LVisualPart>();
    bool changed = false;
    for (int32_t i = frameCount_; i-- > 0;) {
        LLook* look = GetLook(i).Get();
        if (look != nullptr && look->GetOverlayPart().Get() != part.Get()) {
            look->SetOverlayPart(part, false);
            changed = true;
        }
    }
    if (changed)
        InvalidateBounds({0, 0, GetWidth(), GetHeight()}, GetClip());
}

void LKnob::Send(const char16_t* id, const ConstRCPtr<LRefCountedObject>& parameter)
{
    ConstNotificationRCPtr notification;
    LNotification::Create(notification, id, parameter);
    SendNotification(notification);
}

void LKnob::OnConditionsChanged(const RCPtr<LConditionsParam>& param)
{
    if (!param)
        return;
    RCPtr<LControl> self(this);
    const uint32_t before = static_cast<uint32_t>(param->previousConditions);
    const uint32_t now = static_cast<uint32_t>(param->conditions);
    if ((now & kKnobLeftDrag) != 0 && (before & kKnobLeftDrag) == 0) {
        draggedSincePress_ = true;
        const RectD& bounds = GetBounds();
        last_ = {static_cast<int32_t>(KnobRound(param->pointX - bounds.x)),
                 static_cast<int32_t>(KnobRound(param->pointY - bounds.y))};
        beforeLast_ = last_;
        if (radial_) {
            // The knob may have been sized since its layout ran: the centre is the look's now.
            RefreshCentre();
            SetValueFromAngle(last_.x, last_.y);
        }
        pending_ = -1.0;
        Send(u"NID_VALUE_CHANGE_CAPTURE", ConstRCPtr<LRefCountedObject>(new LHolder<bool>(true)));
    } else if ((now & kKnobLeftDrag) == 0 && (before & kKnobLeftDrag) != 0) {
        if (applyPendingOnRelease_ && pending_ >= 0.0 && pending_ <= 1.0)
            LControl::SetValue(pending_);
        pending_ = -1.0;
        Send(u"NID_VALUE_CHANGE_CAPTURE", ConstRCPtr<LRefCountedObject>(new LHolder<bool>(false)));
        if (announceOnRelease_)
            Send(u"NID_VALUE_CHANGE",
                 ConstRCPtr<LRefCountedObject>(new LValueParam(GetValue(), NormalizedToValue(GetValue()))));
    } else if ((now & kKnobFocus) == 0 && (before & kKnobFocus) != 0 && keyHeld_) {
        keyHeld_ = false;
        Send(u"NID_VALUE_CHANGE_KEY_UP", nullptr);
    }
    if (((now ^ before) & (kKnobFocus | kKnobEnabled)) != 0)
        UpdateOverlay();
}

bool LKnob::IsFineAdjust(const LPointWithModifiersParam& param) const
{
    if ((static_cast<uint32_t>(param.modifiers) & KeyCode::kShift) != 0)
        return true;
    bool pressed = false;
    bool toggled = false;
    if (LFrameworkApp* app = LFrameworkApp::GetApplication())
        app->GetKeyState(kKnobShiftKey, pressed, toggled);
    return pressed;
}

void LKnob::OnMouseMoved(const RCPtr<LPointWithModifiersParam>& param)
{
    if (!param || !IsButtonDragging(1))
        return;
    RCPtr<LControl> self(this);
    if (radial_) {
        SetValueFromAngle(param->x, param->y);
        return;
    }
    const bool fine = IsFineAdjust(*param);
    double dx = static_cast<double>(param->x) - last_.x;
    double dy = static_cast<double>(param->y) - last_.y;
    const double ex = static_cast<double>(param->x) - beforeLast_.x;
    const double ey = static_cast<double>(param->y) - beforeLast_.y;
    const double t = ex - ey;
    // A diagonal stroke counts along the axis it mostly follows, so that right-and-down (or
    // left-and-up) does not cancel itself out.
    if (dx > 0 && dy > 0) {
        if (t > 0 && dy > dx)
            dy = 0;
        else if (t < 0 && dx > dy)
            dx = 0;
    } else if (dx < 0 && dy < 0) {
        if (t > 0 && dy > dx)
            dx = 0;
        else if (t < 0 && dx > dy)
            dy = 0;
    }
    // A travel below 2 units would divide by zero or turn the gesture round: it acts as the
    // shortest travel there is, one step from 0 to 1.
    const double range = std::max(linearRange_, 2);
    double delta = (dx - dy) / (range - 1.0);
    double steps = range - 1.0;
    if (fine) {
        delta *= fineMultiplier_;
        steps = range / fineMultiplier_ - 1.0;
    }
    if (!(steps >= 1.0))
        steps = 1.0;
    const double v = std::clamp(GetValue() + delta, 0.0, 1.0);
    LControl::SetValue(KnobRound(v * steps) / steps);
    beforeLast_ = last_;
    last_ = {param->x, param->y};
}

int32_t LKnob::SetValueFromAngle(int32_t x, int32_t y)
{
    const double dx = static_cast<double>(x) - centre_.x;
    const double dy = static_cast<double>(y) - centre_.y;
    if (dx == 0 && dy == 0)
        return 1;
    // Degrees clockwise from straight up (y grows downwards).
    double a = NormaliseKnobAngle((std::atan2(dy, dx) + std::numbers::pi / 2) * 180.0 / std::numbers::pi);
    const double s = startAngle_;
    double e = endAngle_;
    if (s >= e)
        e += 360.0;
    if (s >= a)
        a += 360.0;
    if (s <= a && a <= e) {
        const double g = (a - s) / (e - s);
        if (g >= 0.0 && g <= 1.0)
            LControl::SetValue(g);
    } else {
        // In the gap between the end and the start: the nearer end wins, the gap split at its middle.
        LControl::SetValue(a <= e + (s + 360.0 - e) * 0.5 ? 1.0 : 0.0);
    }
    return 0;
}

void LKnob::OnLeftButtonDown(const RCPtr<LMouseButtonParam>&) { draggedSincePress_ = false; }

void LKnob::BeforeLeftClick(const RCPtr<LMouseButtonParam>& param)
{
    // A double click or a Shift click restores the reset value; the release that ends a drag
    // (a fine adjustment with Shift held, say) is no such click.
    if (!param || !resetEnabled_ || draggedSincePress_)
        return;
    if (param->pressed || (static_cast<uint32_t>(param->modifiers) & KeyCode::kShift) != 0)
        LControl::SetValue(resetValue_);
}

void LKnob::Step(double delta)
{
    RCPtr<LControl> self(this);
    SetValue(ValueToNormalized(NormalizedToValue(GetValue()) + delta));
}

HRESULT LKnob::OnVerticalWheel(const RCPtr<LMouseWheelParam>& param)
{
    if (!param)
        return 1;
    Step(param->direction == LMouseWheelParam::kAwayFromUser ? 1.0 : -1.0);
    return 0;
}

HRESULT LKnob::OnHorizontalWheel(const RCPtr<LMouseWheelParam>& param)
{
    if (!param)
        return 1;
    Step(param->direction == LMouseWheelParam::kHorizontalPositive ? 1.0 : -1.0);
    return 0;
}

HRESULT LKnob::HandleKey(const RCPtr<LKeyParam>& key)
{
    if (!key)
        return 1;
    RCPtr<LControl> self(this);
    const uint32_t word = key->GetKeyWord();
    const uint32_t vk = (word & KeyCode::kVirtualKeyMask) >> 16;
    if (vk >= kKnobVkLeft && vk <= kKnobVkDown && (word & (KeyCode::kVirtualKeyFormBit | KeyCode::kNoKey)) == 0) {
        keyHeld_ = false;
        Send(u"NID_VALUE_CHANGE_KEY_UP", ConstRCPtr<LRefCountedObject>(key.Get()));
        return 0;
    }
    double delta = 0;
    if (word == kKnobPressRight || word == kKnobPressUp)
        delta = 1.0;
    else if (KeyCode::Matches(word, kKnobPressLeft) || KeyCode::Matches(word, kKnobPressDown))
        delta = -1.0;
    else
        return 1;
    if (!keyHeld_) {
        Send(u"NID_VALUE_CHANGE_KEY_DOWN", ConstRCPtr<LRefCountedObject>(key.Get()));
        keyHeld_ = true;
    }
    Step(delta);
    return 0;
}

} // namespace HY
