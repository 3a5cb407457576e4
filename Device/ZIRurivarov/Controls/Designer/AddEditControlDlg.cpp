/*
 * Collects the class, name and skin of a child control and turns those answers into a skin
 * descriptor. Choosing a class refills the skin list, typing a name enables or disables OK, and
 * the closing notification is cancelled while an answer is lacking. Initialize finds the boxes and
 * registers these handlers, so it must come before the methods that fill in an existing child.
 * MakeChildSkin and MakeChildSkinOrExplain are static and use only their arguments and the
 * registered skins and looks, not the state of a dialog.
 */
#include "Device/ZIRurivarov/Controls/Designer/AddEditControlDlg.h"
#include "Device/ZIRurivarov/Application/FrameworkApp.h"

#include "Device/ZIRurivarov/Controls/Button.h"
#include "Device/ZIRurivarov/Controls/Designer/AddEditStringTableEntryDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/PageSupport.h"
#include "Device/ZIRurivarov/Controls/Designer/SkinClassNames.h"
#include "Device/ZIRurivarov/Controls/ListItems.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/Skin/ControlDescriptor.h"
#include "Device/ZIRurivarov/Skin/LookDescriptorBase.h"

namespace HY {

using DesignerPages::ChildAs;

namespace {

// The filter mode in which the characters passed to SetCharacterFilter are the ones the box
// accepts.
constexpr uint8_t kAllowedCharacters = 1;

} // namespace

HRESULT LAddEditControlDlg::SetControlInfo(const WideString& className, const WideString& controlName)
{
    RCPtr<LControl> self(this);
    // The title changes before the arguments are checked, so a call with an empty class or name
    // still switches it.
    LAddEditStringTableEntryDlg::SetTitleFromString(*this, u"LABEL_EDIT_CHILD_DIALOG");
    if (className.IsEmpty() || controlName.IsEmpty())
        return E_FAIL;
    if (classBox_) {
        // The last item of that text, else a new one.
        LListBox* list = classBox_->GetListBox();
        const int32_t found = list != nullptr ? list->FindItemByText(className, true) : -1;
        if (found >= 0) {
            classBox_->SetSelectedIndex(found);
        } else {
            RCPtr<LTaggableObject> item;
            const int32_t at = list != nullptr ? static_cast<int32_t>(list->GetItemCount()) : 0;
            // A class the list does not know is inserted at the end and the index InsertItem
            // answers is selected: with 12 items the new one goes in at 12.
            classBox_->SetSelectedIndex(classBox_->InsertItem(at, CreateStringItem(item, className)));
        }
    }
    if (nameBox_)
        nameBox_->SetText(controlName);
    return 0;
}

HRESULT LAddEditControlDlg::SelectSkin(const WideString& skinName)
{
    if (skinName.IsEmpty())
        return 1;
    if (!skinList_)
        return E_FAIL;
    RCPtr<LControl> self(this);
    if (skinList_->SelectNextMatchingItem(skinName, 0, true) >= 0)
        return 0;
    // The skin is not in the list, so the first entry is chosen instead; E_FAIL still tells the
    // caller that it is not the one asked for.
    skinList_->SelectRange(0, -1, true);
    return E_FAIL;
}

HRESULT LAddEditControlDlg::SetSiblingNames(const StringArray& names)
{
    // Given its own array, the loop would find nothing to copy, because SetCount(0) empties it
    // first. The names are therefore left alone in that case.
    if (&names != &siblingNames_) {
        siblingNames_.SetCount(0);
        for (uint32_t i = 0; i < names.GetCount(); ++i)
            siblingNames_.Add(names[i]);
    }
    return 0;
}

HRESULT LAddEditControlDlg::GetControlInfo(WideString& className, WideString& controlName) const
{
    if (!classBox_ || !nameBox_)
        return E_FAIL;
    // Both texts are read and checked before either result is written, so a failure leaves the
    // caller's two strings as they were.
    const WideString chosenClass = classBox_->GetText();
    const WideString chosenName = nameBox_->GetText();
    if (chosenClass.IsEmpty() || chosenName.IsEmpty())
        return E_FAIL;
    className = chosenClass;
    controlName = chosenName;
    return 0;
}

bool LAddEditControlDlg::GetSkinName(WideString& skinName) const
{
    // The result is emptied first, so a missing list or no selection gives an empty name. Note the
    // sense of the answer: true means that no skin was found.
    skinName = WideString();
    if (skinList_) {
        const Array<uint32_t>& selected = const_cast<LListBox&>(*skinList_).GetSelectedIndexes();
        // Only the first selected index counts, and it must still belong to an item.
        if (selected.GetCount() != 0 && skinList_->GetItem(selected[0]))
            skinName = skinList_->GetItemText(selected[0]);
    }
    return skinName.IsEmpty();
}

// Replaces the whole list with the skins of the class. The selection goes to the first entry only
// when there is one, and the answer is that of SetItems, whatever was selected.
HRESULT LAddEditControlDlg::UpdateSkinList(const WideString& className)
{
    if (!skinList_)
        return E_FAIL;
    RCPtr<LControl> self(this);
    skinList_->RemoveAllItems();
    StringArray names;
    SkinUtils::GetSkinNamesForClass(className, names);
    const HRESULT result = skinList_->SetItems(names);
    if (skinList_->GetItemCount() != 0)
        skinList_->SelectRange(0, -1, true);
    return result;
}

RCPtr<LSkinDescriptor> LAddEditControlDlg::MakeChildSkin(const WideString& className, const WideString& controlName,
                                                         const WideString& skinName)
{
    // Checked before both branches, because the class name becomes part of an identity in each: in
    // the lookup key for a registered skin and in the name of a new one.
    if (!IsValidIdentifierPart(className))
        return nullptr;
    if (!skinName.IsEmpty()) {
        const RCPtr<LSkinDescriptor> registered =
            LSkinIdentifier::FindSkinDescriptor(LSkinIdentifier::Create(className, skinName).Get());
        // The child gets a copy, so that the registered skin itself is not handed out. A name that
        // is not registered gives null and never falls through to making a new skin.
        return registered ? registered->Clone(WideString(), false) : nullptr;
    }
    StringArray names;
    LLookDescriptorBase::GetNames(names, false);
    // Only the first named look is tried. Without one the function leaves before a descriptor is
    // created, so no skin without a look is returned.
    RCPtr<LLookDescriptor> first =
        names.GetCount() != 0 ? LLookDescriptor::Create(LLookDescriptorBase::Find(names[0], true)) : nullptr;
    if (!first)
        return nullptr;
    // The new skin's name joins class and control with ":", so class "Button" and control "ok"
    // give "Button:ok". This is why the class name itself may not hold a ":".
    RCPtr<LSkinDescriptor> own = LSkinDescriptor::Create(className + WideString(u":") + controlName, className);
    RCPtr<LLookDescriptorList> looks = LLookDescriptorList::Create(0, 0);
    looks->Add(first);
    own->SetLookList(looks);
    return own;
}

// The answer is that of MakeChildSkin, and the message box is only an addition. Without an
// application object a null comes back with no message.
RCPtr<LSkinDescriptor> LAddEditControlDlg::MakeChildSkinOrExplain(const WideString& className,
                                                                  const WideString& controlName,
                                                                  const WideString& skinName, const WideString& caption)
{
    RCPtr<LSkinDescriptor> skin = MakeChildSkin(className, controlName, skinName);
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    if (skin || app == nullptr)
        return skin;
    // The child would not survive an export, so the page changes nothing.
    const WideString text =
        skinName.IsEmpty() && IsValidIdentifierPart(className)
            ? WideString(u"There is no named look for a new skin of ") + className + u" to wear."
            : WideString::Format(u"Nothing was changed: the class name \"%s\" cannot hold \":\", and the skin \"%s\" must exist.",
                                 className.GetBuffer(), skinName.GetBuffer());
    app->ShowMessageBox(text, caption, 0x10);
    return skin;
}

int32_t LAddEditControlDlg::Initialize()
{
    const int32_t base = LDialog::Initialize();
    RCPtr<LControl> self(this);
    handlers_ = RCPtr<LNotificationHandler<LAddEditControlDlg>>(new LNotificationHandler<LAddEditControlDlg>(this));
    if (!handlers_)
        return base;
    classBox_ = ChildAs<LComboBox>(*this, u"comboTextBoxControlClassName");
    if (classBox_ && classBox_->IsEditable())
        classBox_->SetAddTypedText(true);
    nameBox_ = ChildAs<LTextBox>(*this, u"textBoxControlName");
    skinList_ = ChildAs<LListBox>(*this, u"listBoxSkinName");
    if (nameBox_)
        nameBox_->SetCharacterFilter(u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890", kAllowedCharacters);
    if (classBox_) {
        StringArray classes;
        LControlDescriptor::GetAllClassNames(classes);
        RCPtr<LTaggableObject> item;
        for (uint32_t i = 0; i < classes.GetCount(); ++i)
            classBox_->InsertItem(static_cast<int32_t>(i), CreateStringItem(item, classes[i]));
    }
    // The dialog registers with itself as the sender, since the closing notification it wants to
    // cancel is its own.
    handlers_->RegisterForNotification(&LAddEditControlDlg::OnDialogClosing, NotificationDistributorRCPtr(this),
                                       u"NID_DIALOG_CLOSING");
    if (classBox_)
        handlers_->RegisterForNotification(&LAddEditControlDlg::OnClassSelectionChange,
                                           NotificationDistributorRCPtr(classBox_.Get()), u"NID_SELECTION_CHANGE");
    if (nameBox_)
        handlers_->RegisterForNotification(&LAddEditControlDlg::OnNameTextChange,
                                           NotificationDistributorRCPtr(nameBox_.Get()), u"NID_TEXTBOX_TEXT_CHANGE");
    if (classBox_) {
        classBox_->SetSelectedIndex(0);
        // The skin list is filled directly here, so that it matches the first class without
        // relying on a selection notification.
        UpdateSkinList(classBox_->GetText());
    }
    if (const RCPtr<LControl>& ok = GetChild(u"buttonOK"))
        ok->SetEnabled(false);
    return 0;
}

NHRESULT LAddEditControlDlg::OnNameTextChange(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    if (!nameBox_)
        return 1;
    RCPtr<LControl> self(this);
    const WideString name = nameBox_->GetText();
    bool taken = false;
    // The comparison ignores case, so "Ok" is taken when a sibling is named "OK". The names are
    // read at each text change, so a list given to SetSiblingNames counts from the next change on.
    // When editing, it must not hold the control's own name, or keeping that name would disable
    // OK.
    for (uint32_t i = 0; i < siblingNames_.GetCount() && !taken; ++i)
        taken = siblingNames_[i].EqualsNoCase(name);
    if (const RCPtr<LControl>& ok = GetChild(u"buttonOK"))
        ok->SetEnabled(!name.IsEmpty() && !taken);
    return 1;
}

NHRESULT LAddEditControlDlg::OnClassSelectionChange(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    if (classBox_)
        UpdateSkinList(classBox_->GetText());
    return 1;
}

NHRESULT LAddEditControlDlg::OnDialogClosing(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification)
{
    auto* closing = dynamic_cast<LDialogCloseParam*>(const_cast<LRefCountedObject*>(notification->GetParameter().Get()));
    // Only closing with OK, result 1, can be refused. Any other result passes, as does a dialog
    // without a name or class box.
    if (closing == nullptr || closing->result != 1 || !nameBox_ || !classBox_)
        return 1;
    WideString skin;
    // A missing choice counts only when the list has entries. A class without skins can therefore
    // be confirmed, and the empty skin name then makes MakeChildSkin build a new skin.
    const bool noSkin = GetSkinName(skin) && skinList_ && skinList_->GetItemCount() != 0;
    if (noSkin || classBox_->GetText().IsEmpty() || nameBox_->GetText().IsEmpty())
        closing->cancel = true;
    return 1;
}

NHRESULT LAddEditControlDlg::HandleNotification(const NotificationDistributorRCPtr& sender,
                                                const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LDialog>(*this, handlers_, sender, notification);
}

HRESULT LAddEditControlDlg::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id)
{
    return RemoveFromOwnTable<LDialog>(*this, handlers_, distributor, id);
}

// Drops the child controls and the handler table before the base class releases its own
// references. The dialog's methods test these members for null before using them.
HRESULT LAddEditControlDlg::ReleaseInternalReferences()
{
    siblingNames_.SetCount(0);
    skinList_ = nullptr;
    nameBox_ = nullptr;
    classBox_ = nullptr;
    handlers_ = nullptr;
    return LDialog::ReleaseInternalReferences();
}

} // namespace HY
