// A combo box whose drop-down list is a checked list box and which carries a button "checkBox"
// beside its text. The check box shows the selected item's checked state and bitmap or, when it
// is a three-state button, the checked state of all items together (none 0, some 0.5, all 1).
// While at least one item is checked the combo box wears the "signaled" family of its looks
// (7 to 13), the same states as looks 0 to 6. When the list's skin gives it item bitmaps (icons
// mode) the check box only shows the selected item's bitmap and ignores the mouse. The check box
// is not connected to the list: clicking it changes only its own value.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/Controls/Button.h"
#include "Device/ZIRurivarov/Controls/CheckedListBox.h"
#include "Device/ZIRurivarov/Controls/ComboBox.h"

namespace HY {

class LCheckedComboBox : public LComboBox {
public:
    // The signaled looks follow the combo box's seven.
    static constexpr uint32_t kSignaledLooks = kComboLookCount;
    static constexpr uint32_t kCheckedComboLookCount = 2 * kComboLookCount;

    explicit LCheckedComboBox(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    // Sets the item's checked flag through the list (no notification), then brings the check box
    // and the look up to date. Nothing without a checked list or when the flag already has that
    // value.
    virtual void SetItemChecked(int32_t index, bool checked);
    LCheckedListBox* GetCheckedList() const { return checkedList_.Get(); }
    // The "checkBox" child; empty when there is none or it is no button.
    RCPtr<LButton> GetCheckBox() const;
    // True when the check box is a multi-state button.
    bool HasMultiStateCheckBox() const;
    bool IsIconsMode() const { return iconsMode_; }
    // Icons mode: the check box only shows the selected item's bitmap and ignores the mouse.
    void SetIconsMode();
    // The checked list's check-box size (16 x 16 and E_FAIL without item controls).
    HRESULT GetItemCheckBoxSize(int32_t& width, int32_t& height) const;

    // --- LComboBox and LControl ----------------------------------------------------------------
    // Shows the item's checked state and bitmap on the check box, then selects it.
    int32_t SetSelectedIndex(int32_t index) override;
    // The combo box's, then the look in every case.
    HRESULT SetItemCount(int32_t count) override;
    // The combo box's state look, in the signaled family while an item is checked.
    HRESULT UpdateLook() override;
    // "CHECKED_COMBO_CLOSED" ... "CHECKED_COMBO_SIGNALED_DISABLED".
    WideString GetLookName(uint32_t index) const override;
    // The selected item's bitmap on the check box, then the combo box's layout.
    HRESULT UpdateLayout() override;
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    HRESULT ReleaseInternalReferences() override;
    // E_FAIL when "listBox" is no checked list box.
    int32_t Initialize() override;

private:
    NHRESULT OnItemCheckChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);
    // A three-state check box shows none (0), some (0.5) or all (1) of the items checked.
    void ShowAggregateCheckState();
    bool HasThreeStateCheckBox() const;
    // The bitmap in every look of the check box, last look first (none: no bitmap).
    void ShowBitmapOnCheckBox(const ConstRCPtr<LBitmap>& bitmap);

    RCPtr<LNotificationHandler<LCheckedComboBox>> handlers_;
    RCPtr<LCheckedListBox> checkedList_;
    bool iconsMode_ = false;
};

} // namespace HY
