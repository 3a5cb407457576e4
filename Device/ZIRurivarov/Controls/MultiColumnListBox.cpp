/*
 * Makes a row of separate list boxes behave as one table, with optional header buttons that sort
 * it. Initialize has to run first: it finds the columns and headers by name and enters the table's
 * handlers in handlers_. Edits to rows go from the table down to the columns, last to first, while
 * selection, hover and clicks come up from one column as notifications, are copied to the others
 * and are announced again by the table. The first column speaks for the table: its item count,
 * caret, row height and vertical offset are the table's. Since copying a change makes the other
 * columns announce it too, handlers are switched off, or sorting_ is set, while the columns are
 * brought into step.
 */
#include "Device/ZIRurivarov/Controls/MultiColumnListBox.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "Device/ZIRurivarov/ControlBase/LayoutDescriptor.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/Skin/Look.h"
#include "Device/ZIRurivarov/Skin/ControlDescriptor.h"
#include "Device/ZIRurivarov/System/KeyParam.h"
#include "Device/ZIRurivarov/Utilities/Storage/Holder.h"

namespace HY {

namespace {

constexpr const char16_t* kSelectionChange = u"NID_SELECTION_CHANGE";
constexpr uint32_t kHoveredBit = LControl::kConditionHover;

// The client rectangle of the look in use, or the whole control without looks.
RectD LookRect(const LControl& control)
{
    return control.GetLookCount() != 0 ? control.GetLookBounds(-1)
                                       : RectD{0, 0, control.GetWidth(), control.GetHeight()};
}

// Two key texts in case-blind order; texts sharing a buffer are equal.
bool KeyBefore(const WideString& a, const WideString& b)
{
    // A strict order, as std::stable_sort requires: equal keys give false both ways round. The
    // buffer test merely saves comparing a text with itself.
    return !a.SharesBufferWith(b) && a.Compare(b, false) < 0;
}

} // namespace

LMultiColumnListBox::LMultiColumnListBox(const RCPtr<LControl>& parent, const WideString& name) : LPanel(parent, name) {}

WideString LMultiColumnListBox::SIndexToString(const int& index) { return WideString(index, -1); }

// --- set-up ---------------------------------------------------------------------------------

int32_t LMultiColumnListBox::Initialize()
{
    // A failing base ends the set-up before any column is looked up, and the methods below then
    // see a table without columns.
    const int32_t result = LPanel::Initialize();
    if (result < 0)
        return result;
    // Holds a reference for the rest of the call, so that a handler dropping the last outside one
    // can't destroy the table midway. Other methods that call into the columns do the same.
    RCPtr<LControl> self(this);
    handlers_ = RCPtr<LNotificationHandler<LMultiColumnListBox>>(new LNotificationHandler<LMultiColumnListBox>(this));
    using Self = LMultiColumnListBox;
    // Columns and headers stay where the table's vertical scrolling leaves them: the columns
    // scroll their rows themselves, the headers stay on top.
    auto dockVertically = [](LControl& control) {
        // The placement is read first and written back whole, so that nothing but the docked flag
        // changes.
        LLayoutDescriptor::PositionRule position;
        LLayoutDescriptor::SizeRule size;
        control.GetPlacement(1, position, size);
        position.docked = true;
        control.SetPlacement(1, position, size);
    };
    for (int n = 1;; ++n) {
        // Names count from 1 and the first gap ends the search: with children numbered 1, 2 and 4,
        // the table has two columns. A child of that name that isn't a list box ends it too.
        RCPtr<LListBox> column(dynamic_cast<LListBox*>(GetChild(WideString::Format(u"listboxNoScroll%d", n)).Get()));
        if (!column)
            break;
        columns_.Add(column);
        const NotificationDistributorRCPtr source(column.Get());
        ThrowIfFailed(handlers_->RegisterForNotification(&Self::OnColumnHoverChange, source, u"NID_ITEM_HOVER_CONDITION_CHANGE"));
        ThrowIfFailed(handlers_->RegisterForNotification(&Self::OnColumnSelectionChange, source, kSelectionChange));
        for (const char16_t* id : {u"NID_ITEM_ACTIVATED", u"NID_ITEM_DOUBLE_CLICKED", u"NID_ITEM_RIGHT_CLICK", u"NID_ITEM_EDITED"})
            ThrowIfFailed(handlers_->RegisterForNotification(&Self::OnColumnItemNotification, source, id));
        // Item controls made later are picked up through this notification; the loop after it
        // takes those that exist already. Both are needed for a press on any row to be heard.
        ThrowIfFailed(handlers_->RegisterForNotification(&Self::OnColumnItemControlCreated, source, u"NID_ITEM_CONTROL_CREATED"));
        for (uint32_t k = 0; k < column->GetItemControlCount(); ++k)
            RegisterItemControl(*column->GetItemControl(k));
        // The first column alone reports scrolling and extent, because the table takes its
        // vertical offset and height from it. Listening to the others as well would send each
        // scroll back several times.
        if (n == 1) {
            ThrowIfFailed(handlers_->RegisterForNotification(&Self::OnFirstColumnScroll, source, u"NID_SCROLL_OFFSET_CHANGE"));
            ThrowIfFailed(
                handlers_->RegisterForNotification(&Self::OnFirstColumnExtentChange, source, u"NID_CLIENT_EXTENT_CHANGE"));
        }
        dockVertically(*column);
    }
    for (int n = 1;; ++n) {
        // Header n belongs to column n by its number alone. There may be fewer headers than
        // columns, so code that uses headers_ checks its own count.
        RCPtr<LButton> header(dynamic_cast<LButton*>(GetChild(WideString::Format(u"buttonColumnHeader%d", n)).Get()));
        if (!header)
            break;
        headers_.Add(header);
        ThrowIfFailed(handlers_->RegisterForNotification(&Self::OnHeaderClick, NotificationDistributorRCPtr(header.Get()),
                                                         u"NID_LEFT_CLICK"));
        dockVertically(*header);
    }
    // An entry is the direction the column's next sort will take, true for ascending, so the first
    // click on a header sorts upwards.
    directions_.SetCount(columns_.GetCount());
    for (uint32_t c = 0; c < directions_.GetCount(); ++c)
        directions_[c] = true;
    // The table's extent is its columns', never its children's far edges; its vertical offsets
    // are whole rows.
    SetAutoClientExtent(0, 0, 0);
    // Without columns there is no row height to take, hence 0. UpdateLayout sets the line height
    // again, as it can differ by then.
    SetLineMode(1, true, columns_.GetCount() != 0 ? columns_[0]->GetRowHeight() : 0);
    return result;
}

HRESULT LMultiColumnListBox::UpdateLayout()
{
    // The base goes first, so that the row height and the bounds read below are those after its
    // layout.
    const HRESULT result = LPanel::UpdateLayout();
    if (columns_.GetCount() == 0)
        return result;
    RCPtr<LControl> self(this);
    // The first column holds the table's focus, so that the keys move its selection (the other
    // columns follow it); other columns take the focus only for their editors.
    for (uint32_t c = columns_.GetCount(); c-- > 1;)
        columns_[c]->SetNotFocusable(!columns_[c]->HasEditableItems());
    // Left out of the loop above on purpose: this column takes the focus whether or not it has
    // editable items.
    columns_[0]->SetNotFocusable(false);
    SetLineMode(1, true, columns_[0]->GetRowHeight());
    UpdateScrollBars();
    ApplyColumnSizeLimits();
    UpdateClientExtent();
    return 0;
}

void LMultiColumnListBox::ApplyColumnSizeLimits()
{
    // A column is never shorter than one row.
    for (uint32_t c = columns_.GetCount(); c-- > 0;) {
        LListBox& column = *columns_[c];
        LLayoutDescriptor::SizeLimitRule minimum;
        LLayoutDescriptor::SizeLimitRule maximum;
        column.GetSizeLimits(1, minimum, maximum);
        // Fills in a missing minimum and nothing else. A relative rule, or an absolute one that is
        // already set, is left as it is, so running this at each layout does no harm to limits
        // given elsewhere.
        if (!minimum.relative && minimum.absOffset == 0) {
            minimum.absOffset = column.GetRowHeight();
            column.SetSizeLimits(1, minimum, maximum);
        }
    }
}

void LMultiColumnListBox::RegisterItemControl(LListBoxItem& item)
{
    const NotificationDistributorRCPtr source(&item);
    // The same control can be met twice, by the loop in Initialize and by the creation
    // notification; the test keeps it to one registration, so a press is handled once. handlers_
    // is null once the references are released.
    if (handlers_ && !handlers_->HasHandler(source.Get(), u"NID_MOUSE_DOWN"))
        ThrowIfFailed(handlers_->RegisterForNotification(&LMultiColumnListBox::OnItemControlMouseDown, source, u"NID_MOUSE_DOWN"));
}

// --- rows and cells -------------------------------------------------------------------------

int32_t LMultiColumnListBox::GetItemCount() const
{
    // The first column's count stands for the whole table, which holds as long as rows are added
    // and removed through the table.
    return columns_.GetCount() != 0 ? static_cast<int32_t>(columns_[0]->GetItemCount()) : 0;
}

HRESULT LMultiColumnListBox::InsertRow(uint32_t row, const RCPtrArray<LTaggableObject>& items)
{
    // A row equal to the count is allowed and appends: with 3 rows, 0 to 3 are valid. The items
    // must be one per column, items[c] going to column c.
    if (columns_.GetCount() == 0 || row > static_cast<uint32_t>(GetItemCount()) || items.GetCount() != columns_.GetCount())
        return E_INVALIDARG;
    RCPtr<LControl> self(this);
    HRESULT result = 0;
    // Last to first, so that whatever the first column announces about its new row finds the other
    // columns already changed. The first failure ends the loop and its code is returned.
    for (uint32_t c = columns_.GetCount(); c-- > 0;) {
        result = columns_[c]->InsertItem(row, items[c]);
        if (result < 0)
            break;
    }
    UpdateClientExtent();
    return result;
}

HRESULT LMultiColumnListBox::SetRow(uint32_t row, const RCPtrArray<LTaggableObject>& items)
{
    // Unlike an insertion, the row must exist already. The number of rows stays the same, so the
    // extent needs no update afterwards.
    if (row >= static_cast<uint32_t>(GetItemCount()) || items.GetCount() != columns_.GetCount())
        return E_INVALIDARG;
    RCPtr<LControl> self(this);
    HRESULT result = 0;
    for (uint32_t c = columns_.GetCount(); c-- > 0;) {
        result = columns_[c]->SetItem(row, items[c]);
        if (result < 0)
            break;
    }
    return result;
}

int32_t LMultiColumnListBox::RemoveRow(uint32_t row)
{
    if (row >= static_cast<uint32_t>(GetItemCount()))
        return E_INVALIDARG;
    RCPtr<LControl> self(this);
    int32_t result = 0;
    for (uint32_t c = columns_.GetCount(); c-- > 0;) {
        result = columns_[c]->RemoveItem(row);
        if (result < 0)
            break;
    }
    // One row fewer makes the first column's content shorter, and the table's scroll range has to
    // follow.
    UpdateClientExtent();
    return result;
}

bool LMultiColumnListBox::RemoveAllItems()
{
    RCPtr<LControl> self(this);
    for (uint32_t c = columns_.GetCount(); c-- > 0;) {
        if (columns_[c]->RemoveAllItems() < 0)
            return false;
    }
    return true;
}

int32_t LMultiColumnListBox::SetRowCount(uint32_t count)
{
    RCPtr<LControl> self(this);
    int32_t result = 0;
    for (uint32_t c = columns_.GetCount(); c-- > 0;)
        result = columns_[c]->SetItemCount(count);
    UpdateClientExtent();
    return result;
}

RCPtr<LTaggableObject> LMultiColumnListBox::GetItem(uint32_t column, uint32_t row) const
{
    if (column >= columns_.GetCount())
        return {};
    return columns_[column]->GetItem(row);
}

WideString LMultiColumnListBox::GetItemText(uint32_t column, uint32_t row) const
{
    const RCPtr<LTaggableObject> item = GetItem(column, row);
    // A column out of range and an entry without an object both give an empty text.
    return item ? WideString(item->ToString()) : WideString();
}

int32_t LMultiColumnListBox::FindItemByText(const WideString& text, uint32_t column, bool caseSensitive) const
{
    return column < columns_.GetCount() ? columns_[column]->FindItemByText(text, caseSensitive) : -1;
}

int32_t LMultiColumnListBox::SelectRange(uint32_t first, int32_t last, bool exclusive)
{
    RCPtr<LControl> self(this);
    // This value survives only in a table without columns; otherwise the columns' own results
    // replace it.
    int32_t result = E_INVALIDARG;
    for (uint32_t c = columns_.GetCount(); c-- > 0;) {
        result = columns_[c]->SelectRange(first, last, exclusive);
        if (result < 0)
            break;
    }
    return result;
}

bool LMultiColumnListBox::SetItemAlternate(uint32_t row, bool alternate)
{
    // Without columns the answer stays false; with them, the first refusal ends the loop.
    bool result = false;
    for (uint32_t c = columns_.GetCount(); c-- > 0;) {
        result = columns_[c]->SetItemAlternate(row, alternate);
        if (!result)
            break;
    }
    return result;
}

int32_t LMultiColumnListBox::GetSelectedIndex() const
{
    if (columns_.GetCount() == 0)
        return -1;
    // The caret's row counts as the selected one, also when several rows are selected. The caret
    // can lie outside the rows, so it is checked: a caret of 5 in a table of 5 rows gives -1.
    const int32_t caret = columns_[0]->GetCaret();
    return caret >= 0 && caret < GetItemCount() ? caret : -1;
}

const Array<uint32_t>& LMultiColumnListBox::GetSelectedIndexes()
{
    // The method returns a reference, so a table without columns needs a member, noSelection_, to
    // refer to; a local array would be gone on return.
    return columns_.GetCount() != 0 ? columns_[0]->GetSelectedIndexes() : noSelection_;
}

HRESULT LMultiColumnListBox::SetColumnHeaderText(uint32_t column, const WideString& text)
{
    if (column >= headers_.GetCount())
        return E_INVALIDARG;
    RCPtr<LButton> header = headers_[column];
    header->SetText(text);
    return 0;
}

int32_t LMultiColumnListBox::GetItemControlIndex(uint32_t row) const
{
    return columns_.GetCount() != 0 ? columns_[0]->GetItemControlIndex(row) : -1;
}

// Widens a column to its longest text and shifts what stands to its right by the same amount.
// Sizes and positions start from the descriptions rather than from the present placement, so
// fitting the same column again doesn't add a second widening to the first.
HRESULT LMultiColumnListBox::FitColumnToEntries(uint32_t column, double maximum)
{
    if (column >= columns_.GetCount())
        return E_INVALIDARG;
    RCPtr<LControl> self(this);
    const double scale = GetEffectiveScale();
    // The x rules a control was described with, in scaled units; false without a description.
    auto described = [scale](const LControl& control, LLayoutDescriptor::PositionRule& position,
                              LLayoutDescriptor::SizeRule& size) {
        const RCPtr<LControlDescriptor>& descriptor = control.GetDescriptor();
        const LLayoutDescriptor* layout = descriptor ? descriptor->GetLayout().Get() : nullptr;
        if (layout == nullptr)
            return false;
        LLayoutDescriptor::SizeRule unusedSize;
        // Fetching the present placement first keeps the fields that aren't overwritten below,
        // such as docked. The present size is thrown away, because the described one replaces it:
        // an absolute size of 80 at a scale of 1.5 becomes 120.
        control.GetPlacement(0, position, unusedSize);
        position.reference = layout->position[0].reference;
        position.referenceName = layout->position[0].referenceName;
        position.relOffset = layout->position[0].relOffset;
        position.absOffset = layout->position[0].absOffset * scale;
        size = layout->size[0];
        size.absOffset *= scale;
        return true;
    };
    LListBox& list = *columns_[column];
    LLayoutDescriptor::PositionRule position;
    LLayoutDescriptor::SizeRule size;
    // A column without a description, or whose width depends on something other than itself, has
    // no width of its own to change; it is left alone and that counts as success.
    if (!described(list, position, size) || size.reference != LLayoutDescriptor::Self)
        return 0;
    list.RecomputeWidestItem();
    // The widest text, with the room the rows' looks leave beside it and the column's frame.
    double insets = 0;
    // The first row's control stands for all of them. A row 200 wide whose text rectangle is 180
    // wide gives insets of 20; with no item controls, or no look, they stay 0.
    if (list.GetItemControlCount() != 0) {
        const RCPtr<LListBoxItem> row = list.GetItemControl(0);
        if (const RCPtr<LLook>& look = row->GetLook(-1)) {
            const RectF text = look->GetLabelTextRect(static_cast<float>(row->GetWidth()), static_cast<float>(row->GetHeight()));
            insets = std::max(0.0, row->GetWidth() - static_cast<double>(text.width));
        }
    }
    // What the list box is wide beyond its client rectangle, which the rows can't use.
    const double frame = std::max(0.0, list.GetWidth() - LookRect(list).width);
    const double text = std::max(0, list.GetWidestItemWidth() - list.GetTextMargin());
    // One pixel more: the drawn line rounds up to a pixel past the measured range.
    const double wanted = std::min(std::ceil(text + insets + frame) + 1, maximum);
    // The described width is the lower bound, and it wins over maximum. Text 120, insets 20 and
    // frame 4 make 145 wanted; a described width of 100 grows to that, giving a delta of 45, while
    // one of 150 stays and gives 0.
    const double width = std::max(size.absOffset, std::round(wanted));
    const double delta = width - size.absOffset;
    size.absOffset = width;
    list.SetPlacement(0, position, size);
    if (column < headers_.GetCount() && described(*headers_[column], position, size) &&
        size.reference == LLayoutDescriptor::Self) {
        // The header grows by the column's delta instead of taking its width, so a described
        // difference between the two is kept.
        size.absOffset += delta;
        headers_[column]->SetPlacement(0, position, size);
    }
    // What stands right of the column, placed from the table's edge, moves with its right edge.
    auto follow = [&](LControl& control) {
        // A control placed from a sibling is left out, since it moves with that sibling and would
        // otherwise be shifted twice. With a delta of 45, a column described at 200 goes to 245.
        if (described(control, position, size) && position.reference != LLayoutDescriptor::Sibling) {
            position.absOffset += delta;
            control.SetPlacement(0, position, size);
        }
    };
    for (uint32_t c = column + 1; c < columns_.GetCount(); ++c)
        follow(*columns_[c]);
    for (uint32_t h = column + 1; h < headers_.GetCount(); ++h)
        follow(*headers_[h]);
    UpdateClientExtent();
    return 0;
}

// --- sorting --------------------------------------------------------------------------------

HRESULT LMultiColumnListBox::SortByColumn(uint32_t column, bool ascending)
{
    if (column >= columns_.GetCount())
        return E_INVALIDARG;
    // PerformSort reads the direction from here and turns it round afterwards, so a click on this
    // header after a call with ascending true sorts downwards.
    directions_[column] = ascending;
    return PerformSort(column);
}

// Sorts by the texts of one column, works out the moves as a list of swaps and applies that same
// list to every column of equal length, so that the cells of a row stay together.
HRESULT LMultiColumnListBox::PerformSort(uint32_t column)
{
    if (column >= columns_.GetCount())
        return E_INVALIDARG;
    RCPtr<LControl> self(this);
    const uint32_t count = columns_[0]->GetItemCount();
    const LListBox& keys = *columns_[column];
    struct Entry {
        WideString key;
        uint32_t row;
    };
    // Keys are copied together with their row numbers, so the sort leaves the lists untouched. For
    // descending order the arguments are exchanged instead of the result being reversed, which
    // would also reverse rows with equal keys.
    std::vector<Entry> entries;
    entries.reserve(count);
    for (uint32_t row = 0; row < count; ++row)
        entries.push_back({keys.GetItemText(row), row});
    // Stable, so rows with equal keys keep the order an earlier sort gave them.
    if (directions_[column])
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return KeyBefore(a.key, b.key); });
    else
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return KeyBefore(b.key, a.key); });
    // Each column keeps its own direction, so sorting by another column in between doesn't change
    // which way this one goes next.
    directions_[column] = !directions_[column];

    // The new order as swaps, one per misplaced row, worked out once for every column: at[p] is
    // the old row now at position p, where[o] the position of old row o.
    std::vector<std::pair<uint32_t, uint32_t>> swaps;
    std::vector<uint32_t> at(count);
    std::vector<uint32_t> where(count);
    // Both start as the identity and stay inverse to each other: where[at[p]] is p after every
    // step of the loop below.
    for (uint32_t k = 0; k < count; ++k)
        at[k] = where[k] = k;
    // Positions before k are final, so from is never below k. Keys C, A, B ascending want rows 1,
    // 2, 0: k = 0 records the swap (0, 1), k = 1 records (1, 2), and k = 2 finds row 0 in place.
    // where ends as 2, 0, 1.
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t wanted = entries[k].row;
        const uint32_t from = where[wanted];
        if (from == k)
            continue;
        swaps.emplace_back(k, from);
        const uint32_t displaced = at[k];
        at[from] = displaced;
        where[displaced] = from;
        at[k] = wanted;
        where[wanted] = k;
    }
    // By now where maps each old row to its final position. A caret or anchor outside the rows
    // gives -1; in the example above, a caret on row 0 goes to 2.
    auto newRow = [&](int32_t old) {
        return old >= 0 && static_cast<uint32_t>(old) < count ? static_cast<int32_t>(where[static_cast<uint32_t>(old)]) : -1;
    };

    // Whole entries move, so each row's text, selection and stripe go with it; separators and
    // hidden rows belong to the position and are put back there. The table's selection
    // handling sleeps meanwhile: a sort announces no selection change.
    const bool wasSorting = sorting_;
    // The former value is restored at the end, not plain false, so that a sort started within
    // another doesn't wake the selection handling too early. The catch block does the same before
    // it passes the exception on.
    sorting_ = true;
    try {
        for (uint32_t c = columns_.GetCount(); c-- > 0;) {
            const RCPtr<LListBox> list = columns_[c];
            // The swaps are row numbers for exactly count rows, so a column of another length is
            // left out.
            if (list->GetItemCount() != count)
                continue;
            std::vector<std::pair<uint32_t, bool>> separators;
            std::vector<std::pair<uint32_t, bool>> hidden;
            for (uint32_t row = 0; row < count; ++row) {
                const LListItemRecord& record = std::as_const(*list).GetItemRecord(row);
                if (record.disabledLook)
                    separators.emplace_back(row, true);
                if (record.hidden)
                    hidden.emplace_back(row, true);
            }
            // Read before the swaps and set after them, since both are row numbers of the old
            // order and have to be translated.
            const int32_t anchor = list->GetAnchor();
            const int32_t caret = list->GetCaret();
            // The order matters: each pair names positions as the earlier swaps have left them.
            for (const auto& [a, b] : swaps)
                list->SwapItems(a, b);
            list->SetSelectionEnds(newRow(anchor), newRow(caret));
            // Rows that carried a flag away lose it; rows that had one get it back.
            for (const auto& [row, flag] : separators)
                list->SetItemSeparator(where[row], false);
            // A loop of its own, run after all flags have been cleared. With separators on rows 0
            // and 1 whose entries changed places, clearing and setting in one loop would set row 0
            // and then clear it again as the new place of old row 1.
            for (const auto& [row, flag] : separators)
                list->SetItemSeparator(row, true);
            // Hidden rows follow the same two passes, for the same reason.
            for (const auto& [row, flag] : hidden)
                list->SetItemHidden(where[row], false);
            for (const auto& [row, flag] : hidden)
                list->SetItemHidden(row, true);
            list->RefreshItemControls(list->GetFirstVisibleItem());
        }
    } catch (...) {
        sorting_ = wasSorting;
        throw;
    }
    sorting_ = wasSorting;
    // Reached only when all columns have been handled, so an exception leaves the previous column
    // recorded.
    lastSortedColumn_ = static_cast<int32_t>(column);
    // The view follows the caret's row; the first column's scrolling carries the others.
    if (const int32_t caret = columns_[0]->GetCaret(); caret >= 0)
        columns_[0]->EnsureItemVisible(static_cast<uint32_t>(caret));
    return 0;
}

