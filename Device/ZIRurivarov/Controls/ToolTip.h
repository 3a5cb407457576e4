// The tooltip: a small control that shows a control's tooltip text near the mouse pointer. The
// control base makes one from the skin's "toolTip" descriptor when the pointer comes to rest on
// a control with a tooltip text (`LControl::ShowToolTip`) and asks it to go again; it appears
// after the pointer has rested for half a second, stays five seconds, and appears at once when
// another tooltip went a moment before, so that moving along a row of controls shows their tips
// without the wait. Its timing runs on idle ticks and the application's millisecond clock.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/ControlBase/Control.h"
#include "Device/ZIRurivarov/ControlBase/ControlMenuServices.h"

namespace HY {

class LToolTip : public LControl, public IToolTipControl {
public:
    enum DisplayState : int32_t { kHidden = 0, kWaiting = 1, kShown = 2 };

    // Milliseconds of the application clock.
    static constexpr uint32_t kShowDelayMs = 500;
    static constexpr uint32_t kVisibleMs = 5000;
    // A tooltip shown within this time of another one's hiding skips the wait.
    static constexpr uint32_t kQuickShowMs = 50;
    // Distance of the tooltip's top below the pointer.
    static constexpr int32_t kPointerGap = 20;

    explicit LToolTip(const RCPtr<LControl>& parent = nullptr, const WideString& name = {}) : LControl(parent, name) {}

    // Starts the appearance: the width is limited to the window less 8 units, so that a long
    // text wraps inside it; then the tooltip waits, or shows at once after a recent hide.
    void Show() override;
    // Ends it: a shown tooltip records the time it went (for the next one's quick show), and the
    // parent removes it at its next idle step.
    void Hide() override;
    // Moves the tooltip next to the mouse pointer: left edge at the pointer, top 20 units below
    // it, pulled back inside the window's client area and the visible part of the screen.
    void Place();

    DisplayState GetDisplayState() const { return state_; }

    // A tooltip never takes the focus, whatever its descriptor says.
    void ApplyCreateParams() override;
    // Hidden right after creation (and after a skin change) until it is shown.
    HRESULT UpdateLayout() override;
    // The timing: waiting -> shown after more than 500 ms, shown -> hidden after more than 5 s.
    void OnIdle() override;

    // Forgets when the last tooltip of the process was hidden, so that the next one waits.
    static void ForgetLastHide();

protected:
    ~LToolTip() override = default;

private:
    void ShowNow(uint32_t now);

    DisplayState state_ = kHidden;
    // The clock when the state last became waiting or shown.
    uint32_t stateTime_ = 0;
};

} // namespace HY
