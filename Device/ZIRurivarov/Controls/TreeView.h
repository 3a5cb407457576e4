// A checked list box whose rows form a tree. Every row keeps the index of its parent row (-1 for
// a top-level row) and rows are stored in depth-first order: each row is followed directly by
// all of its descendants, so the rows that follow a row and have a greater level are exactly
// its descendants. The row's check box is its expander: a checked row is expanded, and a row is
// hidden while any of its ancestors is not checked. Rows are indented by their level
// (LTreeViewItem).
//
// A tree is built by appending rows (InsertItem at the end, SetItemCount) and then giving each
// its parent with SetItemParent. Re-parenting moves a row with its whole subtree so that it
// becomes the last child of its new parent (or the last top-level row), and removing a row
// removes its subtree. Levels and subtree sizes are worked out from the parent indexes and the
// order; nothing is cached.
#pragma once

#include <cstdint>
#include <vector>

#include "Device/ZIRurivarov/Controls/CheckedListBox.h"
#include "Device/ZIRurivarov/Controls/TreeViewItem.h"

namespace HY {

class LTreeView : public LCheckedListBox {
public:
    explicit LTreeView(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    // --- the tree (rows out of range: parent -1, level 0, no descendants, no ancestor) -----
    virtual int32_t GetItemParent(uint32_t row) const;
    // The number of ancestors.
    virtual uint32_t GetItemLevel(uint32_t row) const;
    // The number of rows directly after the row that lie in its subtree.
    virtual uint32_t GetDescendantCount(uint32_t row) const;
    bool HasChildren(uint32_t row) const;
    // True when a lies on b's parent chain (never for a = b).
    bool IsAncestorOf(uint32_t ancestor, uint32_t row) const;
    // Makes the row (with its subtree) the last child of parent, or the last top-level row for
    // a negative parent, expands the parent and returns the row's new index. Returns the row
    // unchanged when it is out of range, row 0, the parent itself, already the parent's child,
    // or when the parent is out of range or inside the row's own subtree.
    virtual int32_t SetItemParent(uint32_t row, int32_t parent);
    // Hides every descendant of the row that has an ancestor that is not checked and shows the
    // others; the row's own flag is left alone.
    virtual void UpdateDescendantVisibility(uint32_t row);
    // Checks (expands) the row: through its check box when an item control shows it in
    // auto-check mode (which reports "NID_ITEM_CHECK_CHANGE"), else quietly.
    void ExpandItem(uint32_t row);
    RCPtr<LTreeViewItem> GetTreeItemControl(uint32_t position) const;

    // --- the rows ----------------------------------------------------------------------------
    // A row inserted before others becomes the previous sibling of the row it lands before
    // (hidden when that row's parents hide it); stored parent indexes follow the rows. At the
    // end it is a collapsed top-level row.
    HRESULT InsertItemRecord(uint32_t index) override;
    // Removes the row and its subtree; E_INVALIDARG out of range.
    HRESULT EraseItemRecord(uint32_t index) override;
    // Exchanges the two records whole, parent indexes included; no other row changes.
    HRESULT SwapItems(uint32_t a, uint32_t b) override;
    // Removes the row with its subtree; E_INVALIDARG out of range, else the new count.
    int32_t RemoveItem(uint32_t index) override;
    // A tree is never sorted: E_NOTIMPL, nothing changes.
    HRESULT SortItems(uint32_t start, uint32_t count) override;

    // --- LCheckedListBox and LControl ------------------------------------------------------
    HRESULT UpdateItemControl(uint32_t index, int32_t& position) override;
    // The list box's width of the row plus its indentation, so that rows as wide as their text
    // leave room for the deepest.
    int32_t GetItemWidth(uint32_t index) const override;
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    HRESULT ReleaseInternalReferences() override;
    void OnIdle() override;
    int32_t Initialize() override;

protected:
    // The indentation the item control was bound with.
    double GetItemControlIndent(uint32_t position) const override;
    void RegisterCheckBox(LCheckedListBoxItem& item) override;
    void UnregisterCheckBox(LCheckedListBoxItem& item) override;

private:
    NHRESULT OnCheckBoxValueChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);
    NHRESULT OnCheckBoxClicked(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);
    NHRESULT OnCheckBox(const NotificationDistributorRCPtr& sender, const char16_t* report);
    // Moves the rows [first, first + count) so that they start at destination (an index of the
    // list without them), keeping every stored parent index pointing at the same row.
    void MoveRows(uint32_t first, uint32_t count, uint32_t destination);
    // True when an ancestor of the row is not checked.
    bool IsCollapsedAbove(uint32_t row) const;

    RCPtr<LNotificationHandler<LTreeView>> handlers_;
    std::vector<int32_t> parents_;
    bool binding_ = false;
    // Scratch of UpdateDescendantVisibility, kept so that a warm tree allocates nothing.
    std::vector<uint8_t> hiddenScratch_;
    std::vector<uint8_t> collapsedScratch_;
};

} // namespace HY