// --- extent and scrolling -------------------------------------------------------------------

int32_t LMultiColumnListBox::UpdateClientExtent()
{
    // 1 tells that there was nothing to set.
    if (columns_.GetCount() == 0)
        return 1;
    const LListBox& last = *columns_[columns_.GetCount() - 1];
    const RectD& bounds = last.GetBounds();
    // The width is the last column's right edge and the height the first column's content: a last
    // column at 300 that is 100 wide makes the table's content 400 wide.
    return SetClientExtent({bounds.x + bounds.width, columns_[0]->GetClientExtentSize().y});
}

RectD LMultiColumnListBox::GetClientExtent() const
{
    if (columns_.GetCount() == 0)
        return {};
    const LListBox& first = *columns_[0];
    const RectD& at = first.GetBounds();
    // The height is what the first column shows of its rows, not the table's own height, so
    // vertical scrolling is measured against the rows' area. The width comes from the table's look
    // less the corner, and can't fall below 0.
    return {at.x, at.y, std::max(0.0, LookRect(*this).width - GetCornerSize().x), LookRect(first).height};
}

bool LMultiColumnListBox::IsChildInClientExtent(const RCPtr<LControl>& child)
{
    // The last column's right edge sets the width of the extent, so the extent is brought up to
    // date before the base answers for that child.
    if (child && columns_.GetCount() != 0 && child.Get() == columns_[columns_.GetCount() - 1].Get())
        UpdateClientExtent();
    return LPanel::IsChildInClientExtent(child);
}

