/*
 * Fills and reads a small form for one string-table entry and guards its id. Initialize finds the
 * child controls, fills the id list from g_StringTableIDs and registers the two handlers, so
 * SetEntry and GetEntry need it to have run. While the form is open, a typed id is turned to upper
 * case and an OK with an empty id is cancelled. SetEntry shows the text as given, while GetEntry
 * unescapes it on the way out. The static helpers keep no state, so another dialog can call them.
 */
#include "Device/ZIRurivarov/Controls/Designer/AddEditStringTableEntryDlg.h"

#include "Device/ZIRurivarov/Controls/ListBox.h"
#include "Device/ZIRurivarov/Controls/Designer/ChildLookup.h"
#include "Device/ZIRurivarov/Controls/ListItems.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/StringTable/StringTable.h"

namespace HY {

using Designer::ChildAs;

WideString LAddEditStringTableEntryDlg::Unescape(const WideString& text)
{
    // Two passes as the text is read: every "\n" first, then every "\t" of what is left.
    auto replace = [](const std::u16string& in, char16_t letter, char16_t by) {
        std::u16string out;
        out.reserve(in.size());
        for (size_t i = 0; i < in.size(); ++i) {
            if (in[i] == u'\\' && i + 1 < in.size() && in[i + 1] == letter) {
                out.push_back(by);
                ++i;
            } else {
                out.push_back(in[i]);
            }
        }
        return out;
    };
    std::u16string value(text.GetBuffer(), text.GetLength());
    value = replace(replace(value, u'n', u'\n'), u't', u'\t');
    return WideString(value.c_str(), static_cast<int32_t>(value.size()));
}

void LAddEditStringTableEntryDlg::SelectOrAppend(LComboBox& box, const WideString& text)
{
    LListBox* list = box.GetListBox();
    // -1 stands for not found and also ends the loop at the first match. Without a list the loop
    // does not run, and the text goes in at position 0.
    int32_t index = -1;
    for (uint32_t i = 0; list != nullptr && i < list->GetItemCount() && index < 0; ++i)
        if (list->GetItemText(i) == text)
            index = static_cast<int32_t>(i);
    if (index < 0) {
        RCPtr<LTaggableObject> item;
        // With three items present the new one is inserted at 3, the end. The index that
        // InsertItem returns is the one selected below.
        index = box.InsertItem(list != nullptr ? static_cast<int32_t>(list->GetItemCount()) : 0, CreateStringItem(item, text));
    }
    box.SetSelectedIndex(index);
}

void LAddEditStringTableEntryDlg::SetTitleFromString(LControl& dialog, const char16_t* id)
{
    dialog.SetText(dialog.GetString(id));
}

// The cast removes const because the answer is written into the parameter itself. A parameter of
// another type is left as it is.
void LAddEditStringTableEntryDlg::ToUpperCase(const ConstNotificationRCPtr& notification)
{
    // The parameter is the text box's own, which it reads back after its clients had their say.
    if (auto* params = dynamic_cast<LTextValidationParams*>(const_cast<LRefCountedObject*>(notification->GetParameter().Get()))) {
        params->text = params->text.ToUpper();
        params->valid = true;
    }
}

bool LAddEditStringTableEntryDlg::RefuseEmptyId(const LComboBox* idBox, const ConstNotificationRCPtr& notification)
{
    auto* closing = dynamic_cast<LDialogCloseParam*>(const_cast<LRefCountedObject*>(notification->GetParameter().Get()));
    // Result 1 is the OK. Closing with another result passes, so the user can leave the form with
    // an empty id.
    if (closing == nullptr || closing->result != 1 || idBox == nullptr)
        return false;
    // The flag is set here but not cleared, so a refusal made earlier stands, and the method then
    // returns true as well.
    if (idBox->GetText().IsEmpty())
        closing->cancel = true;
    return closing->cancel;
}

HRESULT LAddEditStringTableEntryDlg::SetEntry(const WideString& id, const WideString& value, const WideString& help)
{
    RCPtr<LControl> self(this);
    SetTitleFromString(*this, u"LABEL_EDIT_STRING_TABLE_ENTRY");
    if (id.IsEmpty())
        return E_FAIL;
    if (idBox_)
        SelectOrAppend(*idBox_, id);
    if (valueBox_)
        valueBox_->SetText(value);
    if (helpBox_)
        helpBox_->SetText(help);
    return 0;
}

HRESULT LAddEditStringTableEntryDlg::GetEntry(WideString& id, WideString& value, WideString& help) const
{
    // Checked before the first write, so the caller's three strings stay as they were on failure.
    if (!idBox_ || idBox_->GetText().IsEmpty())
        return E_FAIL;
    id = idBox_->GetText();
    // A missing box gives an empty string, not a failure.
    value = valueBox_ ? Unescape(valueBox_->GetText()) : WideString();
    help = helpBox_ ? helpBox_->GetText() : WideString();
    return 0;
}

int32_t LAddEditStringTableEntryDlg::Initialize()
{
    const int32_t base = LDialog::Initialize();
    RCPtr<LControl> self(this);
    handlers_ = RCPtr<LNotificationHandler<LAddEditStringTableEntryDlg>>(
        new LNotificationHandler<LAddEditStringTableEntryDlg>(this));
    if (!handlers_)
        return base;
    idBox_ = ChildAs<LComboBox>(*this, u"comboTextBoxStringTableEntryID");
    if (idBox_) {
        if (idBox_->IsEditable())
            idBox_->SetAddTypedText(true);
        RCPtr<LTaggableObject> item;
        for (uint32_t i = 0; i < g_StringTableIDs.GetCount(); ++i)
            idBox_->InsertItem(static_cast<int32_t>(i), CreateStringItem(item, g_StringTableIDs[i]));
    }
    valueBox_ = ChildAs<LTextBox>(*this, u"textBoxStringTableEntryValue");
    helpBox_ = ChildAs<LTextBox>(*this, u"textBoxStringTableEntryHelp");
    if (helpBox_)
        helpBox_->SetMultiLine(true);
    if (idBox_)
        handlers_->RegisterForNotification(&LAddEditStringTableEntryDlg::OnIdValidating,
                                           NotificationDistributorRCPtr(idBox_.Get()), u"NID_TEXTBOX_VALIDATING");
    // The dialog registers with itself as the sender. This happens even when no id box was found,
    // a case RefuseEmptyId allows for by testing the pointer.
    handlers_->RegisterForNotification(&LAddEditStringTableEntryDlg::OnDialogClosing, NotificationDistributorRCPtr(this),
                                       u"NID_DIALOG_CLOSING");
    return 0;
}

NHRESULT LAddEditStringTableEntryDlg::OnIdValidating(const NotificationDistributorRCPtr&,
                                                     const ConstNotificationRCPtr& notification)
{
    ToUpperCase(notification);
    return 1;
}

NHRESULT LAddEditStringTableEntryDlg::OnDialogClosing(const NotificationDistributorRCPtr&,
                                                      const ConstNotificationRCPtr& notification)
{
    RefuseEmptyId(idBox_.Get(), notification);
    return 1;
}

NHRESULT LAddEditStringTableEntryDlg::HandleNotification(const NotificationDistributorRCPtr& sender,
                                                         const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LDialog>(*this, handlers_, sender, notification);
}

HRESULT LAddEditStringTableEntryDlg::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor,
                                                               const char16_t* id)
{
    return RemoveFromOwnTable<LDialog>(*this, handlers_, distributor, id);
}

HRESULT LAddEditStringTableEntryDlg::ReleaseInternalReferences()
{
    // Once these are cleared GetEntry returns E_FAIL, and SetEntry can still set the title but has
    // no boxes to fill.
    helpBox_ = nullptr;
    valueBox_ = nullptr;
    idBox_ = nullptr;
    handlers_ = nullptr;
    return LDialog::ReleaseInternalReferences();
}

} // namespace HY
