// The designer's small dialog for one create parameter: its name (from the names the program's
// create-parameter tables have met, or typed; always upper case), its type and its value in
// the editor that fits the type (a True/False box, an integer or a real number field, a text
// field). The create-parameter pages open it to add a parameter or to edit one, whose type is
// then fixed. OK is refused while the name is empty.
#pragma once

#include "Device/ZIRurivarov/Controls/ComboBox.h"
#include "Device/ZIRurivarov/Controls/Dialog.h"
#include "Device/ZIRurivarov/Controls/NumericUpDown.h"
#include "Device/ZIRurivarov/Controls/TextBox.h"

namespace HY {

class LAddEditCreateParamEntryDlg : public LDialog {
public:
    using LDialog::LDialog;

    // Edit mode: the edit title; the value in the editor of its type, that type chosen and the
    // type box disabled; the name selected in (or appended to) the name list. E_FAIL for an
    // empty name or a type outside 0 to 3 (the title is set all the same).
    HRESULT SetParam(const WideString& name, const WideString& value, const int32_t* type);
    // E_FAIL (nothing written) without a name or a chosen type; else the name, the type and
    // the value text of its editor ("True"/"False", "%d", "%f", the text), numbers in the C
    // locale.
    HRESULT GetParam(WideString& name, WideString& value, int32_t& type) const;

    const RCPtr<LComboBox>& GetIdBox() const { return idBox_; }
    const RCPtr<LComboBox>& GetTypeBox() const { return typeBox_; }

    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    HRESULT ReleaseInternalReferences() override;
    int32_t Initialize() override;

private:
    NHRESULT OnIdValidating(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnDialogClosing(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnTypeSelectionChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);

    RCPtr<LNotificationHandler<LAddEditCreateParamEntryDlg>> handlers_;
    RCPtr<LComboBox> idBox_;
    RCPtr<LTextBox> textValue_;
    RCPtr<LComboBox> booleanValue_;
    RCPtr<LNumericUpDown> integerValue_;
    RCPtr<LNumericUpDown> realValue_;
    RCPtr<LComboBox> typeBox_;
};

} // namespace HY
