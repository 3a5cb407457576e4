// The framework's item list: a scroll view that keeps one record per entry and shows them
// through a small pool of item controls cloned from its "templateItem" child. The pool covers
// the visible height and is re-bound to other entries as the list scrolls, so a list of any
// length costs one item control per visible row. Hidden entries take no row. On top of the
// model sit the selection (anchor, caret, selected values), the keyboard, clicks with Shift and
// Ctrl, the drop-down behaviour of combo boxes and menus (hover selects, release activates),
// activation, text matching and sorting.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Device/ZIRurivarov/Controls/ListBoxItem.h"
#include "Device/ZIRurivarov/Controls/ListItems.h"
#include "Device/ZIRurivarov/Controls/ScrollView.h"
#include "Device/ZIRurivarov/Utilities/Storage/Array.h"

namespace HY {

class LStringTable;

// The parameter of "NID_ITEM_HOVER_CONDITION_CHANGE" and "NID_ITEM_LEFT_DRAG_CONDITION_CHANGE":
// the item control's conditions, the entry it shows (-1 none), its look and its hover byte.
class LItemConditionsParam : public LConditionsParam {
public:
    LItemConditionsParam(const LConditionsParam& conditions, int32_t itemIndex, int32_t lookIndex, bool hover)
        : LConditionsParam(conditions.previousConditions, conditions.conditions, conditions.pointX, conditions.pointY),
          itemIndex(itemIndex), lookIndex(lookIndex), hover(hover)
    {
    }

    int32_t itemIndex;
    int32_t lookIndex;
    bool hover;
};

class LListBox : public LScrollView, public IItemListSetter {
public:
    // String ids "ITEM.<n>" of a list box's string table load entry n; larger n are ignored.
    static constexpr uint32_t kMaxStringTableItems = 65536;

