// The panel in which the user chooses the driver's preferred buffer size. The driver gives the
// allowed sizes as a range (minimum, maximum, granularity; granularity -1 means the powers of two
// from the minimum up), which the panel turns into a list of positions: shown as a combo box of
// sizes in power-of-two mode, or as a slider with "-" and "+" buttons and the size beside it in
// step mode. A choice of the user leaves as "NID_BUFFER_SIZE_CHANGE" (LHolder<long>, the size);
// the owner, the driver standard properties panel, hands the range and the size in effect back.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/Controls/Button.h"
#include "Device/ZIRurivarov/Controls/ComboBox.h"
#include "Device/ZIRurivarov/Controls/Label.h"
#include "Device/ZIRurivarov/Controls/Panel.h"
#include "Device/ZIRurivarov/Controls/Slider.h"
#include "Device/ZIRurivarov/Notification/NotificationHandler.h"
#include "Device/ZIRurivarov/Utilities/Storage/VariantFast.h"

namespace HY {

class LBufferSizePanel : public LPanel {
public:
    // The most positions a range may have. A range of more is refused: its list would have no
    // use as a slider or a list, and every walk over it would cost time in proportion.
    static constexpr uint32_t kMaxPositionCount = 65536;

    explicit LBufferSizePanel(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    // The range as an array of three elements, each read as a 32-bit integer: minimum, maximum,
    // granularity. E_INVALIDARG (the range, mode and position stay) for another element count,
    // a granularity below -1, a minimum above the maximum (unsigned), steps that cannot grow
    // (granularity 0, or a minimum of 0 in power-of-two mode, below the maximum) and a range
    // of more than kMaxPositionCount positions; 1 when it is the range in use; else 0: the
    // new range is shown and the size chosen before stays chosen (or the next higher one).
    HRESULT SetBufferSizeRange(const VariantFast& range);
    // Moves to the position of the size (the next higher one between two): 1 when that is the
    // position already, else 0. Never sends "NID_BUFFER_SIZE_CHANGE".
    HRESULT SetBufferSize(uint32_t size);
    // Whether the size is shown: while no device is attached the panel shows no size (the value
    // label is empty and the list has no choice), since a size then would be one the device never
    // said; the position is kept and shown again once it is.
    void SetSizeShown(bool shown);
    bool IsSizeShown() const { return shown_; }

    // The size at a position: the minimum plus the steps, or doubled, held to the maximum.
    uint32_t SizeAtPosition(uint32_t position) const;
    // The first position whose size is at least the given one; the last for sizes at or above
    // the maximum.
    uint32_t PositionOfSize(uint32_t size) const;

    uint32_t GetPosition() const { return position_; }
    bool IsStepMode() const { return stepMode_ != 0; }
    uint32_t GetStep() const { return step_; }
    uint32_t GetMinimumSize() const { return minimum_; }
    uint32_t GetMaximumSize() const { return maximum_; }
    bool IsNotifying() const { return notify_; }
    const RCPtr<LComboBox>& GetComboBox() const { return comboBox_; }
    const RCPtr<LSlider>& GetSlider() const { return slider_; }
    const RCPtr<LButton>& GetIncrementButton() const { return incButton_; }
    const RCPtr<LButton>& GetDecrementButton() const { return decButton_; }
    const RCPtr<LLabel>& GetValueLabel() const { return valueLabel_; }

    // --- LControl ---------------------------------------------------------------------------
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    HRESULT ReleaseInternalReferences() override;
    // Finds the children, sets the buttons' repeat (0.25 s, first after 0.3 s) and the slider's
    // options, and registers the handlers; whatever happens short of a failed registration,
    // the panel then shows the empty range (one position, the size 0) in power-of-two mode.
    int32_t Initialize() override;
    // The children the mode shows. 0.
    HRESULT UpdateLayout() override;

protected:
    ~LBufferSizePanel() override = default;

private:
    // The children of the mode and the slider's mapping (step mode) or the combo box's items
    // (power-of-two mode) for that many positions. 0.
    HRESULT SetPositionCount(uint32_t count);
    void ApplyModeVisibility();
    // The state before any range: one position, the size 0, in power-of-two mode.
    void ShowEmptyRange();
    // Moves to the position (held to the last one): slider, value label and, unless the thumb is
    // being dragged, the combo box follow. 0.
    HRESULT SetPosition(uint32_t position);
    HRESULT PostBufferSizeChange(uint32_t size);
    // The size one position after `size` in the current range, held to the maximum.
    uint32_t NextSize(uint32_t size) const;

    NHRESULT OnComboSelectionChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);
    NHRESULT OnStepButton(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);
    NHRESULT OnSliderValueChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);

    RCPtr<LNotificationHandler<LBufferSizePanel>> handlers_;
    uint32_t position_ = 0;
    int32_t stepMode_ = 0;
    uint32_t step_ = 0;
    uint32_t minimum_ = 0;
    uint32_t maximum_ = 0;
    RCPtr<LComboBox> comboBox_;
    RCPtr<LSlider> slider_;
    RCPtr<LButton> incButton_;
    RCPtr<LButton> decButton_;
    RCPtr<LLabel> valueLabel_;
    RCPtr<LLabel> stepCaption_;
    RCPtr<LLabel> powerOfTwoCaption_;
    bool notify_ = false;
    bool shown_ = true;
};

} // namespace HY
