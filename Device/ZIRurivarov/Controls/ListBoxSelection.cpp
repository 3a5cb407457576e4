// LListBox: the selection (anchor, caret and the entries' values), the keyboard table, clicks
// on item controls with Shift and Ctrl, drop-down tracking, activation, text matching and
// sorting.
#include <algorithm>
#include <vector>

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/ControlBase/EventParams.h"
#include "Device/ZIRurivarov/Controls/ListBox.h"
#include "Device/ZIRurivarov/System/KeyCode.h"
#include "Device/ZIRurivarov/System/KeyParam.h"
#include "Device/ZIRurivarov/Utilities/Storage/Holder.h"

namespace HY {

namespace {

// Key words of keys pressed down, without and with Shift.
constexpr uint32_t Key(uint32_t virtualKey, uint32_t modifiers = 0)
{
    // The virtual key sits from bit 16 up, under the form bit that marks a key going down, with
    // the modifiers added in place: Key(0x26, kShiftBit) is the form bit, 0x00260000 and the Shift
    // bit together.
    return KeyCode::kVirtualKeyFormBit | modifiers | (virtualKey << 16);
}
constexpr uint32_t kUp = Key(0x26);
constexpr uint32_t kShiftUp = Key(0x26, KeyCode::kShiftBit);
constexpr uint32_t kDown = Key(0x28);
constexpr uint32_t kShiftDown = Key(0x28, KeyCode::kShiftBit);
// These keys have no Shift form in the table. HandleKey compares whole key words, so Shift with
// one of them makes a word that matches no case and the key counts as not handled.
constexpr uint32_t kLeft = Key(0x25);
constexpr uint32_t kRight = Key(0x27);
constexpr uint32_t kPageUp = Key(0x21);
constexpr uint32_t kPageDown = Key(0x22);
constexpr uint32_t kHome = Key(0x24);
constexpr uint32_t kEnd = Key(0x23);
constexpr uint32_t kEnter = Key(0x0D);

// Modifier bits of mouse parameters.
constexpr int32_t kSelectionMouseCtrl = 0x1;
constexpr int32_t kSelectionMouseShift = 0x8;

// Two entry texts are equal when they share a buffer, else by their characters.
bool TextsEqual(const WideString& a, const WideString& b, bool caseSensitive)
{
    if (a.SharesBufferWith(b))
        return true;
    return caseSensitive ? a.IsEqual(b) : a.Compare(b, false) == 0;
}

} // namespace

// --- the selection ----------------------------------------------------------------------------

HRESULT LListBox::SetItemValue(uint32_t index, double value)
{
    // An index past the end changes nothing and still answers 0, so callers can't tell it from
    // success.
    if (index >= GetItemCount())
        return 0;
    LListItemRecord& record = items_[index];
    const bool was = record.IsSelected();
    record.value = value;
    const bool now = record.IsSelected();
    // selectedCount_ moves only when the value crosses the 0.5 threshold of IsSelected: going from
    // 0.6 to 1.0 leaves it alone, while 0.4 to 0.5 adds one. SelectRange, DeselectItem and
    // ClearSelection rely on the count being exact, so the selection should be changed through
    // here and not by writing record.value.
    if (was != now)
        selectedCount_ += now ? 1 : -1;
    int32_t position = -1;
    UpdateItemControl(index, position);
    return 0;
}

void LListBox::NotifySelectionChange()
{
    // The hook runs in both modes, but in drop-down mode no notification goes out, because there
    // the selection is merely the marked row and the choice is announced by ActivateItem.
    OnSelectionChanged();
    if (!dropDownMode_)
        Notify(u"NID_SELECTION_CHANGE");
}

// Selects from first to last, in either direction; a negative last means first alone, and one past
// the end is cut to the last entry. first becomes the anchor and the other end the caret: with 10
// entries, first 7 and last 3 select 3 to 7, with the anchor on 7 and the caret on 3. Answers
// first, or E_INVALIDARG when first is out of range, as with an anchor of -1 cast to unsigned.
int32_t LListBox::SelectRange(uint32_t first, int32_t last, bool exclusive)
{
    const uint32_t count = GetItemCount();
    if (first >= count)
        return E_INVALIDARG;
    // Keeps the list alive until the method returns, since handlers of the selection change may
    // drop the last outside reference to it.
    RCPtr<LControl> self(this);
    const uint32_t end = last < 0 ? first : std::min(static_cast<uint32_t>(last), count - 1);
    // The request is already met, so the entry is merely scrolled into view: no notification goes
    // out, and anchor and caret stay as they are. A caller that needs the caret moved even here
    // has to set it first.
    if (end == first && IsItemSelected(first) && (!exclusive || selectedCount_ == 1)) {
        EnsureItemVisible(first);
        return static_cast<int32_t>(first);
    }
    anchor_ = static_cast<int32_t>(first);
    caret_ = static_cast<int32_t>(end);
    bool changed = false;
    const uint32_t lo = std::min(first, end);
    const uint32_t hi = std::max(first, end);
    // Every entry of the range is selected, selectable or not.
    for (uint32_t i = hi + 1; i-- > lo;) {
        if (!IsItemSelected(i)) {
            SetItemValue(i, 1.0);
            changed = true;
        }
    }
    // Exclusive: whatever is selected outside the range is deselected; the walk is needed only
    // while some selected entry lies outside it.
    if (exclusive && static_cast<uint32_t>(selectedCount_) > hi - lo + 1) {
        // Every entry in lo to hi is selected by now, so a count above hi - lo + 1 proves that
        // others lie outside. With 3 to 5 selected and a count of 4, exactly one is left to find.
        for (uint32_t i = count; i-- > 0;) {
            if ((i < lo || i > hi) && IsItemSelected(i)) {
                SetItemValue(i, 0.0);
                changed = true;
            }
        }
    }
    // Anchor, caret and values are final before this point, so the scrolling and the listeners
    // called next see a finished selection.
    EnsureItemVisible(static_cast<uint32_t>(caret_));
    if (changed)
        NotifySelectionChange();
    return static_cast<int32_t>(first);
}

// Deselects one entry and moves anchor and caret off it, so that neither is left on it. Answers 1
// and notifies nobody when the entry was not selected.
HRESULT LListBox::DeselectItem(uint32_t index)
{
    if (!IsItemSelected(index))
        return 1;
    RCPtr<LControl> self(this);
    SetItemValue(index, 0.0);
    const int32_t i = static_cast<int32_t>(index);
    const int32_t count = static_cast<int32_t>(GetItemCount());
    auto selected = [this](int32_t k) { return k >= 0 && IsItemSelected(static_cast<uint32_t>(k)); };
    // selectedCount_ already reflects the removal here, so zero means that this was the last
    // selected entry and there is nothing left for the ends to rest on.
    if (selectedCount_ == 0) {
        anchor_ = caret_ = -1;
    } else if (i != caret_) {
        // The caret is elsewhere and stays. An anchor on the removed entry moves to a selected
        // neighbour, the following one first, or to -1 if neither is selected.
        if (i == anchor_)
            anchor_ = selected(i + 1) ? i + 1 : selected(i - 1) ? i - 1 : -1;
    } else {
        const int32_t next = selected(i + 1) ? i + 1 : selected(i - 1) ? i - 1 : -1;
        if (next >= 0) {
            // An anchor that shared the entry with the caret goes along; one on another entry
            // keeps its place.
            if (anchor_ == caret_)
                anchor_ = next;
            caret_ = next;
        } else if (anchor_ >= count || anchor_ == i) {
            // Both ends were on the removed entry and no neighbour is selected, so both go to the
            // highest entry still selected. With 2, 5 and 6 selected and both ends on 2, removing
            // 2 puts them on 6.
            int32_t highest = -1;
            for (int32_t k = count; k-- > 0;) {
                if (selected(k)) {
                    highest = k;
                    break;
                }
            }
            anchor_ = caret_ = highest;
        } else {
            // The anchor is on another entry, so the caret falls back to it.
            caret_ = anchor_;
        }
    }
    NotifySelectionChange();
    return 0;
}

void LListBox::ClearSelection()
{
    RCPtr<LControl> self(this);
    bool any = false;
    // The count is tested before i is decremented, so the walk ends as soon as the last selected
    // entry has been cleared.
    for (uint32_t i = GetItemCount(); selectedCount_ > 0 && i-- > 0;) {
        if (IsItemSelected(i)) {
            SetItemValue(i, 0.0);
            any = true;
        }
    }
    // The ends are reset even when nothing was selected, but listeners hear only of a real change.
    anchor_ = caret_ = -1;
    if (any)
        NotifySelectionChange();
}

// Answers the selected indexes in ascending order, in an array owned by the list box. The next
// call refills that same array, so a caller that selects or deselects while walking it should copy
// it first if it may be refilled meanwhile.
const Array<uint32_t>& LListBox::GetSelectedIndexes()
{
    selectedScratch_.Clear();
    for (uint32_t i = 0; i < GetItemCount() && selectedScratch_.GetCount() < static_cast<uint32_t>(selectedCount_); ++i) {
        if (IsItemSelected(i))
            selectedScratch_.Add(i);
    }
    return selectedScratch_;
}

// Makes the entry the user's choice, without selecting it: callers select first. OnItemActivating
// can refuse by answering false, in which case a drop-down stays open. A drop-down is hidden
// before its parent is notified, and the parent is looked up after the hiding.
void LListBox::ActivateItem(uint32_t index)
{
    if (index >= GetItemCount() || !CanSelectItem(index))
        return;
    RCPtr<LControl> self(this);
    if (!OnItemActivating())
        return;
    if (dropDownMode_)
        SetVisible(false);
    if (GetParent() != nullptr)
        Notify(u"NID_ITEM_ACTIVATED");
}

// --- text matching and sorting ------------------------------------------------------------------

int32_t LListBox::FindItemByText(const WideString& text, bool caseSensitive) const
{
    // The walk runs from the end, so among entries with equal texts the one with the highest index
    // is found. Entries without an item match no text, not even an empty one.
    for (uint32_t i = GetItemCount(); i-- > 0;) {
        if (items_[i].item && TextsEqual(items_[i].item->ToString(), text, caseSensitive))
            return static_cast<int32_t>(i);
    }
    return -1;
}

int32_t LListBox::SelectNextMatchingItem(const WideString& text, int32_t start, bool caseSensitive)
{
    const int32_t count = static_cast<int32_t>(GetItemCount());
    if (start < -1 || start >= count)
        start = -1;
    // With 5 entries and start 3 the order is 4, 0, 1, 2, 3, so the start entry itself is tried
    // last and a lone match is found again. A start of -1 begins at 0. An empty list never enters
    // the loop, which also keeps the remainder from dividing by zero.
    for (int32_t step = 1; step <= count; ++step) {
        // start + 1 .. count - 1, then 0 .. start.
        const int32_t i = (start + step) % count;
        const LListItemRecord& record = items_[static_cast<uint32_t>(i)];
        if (record.item && TextsEqual(record.item->ToString(), text, caseSensitive))
            return SelectRange(static_cast<uint32_t>(i), -1, true);
    }
    return -1;
}

// Sorts count entries from start by text, ignoring case, and carries anchor, caret and scroll
// position along. Entries without an item sort as empty text. Equal texts may change their
// relative order, as std::sort is not stable. Answers 1 for an empty range.
HRESULT LListBox::SortItems(uint32_t start, uint32_t count)
{
    if (count == 0)
        return 1;
    // The sum is formed in 64 bits; in 32 bits, start 0xFFFFFFFF with count 2 would wrap to 1 and
    // pass the test.
    if (uint64_t{start} + count > GetItemCount())
        return E_INVALIDARG;
    RCPtr<LControl> self(this);
    struct Entry {
        WideString text;
        uint32_t index;
    };
    // The texts are gathered once up front, so the comparisons need no further ToString calls, and
    // the sort leaves items_ untouched until the swaps.
    std::vector<Entry> entries;
    entries.reserve(count);
    for (uint32_t i = start; i < start + count; ++i) {
        const LListItemRecord& record = items_[i];
        entries.push_back({record.item ? record.item->ToString() : WideString(), i});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return !a.text.SharesBufferWith(b.text) && a.text.Compare(b.text, false) < 0;
    });
    // Where each entry goes, for the selection's ends.
    std::vector<uint32_t> target(count);
    // entries[k].index is the old position, start + k the new one. With start 2 and texts c, a, b,
    // the sorted old indexes are 3, 4, 2, so target holds 4, 2, 3 and an anchor on 2 follows its
    // entry to 4.
    for (uint32_t k = 0; k < count; ++k)
        target[entries[k].index - start] = start + k;
    for (int32_t* end : {&anchor_, &caret_}) {
        if (*end >= static_cast<int32_t>(start) && static_cast<uint32_t>(*end) < start + count)
            *end = static_cast<int32_t>(target[static_cast<uint32_t>(*end) - start]);
    }
    // A pending press is remembered by index, which may name another entry after the sort.
    pressIndex_ = -1;
    // Hidden entries move with their texts: the view stays on its row, which may now show
    // another entry.
    const uint32_t topRow = CountShownItemsBefore(firstVisible_);
    // The order is applied by swaps, one per misplaced entry: at[p] is the original entry now at
    // position p, where[o] the position of original entry o.
    std::vector<uint32_t> at(count);
    // at and where stay inverse to each other through every swap; that is how the next wanted
    // entry is found without a search.
    std::vector<uint32_t> where(count);
    for (uint32_t k = 0; k < count; ++k)
        at[k] = where[k] = k;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t wanted = entries[k].index - start;
        const uint32_t from = where[wanted];
        if (from == k)
            continue;
        // For c, a, b the first step swaps positions 0 and 1, giving a, c, b, and the second swaps
        // 1 and 2, giving a, b, c. Positions below k are settled and are not touched again.
        SwapItems(start + k, start + from);
        const uint32_t displaced = at[k];
        at[from] = displaced;
        where[displaced] = from;
        at[k] = wanted;
        where[wanted] = k;
    }
    firstVisible_ = NthShownItem(topRow);
    RefreshItemControls(firstVisible_);
    if (caret_ >= 0)
        EnsureItemVisible(static_cast<uint32_t>(caret_));
    return 0;
}

