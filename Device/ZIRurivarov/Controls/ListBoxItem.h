// The control that shows one entry of a list box. The list box binds entry records to a small
// pool of these as it scrolls; the item keeps a copy of the record it shows, picks one of
// fourteen looks from the record (selected, alternate, separator) and its own conditions
// (enabled, hover, pressed), shows the entry's text, and, when its skin gives it a child named
// "editable", lets the user edit the entry in place through that child.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/ControlBase/Control.h"
#include "Device/ZIRurivarov/Controls/ListItems.h"
#include "Device/ZIRurivarov/Notification/NotificationHandler.h"

namespace HY {

class LListBox;

// What an in-place editor tells the item that edits through it. A child "editable" that does
// not implement it is a text editor: the item puts the text in with SetText, reads it back with
// GetText, and the edit ends with its "NID_TEXTBOX_VALIDATED". The other kinds implement this.
class IListItemEditor {
public:
    enum class Kind : int32_t {
        kText = 0,    // ends with "NID_TEXTBOX_VALIDATED"
        kChoice = 1,  // a combo box: ends with "NID_SELECTION_CHANGE"
        kNumeric = 2, // a numeric up-down: its value mapping holds the number; ends with "NID_VALUE_CHANGE"
    };
    virtual Kind GetItemEditorKind() const = 0;

    // Numeric editors: the decimals shown and accepted (a negative count is ignored), and the
    // amount one step adds.
    virtual int32_t GetEditorDecimalPlaces() const { return 0; }
    virtual void SetEditorDecimalPlaces(int32_t) {}
    virtual void SetEditorStep(double) {}

    // Choice editors: the list of choices shown, its selected index (-1 none), and loading a
    // list of choices, which then selects the choice whose text equals the list's own text.
    virtual LListBox* GetEditorChoiceList() const { return nullptr; }
    virtual int32_t GetEditorSelectedIndex() const { return -1; }
    virtual void SetEditorSelectedIndex(int32_t) {}
    virtual HRESULT SetEditorChoices(const RCPtr<LItemList>&) { return E_NOTIMPL; }

protected:
    ~IListItemEditor() = default;
};

class LListBoxItem : public LControl {
public:
    // The look list of an item skin, by index.
    enum LookIndex : uint32_t {
        kLookUnselected = 0,
        kLookUnselectedHover = 1,
        kLookUnselectedPressed = 2,
        kLookUnselectedAlt = 3,
        kLookUnselectedAltHover = 4,
        kLookUnselectedAltPressed = 5,
        kLookUnselectedDisabled = 6,
        kLookSelected = 7,
        kLookSelectedHover = 8,
        kLookSelectedPressed = 9,
        kLookSelectedAlt = 10,
        kLookSelectedAltHover = 11,
        kLookSelectedAltPressed = 12,
        kLookSelectedDisabled = 13, // also every separator
        kItemLookCount = 14,
    };

    explicit LListBoxItem(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    // Binds a record: the item keeps a copy, takes its value and shows its text (refresh: the
    // layout follows the text, and a changed look re-lays the item out). 0.
    virtual HRESULT SetItemData(const LListItemRecord& record, bool refresh);
    // The look for the record and the conditions now (0..13).
    virtual uint32_t GetLookIndex() const;
    // The editor's validation ended an edit: "NID_ITEM_EDITED" with the edited text. 1.
    virtual NHRESULT EndEdit(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    // Puts the text into the editor without the editor reporting it; E_FAIL without an editor.
    virtual HRESULT CommitEditText(const WideString& text);

    // Empty for a separator or a record without item, else the item's text.
    WideString GetItemText() const;
    // The width with no text and the height with the measuring text "{WXyg|}" (14 and E_FAIL
    // when that height is not positive).
    HRESULT MeasureItemMetrics(int32_t& textMargin, int32_t& rowHeight);
    // The height the item has as a separator.
    double GetSeparatorHeight();
    // 1 when unchanged, else rebinds the record copy with the flag.
    HRESULT SetSeparatorState(bool separator);
    bool HasComboEditor() const { return editor_ && editorKind_ == IListItemEditor::Kind::kChoice; }
    bool HasEditor() const { return static_cast<bool>(editor_); }
    const RCPtr<LControl>& GetEditor() const { return editor_; }
    IListItemEditor::Kind GetEditorKind() const { return editorKind_; }
    // Enabled unless a separator or without item, the look for the state, then a repaint.
    void UpdateItemState();
    // Whether the item control is enabled for its record: not a separator, with an item.
    virtual bool IsRecordEnabled() const { return !record_.disabledLook && static_cast<bool>(record_.item); }
    // "LIST_ITEM_" parameters of the list box, prefix removed, applied to a numeric editor: 0, or
    // 1 without a table.
    HRESULT ApplyEditorCreateParams(const RCPtr<LCreateParamTable>& params, LControl& numericEditor);
    const LListItemRecord& GetRecord() const { return record_; }
    void SetDropDownMode(bool dropDown) { dropDownMode_ = dropDown; }
    bool IsDropDownMode() const { return dropDownMode_; }
    // The id of the notification with which the editor ends an edit.
    const char16_t* GetEditEndNotification() const;

    // --- LControl ---------------------------------------------------------------------------
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    HRESULT ReleaseInternalReferences() override;
    // The text comes from the record: E_FAIL.
    HRESULT SetText(const WideString& text) override;
    // The whole text while the row cuts it (a long value in a narrow column), else the item's
    // tooltip text (none: the list box's tooltip shows).
    WideString GetToolTipText() const override;
    void OnValueChanged() override;
    void OnConditionsChanged(const RCPtr<LConditionsParam>& param) override;
    void OnChildDetached(const RCPtr<LControl>&, int32_t) override {}
    // "LB_ITEM_UNSELECTED" ... "LB_ITEM_SELECTED_DISABLED".
    WideString GetLookName(uint32_t index) const override;
    // Enter and Escape coming up from the editor end the edit: the item takes the focus back.
    HRESULT DispatchKey(const RCPtr<LKeyParam>& key) override;
    // Tab from an item whose next sibling in that direction would wrap around leaves the list.
    HRESULT HandleKey(const RCPtr<LKeyParam>& key) override;
    // Reads the list box's "LIST_ITEM_" parameters for a numeric editor; not its own.
    void ApplyCreateParams() override;
    // Finds the editor, registers for its end of edit and hides it.
    HRESULT UpdateLayout() override;
    // In drop-down mode the list box tracks the press; an item with an editor and the focus
    // takes the focus anew so that the editor can show again.
    HRESULT BeginMouseTracking(int32_t button, int32_t x, int32_t y) override;

private:
    LListBox* GetListBox() const;

    RCPtr<LNotificationHandler<LListBoxItem>> handlers_;
    bool dropDownMode_ = false;
    RCPtr<LControl> editor_;
    IListItemEditor::Kind editorKind_ = IListItemEditor::Kind::kText;
    bool choicesPending_ = false;
    LListItemRecord record_;
};

} // namespace HY
