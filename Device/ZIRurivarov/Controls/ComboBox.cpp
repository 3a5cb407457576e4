/*
 * Joins a child list, an optional child text box and the control's own text into one choice. Picks
 * in the list, typed text and calls from outside meet in SetSelectedIndex, which selects the row,
 * writes its text to the control and the text box, and announces a changed row. SetDropDownOpen
 * measures, places and shows the list, and UpdateLook follows each change of state. Initialize
 * must have found the list first: until then, and after ReleaseInternalReferences, listBox_ is
 * empty and the methods that need it fail or do nothing. Methods whose calls can run handlers hold
 * references to the control and the list meanwhile.
 */
#include "Device/ZIRurivarov/Controls/ComboBox.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "Device/ZIRurivarov/Controls/CreateParams.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/Controls/TextBox.h"
#include "Device/ZIRurivarov/Utilities/Storage/DecimalText.h"

namespace HY {

namespace {

constexpr const char16_t* kListBoxName = u"listBox";
constexpr const char16_t* kTextBoxName = u"textBox";
constexpr const char16_t* kSelectionChange = u"NID_SELECTION_CHANGE";
constexpr const char16_t* kTextValidating = u"NID_TEXTBOX_VALIDATING";
constexpr const char16_t* kTextValidated = u"NID_TEXTBOX_VALIDATED";
constexpr const char16_t* kTextChange = u"NID_TEXTBOX_TEXT_CHANGE";

// Indexed by look number in GetLookName, so the order is part of the contract with the looks. The
// array's size is fixed by kComboLookCount: an extra name does not compile, while a missing one
// would leave a null pointer at the end.
constexpr std::array<const char16_t*, LComboBox::kComboLookCount> kComboLookNames = {
    u"COMBO_CLOSED",      u"COMBO_CLOSED_FOCUSED",      u"COMBO_CLOSED_HOVER", u"COMBO_CLOSED_HOVER_FOCUSED",
    u"COMBO_OPEN_FOCUSED", u"COMBO_OPEN_HOVER_FOCUSED", u"COMBO_DISABLED",
};

// The list's own height less its client height: the frame its look draws round the rows.
double ListMargins(const LListBox& list)
{
    // A list without looks counts as all client area, which makes the margin 0. With looks, a
    // height of 120 and a client height of 114 give 6.
    const RectD client = list.GetLookCount() != 0 ? list.GetLookBounds(-1) : RectD{0, 0, list.GetWidth(), list.GetHeight()};
    return std::max(list.GetHeight() - client.height, 0.0);
}

// The skin's vertical maximum of the list, in the list's scaled units; 0 for none.
double DescriptorMaximum(const LListBox& list)
{
    const RCPtr<LControlDescriptor>& descriptor = list.GetDescriptor();
    // A maximum relative to the parent has no fixed length to compare with, so it counts as none.
    if (!descriptor || !descriptor->GetLayout() || descriptor->GetLayout()->maxSize[1].relative)
        return 0;
    // The skin's number is unscaled, the list's heights are scaled: 200 at scale 1.5 becomes 300.
    return descriptor->GetLayout()->maxSize[1].absOffset * list.GetEffectiveScale();
}

} // namespace

LComboBox::LComboBox(const RCPtr<LControl>& parent, const WideString& name) : LDropDownControl(parent, name) {}

// --- the children ------------------------------------------------------------------------------

LListBox* LComboBox::GetListBox() const { return dynamic_cast<LListBox*>(GetChild(kListBoxName).Get()); }

LTextBox* LComboBox::GetTextBox() const { return dynamic_cast<LTextBox*>(GetChild(kTextBoxName).Get()); }

// Gives the list kept by Initialize, not a fresh search among the children as GetListBox does, so
// it is empty before Initialize and after release.
RCPtr<LControl> LComboBox::GetDropDownControl() const { return RCPtr<LControl>(listBox_.Get()); }

bool LComboBox::IsDropDownOpen() const { return IsShowingDropDown(listBox_.Get()); }

// The height of whole rows plus the frame. With space 100, frame 4, rows of 20 and no skin
// maximum, (100 - 4) / 20 is 4.8, so 4 rows fit: ten entries give 4 + 80 = 84, three entries give
// 4 + 60 = 64.
int32_t LComboBox::GetDropDownHeight(float space)
{
    if (!listBox_)
        return 0;
    const LListBox& list = *listBox_;
    const double margins = ListMargins(list);
    const int32_t row = list.GetRowHeight();
    // Without a row height there is nothing to divide by, so only the frame counts.
    if (row <= 0)
        return static_cast<int32_t>(std::lround(margins));
    // As many rows as the list has entries, within the space and the skin's maximum. (The rows
    // the list shows now are no measure: a closed list keeps whatever height it had.)
    double limit = space;
    if (const double maximum = DescriptorMaximum(list); maximum > 0)
        limit = std::min(limit, maximum);
    // The lower bound of 0 matters when the space is smaller than the frame; the row count would
    // otherwise go negative.
    const double rowsThatFit = std::max(std::floor((limit - margins) / row), 0.0);
    const double rows = std::min(static_cast<double>(list.GetContentHeight() / row), rowsThatFit);
    return static_cast<int32_t>(std::lround(margins + rows * row));
}

// --- opening and closing -----------------------------------------------------------------------

HRESULT LComboBox::SetDropDownOpen(bool open)
{
    RCPtr<LListBox> list = listBox_;
    if (!list)
        return E_FAIL;
    RCPtr<LControl> self(this);
    // Without a parent there is no room to measure, so opening falls to the other branch, which
    // shows the list as it is and goes on to the focus.
    if (open && GetParent() != nullptr) {
        // Its handlers may still change the items: the list is placed and sized after it.
        Notify(u"NID_DROPDOWN_OPENING");
        // A handler may have released or replaced the list; the one held here would then no longer
        // be the combo box's.
        if (listBox_.Get() != list.Get())
            return E_FAIL;
        // Must come before GetPlacement, because the anchor it leaves on the list tells below from
        // above: 0 takes the room below, another value the room above.
        PositionDropDown();
        double top = 0, above = 0, below = 0;
        GetDropDownRoom(top, above, below);
        LLayoutDescriptor::PositionRule position;
        LLayoutDescriptor::SizeRule size;
        list->GetPlacement(1, position, size);
        const double available = std::max(position.anchor == 0.0f ? below : above, 0.0);
        const double allRows = list->GetContentHeight();
        const double descriptorMaximum = DescriptorMaximum(*list);

        LLayoutDescriptor::SizeLimitRule minimum;
        LLayoutDescriptor::SizeLimitRule maximum;
        list->GetSizeLimits(1, minimum, maximum);
        maximum.relative = false;
        // With 150 available, a skin maximum of 100 gives 100 and one of 400 gives 150. Without a
        // skin maximum, 300 of rows gives 150, while 90 of rows gives 0, which stands for no
        // maximum here.
        if (descriptorMaximum > 0)
            maximum.absOffset = std::min(available, descriptorMaximum);
        else
            maximum.absOffset = allRows > available ? available : 0;
        list->SetSizeLimits(1, minimum, maximum);

        // The rows within the room, so that the list with its frame stays inside the window.
        const double rowRoom = std::max(available - ListMargins(*list), 0.0);
        list->GetPlacement(1, position, size);
        // With 150 available and a frame of 4, rows of 300 in total are cut to 146, and
        // SnapHeightToRows then settles the height on the rows.
        size.absOffset = std::min(allRows, rowRoom);
        list->SetPlacement(1, position, size);
        list->SnapHeightToRows();

        // The item showing the combo box's text, the lowest of several, else the first.
        int32_t shown = -1;
        // The walk runs from the last row down and does not stop at a match, so the lowest match
        // is the last one written: equal texts at rows 2 and 5 leave 2.
        for (uint32_t i = list->GetItemCount(); i-- > 0;) {
            if (list->GetItemText(i) == GetText())
                shown = static_cast<int32_t>(i);
        }
        if (shown < 0)
            shown = 0;
        // Row 0 is only a fallback and does not exist in an empty list, so nothing is selected
        // then.
        if (static_cast<uint32_t>(shown) < list->GetItemCount()) {
            // Selects in the list alone. selectedIndex_ and the text stay as they are until the
            // user picks a row, so closing without a pick keeps the old choice.
            list->SelectRange(static_cast<uint32_t>(shown), -1, true);
            list->EnsureItemVisible(static_cast<uint32_t>(shown));
        }
        list->SetVisible(true);
    } else {
        list->SetVisible(open);
        // Closing ends here: the tracking and focus steps below belong to a shown list.
        if (!open) {
            UpdateLook();
            return 0;
        }
    }
    // A press that opened the list goes on in it: dragging over the rows selects, releasing
    // over one picks it.
    if (list->IsDropDownMode() && (GetConditions() & kConditionLeftPressed) != 0)
        list->BeginMouseTracking(1, static_cast<int32_t>(std::round(pressPoint_.x)),
                                 static_cast<int32_t>(std::round(pressPoint_.y)));
    list->SetFocus(true);
    UpdateLook();
    return 0;
}

// --- items and selection ------------------------------------------------------------------------

RCPtr<LTaggableObject> LComboBox::GetItem(int32_t index) const
{
    // Tested before the cast, as -1 would otherwise turn into the row 4294967295.
    if (!listBox_ || index < 0)
        return {};
    return listBox_->GetItem(static_cast<uint32_t>(index));
}

int32_t LComboBox::AddItem(const WideString& text)
{
    if (!listBox_)
        return E_FAIL;
    RCPtr<LTaggableObject> item;
    CreateStringItem(item, text);
    if (!item)
        return E_INVALIDARG;
    // The result is the new row or a negative error code, so callers test for less than 0.
    return InsertItem(static_cast<int32_t>(listBox_->GetItemCount()), item);
}

int32_t LComboBox::InsertItem(int32_t index, const RCPtr<LTaggableObject>& item)
{
    if (!item)
        return E_INVALIDARG;
    RCPtr<LListBox> list = listBox_;
    if (!list)
        return E_FAIL;
    RCPtr<LControl> self(this);
    // A negative index inserts at the front; the row used from here on is the one the list reports
    // back.
    const int32_t placed = list->InsertItem(static_cast<uint32_t>(std::max(index, 0)), item);
    if (placed < 0)
        return placed;
    // An insertion at or before the selected row pushes it down: with row 3 selected, a new row 1
    // makes it row 4. The same item stays chosen, so no selection change is sent.
    if (selectedIndex_ >= placed) {
        ++selectedIndex_;
        return placed;
    }
    // The text may have been set before its item arrived. With nothing selected, a new row that
    // carries the shown text becomes the selection.
    if (selectedIndex_ < 0 && list->GetItemText(static_cast<uint32_t>(placed)) == GetText())
        SetSelectedIndex(placed);
    return placed;
}

HRESULT LComboBox::SetItemText(int32_t index, const WideString& text)
{
    RCPtr<LListBox> list = listBox_;
    if (!list || index < 0 || static_cast<uint32_t>(index) >= list->GetItemCount())
        return E_INVALIDARG;
    RCPtr<LControl> self(this);
    RCPtr<LTaggableObject> item;
    CreateStringItem(item, text);
    const HRESULT result = list->SetItem(static_cast<uint32_t>(index), item);
    // Only the selected row's text is shown by the combo box; a change to another row leaves the
    // shown text alone.
    if (index == selectedIndex_)
        SetText(list->GetItemText(static_cast<uint32_t>(index)));
    return result;
}

HRESULT LComboBox::SetItemCount(int32_t count)
{
    RCPtr<LListBox> list = listBox_;
    if (!list)
        return E_FAIL;
    RCPtr<LControl> self(this);
    const int32_t result = list->SetItemCount(static_cast<uint32_t>(std::max(count, 0)));
    // Rows run from 0 to count - 1: cutting to 3 rows drops a selected row 3 and keeps a selected
    // row 2.
    if (selectedIndex_ >= count)
        SetSelectedIndex(-1);
    // Opening an open list again repeats the placing and sizing for the new number of rows, and
    // also sends NID_DROPDOWN_OPENING once more.
    if (IsDropDownOpen())
        SetDropDownOpen(true);
    return result;
}

HRESULT LComboBox::SetItems(const RCPtr<LItemList>& items)
{
    if (!items)
        return E_INVALIDARG;
    RCPtr<LListBox> list = listBox_;
    if (!list)
        return E_FAIL;
    RCPtr<LControl> self(this);
    list->SetItems(items);
    // The new items must be in the list before this search, which starts ahead of the first row. A
    // negative result clears the selection.
    SetSelectedIndex(list->SelectNextMatchingItem(WideString(items->ToString()), -1, true));
    return 0;
}

// Returns the selected row or -1. The list decides what was really selected, so its answer is
// stored rather than the index asked for.
int32_t LComboBox::SetSelectedIndex(int32_t index)
{
    RCPtr<LListBox> list = listBox_;
    if (!list) {
        selectedIndex_ = -1;
        return -1;
    }
    RCPtr<LControl> self(this);
    // Clearing leaves the shown text untouched and sends no notification, which lets typed text
    // without a matching item stay on display.
    if (index < 0) {
        selectedIndex_ = -1;
        list->ClearSelection();
        return -1;
    }
    const int32_t selected = list->SelectRange(static_cast<uint32_t>(index), -1, true);
    // Compared before the field is overwritten. Choosing the same row again still rewrites the
    // texts but sends nothing.
    const bool changed = selected != selectedIndex_;
    selectedIndex_ = selected < 0 ? -1 : selected;
    if (selected < 0)
        return -1;
    const WideString text = list->GetItemText(static_cast<uint32_t>(selected));
    // Not SetText: that method looks the text up and calls back into this one.
    SetTextInternal(text, true);
    if (LTextBox* textBox = GetTextBox())
        RCPtr<LControl>(textBox)->SetText(text);
    // Sent after the row and both texts are stored, so that a handler reading the combo box finds
    // the new choice.
    if (changed)
        Notify(kSelectionChange);
    // Reads the field again, since a handler may have selected another row in the meantime.
    return selectedIndex_;
}

void LComboBox::SelectTypedText(const WideString& text)
{
    RCPtr<LListBox> list = listBox_;
    if (!list)
        return;
    // An existing item is preferred. Only when none matches, typed text may be added and the text
    // is not empty does the list grow.
    SetSelectedIndex(list->SelectNextMatchingItem(text, -1, false));
    if (selectedIndex_ < 0 && addTypedText_ && !text.IsEmpty()) {
        const int32_t added = AddItem(text);
        // AddItem may already have selected the new row if its text equals the shown one; this
        // call then finds no change and sends no second notification.
        if (added >= 0)
            SetSelectedIndex(added);
    }
}

HRESULT LComboBox::SetText(const WideString& text)
{
    RCPtr<LControl> self(this);
    if (LTextBox* textBox = GetTextBox()) {
        RCPtr<LControl>(textBox)->SetText(text);
        SelectTypedText(text);
    }
    // When SetTextInternal reports false the lookup below is skipped and 1, a success code, is
    // returned.
    if (!SetTextInternal(text, true))
        return 1;
    // The text is kept even when no item has it; the negative row then only clears the selection.
    SetSelectedIndex(listBox_ ? listBox_->FindItemByText(text, false) : -1);
    return 0;
}

HRESULT LComboBox::SetReadOnly(bool readOnly)
{
    LTextBox* textBox = GetTextBox();
    return textBox != nullptr ? textBox->SetReadOnly(readOnly) : E_FAIL;
}

// --- looks and input -----------------------------------------------------------------------------

HRESULT LComboBox::UpdateLook()
{
    UpdateStateLook();
    return 0;
}

WideString LComboBox::GetLookName(uint32_t index) const
{
    // The combo box's own looks come first; higher numbers belong to the base class.
    if (index < kComboLookCount)
        return WideString(kComboLookNames[index]);
    return LDropDownControl::GetLookName(index);
}

void LComboBox::OnConditionsChanged(const RCPtr<LConditionsParam>& param)
{
    RCPtr<LControl> self(this);
    // Stored when the button goes down and before the base class sees the change, because
    // SetDropDownOpen hands this point to the list if the press opens it.
    if (param && Rose(*param, kConditionLeftPressed) && listBox_) {
        // The condition word carries the pointer in the parent's coordinates.
        const RectD& bounds = GetBounds();
        const RectD& list = listBox_->GetBounds();
        // Takes off the combo box's place and then the list's place within it: a pointer at y 150
        // with the combo box at 100 and the list at 30 is 20 in the list.
        pressPoint_ = {param->pointX - bounds.x - list.x, param->pointY - bounds.y - list.y};
    }
    LDropDownControl::OnConditionsChanged(param);
    UpdateLook();
}

HRESULT LComboBox::HandleKey(const RCPtr<LKeyParam>& key)
{
    return key ? HandleOpenCloseKey(*key) : 1;
}

HRESULT LComboBox::DispatchKey(const RCPtr<LKeyParam>& key)
{
    return key ? CloseOnEscape(*key) : E_INVALIDARG;
}

// --- notifications -------------------------------------------------------------------------------

void LComboBox::Notify(const char16_t* id, const ConstRCPtr<LRefCountedObject>& parameter)
{
    ConstNotificationRCPtr notification;
    LNotification::Create(notification, id, parameter);
    // Without a created notification there is nothing to send, and the event is dropped silently.
    if (notification)
        SendNotification(notification);
}

NHRESULT LComboBox::OnListShowingChange(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    UpdateLook();
    return 0;
}

NHRESULT LComboBox::OnListItemActivated(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    RCPtr<LListBox> list = listBox_;
    if (!list)
        return 1;
    RCPtr<LControl> self(this);
    const int32_t caret = list->GetCaret();
    // The caret is checked against the current count, as it may be -1 or past the end; either way
    // the selection is cleared.
    SetSelectedIndex(caret >= 0 && static_cast<uint32_t>(caret) < list->GetItemCount() ? caret : -1);
    return 1;
}

NHRESULT LComboBox::OnListMouseUp(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& n)
{
    // A press carried over from the combo box that ends neither over the list nor over the
    // combo box closes the list; one ending over the combo box keeps it open for a click.
    RCPtr<LListBox> list = listBox_;
    const auto* param = n ? dynamic_cast<const LMouseButtonParam*>(n->GetParameter().Get()) : nullptr;
    // Passes only the release of button 1 while the list is open in drop-down mode; other releases
    // leave the list as it is.
    if (!list || param == nullptr || param->button != 1 || !list->IsDropDownMode() || !IsDropDownOpen())
        return 0;
    const PointL inList{param->x, param->y};
    if (list->HitTest(inList))
        return 0;
    // The release arrives in the list's coordinates, so a copy is converted before the combo box
    // can test it against itself.
    PointL inCombo = inList;
    PointFromControl(*list, inCombo);
    if (HitTest(inCombo))
        return 0;
    RCPtr<LControl> self(this);
    SetDropDownOpen(false);
    return 0;
}

NHRESULT LComboBox::OnTextBoxForward(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& n)
{
    RCPtr<LControl> self(this);
    // Sends the text box's notification on under the same id and with the same parameter, so
    // listeners need to know only the combo box.
    Notify(n->GetID(), n->GetParameter());
    return 0;
}

NHRESULT LComboBox::OnTextBoxValidated(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& n)
{
    RCPtr<LControl> self(this);
    // The selection is settled before the notification goes on, so listeners already see the
    // matching row. A parameter of another type skips the selection but is still forwarded.
    if (const auto* params = dynamic_cast<const LTextValidationParams*>(n->GetParameter().Get()))
        SelectTypedText(params->text);
    Notify(kTextValidated, n->GetParameter());
    return 0;
}

NHRESULT LComboBox::OnTextBoxFocusChange(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& n)
{
    const auto* param = dynamic_cast<const LConditionsParam*>(n->GetParameter().Get());
    // Only gaining the focus closes the list; the text box losing it changes nothing here.
    if (param != nullptr && Rose(*param, kConditionHasFocus)) {
        RCPtr<LControl> self(this);
        SetDropDownOpen(false);
    }
    return 0;
}

NHRESULT LComboBox::HandleNotification(const NotificationDistributorRCPtr& sender,
                                       const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LDropDownControl>(*this, handlers_, sender, notification);
}

HRESULT LComboBox::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id)
{
    return RemoveFromOwnTable<LDropDownControl>(*this, handlers_, distributor, id);
}

