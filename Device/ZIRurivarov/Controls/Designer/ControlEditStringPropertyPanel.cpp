#include "Device/ZIRurivarov/Controls/Designer/ControlEditStringPropertyPanel.h"

#include <algorithm>
#include <stdexcept>

#include "Device/ZIRurivarov/Application/FrameworkApp.h"
#include "Device/ZIRurivarov/ControlBase/ControlFactory.h"
#include "Device/ZIRurivarov/Controls/CheckedListBox.h"
#include "Device/ZIRurivarov/Controls/Designer/AddEditCreateParamEntryDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/AddEditStringTableEntryDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/PageSupport.h"
#include "Device/ZIRurivarov/Controls/Designer/DesignerDialogs.h"
#include "Device/ZIRurivarov/Controls/ListBox.h"
#include "Device/ZIRurivarov/Controls/ListItems.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/Utilities/Storage/Exception.h"
#include "Device/ZIRurivarov/Utilities/Storage/Wrapper.h"

namespace HY {

using DesignerPages::ChildAs;

namespace {

constexpr uint32_t kMessageBoxYesNo = 0x4;
constexpr int32_t kAnswerYes = 6;
using DesignerPages::kValueChange;
using DesignerPages::kSelectionChange;
constexpr const char16_t* kItemCheckChange = u"NID_ITEM_CHECK_CHANGE";

// A create parameter's value cell: the value text (shown) and its type name.
using ValueCell = LPair<WideString, WideString, &StringToString>;

struct RoleChildren {
    const char16_t* add;
    const char16_t* edit;
    const char16_t* remove;
    const char16_t* list;
    const char16_t* leftHeader;
    const char16_t* rightHeader;
};

constexpr RoleChildren kRoleChildren[] = {
    {u"buttonAddCreateParam", u"buttonEditCreateParam", u"buttonRemoveCreateParam", u"listBox2ColumnSortableCreateParams",
     u"CREATE PARAM ID", u"VALUE"},
    {u"buttonAddStringTableEntry", u"buttonEditStringTableEntry", u"buttonRemoveStringTableEntry",
     u"listBox2ColumnSortableStringTable", u"STRING ID", u"VALUE"},
    {u"buttonAddChild", u"buttonEditChild", u"buttonRemoveChild", u"childViewMultiColumnListBox", u"CHILD CLASS",
     u"CHILD NAME"},
};

RCPtr<LTaggableObject> TextItem(const WideString& text)
{
    RCPtr<LTaggableObject> item;
    return CreateStringItem(item, text);
}

LFrameworkApp* App()
{
    return LFrameworkApp::GetApplication();
}

} // namespace

const LControlEditStringPropertyPanel::Language LControlEditStringPropertyPanel::kLanguages[15] = {
    {u"English", 0x09},   {u"French", 0x0C},  {u"Italian", 0x10},  {u"German", 0x07},
    {u"Spanish", 0x0A},   {u"Simplified Chinese", 0x04},           {u"Traditional Chinese", 0x7C04},
    {u"Japanese", 0x11},  {u"Korean", 0x12},  {u"Portugese", 0x16}, {u"Brazilian Portugese", 0x0416},
    {u"Russian", 0x19},   {u"Turkish", 0x1F}, {u"Polish", 0x15},   {u"Swedish", 0x1D},
};

int32_t LControlEditStringPropertyPanel::Initialize()
{
    const int32_t result = LPanel::Initialize();
    if (result < 0)
        return result;
    RCPtr<LControl> self(this);
    handlers_ = RCPtr<LNotificationHandler<LControlEditStringPropertyPanel>>(
        new LNotificationHandler<LControlEditStringPropertyPanel>(this));
    try {
        SetUp();
    } catch (const Exception<std::runtime_error>&) {
        return E_FAIL;
    }
    return 0;
}

void LControlEditStringPropertyPanel::SetUp()
{
    using Self = LControlEditStringPropertyPanel;
    role_ = GetChild(u"buttonAddCreateParam") ? kCreateParams : GetChild(u"buttonAddStringTableEntry") ? kStringTable : kChildren;
    const RoleChildren& names = kRoleChildren[role_];
    addButton_ = ChildAs<LButton>(*this, names.add);
    editButton_ = ChildAs<LButton>(*this, names.edit);
    removeButton_ = ChildAs<LButton>(*this, names.remove);
    list_ = ChildAs<LMultiColumnListBox>(*this, names.list);
    if (role_ == kStringTable)
        languageCombo_ = ChildAs<LCheckedComboBox>(*this, u"checkedComboBoxLanguage");

    if (list_) {
        const WideString left = GetString(u"COLUMN_LEFT_HEADER");
        const WideString right = GetString(u"COLUMN_RIGHT_HEADER");
        list_->SetColumnHeaderText(0, left.IsEmpty() ? WideString(names.leftHeader) : left);
        list_->SetColumnHeaderText(1, right.IsEmpty() ? WideString(names.rightHeader) : right);
    }
    if (languageCombo_) {
        for (const Language& language : kLanguages) {
            LListBox* items = languageCombo_->GetListBox();
            const int32_t at = items != nullptr ? static_cast<int32_t>(items->GetItemCount()) : 0;
            languageCombo_->InsertItem(at, RCPtr<LTaggableObject>(LanguageItem::Create(language.name, language.id).Get()));
        }
        const NotificationDistributorRCPtr combo(languageCombo_.Get());
        handlers_->RegisterForNotification(&Self::OnLanguageChange, combo, kSelectionChange);
        handlers_->RegisterForNotification(&Self::OnLanguageChange, combo, kItemCheckChange);
    }
    for (const RCPtr<LButton>& button : {addButton_, editButton_, removeButton_})
        if (button)
            handlers_->RegisterForNotification(&Self::OnButtonClick, NotificationDistributorRCPtr(button.Get()), u"NID_LEFT_CLICK");
    if (list_) {
        const NotificationDistributorRCPtr source(list_.Get());
        handlers_->RegisterForNotification(&Self::OnItemEdited, source, u"NID_ITEM_EDITED");
        handlers_->RegisterForNotification(&Self::OnListSelectionChange, source, kSelectionChange);
    }
    UpdateButtons();
}

// --- the string-table role ---------------------------------------------------------------------

int32_t LControlEditStringPropertyPanel::ApplyLocales(const std::vector<uint32_t>& locales, bool removeOthers,
                                                      uint32_t language)
{
    LListBox* items = languageCombo_ ? languageCombo_->GetListBox() : nullptr;
    if (items == nullptr)
        return -1;
    auto idOf = [&](uint32_t index) -> int64_t {
        const auto* item = dynamic_cast<const LanguageItem*>(items->GetItem(index).Get());
        return item != nullptr ? static_cast<int64_t>(item->GetValue()) : -1;
    };
    for (uint32_t i = items->GetItemCount(); i-- > 0;) {
        const bool listed = std::find(locales.begin(), locales.end(), idOf(i)) != locales.end();
        if (removeOthers && !listed) {
            if (languageCombo_->GetSelectedIndex() == static_cast<int32_t>(i))
                languageCombo_->SetSelectedIndex(-1);
            items->RemoveItem(i);
            continue;
        }
        languageCombo_->SetItemChecked(static_cast<int32_t>(i), false);
        if (listed)
            languageCombo_->SetItemChecked(static_cast<int32_t>(i), true);
    }
    for (uint32_t i = 0; i < items->GetItemCount(); ++i)
        if (idOf(i) == static_cast<int64_t>(language))
            return static_cast<int32_t>(i);
    return -1;
}

HRESULT LControlEditStringPropertyPanel::SetStringTable(const RCPtr<LStringTable>& table)
{
    if (!table)
        return E_INVALIDARG;
    stringTable_ = table;
    controlDescriptor_ = nullptr;
    createParams_ = nullptr;
    if (role_ != kStringTable)
        return E_FAIL;
    RCPtr<LControl> self(this);
    busy_ = true;
    // The languages of the running application, shown and fixed.
    std::vector<uint32_t> locales{LStringTable::kEnglish};
    uint32_t language = LStringTable::kEnglish;
    if (RCPtr<LControlFactory> factory = LControlFactory::GetApplicationFactory())
        if (const RCPtr<LApplicationDescriptor>& running = factory->GetApplicationDescriptor()) {
            locales = running->GetLocales();
            language = static_cast<uint32_t>(running->GetLanguage());
        }
    const int32_t target = ApplyLocales(locales, true, language);
    if (languageCombo_) {
        if (RCPtr<LButton> box = languageCombo_->GetCheckBox())
            box->SetPassive(true);
        if (LCheckedListBox* checks = languageCombo_->GetCheckedList())
            checks->SetCheckBoxesPassive(true);
        languageCombo_->SetSelectedIndex(-1);
        languageCombo_->SetSelectedIndex(target);
    }
    busy_ = false;
    return 0;
}

HRESULT LControlEditStringPropertyPanel::SetApplication(const RCPtr<LApplicationDescriptor>& application,
                                                        const AppSkinName& skinName)
{
    if (!application)
        return E_INVALIDARG;
    application_ = application;
    appSkin_ = application->FindAppSkin(skinName);
    stringTable_ = appSkin_ ? appSkin_->GetStringTable() : nullptr;
    controlDescriptor_ = nullptr;
    createParams_ = nullptr;
    if (role_ != kStringTable)
        return E_FAIL;
    RCPtr<LControl> self(this);
    busy_ = true;
    const int32_t target =
        ApplyLocales(application->GetLocales(), false, static_cast<uint32_t>(application->GetLanguage()));
    if (languageCombo_) {
        // The check box beside the shown language only shows its mark.
        if (RCPtr<LButton> box = languageCombo_->GetCheckBox())
            box->SetPassive(true);
        languageCombo_->SetSelectedIndex(-1);
        languageCombo_->SetSelectedIndex(target);
    }
    busy_ = false;
    return 0;
}

void LControlEditStringPropertyPanel::FillStrings()
{
    if (!list_)
        return;
    list_->RemoveAllItems();
    if (stringTable_) {
        LStringTable::StringPairs strings;
        stringTable_->GetStrings(strings);
        RCPtrArray<LTaggableObject> row;
        for (uint32_t i = 0; i < strings.GetCount(); ++i) {
            row.SetCount(0);
            row.Add(TextItem(strings[i].first));
            row.Add(TextItem(strings[i].second));
            list_->InsertRow(static_cast<uint32_t>(list_->GetItemCount()), row);
        }
    }
    if (list_->GetItemCount() > 0 && list_->GetSelectedIndex() < 0)
        SelectRow(0);
}

NHRESULT LControlEditStringPropertyPanel::OnLanguageChange(const NotificationDistributorRCPtr&,
                                                           const ConstNotificationRCPtr& notification)
{
    RCPtr<LControl> self(this);
    if (!languageCombo_)
        return 1;
    if (notification->GetID() == LNotification::InternID(kItemCheckChange)) {
        if (!application_)
            return 1;
        std::vector<uint32_t> locales;
        LCheckedListBox* checks = languageCombo_->GetCheckedList();
        for (uint32_t i = checks != nullptr ? checks->GetItemCount() : 0; i-- > 0;)
            if (checks->IsItemChecked(i))
                if (const auto* item = dynamic_cast<const LanguageItem*>(checks->GetItem(i).Get()))
                    locales.push_back(item->GetValue());
        if (locales.empty())
            locales.push_back(LStringTable::kEnglish);
        application_->SetLocales(std::move(locales));
        return 1;
    }
    const int32_t selected = languageCombo_->GetSelectedIndex();
    if (selected < 0)
        return 1;
    if (const auto* item = dynamic_cast<const LanguageItem*>(languageCombo_->GetItem(selected).Get())) {
        if (stringTable_) {
            stringTable_->currentLanguage = static_cast<int32_t>(item->GetValue());
            stringTable_->secondLanguage = LStringTable::kEnglish;
        }
        FillStrings();
    }
    UpdateButtons();
    return 1;
}

void LControlEditStringPropertyPanel::RefreshStrings()
{
    if (application_)
        SetApplication(application_, appSkin_ ? appSkin_->GetName() : AppSkinName());
    else if (stringTable_)
        SetStringTable(stringTable_);
}

void LControlEditStringPropertyPanel::AddOrEditString(bool edit)
{
    RCPtr<LAddEditStringTableEntryDlg> dialog =
        Designer::CreateDesignerDialogAs<LAddEditStringTableEntryDlg>(u"dialogAddEditStringTableEntry");
    if (!dialog)
        return;
    if (edit) {
        const int32_t row = list_ ? list_->GetSelectedIndex() : -1;
        if (row < 0) {
            dialog->Close(2);
            return;
        }
        const WideString id = list_->GetItemText(0, static_cast<uint32_t>(row));
        WideString help;
        if (stringTable_)
            stringTable_->GetHelp(id, help);
        dialog->SetEntry(id, list_->GetItemText(1, static_cast<uint32_t>(row)), help);
    }
    if (dialog->DoModal() != 1)
        return;
    WideString id, text, help;
    if (dialog->GetEntry(id, text, help) < 0 || !stringTable_)
        return;
    uint32_t language = LStringTable::kEnglish;
    if (languageCombo_ && languageCombo_->GetSelectedIndex() >= 0)
        if (const auto* item = dynamic_cast<const LanguageItem*>(languageCombo_->GetItem(languageCombo_->GetSelectedIndex()).Get()))
            language = item->GetValue();
    // The entry keeps its texts in every other language.
    LStringTable::Entry entry;
    stringTable_->GetEntry(id, entry);
    entry.help = help;
    entry.texts[static_cast<int32_t>(language)] = text;
    stringTable_->SetEntry(id, entry);
    SendValueChange();
    RefreshStrings();
}

// --- the create-parameter role ---------------------------------------------------------------

HRESULT LControlEditStringPropertyPanel::SetCreateParamTable(const RCPtr<LCreateParamTable>& table)
{
    if (!table)
        return E_INVALIDARG;
    createParams_ = table;
    stringTable_ = nullptr;
    controlDescriptor_ = nullptr;
    if (role_ != kCreateParams)
        return E_FAIL;
    RCPtr<LControl> self(this);
    busy_ = true;
    FillCreateParams();
    busy_ = false;
    return 0;
}

void LControlEditStringPropertyPanel::FillCreateParams()
{
    if (!list_)
        return;
    list_->RemoveAllItems();
    // The table's map is ordered by the names' code units: the rows' order.
    RCPtrArray<LTaggableObject> row;
    for (const auto& [name, entry] : createParams_ ? createParams_->GetParams() : LCreateParamTable::ParamMap{}) {
        row.SetCount(0);
        row.Add(TextItem(name));
        row.Add(RCPtr<LTaggableObject>(ValueCell::Create(entry.value, entry.type).Get()));
        list_->InsertRow(static_cast<uint32_t>(list_->GetItemCount()), row);
    }
    if (list_->GetItemCount() > 0 && list_->GetSelectedIndex() < 0)
        SelectRow(0);
    UpdateButtons();
}

void LControlEditStringPropertyPanel::AddOrEditCreateParam(bool edit)
{
    RCPtr<LAddEditCreateParamEntryDlg> dialog =
        Designer::CreateDesignerDialogAs<LAddEditCreateParamEntryDlg>(u"dialogAddEditCreateParam");
    if (!dialog)
        return;
    if (edit) {
        if (!list_ || list_->GetSelectedIndexes().GetCount() != 1) {
            dialog->Close(2);
            return;
        }
        const uint32_t row = list_->GetSelectedIndexes()[0];
        const auto* cell = dynamic_cast<const ValueCell*>(list_->GetItem(1, row).Get());
        int32_t type = -1;
        // A type name outside the four opens the dialog empty.
        if (cell != nullptr && LCreateParamTable::ParseTypeName(cell->GetValue(), type) >= 0)
            dialog->SetParam(list_->GetItemText(0, row), cell->GetKey(), &type);
    }
    if (dialog->DoModal() != 1)
        return;
    WideString name, value;
    int32_t type = -1;
    if (dialog->GetParam(name, value, type) < 0)
        return;
    if (!createParams_)
        createParams_ = LCreateParamTable::CreateFromMap({});
    createParams_->SetParam(name, value, type);
    FillCreateParams();
    if (list_)
        SelectRow(list_->FindItemByText(name, 0, true));
    SendValueChange();
    FillCreateParams();
}

// --- shared ------------------------------------------------------------------------------------

void LControlEditStringPropertyPanel::RemoveSelected()
{
    const int32_t row = list_ ? list_->GetSelectedIndex() : -1;
    if (row < 0 || App() == nullptr)
        return;
    const WideString id = list_->GetItemText(0, static_cast<uint32_t>(row));
    const bool strings = role_ == kStringTable;
    const WideString text = WideString(strings ? u"Are you sure you want to remove String ID: "
                                               : u"Are you sure you want to remove Create Param ID: ") + id;
    if (App()->ShowMessageBox(text, strings ? u"Remove String Table Entry" : u"Remove Create Param Entry",
                              kMessageBoxYesNo) != kAnswerYes)
        return;
    auto selectNear = [&] {
        const int32_t count = list_->GetItemCount();
        SelectRow(row < count ? row : count - 1);
        UpdateButtons();
    };
    if (strings) {
        LStringTable::Entry removed;
        if (stringTable_)
            stringTable_->RemoveEntry(id, removed);
        if (stringTable_)
            SetStringTable(stringTable_);
        selectNear();
        SendValueChange();
        // The refresh refills the rows; the selection stays near the removed row.
        RefreshStrings();
        selectNear();
        return;
    }
    WideString value;
    int32_t type = 0;
    if (createParams_)
        createParams_->RemoveParam(id, value, type);
    FillCreateParams();
    selectNear();
    SendValueChange();
    FillCreateParams();
}

NHRESULT LControlEditStringPropertyPanel::OnButtonClick(const NotificationDistributorRCPtr& sender,
                                                        const ConstNotificationRCPtr&)
{
    RCPtr<LControl> self(this);
    const LNotificationDistributor* source = sender.Get();
    const bool add = addButton_ && source == static_cast<const LNotificationDistributor*>(addButton_.Get());
    const bool edit = editButton_ && source == static_cast<const LNotificationDistributor*>(editButton_.Get());
    const bool remove = removeButton_ && source == static_cast<const LNotificationDistributor*>(removeButton_.Get());
    if (remove && role_ != kChildren)
        RemoveSelected();
    else if ((add || edit) && role_ == kStringTable)
        AddOrEditString(edit);
    else if ((add || edit) && role_ == kCreateParams)
        AddOrEditCreateParam(edit);
    return 1;
}

NHRESULT LControlEditStringPropertyPanel::OnItemEdited(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    if (busy_)
        return 1;
    RCPtr<LControl> self(this);
    SendValueChange();
    return 1;
}

NHRESULT LControlEditStringPropertyPanel::OnListSelectionChange(const NotificationDistributorRCPtr&,
                                                                const ConstNotificationRCPtr&)
{
    UpdateButtons();
    return 0;
}

void LControlEditStringPropertyPanel::SendValueChange()
{
    ConstNotificationRCPtr notification;
    LNotification::Create(notification, kValueChange);
    SendNotification(notification);
}

void LControlEditStringPropertyPanel::UpdateButtons()
{
    const bool selected = list_ && list_->GetSelectedIndex() >= 0;
    if (editButton_)
        editButton_->SetEnabled(selected);
    if (removeButton_)
        removeButton_->SetEnabled(selected);
}

void LControlEditStringPropertyPanel::SelectRow(int32_t row)
{
    if (list_ && row >= 0 && row < list_->GetItemCount())
        list_->SelectRange(static_cast<uint32_t>(row), -1, true);
}

NHRESULT LControlEditStringPropertyPanel::HandleNotification(const NotificationDistributorRCPtr& sender,
                                                             const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LPanel>(*this, handlers_, sender, notification);
}

HRESULT LControlEditStringPropertyPanel::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor,
                                                                   const char16_t* id)
{
    return RemoveFromOwnTable<LPanel>(*this, handlers_, distributor, id);
}

HRESULT LControlEditStringPropertyPanel::ReleaseInternalReferences()
{
    appSkin_ = nullptr;
    application_ = nullptr;
    createParams_ = nullptr;
    stringTable_ = nullptr;
    controlDescriptor_ = nullptr;
    languageCombo_ = nullptr;
    list_ = nullptr;
    removeButton_ = nullptr;
    editButton_ = nullptr;
    addButton_ = nullptr;
    handlers_ = nullptr;
    return LPanel::ReleaseInternalReferences();
}

} // namespace HY
