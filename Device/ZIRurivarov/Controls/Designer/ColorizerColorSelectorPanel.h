// The designer page on which a colour is chosen: from a drop-down of the 141 named colours, each
// with its swatch; by its eight hexadecimal digits; or by its red, green, blue and alpha values
// (0..255). All three views show the same colour. Hosts show a colour with SetColor, read it with
// GetColor and hear of every user change through the page's "NID_VALUE_CHANGE".
#pragma once

#include <cstdint>
#include <span>

#include "Device/ZIRurivarov/Controls/CheckedComboBox.h"
#include "Device/ZIRurivarov/Controls/NumericUpDown.h"
#include "Device/ZIRurivarov/Controls/Panel.h"
#include "Device/ZIRurivarov/Controls/TextBox.h"
#include "Device/ZIRurivarov/Utilities/Graphics/RGBAColor.h"

namespace HY {

class LColorizerColorSelectorPanel : public LPanel {
public:
    struct NamedColor {
        const char16_t* name;
        uint32_t argb;
    };
    // The named colours in the order of the drop-down.
    static std::span<const NamedColor> GetNamedColors();
    // The swatches of the named colours, shared by every page (LTaggableConstWrapper items each
    // holding a swatch bitmap): built by the first Initialize that finds the list empty, emptied
    // when a page goes while nothing else holds the list.
    static const RCPtr<LItemList>& GetSharedNamedColors();

    explicit LColorizerColorSelectorPanel(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});
    ~LColorizerColorSelectorPanel() override;

    // The colour of the four up-downs, each truncated to a whole byte. 0.
    HRESULT GetColor(RGBAColor& color) const;
    // Shows the colour in all three views; sends nothing.
    void SetColor(const RGBAColor& color);

    // --- LControl ---------------------------------------------------------------------------
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    HRESULT ReleaseInternalReferences() override;
    // E_FAIL when a child it needs is missing or of another class.
    int32_t Initialize() override;

    const RCPtr<LCheckedComboBox>& GetColorCombo() const { return combo_; }
    const RCPtr<LTextBox>& GetHexTextBox() const { return hexText_; }
    const RCPtr<LNumericUpDown>& GetUpDown(int channel) const { return upDowns_[channel & 3]; }

    // The channels of the up-downs, in GetUpDown's order.
    enum Channel : int { kRed = 0, kGreen = 1, kBlue = 2, kAlpha = 3 };

private:
    NHRESULT OnControlChanged(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);
    void SetUp();
    static void BuildSharedNamedColors(LCheckedComboBox& combo);

    RCPtr<LNotificationHandler<LColorizerColorSelectorPanel>> handlers_;
    RCPtr<LCheckedComboBox> combo_;
    RCPtr<LTextBox> hexText_;
    RCPtr<LControl> hexPanel_;
    RCPtr<LControl> rgbPanel_;
    RCPtr<LNumericUpDown> upDowns_[4];
    bool updating_ = false;
};

} // namespace HY