HRESULT LComboBox::ReleaseInternalReferences()
{
    // From here on the methods that test listBox_ take their no-list path, which covers calls
    // arriving during the rest of the release.
    listBox_ = nullptr;
    handlers_ = nullptr;
    return LDropDownControl::ReleaseInternalReferences();
}

// --- creation ------------------------------------------------------------------------------------

void LComboBox::ApplyCreateParams()
{
    LDropDownControl::ApplyCreateParams();
    // Without the parameter the first item becomes the initial selection. A negative number in it
    // means none, as Initialize only accepts 0 and up.
    initialSelectedIndex_ = 0;
    const LCreateParamTable* params = CreateParamsOf(*this);
    WideString value;
    if (params != nullptr && params->GetValue(u"INITIAL_SELECTED_INDEX", value))
        initialSelectedIndex_ = ReadDecimalText(std::u16string_view(value.GetBuffer(), value.GetLength()));
}

int32_t LComboBox::Initialize()
{
    if (LDropDownControl::Initialize() < 0)
        return E_FAIL;
    RCPtr<LControl> self(this);
    // Looked up after the base class has initialized and kept in the field; the other methods work
    // with this reference and do not search again.
    listBox_ = RCPtr<LListBox>(GetListBox());
    RCPtr<LListBox> list = listBox_;
    if (!list)
        return E_FAIL;
    // The list floats over the window: a clipped list would be cut to the combo box.
    if (list->GetClip())
        list->SetClip(false);
    // The open list holds the focus (its keys move the choice), whatever the skin's tab stop says;
    // closed, it is hidden and out of reach of the Tab key anyway.
    list->SetNotFocusable(false);
    handlers_ = RCPtr<LNotificationHandler<LComboBox>>(new LNotificationHandler<LComboBox>(this));
    const NotificationDistributorRCPtr fromList(list.Get());
    handlers_->RegisterForNotification(&LComboBox::OnListShowingChange, fromList, u"NID_VISIBLITY_CONDITION_CHANGE");
    handlers_->RegisterForNotification(&LComboBox::OnListItemActivated, fromList, u"NID_ITEM_ACTIVATED");
    handlers_->RegisterForNotification(&LComboBox::OnListMouseUp, fromList, u"NID_MOUSE_UP");
    if (LTextBox* textBox = GetTextBox()) {
        const NotificationDistributorRCPtr fromText(textBox);
        handlers_->RegisterForNotification(&LComboBox::OnTextBoxForward, fromText, kTextValidating);
        handlers_->RegisterForNotification(&LComboBox::OnTextBoxValidated, fromText, kTextValidated);
        handlers_->RegisterForNotification(&LComboBox::OnTextBoxForward, fromText, kTextChange);
        handlers_->RegisterForNotification(&LComboBox::OnTextBoxFocusChange, fromText, u"NID_HAS_FOCUS_CONDITION_CHANGE");
    }
    list->SetDropDownMode(true);
    SetDropDownOpen(false);
    // The items must be loaded before the initial selection, whose row is checked against their
    // count.
    if (RCPtr<LStringTable> table = GetStringTable())
        list->LoadItemsFromStringTable(table);
    // The initial selection, quietly: nobody listens yet.
    const int32_t initial = initialSelectedIndex_;
    // A row past the end is ignored: 5 in a list of 3 items selects nothing and leaves the text
    // alone.
    if (initial >= 0 && static_cast<uint32_t>(initial) < list->GetItemCount() &&
        list->SelectRange(static_cast<uint32_t>(initial), -1, true) >= 0) {
        // The base method is called directly because the combo box's own SetText would search the
        // list and could announce a selection.
        LControl::SetText(list->GetItemText(static_cast<uint32_t>(initial)));
        selectedIndex_ = initial;
    }
    UpdateLook();
    return 0;
}