HRESULT LMultiColumnListBox::OnScrollOffsetChanged(const PointD& oldOffset, const PointD& newOffset)
{
    // Before Initialize has run and after the references are released there is nothing to carry
    // along, so the base alone acts.
    if (columns_.GetCount() == 0 || !handlers_)
        return LPanel::OnScrollOffsetChanged(oldOffset, newOffset);
    RCPtr<LControl> self(this);
    auto follow = [&] {
        for (uint32_t c = 0; c < columns_.GetCount(); ++c) {
            const RCPtr<LListBox> column = columns_[c];
            // Each column keeps its own horizontal offset; just the vertical one is shared.
            column->SetScrollOffset({column->GetScrollOffset().x, newOffset.y});
        }
    };
    // The first column's own announcement of the offset it is given is not heard back.
    const NotificationDistributorRCPtr first(columns_[0].Get());
    // A registration is switched off only if it is there. If an outer call has it off already, the
    // columns are simply moved.
    if (handlers_->HasHandler(first.Get(), u"NID_SCROLL_OFFSET_CHANGE")) {
        CAutoNotificationDisabler<LMultiColumnListBox> quiet(handlers_, first, u"NID_SCROLL_OFFSET_CHANGE");
        follow();
    } else {
        follow();
    }
    return LPanel::OnScrollOffsetChanged(oldOffset, newOffset);
}

