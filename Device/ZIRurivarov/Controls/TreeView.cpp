#include "Device/ZIRurivarov/Controls/TreeView.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <span>

#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"

namespace HY {

namespace {

constexpr const char16_t* kValueChange = u"NID_VALUE_CHANGE";
constexpr const char16_t* kLeftClick = u"NID_LEFT_CLICK";

} // namespace

LTreeView::LTreeView(const RCPtr<LControl>& parent, const WideString& name) : LCheckedListBox(parent, name) {}

// --- the tree -----------------------------------------------------------------------------------

int32_t LTreeView::GetItemParent(uint32_t row) const
{
    if (row >= parents_.size())
        return -1;
    // A parent lies before its row; a stored index that does not is no parent.
    const int32_t parent = parents_[row];
    return parent >= 0 && static_cast<uint32_t>(parent) < row ? parent : -1;
}

uint32_t LTreeView::GetItemLevel(uint32_t row) const
{
    uint32_t level = 0;
    for (int32_t p = GetItemParent(row); p >= 0; p = GetItemParent(static_cast<uint32_t>(p)))
        ++level;
    return level;
}

uint32_t LTreeView::GetDescendantCount(uint32_t row) const
{
    if (row >= parents_.size())
        return 0;
    // In depth-first order the subtree ends at the first row whose parent lies before the row.
    uint32_t end = row + 1;
    while (end < parents_.size() && GetItemParent(end) >= static_cast<int32_t>(row))
        ++end;
    return end - row - 1;
}

bool LTreeView::HasChildren(uint32_t row) const
{
    return row + 1 < parents_.size() && GetItemParent(row + 1) == static_cast<int32_t>(row);
}

bool LTreeView::IsAncestorOf(uint32_t ancestor, uint32_t row) const
{
    if (ancestor >= parents_.size() || row >= parents_.size())
        return false;
    for (int32_t p = GetItemParent(row); p >= static_cast<int32_t>(ancestor); p = GetItemParent(static_cast<uint32_t>(p))) {
        if (p == static_cast<int32_t>(ancestor))
            return true;
    }
    return false;
}

bool LTreeView::IsCollapsedAbove(uint32_t row) const
{
    for (int32_t p = GetItemParent(row); p >= 0; p = GetItemParent(static_cast<uint32_t>(p))) {
        if (!IsItemChecked(static_cast<uint32_t>(p)))
            return true;
    }
    return false;
}

void LTreeView::UpdateDescendantVisibility(uint32_t row)
{
    if (row >= parents_.size())
        return;
    RCPtr<LControl> self(this);
    // collapsed[k]: row + k hides its subtree, by itself or through an ancestor. A row is a
    // descendant when its parent is the row or a descendant; the first one that is not ends the
    // subtree.
    collapsedScratch_.clear();
    hiddenScratch_.clear();
    collapsedScratch_.push_back(!IsItemChecked(row) || IsCollapsedAbove(row) ? 1 : 0);
    for (uint32_t i = row + 1; i < parents_.size(); ++i) {
        const int32_t p = GetItemParent(i);
        if (p < static_cast<int32_t>(row))
            break;
        const uint8_t hidden = collapsedScratch_[static_cast<uint32_t>(p) - row];
        hiddenScratch_.push_back(hidden);
        collapsedScratch_.push_back(hidden != 0 || !IsItemChecked(i) ? 1 : 0);
    }
    if (!hiddenScratch_.empty())
        SetItemsHidden(row + 1, std::span<const uint8_t>(hiddenScratch_));
}

void LTreeView::ExpandItem(uint32_t row)
{
    if (row >= parents_.size())
        return;
    RCPtr<LControl> self(this);
    const int32_t position = GetItemControlIndex(row);
    const RCPtr<LTreeViewItem> item = position >= 0 ? GetTreeItemControl(static_cast<uint32_t>(position)) : RCPtr<LTreeViewItem>();
    const RCPtr<LButton> box = item ? item->GetCheckBox() : RCPtr<LButton>();
    if (box && IsAutoCheck() && !IsItemChecked(row)) {
        // The check box's own change does the rest, as a click would.
        box->SetValue(1.0);
        if (IsItemChecked(row))
            return;
    }
    SetItemChecked(row, true);
    UpdateDescendantVisibility(row);
}

void LTreeView::MoveRows(uint32_t first, uint32_t count, uint32_t destination)
{
    // Rotate [lo, hi) at mid with three reversals of whole records.
    const uint32_t lo = std::min(first, destination);
    const uint32_t hi = std::max(first, destination) + count;
    const uint32_t mid = destination < first ? first : first + count;
    const auto reverse = [this](uint32_t a, uint32_t b) {
        while (a + 1 < b)
            SwapItems(a++, --b);
    };
    reverse(lo, mid);
    reverse(mid, hi);
    reverse(lo, hi);
    // The records moved with their stored parents; every index into [lo, hi) moves with its row.
    const auto moved = [&](int32_t index) {
        if (index < static_cast<int32_t>(lo) || index >= static_cast<int32_t>(hi))
            return index;
        const uint32_t i = static_cast<uint32_t>(index);
        return static_cast<int32_t>(i < mid ? i + (hi - mid) : i - (mid - lo));
    };
    for (uint32_t i = lo; i < parents_.size(); ++i)
        parents_[i] = moved(parents_[i]);
}

int32_t LTreeView::SetItemParent(uint32_t row, int32_t parent)
{
    const uint32_t count = GetItemCount();
    if (row >= count || row == 0 || static_cast<int64_t>(row) == parent)
        return static_cast<int32_t>(row);
    const int32_t p = parent < 0 ? -1 : parent;
    if (p >= static_cast<int32_t>(count) || GetItemParent(row) == p)
        return static_cast<int32_t>(row);
    const uint32_t size = 1 + GetDescendantCount(row);
    if (p >= 0 && static_cast<uint32_t>(p) > row && static_cast<uint32_t>(p) < row + size)
        return static_cast<int32_t>(row); // not under its own subtree
    RCPtr<LControl> self(this);
    // Where the subtree starts once it is the parent's last child, counted without it. When
    // that is where it is, only the link changes; anything else would cut another row's
    // subtree in two, so the rows move.
    uint32_t destination = count - size;
    if (p >= 0) {
        const uint32_t q = static_cast<uint32_t>(p);
        const uint32_t parentEnd = q + 1 + GetDescendantCount(q);
        destination = row < q || row < parentEnd ? parentEnd - size : parentEnd;
    }
    uint32_t moved = row;
    uint32_t newParent = static_cast<uint32_t>(p);
    if (destination != row) {
        MoveRows(row, size, destination);
        moved = destination;
        if (p >= 0 && static_cast<uint32_t>(p) > row)
            newParent -= size;
    }
    parents_[moved] = p < 0 ? -1 : static_cast<int32_t>(newParent);
    // Deeper rows need more room; a row that moved up leaves the widest as it was.
    int32_t widest = GetWidestItemWidth();
    for (uint32_t i = moved; i < moved + size; ++i)
        widest = std::max(widest, GetItemWidth(i));
    if (widest > GetWidestItemWidth())
        SetWidestItemWidth(widest);
    if (p >= 0) {
        ExpandItem(newParent);
        UpdateDescendantVisibility(newParent);
    } else {
        SetItemHidden(moved, false);
        UpdateDescendantVisibility(moved);
    }
    // The old parent may have lost its last child and the new one gained one: bind the view again.
    RefreshItemControls(GetFirstVisibleItem());
    return static_cast<int32_t>(moved);
}

RCPtr<LTreeViewItem> LTreeView::GetTreeItemControl(uint32_t position) const
{
    if (position >= GetItemControlCount())
        return {};
    return RCPtr<LTreeViewItem>(dynamic_cast<LTreeViewItem*>(GetItemControl(position).Get()));
}

// --- the rows -------------------------------------------------------------------------------

HRESULT LTreeView::InsertItemRecord(uint32_t index)
{
    index = std::min<uint32_t>(index, static_cast<uint32_t>(parents_.size()));
    // Before a row it becomes that row's previous sibling, which keeps the order depth-first.
    const int32_t parent = index < parents_.size() ? GetItemParent(index) : -1;
    const HRESULT result = LCheckedListBox::InsertItemRecord(index);
    if (result < 0)
        return result;
    if (index < parents_.size()) {
        for (int32_t& p : parents_) {
            if (p >= static_cast<int32_t>(index))
                ++p;
        }
    }
    parents_.insert(parents_.begin() + index, parent);
    if (parent >= 0 && (!IsItemChecked(static_cast<uint32_t>(parent)) || IsCollapsedAbove(static_cast<uint32_t>(parent))))
        SetItemHidden(index, true);
    return result;
}

HRESULT LTreeView::EraseItemRecord(uint32_t index)
{
    if (index >= parents_.size())
        return E_INVALIDARG;
    const uint32_t size = 1 + GetDescendantCount(index);
    // The subtree from its end, so each record goes as a leaf.
    for (uint32_t i = index + size; i-- > index;) {
        const HRESULT result = LCheckedListBox::EraseItemRecord(i);
        if (result < 0)
            return result;
    }
    parents_.erase(parents_.begin() + index, parents_.begin() + index + size);
    for (uint32_t i = index; i < parents_.size(); ++i) {
        int32_t& p = parents_[i];
        if (p >= static_cast<int32_t>(index + size))
            p -= static_cast<int32_t>(size);
        else if (p >= static_cast<int32_t>(index))
            p = -1; // pointed into the removed subtree: no longer has a parent
    }
    return 0;
}

HRESULT LTreeView::SwapItems(uint32_t a, uint32_t b)
{
    const HRESULT result = LCheckedListBox::SwapItems(a, b);
    if (result >= 0 && a < parents_.size() && b < parents_.size())
        std::swap(parents_[a], parents_[b]);
    return result;
}

int32_t LTreeView::RemoveItem(uint32_t index)
{
    if (index >= GetItemCount())
        return E_INVALIDARG;
    return RemoveItems(index, 1 + GetDescendantCount(index));
}

HRESULT LTreeView::SortItems(uint32_t, uint32_t) { return E_NOTIMPL; }

// --- item controls and check boxes ---------------------------------------------------------------

HRESULT LTreeView::UpdateItemControl(uint32_t index, int32_t& position)
{
    RCPtr<LControl> self(this);
    // Binding writes the row's flag into the check box: that is no click.
    const bool was = binding_;
    binding_ = true;
    const HRESULT result = LCheckedListBox::UpdateItemControl(index, position);
    if (result >= 0 && position >= 0 && index < GetItemCount()) {
        if (const RCPtr<LTreeViewItem> item = GetTreeItemControl(static_cast<uint32_t>(position))) {
            if (const RCPtr<LButton> box = item->GetCheckBox())
                box->SetEnabled(HasChildren(index));
            item->SetIndentLevel(GetItemLevel(index));
        }
    }
    binding_ = was;
    return result;
}

int32_t LTreeView::GetItemWidth(uint32_t index) const
{
    const int32_t width = LCheckedListBox::GetItemWidth(index);
    const RCPtr<LTreeViewItem> item = GetTreeItemControl(0);
    if (width <= 0 || !item)
        return width;
    const double indent = std::ceil(static_cast<double>(GetItemLevel(index)) * item->GetIndentStep());
    return static_cast<int32_t>(std::min<double>(width + indent, INT32_MAX));
}

double LTreeView::GetItemControlIndent(uint32_t position) const
{
    const RCPtr<LTreeViewItem> item = GetTreeItemControl(position);
    return item ? item->GetIndent() : 0.0;
}

void LTreeView::UnregisterCheckBox(LCheckedListBoxItem& item)
{
    const RCPtr<LButton> box = item.GetCheckBox();
    if (!box || !handlers_)
        return;
    const NotificationDistributorRCPtr source(box.Get());
    for (const char16_t* id : {kValueChange, kLeftClick}) {
        if (handlers_->UnregisterForNotification(source, id))
            UnregisterForNotification(source, id);
    }
}

void LTreeView::RegisterCheckBox(LCheckedListBoxItem& item)
{
    const RCPtr<LButton> box = item.GetCheckBox();
    if (!box || !handlers_)
        return;
    UnregisterCheckBox(item);
    box->SetPassive(AreCheckBoxesPassive());
    box->SetAutoValueSet(IsAutoCheck());
    const NotificationDistributorRCPtr source(box.Get());
    if (IsAutoCheck())
        ThrowIfFailed(handlers_->RegisterForNotification(&LTreeView::OnCheckBoxValueChange, source, kValueChange));
    else
        ThrowIfFailed(handlers_->RegisterForNotification(&LTreeView::OnCheckBoxClicked, source, kLeftClick));
}

NHRESULT LTreeView::OnCheckBox(const NotificationDistributorRCPtr& sender, const char16_t* report)
{
    if (binding_)
        return 1;
    const RCPtr<LButton> box(dynamic_cast<LButton*>(sender.Get()));
    if (!box || box->GetParent() == nullptr)
        return 1;
    const int32_t found = FindItemControl(box->GetParent());
    if (found < 0 || static_cast<uint32_t>(found) >= GetItemCount())
        return 1;
    RCPtr<LControl> self(this);
    const uint32_t row = static_cast<uint32_t>(found);
    const double value = box->GetValue();
    SetItemChecked(row, value >= 0.5);
    UpdateDescendantVisibility(row);
    RefreshItemControls(row);
    UpdateClientExtent();
    SelectRange(row, found, !IsMultipleSelection());
    Notify(report, found, value);
    return 1;
}

NHRESULT LTreeView::OnCheckBoxValueChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr&)
{
    return OnCheckBox(sender, u"NID_ITEM_CHECK_CHANGE");
}

NHRESULT LTreeView::OnCheckBoxClicked(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr&)
{
    return OnCheckBox(sender, u"NID_ITEM_CHECKBOX_CLICKED");
}

// --- LControl -----------------------------------------------------------------------------------

void LTreeView::OnIdle() { RemoveIdleRequest(); }

int32_t LTreeView::Initialize()
{
    // The table comes first: the list box's initialisation already makes item controls.
    handlers_ = RCPtr<LNotificationHandler<LTreeView>>(new LNotificationHandler<LTreeView>(this));
    return LCheckedListBox::Initialize();
}

NHRESULT LTreeView::HandleNotification(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LCheckedListBox>(*this, handlers_, sender, notification);
}

HRESULT LTreeView::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id)
{
    return RemoveFromOwnTable<LCheckedListBox>(*this, handlers_, distributor, id);
}

HRESULT LTreeView::ReleaseInternalReferences()
{
    parents_.clear();
    handlers_ = nullptr;
    return LCheckedListBox::ReleaseInternalReferences();
}

} // namespace HY