// --- keys -----------------------------------------------------------------------------------

void LListBox::PassKeyToBar(const RCPtr<LScrollbar>& bar, const RCPtr<LKeyParam>& key)
{
    if (!bar)
        return;
    // The key is repacked as a sibling key with this list as its source, and handed straight to
    // the one bar instead of being sent out to all listeners.
    RCPtr<LSiblingKeyParam> sibling;
    LSiblingKeyParam::Create(sibling,
                             {static_cast<int32_t>(key->GetKeyWord()), static_cast<int32_t>(key->GetModifierSetBits()), 0},
                             RCPtr<LControl>(this));
    ConstNotificationRCPtr notification;
    LNotification::Create(notification, u"NID_SIBLING_KEY", ConstRCPtr<LRefCountedObject>(sibling.Get()));
    // The bars listen for their parent's sibling keys.
    RCPtr<LScrollbar> held = bar;
    held->HandleNotification(NotificationDistributorRCPtr(this), notification);
}

// Answers 0 for a key of the table, even when it had no effect, such as Up on the first entry, and
// 1 for other keys so that the caller can go on with them.
HRESULT LListBox::HandleKey(const RCPtr<LKeyParam>& key)
{
    if (!key)
        return 1;
    RCPtr<LControl> self(this);
    const uint32_t word = key->GetKeyWord();
    const uint32_t count = GetItemCount();
    switch (word) {
    case kUp:
    case kShiftUp:
    case kDown:
    case kShiftDown: {
        const bool up = word == kUp || word == kShiftUp;
        // Without a caret, Down starts at entry 0, while Up gives -2 and does nothing. The signed
        // 64-bit type lets the target fall below zero and still be compared with the unsigned
        // count.
        int64_t target = up ? int64_t{caret_} - 1 : (caret_ < 0 ? 0 : int64_t{caret_} + 1);
        if (target < 0 || target >= count)
            return 0;
        // Entries that can't be selected are stepped over in the direction of travel; if none is
        // left before the edge, the selection stays as it was.
        while (target >= 0 && target < count && !CanSelectItem(static_cast<uint32_t>(target)))
            target += up ? -1 : 1;
        if (target < 0 || target >= count)
            return 0;
        // Extending runs from the fixed anchor to the new caret and deselects nothing. In a
        // single-selection list, or without an anchor, Shift is ignored and the target alone is
        // selected.
        const bool extend = (word == kShiftUp || word == kShiftDown) && multipleSelection_ && anchor_ >= 0;
        if (extend)
            SelectRange(static_cast<uint32_t>(anchor_), static_cast<int32_t>(target), false);
        else
            SelectRange(static_cast<uint32_t>(target), -1, true);
        return 0;
    }
    case kLeft:
    case kRight:
        PassKeyToBar(GetHorizontalBar(), key);
        return 0;
    case kPageUp:
    case kPageDown:
        PassKeyToBar(GetVerticalBar(), key);
        return 0;
    case kHome:
    case kEnd:
        PassKeyToBar(GetHorizontalBar(), key);
        PassKeyToBar(GetVerticalBar(), key);
        return 0;
    case kEnter:
        if (caret_ >= 0)
            ActivateItem(static_cast<uint32_t>(caret_));
        return 0;
    default:
        return 1;
    }
}