NHRESULT LMultiColumnListBox::OnFirstColumnScroll(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    RCPtr<LControl> self(this);
    const PointD offset = GetScrollOffset();
    // The opposite way to OnScrollOffsetChanged: the first column's vertical offset becomes the
    // table's, whose own horizontal offset is kept. The change of the table's offset then takes
    // the other columns along.
    SetScrollOffset({offset.x, columns_[0]->GetScrollOffset().y});
    return 1;
}

NHRESULT LMultiColumnListBox::OnFirstColumnExtentChange(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    RCPtr<LControl> self(this);
    // The extent can change with the row height as well as with the number of rows, so the line
    // height is set again before the scroll bars are updated.
    SetLineMode(1, true, columns_[0]->GetRowHeight());
    UpdateScrollBars();
    UpdateClientExtent();
    return 1;
}

// --- columns in step ------------------------------------------------------------------------

int32_t LMultiColumnListBox::FindColumn(const LNotificationDistributor* sender, bool fromLast) const
{
    // The direction decides where the search starts, not what it finds, since a column stands in
    // the array once. -1 means that the sender is none of the columns.
    const uint32_t count = columns_.GetCount();
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t c = fromLast ? count - 1 - k : k;
        if (static_cast<const LNotificationDistributor*>(columns_[c].Get()) == sender)
            return static_cast<int32_t>(c);
    }
    return -1;
}

