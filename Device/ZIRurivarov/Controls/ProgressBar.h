// The progress bar: a bar whose width follows the control's value, an optional percentage label
// and an optional time-remaining label whose estimate the bar makes itself from the rate of
// progress since estimation was switched on, on the application's clock. Its parts are children
// found by name: "activeOverlay", "percentCompleteLabel" and "timeRemainingLabel". The value
// maps linearly onto 0..100, so callers may give progress in percent.
#pragma once

#include <array>
#include <cstdint>

#include "Device/ZIRurivarov/ControlBase/Control.h"

namespace HY {

class LProgressBar : public LControl {
public:
    explicit LProgressBar(const RCPtr<LControl>& parent = nullptr, const WideString& name = {}) : LControl(parent, name) {}

    // Shows the time label with the text for the seconds ("1 Hour 2 Minutes 5 Seconds Remaining").
    virtual HRESULT SetTimeRemaining(int32_t seconds);
    // Switching on starts the estimate from the current value and time; switching off keeps the
    // last text.
    virtual HRESULT SetEstimating(bool on);
    bool IsEstimating() const { return estimating_; }

    // The seconds an estimate of (1 - value) / rate comes to, rounded half away from zero and
    // held to 0..INT32_MAX: a very slow rate gives the largest count, never a wrapped one.
    static int32_t EstimateSeconds(double remaining, double rate);
    // The time text for the seconds with the words given (hours singular and plural, minutes
    // singular and plural, seconds singular and plural, remaining).
    static WideString FormatTimeRemaining(int32_t seconds, const std::array<WideString, 7>& words);

    int32_t Initialize() override;
    HRESULT UpdateLayout() override;
    void OnValueChanged() override;
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;

private:
    RCPtr<LNotificationHandler<LProgressBar>> handlers_;
    RCPtr<LControl> activeOverlay_;
    RCPtr<LControl> timeLabel_;
    RCPtr<LControl> percentLabel_;
    std::array<WideString, 7> words_;
    double startTime_ = 0;
    double startValue_ = 0;
    double referenceTime_ = 0;
    double referenceValue_ = 0;
    bool estimating_ = false;
};

} // namespace HY