// --- the mouse --------------------------------------------------------------------------------

void LListBox::HandPressOn(uint32_t item, LListBoxItem& pressed, int32_t button, const LMouseButtonParam& param)
{
    const int32_t position = GetItemControlIndex(item);
    if (position < 0 || pool_[static_cast<uint32_t>(position)].Get() == &pressed)
        return;
    const RCPtr<LListBoxItem> target = pool_[static_cast<uint32_t>(position)];
    PointL point{param.x, param.y};
    target->PointFromControl(pressed, point);
    target->BeginMouseTracking(button, point.x, point.y);
    if (LRootWindow* root = GetRootWindow())
        RCPtr<LRootWindow>(root)->UpdateHoverControl(RCPtr<LControl>(target.Get()));
}

void LListBox::SelectByClick(LListBoxItem& control, const LMouseButtonParam& param)
{
    // The entry index is read before anything is selected, because scrolling may give the control
    // another entry.
    const int32_t found = FindItemControl(&control);
    if (found < 0)
        return;
    RCPtr<LControl> self(this);
    const uint32_t item = static_cast<uint32_t>(found);
    const bool ctrl = (param.modifiers & kSelectionMouseCtrl) != 0;
    const bool shift = (param.modifiers & kSelectionMouseShift) != 0;
    auto toggle = [&] {
        if (IsItemSelected(item))
            DeselectItem(item);
        else
            SelectRange(item, found, false);
    };
    if (multipleSelection_) {
        // In any click mode but 1, each click toggles its entry and Shift and Ctrl make no
        // difference. In mode 1 Shift selects from the anchor, Ctrl toggles, both together add the
        // entry and move the anchor to it, and a plain click selects it alone.
        if (clickMode_ != 1) {
            toggle();
        } else if (shift) {
            // Set here because SelectRange leaves the caret alone when it returns early, either
            // for a missing anchor or for a range that is already the whole selection.
            caret_ = found;
            if (ctrl) {
                anchor_ = found;
                SelectRange(item, found, false);
            } else {
                // Without an anchor the range has no start: only the caret moves.
                SelectRange(static_cast<uint32_t>(anchor_), found, true);
            }
        } else if (ctrl) {
            toggle();
        } else {
            SelectRange(item, found, true);
        }
    } else {
        SelectRange(item, found, true);
        HandPressOn(item, control, 1, param);
    }
    // A parameter's press flag marks a double click.
    if (param.pressed)
        Notify(u"NID_ITEM_DOUBLE_CLICKED");
}