NHRESULT LMultiColumnListBox::OnColumnSelectionChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr&)
{
    // During a sort the rows of the columns are briefly in different orders; copying a selection
    // by row number then would select the wrong rows.
    if (sorting_ || dynamic_cast<const LListBox*>(sender.Get()) == nullptr)
        return 1;
    RCPtr<LControl> self(this);
    const int32_t found = FindColumn(sender.Get(), true);
    if (found >= 0) {
        const RCPtr<LListBox> from = columns_[static_cast<uint32_t>(found)];
        // The first column's mode holds for all columns: in a table of single selection, each row
        // selected below replaces the one before.
        const bool exclusive = !columns_[0]->IsMultipleSelection();
        for (uint32_t c = columns_.GetCount(); c-- > 0;) {
            if (c == static_cast<uint32_t>(found))
                continue;
            const RCPtr<LListBox> to = columns_[c];
            // Rows are added to and removed from one column at a time, so the counts can differ
            // while a change is under way; rows that one side lacks are skipped.
            const uint32_t rows = std::min(from->GetItemCount(), to->GetItemCount());
            auto differs = [&](uint32_t row) { return (from->GetItemValue(row) >= 0.5) != (to->GetItemValue(row) >= 0.5); };
            // The highest row that differs; the column's registration is taken out only when
            // there is one, since the column announces each change it is given.
            uint32_t end = rows;
            while (end > 0 && !differs(end - 1))
                --end;
            if (end != 0) {
                CAutoNotificationDisabler<LMultiColumnListBox> quiet(handlers_, NotificationDistributorRCPtr(to.Get()),
                                                                     kSelectionChange);
                for (uint32_t row = end; row-- > 0;) {
                    // The values are read afresh for each row, so a row already put right by an
                    // earlier call in this loop isn't touched again.
                    if (!differs(row))
                        continue;
                    if (from->GetItemValue(row) < 0.5) {
                        to->DeselectItem(row);
                        continue;
                    }
                    // A run of rows to select goes in one call, so a range costs one scroll.
                    uint32_t low = row;
                    // With several rows allowed, rows 2 to 5 selected in the sender and none here,
                    // row is 5 and low falls to 2; one call selects 2 to 5 and the loop goes on at
                    // row 1. In exclusive mode low stays at row.
                    while (!exclusive && low > 0 && from->GetItemValue(low - 1) >= 0.5 && to->GetItemValue(low - 1) < 0.5)
                        --low;
                    to->SelectRange(low, static_cast<int32_t>(row), exclusive);
                    row = low;
                }
            }
            // Comes after the rows, because selecting them can move the caret and anchor. It is
            // tested even when no row differed, as the caret can move without a change of
            // selection.
            if (to->GetCaret() != from->GetCaret() || to->GetAnchor() != from->GetAnchor())
                to->SetSelectionEnds(from->GetAnchor(), from->GetCaret());
        }
    }
    // Sent once per change and last, so that listeners find the columns already in step.
    Notify(kSelectionChange);
    return 1;
}

