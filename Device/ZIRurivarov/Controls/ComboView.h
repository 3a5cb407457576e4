// The combo view: a drop-down control whose drop-down is its "view" child, a scroll view with
// whatever the skin puts into it. The view opens below or above the control and is kept inside
// the top-level control's left and right edges; the control's value follows the view's and is
// shown as its text.
#pragma once

#include "Device/ZIRurivarov/Controls/DropDownControl.h"
#include "Device/ZIRurivarov/Notification/NotificationHandler.h"
#include "Device/ZIRurivarov/Controls/ScrollView.h"

namespace HY {

class LComboView : public LDropDownControl {
public:
    explicit LComboView(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    bool IsDropDownOpen() const override;
    HRESULT SetDropDownOpen(bool open) override { return ShowView(open); }
    RCPtr<LControl> GetDropDownControl() const override { return RCPtr<LControl>(view_.Get()); }
    // The view keeps the height the skin gives it, within the space.
    int32_t GetDropDownHeight(float space) override;

    // Showing sends "NID_DROPDOWN_OPENING", places the view inside the top-level control's
    // edges on the side with room, shows it and gives it the focus. E_FAIL without a view.
    virtual HRESULT ShowView(bool show);
    const RCPtr<LScrollView>& GetView() const { return view_; }

    // --- LControl ---------------------------------------------------------------------------
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    HRESULT ReleaseInternalReferences() override;
    // The view takes the value first, then the control.
    double SetValue(double normalized) override;
    // The view follows, and the text shows the mapped value ("%0.0f").
    void OnValueChanged() override;
    void OnConditionsChanged(const RCPtr<LConditionsParam>& param) override;
    // "COMBO_VIEW_CLOSED" ... "COMBO_VIEW_DISABLED".
    WideString GetLookName(uint32_t index) const override;
    int32_t Initialize() override;

private:
    NHRESULT OnViewValueChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);

    RCPtr<LNotificationHandler<LComboView>> handlers_;
    RCPtr<LScrollView> view_;
};

} // namespace HY
