/*
 * Keeps one check record per row beside the list box's own rows and shows the records on the item
 * controls' check boxes. The insert, erase and swap overrides let the base act first and then
 * repeat the step on checks_, so that both stay aligned, while checkedCount_ follows each flip.
 * UpdateItemControl carries a record out to the box that shows the row; the two check box handlers
 * carry a box's value back, find the row through the box's parent, store the flag, select the row
 * and notify. RegisterCheckBox connects a box to just one of these handlers, chosen by autoCheck_,
 * and needs handlers_ to exist.
 */
#include "Device/ZIRurivarov/Controls/CheckedListBox.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/Skin/DockedPart.h"
#include "Device/ZIRurivarov/Skin/Look.h"
#include "Device/ZIRurivarov/Skin/LookDescriptor.h"
#include "Device/ZIRurivarov/Skin/NonClientList.h"
#include "Device/ZIRurivarov/Skin/VisualPart.h"
#include "Device/ZIRurivarov/Skin/VisualPartDescriptor.h"
#include "Device/ZIRurivarov/Utilities/Graphics/Bitmap.h"

namespace HY {

namespace {

constexpr const char16_t* kValueChange = u"NID_VALUE_CHANGE";
constexpr const char16_t* kLeftClick = u"NID_LEFT_CLICK";
// The look whose parts' bitmaps become the rows' bitmaps.
constexpr uint32_t kIconsLook = 3;

int32_t RoundClamped(double v)
{
    // NaN is the one value unequal to itself, and clamping would not remove it. Clamping the rest
    // first matters because converting a double outside the int32_t range is undefined. Halves
    // round away from zero: 15.5 gives 16.
    if (!(v == v))
        return 0;
    return static_cast<int32_t>(std::round(std::clamp(v, double(INT32_MIN), double(INT32_MAX))));
}

} // namespace

// --- notification parameters ----------------------------------------------------------------------

StringableText LIndexedDataParam::ToString() const
{
    // Missing data prints as "(null)". The variant with a value appends to this text, as in
    // "LIndexedDataParam: Index = 2, Data = (null) Value = 1.000000".
    StringableText text = StringableText::Format(u"LIndexedDataParam: Index = %d, Data = ", static_cast<int>(index));
    text.Append(data ? data->ToString() : StringableText(u"(null)"));
    return text;
}

StringableText LIndexedDataWithValueParam::ToString() const
{
    StringableText text = LIndexedDataParam::ToString();
    text.Append(StringableText::Format(u" Value = %lf", value));
    return text;
}

// --- the rows -------------------------------------------------------------------------------

LCheckedListBox::LCheckedListBox(const RCPtr<LControl>& parent, const WideString& name) : LListBox(parent, name) {}

HRESULT LCheckedListBox::InsertItemRecord(uint32_t index)
{
    const HRESULT result = LListBox::InsertItemRecord(index);
    if (result >= 0) {
        // An index past the end appends: 9 with three records inserts at 3, since an iterator
        // beyond the end would be invalid. The new record starts with default values, so the
        // checked count needs no change.
        index = std::min<uint32_t>(index, static_cast<uint32_t>(checks_.size()));
        checks_.insert(checks_.begin() + index, LCheckedItemRecord());
    }
    return result;
}

HRESULT LCheckedListBox::EraseItemRecord(uint32_t index)
{
    const HRESULT result = LListBox::EraseItemRecord(index);
    if (result >= 0 && index < checks_.size()) {
        // The count must be corrected while the record still exists.
        if (checks_[index].checked)
            --checkedCount_;
        checks_.erase(checks_.begin() + index);
    }
    return result;
}

HRESULT LCheckedListBox::SwapItems(uint32_t a, uint32_t b)
{
    const HRESULT result = LListBox::SwapItems(a, b);
    // Whole records change places, so flag and bitmap travel with the row and the checked count
    // stays the same.
    if (result >= 0 && a < checks_.size() && b < checks_.size())
        std::swap(checks_[a], checks_[b]);
    return result;
}

int32_t LCheckedListBox::SetItemCount(uint32_t count)
{
    const int32_t result = LListBox::SetItemCount(count);
    // Many rows can come or go in one call, so the count is taken afresh from the records.
    RecountCheckedItems();
    return result;
}

void LCheckedListBox::RecountCheckedItems()
{
    checkedCount_ = static_cast<int32_t>(
        std::count_if(checks_.begin(), checks_.end(), [](const LCheckedItemRecord& r) { return r.checked; }));
}

void LCheckedListBox::StoreChecked(uint32_t row, bool checked)
{
    // There is no range check here: the callers have already compared the row with the number of
    // records.
    LCheckedItemRecord& record = checks_[row];
    // Only a flip of the flag moves the count: a value that stays on one side of 0.5 (a
    // multi-state box going from 0.5 to 1.0) is no change.
    if (record.checked != checked)
        checkedCount_ += checked ? 1 : -1;
    record.checked = checked;
}

void LCheckedListBox::SetItemChecked(uint32_t row, bool checked)
{
    // An unchanged flag ends the call here, so setting the same value twice does not refresh the
    // control.
    if (row >= checks_.size() || checks_[row].checked == checked)
        return;
    RCPtr<LControl> self(this);
    StoreChecked(row, checked);
    int32_t position = -1;
    // The position is not needed afterwards. The update sends no NID_ITEM_CHECK_CHANGE, so a
    // change made by the program stays silent.
    UpdateItemControl(row, position);
}

ConstRCPtr<LBitmap> LCheckedListBox::GetItemBitmap(uint32_t row) const
{
    if (row >= checks_.size())
        return {};
    // Bitmaps from the look take precedence over a row's own and repeat down the list: with three
    // of them, row 4 shows number 1.
    if (!itemBitmaps_.empty())
        return itemBitmaps_[row % itemBitmaps_.size()];
    return checks_[row].bitmap;
}

HRESULT LCheckedListBox::SetItemBitmap(uint32_t row, const ConstRCPtr<LBitmap>& bitmap)
{
    if (row >= checks_.size())
        return E_FAIL;
    if (GetItemControlCount() == 0)
        return 0;
    RCPtr<LControl> self(this);
    checks_[row].bitmap = bitmap;
    int32_t position = -1;
    UpdateItemControl(row, position);
    return 0;
}

// --- check boxes ----------------------------------------------------------------------------

RCPtr<LCheckedListBoxItem> LCheckedListBox::GetCheckedItemControl(uint32_t position) const
{
    if (position >= GetItemControlCount())
        return {};
    return RCPtr<LCheckedListBoxItem>(dynamic_cast<LCheckedListBoxItem*>(GetItemControl(position).Get()));
}

HRESULT LCheckedListBox::GetCheckBoxSize(int32_t& width, int32_t& height) const
{
    // The default stands both when there is no checked item control, which fails, and when the
    // item has no check box, which succeeds.
    width = height = 16;
    const RCPtr<LCheckedListBoxItem> item = GetCheckedItemControl(0);
    if (!item)
        return E_FAIL;
    if (const RCPtr<LButton> box = item->GetCheckBox()) {
        width = RoundClamped(box->GetWidth());
        height = RoundClamped(box->GetHeight());
    }
    return 0;
}

void LCheckedListBox::UnregisterCheckBox(LCheckedListBoxItem& item)
{
    const RCPtr<LButton> box = item.GetCheckBox();
    if (!box || !handlers_)
        return;
    const NotificationDistributorRCPtr source(box.Get());
    // Both ids are tried because autoCheck_ may have changed since the box was registered. The
    // list's own registration is dropped only for an id that this table really held.
    for (const char16_t* id : {kValueChange, kLeftClick}) {
        if (handlers_->UnregisterForNotification(source, id))
            UnregisterForNotification(source, id);
    }
}

void LCheckedListBox::RegisterCheckBox(LCheckedListBoxItem& item)
{
    const RCPtr<LButton> box = item.GetCheckBox();
    if (!box || !handlers_)
        return;
    // This method runs again for boxes that are already connected, after a mode change or a
    // descriptor. Clearing first keeps a box from being heard twice or under the other mode's id.
    UnregisterCheckBox(item);
    box->SetPassive(passive_);
    box->SetAutoValueSet(autoCheck_);
    const NotificationDistributorRCPtr source(box.Get());
    // In auto mode the box toggles itself and its new value is what counts; otherwise its value
    // stays put and only the click is reported.
    if (autoCheck_)
        ThrowIfFailed(handlers_->RegisterForNotification(&LCheckedListBox::OnCheckBoxValueChange, source, kValueChange));
    else
        ThrowIfFailed(handlers_->RegisterForNotification(&LCheckedListBox::OnCheckBoxClicked, source, kLeftClick));
}

void LCheckedListBox::CreateItemControl()
{
    RCPtr<LControl> self(this);
    const uint32_t before = GetItemControlCount();
    LListBox::CreateItemControl();
    // The base reports nothing, so an unchanged count is the sign that no control was made. A new
    // one is at the last position.
    if (GetItemControlCount() == before)
        return;
    if (const RCPtr<LCheckedListBoxItem> item = GetCheckedItemControl(GetItemControlCount() - 1)) {
        RegisterCheckBox(*item);
        // The row it shows was bound before the registration: show it again.
        int32_t position = -1;
        const int32_t row = FindItemControl(item.Get());
        // A control without a row passes the index one past the last row, which has no record and
        // is shown unchecked with its box hidden.
        UpdateItemControl(row >= 0 ? static_cast<uint32_t>(row) : GetItemCount(), position);
    }
}

HRESULT LCheckedListBox::UpdateItemControl(uint32_t index, int32_t& position)
{
    RCPtr<LControl> self(this);
    const HRESULT result = LListBox::UpdateItemControl(index, position);
    // A row without a control at the moment has nothing to update; its flag waits in checks_ until
    // the row is shown.
    if (result < 0 || position < 0)
        return result;
    const RCPtr<LCheckedListBoxItem> item = GetCheckedItemControl(static_cast<uint32_t>(position));
    const RCPtr<LButton> box = item ? item->GetCheckBox() : RCPtr<LButton>();
    if (!box)
        return result;
    const bool hasRow = index < checks_.size();
    const bool checked = hasRow && checks_[index].checked;
    LNotificationHandler<LCheckedListBox>::Handler handler = nullptr;
    // The disabler is used only when the table has an entry for this box. Without it, merely
    // showing a checked row would reach OnCheckBoxValueChange, which would select the row and
    // report a change nobody made.
    if (autoCheck_ && handlers_ && handlers_->FindHandler(box.Get(), kValueChange, handler)) {
        // The list does not hear its own update of the check box.
        CAutoNotificationDisabler<LCheckedListBox> quiet(handlers_, NotificationDistributorRCPtr(box.Get()), kValueChange);
        box->SetValue(checked ? 1.0 : 0.0);
    } else {
        box->SetValue(checked ? 1.0 : 0.0);
    }
    // Bitmap and visibility are set in both cases, because the control may have shown another row
    // before and would otherwise keep its picture.
    item->SetCheckBoxBitmap(hasRow ? GetItemBitmap(index) : ConstRCPtr<LBitmap>());
    item->SetCheckBoxVisible(hasRow);
    return result;
}

int32_t LCheckedListBox::FindCheckBoxRow(const NotificationDistributorRCPtr& sender, RCPtr<LButton>& box) const
{
    box = RCPtr<LButton>(dynamic_cast<LButton*>(sender.Get()));
    if (!box || box->GetParent() == nullptr)
        return -1;
    // The box's parent is the item control, and its place gives the row. A control that shows no
    // row, or a row without a record, ends as -1, which both handlers take as nothing to do.
    const int32_t row = FindItemControl(box->GetParent());
    return row >= 0 && static_cast<uint32_t>(row) < checks_.size() ? row : -1;
}

void LCheckedListBox::Notify(const char16_t* id, int32_t row, double value)
{
    // The data stays empty; listeners get the row and the box's raw value, so a multi-state 0.5
    // can be told from 1.0 although both count as checked.
    RCPtr<LIndexedDataWithValueParam> param(new LIndexedDataWithValueParam({}, row, value));
    ConstNotificationRCPtr notification;
    LNotification::Create(notification, id, ConstRCPtr<LRefCountedObject>(param.Get()));
    if (notification)
        SendNotification(notification);
}

NHRESULT LCheckedListBox::OnCheckBoxValueChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr&)
{
    RCPtr<LButton> box;
    const int32_t row = FindCheckBoxRow(sender, box);
    if (row < 0)
        return 1;
    RCPtr<LControl> self(this);
    const double value = box->GetValue();
    // The flag is stored before the selection and the notification, so a listener that asks for
    // the state or the count gets the new one.
    StoreChecked(static_cast<uint32_t>(row), value >= 0.5);
    SelectRange(static_cast<uint32_t>(row), row, !IsMultipleSelection());
    Notify(u"NID_ITEM_CHECK_CHANGE", row, value);
    return 1;
}

