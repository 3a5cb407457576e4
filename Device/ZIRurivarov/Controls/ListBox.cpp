// LListBox: the model, the item-control pool, binding, layout and scrolling. Selection, keys,
// clicks, drop-down tracking, activation, text matching and sorting are in ListBoxSelection.cpp.
#include "Device/ZIRurivarov/Controls/ListBox.h"

#include <algorithm>
#include <cmath>

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/ControlBase/ControlFactory.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/Renderer/Renderer.h"
#include "Device/ZIRurivarov/Skin/FontDescriptor.h"
#include "Device/ZIRurivarov/StringTable/StringTable.h"
#include "Device/ZIRurivarov/Utilities/Storage/Holder.h"

namespace HY {

namespace {

// Initialize and CreateChildFromTemplate both look for this name. If Initialize finds no such
// child, the list takes its fixed shape, with ready-made children "item1", "item2" and so on.
constexpr const char16_t* kListTemplateName = u"templateItem";

// Rounds to whole pixels. NaN becomes 0, and other values are clamped first because casting a
// double outside the int32_t range is undefined.
int32_t RoundListPixels(double v)
{
    if (!(v == v))
        return 0;
    return static_cast<int32_t>(std::round(std::clamp(v, double(INT32_MIN), double(INT32_MAX))));
}

// The client rectangle of the look in use, or the whole control without looks.
RectD ClientRect(const LControl& control)
{
    return control.GetLookCount() != 0 ? control.GetLookBounds(-1) : RectD{0, 0, control.GetWidth(), control.GetHeight()};
}

// n of a name "item<n>" (digits only); false for any other name.
bool ParseItemNumber(const WideString& name, uint32_t& n)
{
    const char16_t* text = name.GetBuffer();
    // The tests run left to right and stop at the first mismatch, so a name shorter than four
    // characters is not read past its terminator. "item" without a digit is refused.
    if (!(text[0] == u'i' && text[1] == u't' && text[2] == u'e' && text[3] == u'm') || text[4] == 0)
        return false;
    uint64_t value = 0;
    for (const char16_t* c = text + 4; *c != 0; ++c) {
        if (*c < u'0' || *c > u'9')
            return false;
        // The value sticks at UINT32_MAX, so a long row of digits cannot wrap round to a small,
        // valid-looking number.
        value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(*c - u'0'), UINT32_MAX);
    }
    n = static_cast<uint32_t>(value);
    return true;
}

} // namespace

LListBox::LListBox(const RCPtr<LControl>& parent, const WideString& name) : LScrollView(parent, name) {}

// --- shown entries ------------------------------------------------------------------------------

void LListBox::EnsureShownCounts() const
{
    // shownBefore_[i] is the number of shown entries before entry i, with the total as one extra
    // element at the end. Three entries with the middle one hidden give 0, 1, 1, 2. The size test
    // also catches a table built for another number of entries.
    if (prefixValid_ && shownBefore_.size() == items_.size() + 1)
        return;
    shownBefore_.resize(items_.size() + 1);
    uint32_t shown = 0;
    for (size_t i = 0; i < items_.size(); ++i) {
        shownBefore_[i] = shown;
        shown += items_[i].hidden ? 0 : 1;
    }
    shownBefore_[items_.size()] = shown;
    prefixValid_ = true;
}

// Keeps hiddenCount_ equal to the number of hidden records. It does not touch the record's own
// flag, so whoever changes that flag must report the change here.
void LListBox::NoteHiddenChange(bool hiddenBefore, bool hiddenAfter)
{
    if (hiddenBefore != hiddenAfter) {
        hiddenCount_ = hiddenAfter ? hiddenCount_ + 1 : hiddenCount_ - 1;
        ShownCountsChanged();
    }
}

uint32_t LListBox::CountShownItemsBefore(uint32_t index) const
{
    // The clamp makes an index at or past the end give the number of all shown entries.
    index = std::min<uint32_t>(index, GetItemCount());
    // With nothing hidden, rank and index are the same and the table need not be built.
    if (hiddenCount_ == 0)
        return index;
    EnsureShownCounts();
    return shownBefore_[index];
}

// The inverse of CountShownItemsBefore: n counts from 0 among the shown entries. If there is no
// such entry the result is the item count, which callers must test before using it as an index.
uint32_t LListBox::NthShownItem(uint32_t n) const
{
    const uint32_t count = GetItemCount();
    if (n >= GetShownItemCount())
        return count;
    if (hiddenCount_ == 0)
        return n;
    EnsureShownCounts();
    // The first index whose count of shown entries up to and including it passes n.
    const auto after = std::upper_bound(shownBefore_.begin(), shownBefore_.end(), n);
    // With the table 0, 1, 1, 2 and n = 1, the first value above 1 is at index 3, so the result is
    // entry 2. The hidden entry 1 is passed over because its value equals that of its successor.
    return static_cast<uint32_t>(after - shownBefore_.begin()) - 1;
}

// Maps a pool position to the entry it shows. Positions below the last shown entry give indexes
// from the item count upwards: with 5 entries, none hidden, and firstVisible_ 3, position 4 gives
// 7. UpdateItemControl maps such an index back to the same position and clears the row there.
uint32_t LListBox::ItemAtPosition(uint32_t position) const
{
    const uint32_t count = GetItemCount();
    const uint64_t shown = uint64_t{CountShownItemsBefore(firstVisible_)} + position;
    if (shown < GetShownItemCount())
        return NthShownItem(static_cast<uint32_t>(shown));
    return static_cast<uint32_t>(std::min<uint64_t>(count + (shown - GetShownItemCount()), UINT32_MAX));
}

// --- the model ------------------------------------------------------------------------------------

HRESULT LListBox::InsertItemRecord(uint32_t index)
{
    // Changes the model alone. Moving the selection's ends, filling the pool and updating the
    // extent are left to the caller; InsertItem does all of these.
    index = std::min<uint32_t>(index, GetItemCount());
    items_.insert(items_.begin() + index, LListItemRecord());
    ShownCountsChanged();
    return 0;
}

HRESULT LListBox::EraseItemRecord(uint32_t index)
{
    if (index >= GetItemCount())
        return E_INVALIDARG;
    // The totals are corrected while the record still exists, since its selected and hidden flags
    // are gone after the erase.
    if (items_[index].IsSelected())
        --selectedCount_;
    const bool last = index + 1 == items_.size();
    // Must be read before NoteHiddenChange, which marks the counts as out of date when the entry
    // was hidden.
    const bool countsValid = prefixValid_ && shownBefore_.size() == items_.size() + 1;
    NoteHiddenChange(items_[index].hidden, false);
    items_.erase(items_.begin() + index);
    if (last && countsValid) {
        // The counts before the entries that stay do not change: a list shrinking from its end
        // keeps them.
        shownBefore_.pop_back();
        prefixValid_ = true;
    } else {
        ShownCountsChanged();
    }
    return 0;
}

// Whole records change places, so selection and hidden flags travel with their entries and the
// totals stay right. Only the counts per index can change, and only if the hidden flags differ.
// anchor_ and caret_ are not moved.
HRESULT LListBox::SwapItems(uint32_t a, uint32_t b)
{
    if (a >= GetItemCount() || b >= GetItemCount())
        return E_INVALIDARG;
    if (items_[a].hidden != items_[b].hidden)
        ShownCountsChanged();
    std::swap(items_[a], items_[b]);
    return 0;
}

RCPtr<LTaggableObject> LListBox::GetItem(uint32_t index) const
{
    return index < items_.size() ? items_[index].item : RCPtr<LTaggableObject>();
}

WideString LListBox::GetItemText(uint32_t index) const
{
    // An entry without an object reads as empty text, the same as an index past the end.
    if (index >= items_.size() || !items_[index].item)
        return {};
    return items_[index].item->ToString();
}

