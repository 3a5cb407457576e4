// The combo box: a drop-down control whose drop-down is its "listBox" child, and which may
// carry a "textBox" child that makes it editable. It shows the text of the selected item as its
// own text, keeps the selected index, selects items by their text, forwards its text box's
// notifications as its own, and serves a list box item as its in-place choice editor. The panel's
// sample-rate, buffer-size and clock-source choices are combo boxes.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/Controls/DropDownControl.h"
#include "Device/ZIRurivarov/Controls/ListBox.h"
#include "Device/ZIRurivarov/Controls/ListBoxItem.h"
#include "Device/ZIRurivarov/Controls/ListItems.h"
#include "Device/ZIRurivarov/Notification/NotificationHandler.h"

namespace HY {

class LTextBox;

class LComboBox : public LDropDownControl, public IItemListSetter, public IListItemEditor {
public:
    // The looks of a combo box class, by index.
    enum LookIndex : uint32_t {
        kLookClosed = 0,
        kLookClosedFocused = 1,
        kLookClosedHover = 2,
        kLookClosedHoverFocused = 3,
        kLookOpenFocused = 4,
        kLookOpenHoverFocused = 5,
        kLookDisabled = 6,
        kComboLookCount = 7,
    };

    explicit LComboBox(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    // --- the drop-down ----------------------------------------------------------------------
    bool IsDropDownOpen() const override;
    // Opening sends "NID_DROPDOWN_OPENING", chooses the side, sizes the list to its rows within
    // the room on that side, selects the item showing the combo box's text and gives the list the
    // focus; a press that opened it goes on in the list. E_FAIL without a list box.
    HRESULT SetDropDownOpen(bool open) override;
    RCPtr<LControl> GetDropDownControl() const override;
    // The list's margins plus as many rows as it has entries, within whole rows of the space and
    // the skin's maximum height.
    int32_t GetDropDownHeight(float space) override;

    // --- the items and the selection ----------------------------------------------------------
    LListBox* GetListBox() const;
    LTextBox* GetTextBox() const;
    bool IsEditable() const { return GetTextBox() != nullptr; }
    int32_t GetSelectedIndex() const { return selectedIndex_; }
    // The list box's entry; the shared empty reference without one.
    RCPtr<LTaggableObject> GetItem(int32_t index) const;
    // The index of the new last item; E_INVALIDARG when no item could be made, E_FAIL without a list.
    int32_t AddItem(const WideString& text);
    // The index the list placed the item at; the selection stays on the same item, and an item
    // showing the combo box's text is selected when nothing is.
    int32_t InsertItem(int32_t index, const RCPtr<LTaggableObject>& item);
    HRESULT SetItemText(int32_t index, const WideString& text);
    virtual HRESULT SetItemCount(int32_t count);
    using IItemListSetter::SetItems;
    // The list takes the items; the item whose text equals the collection's own text is selected.
    HRESULT SetItems(const RCPtr<LItemList>& items) override;
    // Selects the item and shows its text; "NID_SELECTION_CHANGE" when the index changed. A
    // negative index deselects quietly and keeps the text. The selected index after the call.
    virtual int32_t SetSelectedIndex(int32_t index);
    // The look for the state: 0..3 closed (hover, focus), 4..5 open, 6 disabled. 0.
    virtual HRESULT UpdateLook();
    HRESULT SetReadOnly(bool readOnly);
    // When set, a typed or given text that matches no item is added and selected.
    void SetAddTypedText(bool add) { addTypedText_ = add; }
    int32_t GetInitialSelectedIndex() const { return initialSelectedIndex_; }
    const PointD& GetPressPoint() const { return pressPoint_; }

    // --- IListItemEditor ------------------------------------------------------------------------
    Kind GetItemEditorKind() const override { return Kind::kChoice; }
    LListBox* GetEditorChoiceList() const override { return GetListBox(); }
    int32_t GetEditorSelectedIndex() const override { return selectedIndex_; }
    void SetEditorSelectedIndex(int32_t index) override { SetSelectedIndex(index); }
    HRESULT SetEditorChoices(const RCPtr<LItemList>& choices) override { return SetItems(choices); }

    // --- LControl ---------------------------------------------------------------------------
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    HRESULT ReleaseInternalReferences() override;
    // Shows the item matching the text (any letter case) with the item's own text; 1 unchanged.
    HRESULT SetText(const WideString& text) override;
    void OnConditionsChanged(const RCPtr<LConditionsParam>& param) override;
    // "COMBO_CLOSED" ... "COMBO_DISABLED".
    WideString GetLookName(uint32_t index) const override;
    // Down and Enter open a closed combo box, Escape closes an open one: 0; else 1.
    HRESULT HandleKey(const RCPtr<LKeyParam>& key) override;
    // Keys the open list passes up: Escape closes; nothing goes on to siblings or hot keys.
    HRESULT DispatchKey(const RCPtr<LKeyParam>& key) override;
    int32_t Initialize() override;
    // "INITIAL_SELECTED_INDEX".
    void ApplyCreateParams() override;
    // Closes, and gives the list the combo box's width and one row as its least size.
    HRESULT UpdateLayout() override;

private:
    NHRESULT OnListShowingChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);
    NHRESULT OnListItemActivated(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);
    NHRESULT OnListMouseUp(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);
    NHRESULT OnTextBoxForward(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);
    NHRESULT OnTextBoxValidated(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);
    NHRESULT OnTextBoxFocusChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);
    // Selects the next item matching the text (any case) and, with the add-typed-text flag,
    // adds a non-empty text nothing matches.
    void SelectTypedText(const WideString& text);
    void Notify(const char16_t* id, const ConstRCPtr<LRefCountedObject>& parameter = {});

    RCPtr<LNotificationHandler<LComboBox>> handlers_;
    RCPtr<LListBox> listBox_;
    int32_t selectedIndex_ = -1;
    int32_t initialSelectedIndex_ = 0;
    PointD pressPoint_{};
    bool addTypedText_ = false;
};

} // namespace HY