NHRESULT LCheckedListBox::OnCheckBoxClicked(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr&)
{
    RCPtr<LButton> box;
    const int32_t row = FindCheckBoxRow(sender, box);
    if (row < 0)
        return 1;
    RCPtr<LControl> self(this);
    const double value = box->GetValue();
    // The box shows the row's flag and does not toggle: the flag stays what it is.
    StoreChecked(static_cast<uint32_t>(row), value >= 0.5);
    SelectRange(static_cast<uint32_t>(row), row, !IsMultipleSelection());
    // The value is the state the row already had. A listener that wants the click to toggle the
    // row does so through SetItemChecked.
    Notify(u"NID_ITEM_CHECKBOX_CLICKED", row, value);
    return 1;
}

void LCheckedListBox::SetAutoCheck(bool autoCheck)
{
    if (autoCheck == autoCheck_)
        return;
    RCPtr<LControl> self(this);
    // Set before the loop, because RegisterCheckBox reads it to choose the handler and the
    // button's own toggling.
    autoCheck_ = autoCheck;
    for (uint32_t k = GetItemControlCount(); k-- > 0;) {
        if (const RCPtr<LCheckedListBoxItem> item = GetCheckedItemControl(k))
            RegisterCheckBox(*item);
    }
}

void LCheckedListBox::SetCheckBoxesPassive(bool passive)
{
    // Remembered as well as applied, since RegisterCheckBox gives the setting to controls made
    // later.
    passive_ = passive;
    for (uint32_t k = GetItemControlCount(); k-- > 0;) {
        const RCPtr<LCheckedListBoxItem> item = GetCheckedItemControl(k);
        if (const RCPtr<LButton> box = item ? item->GetCheckBox() : RCPtr<LButton>())
            box->SetPassive(passive);
    }
}

