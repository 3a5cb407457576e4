// The designer's dialog for a child control: its class (from every known control class, or
// typed), its name (letters and digits only, unique among its siblings whatever the case) and
// the skin of that class it wears. The children pages open it to add a child or to edit one;
// OK stays disabled while the name is empty or a sibling's, and closing with OK is refused
// without a class, a name, or a chosen skin when the class has skins.
#pragma once

#include "Device/ZIRurivarov/Controls/ComboBox.h"
#include "Device/ZIRurivarov/Controls/Dialog.h"
#include "Device/ZIRurivarov/Controls/ListBox.h"
#include "Device/ZIRurivarov/Controls/TextBox.h"
#include "Device/ZIRurivarov/Skin/SkinDescriptor.h"

namespace HY {

class LAddEditControlDlg : public LDialog {
public:
    using LDialog::LDialog;

    // Edit mode: the edit title; the class selected in (or appended to) the class list and the
    // name shown. E_FAIL for an empty class or name (the title is set all the same).
    HRESULT SetControlInfo(const WideString& className, const WideString& controlName);
    // Selects the first skin of that name: 0; 1 for the empty name (nothing changes); E_FAIL
    // with entry 0 selected when the list has no such skin.
    HRESULT SelectSkin(const WideString& skinName);
    // The names the new name must differ from (ignoring case).
    HRESULT SetSiblingNames(const StringArray& names);
    // Both written only when both are non-empty: 0; else E_FAIL.
    HRESULT GetControlInfo(WideString& className, WideString& controlName) const;
    // The selected skin's name, or empty; true when it is empty.
    bool GetSkinName(WideString& skinName) const;
    // The skins registered for the class, the first selected. The result of filling the list.
    virtual HRESULT UpdateSkinList(const WideString& className);

    // The skin a child takes from the dialog's answers: for no skin name, a new skin of its own
    // named className + ":" + controlName whose look list holds the first named pooled look;
    // else a copy of the skin registered for the class under that name. Null when no such skin
    // is registered, when there is no named look for a skin of its own to wear, or when the
    // class name cannot be part of an identity (it holds ":").
    static RCPtr<LSkinDescriptor> MakeChildSkin(const WideString& className, const WideString& controlName,
                                                const WideString& skinName);
    // MakeChildSkin for a children page: when it gives null, an error box titled caption says
    // why and nothing may change.
    static RCPtr<LSkinDescriptor> MakeChildSkinOrExplain(const WideString& className, const WideString& controlName,
                                                         const WideString& skinName, const WideString& caption);

    const RCPtr<LComboBox>& GetClassBox() const { return classBox_; }
    const RCPtr<LTextBox>& GetNameBox() const { return nameBox_; }
    const RCPtr<LListBox>& GetSkinList() const { return skinList_; }

    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    HRESULT ReleaseInternalReferences() override;
    int32_t Initialize() override;

private:
    NHRESULT OnDialogClosing(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnClassSelectionChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnNameTextChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);

    RCPtr<LNotificationHandler<LAddEditControlDlg>> handlers_;
    RCPtr<LComboBox> classBox_;
    RCPtr<LTextBox> nameBox_;
    RCPtr<LListBox> skinList_;
    StringArray siblingNames_;
};

} // namespace HY
