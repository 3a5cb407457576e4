/*
 * Shows the top-level controls of an application skin as list rows and changes them through a
 * dialog, a question box and a context menu. Initialize finds the list and buttons and registers
 * the handlers; SetAppSkin then supplies the skin that the handlers work on. Row i is built from
 * child i. A change is made in the skin first, then the owner is told, then SetAppSkin rebuilds
 * the rows from the same skin, so the list is not patched row by row. Selection drives the rest:
 * it enables the edit and remove buttons and names the child a command acts on.
 */
#include "Device/ZIRurivarov/Controls/Designer/AppChildrenPanel.h"

#include "Device/ZIRurivarov/Application/FrameworkApp.h"
#include "Device/ZIRurivarov/ControlBase/LayoutDescriptor.h"
#include "Device/ZIRurivarov/Controls/Designer/AddEditControlDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/AppEditDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/DesignerDialogs.h"
#include "Device/ZIRurivarov/Controls/ListItems.h"
#include "Device/ZIRurivarov/Controls/Designer/PageSupport.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/Controls/PopupMenu.h"

namespace HY {

LAppChildrenPanel::LAppChildrenPanel(const RCPtr<LControl>& parent, const WideString& name) : LPanel(parent, name) {}

int32_t LAppChildrenPanel::Initialize()
{
    const int32_t result = LPanel::Initialize();
    if (result < 0)
        return result;
    RCPtr<LControl> self(this);
    handlers_ = RCPtr<LNotificationHandler<LAppChildrenPanel>>(new LNotificationHandler<LAppChildrenPanel>(this));
    // A runtime_error from the lookups or registrations in this block becomes an E_FAIL result, so
    // it does not leave Initialize as an exception.
    try {
        list_ = DesignerPages::ChildAs<LMultiColumnListBox>(*this, u"multiColumnListBox");
        addButton_ = DesignerPages::ChildAs<LButton>(*this, u"buttonAddChild");
        editButton_ = DesignerPages::ChildAs<LButton>(*this, u"buttonEditChild");
        removeButton_ = DesignerPages::ChildAs<LButton>(*this, u"buttonRemoveChild");
        if (list_) {
            list_->SetColumnHeaderText(0, u"Control Class");
            list_->SetColumnHeaderText(1, u"Control Name");
        }
        // One handler serves the three buttons; OnButtonClick tells them apart by the sender.
        for (const RCPtr<LButton>& button : {addButton_, editButton_, removeButton_})
            handlers_->RegisterForNotification(&LAppChildrenPanel::OnButtonClick,
                                               NotificationDistributorRCPtr(button.Get()), u"NID_LEFT_CLICK");
        const NotificationDistributorRCPtr list(list_.Get());
        handlers_->RegisterForNotification(&LAppChildrenPanel::OnSelectionChange, list, u"NID_SELECTION_CHANGE");
        handlers_->RegisterForNotification(&LAppChildrenPanel::OnItemRightClick, list, u"NID_ITEM_RIGHT_CLICK");
        handlers_->RegisterForNotification(&LAppChildrenPanel::OnItemDoubleClick, list, DesignerPages::kItemDoubleClicked);
    } catch (const std::runtime_error&) {
        return E_FAIL;
    }
    // The popup hands the context menu's commands to the page directly, without a sender.
    std::vector<RCPtr<IContextMenuDescriptor>> menus;
    GetContextMenuDescriptors(menus);
    // The menu is set up when there is exactly one descriptor. With none or several, this method
    // sets no context menu and registers no commands.
    if (menus.size() == 1) {
        SetContextMenu(menus[0]);
        if (const auto* menu = dynamic_cast<const LMenuDescriptor*>(menus[0].Get())) {
            for (uint32_t i = 0; i < menu->GetItemCount(); ++i) {
                const RCPtr<LMenuItemDescriptor>& item = menu->GetItem(i);
                const uint32_t subItems = item->GetItemCount();
                // The maximum gives an item without sub-items one pass, in which its own id is
                // registered. An item with three sub-items gets passes 0, 1 and 2, which register
                // the ids of the sub-items and not its own.
                for (uint32_t k = 0; k < std::max(subItems, 1u); ++k) {
                    const WideString id = subItems == 0 ? item->notificationId
                                                        : item->GetItem(k)->notificationId;
                    ThrowIfFailed(handlers_->RegisterForDirectNotification(&LAppChildrenPanel::OnMenuCommand, id.GetBuffer()));
                }
            }
        }
    }
    return 0;
}

NHRESULT LAppChildrenPanel::HandleNotification(const NotificationDistributorRCPtr& sender,
                                               const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LPanel>(*this, handlers_, sender, notification);
}

HRESULT LAppChildrenPanel::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id)
{
    return RemoveFromOwnTable<LPanel>(*this, handlers_, distributor, id);
}