NHRESULT LMultiColumnListBox::OnColumnHoverChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n)
{
    const int32_t found = FindColumn(sender.Get(), true);
    const auto* param = n ? dynamic_cast<const LItemConditionsParam*>(n->GetParameter().Get()) : nullptr;
    // Without a row or the conditions there is nothing to copy to the other columns.
    if (found < 0 || param == nullptr || param->itemIndex < 0)
        return 1;
    RCPtr<LControl> self(this);
    const uint32_t row = static_cast<uint32_t>(param->itemIndex);
    // The hover bit before and after picks the case below: gone, it is taken from the row in the
    // other columns; new, it is given to them; unchanged, some other condition changed and just
    // the look is copied, a negative index counting as 0.
    const bool before = (static_cast<uint32_t>(param->previousConditions) & kHoveredBit) != 0;
    const bool now = (static_cast<uint32_t>(param->conditions) & kHoveredBit) != 0;
    for (uint32_t c = columns_.GetCount(); c-- > 0;) {
        if (c == static_cast<uint32_t>(found))
            continue;
        const RCPtr<LListBox> column = columns_[c];
        if (before == now)
            column->SetItemControlLook(row, static_cast<uint32_t>(std::max(0, param->lookIndex)));
        else if (before)
            column->SetItemHover(row, false);
        else if (param->hover)
            // Only the hover of the control under the mouse is passed on, never the hover the
            // table gave another column.
            column->SetItemHover(row, true);
    }
    return 1;
}

