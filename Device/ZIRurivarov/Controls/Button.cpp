/*
 * Turns clicks, the Enter key, a simulate-click notification and passing time into value changes,
 * repeat notifications and one of fourteen looks. Value, condition and enabled changes end in
 * UpdateLook, which derives the look from current state. OnIdle drives both timed behaviours:
 * repeats while the button is held, and the end of a simulated press. Each of the two takes its
 * own idle request when it starts and gives it back when it ends, so the flags repeating_ and
 * simulating_ must change together with those requests.
 */
#include "Device/ZIRurivarov/Controls/Button.h"

#include <array>

#include "Device/ZIRurivarov/ControlBase/EventParams.h"
#include "Device/ZIRurivarov/Controls/CreateParams.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/System/KeyCode.h"
#include "Device/ZIRurivarov/System/KeyParam.h"

namespace HY {

namespace {

constexpr const char16_t* kAutoRepeat = u"NID_BUTTON_AUTOREPEAT";
constexpr const char16_t* kSimulateClick = u"NID_SIMULATE_CLICK";
constexpr const char16_t* kAutoValueSetParam = u"AUTO_VALUE_SET";
constexpr const char16_t* kIsRadioParam = u"IS_RADIO";

// Enter without modifiers, as a key-down word.
constexpr uint32_t kEnterKeyWord = KeyCode::kVirtualKeyFormBit | (0x0Du << 16);

// The order is fixed by the index arithmetic in UpdateLook. A name left out would not fail to
// compile: the last entries would be null pointers.
constexpr std::array<const char16_t*, LButton::kButtonLookCount> kLookNames = {
    u"BUTTON_OFF",
    u"BUTTON_OFF_HOVER",
    u"BUTTON_OFF_PRESSED",
    u"BUTTON_OFF_FOCUSED",
    u"BUTTON_OFF_FOCUSED_HOVER",
    u"BUTTON_OFF_FOCUSED_PRESSED",
    u"BUTTON_OFF_DISABLED",
    u"BUTTON_ON",
    u"BUTTON_ON_HOVER",
    u"BUTTON_ON_PRESSED",
    u"BUTTON_ON_FOCUSED",
    u"BUTTON_ON_FOCUSED_HOVER",
    u"BUTTON_ON_FOCUSED_PRESSED",
    u"BUTTON_ON_DISABLED",
};

// True only at the change itself, so a later change of some other condition while the bit stays
// set does not start a repeat again.
bool Rose(uint32_t before, uint32_t now, uint32_t bit) { return (now & bit) != 0 && (before & bit) == 0; }
bool Fell(uint32_t before, uint32_t now, uint32_t bit) { return (now & bit) == 0 && (before & bit) != 0; }

} // namespace

LButton::LButton(const RCPtr<LControl>& parent, const WideString& name) : LControl(parent, name) {}

HRESULT LButton::SetAutoValueSet(bool autoValueSet)
{
    autoValueSet_ = autoValueSet;
    return 0;
}

HRESULT LButton::SetIsRadio(bool isRadio)
{
    isRadio_ = isRadio;
    return 0;
}

// The answer is read back after the value listeners have run, so it can differ from the argument.
bool LButton::SetOn(bool on)
{
    SetValue(on ? 1.0 : 0.0);
    return IsOn();
}

void LButton::SetPassive(bool passive)
{
    passive_ = passive;
    UpdateLook();
}

// A press without a left-button condition does not count here; UpdateLook then finds the button
// held but not pressed and shows the normal look, even under the pointer.
bool LButton::IsPressedForLook() const
{
    return IsPressed() && (GetConditions() & (kConditionLeftPressed | kConditionLeftDrag)) != 0;
}

void LButton::UpdateLook()
{
    const bool on = IsOn();
    // Passive is tested first, so a passive button shows plain on or off even when disabled,
    // focused or in a simulated press.
    if (passive_) {
        SetLookByIndex(on ? kLookOn : kLookOff);
        return;
    }
    // A simulated press keeps the look it set until it ends.
    if (simulating_)
        return;
    // Example: on, focused and hovered without a press gives 1 + 3 + 7 = 11,
    // BUTTON_ON_FOCUSED_HOVER. A left press dragged off the button falls back to the hover look
    // unless showPressedWhileHeld_ is set.
    uint32_t look;
    if (!IsEnabledWithAncestors()) {
        look = on ? kLookOnDisabled : kLookOffDisabled;
    } else {
        const bool focused = HasFocus();
        const bool hovered = (GetConditions() & kConditionHover) != 0;
        const bool held = IsPressed();
        const bool pressed = IsPressedForLook();
        // The off looks: normal, hover, pressed; the focused ones 3 further, the on ones 7.
        if (pressed && (hovered || showPressedWhileHeld_))
            look = kLookOffPressed;
        else if (pressed || (hovered && !held))
            look = kLookOffHover;
        else
            look = kLookOff;
        if (focused)
            look += kLookOffFocused;
        if (on)
            look += kLookOn;
    }
    SetLookByIndex(look);
}

// --- clicks and value -----------------------------------------------------------------------

void LButton::BeforeLeftClick(const RCPtr<LMouseButtonParam>&)
{
    // A plain button toggles: 1 becomes 0 and 0 becomes 1. A radio button is set to 1 even when
    // already on, so clicking it cannot leave its group with nothing chosen.
    if (autoValueSet_)
        SetValue(!isRadio_ && IsOn() ? 0.0 : 1.0);
}

// Only a radio button that is now on clears its siblings. Those are set to 0 and so are not on,
// which keeps their own value change from walking back here.
void LButton::OnValueChanged()
{
    LControl* parent = GetParent();
    if (isRadio_ && IsOn() && parent != nullptr) {
        // Every radio sibling turns off, whatever group it is drawn in. Held: a sibling's value
        // listeners run inside the walk.
        RCPtr<LControl> self(this);
        const RCPtrArray<LControl> siblings = parent->GetChildren().GetArray();
        for (uint32_t i = siblings.GetCount(); i-- > 0;) {
            auto* button = dynamic_cast<LButton*>(siblings.GetAt(i).Get());
            if (button != nullptr && button != this && button->isRadio_)
                button->SetValue(0.0);
        }
    }
    // Runs for plain and radio buttons alike, since on and off select different halves of the look
    // table.
    UpdateLook();
}

void LButton::SetEnabled(bool enabled)
{
    LControl::SetEnabled(enabled);
    UpdateLook();
}

bool LButton::HitTest(const PointL& point) const
{
    // A passive button is not hit at any point, whatever the base would answer.
    return !passive_ && LControl::HitTest(point);
}

WideString LButton::GetLookName(uint32_t index) const
{
    if (index < kButtonLookCount)
        return WideString(kLookNames[index]);
    return LControl::GetLookName(index);
}

WideString LButton::GetToolTipText() const
{
    return IsLabelTextCut() ? GetText() : LControl::GetToolTipText();
}

// --- auto-repeat ----------------------------------------------------------------------------

void LButton::SendAutoRepeat()
{
    ConstNotificationRCPtr notification;
    LNotification::Create(notification, kAutoRepeat, nullptr);
    if (notification)
        SendNotification(notification);
}

void LButton::OnConditionsChanged(const RCPtr<LConditionsParam>& param)
{
    RCPtr<LControl> self(this);
    const uint32_t before = static_cast<uint32_t>(param->previousConditions);
    const uint32_t now = static_cast<uint32_t>(param->conditions);
    if (autoRepeat_ && Rose(before, now, kConditionHover)) {
        // Time away from the button does not count towards the next repeat.
        lastTick_ = ClockSeconds();
    } else if (autoRepeat_ && Rose(before, now, kConditionLeftPressed) && IsEnabledWithAncestors() && !repeating_) {
        // The first notification goes out at the press itself. The clock is read after it, so time
        // spent in its listeners is not taken from the first delay.
        SendAutoRepeat();
        repeating_ = true;
        AddIdleRequest();
        lastTick_ = ClockSeconds();
        timeToRepeat_ = firstRepeatDelay_;
    } else if (autoRepeat_ && repeating_ && Fell(before, now, kConditionCaptured)) {
        repeating_ = false;
        // The repeat gives back its own request; a simulated click holds its own.
        RemoveIdleRequest();
    }
    UpdateLook();
}

void LButton::StopRepeating()
{
    // Without this test a call while nothing repeats would give back a request held by a simulated
    // press.
    if (!repeating_)
        return;
    repeating_ = false;
    RemoveIdleRequest();
}

void LButton::OnIdle()
{
    RCPtr<LControl> self(this);
    if (simulating_ && ClockSeconds() - simulatedPressStart_ >= kSimulatedPressTime)
        CompleteSimulatedClick();
    if (repeating_ && (GetConditions() & kConditionHover) != 0 && IsEnabledWithAncestors()) {
        const double now = ClockSeconds();
        // Only time passed since the last tick is charged. With 0.05 s left and 0.2 s passed the
        // rest is -0.15: one notification is sent and a full interval starts, so a slow idle loop
        // causes no burst of catch-up repeats.
        timeToRepeat_ -= now - lastTick_;
        lastTick_ = now;
        if (timeToRepeat_ <= 0) {
            timeToRepeat_ = repeatInterval_;
            SendAutoRepeat();
            lastTick_ = ClockSeconds();
        }
    }
}

// --- simulated clicks -----------------------------------------------------------------------

void LButton::ClickAtPointer()
{
    // Calls the click handler directly, without a mouse-down or mouse-up, so no press is tracked
    // and no capture is involved.
    PointL at;
    GetMousePositionInControl(at);
    RCPtr<LMouseButtonParam> param;
    LMouseButtonParam::Create(param, 1, at.x, at.y, 0, false, 0, 0);
    OnLeftClick(param);
}

void LButton::ShowSimulatedPress()
{
    SetLookByIndex(IsOn() ? kLookOnPressed : kLookOffPressed);
}

// Shows the press now and leaves its click to OnIdle, once kSimulatedPressTime has passed. A
// second call during that time delivers the first click at once and restarts the timer, so two
// calls still give two clicks.
void LButton::SimulateClick()
{
    RCPtr<LControl> self(this);
    if (simulating_) {
        // The press already shown ends now with its click; its idle request serves the new one.
        if (autoRepeat_)
            SendAutoRepeat();
        ClickAtPointer();
        // A listener of the click closed the button.
        if (!simulating_)
            return;
    } else {
        simulating_ = true;
        AddIdleRequest();
    }
    SetFocus(true);
    simulatedPressStart_ = ClockSeconds();
    // UpdateLook leaves the look alone while simulating.
    ShowSimulatedPress();
    InvalidateBounds({0, 0, GetWidth(), GetHeight()}, GetClip());
}

void LButton::CompleteSimulatedClick()
{
    // Must be cleared before UpdateLook, which otherwise returns early and leaves the pressed look
    // standing. The click comes last, when flag, request and look are already settled for its
    // listeners.
    simulating_ = false;
    RemoveIdleRequest();
    simulatedPressStart_ = 0;
    UpdateLook();
    if (autoRepeat_)
        SendAutoRepeat();
    ClickAtPointer();
}

HRESULT LButton::Detach()
{
    RCPtr<LControl> self(this);
    // The base gives back every idle request, the simulated press's among them.
    simulating_ = false;
    simulatedPressStart_ = 0;
    return LControl::Detach();
}

// --- keys and notifications -----------------------------------------------------------------

HRESULT LButton::HandleKey(const RCPtr<LKeyParam>& key)
{
    // The whole key word is compared, so Enter with a modifier does not match. That and a null key
    // answer 1, not handled.
    if (key && key->GetKeyWord() == kEnterKeyWord) {
        SimulateClick();
        return 0;
    }
    return 1;
}

NHRESULT LButton::OnSimulateClick(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    if (IsEnabledWithAncestors())
        SimulateClick();
    // A disabled button ignores the request but still reports it as handled.
    return NH_HANDLED;
}

NHRESULT LButton::HandleNotification(const NotificationDistributorRCPtr& sender,
                                     const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LControl>(*this, handlers_, sender, notification);
}

HRESULT LButton::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id)
{
    return RemoveFromOwnTable<LControl>(*this, handlers_, distributor, id);
}

int32_t LButton::Initialize()
{
    const int32_t result = LControl::Initialize();
    // A negative result from the base ends the set-up before the handler table exists.
    if (result < 0)
        return result;
    handlers_ = RCPtr<LNotificationHandler<LButton>>(new LNotificationHandler<LButton>(this));
    // Delivered by a direct call without sender (the numeric up-down clicks its arrows so).
    ThrowIfFailed(handlers_->RegisterForDirectNotification(&LButton::OnSimulateClick, kSimulateClick));
    // A parameter that is absent leaves its setting as it was; one that is present but not "true",
    // such as "1", turns it off.
    if (const LCreateParamTable* params = CreateParamsOf(*this)) {
        WideString value;
        if (params->GetValue(kAutoValueSetParam, value))
            SetAutoValueSet(value == u"true");
        if (params->GetValue(kIsRadioParam, value))
            SetIsRadio(value == u"true");
    }
    return 0;
}

} // namespace HY