HRESULT LAppChildrenPanel::ReleaseInternalReferences()
{
    skin_ = nullptr;
    return LPanel::ReleaseInternalReferences();
}

HRESULT LAppChildrenPanel::SetAppSkin(const RCPtr<LAppSkin>& skin)
{
    if (!skin)
        return E_INVALIDARG;
    RCPtr<LControl> self(this);
    skin_ = skin;
    if (list_) {
        // The rows are rebuilt from nothing, so calling this again with the skin already held
        // serves as a refresh after a change.
        list_->RemoveAllItems();
        const RCPtrArray<LControlDescriptor>& children = skin_->GetControls();
        for (uint32_t i = 0; i < children.GetCount(); ++i) {
            RCPtrArray<LTaggableObject> row;
            RCPtr<LTaggableObject> item;
            // Column 0 holds the class and column 1 the name. AddOrEditChild and GetSelectedName
            // read the cells back by these numbers, so the order must stay the same in all three
            // places.
            row.Add(CreateStringItem(item, children.GetAt(i)->GetClassName()));
            row.Add(CreateStringItem(item, children.GetAt(i)->GetName()));
            list_->InsertRow(i, row);
        }
        // The first row is chosen when the rebuild has left nothing selected, so a caller that
        // wants another row must select it afterwards.
        if (children.GetCount() != 0 && list_->GetSelectedIndex() < 0)
            list_->SelectRange(0, -1, true);
    }
    // Called directly because an empty skin selects no row, and the edit and remove buttons must
    // still be disabled then.
    UpdateButtons();
    return 0;
}

void LAppChildrenPanel::UpdateButtons()
{
    // The add button is not touched, since adding needs no selected row.
    const bool selected = list_ && list_->GetSelectedIndex() >= 0;
    if (editButton_)
        editButton_->SetEnabled(selected);
    if (removeButton_)
        removeButton_->SetEnabled(selected);
}

WideString LAppChildrenPanel::GetSelectedName() const
{
    // Without a list or a selection the row is -1 and the name comes back empty.
    const int32_t row = list_ ? list_->GetSelectedIndex() : -1;
    return row >= 0 ? list_->GetItemText(1, static_cast<uint32_t>(row)) : WideString();
}

NHRESULT LAppChildrenPanel::OnSelectionChange(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    UpdateButtons();
    return 0;
}

NHRESULT LAppChildrenPanel::OnItemDoubleClick(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    DesignerPages::PressForDoubleClick(editButton_);
    return 1;
}

NHRESULT LAppChildrenPanel::OnButtonClick(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr&)
{
    RCPtr<LControl> self(this);
    // Each button pointer is tested before the comparison, because a missing button would
    // otherwise equal a null sender.
    if (removeButton_ && sender.Get() == removeButton_.Get())
        AskAndRemoveSelectedChild();
    else if (addButton_ && sender.Get() == addButton_.Get())
        AddOrEditChild(false);
    else if (editButton_ && sender.Get() == editButton_.Get())
        AddOrEditChild(true);
    return 1;
}