int32_t LListBox::SetItemCount(uint32_t count)
{
    RCPtr<LControl> self(this);
    // The earlier state is put back at the end, so a call from inside another load, as in
    // SetItems, leaves all view work to that outer load.
    const bool wasLoading = loading_;
    loading_ = true;
    while (GetItemCount() < count) {
        if (InsertItemRecord(GetItemCount()) < 0)
            break;
    }
    // The tail goes in one removal: a view update per entry would walk the list each time.
    if (GetItemCount() > count)
        RemoveItems(count, GetItemCount() - count);
    loading_ = wasLoading;
    if (!loading_) {
        // The top entry is settled first, because both filling the pool and binding it depend on
        // firstVisible_ and the scroll offset. The widest entry comes last, since measuring needs
        // a control in the pool for its font.
        SettleView();
        FillItemControls();
        RefreshItemControls(firstVisible_);
        UpdateClientExtent();
        RecomputeWidestItem();
        if (dropDownMode_)
            FitHeightToContent(GetContentHeight());
    }
    const uint32_t reached = GetItemCount();
    // If not all entries could be added, the result is the number reached with its sign turned.
    return reached == count ? static_cast<int32_t>(count) : -static_cast<int32_t>(reached);
}

HRESULT LListBox::SetItems(const RCPtr<LItemList>& items)
{
    if (!items)
        return E_INVALIDARG;
    RCPtr<LControl> self(this);
    // One load: the extent, the widest entry and the height are worked out once at the end.
    const bool wasLoading = loading_;
    loading_ = true;
    const uint32_t count = items->GetCount();
    SetItemCount(count);
    // While the list is not showing, UpdateItemControl passes this on to SetItemData as false. It
    // is cleared right after the loop so that later bindings are normal again.
    quietBinding_ = !IsShowing(true);
    HRESULT result = 0;
    // The test looks at i before lowering it, so the unsigned counter ends after entry 0 instead
    // of wrapping.
    for (uint32_t i = count; i-- > 0;) {
        result = SetItem(i, items->GetAt(i));
        if (result < 0)
            break;
    }
    quietBinding_ = false;
    loading_ = wasLoading;
    if (!loading_) {
        SettleView();
        FillItemControls();
        RefreshItemControls(firstVisible_);
        UpdateClientExtent();
        RecomputeWidestItem();
        if (dropDownMode_)
            FitHeightToContent(GetContentHeight());
        // Sorting waits until all entries are in, so one sort covers the whole load.
        if (autoSort_)
            SortAllItems();
    }
    return result;
}

// Returns the index at which the entry ends up, which can differ from the one asked for when
// autoSort_ is on. An index past the end appends.
int32_t LListBox::InsertItem(uint32_t index, const RCPtr<LTaggableObject>& item)
{
    RCPtr<LControl> self(this);
    index = std::min<uint32_t>(index, GetItemCount());
    InsertItemRecord(index);
    items_[index].item = item;
    // Entries at and after the new one move down by one; so do the selection's ends.
    for (int32_t* end : {&anchor_, &caret_, &pressIndex_}) {
        // An end of -1 means none and stays so. With caret_ 3, an insertion at 2 or at 3 makes it
        // 4, and one at 4 leaves it.
        if (*end >= 0 && static_cast<uint32_t>(*end) >= index)
            ++*end;
    }
    FillItemControls();
    RefreshItemControls(std::min(index, firstVisible_));
    UpdateClientExtent();
    // A new entry can only raise the widest width, so measuring this one is enough and the others
    // need not be walked.
    if (!loading_) {
        const int32_t width = GetItemWidth(index);
        if (width > widestItem_)
            SetWidestItemWidth(width);
    }
    if (dropDownMode_)
        FitHeightToContent(GetContentHeight());
    if (autoSort_)
        SortAllItems();
    // The sort may have moved the entry, so it is looked up by object identity. If several entries
    // hold the same object and this index no longer does, the last of them is returned.
    if (index < GetItemCount() && items_[index].item.Get() == item.Get())
        return static_cast<int32_t>(index);
    for (uint32_t i = GetItemCount(); i-- > 0;) {
        if (items_[i].item.Get() == item.Get())
            return static_cast<int32_t>(i);
    }
    return -1;
}

HRESULT LListBox::SetItem(uint32_t index, const RCPtr<LTaggableObject>& item)
{
    if (index >= GetItemCount())
        return 0;
    RCPtr<LControl> self(this);
    // Asked before the item is replaced, because the old text cannot be measured afterwards. If it
    // was the widest, the new widest may be any entry and all are measured; otherwise a comparison
    // with the new text will do.
    const bool wasWidest = !loading_ && widestItem_ > 0 && GetItemWidth(index) == widestItem_;
    items_[index].item = item;
    int32_t position = -1;
    UpdateItemControl(index, position);
    if (dropDownMode_) {
        UpdateClientExtent();
        FitHeightToContent(GetContentHeight());
    }
    if (!loading_) {
        if (wasWidest) {
            RecomputeWidestItem();
        } else {
            const int32_t width = GetItemWidth(index);
            if (width > widestItem_)
                SetWidestItemWidth(width);
        }
    }
    return 0;
}

HRESULT LListBox::SetItemRecord(uint32_t index, const RCPtr<LTaggableObject>& item, double value, bool alternate,
                                bool separator)
{
    if (index >= GetItemCount())
        return 0;
    RCPtr<LControl> self(this);
    // Writes the four fields together so that the control is bound once. The selection and hidden
    // flags of the record stay as they were.
    LListItemRecord& record = items_[index];
    record.item = item;
    record.value = value;
    record.alternateLook = alternate;
    record.disabledLook = separator;
    int32_t position = -1;
    UpdateItemControl(index, position);
    if (dropDownMode_) {
        UpdateClientExtent();
        FitHeightToContent(GetContentHeight());
    }
    return 0;
}

bool LListBox::SetItemAlternate(uint32_t index, bool alternate)
{
    if (index >= GetItemCount())
        return false;
    items_[index].alternateLook = alternate;
    int32_t position = -1;
    UpdateItemControl(index, position);
    return true;
}

bool LListBox::SetItemSeparator(uint32_t index, bool separator)
{
    if (index >= GetItemCount())
        return false;
    items_[index].disabledLook = separator;
    int32_t position = -1;
    UpdateItemControl(index, position);
    return true;
}

HRESULT LListBox::SetItemHidden(uint32_t index, bool hidden)
{
    if (index >= GetItemCount())
        return E_INVALIDARG;
    const uint8_t flag = hidden ? 1 : 0;
    return SetItemsHidden(index, std::span<const uint8_t>(&flag, 1));
}

HRESULT LListBox::SetItemsHidden(uint32_t first, std::span<const uint8_t> hidden)
{
    // The first test guards the subtraction in the second. Comparing against the remaining room
    // also avoids the overflow that first plus the size could have.
    if (first > GetItemCount() || hidden.size() > GetItemCount() - first)
        return E_INVALIDARG;
    RCPtr<LControl> self(this);
    bool changed = false;
    for (uint32_t k = 0; k < hidden.size(); ++k) {
        const uint32_t index = first + k;
        const bool hide = hidden[k] != 0;
        // Entries already in the wanted state are skipped, so hiddenCount_ counts real changes
        // only.
        if (items_[index].hidden == hide)
            continue;
        changed = true;
        items_[index].hidden = hide;
        NoteHiddenChange(!hide, hide);
        // A hidden entry does not stay selected. Showing it again does not bring the selection
        // back.
        if (hide)
            DeselectItem(index);
    }
    // 1 reports that nothing changed, and the view is left untouched.
    if (!changed)
        return 1;
    // Rows before the view that changed leave it showing the same entry first, as far as the
    // scroll range allows.
    UpdateClientExtent();
    SettleView();
    RefreshItemControls(firstVisible_);
    return 0;
}

