// The designer's small dialog for one string-table entry: its id (from the ids the program's
// string tables have met, or typed; always upper case), its text and its help text. The pages
// of string tables open it to add an entry or to edit one; OK is refused while the id is empty.
// Its id box's two handlers serve the create-parameter entry dialog as well.
#pragma once

#include "Device/ZIRurivarov/Controls/ComboBox.h"
#include "Device/ZIRurivarov/Controls/Dialog.h"
#include "Device/ZIRurivarov/Controls/TextBox.h"

namespace HY {

class LAddEditStringTableEntryDlg : public LDialog {
public:
    using LDialog::LDialog;

    // Edit mode: the edit title, the id selected in (or appended to) the id list, the text and
    // help shown as they are. E_FAIL for an empty id (the title is set all the same).
    HRESULT SetEntry(const WideString& id, const WideString& value, const WideString& help);
    // E_FAIL (nothing written) without an id; the text with "\n" and "\t" turned into a line
    // feed and a tab, the help as typed.
    HRESULT GetEntry(WideString& id, WideString& value, WideString& help) const;

    const RCPtr<LComboBox>& GetIdBox() const { return idBox_; }

    // "\n" becomes a line feed, then "\t" a tab.
    static WideString Unescape(const WideString& text);
    // Selects the item of the combo box's list whose text equals text exactly (the first such),
    // else appends text as a new item and selects that.
    static void SelectOrAppend(LComboBox& box, const WideString& text);
    // The title from the dialog's own strings (empty when it has none).
    static void SetTitleFromString(LControl& dialog, const char16_t* id);

    // The shared handlers of the id box and of closing (the create-parameter dialog uses them).
    // The proposed id becomes upper case and is accepted.
    static void ToUpperCase(const ConstNotificationRCPtr& notification);
    // Cancels a closing with OK while the id box is empty; true when it did.
    static bool RefuseEmptyId(const LComboBox* idBox, const ConstNotificationRCPtr& notification);

    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    HRESULT ReleaseInternalReferences() override;
    int32_t Initialize() override;

private:
    NHRESULT OnIdValidating(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnDialogClosing(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);

    RCPtr<LNotificationHandler<LAddEditStringTableEntryDlg>> handlers_;
    RCPtr<LComboBox> idBox_;
    RCPtr<LTextBox> valueBox_;
    RCPtr<LTextBox> helpBox_;
};

} // namespace HY
