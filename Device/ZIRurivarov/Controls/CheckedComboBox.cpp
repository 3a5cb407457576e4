/*
 * Ties the drop-down's checked list to the combo box's own check box and looks. The list owns the
 * flags and their count; the code here only reads them and derives the check box's value, its
 * bitmap and the look family. Changes arrive on two paths: SetItemChecked, called by the program,
 * compares the count before and after, while OnItemCheckChange reacts to the list's notification
 * and sends it on to the combo box's own listeners. Initialize fetches the list before anything
 * else, and the methods that may run without it test for it first.
 */
#include "Device/ZIRurivarov/Controls/CheckedComboBox.h"

#include <array>

#include "Device/ZIRurivarov/Controls/MultiStateButton.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/Utilities/Graphics/Bitmap.h"

namespace HY {

namespace {

constexpr const char16_t* kItemCheckChange = u"NID_ITEM_CHECK_CHANGE";
constexpr const char16_t* kCheckBoxName = u"checkBox";
// The visual kind the check box's bitmap is drawn with.
constexpr int32_t kCheckBoxVisual = 0;

// The order is the look index: entries 7 to 13 repeat the states of 0 to 6 in the same order,
// which lets UpdateLook reach the signaled twin by adding kSignaledLooks. A name missing at the
// end would leave a null pointer that GetLookName would then use.
constexpr std::array<const char16_t*, LCheckedComboBox::kCheckedComboLookCount> kLookNames = {
    u"CHECKED_COMBO_CLOSED",
    u"CHECKED_COMBO_CLOSED_FOCUSED",
    u"CHECKED_COMBO_CLOSED_HOVER",
    u"CHECKED_COMBO_CLOSED_HOVER_FOCUSED",
    u"CHECKED_COMBO_OPEN_FOCUSED",
    u"CHECKED_COMBO_OPEN_HOVER_FOCUSED",
    u"CHECKED_COMBO_DISABLED",
    u"CHECKED_COMBO_SIGNALED_CLOSED",
    u"CHECKED_COMBO_SIGNALED_CLOSED_FOCUSED",
    u"CHECKED_COMBO_SIGNALED_CLOSED_HOVER",
    u"CHECKED_COMBO_SIGNALED_CLOSED_HOVER_FOCUSED",
    u"CHECKED_COMBO_SIGNALED_OPEN_FOCUSED",
    u"CHECKED_COMBO_SIGNALED_OPEN_HOVER_FOCUSED",
    u"CHECKED_COMBO_SIGNALED_DISABLED",
};

} // namespace

LCheckedComboBox::LCheckedComboBox(const RCPtr<LControl>& parent, const WideString& name) : LComboBox(parent, name) {}

RCPtr<LButton> LCheckedComboBox::GetCheckBox() const
{
    return RCPtr<LButton>(dynamic_cast<LButton*>(GetChild(kCheckBoxName).Get()));
}

bool LCheckedComboBox::HasMultiStateCheckBox() const
{
    return dynamic_cast<LMultiStateButton*>(GetChild(kCheckBoxName).Get()) != nullptr;
}

bool LCheckedComboBox::HasThreeStateCheckBox() const
{
    // "NUMBER_OF_STATES" 3 maps the value onto 0 .. 2.
    const RCPtr<LControl> box = GetChild(kCheckBoxName);
    // The multi-state test comes first because it also proves that the box exists before it is
    // dereferenced.
    return HasMultiStateCheckBox() && box->GetMaximumValue() == 2.0;
}

void LCheckedComboBox::SetIconsMode()
{
    iconsMode_ = true;
    if (const RCPtr<LButton> box = GetCheckBox())
        box->SetPassive(true);
}

HRESULT LCheckedComboBox::GetItemCheckBoxSize(int32_t& width, int32_t& height) const
{
    if (!checkedList_) {
        // The sizes are filled in even on failure, so a caller that ignores the result still has
        // usable numbers.
        width = height = 16;
        return E_FAIL;
    }
    return checkedList_->GetCheckBoxSize(width, height);
}

void LCheckedComboBox::ShowAggregateCheckState()
{
    const RCPtr<LButton> box = GetCheckBox();
    if (!box || !checkedList_ || !HasThreeStateCheckBox())
        return;
    const int32_t count = static_cast<int32_t>(checkedList_->GetItemCount());
    const int32_t checked = checkedList_->GetCheckedCount();
    // With four items, 0 checked gives 0.0, 2 give 0.5 and 4 give 1.0. Zero is tested first, so an
    // empty list shows 0.0 and not "all".
    box->SetValue(checked == 0 ? 0.0 : checked >= count ? 1.0 : 0.5);
}

void LCheckedComboBox::ShowBitmapOnCheckBox(const ConstRCPtr<LBitmap>& bitmap)
{
    const RCPtr<LButton> box = GetCheckBox();
    if (!box)
        return;
    const RCPtr<LBitmap> shown(const_cast<LBitmap*>(bitmap.Get()));
    // The test comes before the decrement, so the unsigned counter runs from the last look down to
    // 0 and a box without looks is skipped.
    for (uint32_t look = box->GetLookCount(); look-- > 0;) {
        if (box->GetLook(static_cast<int32_t>(look)))
            box->SetLookVisual(shown, kCheckBoxVisual, static_cast<int32_t>(look), true);
    }
}

void LCheckedComboBox::SetItemChecked(int32_t index, bool checked)
{
    const RCPtr<LCheckedListBox> list = checkedList_;
    if (!list || index < 0)
        return;
    RCPtr<LControl> self(this);
    // The list gives no result, so the count tells whether it took the change: a row out of range
    // or a flag that already has this value leaves the count equal, and nothing more is done.
    const int32_t before = list->GetCheckedCount();
    list->SetItemChecked(static_cast<uint32_t>(index), checked);
    const int32_t after = list->GetCheckedCount();
    if (before == after)
        return;
    const bool multiState = HasMultiStateCheckBox();
    if (multiState)
        ShowAggregateCheckState();
    else if (index == GetSelectedIndex())
        // A two-state check box mirrors the selected item.
        if (const RCPtr<LButton> box = GetCheckBox())
            box->SetValue(checked ? 1.0 : 0.0);
    const int32_t count = static_cast<int32_t>(list->GetItemCount());
    // The look family changes only when the count leaves or reaches zero; a multi-state box also
    // refreshes when it leaves or reaches the full count. With five items, 0 to 1 refreshes, 2 to
    // 3 does not, and 4 to 5 does so only with a multi-state box.
    if (after == 0 || before == 0 || (multiState && (before == count || after == count)))
        UpdateLook();
}

int32_t LCheckedComboBox::SetSelectedIndex(int32_t index)
{
    RCPtr<LControl> self(this);
    if (const RCPtr<LButton> box = GetCheckBox()) {
        ConstRCPtr<LBitmap> bitmap;
        if (checkedList_ && index >= 0 && static_cast<uint32_t>(index) < checkedList_->GetItemCount()) {
            // A three-state check box keeps showing all the items together.
            if (!HasThreeStateCheckBox())
                box->SetValue(checkedList_->IsItemChecked(static_cast<uint32_t>(index)) ? 1.0 : 0.0);
            bitmap = checkedList_->GetItemBitmap(static_cast<uint32_t>(index));
        }
        // With no valid row selected the bitmap is still empty here, which takes the previous
        // item's picture off the box.
        ShowBitmapOnCheckBox(bitmap);
    }
    return LComboBox::SetSelectedIndex(index);
}

HRESULT LCheckedComboBox::SetItemCount(int32_t count)
{
    RCPtr<LControl> self(this);
    const HRESULT result = LComboBox::SetItemCount(count);
    UpdateLook();
    return result;
}

HRESULT LCheckedComboBox::UpdateLook()
{
    const bool signaled = checkedList_ && checkedList_->GetCheckedCount() > 0;
    // State look 2 (closed, hover) becomes 9 while an item is checked.
    const uint32_t look = GetStateLookIndex() + (signaled ? kSignaledLooks : 0);
    // A skin may have fewer looks than names, so an index it lacks leaves the look alone. A look
    // already at full weight is not set again.
    if (look < GetLookCount() && GetLookWeight(look) < 1.0f)
        SetLookByIndex(look);
    return 0;
}

WideString LCheckedComboBox::GetLookName(uint32_t index) const
{
    if (index < kCheckedComboLookCount)
        return WideString(kLookNames[index]);
    return LComboBox::GetLookName(index);
}

HRESULT LCheckedComboBox::UpdateLayout()
{
    RCPtr<LControl> self(this);
    const int32_t selected = GetSelectedIndex();
    ShowBitmapOnCheckBox(checkedList_ && selected >= 0 ? checkedList_->GetItemBitmap(static_cast<uint32_t>(selected))
                                                       : ConstRCPtr<LBitmap>());
    return LComboBox::UpdateLayout();
}

NHRESULT LCheckedComboBox::OnItemCheckChange(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& n)
{
    const RCPtr<LCheckedListBox> list = checkedList_;
    if (!list)
        return 1;
    RCPtr<LControl> self(this);
    // The list stores the flag before it notifies, so this count already includes the change.
    const int32_t checked = list->GetCheckedCount();
    const bool multiState = HasMultiStateCheckBox();
    if (multiState)
        ShowAggregateCheckState();
    // Zero means the last check has just gone, and one may mean the first has just come. From two
    // upwards the signaled family is already showing; a multi-state box refreshes at any count.
    if (checked <= 1 || multiState)
        UpdateLook();
    ConstNotificationRCPtr notification;
    // The list's parameter is passed on unchanged, so listeners of the combo box get the same row
    // and value as listeners of the list.
    LNotification::Create(notification, kItemCheckChange, n ? n->GetParameter() : ConstRCPtr<LRefCountedObject>());
    if (notification)
        SendNotification(notification);
    return 1;
}

int32_t LCheckedComboBox::Initialize()
{
    RCPtr<LControl> self(this);
    // Taken before the base initialisation, so overrides such as UpdateLook find the list if they
    // are called during it. A list box of another kind gives null here and fails the set-up below.
    checkedList_ = RCPtr<LCheckedListBox>(dynamic_cast<LCheckedListBox*>(GetListBox()));
    if (LComboBox::Initialize() < 0 || !checkedList_)
        return E_FAIL;
    const RCPtr<LButton> box = GetCheckBox();
    if (box)
        box->SetToolTipFromParent(true);
    checkedList_->SetDropDownMode(true);
    if (checkedList_->GetItemBitmapCount() > 0)
        SetIconsMode();
    handlers_ = RCPtr<LNotificationHandler<LCheckedComboBox>>(new LNotificationHandler<LCheckedComboBox>(this));
    ThrowIfFailed(handlers_->RegisterForNotification(&LCheckedComboBox::OnItemCheckChange,
                                                     NotificationDistributorRCPtr(checkedList_.Get()), kItemCheckChange));
    UpdateLook();
    return 0;
}

NHRESULT LCheckedComboBox::HandleNotification(const NotificationDistributorRCPtr& sender,
                                              const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LComboBox>(*this, handlers_, sender, notification);
}

HRESULT LCheckedComboBox::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id)
{
    return RemoveFromOwnTable<LComboBox>(*this, handlers_, distributor, id);
}

HRESULT LCheckedComboBox::ReleaseInternalReferences()
{
    // UpdateLook and the notification handler treat a missing list as nothing checked or nothing
    // to do, so calls during the base release stay harmless.
    checkedList_ = nullptr;
    handlers_ = nullptr;
    return LComboBox::ReleaseInternalReferences();
}

} // namespace HY
