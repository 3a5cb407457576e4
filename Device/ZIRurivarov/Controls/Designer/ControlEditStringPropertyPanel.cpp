/*
 * Drives one designer panel that plays one of three roles over a sortable table: create
 * parameters, string table entries or child controls. SetUp picks the role from the buttons
 * present, finds the controls and registers handlers; later one of the Set... methods supplies the
 * data and refills the rows. Button clicks pass through OnButtonClick to a dialog or a
 * confirmation, which changes the data, raises SendValueChange and refills the table. String rows
 * are filled from OnLanguageChange, so selecting a language in the combo is what loads them. While
 * busy_ is set, OnItemEdited ignores what the list reports.
 */
#include "Device/ZIRurivarov/Controls/Designer/ControlEditStringPropertyPanel.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>
#include <stdexcept>
#include <unordered_set>

#include "Device/ZIRurivarov/Application/FrameworkApp.h"
#include "Device/ZIRurivarov/ControlBase/ControlFactory.h"
#include "Device/ZIRurivarov/Controls/CheckedListBox.h"
#include "Device/ZIRurivarov/ControlBase/LayoutDescriptor.h"
#include "Device/ZIRurivarov/Controls/Designer/AddEditControlDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/AddEditCreateParamEntryDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/AddEditStringTableEntryDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/PageSupport.h"
#include "Device/ZIRurivarov/Controls/Designer/DesignerDialogs.h"
#include "Device/ZIRurivarov/Controls/ListBox.h"
#include "Device/ZIRurivarov/Controls/Designer/ControlEditDlg.h"
#include "Device/ZIRurivarov/Controls/ListBoxItem.h"
#include "Device/ZIRurivarov/Controls/ListItems.h"
#include "Device/ZIRurivarov/Controls/NumericUpDown.h"
#include "Device/ZIRurivarov/Controls/PopupMenu.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/Utilities/Storage/Exception.h"
#include "Device/ZIRurivarov/Utilities/Storage/Wrapper.h"