void LAppChildrenPanel::AddOrEditChild(bool edit)
{
    const int32_t row = list_ ? list_->GetSelectedIndex() : -1;
    // Adding needs just a skin; editing needs a selected row too.
    if (!skin_ || (edit && row < 0))
        return;
    const RCPtr<LAddEditControlDlg> dialog =
        Designer::CreateDesignerDialogAs<LAddEditControlDlg>(u"dialogAddEditChildControl");
    if (!dialog)
        return;
    WideString rowClass, rowName;
    if (edit) {
        rowClass = list_->GetItemText(0, static_cast<uint32_t>(row));
        rowName = list_->GetItemText(1, static_cast<uint32_t>(row));
    }
    // The names in use, less the edited child's own (the last of the row's name and class, the
    // one whose skin the dialog shows): keeping its name is not a clash.
    const RCPtrArray<LControlDescriptor>& children = skin_->GetControls();
    int32_t rowChild = -1;
    for (uint32_t i = 0; i < children.GetCount() && !rowName.IsEmpty(); ++i) {
        if (children.GetAt(i)->GetName() == rowName && children.GetAt(i)->GetClassName() == rowClass)
            rowChild = static_cast<int32_t>(i);
    }
    // With children Ok, Cancel and Help, editing Cancel gives rowChild 1 and the siblings Ok and
    // Help. When adding, rowName is empty and rowChild stays -1, so the names of all children are
    // listed.
    StringArray siblings;
    for (uint32_t i = 0; i < children.GetCount(); ++i) {
        if (static_cast<int32_t>(i) != rowChild)
            siblings.Add(children.GetAt(i)->GetName());
    }
    WideString rowSkin;
    if (rowChild >= 0 && children.GetAt(static_cast<uint32_t>(rowChild))->GetSkinDescriptor())
        rowSkin = children.GetAt(static_cast<uint32_t>(rowChild))->GetSkinDescriptor()->GetSkinName();
    if (edit) {
        dialog->SetControlInfo(rowClass, rowName);
        dialog->SelectSkin(rowSkin);
    }
    // The skin the dialog shows for the child: its own where the class lists it, else the one the
    // list offers in its place (a skin of the child's own is not listed). An OK that leaves it so
    // keeps the child's skin.
    WideString shownSkin;
    // Read after SelectSkin and before DoModal, because it is the baseline for the comparison
    // after the OK. If the child's skin is A but the dialog can only show B, an untouched dialog
    // returns B, which equals the baseline, and the child keeps A.
    dialog->GetSkinName(shownSkin);
    // The child edited, known by itself: the modal loop may change the skin's list meanwhile.
    const RCPtr<LControlDescriptor> edited = rowChild >= 0 ? children.GetAt(static_cast<uint32_t>(rowChild)) : nullptr;
    dialog->SetSiblingNames(siblings);
    if (dialog->DoModal() != 1)
        return;
    WideString newClass, newName, newSkin;
    if (dialog->GetControlInfo(newClass, newName) < 0)
        return;
    dialog->GetSkinName(newSkin);
    // An OK with nothing changed changes nothing: no mark, the child where it stood.
    if (edited && newClass == rowClass && newName == rowName && newSkin == shownSkin)
        return;
    // The skin is made before the child list is touched, so a null result leaves the application
    // skin as it was.
    const RCPtr<LSkinDescriptor> childSkin =
        LAddEditControlDlg::MakeChildSkinOrExplain(newClass, newName, newSkin, edit ? u"Edit Control" : u"Add Control");
    if (!childSkin)
        return;
    // Keeps the page alive to the end of the method, since the value change below runs the owner's
    // code.
    RCPtr<LControl> self(this);
    int32_t editedIndex = -1;
    if (rowName.IsEmpty()) {
        // The new child gets its layout and skin before it joins the list. It is added at the end,
        // and editedIndex stays -1, so the row selection is left to SetAppSkin.
        RCPtr<LControlDescriptor> child = LControlDescriptor::Create(newClass, newName, skin_);
        child->SetLayout(RCPtr<LLayoutDescriptor>(new LLayoutDescriptor()));
        child->SetSkinDescriptor(childSkin);
        skin_->GetControls().Add(child);
    } else {
        // Edited where it stands among its siblings (their order is the skin's, and the export's).
        const RCPtrArray<LControlDescriptor>& now = skin_->GetControls();
        // The child is looked up again by pointer, because its position may have moved while the
        // dialog was open. If it went from 2 to 1, editedIndex becomes 1; if it is no longer in
        // the list, nothing is changed.
        for (uint32_t i = 0; i < now.GetCount() && edited; ++i) {
            if (now.GetAt(i).Get() == edited.Get())
                editedIndex = static_cast<int32_t>(i);
        }
        if (editedIndex < 0)
            return;
        // The existing descriptor is altered, not replaced, so what is not set here, such as its
        // layout, stays. The identifier is built anew from the skin's name and the new control
        // name.
        edited->SetClassName(newClass);
        edited->SetIdentifier(LControlIdentifier::Create(WideString(), skin_->GetName().GetDisplayText(), newName));
        edited->SetSkinDescriptor(childSkin);
    }
    DesignerPages::SendValueChange(*this);
    SetAppSkin(skin_);
    // The rebuild emptied the list, so the edited row is selected again.
    if (editedIndex >= 0 && list_)
        list_->SelectRange(static_cast<uint32_t>(editedIndex), -1, true);
}

