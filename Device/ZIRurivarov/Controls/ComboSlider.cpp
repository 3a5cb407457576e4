/*
 * Drives a control that drops down a panel with a slider in it and keeps one normalized value in
 * both. SetValue and OnValueChanged push the control's value to the slider, while
 * OnSliderValueChange takes the slider's value back when the two differ. Initialize finds the
 * panel once and keeps it in panel_ until ReleaseInternalReferences; outside that span opening
 * fails and no slider is found.
 */
#include "Device/ZIRurivarov/Controls/ComboSlider.h"

#include <algorithm>

#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/System/KeyParam.h"

namespace HY {

LComboSlider::LComboSlider(const RCPtr<LControl>& parent, const WideString& name) : LDropDownControl(parent, name) {}

LSlider* LComboSlider::GetSlider() const
{
    // Null without a panel, and also when the child of that name is not an LSlider.
    return panel_ ? dynamic_cast<LSlider*>(panel_->GetChild(u"slider").Get()) : nullptr;
}

bool LComboSlider::IsDropDownOpen() const { return IsShowingDropDown(panel_.Get()); }

int32_t LComboSlider::GetDropDownHeight(float space)
{
    const double height = panel_ ? panel_->GetHeight() : 0.0;
    // The panel's own height is the upper limit, and fractions are cut off: a space of 120.5 for a
    // panel 200 high gives 120.
    return static_cast<int32_t>(std::min(static_cast<double>(space), height));
}

HRESULT LComboSlider::SetDropDownOpen(bool open)
{
    RCPtr<LPanel> panel = panel_;
    if (!panel)
        return E_FAIL;
    RCPtr<LControl> self(this);
    if (open) {
        // The skin's offset as it stands; only the right edge is kept.
        const RCPtr<LControlDescriptor>& descriptor = panel->GetDescriptor();
        // Read from the descriptor at each opening, so a shift made for an earlier opening does
        // not add up. A panel without a descriptor or layout starts at 0.
        const double x = descriptor && descriptor->GetLayout() ? descriptor->GetLayout()->position[0].absOffset : 0.0;
        PlaceDropDownHorizontally(*panel, x, false);
        PositionDropDown();
    }
    panel->SetVisible(open);
    UpdateStateLook();
    return 0;
}

double LComboSlider::SetValue(double normalized)
{
    RCPtr<LControl> self(this);
    // The slider gets the value first, held by a reference during the call; the result comes from
    // the base class.
    if (LSlider* slider = GetSlider())
        RCPtr<LControl>(slider)->SetValue(normalized);
    return LDropDownControl::SetValue(normalized);
}

void LComboSlider::OnValueChanged()
{
    RCPtr<LControl> self(this);
    if (LSlider* slider = GetSlider())
        RCPtr<LControl>(slider)->SetValue(GetValue());
    ShowValueAsText();
}

NHRESULT LComboSlider::OnSliderValueChange(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    LSlider* found = GetSlider();
    if (found == nullptr)
        return 1;
    RCPtr<LControl> self(this);
    RCPtr<LControl> slider(found);
    // With the slider at 0.5 and the control at 0.4, the control takes 0.5. The base class's
    // SetValue is called directly because this class's own would set the slider again.
    if (GetValue() != slider->GetValue()) {
        LDropDownControl::SetValue(slider->GetValue());
    } else {
        // The slider reports the value the combo slider already has: the final report at the
        // end of a drag, which the combo slider passes on as its own.
        RCPtr<LValueParam> param(new LValueParam(GetValue(), NormalizedToValue(GetValue())));
        ConstNotificationRCPtr notification;
        LNotification::Create(notification, u"NID_VALUE_CHANGE", ConstRCPtr<LRefCountedObject>(param.Get()));
        if (notification)
            SendNotification(notification);
    }
    return 1;
}

void LComboSlider::OnConditionsChanged(const RCPtr<LConditionsParam>& param)
{
    RCPtr<LControl> self(this);
    LDropDownControl::OnConditionsChanged(param);
    UpdateStateLook();
}

// A null key counts as not handled here (1), but as an invalid argument in DispatchKey.
HRESULT LComboSlider::HandleKey(const RCPtr<LKeyParam>& key) { return key ? HandleOpenCloseKey(*key) : 1; }

HRESULT LComboSlider::DispatchKey(const RCPtr<LKeyParam>& key) { return key ? CloseOnEscape(*key) : E_INVALIDARG; }

int32_t LComboSlider::Initialize()
{
    if (LDropDownControl::Initialize() < 0)
        return E_FAIL;
    RCPtr<LControl> self(this);
    panel_ = RCPtr<LPanel>(dynamic_cast<LPanel*>(GetChild(u"dropDownPanel").Get()));
    if (RCPtr<LPanel> panel = panel_) {
        // The control starts closed. The handler table is made only when there is a panel, so
        // handlers_ stays empty otherwise.
        panel->SetVisible(false);
        handlers_ = RCPtr<LNotificationHandler<LComboSlider>>(new LNotificationHandler<LComboSlider>(this));
        if (const RCPtr<LControl>& slider = panel->GetChild(u"slider")) {
            handlers_->RegisterForNotification(&LComboSlider::OnSliderValueChange,
                                               NotificationDistributorRCPtr(slider.Get()), u"NID_VALUE_CHANGE");
            // Asks the slider for the report at the end of a drag, which OnSliderValueChange
            // passes on when the values are already equal.
            if (auto* sliderControl = dynamic_cast<LSlider*>(slider.Get()))
                sliderControl->SetAnnounceOnRelease(true);
        }
    }
    return 0;
}

HRESULT LComboSlider::UpdateLayout()
{
    // A new layout closes the drop-down, as the panel is placed only when it opens.
    if (RCPtr<LPanel> panel = panel_)
        panel->SetVisible(false);
    return 0;
}

NHRESULT LComboSlider::HandleNotification(const NotificationDistributorRCPtr& sender,
                                          const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LDropDownControl>(*this, handlers_, sender, notification);
}

HRESULT LComboSlider::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id)
{
    return RemoveFromOwnTable<LDropDownControl>(*this, handlers_, distributor, id);
}

HRESULT LComboSlider::ReleaseInternalReferences()
{
    // From here on SetDropDownOpen returns E_FAIL and GetSlider returns null.
    panel_ = nullptr;
    handlers_ = nullptr;
    return LDropDownControl::ReleaseInternalReferences();
}

} // namespace HY