// --- LControl ---------------------------------------------------------------------------------

uint32_t LCheckedListBox::LoadItemBitmapsFromLook()
{
    const RCPtr<LLook>& look = GetLook(static_cast<int32_t>(kIconsLook));
    // Without a fourth look the method leaves the existing bitmaps and the boxes' mouse handling
    // as they are.
    if (GetLookCount() <= kIconsLook || !look || !look->GetEntry())
        return 0;
    RCPtr<LControl> self(this);
    itemBitmaps_.clear();
    if (const LNonClientList* list = look->GetEntry()->GetEffectiveNonClientList()) {
        const LNonClientList::DockedParts& parts = list->GetDockedParts();
        for (uint32_t i = 0; i < parts.GetCount(); ++i) {
            const LDockedPart* docked = parts.GetAt(i).Get();
            const LVisualPartDescriptor* part = docked != nullptr ? docked->GetPart().Get() : nullptr;
            if (part == nullptr)
                continue;
            const RCPtr<LVisualPart> visual = const_cast<LVisualPartDescriptor*>(part)->GetVisualPart();
            // Parts without a bitmap are skipped and the numbering closes up: for parts A, none
            // and B, row 0 shows A, row 1 shows B and row 2 shows A again.
            if (visual && visual->GetBitmap())
                itemBitmaps_.push_back(ConstRCPtr<LBitmap>(visual->GetBitmap().Get()));
        }
    }
    SetCheckBoxesPassive(true);
    // The base initialisation has already made controls, and they showed their rows before these
    // bitmaps existed.
    RefreshItemControls(GetFirstVisibleItem());
    return static_cast<uint32_t>(itemBitmaps_.size());
}