void LListBox::SettleView()
{
    // Brings firstVisible_ and the scroll offset back into agreement after entries were removed,
    // hidden or shown. Afterwards firstVisible_ is a shown entry, or the item count if none is
    // shown.
    const uint32_t count = GetItemCount();
    firstVisible_ = std::min(firstVisible_, count);
    if (firstVisible_ == count || items_[firstVisible_].hidden) {
        const uint32_t before = CountShownItemsBefore(firstVisible_);
        // Falls back to the nearest shown entry above, or to the first shown one if there is none
        // above. If entry 4 is hidden and 0 to 3 are shown, the count before it is 4 and the new
        // top is 3.
        firstVisible_ = before > 0 ? NthShownItem(before - 1) : NthShownItem(0);
    }
    const uint32_t shown = GetShownItemCount();
    // At least 1, since the pool may still be empty or the view lower than one row.
    const uint32_t page = static_cast<uint32_t>(std::max(1, GetFullyVisibleItemControlCount()));
    const uint32_t lastTop = shown > page ? shown - page : 0;
    uint32_t row = CountShownItemsBefore(firstVisible_);
    // Keeps the last page full: with 10 shown entries and a page of 4 the last top is row 6, so a
    // view that began at row 8 moves back to 6.
    if (row > lastTop) {
        row = lastTop;
        firstVisible_ = NthShownItem(row);
    }
    const double y = static_cast<double>(row) * rowHeight_;
    if (GetScrollOffset().y != y) {
        // The offset follows the entry, not the other way round; a drop-down list selects
        // nothing for it.
        const uint32_t keep = firstVisible_;
        const bool dropDown = dropDownMode_;
        // The scroll can hide and show the hovered control in OnScrollOffsetChanged, and
        // OnItemHoverChange would then select the entry under the mouse. The field is switched
        // directly, not through SetDropDownMode, so the item controls are not told.
        dropDownMode_ = false;
        SetScrollOffset({GetScrollOffset().x, y});
        dropDownMode_ = dropDown;
        // OnScrollOffsetChanged works out firstVisible_ from the offset it is given, so the
        // settled entry is written back.
        firstVisible_ = keep;
    }
}

int32_t LListBox::RemoveItem(uint32_t index) { return RemoveItems(index, 1); }

// Returns the number of entries left, or E_INVALIDARG if the range is empty or does not lie wholly
// in the list; a range that is too long is not shortened.
int32_t LListBox::RemoveItems(uint32_t first, uint32_t count)
{
    if (first >= GetItemCount() || count == 0 || count > GetItemCount() - first)
        return E_INVALIDARG;
    RCPtr<LControl> self(this);
    // The widths are compared before the removal, while the texts are still there. The search
    // stops at the first match, because one widest entry in the range is enough to require a new
    // measurement.
    bool wasWidest = false;
    if (!loading_ && widestItem_ > 0) {
        for (uint32_t index = first; index < first + count && !wasWidest; ++index)
            wasWidest = GetItemWidth(index) == widestItem_;
    }
    // Last first, each as a removal of its own: what follows a removed entry moves up by one.
    for (uint32_t index = first + count; index-- > first;) {
        // Deselecting needs the record, so it comes before the erase.
        DeselectItem(index);
        EraseItemRecord(index);
        const int32_t i = static_cast<int32_t>(index);
        // With anchor_ 2 and caret_ 5 at this point, removing entry 1 moves them to 1 and 4.
        // Removing entry 3 breaks the range, so both become -1, and removing entry 6 leaves them
        // alone.
        if (i < caret_) {
            if (i < anchor_) {
                --anchor_;
                --caret_;
            } else {
                anchor_ = caret_ = -1;
            }
        } else if (i < anchor_) {
            anchor_ = caret_ = -1;
        }
        // A press on the removed entry is forgotten; a press on a later one follows its entry up
        // by one.
        if (pressIndex_ == i)
            pressIndex_ = -1;
        else if (pressIndex_ > i)
            --pressIndex_;
        // Keeps the same entry at the top when one above it goes. If the top entry itself goes,
        // the next one takes its index.
        if (index < firstVisible_)
            --firstVisible_;
    }
    // A load settles the view once at its end.
    if (loading_)
        return static_cast<int32_t>(GetItemCount());
    SettleView();
    FillItemControls();
    RefreshItemControls(std::min(first, firstVisible_));
    UpdateClientExtent();
    if (wasWidest)
        RecomputeWidestItem();
    if (dropDownMode_)
        FitHeightToContent(GetContentHeight());
    return static_cast<int32_t>(GetItemCount());
}

HRESULT LListBox::RemoveAllItems()
{
    if (GetItemCount() == 0)
        return 1;
    RCPtr<LControl> self(this);
    // Scrolls to the top while there are still entries to scroll to, since EnsureItemVisible
    // refuses an index in an empty list.
    EnsureItemVisible(0);
    ClearSelection();
    HRESULT result = 0;
    // Erasing from the end moves no records, and EraseItemRecord can keep its shown counts valid
    // on the way.
    for (uint32_t i = GetItemCount(); i-- > 0 && result >= 0;)
        result = EraseItemRecord(i);
    anchor_ = caret_ = pressIndex_ = -1;
    firstVisible_ = 0;
    FillItemControls();
    RefreshItemControls(0);
    UpdateClientExtent();
    RecomputeWidestItem();
    if (dropDownMode_)
        FitHeightToContent(GetContentHeight());
    return result < 0 ? E_FAIL : 0;
}

bool LListBox::SortAllItems() { return SortItems(0, GetItemCount()) >= 0; }

HRESULT LListBox::LoadItemsFromStringTable(const RCPtr<LStringTable>& table)
{
    if (!table)
        return E_INVALIDARG;
    RCPtr<LControl> self(this);
    // The table replaces the present entries, even when it holds no matching strings.
    RemoveAllItems();
    LStringTable::StringPairs pairs;
    table->GetStringsWithPrefix(WideString(u"ITEM."), pairs);
    std::vector<WideString> texts;
    for (uint32_t p = 0; p < pairs.GetCount(); ++p) {
        // "ITEM." and a number: entry n. A negative or too large n, or no number, is ignored.
        const char16_t* c = pairs[p].first.GetBuffer() + 5;
        while (*c == u' ' || *c == u'\t')
            ++c;
        if (*c == u'+')
            ++c;
        // This also refuses a minus sign, as only a plus was skipped above.
        if (*c < u'0' || *c > u'9')
            continue;
        uint64_t n = 0;
        // Digits are read only while n is below the limit, so n cannot overflow however long the
        // number is. A number that reaches the limit is then dropped.
        for (; *c >= u'0' && *c <= u'9' && n < kMaxStringTableItems; ++c)
            n = n * 10 + static_cast<uint64_t>(*c - u'0');
        if (n >= kMaxStringTableItems)
            continue;
        // Gaps become entries with empty text: ITEM.0 and ITEM.3 alone give four entries. If two
        // names carry the same number, as "ITEM.1" and "ITEM.01" do, the pair read later wins.
        if (n >= texts.size())
            texts.resize(n + 1);
        texts[n] = pairs[p].second;
    }
    const bool wasLoading = loading_;
    loading_ = true;
    SetItemCount(static_cast<uint32_t>(texts.size()));
    for (uint32_t i = 0; i < texts.size(); ++i) {
        RCPtr<LTaggableObject> item;
        SetItem(i, CreateStringItem(item, texts[i]));
    }
    loading_ = wasLoading;
    FillItemControls();
    RefreshItemControls(firstVisible_);
    UpdateClientExtent();
    RecomputeWidestItem();
    if (dropDownMode_)
        FitHeightToContent(GetContentHeight());
    return 0;
}

// --- widths, extent and size ----------------------------------------------------------------

bool LListBox::TemplateGrowsWithText() const
{
    // Without a template descriptor, as in the fixed shape, or without a font the answer is no and
    // the list keeps its width.
    const LFontDescriptor* font = templateDescriptor_ ? templateDescriptor_->GetFont().Get() : nullptr;
    return font != nullptr && font->xOverflow == LFontDescriptor::kOverflowExpand;
}

