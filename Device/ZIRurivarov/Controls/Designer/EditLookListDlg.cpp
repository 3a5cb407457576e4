/*
 * Turns a look list into rows of a two-column list box and reads the rows back into a new list.
 * The rows hold the working state: insert, remove and copy each read them with GetLookList, change
 * the resulting list, refill through SetLookList and then restore a selection. Choices made in the
 * rows since the last refill therefore survive each command. Buttons and context menu entries
 * arrive as notifications and end in the same three methods. Initialize must run first, since it
 * finds the child controls and registers the handlers.
 */
#include "Device/ZIRurivarov/Controls/Designer/EditLookListDlg.h"

#include "Device/ZIRurivarov/Controls/ListItems.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/Controls/PopupMenu.h"
#include "Device/ZIRurivarov/Skin/LookDescriptor.h"
#include "Device/ZIRurivarov/Skin/LookDescriptorBase.h"

namespace HY {

namespace {

// These ids tie three places together: the menu entries carry them, Initialize registers them and
// OnMenuCommand compares against them. An id missing from one of these leaves its command without
// effect.
constexpr const char16_t* kInsertLook = u"NID_INSERT_LOOK_REQ";
constexpr const char16_t* kRemoveLook = u"NID_REMOVE_LOOK_REQ";
constexpr const char16_t* kCopyToLook = u"NID_COPY_TO_LOOK_REQ";
constexpr const char16_t* kCopyFromLook = u"NID_COPY_FROM_LOOK_REQ";

// Null when the child is absent or of another class, so a layout without one of the controls still
// initializes; users of these members test them first.
template <class T>
RCPtr<T> LookListChild(const LControl& parent, const char16_t* name)
{
    return RCPtr<T>(dynamic_cast<T*>(parent.GetChild(name).Get()));
}

} // namespace

LEditLookListDlg::LEditLookListDlg(const RCPtr<LControl>& parent, const WideString& name) : LDialog(parent, name) {}

int32_t LEditLookListDlg::Initialize()
{
    // The base goes first; if it fails, the handler table and the child pointers stay null.
    const int32_t result = LDialog::Initialize();
    if (result < 0)
        return result;
    handlers_ = RCPtr<LNotificationHandler<LEditLookListDlg>>(new LNotificationHandler<LEditLookListDlg>(this));
    addButton_ = LookListChild<LButton>(*this, u"buttonAddLook");
    removeButton_ = LookListChild<LButton>(*this, u"buttonRemoveLook");
    list_ = LookListChild<LMultiColumnListBox>(*this, u"multiColumnListBoxLooksLookNames");
    // A registration that fails leaves that command unanswered; the dialog still edits.
    using Self = LEditLookListDlg;
    for (const RCPtr<LButton>& button : {addButton_, removeButton_})
        if (button)
            handlers_->RegisterForNotification(&Self::OnButtonClick, NotificationDistributorRCPtr(button.Get()),
                                               u"NID_LEFT_CLICK");
    if (list_)
        handlers_->RegisterForNotification(&Self::OnItemRightClick, NotificationDistributorRCPtr(list_.Get()),
                                           u"NID_ITEM_RIGHT_CLICK");
    // The popup menu hands its chosen entry to the dialog itself, without a sender.
    for (const char16_t* id : {kInsertLook, kRemoveLook, kCopyToLook, kCopyFromLook})
        handlers_->RegisterForDirectNotification(&Self::OnMenuCommand, id);
    return result;
}

WideString LEditLookListDlg::GetRowName(uint32_t i) const
{
    // Without an edited control the row number is padded to two digits, so row 3 reads "Look Index
    // 03:".
    if (editedControl_)
        return editedControl_->GetLookName(i);
    return WideString::Format(u"Look Index %02u:", i);
}

HRESULT LEditLookListDlg::SetLookList(const RCPtr<LLookDescriptorList>& lookList, const RCPtr<LControl>& editedControl)
{
    // Kept even without a list box, because GetRowName reads it and the edit commands pass it back
    // in on each refill.
    editedControl_ = editedControl;
    if (!list_)
        return 0;
    list_->RemoveAllItems();

    StringArray names;
    LLookDescriptorBase::GetNames(names, false);
    // Puts the empty choice at index 0, so pooled names start at index 1 and a count of 1 means
    // the pool has none.
    names.InsertAt(0, kNoLookDefined);
    // Row 0 always shows a real look: without a named look in the pool there is none to show,
    // and it keeps its own (or the empty choice) instead of reading past the names.
    const bool hasNamedLook = names.GetCount() > 1;

    const uint32_t count = lookList ? lookList->GetCount() : 0;
    list_->SetRowCount(count);
    for (uint32_t i = count; i-- > 0;) {
        const RCPtr<LLookDescriptor>& entry = (*lookList)[i];
        WideString lookName = entry && entry->GetLook() ? entry->GetLook()->GetName() : WideString(kNoLookDefined);
        RCPtr<LItemList> choices;
        // Each row needs a choice list of its own: the chosen text differs per row, and row 0 also
        // loses an entry.
        CreateTaggableStringList(choices, names);
        if (i == 0) {
            RCPtr<LTaggableObject> dropped;
            choices->RemoveAt(0, dropped);
            // With names {empty choice, "A", "B"}, a row 0 without a look shows "A". GetLookList
            // then returns an entry for "A", so an untouched first row can still come back
            // changed.
            if (lookName == kNoLookDefined && hasNamedLook)
                lookName = names[1];
        }
        choices->SetText(lookName);
        RCPtr<LTaggableObject> rowName;
        CreateStringItem(rowName, GetRowName(i));
        // The row's entry rides on its name item, so that it follows the row through a sort and
        // GetLookList can keep its overrides while the row's look is unchanged.
        rowName->SetTag(ConstRCPtr<LRefCountedObject>(entry.Get()));
        RCPtrArray<LTaggableObject> items;
        items.Add(rowName);
        items.Add(RCPtr<LTaggableObject>(choices.Get()));
        list_->SetRow(i, items);
    }
    list_->UpdateClientExtent();
    // Each refill resets the selection to row 0, so commands that want another row must select it
    // afterwards.
    if (list_->GetItemCount() > 0)
        list_->SelectRange(0, -1, true);
    // The button is enabled from two rows up, which keeps it from emptying the list.
    if (removeButton_)
        removeButton_->SetEnabled(list_->GetItemCount() > 1);
    return 0;
}

HRESULT LEditLookListDlg::GetLookList(RCPtr<LLookDescriptorList>& lookList) const
{
    if (!lookList)
        lookList = LLookDescriptorList::Create(0, 0);
    lookList->Clear();
    // Without a list box there are no rows, and the caller's list comes back empty.
    const uint32_t rows = list_ ? static_cast<uint32_t>(list_->GetItemCount()) : 0;
    for (uint32_t r = 0; r < rows; ++r) {
        // Column 1 holds the chosen look name; column 0 holds the row name, whose tag is the entry
        // the row was filled from.
        const WideString name = list_->GetItemText(1, r);
        const RCPtr<LTaggableObject> rowName = list_->GetItem(0, r);
        const auto* given = rowName ? dynamic_cast<const LLookDescriptor*>(rowName->GetTag().Get()) : nullptr;
        // An entry that was null or had no look fails this test and is looked up by the displayed
        // name instead.
        if (given != nullptr && given->GetLook() && given->GetLook()->GetName() == name) {
            // A copy: two rows given the same entry (an insert, a copy) must not share overrides.
            lookList->Add(given->Clone(false));
            continue;
        }
        lookList->Add(LLookDescriptor::Create(LLookDescriptorBase::Find(name, true)));
    }
    return 0;
}

void LEditLookListDlg::SelectRow(uint32_t row)
{
    // A row past the end is ignored, which leaves the selection SetLookList made.
    if (list_ && row < static_cast<uint32_t>(list_->GetItemCount()))
        list_->SelectRange(row, -1, true);
}

HRESULT LEditLookListDlg::InsertLook()
{
    const int32_t r = list_ ? list_->GetSelectedIndex() : -1;
    if (r < 0)
        return E_FAIL;
    RCPtr<LLookDescriptorList> looks;
    GetLookList(looks);
    // The same entry now stands in the list twice, and the next GetLookList separates the two by
    // cloning. With rows A, B, C and row 1 selected, the result is A, B, B, C with row 1 still
    // selected.
    const RCPtr<LLookDescriptor> copied = (*looks)[static_cast<uint32_t>(r)];
    looks->InsertAt(static_cast<uint32_t>(r), copied);
    const HRESULT result = SetLookList(looks, editedControl_);
    SelectRow(static_cast<uint32_t>(r));
    return result;
}

HRESULT LEditLookListDlg::RemoveLook()
{
    const int32_t r = list_ ? list_->GetSelectedIndex() : -1;
    if (r < 0)
        return E_FAIL;
    RCPtr<LLookDescriptorList> looks;
    GetLookList(looks);
    RCPtr<LLookDescriptor> removed;
    looks->RemoveAt(static_cast<uint32_t>(r), removed);
    const HRESULT result = SetLookList(looks, editedControl_);
    // Removing row 1 of A, B, C selects C, now row 1. Removing row 2 leaves two rows, so this call
    // does nothing and row 0 stays selected.
    SelectRow(static_cast<uint32_t>(r));
    return result;
}

HRESULT LEditLookListDlg::CopyLook(uint32_t source, uint32_t destination)
{
    // Read before the refill, which moves the selection to row 0.
    const int32_t selected = list_ ? list_->GetSelectedIndex() : -1;
    RCPtr<LLookDescriptorList> looks;
    GetLookList(looks);
    // Indices out of range or equal skip the copy, but the rows are still refilled. The whole
    // entry is copied, overrides included, not just the look's name.
    if (source < looks->GetCount() && destination < looks->GetCount() && source != destination)
        (*looks)[destination] = (*looks)[source];
    const HRESULT result = SetLookList(looks, editedControl_);
    if (selected >= 0)
        SelectRow(static_cast<uint32_t>(selected));
    return result;
}

void LEditLookListDlg::CreateContextMenu(RCPtr<LMenuDescriptor>& menu) const
{
    menu = LMenuDescriptor::Create();
    const int32_t s = list_ ? list_->GetSelectedIndex() : -1;
    // Also covers a missing list box, so the code below can use list_ without a test.
    if (s < 0)
        return;
    menu->InsertNewItem(menu->GetItemCount(), u"Insert After", kInsertLook, true, false);
    menu->InsertNewItem(menu->GetItemCount(), u"Remove Selected", kRemoveLook, true, false);
    const RCPtr<LMenuItemDescriptor> copyTo =
        LMenuItemDescriptor::Create(u"Copy Look To (Replaces Look)", {}, true, false, false);
    const RCPtr<LMenuItemDescriptor> copyFrom =
        LMenuItemDescriptor::Create(u"Copy Look From (Replaces Look)", {}, true, false, false);
    const uint32_t rows = static_cast<uint32_t>(list_->GetItemCount());
    for (uint32_t r = 0; r < rows; ++r) {
        const WideString text = list_->GetItemText(0, r);
        // The selected row is disabled rather than left out, so an entry's position in either
        // submenu equals its row number, which OnMenuCommand relies on.
        const bool enabled = r != static_cast<uint32_t>(s);
        copyTo->InsertNewItem(copyTo->GetItemCount(), text, kCopyToLook, enabled, false);
        copyFrom->InsertNewItem(copyFrom->GetItemCount(), text, kCopyFromLook, enabled, false);
    }
    if (copyTo->GetItemCount() != 0) {
        menu->InsertSeparator(menu->GetItemCount());
        menu->InsertItem(menu->GetItemCount(), copyTo);
        menu->InsertItem(menu->GetItemCount(), copyFrom);
    }
}

NHRESULT LEditLookListDlg::OnButtonClick(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr&)
{
    // The cast brings the button to the sender's base type, so that both pointers address the same
    // subobject. The null test keeps a null sender from matching a missing button.
    if (addButton_ && sender.Get() == static_cast<LNotificationDistributor*>(addButton_.Get()))
        InsertLook();
    else if (removeButton_ && sender.Get() == static_cast<LNotificationDistributor*>(removeButton_.Get()))
        RemoveLook();
    return 1;
}

NHRESULT LEditLookListDlg::OnItemRightClick(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    RCPtr<LMenuDescriptor> menu;
    CreateContextMenu(menu);
    ShowContextMenu(RCPtr<IContextMenuDescriptor>(menu.Get()));
    return 1;
}

NHRESULT LEditLookListDlg::OnMenuCommand(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification)
{
    const auto* param = dynamic_cast<const LMenuActivationParam*>(notification->GetParameter().Get());
    // Insert and remove work without a parameter; the two copy commands do nothing when the index
    // stays -1.
    const int32_t index = param != nullptr ? param->index : -1;
    const NotificationID id = notification->GetID();
    const int32_t selected = list_ ? list_->GetSelectedIndex() : -1;
    if (id == LNotification::InternID(kInsertLook))
        InsertLook();
    else if (id == LNotification::InternID(kRemoveLook))
        RemoveLook();
    else if (id == LNotification::InternID(kCopyToLook)) {
        // With row 1 selected, entry 2 of "Copy Look To" calls CopyLook(1, 2), and entry 2 of
        // "Copy Look From" calls CopyLook(2, 1).
        if (selected >= 0 && index >= 0)
            CopyLook(static_cast<uint32_t>(selected), static_cast<uint32_t>(index));
    } else if (id == LNotification::InternID(kCopyFromLook)) {
        if (selected >= 0 && index >= 0)
            CopyLook(static_cast<uint32_t>(index), static_cast<uint32_t>(selected));
    }
    return 1;
}

NHRESULT LEditLookListDlg::HandleNotification(const NotificationDistributorRCPtr& sender,
                                              const ConstNotificationRCPtr& notification)
{
    // The table is null before Initialize and after ReleaseInternalReferences, so the helper can
    // be handed a null one.
    return HandleThroughOwnTable<LDialog>(*this, handlers_, sender, notification);
}

HRESULT LEditLookListDlg::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id)
{
    return RemoveFromOwnTable<LDialog>(*this, handlers_, distributor, id);
}

HRESULT LEditLookListDlg::ReleaseInternalReferences()
{
    // From here on the dialog acts as one without controls: GetLookList yields an empty list, and
    // InsertLook and RemoveLook answer E_FAIL. The base releases its own references last.
    editedControl_ = nullptr;
    list_ = nullptr;
    removeButton_ = nullptr;
    addButton_ = nullptr;
    handlers_ = nullptr;
    return LDialog::ReleaseInternalReferences();
}

} // namespace HY
