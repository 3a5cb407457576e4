// The centred slider: a slider that keeps two bounds children, "lowRangeBounds" and
// "highRangeBounds", at the thumb's centre along an across or upright track, so that a skin can
// draw a fill that grows from the middle of the track toward the thumb (each bound's layout
// spans from the track's centre to where it is placed). The bounds and their "fill" children
// never take the pointer: presses reach the track and the thumb under them.
#pragma once

#include "Device/ZIRurivarov/Controls/Slider.h"

namespace HY {

class LCenteredSlider : public LSlider {
public:
    explicit LCenteredSlider(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    // Places each bound at the thumb's centre along the track (across: x, upright: y; a diagonal
    // track moves none). Raises "Runtime Error : Null Pointer : Thumb Child was not created."
    // without a thumb; the slider itself calls it only when it has one.
    virtual void SetBoundsPosFromThumbPos();

    // The slider's, then the bounds follow the thumb.
    double SetNormalizedValue(double normalized) override;
    // The slider's set-up, then the bounds are found, kept out of hit testing and placed.
    int32_t Initialize() override;
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    HRESULT ReleaseInternalReferences() override;

    const RCPtr<LControl>& GetLowBounds() const { return lowBounds_; }
    const RCPtr<LControl>& GetHighBounds() const { return highBounds_; }

protected:
    ~LCenteredSlider() override = default;

private:
    NHRESULT OnThumbMouseMove(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);

    RCPtr<LNotificationHandler<LCenteredSlider>> handlers_;
    RCPtr<LControl> lowBounds_;
    RCPtr<LControl> highBounds_;
};

} // namespace HY
