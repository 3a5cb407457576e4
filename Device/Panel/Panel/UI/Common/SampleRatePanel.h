// The sample-rate panel ("ControlPanel.Panel.SampleRate"): offers the rates the driver reports,
// as the items of its combo box "comboBoxSampleRate" or as up to eight radio-style rate buttons,
// and shows the rate in effect. It never talks to the device: the user's choice leaves it as
// "NID_SAMPLE_RATE_CHANGE" with the rate in Hz, and its owner, the driver standard properties
// panel, hands the rate list and the device's rate back through the operations below.
#pragma once

#include <array>
#include <cstdint>

#include "Device/ZIRurivarov/Controls/Button.h"
#include "Device/ZIRurivarov/Controls/ComboBox.h"
#include "Device/ZIRurivarov/Controls/Panel.h"
#include "Device/ZIRurivarov/Notification/NotificationHandler.h"
#include "Device/ZIRurivarov/Utilities/Storage/Array.h"

namespace HY {

class LSampleRatePanel : public LPanel {
public:
    // The rates that have a button, in the order of the buttons.
    static constexpr uint32_t kRateButtonCount = 8;
    static constexpr std::array<double, kRateButtonCount> kButtonRates = {8000.0,  22050.0,  44100.0,  48000.0,
                                                                          88200.0, 96000.0, 176400.0, 192000.0};

    explicit LSampleRatePanel(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    // The driver's rate list with the entry it reports as selected. E_INVALIDARG for an empty
    // list or an index not below its count, E_NOTIMPL without a combo box and without rate
    // buttons (nothing changes then); else 0 when the list or the index changed, 1 when both
    // were the same. With `enabled` false the user may not choose another rate: the combo box
    // is disabled (so is it for a list of one rate), and only the selected rate's button stays
    // enabled.
    HRESULT SetSampleRates(const IArray<double>& rates, uint32_t index, bool enabled);
    // The device's current rate, stored in every case; shown in the combo box while the panel
    // follows the device's rate and has a list. E_NOTIMPL without a combo box and without rate
    // buttons, else 0.
    HRESULT SetSampleRate(double rate);
    // The rate the panel shows; 0.0 until a rate or a list arrived.
    double GetSampleRate() const { return currentRate_; }
    // true: the combo box follows the device's rate from the next SetSampleRate on (never with
    // rate buttons, which always show the selected entry). false: it shows the selected entry.
    void SetShowDeviceRate(bool show);

    const RCPtr<LComboBox>& GetComboBox() const { return comboBox_; }
    const RCPtr<LButton>& GetRateButton(uint32_t index) const { return rateButtons_[index]; }
    const Array<double>& GetSampleRates() const { return rates_; }
    uint32_t GetSelectedIndex() const { return selectedIndex_; }
    bool IsShowingDeviceRate() const { return showDeviceRate_; }

    // --- LControl ---------------------------------------------------------------------------
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    // The panel's set-up, then the combo box and the rate buttons found and listened to. A
    // missing child is no error; a failed registration raises "Failed Result".
    int32_t Initialize() override;
    HRESULT ReleaseInternalReferences() override;
    // A new skin: the combo box and the rate buttons take the owner's last enabled state again.
    void OnSkinApplied() override;

protected:
    ~LSampleRatePanel() override = default;

private:
    NHRESULT OnComboSelectionChange(const NotificationDistributorRCPtr& sender,
                                    const ConstNotificationRCPtr& notification);
    NHRESULT OnRateButtonClick(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    // Enables the buttons of the listed rates (only the selected one's when restricted), turns
    // the selected one on, and, when report, reports listed rates of the table that the skin has
    // no button for and gives the selected one the focus the panel holds.
    void UpdateRateButtons(bool restrict, bool report = true);
    // The modal error box for a rate the driver offers and this skin has no button for.
    void ShowUnsupportedRate(double rate);
    bool HasRateButton() const;
    // The combo box shows the rate, without its own selection handler hearing it.
    void ShowRateInCombo(double rate);
    void SendSampleRateChange(double rate);

    RCPtr<LNotificationHandler<LSampleRatePanel>> handlers_;
    RCPtr<LComboBox> comboBox_;
    std::array<RCPtr<LButton>, kRateButtonCount> rateButtons_;
    Array<double> rates_;
    uint32_t selectedIndex_ = 0;
    double currentRate_ = 0.0;
    bool showDeviceRate_ = true;
    // The owner's last word on whether the user may choose a rate.
    bool choiceEnabled_ = true;
    bool updating_ = false;
};

} // namespace HY