int32_t LListBox::GetItemWidth(uint32_t index) const
{
    // The font for measuring comes from the first item control. Until the pool has one, all widths
    // are 0, so widths are worked out after the pool is filled.
    if (index >= GetItemCount() || pool_.empty())
        return 0;
    double width = 0;
    const WideString text = GetItemText(index);
    LMeasurementRenderer* renderer = LFont::GetMeasuringRenderer();
    const RCPtr<LFont>& font = pool_[0]->GetFontReference();
    if (renderer != nullptr && font && !text.IsEmpty()) {
        RectF bounds{};
        renderer->MeasureTextRange(bounds, text, ConstRCPtr<LFont>(font.Get()), 0, text.GetLength());
        // The text is drawn where its measured range starts, a little in from the left of its
        // room: the room must reach the range's right end, not only its width.
        width = std::max(0.0, static_cast<double>(bounds.x)) + bounds.width;
    }
    // With textMargin_ 6, a range that starts at 2 and is 40 wide gives 48. One that starts at -3
    // counts from 0 and gives 46. An empty text, or no renderer or font, leaves the margin alone.
    return textMargin_ + RoundListPixels(width);
}

int32_t LListBox::GetContentHeight() const
{
    // Hidden entries add no height. The product is formed in 64 bits and capped, because a long
    // list could exceed the int32_t range.
    return static_cast<int32_t>(std::min<int64_t>(int64_t{GetShownItemCount()} * rowHeight_, INT32_MAX));
}

HRESULT LListBox::SetWidestItemWidth(int32_t width)
{
    // Stopping at an unchanged width spares the layout work below. During a load the width is
    // ignored, as the load measures all entries at its end.
    if (loading_ || width == widestItem_)
        return 1;
    RCPtr<LControl> self(this);
    // Must be stored before UpdateClientExtent, which reads it for the extent and the item
    // controls.
    widestItem_ = width;
    UpdateClientExtent();
    if (TemplateGrowsWithText())
        FitWidth(*this, GetCornerSize().x + width);
    return 0;
}

// Measures the text of each entry, so the cost grows with the list. Callers use it when the widest
// entry may have gone or shrunk, and compare a single width otherwise.
HRESULT LListBox::RecomputeWidestItem()
{
    if (loading_)
        return 1;
    int32_t widest = 0;
    for (uint32_t i = 0; i < GetItemCount(); ++i)
        widest = std::max(widest, GetItemWidth(i));
    if (widest == widestItem_)
        return 1;
    return SetWidestItemWidth(widest);
}

HRESULT LListBox::UpdateClientExtent()
{
    if (loading_)
        return 1;
    RCPtr<LControl> self(this);
    const LLayoutDescriptor* templateLayout = templateDescriptor_ ? templateDescriptor_->GetLayout().Get() : nullptr;
    // True for the fixed shape and for a template whose width refers to itself. With any other
    // width rule the controls keep the width their template gives them, and the extent claims no
    // width, so the texts cause no sideways scrolling.
    const bool widthRule = !templateDescriptor_ || (templateLayout != nullptr && templateLayout->size[0].reference == LLayoutDescriptor::Self);
    SetClientExtent({widthRule ? static_cast<double>(widestItem_) : 0.0, static_cast<double>(GetContentHeight())});
    if (widthRule) {
        // Every item control as wide as the widest entry, centred in the client area and moved
        // right by its indentation.
        LLayoutDescriptor::PositionRule position;
        position.anchor = 0.5f;
        position.reference = LLayoutDescriptor::Client;
        position.relOffset = 0.5f;
        LLayoutDescriptor::SizeRule size;
        size.reference = LLayoutDescriptor::Self;
        size.absOffset = widestItem_ * GetEffectiveScale();
        for (uint32_t k = 0; k < pool_.size(); ++k) {
            const RCPtr<LListBoxItem>& item = pool_[k];
            position.absOffset = GetItemControlIndent(k);
            LLayoutDescriptor::PositionRule p;
            LLayoutDescriptor::SizeRule s;
            item->GetPlacement(0, p, s);
            // Controls that already have these rules are left alone, which spares a new layout for
            // each of them whenever the extent is updated.
            if (!p.SameAs(position) || !s.SameAs(size))
                item->SetPlacement(0, position, size);
        }
    }
    return 0;
}

HRESULT LListBox::FitWidth(LControl& control, double width)
{
    const RectD client = ClientRect(control);
    LLayoutDescriptor::PositionRule position;
    LLayoutDescriptor::SizeRule size;
    control.GetPlacement(0, position, size);
    size.reference = LLayoutDescriptor::Self;
    size.relOffset = 0;
    // The width asked for is that of the client area, so the frame is added. A list 200 wide with
    // a client area of 180 becomes 170 when asked for 150.
    size.absOffset = std::round(width + (control.GetWidth() - client.width));
    control.SetPlacement(0, position, size);
    return 0;
}

HRESULT LListBox::FitHeightToContent(int32_t height)
{
    if (loading_)
        return 1;
    RCPtr<LControl> self(this);
    const RCPtr<LControl> top = GetTopLevelControl();
    // The list grows no further than the height of its top-level control, but one row always fits.
    // With rows of 20, a top-level height of 600 and margins of 4, content of 900 gives 604.
    const double limit = std::max(std::trunc(top->GetHeight()), static_cast<double>(rowHeight_));
    const double margins = GetHeight() - ClientRect(*this).height;
    LLayoutDescriptor::PositionRule position;
    LLayoutDescriptor::SizeRule size;
    GetPlacement(1, position, size);
    size.reference = LLayoutDescriptor::Self;
    size.relOffset = 0;
    size.absOffset = std::round(std::min(static_cast<double>(height), limit) + margins);
    SetPlacement(1, position, size);
    return 0;
}

int32_t LListBox::GetHeightForRows(int32_t height) const
{
    const int32_t margins = RoundListPixels(GetHeight() - ClientRect(*this).height);
    if (rowHeight_ <= 0)
        return margins;
    // Whole rows that fit in the given height, but no more than are fully visible now. With
    // margins 4 and rows of 20, a height of 110 gives 104 if at least five rows are visible and 64
    // if three are.
    return margins + rowHeight_ * std::min(GetFullyVisibleItemControlCount(), height / rowHeight_);
}

void LListBox::SnapHeightToRows()
{
    if (rowHeight_ <= 0)
        return;
    const double margins = GetHeight() - ClientRect(*this).height;
    auto snap = [&](double value) {
        // Rounds down to the margins plus whole rows, with one row as the least. With margins 4
        // and rows of 20, 75 becomes 64 and 10 becomes 24.
        return std::max(margins + rowHeight_ * std::floor((value - margins) / rowHeight_), margins + rowHeight_);
    };
    LLayoutDescriptor::SizeLimitRule minimum;
    LLayoutDescriptor::SizeLimitRule maximum;
    GetSizeLimits(1, minimum, maximum);
    // Relative limits, and those that leave no room beyond the margins, stay as the skin set them.
    if (!minimum.relative && minimum.absOffset > margins)
        minimum.absOffset = snap(minimum.absOffset);
    if (!maximum.relative && maximum.absOffset > margins)
        maximum.absOffset = snap(maximum.absOffset);
    if (minimum.absOffset > 0 || maximum.absOffset > 0)
        SetSizeLimits(1, minimum, maximum);
    LLayoutDescriptor::PositionRule position;
    LLayoutDescriptor::SizeRule size;
    GetPlacement(1, position, size);
    if (size.absOffset > 0) {
        size.absOffset = std::max(margins + rowHeight_ * std::floor(size.absOffset / rowHeight_), margins + rowHeight_);
        SetPlacement(1, position, size);
    }
}

void LListBox::OnScrollBarShown(int32_t axis)
{
    LScrollView::OnScrollBarShown(axis);
    // A vertical bar takes room from the rows, so a list that grows with its text is widened again
    // to keep the widest entry in full view.
    if (axis == 1 && TemplateGrowsWithText())
        FitWidth(*this, GetCornerSize().x + widestItem_);
}

