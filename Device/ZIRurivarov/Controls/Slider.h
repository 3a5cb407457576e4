// The linear slider: a panel whose value is shown by a thumb button moving along a straight
// track between two marker children, "thumbStart" (value 0) and "thumbEnd" (value 1), in any
// direction: across, upright or diagonal, optionally with a square law (the distance along the
// track is the square root of the value). The user drags the thumb, holds the left button on the
// track to walk the thumb toward the pointer (a tenth of the range first after 0.3 s, then every
// 0.1 s, never past the pointer), turns the wheel or presses the arrow keys. Its value is the
// control base's normalised value, mapped linearly onto 0..127.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/Controls/Button.h"
#include "Device/ZIRurivarov/Controls/Panel.h"

namespace HY {

class LSlider : public LPanel {
public:
    // The looks by index.
    enum LookIndex : uint32_t { kLookNormal = 0, kLookFocused = 1, kLookDisabled = 2 };

    explicit LSlider(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    // The base's SetValue (clamped, announced), then the thumb follows. The value now in force.
    virtual double SetNormalizedValue(double normalized);
    // The value of the thumb's place on the track.
    virtual void UpdateValueFromThumb();
    // Places the thumb for the value (not while it is dragged).
    virtual void UpdateThumbPosition();
    // The point of the track nearest to (x, y) less the grab offset: the foot of the
    // perpendicular, held inside the box the track spans.
    virtual PointL ConstrainToTrack(int32_t x, int32_t y) const;
    // The value for a thumb place: its distance from the start over the track's length (squared
    // for the square law), not clamped. A track without length, or without both markers, has
    // no place to measure: the value in force.
    virtual double PositionToNormalized(int32_t x, int32_t y) const;
    virtual double GetNormalizedValue() const { return GetValue(); }

    // One step of a press on the track at the point (the slider's content coordinates): the
    // value moves by the page step toward the value whose thumb would put its hot spot on the
    // point, never past it.
    void StepTowardPoint(const PointL& point);

    // What the application sets on the object (there are no create parameters for them): the
    // value a double click or a Ctrl click restores, whether the drag end applies a value set
    // during the drag, whether it announces the value once more, and the square law.
    void SetResetValue(double normalized, bool enabled)
    {
        resetValue_ = normalized;
        resetEnabled_ = enabled;
    }
    void SetApplyPendingOnRelease(bool apply) { applyPendingOnRelease_ = apply; }
    void SetAnnounceOnRelease(bool announce) { announceOnRelease_ = announce; }
    // Re-places the thumb at once.
    void SetSquareLawTrack(bool squareLaw);
    bool IsSquareLawTrack() const { return squareLaw_; }
    double GetPageStep() const { return pageStep_; }
    void SetPageStep(double step) { pageStep_ = step; }
    // The most that one movement of the pointer moves the value while the thumb is dragged, so
    // that a slider of few positions passes them one by one (1, the whole range, unless set; a
    // fraction that is not above 0 leaves the drag unlimited).
    void SetStepFraction(double fraction) { stepFraction_ = fraction; }
    double GetStepFraction() const { return stepFraction_; }

    const RCPtr<LButton>& GetThumb() const { return thumb_; }
    const RCPtr<LControl>& GetThumbStart() const { return thumbStart_; }
    const RCPtr<LControl>& GetThumbEnd() const { return thumbEnd_; }
    bool IsDragging() const { return dragging_; }
    double GetPendingValue() const { return pending_; }
    bool IsAutoRepeatArmed() const { return armed_; }
    bool IsKeyHeld() const { return keyHeld_; }
    PointL GetHotSpot() const { return hotSpot_; }

    // --- LControl -----------------------------------------------------------------------------
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    HRESULT ReleaseInternalReferences() override;
    // During a thumb drag the value waits and is applied when the drag ends (the pointer owns
    // the thumb meanwhile); otherwise SetNormalizedValue.
    double SetValue(double normalized) override;
    // Finds the markers, makes the thumb from "thumbStart"'s descriptor, maps the value onto
    // 0..127. E_FAIL when the panel's set-up fails.
    int32_t Initialize() override;
    // Hides the markers, takes the hot spot from "thumbStart" and places the thumb.
    HRESULT UpdateLayout() override;
    // The end of a bounds change: the thumb is found (the child "thumb") or placed again.
    void UpdateScrollExtent() override;
    // A "thumb" met again without a descriptor (a new skin) is made over from "thumbStart";
    // any other child without a descriptor is E_FAIL. Otherwise the base's.
    HRESULT CreateChildFromTemplate(const RCPtr<LControl>& existing, const RCPtr<LControlDescriptor>& descriptor) override;
    // Arrow keys that reach the slider from its thumb (or, holding the focus itself, directly):
    // Right and Up +1, Left and Down -1 in mapped units; others go on to the panel.
    HRESULT DispatchKey(const RCPtr<LKeyParam>& key) override;
    HRESULT HandleKey(const RCPtr<LKeyParam>& key) override;
    // One notch up or right: +1 in mapped units; down or left: -1.
    HRESULT OnVerticalWheel(const RCPtr<LMouseWheelParam>& param) override;
    HRESULT OnHorizontalWheel(const RCPtr<LMouseWheelParam>& param) override;
    // A click on the track steps toward it; a double click or a Ctrl click then resets.
    void BeforeLeftClick(const RCPtr<LMouseButtonParam>& param) override;
    // Press and hold on the track, and the focused and disabled looks.
    void OnConditionsChanged(const RCPtr<LConditionsParam>& param) override;
    // The steps of a press held on the track.
    void OnIdle() override;

protected:
    ~LSlider() override = default;

private:
    NHRESULT OnThumbMouseMove(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);
    NHRESULT OnThumbLeftClick(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);
    NHRESULT OnThumbLeftDragChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);

    // "thumbStart"'s descriptor renamed "thumb", with a copy of its layout that places by
    // absolute offsets only; null without a "thumbStart" made from a descriptor.
    RCPtr<LControlDescriptor> MakeThumbDescriptor() const;
    // Takes the button as the thumb: listens to it and keeps it pressed-looking while dragged.
    void AttachThumb(const RCPtr<LButton>& thumb);
    void PlaceThumb(const PointL& at);
    // Where the thumb stands for the normalised value (whole units; square law applied).
    PointL TrackPointOf(double normalized) const;
    PointL ThumbPosition() const;
    // True when the key was an arrow key the slider took.
    bool HandleArrowKey(const RCPtr<LKeyParam>& key);
    // delta in mapped units, through SetValue.
    void Step(double delta);
    void Send(const char16_t* id, const ConstRCPtr<LRefCountedObject>& parameter);
    // A point in the slider's own coordinates taken into its content coordinates (the thumb's
    // and the markers').
    PointL ToContent(double x, double y) const;
    void SelectLook();

    RCPtr<LNotificationHandler<LSlider>> handlers_;
    RCPtr<LButton> thumb_;
    RCPtr<LControl> thumbStart_;
    RCPtr<LControl> thumbEnd_;
    bool dragging_ = false;
    PointL grabOffset_{0, 0};
    double pageStep_ = 0.1;
    double stepFraction_ = 1.0;
    // A left press holds the track: the idle request is held while armed.
    bool armed_ = false;
    double lastTick_ = 0;
    double countdown_ = 0;
    double resetValue_ = 0;
    bool resetEnabled_ = false;
    double pending_ = -1.0;
    bool applyPendingOnRelease_ = true;
    bool announceOnRelease_ = false;
    bool squareLaw_ = false;
    PointL hotSpot_{0, 0};
    bool keyHeld_ = false;
};

} // namespace HY