HRESULT LComboBox::UpdateLayout()
{
    // An open list was sized for the old layout, so it is closed first; the next opening measures
    // the room afresh.
    SetDropDownOpen(false);
    RCPtr<LListBox> list = listBox_;
    if (!list)
        return E_FAIL;
    RCPtr<LControl> self(this);
    const RCPtr<LControlDescriptor>& descriptor = list->GetDescriptor();
    // The plain pointer stays usable because the list, held by the local reference, keeps its
    // descriptor.
    const LLayoutDescriptor* skin = descriptor ? descriptor->GetLayout().Get() : nullptr;
    LLayoutDescriptor::SizeLimitRule minimum;
    LLayoutDescriptor::SizeLimitRule maximum;
    // At least as wide as the combo box and one row high, unless the skin says otherwise.
    if (skin == nullptr || skin->minSize[0].absOffset == 0 || skin->maxSize[0].absOffset == 0) {
        list->GetSizeLimits(0, minimum, maximum);
        // A skin minimum of 0 counts as not given. The combo box's width is cut to whole units,
        // 120.7 to 120, so the list is not forced wider than the combo box.
        if (skin == nullptr || skin->minSize[0].absOffset == 0)
            minimum.absOffset = std::trunc(GetWidth());
        list->SetSizeLimits(0, minimum, maximum);
    }
    if (skin == nullptr || skin->minSize[1].absOffset == 0 || skin->maxSize[1].absOffset == 0) {
        list->GetSizeLimits(1, minimum, maximum);
        if (skin == nullptr || skin->minSize[1].absOffset == 0) {
            // The relative part is cleared so that the minimum is exactly one row and does not
            // grow with the parent.
            minimum.relOffset = 0;
            minimum.absOffset = list->GetRowHeight();
        }
        list->SetSizeLimits(1, minimum, maximum);
    }
    list->GetSizeLimits(1, minimum, maximum);
    // Only a list with a maximum height is snapped here; without one the height is left for the
    // next opening to set.
    if (maximum.absOffset > 0)
        list->SnapHeightToRows();
    return 0;
}

} // namespace HY