namespace HY {

using DesignerPages::ChildAs;

namespace {

// Passed to ShowMessageBox for removals; an answer other than kAnswerYes leaves the data as it
// was.
constexpr uint32_t kMessageBoxYesNo = 0x4;
constexpr int32_t kAnswerYes = 6;
using DesignerPages::kSelectionChange;
// OnLanguageChange is registered for this and for kSelectionChange, and tells the two apart by the
// notification's id.
constexpr const char16_t* kItemCheckChange = u"NID_ITEM_CHECK_CHANGE";
// At most this part of the table's width goes to the string ids.
constexpr double kIdColumnShare = 0.8;

// A create parameter's value cell: the value text (shown) and its type name.
using ValueCell = LPair<WideString, WideString, &StringToString>;

// The names of one role's child controls, and the column headers used when the panel has no header
// strings of its own.
struct RoleChildren {
    const char16_t* add;
    const char16_t* edit;
    const char16_t* remove;
    const char16_t* list;
    const char16_t* leftHeader;
    const char16_t* rightHeader;
};

// SetUp indexes this array with role_, so the order of the rows must match the values of
// kCreateParams, kStringTable and kChildren.
constexpr RoleChildren kRoleChildren[] = {
    {u"buttonAddCreateParam", u"buttonEditCreateParam", u"buttonRemoveCreateParam", u"listBox2ColumnSortableCreateParams",
     u"CREATE PARAM ID", u"VALUE"},
    {u"buttonAddStringTableEntry", u"buttonEditStringTableEntry", u"buttonRemoveStringTableEntry",
     u"listBox2ColumnSortableStringTable", u"STRING ID", u"VALUE"},
    {u"buttonAddChild", u"buttonEditChild", u"buttonRemoveChild", u"childViewMultiColumnListBox", u"CHILD CLASS",
     u"CHILD NAME"},
};

// The children table's columns: class, name, then the three orders edited in place.
constexpr uint32_t kNameColumn = 1;
// The layout order sits between this column and kTabStopColumn, in column 3, and is reached as
// kZOrderColumn + 1.
constexpr uint32_t kZOrderColumn = 2;
constexpr uint32_t kTabStopColumn = 4;
constexpr const char16_t* kGotoChild = u"NID_MENU_GOTO_CHILD";

// Why a child of childClass wearing childSkin cannot go into parent, empty when it can: a control
// holds no control of its own class, and no control below the child may wear the parent's skin
// (directly, or through the skins of further classes), for the skin would then contain itself
// and the control be built inside itself without end. Each sub-control list is walked once.
WideString WhyChildWouldContainItsParent(const LControlDescriptor& parent, const WideString& childClass,
                                         const RCPtr<LSkinDescriptor>& childSkin)
{
    // A parent without a class name skips this test; otherwise two empty names would count as the
    // same class.
    const WideString& parentClass = parent.GetClassName();
    if (!parentClass.IsEmpty() && childClass == parentClass)
        return WideString::Format(u"Nothing was changed.\n\nA control of class \"%s\" cannot contain a control of its "
                                  u"own class: it would be built inside itself without end.",
                                  parentClass.GetBuffer());
    // Without a skin on either side there is nothing to repeat, so the child is allowed.
    const LSkinDescriptor* parentSkin = parent.GetSkinDescriptor().Get();
    if (parentSkin == nullptr || !childSkin)
        return {};
    const LSkinIdentifier* parentId = parentSkin->GetSkinIdentifier().Get();
    const LControlDescriptorList* parentList = parentSkin->GetSubControls().Get();
    // Skins are compared by the identity of their identifier or sub-control list, not by name. Two
    // descriptor objects that share either one count as the same skin. A null identifier or list
    // in the parent matches nothing.
    const auto wearsParentSkin = [&](const LSkinDescriptor& skin) {
        return (parentId != nullptr && skin.GetSkinIdentifier().Get() == parentId) ||
               (parentList != nullptr && skin.GetSubControls().Get() == parentList);
    };
    // The child's own skin is tested first, because the walk below looks only at the controls
    // inside it.
    bool repeats = wearsParentSkin(*childSkin);
    // A depth-first walk with its own stack. Say the child's skin C holds a control wearing D, and
    // D holds one wearing the parent's skin P: C's list is popped, D does not match and its list
    // is pushed, then D's list is popped, P is found and repeats becomes true.
    std::vector<const LControlDescriptorList*> pending{childSkin->GetSubControls().Get()};
    std::unordered_set<const LControlDescriptorList*> seen;
    while (!repeats && !pending.empty()) {
        const LControlDescriptorList* list = pending.back();
        pending.pop_back();
        // The insert fails for a list met before, which ends the walk even where skins refer back
        // to each other. A skin without sub-controls put a null here.
        if (list == nullptr || !seen.insert(list).second)
            continue;
        for (uint32_t i = 0; i < list->GetCount() && !repeats; ++i) {
            // Both an empty slot in the list and a control without a skin give null, and neither
            // can lead back to the parent.
            const LSkinDescriptor* skin = list->GetAt(i) ? list->GetAt(i)->GetSkinDescriptor().Get() : nullptr;
            if (skin == nullptr)
                continue;
            repeats = wearsParentSkin(*skin);
            pending.push_back(skin->GetSubControls().Get());
        }
    }
    if (!repeats)
        return {};
    return WideString::Format(u"Nothing was changed.\n\nA control of class \"%s\" wearing the skin \"%s\" contains "
                              u"this control's skin (class \"%s\") again: it would be built inside itself without end.",
                              childClass.GetBuffer(), childSkin->GetSkinName().GetBuffer(), parentClass.GetBuffer());
}

// An optional sign and the leading decimal digits; 0 without digits, held to the int range.
int32_t LeadingInteger(const WideString& text)
{
    // Parsing stops at the first character that is not a digit: "-12px" gives -12, "abc" gives 0
    // and a lone "-" gives 0. Leading spaces are not skipped, so " 5" gives 0.
    const char16_t* at = text.GetBuffer();
    bool negative = false;
    if (*at == u'+' || *at == u'-')
        negative = *at++ == u'-';
    // The sum is held at 2147483648 after each digit, so the next multiplication by ten cannot
    // overflow 64 bits however long the text is. The limit lies one above INT32_MAX so that
    // "-2147483648" keeps its exact value.
    int64_t value = 0;
    for (; *at >= u'0' && *at <= u'9'; ++at)
        value = std::min<int64_t>(value * 10 + (*at - u'0'), int64_t{INT32_MAX} + 1);
    // Only the positive side needs the second limit: "2147483648" becomes 2147483647, while the
    // negated value already fits the int range.
    value = negative ? -value : std::min<int64_t>(value, INT32_MAX);
    return static_cast<int32_t>(value);
}

// Wraps a text as a list item, so that one row array can hold plain texts next to pair cells such
// as ValueCell.
RCPtr<LTaggableObject> TextItem(const WideString& text)
{
    RCPtr<LTaggableObject> item;
    return CreateStringItem(item, text);
}

// The callers in this code test the result for null before they show a message box.
LFrameworkApp* App()
{
    return LFrameworkApp::GetApplication();
}

} // namespace

// The id becomes the value of the combo's LanguageItem; it is compared with the application's
// locales and used as the key of an entry's texts. The array bound is written out, so adding a
// language means raising it too.
const LControlEditStringPropertyPanel::Language LControlEditStringPropertyPanel::kLanguages[15] = {
    {u"English", 0x09},   {u"French", 0x0C},  {u"Italian", 0x10},  {u"German", 0x07},
    {u"Spanish", 0x0A},   {u"Simplified Chinese", 0x04},           {u"Traditional Chinese", 0x7C04},
    {u"Japanese", 0x11},  {u"Korean", 0x12},  {u"Portugese", 0x16}, {u"Brazilian Portugese", 0x0416},
    {u"Russian", 0x19},   {u"Turkish", 0x1F}, {u"Polish", 0x15},   {u"Swedish", 0x1D},
};

// The base class goes first, and its failure code is passed on before anything is set up here.
int32_t LControlEditStringPropertyPanel::Initialize()
{
    const int32_t result = LPanel::Initialize();
    if (result < 0)
        return result;
    // Holds a reference for the rest of the method, so that nothing called from here can destroy
    // the panel while it still runs. The handlers below do the same.
    RCPtr<LControl> self(this);
    // The table must exist before SetUp, which registers every handler in it.
    handlers_ = RCPtr<LNotificationHandler<LControlEditStringPropertyPanel>>(
        new LNotificationHandler<LControlEditStringPropertyPanel>(this));
    // SetUp can leave by an exception, for example through ThrowIfFailed in SetUpChildren. This
    // one type becomes a failure code; other exception types pass on to the caller.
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
    // The first add button found decides. With neither of the two named here the panel takes the
    // children role, so a layout lacking all the buttons ends up there as well.
    role_ = GetChild(u"buttonAddCreateParam") ? kCreateParams : GetChild(u"buttonAddStringTableEntry") ? kStringTable : kChildren;
    const RoleChildren& names = kRoleChildren[role_];
    // A layout may lack some of these controls, so the pointers are tested before use throughout.
    addButton_ = ChildAs<LButton>(*this, names.add);
    editButton_ = ChildAs<LButton>(*this, names.edit);
    removeButton_ = ChildAs<LButton>(*this, names.remove);
    list_ = ChildAs<LMultiColumnListBox>(*this, names.list);
    if (role_ == kStringTable)
        languageCombo_ = ChildAs<LCheckedComboBox>(*this, u"checkedComboBoxLanguage");

    if (list_) {
        // The panel's own strings win over the role's built-in headers, each side on its own.
        const WideString left = GetString(u"COLUMN_LEFT_HEADER");
        const WideString right = GetString(u"COLUMN_RIGHT_HEADER");
        list_->SetColumnHeaderText(0, left.IsEmpty() ? WideString(names.leftHeader) : left);
        list_->SetColumnHeaderText(1, right.IsEmpty() ? WideString(names.rightHeader) : right);
    }
    if (languageCombo_) {
        // Filled before the handlers below are registered, so these insertions do not reach
        // OnLanguageChange. Each item goes in at the current count, which keeps the order of
        // kLanguages.
        for (const Language& language : kLanguages) {
            LListBox* items = languageCombo_->GetListBox();
            const int32_t at = items != nullptr ? static_cast<int32_t>(items->GetItemCount()) : 0;
            languageCombo_->InsertItem(at, RCPtr<LTaggableObject>(LanguageItem::Create(language.name, language.id).Get()));
        }
        const NotificationDistributorRCPtr combo(languageCombo_.Get());
        handlers_->RegisterForNotification(&Self::OnLanguageChange, combo, kSelectionChange);
        handlers_->RegisterForNotification(&Self::OnLanguageChange, combo, kItemCheckChange);
    }
    if (role_ == kChildren)
        SetUpChildren();
    // The three buttons share one handler, which finds out from the sender which was clicked.
    for (const RCPtr<LButton>& button : {addButton_, editButton_, removeButton_})
        if (button)
            handlers_->RegisterForNotification(&Self::OnButtonClick, NotificationDistributorRCPtr(button.Get()), u"NID_LEFT_CLICK");
    if (list_) {
        const NotificationDistributorRCPtr source(list_.Get());
        handlers_->RegisterForNotification(&Self::OnItemEdited, source, u"NID_ITEM_EDITED");
        handlers_->RegisterForNotification(&Self::OnListSelectionChange, source, kSelectionChange);
        handlers_->RegisterForNotification(&Self::OnItemDoubleClick, source, DesignerPages::kItemDoubleClicked);
    }
    // Puts edit and remove in the state that fits the current selection before the user sees the
    // panel.
    UpdateButtons();
}

// --- the string-table role ---------------------------------------------------------------------

int32_t LControlEditStringPropertyPanel::ApplyLocales(const std::vector<uint32_t>& locales, bool removeOthers,
                                                      uint32_t language)
{
    // Brings the combo's items in line with the locales and returns the index of the given
    // language, or -1 if it is not offered. With locales 0x09 and 0x07, removeOthers set and all
    // fifteen languages present, only English and German stay; German moves from index 3 to 1, so
    // language 0x07 returns 1.
    LListBox* items = languageCombo_ ? languageCombo_->GetListBox() : nullptr;
    if (items == nullptr)
        return -1;
    // Ids are widened to 64 bits so that the -1 for a foreign item cannot equal a 32-bit locale.
    auto idOf = [&](uint32_t index) -> int64_t {
        const auto* item = dynamic_cast<const LanguageItem*>(items->GetItem(index).Get());
        return item != nullptr ? static_cast<int64_t>(item->GetValue()) : -1;
    };
    // Runs from the last item to the first, so a removal does not shift the items still to be
    // visited.
    for (uint32_t i = items->GetItemCount(); i-- > 0;) {
        const bool listed = std::find(locales.begin(), locales.end(), idOf(i)) != locales.end();
        if (removeOthers && !listed) {
            // The selection is dropped before its item goes, so the combo does not keep pointing
            // at a removed row.
            if (languageCombo_->GetSelectedIndex() == static_cast<int32_t>(i))
                languageCombo_->SetSelectedIndex(-1);
            items->RemoveItem(i);
            continue;
        }
        languageCombo_->SetItemChecked(static_cast<int32_t>(i), false);
        if (listed)
            languageCombo_->SetItemChecked(static_cast<int32_t>(i), true);
    }
    // Searched only now, because the removals above may have moved the items.
    for (uint32_t i = 0; i < items->GetItemCount(); ++i)
        if (idOf(i) == static_cast<int64_t>(language))
            return static_cast<int32_t>(i);
    return -1;
}

// Shows a string table in the languages of the running application. A null table is refused before
// anything changes.
HRESULT LControlEditStringPropertyPanel::SetStringTable(const RCPtr<LStringTable>& table)
{
    if (!table)
        return E_INVALIDARG;
    // The data is replaced before the role is tested, so a panel in another role returns E_FAIL
    // but has already taken the table and dropped its other data.
    stringTable_ = table;
    controlDescriptor_ = nullptr;
    createParams_ = nullptr;
    if (role_ != kStringTable)
        return E_FAIL;
    RCPtr<LControl> self(this);
    // Makes OnItemEdited return at once while the rows are rebuilt, so the refill is not announced
    // as a user's edit.
    busy_ = true;
    // The languages of the running application, shown and fixed.
    std::vector<uint32_t> locales{LStringTable::kEnglish};
    // English alone is assumed when there is no application factory or it has no application
    // descriptor.
    uint32_t language = LStringTable::kEnglish;
    if (RCPtr<LControlFactory> factory = LControlFactory::GetApplicationFactory())
        if (const RCPtr<LApplicationDescriptor>& running = factory->GetApplicationDescriptor()) {
            locales = running->GetLocales();
            language = static_cast<uint32_t>(running->GetLanguage());
        }
    // Languages the application lacks are taken out of the combo for good: only SetUp inserts
    // them, so later calls work on the shortened list.
    const int32_t target = ApplyLocales(locales, true, language);
    if (languageCombo_) {
        // The check box beside the shown language only shows its mark, as in icons mode.
        languageCombo_->SetIconsMode();
        if (LCheckedListBox* checks = languageCombo_->GetCheckedList())
            checks->SetCheckBoxesPassive(true);
        // The rows are loaded by OnLanguageChange, not here. Going through -1 makes the second
        // call a real change even if the same language was shown before; without it a refresh
        // could leave old rows standing. A target of -1 selects nothing and loads nothing.
        languageCombo_->SetSelectedIndex(-1);
        languageCombo_->SetSelectedIndex(target);
    }
    busy_ = false;
    return 0;
}

// Shows the string table of one of the application's skins. Unlike SetStringTable it keeps every
// language in the combo and marks the application's locales with checks, which OnLanguageChange
// writes back.
HRESULT LControlEditStringPropertyPanel::SetApplication(const RCPtr<LApplicationDescriptor>& application,
                                                        const AppSkinName& skinName)
{
    if (!application)
        return E_INVALIDARG;
    application_ = application;
    // An unknown skin name leaves both the skin and the table null, and the next fill then shows
    // an empty list.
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
        // The check box beside the shown language only shows its mark, as in icons mode.
        languageCombo_->SetIconsMode();
        // As in SetStringTable, deselecting first makes the language change again and so refills
        // the rows.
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
    // A refill keeps the row picked, by its id, so that an edit leaves the selection on it.
    const int32_t picked = list_->GetSelectedIndex();
    // The id must be read before the rows are removed, since the index alone means nothing after
    // the refill.
    const WideString pickedId = picked >= 0 ? list_->GetItemText(0, static_cast<uint32_t>(picked)) : WideString();
    list_->RemoveAllItems();
    if (stringTable_) {
        LStringTable::StringPairs strings;
        stringTable_->GetStrings(strings);
        RCPtrArray<LTaggableObject> row;
        // One array serves all the rows, emptied at the start of each pass so that a row holds
        // exactly its id and its text.
        for (uint32_t i = 0; i < strings.GetCount(); ++i) {
            row.SetCount(0);
            row.Add(TextItem(strings[i].first));
            row.Add(TextItem(strings[i].second));
            list_->InsertRow(static_cast<uint32_t>(list_->GetItemCount()), row);
        }
    }
    // The ids are read whole: their column widens for the longest, leaving the texts the rest.
    list_->FitColumnToEntries(0, std::round(list_->GetWidth() * kIdColumnShare));
    // If the id is gone, for example just removed, the first row is taken, but only when the list
    // has no selection of its own. Callers that want another row select it afterwards.
    const int32_t kept = pickedId.IsEmpty() ? -1 : list_->FindItemByText(pickedId, 0, true);
    if (kept >= 0)
        SelectRow(kept);
    else if (list_->GetItemCount() > 0 && list_->GetSelectedIndex() < 0)
        SelectRow(0);
}

// Handles both a changed check mark, which alters the application's locales, and a changed
// selection, which reloads the rows in that language.
NHRESULT LControlEditStringPropertyPanel::OnLanguageChange(const NotificationDistributorRCPtr&,
                                                           const ConstNotificationRCPtr& notification)
{
    RCPtr<LControl> self(this);
    if (!languageCombo_)
        return 1;
    if (notification->GetID() == LNotification::InternID(kItemCheckChange)) {
        // A panel showing a bare string table has no application to write the locales to, so the
        // mark has no effect.
        if (!application_)
            return 1;
        std::vector<uint32_t> locales;
        LCheckedListBox* checks = languageCombo_->GetCheckedList();
        // The locales are collected from the last item to the first: with English and German
        // checked the result is 0x07, then 0x09.
        for (uint32_t i = checks != nullptr ? checks->GetItemCount() : 0; i-- > 0;)
            if (checks->IsItemChecked(i))
                if (const auto* item = dynamic_cast<const LanguageItem*>(checks->GetItem(i).Get()))
                    locales.push_back(item->GetValue());
        // The application is not given an empty locale list; with no box checked, English stands
        // in.
        if (locales.empty())
            locales.push_back(LStringTable::kEnglish);
        application_->SetLocales(std::move(locales));
        return 1;
    }
    // The step through -1 in SetStringTable and SetApplication is passed over here; the selection
    // that follows does the work.
    const int32_t selected = languageCombo_->GetSelectedIndex();
    if (selected < 0)
        return 1;
    if (const auto* item = dynamic_cast<const LanguageItem*>(languageCombo_->GetItem(selected).Get())) {
        if (stringTable_) {
            // FillStrings hands no language to the table, so the current one must be set in it
            // before the refill.
            stringTable_->currentLanguage = static_cast<int32_t>(item->GetValue());
            stringTable_->secondLanguage = LStringTable::kEnglish;
        }
        FillStrings();
    }
    UpdateButtons();
    return 1;
}

// Goes through the setters again, so that the combo is brought up to date and the reselected
// language reloads the rows. The application takes precedence, with its skin looked up anew by
// name.
void LControlEditStringPropertyPanel::RefreshStrings()
{
    if (application_)
        SetApplication(application_, appSkin_ ? appSkin_->GetName() : AppSkinName());
    else if (stringTable_)
        SetStringTable(stringTable_);
}

// Runs the entry dialog for a new string or for the selected row and stores the result in the
// shown language.
void LControlEditStringPropertyPanel::AddOrEditString(bool edit)
{
    RCPtr<LAddEditStringTableEntryDlg> dialog =
        Designer::CreateDesignerDialogAs<LAddEditStringTableEntryDlg>(u"dialogAddEditStringTableEntry");
    if (!dialog)
        return;
    if (edit) {
        const int32_t row = list_ ? list_->GetSelectedIndex() : -1;
        // The dialog already exists at this point, so it is closed explicitly when there is no row
        // to edit.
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
    // Only a result of 1 goes on; other results leave the table untouched.
    if (dialog->DoModal() != 1)
        return;
    WideString id, text, help;
    if (dialog->GetEntry(id, text, help) < 0 || !stringTable_)
        return;
    // English receives the text when no language is selected or the combo is missing.
    uint32_t language = LStringTable::kEnglish;
    if (languageCombo_ && languageCombo_->GetSelectedIndex() >= 0)
        if (const auto* item = dynamic_cast<const LanguageItem*>(languageCombo_->GetItem(languageCombo_->GetSelectedIndex()).Get()))
            language = item->GetValue();
    // The entry keeps its texts in every other language.
    LStringTable::Entry entry;
    stringTable_->GetEntry(id, entry);
    entry.help = help;
    // Only this language's text is replaced: with German shown, the new text goes to key 0x07 and
    // the others stay as read above. The help is a single text shared by all languages.
    entry.texts[static_cast<int32_t>(language)] = text;
    stringTable_->SetEntry(id, entry);
    // Raised once the entry is stored, so a listener that reads the table finds the new text.
    SendValueChange();
    RefreshStrings();
}

// --- the create-parameter role ---------------------------------------------------------------

HRESULT LControlEditStringPropertyPanel::SetCreateParamTable(const RCPtr<LCreateParamTable>& table)
{
    if (!table)
        return E_INVALIDARG;
    // As in SetStringTable, the data is taken before the role is tested, so E_FAIL does not mean
    // that nothing changed.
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

// Rebuilds the rows from the parameter table. The earlier selection is not kept here, so callers
// that care about it select a row afterwards.
void LControlEditStringPropertyPanel::FillCreateParams()
{
    if (!list_)
        return;
    list_->RemoveAllItems();
    // The table's map is ordered by the names' code units: the rows' order.
    RCPtrArray<LTaggableObject> row;
    // Without a table an empty map stands in and the list is just cleared. The conditional yields
    // a temporary map, which the loop keeps alive to its end.
    for (const auto& [name, entry] : createParams_ ? createParams_->GetParams() : LCreateParamTable::ParamMap{}) {
        row.SetCount(0);
        row.Add(TextItem(name));
        // The cell shows the value and carries the type's name with it, which AddOrEditCreateParam
        // reads back when the row is edited.
        row.Add(RCPtr<LTaggableObject>(ValueCell::Create(entry.value, entry.type).Get()));
        list_->InsertRow(static_cast<uint32_t>(list_->GetItemCount()), row);
    }
    if (list_->GetItemCount() > 0 && list_->GetSelectedIndex() < 0)
        SelectRow(0);
    UpdateButtons();
}

// Runs the parameter dialog and writes the result into the table under the name it returns.
void LControlEditStringPropertyPanel::AddOrEditCreateParam(bool edit)
{
    RCPtr<LAddEditCreateParamEntryDlg> dialog =
        Designer::CreateDesignerDialogAs<LAddEditCreateParamEntryDlg>(u"dialogAddEditCreateParam");
    if (!dialog)
        return;
    if (edit) {
        // Editing needs exactly one selected row; with none or several the dialog is closed
        // unused.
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
    // A negative result means the dialog gave no usable parameter, and the table stays as it is.
    if (dialog->GetParam(name, value, type) < 0)
        return;
    // A first parameter can be added without a table having been set; this panel then holds a new
    // one.
    if (!createParams_)
        createParams_ = LCreateParamTable::CreateFromMap({});
    createParams_->SetParam(name, value, type);
    FillCreateParams();
    // Rows follow the order of the names, so the entry is found by name rather than by its earlier
    // index. SelectRow ignores a result of -1.
    if (list_)
        SelectRow(list_->FindItemByText(name, 0, true));
    SendValueChange();
    // Filled once more after the notification, so that changes a listener made to the table show
    // in the rows.
    FillCreateParams();
}

// --- the children role -------------------------------------------------------------------------

void LControlEditStringPropertyPanel::SetUpChildren()
{
    using Self = LControlEditStringPropertyPanel;
    if (list_)
        handlers_->RegisterForNotification(&Self::OnItemRightClick, NotificationDistributorRCPtr(list_.Get()),
                                           u"NID_ITEM_RIGHT_CLICK");
    // The popup hands its commands to the page directly, without a sender.
    std::vector<RCPtr<IContextMenuDescriptor>> menus;
    GetContextMenuDescriptors(menus);
    // The menu is used only if there is exactly one; with none or several no commands are
    // registered.
    if (menus.size() == 1) {
        SetContextMenu(menus[0]);
        if (const auto* menu = dynamic_cast<const LMenuDescriptor*>(menus[0].Get())) {
            for (uint32_t i = 0; i < menu->GetItemCount(); ++i) {
                const RCPtr<LMenuItemDescriptor>& item = menu->GetItem(i);
                // An item with sub-items registers their commands and not its own, while a plain
                // item registers its own. The lower bound of 1 gives the plain item its single
                // pass: three sub-items make three registrations, none makes one. Deeper levels
                // are not walked.
                const uint32_t subItems = item->GetItemCount();
                for (uint32_t k = 0; k < std::max(subItems, 1u); ++k) {
                    const WideString id = subItems == 0 ? item->notificationId : item->GetItem(k)->notificationId;
                    ThrowIfFailed(handlers_->RegisterForDirectNotification(&Self::OnContextMenuItem, id.GetBuffer()));
                }
            }
        }
    }
    // Each order column is a list box with its own item controls. Those already there are set up
    // now, and the notification registered below catches the ones created later.
    for (uint32_t column = kZOrderColumn; list_ && column <= kTabStopColumn && column < list_->GetColumnCount(); ++column) {
        const RCPtr<LListBox> items = list_->GetColumn(column);
        for (uint32_t k = 0; k < items->GetItemControlCount(); ++k)
            SetUpOrderEditor(RCPtr<LControl>(items->GetItemControl(k).Get()), column);
        handlers_->RegisterForNotification(&Self::OnItemControlCreated, NotificationDistributorRCPtr(items.Get()),
                                           u"NID_ITEM_CONTROL_CREATED");
    }
}

// Limits the number editor of one order cell. Controls that are null, are not list items or have
// no numeric editor are passed over.
void LControlEditStringPropertyPanel::SetUpOrderEditor(const RCPtr<LControl>& itemControl, uint32_t column)
{
    const auto* item = dynamic_cast<const LListBoxItem*>(itemControl.Get());
    RCPtr<LNumericUpDown> editor(item != nullptr ? dynamic_cast<LNumericUpDown*>(item->GetEditor().Get()) : nullptr);
    if (!editor)
        return;
    // Turns repeating off, so that holding a button down does not run through a series of orders.
    for (const RCPtr<LButton>& step : {editor->GetUpButton(), editor->GetDownButton()})
        if (step)
            step->SetAutoRepeat(false);
    // A z-order is never negative; layout orders and tab stops may be.
    editor->SetValueMapping(column == kZOrderColumn ? 0.0 : -999.0, 999.0, 0);
}

NHRESULT LControlEditStringPropertyPanel::OnItemControlCreated(const NotificationDistributorRCPtr& sender,
                                                               const ConstNotificationRCPtr& notification)
{
    if (!list_ || !notification)
        return 1;
    RCPtr<LControl> self(this);
    // The parameter arrives as const, but its editor has to be changed, hence the cast. An object
    // that is not a control gives null, which SetUpOrderEditor ignores.
    RCPtr<LControl> created(dynamic_cast<LControl*>(const_cast<LRefCountedObject*>(notification->GetParameter().Get())));
    // The sender tells which column the control belongs to. The cast brings the column to the
    // sender's type, so that the two addresses can be compared.
    for (uint32_t column = kZOrderColumn; column <= kTabStopColumn && column < list_->GetColumnCount(); ++column)
        if (sender.Get() == static_cast<const LNotificationDistributor*>(list_->GetColumn(column).Get()))
            SetUpOrderEditor(created, column);
    return 1;
}

// Shows the sub-controls of a descriptor. It is also the refresh after each change to them, so it
// keeps the selected child and the sorting where it can.
HRESULT LControlEditStringPropertyPanel::SetControlDescriptor(const RCPtr<LControlDescriptor>& descriptor)
{
    if (!descriptor)
        return E_INVALIDARG;
    controlDescriptor_ = descriptor;
    stringTable_ = nullptr;
    createParams_ = nullptr;
    if (role_ != kChildren)
        return E_FAIL;
    RCPtr<LControl> self(this);
    busy_ = true;
    if (list_) {
        const NotificationDistributorRCPtr source(list_.Get());
        // This method runs many times for one list, so the handler is added only if it is missing.
        if (!handlers_->HasHandler(source.Get(), u"NID_RIGHT_CLICK"))
            handlers_->RegisterForNotification(&LControlEditStringPropertyPanel::OnItemRightClick, source, u"NID_RIGHT_CLICK");
        // Selection and sorting are read before the rows are removed; the child is remembered by
        // name because its index may change.
        const int32_t selected = list_->GetSelectedIndex();
        const WideString selectedName = selected >= 0 ? list_->GetItemText(kNameColumn, static_cast<uint32_t>(selected)) : WideString();
        const int32_t sortColumn = list_->GetLastSortedColumn();
        const bool ascending = sortColumn >= 0 && !list_->IsSortAscending(static_cast<uint32_t>(sortColumn));

        list_->RemoveAllItems();
        RCPtrArray<LTaggableObject> row;
        for (uint32_t i = 0; i < descriptor->GetSubControlCount(); ++i) {
            const LControlDescriptor& sub = *descriptor->GetSubControl(i);
            // A child without a layout shows 0 in all three order columns.
            const LLayoutDescriptor* layout = sub.GetLayout().Get();
            row.SetCount(0);
            row.Add(TextItem(sub.GetClassName()));
            row.Add(TextItem(sub.GetName()));
            row.Add(TextItem(WideString(layout != nullptr ? layout->zOrder : 0, -1)));
            row.Add(TextItem(WideString(layout != nullptr ? layout->lOrder : 0, -1)));
            row.Add(TextItem(WideString(layout != nullptr ? layout->tabStop : 0, -1)));
            list_->InsertRow(static_cast<uint32_t>(list_->GetItemCount()), row);
        }

        const int32_t count = list_->GetItemCount();
        // With no selection before, as on the first fill, the first row is taken and no sorting is
        // applied.
        if (count > 0 && selected < 0) {
            SelectRow(0);
        } else if (count > 0) {
            // Sorting moves the rows, so it has to come before the search for the child's name.
            if (sortColumn >= 0)
                list_->SortByColumn(static_cast<uint32_t>(sortColumn), ascending);
            if (!selectedName.IsEmpty()) {
                int32_t target = -1;
                for (int32_t r = 0; r < count && target < 0; ++r)
                    if (list_->GetItemText(kNameColumn, static_cast<uint32_t>(r)) == selectedName)
                        target = r;
                // A child that is gone leaves the selection at its old index, or at the last row:
                // with four rows left, index 2 stays 2 and index 4 becomes 3.
                SelectRow(target >= 0 ? target : selected < count ? selected : count - 1);
            }
        }
    }
    UpdateButtons();
    busy_ = false;
    return 0;
}

// Asks first, then removes the selected child from the descriptor and refills the table.
void LControlEditStringPropertyPanel::RemoveSelectedChild()
{
    const int32_t row = list_ ? list_->GetSelectedIndex() : -1;
    if (row < 0 || App() == nullptr || !controlDescriptor_)
        return;
    const WideString name = list_->GetItemText(kNameColumn, static_cast<uint32_t>(row));
    if (App()->ShowMessageBox(WideString(u"Are you sure you want to remove Control: ") + name, u"Remove Control",
                              kMessageBoxYesNo, this) != kAnswerYes)
        return;
    // A local reference keeps this descriptor for the final refill, even if a listener gives the
    // panel another one during SendValueChange.
    const RCPtr<LControlDescriptor> descriptor = controlDescriptor_;
    // The index is looked up by name, since the table may be sorted and its row numbers then
    // differ from the descriptor's order.
    const int32_t index = descriptor->GetSkinDescriptor() ? descriptor->GetSkinDescriptor()->FindSubControl(name) : -1;
    if (index < 0)
        return;
    RCPtr<LControlDescriptor> removed;
    descriptor->RemoveSubControl(static_cast<uint32_t>(index), removed);
    SendValueChange();
    SetControlDescriptor(descriptor);
}

// Runs the child dialog, checks the chosen skin and then either adds a new child or changes the
// selected one. Nothing in the descriptor changes until all the checks have passed.
void LControlEditStringPropertyPanel::AddOrEditChild(bool edit)
{
    // Held locally, as in RemoveSelectedChild, because the modal dialog and the notifications may
    // lead to another descriptor being set.
    const RCPtr<LControlDescriptor> descriptor = controlDescriptor_;
    if (!descriptor || !descriptor->GetSkinDescriptor() || !list_)
        return;
    RCPtr<LAddEditControlDlg> dialog = Designer::CreateDesignerDialogAs<LAddEditControlDlg>(u"dialogAddEditChildControl");
    if (!dialog)
        return;
    const RCPtr<LSkinDescriptor> parentSkin = descriptor->GetSkinDescriptor();
    // Keeps the child's name from before the dialog, which is needed to find it again if the user
    // renames it.
    WideString rowName;
    if (edit) {
        const int32_t row = list_->GetSelectedIndex();
        if (row < 0) {
            dialog->Close(2);
            return;
        }
        const WideString rowClass = list_->GetItemText(0, static_cast<uint32_t>(row));
        rowName = list_->GetItemText(kNameColumn, static_cast<uint32_t>(row));
        dialog->SetControlInfo(rowClass, rowName);
        // Finds the edited child by name and class together, to preselect its present skin in the
        // dialog.
        for (uint32_t i = 0; i < descriptor->GetSubControlCount(); ++i) {
            const LControlDescriptor& sub = *descriptor->GetSubControl(i);
            if (sub.GetName() == rowName && sub.GetClassName() == rowClass && sub.GetSkinDescriptor()) {
                dialog->SelectSkin(sub.GetSkinDescriptor()->GetSkinName());
                break;
            }
        }
    }
    StringArray siblings;
    for (uint32_t i = 0; i < descriptor->GetSubControlCount(); ++i)
        siblings.Add(descriptor->GetSubControl(i)->GetName());
    dialog->SetSiblingNames(siblings);
    if (dialog->DoModal() != 1)
        return;
    WideString className, name, skinName;
    if (dialog->GetControlInfo(className, name) < 0)
        return;
    dialog->GetSkinName(skinName);
    const RCPtr<LSkinDescriptor> skin =
        LAddEditControlDlg::MakeChildSkinOrExplain(className, name, skinName, edit ? u"Edit Control" : u"Add Control");
    if (!skin)
        return;
    // Tested before the descriptor is touched, so a refused child leaves it unchanged. Without an
    // application object the refusal has no message.
    if (const WideString refusal = WhyChildWouldContainItsParent(*descriptor, className, skin); !refusal.IsEmpty()) {
        if (App() != nullptr)
            App()->ShowMessageBox(refusal, edit ? u"Edit Control" : u"Add Control", 0x10, this);
        return;
    }

    if (!edit) {
        RCPtr<LControlDescriptor> child =
            LControlDescriptor::Create(className, name, descriptor->GetClassName(), parentSkin->GetSkinName());
        int32_t layoutOrder = 0, tabStop = 0, zOrder = 0;
        // The new child comes one above the highest of each order: if the highest z-order is 5,
        // layout order 3 and tab stop 7, it gets 6, 4 and 8.
        parentSkin->GetMaxOrders(layoutOrder, tabStop, zOrder);
        RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
        layout->zOrder = zOrder + 1;
        layout->lOrder = layoutOrder + 1;
        layout->tabStop = tabStop + 1;
        // Layout and skin are set before the child joins the descriptor, so it is complete when
        // others first see it.
        child->SetLayout(layout);
        child->SetSkinDescriptor(skin);
        descriptor->AddSubControl(child);
    } else {
        // Searched under the old name, because the dialog may have returned a new one. If the
        // child has disappeared meanwhile, nothing is changed.
        const int32_t index = parentSkin->FindSubControl(rowName);
        if (index < 0)
            return;
        RCPtr<LControlDescriptor> taken;
        // The child is taken out, changed while it stands alone, and put back. Listeners are told
        // once while it is out and again after it has returned.
        descriptor->RemoveSubControl(static_cast<uint32_t>(index), taken);
        SendValueChange();
        taken->SetClassName(className);
        taken->SetName(name);
        // Only class, name and skin are replaced; the child's layout, and with it the three
        // orders, is left as it was.
        taken->SetSkinDescriptor(skin);
        descriptor->AddSubControl(taken);
    }
    SendValueChange();
    SetControlDescriptor(descriptor);
}

// Serves right clicks on an item and on the list itself.
NHRESULT LControlEditStringPropertyPanel::OnItemRightClick(const NotificationDistributorRCPtr&,
                                                           const ConstNotificationRCPtr& notification)
{
    RCPtr<LControl> self(this);
    // The clicked row is selected before the menu opens, because OnContextMenuItem acts on the
    // selected row. When the notification carries no cell, the selection stays.
    if (const auto* cell = notification ? dynamic_cast<const LMultiColumnCell*>(notification->GetParameter().Get()) : nullptr)
        SelectRow(cell->GetValue());
    ShowContextMenu(GetContextMenu());
    return 1;
}

// All the menu's commands arrive here, but only kGotoChild is acted on.
NHRESULT LControlEditStringPropertyPanel::OnContextMenuItem(const NotificationDistributorRCPtr&,
                                                            const ConstNotificationRCPtr& notification)
{
    const auto* param = notification ? dynamic_cast<const LMenuActivationParam*>(notification->GetParameter().Get()) : nullptr;
    // The index comes with the notification, so it is checked against the menu before the item is
    // read.
    if (param == nullptr || !param->menu || param->index < 0 || static_cast<uint32_t>(param->index) >= param->menu->GetItemCount())
        return 1;
    if (!(param->menu->GetItem(static_cast<uint32_t>(param->index))->notificationId == WideString(kGotoChild)))
        return 1;
    const int32_t row = list_ ? list_->GetSelectedIndex() : -1;
    if (row < 0)
        return 1;
    RCPtr<LControl> self(this);
    const WideString name = list_->GetItemText(kNameColumn, static_cast<uint32_t>(row));
    // The child opens only when the panel sits in an LControlEditDlg; in another top-level window
    // the command does nothing.
    if (RCPtr<LControlEditDlg> editor = RCPtr<LControlEditDlg>(dynamic_cast<LControlEditDlg*>(GetTopLevelControl().Get())))
        editor->OpenChildEditor(name);
    return 1;
}

// --- shared ------------------------------------------------------------------------------------

void LControlEditStringPropertyPanel::RemoveSelected()
{
    // Serves the string table and the create parameters; children go through RemoveSelectedChild.
    // A valid row also shows that list_ is set, which the code below relies on.
    const int32_t row = list_ ? list_->GetSelectedIndex() : -1;
    if (row < 0 || App() == nullptr)
        return;
    const WideString id = list_->GetItemText(0, static_cast<uint32_t>(row));
    const bool strings = role_ == kStringTable;
    const WideString text = WideString(strings ? u"Are you sure you want to remove String ID: "
                                               : u"Are you sure you want to remove Create Param ID: ") + id;
    if (App()->ShowMessageBox(text, strings ? u"Remove String Table Entry" : u"Remove Create Param Entry",
                              kMessageBoxYesNo, this) != kAnswerYes)
        return;
    // The row index now names the entry after the removed one. If the last of five rows went, row
    // 4 is no longer below the count of 4 and row 3 is taken; an empty list gives -1, which
    // SelectRow ignores.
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
        // Needed because the removed id can no longer be found by FillStrings, which then falls
        // back to the first row.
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
    // FillCreateParams starts again at the first row, so the selection is moved back near the
    // removed one before listeners are told.
    selectNear();
    SendValueChange();
    FillCreateParams();
}

// Sends a click to the method for the panel's role.
NHRESULT LControlEditStringPropertyPanel::OnButtonClick(const NotificationDistributorRCPtr& sender,
                                                        const ConstNotificationRCPtr&)
{
    RCPtr<LControl> self(this);
    const LNotificationDistributor* source = sender.Get();
    // Testing the member first keeps a missing button from matching a null sender.
    const bool add = addButton_ && source == static_cast<const LNotificationDistributor*>(addButton_.Get());
    const bool edit = editButton_ && source == static_cast<const LNotificationDistributor*>(editButton_.Get());
    const bool remove = removeButton_ && source == static_cast<const LNotificationDistributor*>(removeButton_.Get());
    if (remove && role_ == kChildren)
        RemoveSelectedChild();
    else if ((add || edit) && role_ == kChildren)
        AddOrEditChild(edit);
    else if (remove)
        RemoveSelected();
    else if ((add || edit) && role_ == kStringTable)
        AddOrEditString(edit);
    else if ((add || edit) && role_ == kCreateParams)
        AddOrEditCreateParam(edit);
    return 1;
}

NHRESULT LControlEditStringPropertyPanel::OnItemDoubleClick(const NotificationDistributorRCPtr&,
                                                            const ConstNotificationRCPtr&)
{
    // Goes by way of the edit button, so a double click follows the same path as a click on it.
    DesignerPages::PressForDoubleClick(editButton_);
    return 1;
}

// Stores orders edited in the children table and announces the edit; in the other roles it only
// announces it.
NHRESULT LControlEditStringPropertyPanel::OnItemEdited(const NotificationDistributorRCPtr&,
                                                       const ConstNotificationRCPtr& notification)
{
    // Edits reported while the rows are being rebuilt come from the code, not the user.
    if (busy_)
        return 1;
    RCPtr<LControl> self(this);
    const auto* cell = notification ? dynamic_cast<const LMultiColumnCell*>(notification->GetParameter().Get()) : nullptr;
    if (role_ == kChildren && cell != nullptr && list_ && controlDescriptor_ && cell->GetValue() >= 0 &&
        cell->GetValue() < list_->GetItemCount()) {
        const auto row = static_cast<uint32_t>(cell->GetValue());
        // All three orders of the row are written, not just the edited one, with the child
        // identified by name. Text without leading digits counts as 0, so an emptied cell stores
        // 0.
        controlDescriptor_->SetSubControlOrders(list_->GetItemText(kNameColumn, row),
                                                LeadingInteger(list_->GetItemText(kZOrderColumn, row)),
                                                LeadingInteger(list_->GetItemText(kZOrderColumn + 1, row)),
                                                LeadingInteger(list_->GetItemText(kTabStopColumn, row)));
    }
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
    DesignerPages::SendValueChange(*this);
}

// Edit and remove need a selected row, and a missing list counts as no selection. The add button
// is left alone, since it needs no row.
void LControlEditStringPropertyPanel::UpdateButtons()
{
    const bool selected = list_ && list_->GetSelectedIndex() >= 0;
    if (editButton_)
        editButton_->SetEnabled(selected);
    if (removeButton_)
        removeButton_->SetEnabled(selected);
}

// Indexes outside the list are ignored, so callers can pass the -1 of a failed search or of an
// empty list.
void LControlEditStringPropertyPanel::SelectRow(int32_t row)
{
    if (list_ && row >= 0 && row < list_->GetItemCount())
        list_->SelectRange(static_cast<uint32_t>(row), -1, true);
}

// Hands over the panel's own handler table together with LPanel as the base. The table is null
// before Initialize and again after ReleaseInternalReferences.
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

// Drops the data first, then the controls and the handler table, and calls the base class last.
// Methods that test these members find null afterwards and do nothing with them.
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
