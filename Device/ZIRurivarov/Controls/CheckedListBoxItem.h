// The item control of a checked list box: a list box item with a child button "checkBox" that
// shows the row's checked flag and, when the list gives one, the row's bitmap. The check box
// only shows the row: the list writes the record's state into it, and in auto-check mode hears
// the check box's own toggling. Hovering the check box counts as hovering the item.
#pragma once

#include "Device/ZIRurivarov/Controls/Button.h"
#include "Device/ZIRurivarov/Controls/ListBoxItem.h"

namespace HY {

class LBitmap;

class LCheckedListBoxItem : public LListBoxItem {
public:
    explicit LCheckedListBoxItem(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    // The "checkBox" child; empty when there is none or it is no button.
    RCPtr<LButton> GetCheckBox() const;
    // Selects that look of the item control; true when that succeeded.
    virtual bool SetItemLook(uint32_t look, int32_t argument);
    // Once the item is created: the check box's SetLookByIndex; before that 1.
    HRESULT SetCheckBoxLook(uint32_t look, int32_t argument);
    void SetCheckBoxVisible(bool visible);
    // Value 1.0 or 0.0 through the check box's SetValue.
    void SetCheckBoxValue(bool checked);
    // The bitmap (none: no bitmap) in every look of the check box, last look first.
    void SetCheckBoxBitmap(const ConstRCPtr<LBitmap>& bitmap);
    // The check box carries the item's text ("SET_CHECKBOX_CONTROL_TEXT" = "true").
    bool CopiesTextToCheckBox() const { return copyText_; }

    // An empty record clears the check box's bitmaps and hides it; the check box takes the
    // item's text when the item copies it.
    HRESULT SetItemData(const LListItemRecord& record, bool refresh) override;

    // --- LControl ---------------------------------------------------------------------------
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    HRESULT ReleaseInternalReferences() override;
    int32_t Initialize() override;

private:
    NHRESULT OnCheckBoxHoverConditionChange(const NotificationDistributorRCPtr& sender,
                                            const ConstNotificationRCPtr& notification);

    RCPtr<LNotificationHandler<LCheckedListBoxItem>> handlers_;
    bool copyText_ = false;
};

} // namespace HY