void LListBox::SetScaleUniform(float oldScale, float newScale)
{
    if (oldScale > 0 && newScale > 0) {
        // Rounded up so that a row does not become lower than its scaled text: a height of 15
        // scaled from 1 to 1.25 is 18.75 and becomes 19. The line mode is set again because
        // scrolling by lines uses the row height.
        rowHeight_ = static_cast<int32_t>(std::ceil(rowHeight_ * newScale / oldScale));
        textMargin_ = static_cast<int32_t>(std::ceil(newScale / oldScale * textMargin_));
        SetLineMode(1, true, rowHeight_);
    }
    SetScale(oldScale, newScale, 0);
}

// --- the pool -------------------------------------------------------------------------------

void LListBox::RegisterItemHandlers(const RCPtr<LListBoxItem>& item)
{
    // There is no table before Initialize or after ReleaseInternalReferences, and then the
    // controls simply go without handlers.
    if (!handlers_)
        return;
    const NotificationDistributorRCPtr source(item.Get());
    if (item->HasEditor())
        ThrowIfFailed(handlers_->RegisterForNotification(&LListBox::OnItemEdited, source, u"NID_ITEM_EDITED"));
    ThrowIfFailed(handlers_->RegisterForNotification(&LListBox::OnItemMouseDown, source, u"NID_MOUSE_DOWN"));
    ThrowIfFailed(handlers_->RegisterForNotification(&LListBox::OnItemMouseUp, source, u"NID_MOUSE_UP"));
    ThrowIfFailed(handlers_->RegisterForNotification(&LListBox::OnItemLeftDragChange, source,
                                                     u"NID_LEFT_DRAG_CONDITION_CHANGE"));
    ThrowIfFailed(
        handlers_->RegisterForNotification(&LListBox::OnItemHoverChange, source, u"NID_HOVER_CONDITION_CHANGE"));
}

namespace {
// Must list each id that RegisterItemHandlers registers, or a control that leaves the pool would
// keep a handler into the list.
constexpr const char16_t* kItemNotifications[] = {u"NID_ITEM_EDITED", u"NID_MOUSE_DOWN", u"NID_MOUSE_UP",
                                                  u"NID_LEFT_DRAG_CONDITION_CHANGE", u"NID_HOVER_CONDITION_CHANGE"};
} // namespace

void LListBox::UnregisterItemHandlers(LListBoxItem& item)
{
    const NotificationDistributorRCPtr source(&item);
    for (const char16_t* id : kItemNotifications) {
        // The list's own registration is dropped only where its table had an entry. A control
        // without an editor, for example, was never registered for NID_ITEM_EDITED.
        if (handlers_ && handlers_->UnregisterForNotification(source, id))
            UnregisterForNotification(source, id);
    }
}

void LListBox::CreateItemControl()
{
    const RCPtr<LControlFactory> factory = LControlFactory::GetApplicationFactory();
    if (!factory || !templateDescriptor_)
        return;
    RCPtr<LControl> self(this);
    // The layout is cloned because the rules below differ from control to control and must not
    // change the template's own.
    RCPtr<LLayoutDescriptor> layout =
        templateDescriptor_->GetLayout() ? templateDescriptor_->GetLayout()->Clone() : RCPtr<LLayoutDescriptor>(new LLayoutDescriptor());
    // Each control stands directly below the one before, and stays in view as the list scrolls.
    LLayoutDescriptor::PositionRule& y = layout->position[1];
    y.docked = true;
    y.anchor = 0;
    y.absOffset = 0;
    if (pool_.empty()) {
        y.reference = LLayoutDescriptor::Client;
        y.referenceName = WideString();
        y.relOffset = 0;
    } else {
        y.reference = LLayoutDescriptor::Sibling;
        // Placing by name ties each control to the one created before it. The names are numbered
        // from the pool size, beginning with "ItemControl1".
        y.referenceName = pool_.back()->GetName();
        y.relOffset = 1.0f;
    }
    layout->docked[1] = true;
    const WideString name = WideString::Format(u"ItemControl%d", static_cast<int>(pool_.size() + 1));
    RCPtr<LControlDescriptor> descriptor;
    LControlFactory::CreateSubControl(descriptor, templateDescriptor_, layout, name);
    RCPtr<LControl> created;
    factory->CreateControl(created, descriptor, self);
    RCPtr<LListBoxItem> item(dynamic_cast<LListBoxItem*>(created.Get()));
    // A template that does not make an LListBoxItem adds nothing to the pool. The stray control is
    // detached, and FillItemControls stops when it sees that the pool has not grown.
    if (!item) {
        if (created)
            created->Detach();
        return;
    }
    editableItems_ = item->HasEditor();
    RegisterItemHandlers(item);
    item->SetDropDownMode(dropDownMode_);
    item->SetToolTipFromParent(true);
    item->SetZOrder(itemZOrder_);
    // The control must be in the pool before it is bound, because UpdateItemControl refuses
    // positions past the pool's end.
    pool_.push_back(item);
    int32_t position = -1;
    UpdateItemControl(ItemAtPosition(static_cast<uint32_t>(pool_.size() - 1)), position);
    // Sent last, so listeners receive a control that is already bound to its entry.
    Notify(u"NID_ITEM_CONTROL_CREATED", ConstRCPtr<LRefCountedObject>(item.Get()));
}

double LListBox::GetItemControlBottom(uint32_t position) const
{
    // 0 also stands for an empty pool, so filling starts from the top of the client area.
    if (position >= pool_.size())
        return 0;
    const RectD& b = pool_[position]->GetBounds();
    return b.y + b.height;
}

HRESULT LListBox::FillItemControls()
{
    // filling_ stops re-entry: creating a control can lead to UpdateScrollExtent or
    // IsChildInClientExtent, and both call this method again. During ApplyDescriptor the pool
    // waits until the new template is known.
    if (filling_ || applyingDescriptor_)
        return 1;
    if (!templateApplied_ || !templateDescriptor_)
        return 1;
    RCPtr<LControl> self(this);
    filling_ = true;
    // The bounds of the controls include the scroll offset, so the visible bottom needs it too.
    // For an unscrolled view of 100 with rows of 30, four controls are made, and the last, ending
    // at 120, is partly cut off.
    const double visibleBottom = ClientRect(*this).height + GetScrollOffset().y;
    while (true) {
        const double bottom = pool_.empty() ? 0 : GetItemControlBottom(static_cast<uint32_t>(pool_.size() - 1));
        if (!(bottom < visibleBottom))
            break;
        const size_t before = pool_.size();
        CreateItemControl();
        // A control that adds no height would never fill the view.
        if (pool_.size() == before || !(GetItemControlBottom(static_cast<uint32_t>(pool_.size() - 1)) > bottom))
            break;
    }
    filling_ = false;
    return 0;
}

int32_t LListBox::GetFullyVisibleItemControlCount() const
{
    const double visibleBottom = ClientRect(*this).height + GetScrollOffset().y;
    int32_t count = 0;
    // Stops at the first control that reaches past the view. In a view of 100 with rows of 30 the
    // count is 3, although a fourth row is partly visible.
    for (uint32_t k = 0; k < pool_.size() && GetItemControlBottom(k) <= visibleBottom; ++k)
        ++count;
    return count;
}

RCPtr<LListBoxItem> LListBox::GetItemControl(uint32_t position) const
{
    return position < pool_.size() ? pool_[position] : RCPtr<LListBoxItem>();
}

int32_t LListBox::GetItemControlIndex(uint32_t index) const
{
    if (index < firstVisible_ || index >= GetItemCount() || items_[index].hidden)
        return -1;
    // Counts shown entries only. With firstVisible_ 2 and entry 3 hidden, entry 5 has position 4 -
    // 2 = 2, after entries 2 and 4.
    const uint32_t position = CountShownItemsBefore(index) - CountShownItemsBefore(firstVisible_);
    return position < pool_.size() ? static_cast<int32_t>(position) : -1;
}