void LListBox::HandleRightClick(LListBoxItem& control, const LMouseButtonParam& param)
{
    const int32_t found = FindItemControl(&control);
    if (found < 0)
        return;
    RCPtr<LControl> self(this);
    if (!param.pressed)
        Notify(u"NID_ITEM_RIGHT_CLICK", ConstRCPtr<LRefCountedObject>(LHolder<int>::Create(found).Get()));
    HandPressOn(static_cast<uint32_t>(found), control, 4, param);
}

NHRESULT LListBox::OnItemMouseDown(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n)
{
    RCPtr<LListBoxItem> item(dynamic_cast<LListBoxItem*>(sender.Get()));
    const auto* param = n ? dynamic_cast<const LMouseButtonParam*>(n->GetParameter().Get()) : nullptr;
    if (!item || param == nullptr || dropDownMode_)
        return 1;
    // In a multiple-selection list a press acts at once only on an unselected entry; pressIndex_
    // then tells OnItemMouseUp that this click is done. Without it the release would find the
    // entry selected and, in a toggling mode, deselect it again.
    RCPtr<LControl> self(this);
    if (param->button == 1) {
        if (multipleSelection_) {
            const int32_t index = FindItemControl(item.Get());
            if (index >= 0 && !IsItemSelected(static_cast<uint32_t>(index))) {
                SelectByClick(*item, *param);
                pressIndex_ = index;
            }
        } else {
            SelectByClick(*item, *param);
        }
    } else if (param->button == 4) {
        HandleRightClick(*item, *param);
    }
    return 1;
}