int32_t LCheckedListBox::Initialize()
{
    // The table comes first: the list box's initialisation already makes item controls.
    handlers_ = RCPtr<LNotificationHandler<LCheckedListBox>>(new LNotificationHandler<LCheckedListBox>(this));
    const int32_t result = LListBox::Initialize();
    if (result < 0)
        return result;
    // Icons mode belongs to the checked list box itself, not to the tree view or popup menu.
    if (typeid(*this) == typeid(LCheckedListBox))
        LoadItemBitmapsFromLook();
    return result;
}

HRESULT LCheckedListBox::ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor)
{
    RCPtr<LControl> self(this);
    // The former value is put back instead of false, so a nested call does not end the outer one's
    // protection. While the flag is set, OnChildDetached leaves the check boxes registered.
    const bool was = applying_;
    applying_ = true;
    const HRESULT result = LListBox::ApplyDescriptor(descriptor);
    applying_ = was;
    // Item controls the skin kept left and came back: their check boxes are heard again.
    for (uint32_t k = GetItemControlCount(); k-- > 0;) {
        if (const RCPtr<LCheckedListBoxItem> item = GetCheckedItemControl(k))
            RegisterCheckBox(*item);
    }
    return result;
}

void LCheckedListBox::OnChildDetached(const RCPtr<LControl>& child, int32_t index)
{
    // Outside a descriptor change a detached item is taken as leaving for good, so its box is
    // disconnected while it can still be reached through the item.
    if (!applying_) {
        if (auto* item = dynamic_cast<LCheckedListBoxItem*>(child.Get()))
            UnregisterCheckBox(*item);
    }
    LListBox::OnChildDetached(child, index);
}

NHRESULT LCheckedListBox::HandleNotification(const NotificationDistributorRCPtr& sender,
                                             const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LListBox>(*this, handlers_, sender, notification);
}

HRESULT LCheckedListBox::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id)
{
    return RemoveFromOwnTable<LListBox>(*this, handlers_, distributor, id);
}

HRESULT LCheckedListBox::ReleaseInternalReferences()
{
    itemBitmaps_.clear();
    checks_.clear();
    checkedCount_ = 0;
    // With the table gone, UnregisterCheckBox returns at once for items that the base release may
    // still detach.
    handlers_ = nullptr;
    return LListBox::ReleaseInternalReferences();
}

} // namespace HY
