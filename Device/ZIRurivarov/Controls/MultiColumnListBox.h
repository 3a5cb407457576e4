// The framework's table: side-by-side list boxes, one per column ("listboxNoScroll1", ...), with
// optional header buttons ("buttonColumnHeader1", ...) above them. Row r is entry r of every
// column; rows are inserted, replaced and removed in all columns together, and selection, hover
// and vertical scrolling in one column are carried to the others. A header click sorts every
// row by that column's text, ascending and descending in turn. The table is the scroll view:
// its columns do not scroll by themselves but follow its vertical offset. The first column
// holds the table's focus, so that the arrow keys move the selection; a click on a cell with an
// editor edits that cell.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/Controls/Button.h"
#include "Device/ZIRurivarov/Controls/ListBox.h"
#include "Device/ZIRurivarov/Controls/Panel.h"
#include "Device/ZIRurivarov/Utilities/Storage/Array.h"
#include "Device/ZIRurivarov/Utilities/Storage/Buffer.h"
#include "Device/ZIRurivarov/Utilities/Storage/Pair.h"
#include "Device/ZIRurivarov/Utilities/Storage/RCPtrArray.h"

namespace HY {

class LMultiColumnListBox : public LPanel {
public:
    explicit LMultiColumnListBox(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    // The decimal text of an index: the text of a (column, row) pair.
    static WideString SIndexToString(const int& index);

    // --- rows and cells (the first column gives the row count) --------------------------------
    // One item object per column. E_INVALIDARG for a row past the count or a wrong item count.
    HRESULT InsertRow(uint32_t row, const RCPtrArray<LTaggableObject>& items);
    // E_INVALIDARG for a row not below the count or a wrong item count; no extent update.
    HRESULT SetRow(uint32_t row, const RCPtrArray<LTaggableObject>& items);
    // E_INVALIDARG for a row not below the count; else the new row count.
    int32_t RemoveRow(uint32_t row);
    // True when no column failed.
    bool RemoveAllItems();
    // The result of the last column's SetItemCount.
    int32_t SetRowCount(uint32_t count);
    int32_t GetItemCount() const;
    // An empty pointer for a column or row out of range.
    RCPtr<LTaggableObject> GetItem(uint32_t column, uint32_t row) const;
    WideString GetItemText(uint32_t column, uint32_t row) const;
    // The highest row of the column whose text equals the text; -1 for none or a bad column.
    int32_t FindItemByText(const WideString& text, uint32_t column, bool caseSensitive) const;
    int32_t SelectRange(uint32_t first, int32_t last, bool exclusive);
    bool SetItemAlternate(uint32_t row, bool alternate);
    // The first column's caret while it is below the row count, else -1.
    int32_t GetSelectedIndex() const;
    // The first column's selected rows (its own array, overwritten by the next call).
    const Array<uint32_t>& GetSelectedIndexes();
    // E_INVALIDARG for a column without header; else 0.
    HRESULT SetColumnHeaderText(uint32_t column, const WideString& text);
    // Sets the column's direction (true: ascending) and sorts by it. E_INVALIDARG for no column.
    HRESULT SortByColumn(uint32_t column, bool ascending);
    // Sorts every row by the column's text in the column's direction, then flips the direction.
    // Selection and stripes follow their rows; no "NID_SELECTION_CHANGE" results. 0, or
    // E_INVALIDARG for a column that does not exist.
    HRESULT PerformSort(uint32_t column);
    // Widens the column to its widest entry, to at most maximum pixels and never narrower than
    // its layout describes; its header takes the same width and the columns and headers to its
    // right move by as much (one whose right edge follows the table's gets narrower). Called
    // again, it fits from the described widths anew. E_INVALIDARG for no such column; else 0.
    HRESULT FitColumnToEntries(uint32_t column, double maximum);
    // The pool position of the controls showing the row; -1 when none or without columns.
    virtual int32_t GetItemControlIndex(uint32_t row) const;
    // Right edge of the last column by the first column's content height. 1 when unchanged,
    // else 0 after the bars followed and "NID_CLIENT_EXTENT_CHANGE" went out.
    int32_t UpdateClientExtent();

    uint32_t GetColumnCount() const { return columns_.GetCount(); }
    const RCPtr<LListBox>& GetColumn(uint32_t column) const { return columns_[column]; }
    uint32_t GetHeaderCount() const { return headers_.GetCount(); }
    const RCPtr<LButton>& GetHeader(uint32_t column) const { return headers_[column]; }
    // True when the next sort by the column is ascending (false for no column).
    bool IsSortAscending(uint32_t column) const { return column < directions_.GetCount() && directions_[column]; }
    int32_t GetLastSortedColumn() const { return lastSortedColumn_; }

    // --- LControl, LScrollView and LPanel -------------------------------------------------------
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    HRESULT ReleaseInternalReferences() override;
    HRESULT OnScrollOffsetChanged(const PointD& oldOffset, const PointD& newOffset) override;
    bool IsChildInClientExtent(const RCPtr<LControl>& child) override;
    // The area the rows scroll in: the first column's place and height, the table's width less
    // the vertical bar's.
    RectD GetClientExtent() const override;
    int32_t Initialize() override;
    HRESULT UpdateLayout() override;

private:
    NHRESULT OnColumnSelectionChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);
    NHRESULT OnColumnHoverChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);
    NHRESULT OnColumnItemNotification(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);
    NHRESULT OnColumnItemControlCreated(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);
    NHRESULT OnFirstColumnScroll(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);
    NHRESULT OnFirstColumnExtentChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);
    NHRESULT OnItemControlMouseDown(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);
    NHRESULT OnHeaderClick(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);

    // The column's index, searched from the last (or the first) column; -1 for no column.
    int32_t FindColumn(const LNotificationDistributor* sender, bool fromLast) const;
    void RegisterItemControl(LListBoxItem& item);
    void ApplyColumnSizeLimits();
    void Notify(const char16_t* id, const ConstRCPtr<LRefCountedObject>& parameter = {});

    RCPtr<LNotificationHandler<LMultiColumnListBox>> handlers_;
    RCPtrArray<LListBox> columns_;
    RCPtrArray<LButton> headers_;
    ArrayBuffer<bool> directions_;
    int32_t lastSortedColumn_ = -1;
    // While a sort moves the rows, the columns' selection changes are not carried or announced.
    bool sorting_ = false;
    Array<uint32_t> noSelection_;
};

// The parameter of the table's item notifications: key = column, value = row (-1 when unknown).
using LMultiColumnCell = LPair<int, int, &LMultiColumnListBox::SIndexToString, LTaggableObject>;

} // namespace HY
