/*
 * Binds one row's record to a child check box. SetItemData takes each new record: an empty one
 * blanks and hides the box, the base class then takes the record, and the text is copied to the
 * box last if the item was created that way. The setters look the child up on each call and do
 * nothing when it is absent, so an item without a check box still works as a plain list item.
 * Initialize creates the handler table through which the box's hover changes reach the item, and
 * ReleaseInternalReferences drops it.
 */
#include "Device/ZIRurivarov/Controls/CheckedListBoxItem.h"

#include "Device/ZIRurivarov/ControlBase/EventParams.h"
#include "Device/ZIRurivarov/Controls/CreateParams.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/Skin/ControlDescriptor.h"
#include "Device/ZIRurivarov/Utilities/Graphics/Bitmap.h"

namespace HY {

namespace {

constexpr const char16_t* kCheckBoxName = u"checkBox";
// Visual kind of the bitmap a check box shows.
constexpr int32_t kBitmapVisual = 3;

// All five parts must be at their defaults. A row without an item but with value 2.0, or one that
// is only marked hidden, is not empty and keeps its check box.
bool IsEmptyRecord(const LListItemRecord& r)
{
    return !r.item && r.value == 0.0 && !r.alternateLook && !r.disabledLook && !r.hidden;
}

} // namespace

LCheckedListBoxItem::LCheckedListBoxItem(const RCPtr<LControl>& parent, const WideString& name)
    : LListBoxItem(parent, name)
{
}

RCPtr<LButton> LCheckedListBoxItem::GetCheckBox() const
{
    // The cast of a null pointer gives null, so a missing child and a child of another type both
    // come back as the empty pointer.
    return RCPtr<LButton>(dynamic_cast<LButton*>(GetChild(WideString(kCheckBoxName)).Get()));
}

bool LCheckedListBoxItem::SetItemLook(uint32_t look, int32_t) { return SetLookWeight(look, 1.0f, true) >= 0; }

HRESULT LCheckedListBoxItem::SetCheckBoxLook(uint32_t look, int32_t)
{
    // 1 is a success code for an HRESULT, so a caller that only tests for failure does not notice
    // that no look was set.
    if (!IsCreated())
        return 1;
    const RCPtr<LButton> box = GetCheckBox();
    return box ? box->SetLookByIndex(look) : 1;
}

void LCheckedListBoxItem::SetCheckBoxVisible(bool visible)
{
    if (const RCPtr<LButton> box = GetCheckBox())
        box->SetVisible(visible);
}

void LCheckedListBoxItem::SetCheckBoxValue(bool checked)
{
    if (const RCPtr<LButton> box = GetCheckBox())
        box->SetValue(checked ? 1.0 : 0.0);
}

void LCheckedListBoxItem::SetCheckBoxBitmap(const ConstRCPtr<LBitmap>& bitmap)
{
    const RCPtr<LButton> box = GetCheckBox();
    if (!box)
        return;
    const RCPtr<LBitmap> shown(const_cast<LBitmap*>(bitmap.Get()));
    // The test comes before the decrement, so the unsigned counter never wraps inside the body: a
    // count of 3 visits 2, 1, 0, and a count of 0 visits nothing.
    for (uint32_t look = box->GetLookCount(); look-- > 0;) {
        if (box->GetLook(static_cast<int32_t>(look)))
            box->SetLookVisual(shown, kBitmapVisual, static_cast<int32_t>(look), true);
    }
}

HRESULT LCheckedListBoxItem::SetItemData(const LListItemRecord& record, bool refresh)
{
    // Keeps the item alive until the method returns, even if a call below makes the last other
    // holder let go of it.
    RCPtr<LControl> self(this);
    if (IsEmptyRecord(record)) {
        SetCheckBoxBitmap({});
        SetCheckBoxVisible(false);
    }
    const HRESULT result = LListBoxItem::SetItemData(record, refresh);
    // Runs after the base class has taken the record, so that GetText is not read while the item
    // still holds the previous row.
    if (copyText_) {
        if (const RCPtr<LButton> box = GetCheckBox())
            box->SetText(GetText());
    }
    return result;
}

NHRESULT LCheckedListBoxItem::OnCheckBoxHoverConditionChange(const NotificationDistributorRCPtr&,
                                                            const ConstNotificationRCPtr& notification)
{
    const auto* param = notification ? dynamic_cast<const LConditionsParam*>(notification->GetParameter().Get()) : nullptr;
    if (param == nullptr)
        return 0;
    // True only for the step from not hovered to hovered. When the pointer leaves, the flag is
    // gone from conditions, so false is passed and the item's hover ends with the box's.
    const bool rose = (param->conditions & kConditionMouseOver) != 0 && (param->previousConditions & kConditionMouseOver) == 0;
    SetHoverCondition(rose);
    return 0;
}

int32_t LCheckedListBoxItem::Initialize()
{
    const int32_t result = LListBoxItem::Initialize();
    handlers_ = RCPtr<LNotificationHandler<LCheckedListBoxItem>>(new LNotificationHandler<LCheckedListBoxItem>(this));
    const RCPtr<LButton> box = GetCheckBox();
    if (box)
        ThrowIfFailed(handlers_->RegisterForNotification(&LCheckedListBoxItem::OnCheckBoxHoverConditionChange,
                                                         NotificationDistributorRCPtr(box.Get()),
                                                         u"NID_HOVER_CONDITION_CHANGE"));
    const LCreateParamTable* params = CreateParamsOf(*this);
    WideString value;
    if (params != nullptr && params->GetValue(WideString(u"SET_CHECKBOX_CONTROL_TEXT"), value))
        copyText_ = value.Compare(WideString(u"true"), false) == 0;
    if (box) {
        // The check box shows the item's tooltip and leaves the focus to the list.
        box->SetNotFocusable(true);
        box->SetToolTipFromParent(true);
    }
    return result;
}

NHRESULT LCheckedListBoxItem::HandleNotification(const NotificationDistributorRCPtr& sender,
                                                 const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LListBoxItem>(*this, handlers_, sender, notification);
}

HRESULT LCheckedListBoxItem::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor,
                                                       const char16_t* id)
{
    return RemoveFromOwnTable<LListBoxItem>(*this, handlers_, distributor, id);
}

HRESULT LCheckedListBoxItem::ReleaseInternalReferences()
{
    handlers_ = nullptr;
    return LListBoxItem::ReleaseInternalReferences();
}

} // namespace HY