int32_t LListBox::FindItemControl(const LControl* control) const
{
    // Gives -1 both for a control that is not in the pool and for one on an empty row below the
    // last entry.
    for (size_t k = pool_.size(); k-- > 0;) {
        if (pool_[k].Get() == control) {
            const uint32_t index = ItemAtPosition(static_cast<uint32_t>(k));
            return index < GetItemCount() ? static_cast<int32_t>(index) : -1;
        }
    }
    return -1;
}

int32_t LListBox::GetItemIndexOfControl(const RCPtr<LListBoxItem>& control) const
{
    if (firstVisible_ >= GetItemCount())
        return -1;
    return FindItemControl(control.Get());
}

int32_t LListBox::HitTestItem(const PointL& point) const
{
    const RectD area = ClientRect(*this);
    if (!(point.x >= area.x && point.x < area.x + area.width && point.y >= area.y && point.y < area.y + area.height))
        return -1;
    const PointD scroll = GetScrollOffset();
    // The point is relative to the list with its frame. Taking off the client origin and adding
    // the scroll offset brings it into the coordinates of the controls' bounds.
    const double x = point.x - area.x + scroll.x;
    const double y = point.y - area.y + scroll.y;
    for (size_t k = pool_.size(); k-- > 0;) {
        const RectD& b = pool_[k]->GetBounds();
        // Left and top edges belong to a control, right and bottom ones do not, so a point on the
        // border of two rows hits the lower one alone.
        if (x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height) {
            // Controls show the shown entries in order: position k is the k-th one from the top.
            const uint32_t index = ItemAtPosition(static_cast<uint32_t>(k));
            return index < GetItemCount() ? static_cast<int32_t>(index) : -1;
        }
    }
    return -1;
}

RectD LListBox::GetItemRect(uint32_t index) const
{
    const int32_t position = GetItemControlIndex(index);
    return position < 0 ? RectD{} : pool_[static_cast<uint32_t>(position)]->GetBounds();
}

HRESULT LListBox::SetItemHover(uint32_t index, bool hover)
{
    const int32_t position = GetItemControlIndex(index);
    if (position < 0)
        return 1;
    pool_[static_cast<uint32_t>(position)]->SetHoverCondition(hover);
    return 0;
}

HRESULT LListBox::SetItemControlLook(uint32_t index, uint32_t look)
{
    const int32_t position = GetItemControlIndex(index);
    if (position < 0)
        return 1;
    LListBoxItem& item = *pool_[static_cast<uint32_t>(position)];
    // The index must be within the count, and the look itself must exist; otherwise the control
    // keeps its look and 1 is returned.
    if (look >= item.GetLookCount() || !item.GetLook(static_cast<int32_t>(look)))
        return 1;
    item.SetLookByIndex(look);
    return 0;
}

void LListBox::SetDropDownMode(bool dropDown)
{
    dropDownMode_ = dropDown;
    // Controls made later take the mode over in CreateItemControl or Initialize.
    for (const RCPtr<LListBoxItem>& item : pool_)
        item->SetDropDownMode(dropDown);
}

// --- binding --------------------------------------------------------------------------------

HRESULT LListBox::UpdateItemControl(uint32_t index, int32_t& position)
{
    position = -1;
    const uint32_t count = GetItemCount();
    // An entry above the view or a hidden one has no control. Passing this test also means index
    // is not below firstVisible_, so the subtractions below cannot go negative.
    if (index < firstVisible_ || (index < count && items_[index].hidden))
        return 1;
    const uint32_t top = CountShownItemsBefore(firstVisible_);
    const uint64_t p = index < count ? uint64_t{CountShownItemsBefore(index)} - top
                                     : uint64_t{GetShownItemCount()} - top + (index - count);
    if (p >= pool_.size())
        return 1;
    position = static_cast<int32_t>(p);
    // A reference of its own keeps the control alive during SetItemData, even if the pool changes
    // meanwhile.
    const RCPtr<LListBoxItem> item = pool_[static_cast<uint32_t>(p)];
    // An index past the entries binds an empty record, which clears what the row showed before.
    item->SetItemData(index < count ? items_[index] : LListItemRecord(), !quietBinding_);
    return 0;
}

HRESULT LListBox::RefreshItemControls(uint32_t from)
{
    if (pool_.empty())
        return 1;
    RCPtr<LControl> self(this);
    const uint32_t count = GetItemCount();
    const uint32_t top = CountShownItemsBefore(firstVisible_);
    const uint32_t shownFromTop = firstVisible_ < count ? GetShownItemCount() - top : 0;
    // The last position that has an entry, or -1 if there is none. With three shown entries from
    // the top and five controls it is 2, so positions 3 and 4 are cleared below.
    const int64_t lastBound = shownFromTop == 0 ? -1 : std::min<int64_t>(int64_t{shownFromTop} - 1, int64_t(pool_.size()) - 1);
    for (size_t k = static_cast<size_t>(lastBound + 1); k < pool_.size(); ++k) {
        const RCPtr<LListBoxItem> item = pool_[k];
        item->SetItemData(LListItemRecord(), true);
    }
    if (lastBound < 0)
        return 0;
    // Positions before from keep their binding, as their entries have not moved. A start at or
    // above the top means the whole view.
    const uint32_t start = from <= firstVisible_ ? 0 : CountShownItemsBefore(from) - top;
    for (int64_t k = start; k <= lastBound; ++k) {
        int32_t position = -1;
        if (UpdateItemControl(ItemAtPosition(static_cast<uint32_t>(k)), position) != 0)
            break;
    }
    return 0;
}

HRESULT LListBox::RefreshItem(uint32_t index)
{
    if (index >= GetItemCount())
        return 0;
    int32_t position = -1;
    UpdateItemControl(index, position);
    // An edited text can change the size the drop-down needs, so its extent and height are worked
    // out again.
    if (dropDownMode_) {
        UpdateClientExtent();
        FitHeightToContent(GetContentHeight());
    }
    return 0;
}

// --- scrolling ------------------------------------------------------------------------------

HRESULT LListBox::OnScrollOffsetChanged(const PointD& oldOffset, const PointD& newOffset)
{
    if (oldOffset.y != newOffset.y) {
        RCPtr<LControl> self(this);
        const uint32_t shown = GetShownItemCount();
        uint32_t first = GetItemCount();
        if (shown != 0) {
            // A row height of 0, as before any template was measured, must not divide the offset.
            const double step = rowHeight_ > 0 ? rowHeight_ : 1;
            const double rows = std::max(0.0, std::trunc(newOffset.y / step));
            // With rows of 20 an offset of 50 gives row 2. An offset past the end stays on the
            // last shown entry, and with no shown entry the top is the item count.
            const uint32_t row = rows >= shown ? shown - 1 : static_cast<uint32_t>(rows);
            first = NthShownItem(row);
        }
        if (first != firstVisible_) {
            firstVisible_ = first;
            RefreshItemControls(first);
            // The control under the mouse now shows another entry: its hover follows.
            if (LRootWindow* root = GetRootWindow()) {
                const RCPtr<LControl> hover = root->GetHoverControl();
                for (const RCPtr<LListBoxItem>& item : pool_) {
                    if (item.Get() == hover.Get()) {
                        hover->SetVisible(false);
                        hover->SetVisible(true);
                        break;
                    }
                }
            }
        }
    }
    return LScrollView::OnScrollOffsetChanged(oldOffset, newOffset);
}