// Turns a column's notification into the table's own with the same id, its parameter now naming
// both column and row.
NHRESULT LMultiColumnListBox::OnColumnItemNotification(const NotificationDistributorRCPtr& sender,
                                                       const ConstNotificationRCPtr& n)
{
    if (!n)
        return 1;
    RCPtr<LControl> self(this);
    const int32_t column = FindColumn(sender.Get(), false);
    int32_t row = -1;
    // A parameter that holds an int names the row itself: 7 from the third column becomes the cell
    // of column 2, row 7.
    if (const auto* holder = dynamic_cast<const LHolder<int>*>(n->GetParameter().Get())) {
        row = holder->Get();
    } else if (column >= 0) {
        // Activation and double clicks name no entry: the column's caret is the row.
        const LListBox& list = *columns_[static_cast<uint32_t>(column)];
        // The caret is checked against this column's count, so an empty list reports row -1.
        const int32_t caret = list.GetCaret();
        row = caret >= 0 && static_cast<uint32_t>(caret) < list.GetItemCount() ? caret : -1;
    }
    const RCPtr<LMultiColumnCell> cell = LMultiColumnCell::Create(column, row);
    Notify(n->GetID(), ConstRCPtr<LRefCountedObject>(cell.Get()));
    return 1;
}

NHRESULT LMultiColumnListBox::OnColumnItemControlCreated(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& n)
{
    // Parameters arrive as const, but registering a handler needs the item itself, hence the cast.
    if (auto* item = n ? dynamic_cast<const LListBoxItem*>(n->GetParameter().Get()) : nullptr)
        RegisterItemControl(*const_cast<LListBoxItem*>(item));
    return 1;
}