void LAppChildrenPanel::AskAndRemoveSelectedChild()
{
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    if (!skin_ || !list_ || list_->GetSelectedIndex() < 0 || app == nullptr)
        return;
    // The name is taken before the question opens, so the child removed is the one named in the
    // text even if the selection moves meanwhile.
    const WideString name = GetSelectedName();
    const WideString text = WideString::Format(u"Are you sure you want to remove Control: %s", name.GetBuffer());
    // An answer other than 6, the Yes, leaves the skin untouched.
    if (app->MessageBox(text, u"Remove Control", 4, this) != 6)
        return;
    // Looked up after the answer, so the index fits the list as it is now. A name that is no
    // longer found ends the method without a change.
    const int32_t index = skin_->FindSubControl(name);
    if (index < 0)
        return;
    RCPtr<LControlDescriptor> removed;
    skin_->GetControls().RemoveItem(static_cast<uint32_t>(index), removed);
    DesignerPages::SendValueChange(*this);
    SetAppSkin(skin_);
}

NHRESULT LAppChildrenPanel::OnItemRightClick(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification)
{
    RCPtr<LControl> self(this);
    // The cell's value is used as the row number. A negative value, or a parameter of another
    // type, leaves the selection alone, and the menu still opens.
    if (const auto* cell = notification ? dynamic_cast<const LMultiColumnCell*>(notification->GetParameter().Get()) : nullptr) {
        if (list_ && cell->GetValue() >= 0)
            list_->SelectRange(static_cast<uint32_t>(cell->GetValue()), -1, true);
    }
    ShowContextMenu(GetContextMenu());
    return 1;
}

NHRESULT LAppChildrenPanel::OnMenuCommand(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification)
{
    const auto* param = notification ? dynamic_cast<const LMenuActivationParam*>(notification->GetParameter().Get()) : nullptr;
    // The index is tested for a negative value before the cast to unsigned, which would turn -1
    // into a huge number.
    if (param == nullptr || !param->menu || param->index < 0 ||
        static_cast<uint32_t>(param->index) >= param->menu->GetItemCount())
        return 1;
    const WideString id = param->menu->GetItem(static_cast<uint32_t>(param->index))->notificationId;
    const bool gotoChild = id == WideString(u"NID_MENU_GOTO_CHILD");
    // Ids other than these two are ignored. Both open the selected child and differ just in the
    // flag passed on, which is false for NID_MENU_GOTO_CHILD and true for NID_MENU_GOTO_CONTROL.
    if (!gotoChild && !(id == WideString(u"NID_MENU_GOTO_CONTROL")))
        return 1;
    RCPtr<LControl> self(this);
    // The cast gives null when the page's top-level control is not an LAppEditDlg, and the command
    // then does nothing.
    if (RCPtr<LAppEditDlg> editor = RCPtr<LAppEditDlg>(dynamic_cast<LAppEditDlg*>(GetTopLevelControl().Get())))
        editor->OpenChildEditor(GetSelectedName(), !gotoChild);
    return 1;
}

} // namespace HY
