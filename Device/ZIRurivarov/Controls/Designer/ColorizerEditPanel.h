// The designer page that edits one colorizer and the alpha modifier of a part
// ("Framework.ColorizorPanel"): the colour fill on or off, its type (solid, linear or radial
// gradient), colours, gradient points and alpha. It reports user edits with "NID_VALUE_CHANGE"
// and hands out pooled anonymous colorizers; it never changes a skin itself.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/Controls/Button.h"
#include "Device/ZIRurivarov/Controls/ComboBox.h"
#include "Device/ZIRurivarov/Controls/Designer/ColorizerColorSelectorPanel.h"
#include "Device/ZIRurivarov/Controls/NumericUpDown.h"
#include "Device/ZIRurivarov/Controls/Panel.h"
#include "Device/ZIRurivarov/Skin/Colorizer.h"

namespace HY {

class LColorizerEditPanel : public LPanel {
public:
    explicit LColorizerEditPanel(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    // Shows the colorizer (none: the fill switched off) and the alpha modifier, sending nothing.
    HRESULT SetColorizer(const RCPtr<LColorizer>& colorizer, float alphaModifier);
    // The pooled colorizer the page shows, or null when the fill is off; the alpha modifier is
    // written only when the fill is on.
    HRESULT GetColorizer(RCPtr<LColorizer>& colorizer, float& alphaModifier);
    // false switches the fill on and keeps the user from switching it off.
    HRESULT SetCanDisable(bool canDisable);
    // Folds the whole page away, or shows it again; the alpha row keeps its height.
    HRESULT SetHidden(bool hidden);
    const RCPtr<LButton>& GetEnabledButton() const { return enabled_; }

    // --- LPanel -----------------------------------------------------------------------------
    // Finds the children, sets the ranges (alpha 0..1 by 0.005, points -9999..9999, three
    // decimals) and listens to them. E_FAIL when a child is missing or of another class: the
    // page then does nothing.
    int32_t Initialize() override;
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    HRESULT ReleaseInternalReferences() override;

private:
    void InitializeChildren();
    void UpdateSections(bool enabled);
    NHRESULT OnEnableOrFillTypeChange(const NotificationDistributorRCPtr& sender,
                                      const ConstNotificationRCPtr& notification);
    NHRESULT OnValueChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    void SendValueChange();
    bool IsReady() const { return handlers_ && enabled_; }

    RCPtr<LNotificationHandler<LColorizerEditPanel>> handlers_;
    RCPtr<LColorizerColorSelectorPanel> color_;
    RCPtr<LColorizerColorSelectorPanel> endColor_;
    RCPtr<LPanel> alphaPanel_;
    RCPtr<LNumericUpDown> alpha_;
    RCPtr<LNumericUpDown> startX_;
    RCPtr<LNumericUpDown> startY_;
    RCPtr<LNumericUpDown> endX_;
    RCPtr<LNumericUpDown> endY_;
    RCPtr<LComboBox> fillType_;
    RCPtr<LButton> enabled_;
    RCPtr<LPanel> editPanel_;
    RCPtr<LPanel> gradientPanel_;
    RCPtr<LPanel> header_;
    RCPtr<LPanel> fillTypePanel_;
    // Set while SetColorizer fills the children: their notifications are swallowed.
    bool updating_ = true;
};

} // namespace HY
