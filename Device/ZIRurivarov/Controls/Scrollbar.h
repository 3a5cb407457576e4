// The scroll bar: a value between 0 and 1 shown as a thumb that slides in a channel, moved by
// dragging the thumb, by pressing the channel before or after it (a page at once, then again
// after 0.4 s and every 0.2 s while the pointer stays on the pressed part), by its step buttons
// and by the arrow, page, Home and End keys its parent offers to its children. The scroll view
// sets its range, thumb ratio and steps and follows its "NID_VALUE_CHANGE".
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/ControlBase/Control.h"
#include "Device/ZIRurivarov/Notification/NotificationHandler.h"

namespace HY {

class LScrollbar : public LControl {
public:
    // Key mask bits: which keys the bar answers.
    enum KeyBit : int32_t {
        kKeyUp = 0x01,
        kKeyDown = 0x02,
        kKeyLeft = 0x04,
        kKeyRight = 0x08,
        kKeyPageUp = 0x10,
        kKeyPageDown = 0x20,
        kKeyHome = 0x40,
        kKeyEnd = 0x80,
    };
    // The part of the channel a press holds down.
    enum PressedArea : int32_t { kNone = 0, kBeforeThumb = 1, kAfterThumb = 2 };

    explicit LScrollbar(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    HRESULT ReleaseInternalReferences() override;

    // Clamped to 0..1. During a thumb drag the value is only remembered and applied when the
    // drag ends; the value in force is returned.
    double SetValue(double normalized) override;
    // Keeps the current value in mapping units under the new mapping; E_INVALIDARG (mapping
    // unchanged) for an unknown kind or an exponential mapping through 0.
    HRESULT SetValueMapping(double minimum, double maximum, int32_t kind) override;
    // The end of a bounds change: the channel's geometry is measured again.
    void UpdateScrollExtent() override;
    // Finds "channel" (with its "thumb"), "dec" and "inc", registers for their notifications and
    // for the parent's sibling keys. E_FAIL when the base fails.
    int32_t Initialize() override;
    // The bar and its parts never take the focus; the thumb's thickness is its minimum length.
    HRESULT UpdateLayout() override;
    // Page repeat while the channel is held.
    void OnIdle() override;

    // Thumb length from the thumb ratio, then its position.
    void LayoutThumb();
    // Thumb position from the value (not while it is dragged).
    void PositionThumb();

    // 0 horizontal, 1 vertical (from the step buttons' places when both exist).
    int32_t GetOrientation() const { return orientation_; }
    void SetOrientation(int32_t orientation) { orientation_ = orientation & 1; }
    double GetLineStep() const { return lineStep_; }
    void SetLineStep(double step) { lineStep_ = step; }
    double GetPageStep() const { return pageStep_; }
    void SetPageStep(double step) { pageStep_ = step; }
    double GetThumbRatio() const { return thumbRatio_; }
    void SetThumbRatio(double ratio) { thumbRatio_ = ratio; }
    double GetThumbLength() const { return thumbLength_; }
    double GetChannelStart() const { return channelStart_; }
    double GetChannelEnd() const { return channelEnd_; }
    bool IsDragging() const { return dragging_; }
    int32_t GetPressedArea() const { return pressedArea_; }
    int32_t GetKeyMask() const { return keyMask_; }
    void SetKeyMask(int32_t mask) { keyMask_ = mask; }
    void SetApplyValueAfterDrag(bool apply) { applyValueAfterDrag_ = apply; }
    double GetFirstRepeatDelay() const { return firstRepeatDelay_; }
    double GetRepeatInterval() const { return repeatInterval_; }
    // The thumb control (the channel's child "thumb"), or none.
    const RCPtr<LControl>& GetThumb() const { return thumb_; }
    const RCPtr<LControl>& GetChannel() const { return channel_; }

private:
    NHRESULT OnChannelLeftDragChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);
    NHRESULT OnChannelHoverChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);
    NHRESULT OnThumbMouseMove(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);
    NHRESULT OnThumbLeftDragChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);
    NHRESULT OnStepButtonRepeat(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);
    NHRESULT OnParentSiblingKey(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);

    // The channel geometry: the length of its client area along the axis.
    void MeasureChannel();
    // Which part of the channel the pointer is over now (kNone outside the channel's client area).
    int32_t HitTestChannel() const;
    // Look 1 over the pressed part while the pointer holds it, else look 0 alone.
    void UpdateChannelLook();
    double ThumbPosition() const;
    void SetThumbPosition(double position);
    void StepValue(double delta) { SetValue(GetValue() + delta); }
    void EndPagePress();

    RCPtr<LNotificationHandler<LScrollbar>> handlers_;
    RCPtr<LControl> channel_;
    RCPtr<LControl> thumb_;
    int32_t orientation_ = 1;
    double lineStep_ = 0.02;
    double pageStep_ = 0.2;
    double thumbRatio_ = 0.1;
    double minThumbLength_ = 10.0;
    double thumbLength_ = 0;
    double channelStart_ = 0;
    double channelEnd_ = 0;
    bool dragging_ = false;
    PointD grabOffset_{};
    int32_t pressedArea_ = kNone;
    bool holdsIdleRequest_ = false;
    double repeatInterval_ = 0.2;
    double firstRepeatDelay_ = 0.4;
    double lastTick_ = 0;
    double timeToRepeat_ = 0;
    bool applyValueAfterDrag_ = true;
    double valueSetDuringDrag_ = -1;
    int32_t keyMask_ = 0;
};

} // namespace HY
