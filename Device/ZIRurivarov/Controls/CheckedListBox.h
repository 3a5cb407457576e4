// A list box whose rows each carry a check box, a checked flag and an optional bitmap. In
// auto-check mode (the default) a click on a row's check box toggles it; the list copies the new
// state into the row, counts it, selects the row and sends "NID_ITEM_CHECK_CHANGE". In
// click-report mode the check box does not toggle and a click is reported as
// "NID_ITEM_CHECKBOX_CLICKED". When the list's skin gives it a fourth look, the bitmaps of that
// look's parts become the rows' bitmaps, repeating down the list, and the check boxes turn
// passive (icons mode). The tree view and the popup menu build on it.
//
// The checked flag and bitmap of each row live beside the list box's own entry record, in a
// vector kept in step through the record operations (insert, erase, swap), so sorting and
// removal carry them with their rows.
#pragma once

#include <cstdint>
#include <vector>

#include "Device/ZIRurivarov/Controls/CheckedListBoxItem.h"
#include "Device/ZIRurivarov/Controls/ListBox.h"

namespace HY {

// The parameter of the checked list box's notifications: a data object (may be empty) and the
// row. Text: "LIndexedDataParam: Index = <row>, Data = <the data's text, or "(null)">".
class LIndexedDataParam : public virtual LRefCountedObject {
public:
    LIndexedDataParam(const RCPtr<LRefCountedObject>& data, int32_t index) : data(data), index(index) {}
    StringableText ToString() const override;

    RCPtr<LRefCountedObject> data;
    int32_t index;
};

// The same with the check box's value after the click; its text adds " Value = %lf".
class LIndexedDataWithValueParam : public LIndexedDataParam {
public:
    LIndexedDataWithValueParam(const RCPtr<LRefCountedObject>& data, int32_t index, double value)
        : LIndexedDataParam(data, index), value(value)
    {
    }
    StringableText ToString() const override;

    double value;
};

// The checked list box's part of a row's record.
struct LCheckedItemRecord {
    bool checked = false;
    ConstRCPtr<LBitmap> bitmap;
};

class LCheckedListBox : public LListBox {
public:
    explicit LCheckedListBox(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    // --- the rows ------------------------------------------------------------------------------
    // Unchecked: the caller keeps the row below the count.
    virtual LCheckedItemRecord& GetCheckedItemRecord(uint32_t row) { return checks_[row]; }
    // The list box's SetItemCount, then the checked count is worked out again.
    int32_t SetItemCount(uint32_t count) override;
    HRESULT InsertItemRecord(uint32_t index) override;
    // A checked row that goes takes one off the checked count.
    HRESULT EraseItemRecord(uint32_t index) override;
    HRESULT SwapItems(uint32_t a, uint32_t b) override;

    bool IsItemChecked(uint32_t row) const { return row < checks_.size() && checks_[row].checked; }
    // Sets the flag and counts it, then shows it; nothing for a row out of range or a flag that
    // already has the value. Sends nothing.
    void SetItemChecked(uint32_t row, bool checked);
    int32_t GetCheckedCount() const { return checkedCount_; }
    virtual void RecountCheckedItems();

    // The empty bitmap for a row out of range; else the list's item bitmaps repeating down the
    // rows when it has any, else the row's own.
    ConstRCPtr<LBitmap> GetItemBitmap(uint32_t row) const;
    // E_FAIL for a row out of range; stored only while the list has item controls. 0.
    HRESULT SetItemBitmap(uint32_t row, const ConstRCPtr<LBitmap>& bitmap);
    uint32_t GetItemBitmapCount() const { return static_cast<uint32_t>(itemBitmaps_.size()); }
    // Icons mode: the bitmaps of the parts of look 3, in part order, become the item bitmaps
    // and the check boxes turn passive. Initialize does it for a skin with a fourth look; the
    // count of bitmaps taken (nothing happens without that look).
    uint32_t LoadItemBitmapsFromLook();

    // Switches between auto-check and click-report mode, carried to every item control.
    virtual void SetAutoCheck(bool autoCheck);
    bool IsAutoCheck() const { return autoCheck_; }
    void SetCheckBoxesPassive(bool passive);
    bool AreCheckBoxesPassive() const { return passive_; }
    // The size of the first item control's check box, rounded; E_FAIL (16 x 16) without one.
    HRESULT GetCheckBoxSize(int32_t& width, int32_t& height) const;
    // The item control at that place of the pool; empty past its end.
    RCPtr<LCheckedListBoxItem> GetCheckedItemControl(uint32_t position) const;

    // --- LListBox and LControl -------------------------------------------------------------------
    void CreateItemControl() override;
    HRESULT UpdateItemControl(uint32_t index, int32_t& position) override;
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    HRESULT ReleaseInternalReferences() override;
    HRESULT ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor) override;
    void OnChildDetached(const RCPtr<LControl>& child, int32_t index) override;
    int32_t Initialize() override;

protected:
    // Registers the handler of the current mode for the item control's check box (any earlier
    // registration of either mode is dropped first). A derived list that handles the check
    // boxes itself registers its own handlers here instead.
    virtual void RegisterCheckBox(LCheckedListBoxItem& item);
    virtual void UnregisterCheckBox(LCheckedListBoxItem& item);
    // Sends id with an LIndexedDataWithValueParam (no data, the row, the value).
    void Notify(const char16_t* id, int32_t row, double value);

private:
    NHRESULT OnCheckBoxValueChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);
    NHRESULT OnCheckBoxClicked(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);
    // The row whose item control holds the check box; -1 when none of this list.
    int32_t FindCheckBoxRow(const NotificationDistributorRCPtr& sender, RCPtr<LButton>& box) const;
    // Stores the flag, keeping the checked count in step with the flags.
    void StoreChecked(uint32_t row, bool checked);

    RCPtr<LNotificationHandler<LCheckedListBox>> handlers_;
    std::vector<LCheckedItemRecord> checks_;
    bool passive_ = false;
    bool autoCheck_ = true;
    int32_t checkedCount_ = 0;
    std::vector<ConstRCPtr<LBitmap>> itemBitmaps_;
    bool applying_ = false;
};

} // namespace HY