NHRESULT LMultiColumnListBox::OnItemControlMouseDown(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr&)
{
    RCPtr<LListBoxItem> item(dynamic_cast<LListBoxItem*>(sender.Get()));
    RCPtr<LListBox> column(item ? dynamic_cast<LListBox*>(item->GetParent()) : nullptr);
    // The press counts only for an item that sits directly in a list box.
    if (!item || !column || columns_.GetCount() == 0)
        return 1;
    RCPtr<LControl> self(this);
    // A cell with an editor is dealt with here and returns early; going on would move the focus to
    // the first column and take it from the editor.
    if (item->HasEditor()) {
        if (item->HasComboEditor()) {
            // A choice opens as if Enter were pressed on it.
            const RCPtr<LControl> editor = item->GetEditor();
            editor->HandleKey(LKeyParam::MakeKeyParam(LKeyParam::FromKey(0x0D, true, false, 0), true));
        } else {
            item->SetFocus(true);
        }
        return 1;
    }
    // A plain cell picks the row: the first column takes the focus (an editor open in another
    // row closes), so that the arrow keys move on from the row picked. An editable cell is
    // edited by a click on it.
    const RCPtr<LListBox> first = columns_[0];
    if (!first->HasFocus())
        first->SetFocus(true);
    return 1;
}

NHRESULT LMultiColumnListBox::OnHeaderClick(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr&)
{
    RCPtr<LControl> self(this);
    for (uint32_t h = headers_.GetCount(); h-- > 0;) {
        if (static_cast<const LNotificationDistributor*>(headers_[h].Get()) == sender.Get()) {
            // The header's index is the column's index. A header beyond the last column changes
            // nothing, as PerformSort turns that index away.
            PerformSort(h);
            break;
        }
    }
    return 1;
}

// --- notifications and end of life ----------------------------------------------------------

void LMultiColumnListBox::Notify(const char16_t* id, const ConstRCPtr<LRefCountedObject>& parameter)
{
    ConstNotificationRCPtr notification;
    LNotification::Create(notification, id, parameter);
    // If no notification could be made, nothing is sent.
    if (notification)
        SendNotification(notification);
}

NHRESULT LMultiColumnListBox::HandleNotification(const NotificationDistributorRCPtr& sender,
                                                 const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LPanel>(*this, handlers_, sender, notification);
}

HRESULT LMultiColumnListBox::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id)
{
    return RemoveFromOwnTable<LPanel>(*this, handlers_, distributor, id);
}

HRESULT LMultiColumnListBox::ReleaseInternalReferences()
{
    // The handlers go first, so that nothing is dispatched to a table whose columns are being
    // dropped. Afterwards the empty arrays make the methods above behave as for a table without
    // columns.
    handlers_ = nullptr;
    columns_.Clear();
    headers_.Clear();
    directions_.SetCount(0);
    return LPanel::ReleaseInternalReferences();
}

} // namespace HY
