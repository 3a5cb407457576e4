// The designer's page for a list-shaped property: a table with Add, Edit and Remove buttons. One
// class serves three roles, chosen in Initialize by the children its layout gives it: the create
// parameters of a control (name, typed value), the entries of a string table in one chosen
// language (with a checked list of languages that also marks the application's locales), and
// the sub-controls of a control (class, name and three orders edited in place). It edits the
// shared object in place through the designer's dialogs and tells its host "NID_VALUE_CHANGE"
// after every change.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/ControlBase/AppSkin.h"
#include "Device/ZIRurivarov/ControlBase/ApplicationDescriptor.h"
#include "Device/ZIRurivarov/Controls/Button.h"
#include "Device/ZIRurivarov/Controls/CheckedComboBox.h"
#include "Device/ZIRurivarov/Controls/MultiColumnListBox.h"
#include "Device/ZIRurivarov/Controls/Panel.h"
#include "Device/ZIRurivarov/Skin/ControlDescriptor.h"
#include "Device/ZIRurivarov/Skin/CreateParamTable.h"
#include "Device/ZIRurivarov/StringTable/StringTable.h"

namespace HY {

class LControlEditStringPropertyPanel : public LPanel {
public:
    enum Role : int32_t { kCreateParams = 0, kStringTable = 1, kChildren = 2 };

    // An item of the language list: the language's name (shown) and its language id.
    static WideString LanguageName(const WideString& name) { return name; }
    using LanguageItem = LPair<WideString, uint32_t, &LanguageName>;
    struct Language {
        const char16_t* name;
        uint32_t id;
    };
    // The fifteen languages the page offers, in their order.
    static const Language kLanguages[15];

    using LPanel::LPanel;

    // The string-table role: the table shown in the language chosen, the languages those of
    // the running application, checked and fixed. E_INVALIDARG for no table, E_FAIL in another
    // role (the table is held all the same).
    HRESULT SetStringTable(const RCPtr<LStringTable>& table);
    // The string-table role in the application editor: the string table of the application's
    // skin of that name, the check marks the application's locales (which the user's checks
    // rewrite). E_INVALIDARG for no descriptor, E_FAIL in another role.
    HRESULT SetApplication(const RCPtr<LApplicationDescriptor>& application, const AppSkinName& skinName);
    // The create-parameter role. E_INVALIDARG for no table, E_FAIL in another role.
    HRESULT SetCreateParamTable(const RCPtr<LCreateParamTable>& table);
    // The children role: one row per sub-control. A refill keeps the sort and the selected
    // child (by name; else the same index, or the last row). E_INVALIDARG for no descriptor,
    // E_FAIL in another role (the descriptor is held all the same).
    HRESULT SetControlDescriptor(const RCPtr<LControlDescriptor>& descriptor);

    int32_t GetRole() const { return role_; }
    const RCPtr<LMultiColumnListBox>& GetList() const { return list_; }
    const RCPtr<LCheckedComboBox>& GetLanguageCombo() const { return languageCombo_; }
    const RCPtr<LButton>& GetAddButton() const { return addButton_; }
    const RCPtr<LButton>& GetEditButton() const { return editButton_; }
    const RCPtr<LButton>& GetRemoveButton() const { return removeButton_; }
    const RCPtr<LStringTable>& GetEditedStringTable() const { return stringTable_; }
    const RCPtr<LCreateParamTable>& GetCreateParamTable() const { return createParams_; }
    const RCPtr<LControlDescriptor>& GetControlDescriptor() const { return controlDescriptor_; }

    // --- LControl ---------------------------------------------------------------------------
    // The panel's set-up, then the role's children, headers, languages and registrations.
    // E_FAIL when a runtime error of the framework interrupted it.
    int32_t Initialize() override;
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    HRESULT ReleaseInternalReferences() override;

private:
    NHRESULT OnButtonClick(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnItemEdited(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnListSelectionChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    // A double click on a row edits that entry, as the Edit button does.
    NHRESULT OnItemDoubleClick(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnLanguageChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnItemRightClick(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnItemControlCreated(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnContextMenuItem(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);

    void SetUp();
    void SendValueChange();
    void UpdateButtons();
    // Selects the row alone (and shows it); nothing for a row past the end.
    void SelectRow(int32_t row);
    // The rows of the held create parameters, by name; row 0 selected.
    void FillCreateParams();
    // Shows the table in the chosen language.
    void FillStrings();
    // The combo's check marks from the locales; the item of the language to show; -1 for none.
    int32_t ApplyLocales(const std::vector<uint32_t>& locales, bool removeOthers, uint32_t language);
    // After a change: the application's skin again when one is held, else the table.
    void RefreshStrings();
    // Remove (asks first), Add and Edit of each role.
    void RemoveSelected();
    void AddOrEditString(bool edit);
    void AddOrEditCreateParam(bool edit);
    // The children role's set-up: the context menu, the order editors of columns 2 to 4.
    void SetUpChildren();
    // The order editor of an item control of an order column: its range, no auto-repeat.
    void SetUpOrderEditor(const RCPtr<LControl>& itemControl, uint32_t column);
    void RemoveSelectedChild();
    void AddOrEditChild(bool edit);

    RCPtr<LNotificationHandler<LControlEditStringPropertyPanel>> handlers_;
    int32_t role_ = kCreateParams;
    RCPtr<LButton> addButton_;
    RCPtr<LButton> editButton_;
    RCPtr<LButton> removeButton_;
    RCPtr<LMultiColumnListBox> list_;
    RCPtr<LCheckedComboBox> languageCombo_;
    RCPtr<LControlDescriptor> controlDescriptor_;
    RCPtr<LStringTable> stringTable_;
    RCPtr<LCreateParamTable> createParams_;
    RCPtr<LApplicationDescriptor> application_;
    RCPtr<LAppSkin> appSkin_;
    bool busy_ = false;
};

} // namespace HY
