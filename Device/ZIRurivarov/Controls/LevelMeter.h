// The level meter: a bar whose length follows a level, an optional peak marker that travels
// between two marks, and a clip light that can latch until the user clicks it. Whoever feeds the
// meter supplies level, peak and clip counter with every update, so peak hold and decay are the
// caller's; the meter keeps no time of its own. Its parts are children found by name:
// "activeOverlay" (the bar), "peakLo" and "peakHi" (the peak marker and the end of its travel)
// and "clipButton" (the clip light, a control whose value 1 means lit).
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/ControlBase/Control.h"

namespace HY {

class LLevelMeter : public LControl {
public:
    explicit LLevelMeter(const RCPtr<LControl>& parent = nullptr, const WideString& name = {}) : LControl(parent, name) {}

    // SetLevelsAndClip with the stored clip count.
    virtual HRESULT SetLevels(double level, double peak);
    // Levels are normalised (0..1). A clip count that differs from the stored one lights the clip
    // light; an unchanged one puts it out unless it latches. 0.
    virtual HRESULT SetLevelsAndClip(double level, double peak, int32_t clipCount);
    // Puts the clip light out and sets whether it latches; E_FAIL without a clip light.
    virtual HRESULT SetClipLatch(bool latch);
    virtual bool IsClipLit() const;
    virtual int32_t GetClipCount() const { return clipCount_; }
    // Stores the count without any other effect.
    virtual void SetClipCount(int32_t count) { clipCount_ = count; }

    int32_t Initialize() override;
    HRESULT UpdateLayout() override;
    // A value set from outside is a level without peak.
    void OnValueChanged() override;
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;

    bool IsVertical() const { return vertical_ != 0; }

private:
    NHRESULT OnClipLightClick(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    // Places the peak marker's rule back at the start of its travel.
    void ResetPeakMarker();

    RCPtr<LNotificationHandler<LLevelMeter>> handlers_;
    int32_t clipCount_ = 0;
    bool latchClip_ = false;
    PointD peakStart_{};
    PointD peakEnd_{};
    // The peak marker's own offset on each axis, as its skin gives it: the travel is added to it.
    PointD peakBaseOffset_{};
    RCPtr<LControl> peakMarker_;
    RCPtr<LControl> activeOverlay_;
    RCPtr<LControl> clipLight_;
    bool updating_ = false;
    int32_t vertical_ = 0;
};

} // namespace HY
