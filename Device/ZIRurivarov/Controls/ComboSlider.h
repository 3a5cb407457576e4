// The combo slider: a drop-down control whose drop-down is its "dropDownPanel" child holding a
// slider named "slider". The control's value follows the slider's and is shown as its text; the
// end of a drag of the slider's thumb sends the final value as the combo slider's own
// "NID_VALUE_CHANGE".
#pragma once

#include "Device/ZIRurivarov/Controls/DropDownControl.h"
#include "Device/ZIRurivarov/Notification/NotificationHandler.h"
#include "Device/ZIRurivarov/Controls/Panel.h"
#include "Device/ZIRurivarov/Controls/Slider.h"

namespace HY {

class LComboSlider : public LDropDownControl {
public:
    explicit LComboSlider(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    bool IsDropDownOpen() const override;
    // Opening keeps the panel from sticking out on the right of the top-level control and
    // chooses the side; the panel does not take the focus. E_FAIL without a panel.
    HRESULT SetDropDownOpen(bool open) override;
    RCPtr<LControl> GetDropDownControl() const override { return RCPtr<LControl>(panel_.Get()); }
    int32_t GetDropDownHeight(float space) override;

    const RCPtr<LPanel>& GetDropDownPanel() const { return panel_; }
    // The panel's "slider"; null without one.
    LSlider* GetSlider() const;

    // --- LControl ---------------------------------------------------------------------------
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    HRESULT ReleaseInternalReferences() override;
    // The slider takes the value first, then the control.
    double SetValue(double normalized) override;
    // The slider follows, and the text shows the mapped value ("%0.0f").
    void OnValueChanged() override;
    void OnConditionsChanged(const RCPtr<LConditionsParam>& param) override;
    // Down and Enter open it when closed, Escape closes it when open: 0; else 1.
    HRESULT HandleKey(const RCPtr<LKeyParam>& key) override;
    // Escape closes; nothing goes on.
    HRESULT DispatchKey(const RCPtr<LKeyParam>& key) override;
    int32_t Initialize() override;
    // Hides the panel. 0.
    HRESULT UpdateLayout() override;

private:
    NHRESULT OnSliderValueChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);

    RCPtr<LNotificationHandler<LComboSlider>> handlers_;
    RCPtr<LPanel> panel_;
};

} // namespace HY
