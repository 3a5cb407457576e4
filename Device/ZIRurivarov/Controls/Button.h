// The framework's push button, toggle button, radio button and check box in one control. Its
// state is its normalised value (on from 0.5), shown by one of fourteen looks chosen from the
// state, enablement, focus, hover and press. A click may toggle it or select it among its radio
// siblings, Enter and "NID_SIMULATE_CLICK" click it after a short visible press, and while held
// it can repeat "NID_BUTTON_AUTOREPEAT". Timing runs on idle ticks and the application clock.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/ControlBase/Control.h"

namespace HY {

class LButton : public LControl {
public:
    // The look list of a button skin, by index.
    enum LookIndex : uint32_t {
        kLookOff = 0,
        kLookOffHover = 1,
        kLookOffPressed = 2,
        kLookOffFocused = 3,
        kLookOffFocusedHover = 4,
        kLookOffFocusedPressed = 5,
        kLookOffDisabled = 6,
        kLookOn = 7,
        kLookOnHover = 8,
        kLookOnPressed = 9,
        kLookOnFocused = 10,
        kLookOnFocusedHover = 11,
        kLookOnFocusedPressed = 12,
        kLookOnDisabled = 13,
        kButtonLookCount = 14,
    };

    explicit LButton(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    // A click changes the value: a toggle flips, a radio button turns on. 0.
    virtual HRESULT SetAutoValueSet(bool autoValueSet);
    // A radio button that turns on turns every radio sibling off. 0.
    virtual HRESULT SetIsRadio(bool isRadio);
    // Value 1 or 0; whether the button is on now.
    virtual bool SetOn(bool on);
    // Chooses the look for the current state.
    virtual void UpdateLook();
    // Shows the pressed look and clicks when the press time is over (a click already being
    // simulated is completed first).
    virtual void SimulateClick();

    bool IsOn() const { return GetValue() >= 0.5; }
    bool GetAutoValueSet() const { return autoValueSet_; }
    bool GetIsRadio() const { return isRadio_; }
    // While held, sends "NID_BUTTON_AUTOREPEAT" at the press, after the first repeat delay and
    // then every repeat interval, as long as the pointer is over the button.
    void SetAutoRepeat(bool autoRepeat) { autoRepeat_ = autoRepeat; }
    bool GetAutoRepeat() const { return autoRepeat_; }
    // A passive button is never hit by the pointer and shows only off or on.
    void SetPassive(bool passive);
    bool IsPassive() const { return passive_; }
    // While held, the pressed look stays even with the pointer outside.
    void SetShowPressedWhileHeld(bool show) { showPressedWhileHeld_ = show; }
    bool GetShowPressedWhileHeld() const { return showPressedWhileHeld_; }
    bool IsRepeating() const { return repeating_; }
    // Seconds from the press to the first repeat (0.3 unless set) and between the repeats
    // after it (0.1 unless set).
    void SetFirstRepeatDelay(double seconds) { firstRepeatDelay_ = seconds; }
    double GetFirstRepeatDelay() const { return firstRepeatDelay_; }
    void SetRepeatInterval(double seconds) { repeatInterval_ = seconds; }
    double GetRepeatInterval() const { return repeatInterval_; }
    // Ends a repeat that runs without waiting for the release; its idle request goes.
    void StopRepeating();
    bool IsSimulatingClick() const { return simulating_; }

    static constexpr double kFirstRepeatDelay = 0.3;
    static constexpr double kRepeatInterval = 0.1;
    static constexpr double kSimulatedPressTime = 0.15;

    // --- LControl ---------------------------------------------------------------------------
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    void OnValueChanged() override;
    void OnConditionsChanged(const RCPtr<LConditionsParam>& param) override;
    // "BUTTON_OFF" ... "BUTTON_ON_DISABLED" for the fourteen button looks.
    WideString GetLookName(uint32_t index) const override;
    void SetEnabled(bool enabled) override;
    void BeforeLeftClick(const RCPtr<LMouseButtonParam>& param) override;
    bool HitTest(const PointL& point) const override;
    // Enter clicks the button (0); every other key is passed on (1).
    HRESULT HandleKey(const RCPtr<LKeyParam>& key) override;
    void OnIdle() override;
    // A simulated click in progress ends without clicking.
    HRESULT Detach() override;
    // Reads "AUTO_VALUE_SET" and "IS_RADIO" and registers "NID_SIMULATE_CLICK".
    int32_t Initialize() override;
    // The whole text while the label is cut off, else the tooltip text.
    WideString GetToolTipText() const override;

protected:
    // Whether the button is pressed as the looks show it: held with the left button down or
    // dragging.
    bool IsPressedForLook() const;
    // The state the looks show while a simulated click runs.
    bool IsShowingSimulatedPress() const { return simulating_; }
    // Ends a simulated click: its idle request goes, the look returns, the click happens.
    void CompleteSimulatedClick();
    // The look that shows a simulated press; the multi-state button shows its own.
    virtual void ShowSimulatedPress();

private:
    NHRESULT OnSimulateClick(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    void SendAutoRepeat();
    // A left click at the pointer's place, as the end of a simulated press delivers it.
    void ClickAtPointer();

    RCPtr<LNotificationHandler<LButton>> handlers_;
    bool autoValueSet_ = false;
    bool isRadio_ = false;
    bool autoRepeat_ = false;
    bool passive_ = false;
    bool repeating_ = false;
    bool showPressedWhileHeld_ = false;
    bool simulating_ = false;
    double lastTick_ = 0;
    double timeToRepeat_ = 0;
    double firstRepeatDelay_ = kFirstRepeatDelay;
    double repeatInterval_ = kRepeatInterval;
    double simulatedPressStart_ = 0;
};

} // namespace HY