HRESULT LListBox::EnsureItemVisible(uint32_t index)
{
    const uint32_t count = GetItemCount();
    if (index >= count)
        return E_INVALIDARG;
    if (items_[index].hidden) {
        // A hidden entry cannot be brought into view, so the nearest shown one above stands in for
        // it, or else the first shown one. With all entries hidden there is nothing to do.
        const uint32_t before = CountShownItemsBefore(index);
        index = before > 0 ? NthShownItem(before - 1) : NthShownItem(0);
        if (index >= count)
            return 1;
    }
    if (pool_.empty())
        return 1;
    RCPtr<LControl> self(this);
    const uint32_t page = static_cast<uint32_t>(std::max(1, GetFullyVisibleItemControlCount()));
    const uint32_t shown = GetShownItemCount();
    // With fewer shown entries than a page there is no last top: it counts as past every index.
    const uint32_t lastTop = shown >= page ? NthShownItem(shown - page) : UINT32_MAX;
    const uint32_t shownLast = ItemAtPosition(page - 1);
    // The entry is already in full view. If the top lies beyond the last full page, the view is
    // still moved, so that it ends filled.
    if (firstVisible_ <= index && index <= shownLast && lastTop >= firstVisible_)
        return 0;
    uint32_t top;
    if (index > lastTop) {
        top = lastTop;
    } else if (index < firstVisible_) {
        top = index;
    } else {
        const uint32_t rank = CountShownItemsBefore(index);
        // Scrolls down just far enough to make the entry the last fully visible row: with a page
        // of 4, rank 9 puts rank 6 at the top.
        top = rank >= page - 1 ? NthShownItem(rank - (page - 1)) : NthShownItem(0);
    }
    if (top == firstVisible_)
        return 0;
    const bool dropDown = dropDownMode_;
    // Switched off for the scroll, because the hover refresh in OnScrollOffsetChanged would
    // otherwise select the entry under the mouse in a drop-down list.
    dropDownMode_ = false;
    // firstVisible_ is not set here; OnScrollOffsetChanged derives it from this offset and binds
    // the controls again.
    SetScrollOffset({GetScrollOffset().x, static_cast<double>(CountShownItemsBefore(top)) * rowHeight_});
    dropDownMode_ = dropDown;
    return 0;
}

// --- LControl and LScrollView -----------------------------------------------------------------

int32_t LListBox::Initialize()
{
    const int32_t result = LScrollView::Initialize();
    // Created before the result is tested and before any item control exists, since
    // RegisterItemHandlers does nothing without it.
    handlers_ = RCPtr<LNotificationHandler<LListBox>>(new LNotificationHandler<LListBox>(this));
    if (result < 0)
        return result;
    RCPtr<LControl> self(this);
    SetAutoClientExtent(0, 0, 0);
    if (const RCPtr<LControl> child = GetChild(kListTemplateName)) {
        // The descriptor outlives the child: CreateItemControl makes the pool from it, while the
        // child serves for measuring and is then detached.
        templateDescriptor_ = child->GetDescriptor();
        if (RCPtr<LListBoxItem> item{dynamic_cast<LListBoxItem*>(child.Get())}) {
            editableItems_ = item->HasEditor();
            ApplyItemTemplate(item);
        }
        templateApplied_ = true;
        child->Detach();
        // Needs the row height that ApplyItemTemplate has just measured.
        SetLineMode(1, true, rowHeight_);
        UpdateScrollBars();
        LoadItemsFromStringTable(GetStringTable());
        FillItemControls();
        RefreshItemControls(firstVisible_);
        return result;
    }
    // The fixed shape: children "item1", "item2", ... are the item controls, one per entry.
    for (uint32_t n = 1;; ++n) {
        const RCPtr<LControl>& child = GetChild(WideString::Format(u"item%d", static_cast<int>(n)));
        RCPtr<LListBoxItem> item(dynamic_cast<LListBoxItem*>(child.Get()));
        // The first missing number ends the list, so "item1", "item2" and "item4" give two
        // entries.
        if (!item)
            break;
        // The first control sets the row height and text margin for all of them.
        if (n == 1)
            ApplyItemTemplate(item);
        pool_.push_back(item);
        InsertItemRecord(n - 1);
        // The entry takes its text from the control, so what the skin wrote there becomes the
        // model before the binding below writes it back.
        CreateStringItem(items_[n - 1].item, item->GetText());
        RegisterItemHandlers(item);
        item->SetDropDownMode(dropDownMode_);
        item->SetZOrder(itemZOrder_);
    }
    if (!pool_.empty()) {
        SetLineMode(1, true, rowHeight_);
        RefreshItemControls(0);
        if (dropDownMode_)
            FitHeightToContent(GetContentHeight());
        UpdateClientExtent();
        if (autoSort_)
            SortAllItems();
    }
    return result;
}

void LListBox::ApplyItemTemplate(const RCPtr<LListBoxItem>& item)
{
    if (!item)
        return;
    RCPtr<LControl> self(this);
    const double margins = GetHeight() - ClientRect(*this).height;
    LLayoutDescriptor::SizeLimitRule minimum;
    LLayoutDescriptor::SizeLimitRule maximum;
    // The limits are saved and lifted because a minimum width would keep the list from shrinking
    // for the measurement. They are put back right after it.
    GetSizeLimits(0, minimum, maximum);
    const double widthBefore = GetWidth();
    // The list box shrinks to its frame while the template measures its empty width.
    SetSizeLimits(0, LLayoutDescriptor::SizeLimitRule(), LLayoutDescriptor::SizeLimitRule());
    FitWidth(*this, GetWidth() - GetClientExtent().width - (GetWidth() - ClientRect(*this).width));
    item->MeasureItemMetrics(textMargin_, rowHeight_);
    SetSizeLimits(0, minimum, maximum);
    // A list that grows with its text and has no minimum takes its present width as one, so short
    // texts do not make it narrower than its skin.
    if (TemplateGrowsWithText() && !minimum.relative && minimum.absOffset == 0) {
        minimum.absOffset = widthBefore;
        SetSizeLimits(0, minimum, maximum);
    }
    // The width rule the list box was described with comes back.
    const RCPtr<LControlDescriptor>& own = GetDescriptor();
    LLayoutDescriptor::PositionRule position;
    LLayoutDescriptor::SizeRule size;
    GetPlacement(0, position, size);
    if (own && own->GetLayout()) {
        size = own->GetLayout()->size[0];
        // The descriptor holds the size unscaled, while placements are in scaled units.
        size.absOffset *= GetEffectiveScale();
    } else {
        size.absOffset = widthBefore;
    }
    SetPlacement(0, position, size);
    // A row is one line high: measured again at the list's own width, since a template as wide
    // as its list wraps the measuring text in the shrunk list and grows with it.
    int32_t shrunkMargin = 0;
    // Only the row height is taken from this second measurement. The margin goes to a local, so
    // textMargin_ keeps the value from the shrunk list.
    item->MeasureItemMetrics(shrunkMargin, rowHeight_);
    // An empty drop-down still keeps the height of one row.
    if (dropDownMode_)
        FitHeightToContent(static_cast<int32_t>(std::max<uint32_t>(GetItemCount(), 1)) * rowHeight_ + RoundListPixels(margins));
    templateApplied_ = true;
}

HRESULT LListBox::CreateChildFromTemplate(const RCPtr<LControl>& existing, const RCPtr<LControlDescriptor>& descriptor)
{
    RCPtr<LControl> self(this);
    if (existing) {
        if (!descriptor)
            return 0;
        // A fixed-shape item control "item<n>" takes its place n - 1 in the pool again; any
        // other child is adopted as it is.
        uint32_t n = 0;
        if (auto* item = dynamic_cast<LListBoxItem*>(existing.Get());
            item != nullptr && ParseItemNumber(existing->GetName(), n) && n >= 1 && n <= pool_.size())
            pool_[n - 1] = RCPtr<LListBoxItem>(item);
        return LControl::CreateChildFromTemplate(existing, descriptor);
    }
    // The list builds no other children from a skin; those are refused here.
    if (!descriptor || !(descriptor->GetName() == kListTemplateName))
        return E_FAIL;
    templateDescriptor_ = descriptor;
    RCPtr<LControl> created;
    // This control exists only to be measured by ApplyItemTemplate and is detached below. The
    // stored descriptor is what later item controls are made from.
    if (const RCPtr<LControlFactory> factory = LControlFactory::GetApplicationFactory())
        factory->CreateControl(created, descriptor, self);
    if (RCPtr<LListBoxItem> item{dynamic_cast<LListBoxItem*>(created.Get())}) {
        editableItems_ = item->HasEditor();
        ApplyItemTemplate(item);
    }
    if (created)
        created->Detach();
    return 0;
}