    explicit LListBox(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    // --- the model ---------------------------------------------------------------------------
    virtual uint32_t GetItemCount() const { return static_cast<uint32_t>(items_.size()); }
    // Grows with empty records or shrinks from the end; count, or minus the count reached.
    virtual int32_t SetItemCount(uint32_t count);
    using IItemListSetter::SetItems;
    // E_INVALIDARG for no list; else the list's items become the entries, bound once.
    HRESULT SetItems(const RCPtr<LItemList>& items) override;
    virtual bool HasEditableItems() const { return editableItems_; }
    // E_INVALIDARG out of range, else the new count.
    virtual int32_t RemoveItem(uint32_t index);
    // Removes count entries from first on, last first, with one update of the view at the end;
    // E_INVALIDARG when the range is empty or not within the entries, else the new count.
    int32_t RemoveItems(uint32_t first, uint32_t count);
    // 1 when already empty; E_FAIL when an erase failed; else 0.
    virtual HRESULT RemoveAllItems();
    virtual bool SortAllItems();
    // Takes the row height and text margin from a template item control.
    virtual void ApplyItemTemplate(const RCPtr<LListBoxItem>& item);
    // Called before "NID_SELECTION_CHANGE" would be sent.
    virtual void OnSelectionChanged() {}
    // Asked before an activation goes through.
    virtual bool OnItemActivating() { return true; }
    // Position in the pool of the control showing the entry; -1 when none does.
    virtual int32_t GetItemControlIndex(uint32_t index) const;
    // The entry a control of the pool shows; -1 when it is not in the pool or shows none.
    virtual int32_t FindItemControl(const LControl* control) const;
    // E_INVALIDARG out of range; 1 when unchanged; 0.
    virtual HRESULT SetItemHidden(uint32_t index, bool hidden);
    // Sets the hidden flags of the entries from first on (nonzero: hidden) with one update of
    // the view at the end. E_INVALIDARG when the flags reach past the entries; 1 when nothing
    // changed; 0.
    HRESULT SetItemsHidden(uint32_t first, std::span<const uint8_t> hidden);
    bool IsItemHidden(uint32_t index) const { return index < items_.size() && items_[index].hidden; }
    virtual void CreateItemControl();
    // Binds the entry to the control that shows it (position: -1 when none does). 1 when none.
    virtual HRESULT UpdateItemControl(uint32_t index, int32_t& position);
    // The text margin plus the entry's text as drawn in the font of item control 0: its
    // measured width and the inset before it.
    virtual int32_t GetItemWidth(uint32_t index) const;
    // Non-hidden entries times the row height.
    virtual int32_t GetContentHeight() const;
    virtual bool CanSelectItem(uint32_t) const { return true; }
    // Exchanges two records whole, so the selection follows the entries. 0; E_INVALIDARG out of range.
    virtual HRESULT SwapItems(uint32_t a, uint32_t b);
    virtual HRESULT SortItems(uint32_t start, uint32_t count);
    virtual LListItemRecord& GetItemRecord(uint32_t index) { return items_[index]; }
    const LListItemRecord& GetItemRecord(uint32_t index) const { return items_[index]; }
    virtual HRESULT InsertItemRecord(uint32_t index);
    virtual HRESULT EraseItemRecord(uint32_t index);

    // The entry's index after insertion (auto sort may move it); -1 when it is gone.
    int32_t InsertItem(uint32_t index, const RCPtr<LTaggableObject>& item);
    // Out of range: 0 and nothing changes.
    HRESULT SetItem(uint32_t index, const RCPtr<LTaggableObject>& item);
    HRESULT SetItemRecord(uint32_t index, const RCPtr<LTaggableObject>& item, double value, bool alternate,
                          bool separator);
    bool SetItemAlternate(uint32_t index, bool alternate);
    bool SetItemSeparator(uint32_t index, bool separator);
    RCPtr<LTaggableObject> GetItem(uint32_t index) const;
    double GetItemValue(uint32_t index) const { return index < items_.size() ? items_[index].value : 0.0; }
    bool IsItemAlternate(uint32_t index) const { return index < items_.size() && items_[index].alternateLook; }
    // The entry's text (its item's ToString; empty without item).
    WideString GetItemText(uint32_t index) const;

    // --- the pool ------------------------------------------------------------------------------
    uint32_t GetItemControlCount() const { return static_cast<uint32_t>(pool_.size()); }
    RCPtr<LListBoxItem> GetItemControl(uint32_t position) const;
    int32_t GetItemIndexOfControl(const RCPtr<LListBoxItem>& control) const;
    // The entry under a point in the list box's coordinates; -1 when none.
    int32_t HitTestItem(const PointL& point) const;
    RectD GetItemRect(uint32_t index) const;
    HRESULT SetItemHover(uint32_t index, bool hover);
    HRESULT SetItemControlLook(uint32_t index, uint32_t look);
    // Scrolls so that the entry is in view. E_INVALIDARG out of range; 1 when nothing could move.
    HRESULT EnsureItemVisible(uint32_t index);
    int32_t GetHeightForRows(int32_t height) const;
    void SnapHeightToRows();
    HRESULT FitHeightToContent(int32_t height);
    static HRESULT FitWidth(LControl& control, double width);
    void SetDropDownMode(bool dropDown);
    bool IsDropDownMode() const { return dropDownMode_; }
    HRESULT SetWidestItemWidth(int32_t width);
    HRESULT RecomputeWidestItem();
    int32_t GetWidestItemWidth() const { return widestItem_; }
    HRESULT UpdateClientExtent();
    HRESULT FillItemControls();
    HRESULT RefreshItemControls(uint32_t from);
    HRESULT RefreshItem(uint32_t index);
    HRESULT LoadItemsFromStringTable(const RCPtr<LStringTable>& table);
    int32_t GetFullyVisibleItemControlCount() const;
    // Non-hidden entries before the index (clamped to the count).
    uint32_t CountShownItemsBefore(uint32_t index) const;
    double GetItemControlBottom(uint32_t position) const;
    uint32_t GetFirstVisibleItem() const { return firstVisible_; }
    int32_t GetRowHeight() const { return rowHeight_; }
    int32_t GetTextMargin() const { return textMargin_; }
    const RCPtr<LControlDescriptor>& GetTemplateDescriptor() const { return templateDescriptor_; }

    // --- selection and input (ListBoxSelection.cpp) -------------------------------------------
    // Selects first..last (last < 0: first alone); exclusive deselects the rest. first, or
    // E_INVALIDARG when first is out of range.
    int32_t SelectRange(uint32_t first, int32_t last, bool exclusive);
    // 1 when out of range or not selected; else 0.
    HRESULT DeselectItem(uint32_t index);
    void ClearSelection();
    // Stores a value, keeping the selected count, without notification. 0.
    HRESULT SetItemValue(uint32_t index, double value);
    bool IsItemSelected(uint32_t index) const { return index < items_.size() && items_[index].IsSelected(); }
    // Ascending; the list box's own array, overwritten by the next call.
    const Array<uint32_t>& GetSelectedIndexes();
    int32_t GetSelectedCount() const { return selectedCount_; }
    void ActivateItem(uint32_t index);
    // The highest entry whose whole text equals the text; -1 when none.
    int32_t FindItemByText(const WideString& text, bool caseSensitive) const;
    // The next entry after start (wrapping, start last) whose text equals the text, selected
    // alone; -1 when none.
    int32_t SelectNextMatchingItem(const WideString& text, int32_t start, bool caseSensitive);
    int32_t GetAnchor() const { return anchor_; }
    int32_t GetCaret() const { return caret_; }
    // Puts anchor and caret where another view of the same selection has them (an entry, or -1:
    // anything out of range counts as -1); the selected entries stay as they are.
    void SetSelectionEnds(int32_t anchor, int32_t caret)
    {
        const auto inRange = [this](int32_t end) { return end >= 0 && static_cast<uint32_t>(end) < GetItemCount() ? end : -1; };
        anchor_ = inRange(anchor);
        caret_ = inRange(caret);
    }
    void SetMultipleSelection(bool multiple) { multipleSelection_ = multiple; }
    bool IsMultipleSelection() const { return multipleSelection_; }
    // 1: clicks honour Shift and Ctrl; any other mode: every click toggles.
    void SetClickMode(int32_t mode) { clickMode_ = mode; }
    int32_t GetClickMode() const { return clickMode_; }
    void SetAutoSort(bool autoSort) { autoSort_ = autoSort; }

    // --- LControl and LScrollView ----------------------------------------------------------------
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    HRESULT ReleaseInternalReferences() override;
    void UpdateScrollExtent() override;
    HRESULT OnScrollOffsetChanged(const PointD& oldOffset, const PointD& newOffset) override;
    bool IsChildInClientExtent(const RCPtr<LControl>& child) override;
    void OnConditionsChanged(const RCPtr<LConditionsParam>& param) override;
    void OnChildDetached(const RCPtr<LControl>& child, int32_t index) override;
    HRESULT ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor) override;
    HRESULT OnMouseUp(const RCPtr<LMouseButtonParam>& param) override;
    HRESULT OnMouseMove(const RCPtr<LPointWithModifiersParam>& param) override;
    void SetScaleUniform(float oldScale, float newScale) override;
    // The keyboard table: arrows, pages, Home, End and Enter. 0 handled, 1 not.
    HRESULT HandleKey(const RCPtr<LKeyParam>& key) override;
    int32_t Initialize() override;
    HRESULT CreateChildFromTemplate(const RCPtr<LControl>& existing,
                                    const RCPtr<LControlDescriptor>& descriptor) override;
    void OnScrollBarShown(int32_t axis) override;

protected:
    // The item at pool position k: the k-th non-hidden entry from the first visible one; the
    // count when there is none.
    uint32_t ItemAtPosition(uint32_t position) const;
    // The index of the n-th non-hidden entry (0-based); the count when there are fewer.
    uint32_t NthShownItem(uint32_t n) const;
    uint32_t GetShownItemCount() const { return static_cast<uint32_t>(items_.size()) - hiddenCount_; }
    // The shown-entry counts change with hidden flags, insertions, removals and swaps.
    void ShownCountsChanged() { prefixValid_ = false; }
    // How far right of the place the list gives its rows the item control at that position of
    // the pool stands; none in a list box (the tree view indents its rows).
    virtual double GetItemControlIndent(uint32_t) const { return 0.0; }

private:
    friend class LListBoxItem;
    // Item-control handlers.
    NHRESULT OnItemMouseDown(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);
    NHRESULT OnItemMouseUp(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);
    NHRESULT OnItemHoverChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);
    NHRESULT OnItemLeftDragChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);
    NHRESULT OnItemEdited(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);
    void RegisterItemHandlers(const RCPtr<LListBoxItem>& item);
    // Ends the list box's registrations with a control that leaves the pool.
    void UnregisterItemHandlers(LListBoxItem& item);
    void SendItemConditions(const char16_t* id, LListBoxItem& item);
    void SelectByClick(LListBoxItem& item, const LMouseButtonParam& param);
    void HandleRightClick(LListBoxItem& item, const LMouseButtonParam& param);
    // After a selection scrolled the list, the press goes on in the control that now shows it.
    void HandPressOn(uint32_t item, LListBoxItem& pressed, int32_t button, const LMouseButtonParam& param);
    void NotifySelectionChange();
    void Notify(const char16_t* id, const ConstRCPtr<LRefCountedObject>& parameter = {});
    void PassKeyToBar(const RCPtr<LScrollbar>& bar, const RCPtr<LKeyParam>& key);
    bool TemplateGrowsWithText() const;
    void EnsureShownCounts() const;
    void NoteHiddenChange(bool hiddenBefore, bool hiddenAfter);
    // After entries went, were hidden or shown: the first visible entry becomes a shown one (its
    // nearest shown neighbour, the one before first), no later than the last top row, and the
    // offset is put on its row.
    void SettleView();

    RCPtr<LNotificationHandler<LListBox>> handlers_;
    int32_t textMargin_ = 0;
    int32_t widestItem_ = 0;
    RCPtr<LControlDescriptor> templateDescriptor_;
    std::vector<LListItemRecord> items_;
    std::vector<RCPtr<LListBoxItem>> pool_;
    int32_t anchor_ = -1;
    int32_t caret_ = -1;
    bool multipleSelection_ = false;
    int32_t clickMode_ = 1;
    int32_t pressIndex_ = -1;
    bool dropDownMode_ = false;
    bool autoSort_ = false;
    int32_t rowHeight_ = 14;
    Array<uint32_t> selectedScratch_;
    int32_t selectedCount_ = 0;
    int32_t itemZOrder_ = 1;
    uint32_t firstVisible_ = 0;
    bool filling_ = false;
    bool applyingDescriptor_ = false;
    bool templateApplied_ = false;
    bool loading_ = false;
    bool editableItems_ = false;
    bool quietBinding_ = false;
    // Hidden entries, and the number of shown entries before each index (count + 1 values),
    // rebuilt on the first use after a change while any entry is hidden.
    uint32_t hiddenCount_ = 0;
    mutable std::vector<uint32_t> shownBefore_;
    mutable bool prefixValid_ = false;
};

} // namespace HY
