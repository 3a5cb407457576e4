// The knob: the framework's rotary control. It shows its value as one frame of a strip of looks
// (one look per knob position, rendered frames of a knob image) and is turned by dragging,
// linearly (right or up turns it up; Shift for fine steps) or radially (the pointer's angle
// around the centre sets the value), by the wheel and by the arrow keys. A focus and a disabled
// overlay can lie over every frame. Its value is the control base's normalised value, mapped
// linearly onto 0..127.
//
// The look list reads [frame 0 ... frame N-1, gap, focus overlay, disabled overlay]: N is the
// number of present looks before the first missing entry.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/ControlBase/Control.h"

namespace HY {

class LKnob : public LControl {
public:
    explicit LKnob(const RCPtr<LControl>& parent = nullptr, const WideString& name = {}) : LControl(parent, name) {}

    // During a left drag a value from outside waits and is applied when the drag ends (the
    // gesture owns the value meanwhile); otherwise the base's SetValue.
    double SetValue(double normalized) override;
    // Shows frame round((N - 1) x value).
    void OnValueChanged() override;
    // Reads the gesture create parameters and maps the value onto 0..127.
    int32_t Initialize() override;
    // Counts the frames, finds the overlays, fills in the default linear range and the centre.
    HRESULT UpdateLayout() override;
    void OnConditionsChanged(const RCPtr<LConditionsParam>& param) override;
    void OnMouseMoved(const RCPtr<LPointWithModifiersParam>& param) override;
    void OnLeftButtonDown(const RCPtr<LMouseButtonParam>& param) override;
    void BeforeLeftClick(const RCPtr<LMouseButtonParam>& param) override;
    HRESULT OnVerticalWheel(const RCPtr<LMouseWheelParam>& param) override;
    HRESULT OnHorizontalWheel(const RCPtr<LMouseWheelParam>& param) override;
    // Arrow keys: Right and Up +1, Left and Down -1 in mapped units; 1 for any other key.
    HRESULT HandleKey(const RCPtr<LKeyParam>& key) override;

    // Sets the value from the pointer's angle around the centre (knob coordinates); 1 when the
    // pointer is on the centre and nothing changed, else 0.
    int32_t SetValueFromAngle(int32_t x, int32_t y);

    // What the application sets on the object (there are no create parameters for them): the
    // value a double click or a Shift click restores, whether the drag end applies a value set
    // during the drag, and whether it announces the value once more.
    void SetResetValue(double normalized, bool enabled)
    {
        resetValue_ = normalized;
        resetEnabled_ = enabled;
    }
    void SetApplyPendingOnRelease(bool apply) { applyPendingOnRelease_ = apply; }
    void SetAnnounceOnRelease(bool announce) { announceOnRelease_ = announce; }

    bool IsRadial() const { return radial_; }
    int32_t GetLinearRange() const { return linearRange_; }
    double GetStartAngle() const { return startAngle_; }
    double GetEndAngle() const { return endAngle_; }
    double GetFineMultiplier() const { return fineMultiplier_; }
    int32_t GetFrameCount() const { return frameCount_; }
    int32_t GetFocusLookIndex() const { return focusLook_; }
    int32_t GetDisabledLookIndex() const { return disabledLook_; }
    PointL GetCentre() const { return centre_; }
    double GetPendingValue() const { return pending_; }

protected:
    ~LKnob() override = default;

private:
    // The frame for the value, when there are frames.
    void ShowFrame();
    // Puts the overlay that the state asks for over every frame (the disabled one wins), or
    // takes it away.
    void UpdateOverlay();
    void RefreshCentre();
    // One key or wheel step of delta in mapped units.
    void Step(double delta);
    void Send(const char16_t* id, const ConstRCPtr<LRefCountedObject>& parameter);
    bool IsFineAdjust(const LPointWithModifiersParam& param) const;

    bool radial_ = false;
    int32_t linearRange_ = 0;
    double startAngle_ = 0;
    double endAngle_ = 0;
    double fineMultiplier_ = 0;
    int32_t frameCount_ = 0;
    PointL last_{0, 0};
    PointL beforeLast_{0, 0};
    PointL centre_{0, 0};
    double resetValue_ = 0;
    bool resetEnabled_ = false;
    double pending_ = -1.0;
    bool applyPendingOnRelease_ = true;
    bool announceOnRelease_ = false;
    int32_t focusLook_ = -1;
    int32_t disabledLook_ = -1;
    bool keyHeld_ = false;
    // The overlay state now shown over the frames.
    bool focusOverlay_ = false;
    bool disabledOverlay_ = false;
    // The left button went down and the pointer has dragged since: its release is no click
    // that resets the value.
    bool draggedSincePress_ = false;
};

} // namespace HY