NHRESULT LListBox::OnItemMouseUp(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n)
{
    RCPtr<LListBoxItem> item(dynamic_cast<LListBoxItem*>(sender.Get()));
    const auto* param = n ? dynamic_cast<const LMouseButtonParam*>(n->GetParameter().Get()) : nullptr;
    if (!item || param == nullptr || dropDownMode_ || param->button != 1 || !multipleSelection_)
        return 1;
    RCPtr<LControl> self(this);
    // A click on an entry already selected takes effect on release, so that a press on the
    // selection can start a drag without losing it.
    const int32_t index = FindItemControl(item.Get());
    if (index >= 0 && IsItemSelected(static_cast<uint32_t>(index)) && index != pressIndex_)
        SelectByClick(*item, *param);
    pressIndex_ = -1;
    return 1;
}

HRESULT LListBox::OnMouseMove(const RCPtr<LPointWithModifiersParam>& param)
{
    RCPtr<LControl> self(this);
    const HRESULT result = LScrollView::OnMouseMove(param);
    const uint32_t conditions = GetConditions();
    if (dropDownMode_ && param) {
        // The row under the pointer is the marked one, held or merely hovered (a row without a
        // fill of its own lets the pointer through to the list). Dragged off the rows, a release
        // there picks nothing; merely moved off them, the last row stays marked.
        const bool held = (conditions & kConditionCaptured) != 0 &&
                          (conditions & (kConditionLeftDrag | kConditionLeftPressed)) != 0;
        // A row that can't be selected falls through both branches below, so the mark stays where
        // it was.
        const int32_t index = HitTestItem({param->x, param->y});
        if (index < 0) {
            if (held)
                ClearSelection();
        } else if (CanSelectItem(static_cast<uint32_t>(index))) {
            SelectRange(static_cast<uint32_t>(index), -1, true);
        }
    }
    return result;
}

HRESULT LListBox::OnMouseUp(const RCPtr<LMouseButtonParam>& param)
{
    RCPtr<LControl> self(this);
    // The row is found before the base class handles the release, and the drop-down mode and the
    // parent are tested again afterwards, since that handling may have changed them.
    const int32_t index = dropDownMode_ && param ? HitTestItem({param->x, param->y}) : -1;
    const HRESULT result = LScrollView::OnMouseUp(param);
    if (dropDownMode_ && index >= 0 && GetParent() != nullptr && CanSelectItem(static_cast<uint32_t>(index))) {
        // The row released over is the choice, whatever the pointer marked on its way there.
        SelectRange(static_cast<uint32_t>(index), -1, true);
        ActivateItem(static_cast<uint32_t>(index));
    }
    return result;
}

} // namespace HY