HRESULT LListBox::ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor)
{
    const bool wasApplying = applyingDescriptor_;
    // While this is set, FillItemControls does nothing and OnChildDetached leaves the pool alone.
    // The earlier value is restored so that a nested call does not end the outer one's protection.
    applyingDescriptor_ = true;
    if (!IsCreated()) {
        const HRESULT result = LScrollView::ApplyDescriptor(descriptor);
        applyingDescriptor_ = wasApplying;
        return result;
    }
    RCPtr<LControl> self(this);
    // Cleared first, so that a skin without a template does not leave the old one in use.
    // CreateChildFromTemplate stores the new one when it is given it.
    templateDescriptor_ = nullptr;
    const HRESULT result = LScrollView::ApplyDescriptor(descriptor);
    // Item controls the new skin did not keep are gone; the pool is filled again from the new
    // template.
    std::erase_if(pool_, [this](const RCPtr<LListBoxItem>& item) {
        // Children that the skin kept still have the list as their parent; the rest lose their
        // handlers and leave the pool.
        if (item->GetParent() == this)
            return false;
        UnregisterItemHandlers(*item);
        return true;
    });
    applyingDescriptor_ = wasApplying;
    if (!filling_ && templateApplied_ && templateDescriptor_) {
        SetLineMode(1, true, rowHeight_);
        FillItemControls();
    }
    RefreshItemControls(firstVisible_);
    RecomputeWidestItem();
    return result;
}

void LListBox::UpdateScrollExtent()
{
    LScrollView::UpdateScrollExtent();
    // A larger view may need more controls. They are made first, because EnsureItemVisible works
    // out its page from the controls that are fully visible.
    FillItemControls();
    if (firstVisible_ < GetItemCount())
        EnsureItemVisible(firstVisible_);
}

bool LListBox::IsChildInClientExtent(const RCPtr<LControl>& child)
{
    const bool result = LScrollView::IsChildInClientExtent(child);
    FillItemControls();
    return result;
}

void LListBox::OnConditionsChanged(const RCPtr<LConditionsParam>& param)
{
    LScrollView::OnConditionsChanged(param);
    if (!param)
        return;
    // The exclusive or leaves the bits that differ, so changes to other conditions, such as hover,
    // do not touch the look.
    const uint32_t changed = static_cast<uint32_t>(param->previousConditions ^ param->conditions);
    if ((changed & (kConditionHasFocus | kConditionEnabled)) == 0 || GetLookCount() == 0)
        return;
    const uint32_t now = static_cast<uint32_t>(param->conditions);
    // Look 1 is for a disabled list, 2 for one with the focus and 0 for the rest; disabled wins
    // over focus. A skin with only two looks has no look 2, so a focused list falls back to 0.
    uint32_t look = (now & kConditionEnabled) == 0 ? 1 : (now & kConditionHasFocus) != 0 ? 2 : 0;
    if (look >= GetLookCount())
        look = 0;
    SetLookByIndex(look);
}

void LListBox::OnChildDetached(const RCPtr<LControl>& child, int32_t index)
{
    // While a skin is applied the children leave and come back; the pool is settled afterwards.
    if (!applyingDescriptor_) {
        // A detached control must leave the pool at once, since a pool position stands for a row
        // and a stale control would shift the mapping to entries.
        std::erase_if(pool_, [this, &child](const RCPtr<LListBoxItem>& item) {
            if (item.Get() != child.Get())
                return false;
            UnregisterItemHandlers(*item);
            return true;
        });
    }
    LScrollView::OnChildDetached(child, index);
}

NHRESULT LListBox::HandleNotification(const NotificationDistributorRCPtr& sender,
                                      const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LScrollView>(*this, handlers_, sender, notification);
}

HRESULT LListBox::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id)
{
    return RemoveFromOwnTable<LScrollView>(*this, handlers_, distributor, id);
}

HRESULT LListBox::ReleaseInternalReferences()
{
    // Drops the references to the handler table, the item controls and the entries, so that cycles
    // through them cannot keep the list alive. hiddenCount_ goes to 0 with the records it counts.
    handlers_ = nullptr;
    pool_.clear();
    items_.clear();
    hiddenCount_ = 0;
    ShownCountsChanged();
    templateDescriptor_ = nullptr;
    return LScrollView::ReleaseInternalReferences();
}

void LListBox::Notify(const char16_t* id, const ConstRCPtr<LRefCountedObject>& parameter)
{
    ConstNotificationRCPtr notification;
    LNotification::Create(notification, id, parameter);
    if (notification)
        SendNotification(notification);
}

// --- item-control notifications -------------------------------------------------------------

void LListBox::SendItemConditions(const char16_t* id, LListBoxItem& item)
{
    const RCPtr<LConditionsParam>& conditions = item.GetConditionsParam();
    // Sends a copy of the control's conditions with its entry index, look and hover state. The
    // index is -1 when the control is on an empty row.
    RCPtr<LItemConditionsParam> param(new LItemConditionsParam(
        conditions ? *conditions : LConditionsParam(), FindItemControl(&item), item.GetActiveLookIndex(), item.IsHovered()));
    Notify(id, ConstRCPtr<LRefCountedObject>(param.Get()));
}

NHRESULT LListBox::OnItemHoverChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n)
{
    RCPtr<LListBoxItem> item(dynamic_cast<LListBoxItem*>(sender.Get()));
    if (!item || !item->IsEnabledWithAncestors())
        return 1;
    RCPtr<LControl> self(this);
    const auto* param = n ? dynamic_cast<const LConditionsParam*>(n->GetParameter().Get()) : nullptr;
    // In a drop-down list the selection follows the mouse, but only when the hover begins, not
    // with each later change of conditions. An empty row selects nothing.
    if (dropDownMode_ && param != nullptr && (param->conditions & kConditionHover) != 0 &&
        (param->previousConditions & kConditionHover) == 0) {
        const int32_t index = FindItemControl(item.Get());
        if (index >= 0)
            SelectRange(static_cast<uint32_t>(index), -1, true);
    }
    SendItemConditions(u"NID_ITEM_HOVER_CONDITION_CHANGE", *item);
    return 1;
}

NHRESULT LListBox::OnItemLeftDragChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr&)
{
    RCPtr<LListBoxItem> item(dynamic_cast<LListBoxItem*>(sender.Get()));
    if (!item || !item->IsEnabledWithAncestors())
        return 1;
    RCPtr<LControl> self(this);
    SendItemConditions(u"NID_ITEM_LEFT_DRAG_CONDITION_CHANGE", *item);
    return 1;
}

NHRESULT LListBox::OnItemEdited(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n)
{
    RCPtr<LListBoxItem> item(dynamic_cast<LListBoxItem*>(sender.Get()));
    if (!item)
        return 1;
    const int32_t index = GetItemIndexOfControl(item);
    // An edit on an empty row has no entry to go to and is dropped.
    if (index < 0)
        return 1;
    RCPtr<LControl> self(this);
    const auto* edited = n ? dynamic_cast<const LStringItem*>(n->GetParameter().Get()) : nullptr;
    const WideString text = edited != nullptr ? edited->ToString() : WideString();
    // Works on a copy of the control's record. Only its item goes back into the model below, so
    // the entry's other fields are not overwritten.
    LListItemRecord record = item->GetRecord();
    if (auto* choices = dynamic_cast<LItemList*>(record.item.Get()); choices != nullptr && item->HasComboEditor()) {
        // The list of choices stays; its own text names the choice now made.
        choices->SetText(text);
    } else {
        record.item = LStringItem::Create(text);
    }
    item->SetItemData(record, true);
    items_[static_cast<uint32_t>(index)].item = record.item;
    RefreshItem(static_cast<uint32_t>(index));
    // Sent after the model and the control hold the new text, so a listener that reads the entry
    // at this index sees the edited value.
    Notify(u"NID_ITEM_EDITED", ConstRCPtr<LRefCountedObject>(LHolder<int>::Create(index).Get()));
    return 1;
}

} // namespace HY
