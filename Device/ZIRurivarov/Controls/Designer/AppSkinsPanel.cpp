/*
 * Fills a multi-column list with the skins of an application descriptor and lets four buttons and
 * a double click act on the selected row. List rows and descriptor skins share one index, so a
 * selected row leads straight to its skin, and a change on one side has to be matched on the
 * other. Initialize finds the children and registers the handlers; SetApplicationDescriptor then
 * supplies the skins, and runs again after an add or a rename to rebuild the rows. While
 * refilling_ is set, selection changes update the buttons but are not passed on to the owner.
 */
#include "Device/ZIRurivarov/Controls/Designer/AppSkinsPanel.h"

#include "Device/ZIRurivarov/Application/FrameworkApp.h"
#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/Controls/Designer/AddEditAppSkinDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/AppEditDlg.h"
#include "Device/ZIRurivarov/Controls/ListItems.h"
#include "Device/ZIRurivarov/Controls/Designer/PageSupport.h"
#include "Device/ZIRurivarov/Controls/Designer/DesignerDialogs.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"

namespace HY {

namespace {

// Puts a dot before each qualifier: "a" and "b" give ".a.b", and a name without qualifiers gives
// an empty text.
WideString SuffixText(const AppSkinName& name)
{
    WideString text;
    for (const WideString& suffix : name.qualifiers)
        text.Append(WideString(u".")).Append(suffix);
    return text;
}

// Without an application the result is -1, which matches no row, so no row is then treated as the
// running skin.
int32_t CurrentSkinIndex()
{
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    return app != nullptr ? app->GetCurrentSkinIndex() : -1;
}

} // namespace

LAppSkinsPanel::LAppSkinsPanel(const RCPtr<LControl>& parent, const WideString& name) : LPanel(parent, name) {}

int32_t LAppSkinsPanel::Initialize()
{
    const int32_t result = LPanel::Initialize();
    if (result < 0)
        return result;
    // Keeps the panel alive until the method returns, even if a call made here drops the other
    // references to it.
    RCPtr<LControl> self(this);
    handlers_ = RCPtr<LNotificationHandler<LAppSkinsPanel>>(new LNotificationHandler<LAppSkinsPanel>(this));
    refilling_ = true;
    try {
        list_ = DesignerPages::ChildAs<LMultiColumnListBox>(*this, u"multiColumnListBox");
        addButton_ = DesignerPages::ChildAs<LButton>(*this, u"buttonAddSkin");
        editButton_ = DesignerPages::ChildAs<LButton>(*this, u"buttonEditSkin");
        removeButton_ = DesignerPages::ChildAs<LButton>(*this, u"buttonRemoveSkin");
        loadButton_ = DesignerPages::ChildAs<LButton>(*this, u"buttonLoadSelectedSkin");
        if (list_) {
            list_->SetColumnHeaderText(0, u"Skin Name");
            list_->SetColumnHeaderText(1, u"Skin Suffixes");
        }
        // One handler serves all four buttons and tells them apart by the sender.
        for (const RCPtr<LButton>& button : {addButton_, editButton_, removeButton_, loadButton_})
            handlers_->RegisterForNotification(&LAppSkinsPanel::OnButtonClick, NotificationDistributorRCPtr(button.Get()),
                                               u"NID_LEFT_CLICK");
        handlers_->RegisterForNotification(&LAppSkinsPanel::OnSelectionChange, NotificationDistributorRCPtr(list_.Get()),
                                           u"NID_SELECTION_CHANGE");
        handlers_->RegisterForNotification(&LAppSkinsPanel::OnItemDoubleClick, NotificationDistributorRCPtr(list_.Get()),
                                           DesignerPages::kItemDoubleClicked);
    } catch (const std::runtime_error&) {
        // Has to be cleared on this path too: left set, it would stop later selection changes from
        // reaching the owner.
        refilling_ = false;
        return E_FAIL;
    }
    refilling_ = false;
    return 0;
}

NHRESULT LAppSkinsPanel::HandleNotification(const NotificationDistributorRCPtr& sender,
                                            const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LPanel>(*this, handlers_, sender, notification);
}

HRESULT LAppSkinsPanel::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id)
{
    return RemoveFromOwnTable<LPanel>(*this, handlers_, distributor, id);
}

HRESULT LAppSkinsPanel::ReleaseInternalReferences()
{
    // From here on GetSelectedSkin returns empty and RemoveSkin returns E_FAIL, as both test the
    // descriptor first.
    descriptor_ = nullptr;
    return LPanel::ReleaseInternalReferences();
}

void LAppSkinsPanel::Notify(const char16_t* id, const ConstRCPtr<LRefCountedObject>& parameter)
{
    ConstNotificationRCPtr notification;
    LNotification::Create(notification, id, parameter);
    SendNotification(notification);
}

HRESULT LAppSkinsPanel::SetApplicationDescriptor(const RCPtr<LApplicationDescriptor>& descriptor)
{
    RCPtr<LControl> self(this);
    // Set before the list is emptied, because removing and selecting rows can raise selection
    // changes while the rows are only half built.
    refilling_ = true;
    descriptor_ = descriptor;
    if (list_) {
        list_->RemoveAllItems();
        const int32_t current = CurrentSkinIndex();
        // A null descriptor counts as one without skins, so passing null simply empties the list.
        const uint32_t count = descriptor_ ? descriptor_->GetSkins().GetCount() : 0;
        for (uint32_t i = 0; i < count; ++i) {
            const RCPtr<LAppSkin>& skin = descriptor_->GetSkins().GetAt(i);
            RCPtrArray<LTaggableObject> row;
            RCPtr<LTaggableObject> suffixes;
            // The first cell is the skin object itself; only the suffixes need a string item made
            // for them.
            row.Add(RCPtr<LTaggableObject>(skin.Get()));
            row.Add(CreateStringItem(suffixes, SuffixText(skin->GetName())));
            list_->InsertRow(i, row);
            list_->SetItemAlternate(i, static_cast<int32_t>(i) == current);
        }
        if (count == 0) {
            for (const RCPtr<LButton>& button : {editButton_, removeButton_})
                if (button)
                    button->SetEnabled(false);
        } else if (current >= 0 && static_cast<uint32_t>(current) < count) {
            list_->SelectRange(static_cast<uint32_t>(current), -1, true);
        }
    }
    refilling_ = false;
    // The buttons follow the selection now made, even when it did not change.
    OnSelectionChange(nullptr, nullptr);
    return 0;
}

int32_t LAppSkinsPanel::GetSelectedIndex() const
{
    return list_ ? list_->GetSelectedIndex() : -1;
}

// Tests the row against the descriptor's count as well, so a row without a matching skin gives an
// empty reference instead of an access past the end.
RCPtr<LAppSkin> LAppSkinsPanel::GetSelectedSkin() const
{
    const int32_t row = GetSelectedIndex();
    if (!descriptor_ || row < 0 || static_cast<uint32_t>(row) >= descriptor_->GetSkins().GetCount())
        return nullptr;
    return descriptor_->GetSkins().GetAt(static_cast<uint32_t>(row));
}

const AppSkinName& LAppSkinsPanel::GetSelectedSkinName() const
{
    // Allocated once and never deleted, so the returned reference stays valid even while the
    // process shuts down.
    static const AppSkinName& none = *new AppSkinName;
    const RCPtr<LAppSkin> skin = GetSelectedSkin();
    return skin ? skin->GetName() : none;
}

void LAppSkinsPanel::SelectRow(int32_t row)
{
    if (list_ && row >= 0)
        list_->SelectRange(static_cast<uint32_t>(row), -1, true);
}

// Also called directly by SetApplicationDescriptor with a null notification, in which case only
// the buttons are brought up to date. Without a selected row it returns before anything is sent to
// the owner.
NHRESULT LAppSkinsPanel::OnSelectionChange(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification)
{
    const int32_t row = GetSelectedIndex();
    if (row < 0) {
        for (const RCPtr<LButton>& button : {editButton_, removeButton_, loadButton_})
            if (button)
                button->SetEnabled(false);
        return 0;
    }
    if (!refilling_ && notification)
        Notify(u"NID_SELECTION_CHANGE", notification->GetParameter());
    // list_ needs no test here, since GetSelectedIndex gives -1 without a list. The designer's
    // skin is known by its first column's text, the running one by its index. With skin 2 running,
    // row 2 can be loaded again but not edited or removed; the designer's row allows none of the
    // three.
    const bool designer = list_->GetItemText(0, static_cast<uint32_t>(row)) == WideString(LAppEditDlg::kDesignerSkinName);
    const bool running = row == CurrentSkinIndex();
    if (editButton_)
        editButton_->SetEnabled(!running && !designer);
    if (removeButton_)
        removeButton_->SetEnabled(!running && !designer);
    if (loadButton_)
        loadButton_->SetEnabled(!designer);
    return 0;
}

NHRESULT LAppSkinsPanel::OnItemDoubleClick(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    DesignerPages::PressForDoubleClick(editButton_);
    return 1;
}

NHRESULT LAppSkinsPanel::OnButtonClick(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr&)
{
    // The actions below open modal dialogs and send notifications, during which the owner may let
    // go of the panel.
    RCPtr<LControl> self(this);
    const LNotificationDistributor* button = sender.Get();
    // Testing each button for null first keeps a null sender from matching a button that is
    // missing.
    if (addButton_ && button == addButton_.Get())
        AddOrEditSkin(false);
    else if (editButton_ && button == editButton_.Get())
        AddOrEditSkin(true);
    else if (removeButton_ && button == removeButton_.Get())
        AskAndRemoveSelectedSkin();
    else if (loadButton_ && button == loadButton_.Get())
        LoadSelectedSkin();
    return 1;
}

void LAppSkinsPanel::LoadSelectedSkin()
{
    const int32_t row = GetSelectedIndex();
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    if (row < 0 || app == nullptr || !list_)
        return;
    app->SetSkin(row);
    // Goes through all rows, not just the new one, so that the mark on the previously running skin
    // is taken away.
    for (int32_t i = 0; i < list_->GetItemCount(); ++i)
        list_->SetItemAlternate(static_cast<uint32_t>(i), i == row);
    Notify(u"NID_VALUE_CHANGE");
}

void LAppSkinsPanel::AskAndRemoveSelectedSkin()
{
    const RCPtr<LAppSkin> skin = GetSelectedSkin();
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    if (!skin || app == nullptr)
        return;
    const WideString text =
        WideString::Format(u"Are you sure you want to remove Skin: %s", skin->GetName().GetDisplayText().GetBuffer());
    // The index is read after the box has closed; RemoveSkin checks it again and refuses -1.
    if (app->MessageBox(text, u"Remove Skin", 4, this) == 6)
        RemoveSkin(GetSelectedIndex());
}

HRESULT LAppSkinsPanel::RemoveSkin(int32_t index)
{
    if (!descriptor_ || index < 0 || static_cast<uint32_t>(index) >= descriptor_->GetSkins().GetCount() ||
        descriptor_->GetSkins().GetCount() == 1)
        return E_FAIL;
    RCPtr<LControl> self(this);
    const int32_t current = CurrentSkinIndex();
    RCPtr<LAppSkin> removed;
    descriptor_->GetSkins().RemoveItem(static_cast<uint32_t>(index), removed);
    if (list_)
        list_->RemoveRow(static_cast<uint32_t>(index));
    // Selects the row above the removed one, or the new first row: removing 2 selects 1, removing
    // 0 selects 0. At least one row is left, as the last skin is refused above.
    SelectRow(index > 0 ? index - 1 : 0);
    // Both indices are in the numbering from before the removal. With skin 3 running, removing 1
    // stores 2 in the control factory and in the user settings, while removing 4 changes neither.
    if (index < current) {
        LFrameworkApp* app = LFrameworkApp::GetApplication();
        if (app != nullptr && app->GetControlFactory())
            app->GetControlFactory()->SetCurrentSkinIndex(current - 1);
        if (app != nullptr) {
            if (const IniFileHandle file = app->GetSettingsFile(LFrameworkApp::kUserSettingsFile))
                app->GetSettingsManager().SetInt(file, u"CurrentSkinIndex", current - 1);
        }
    }
    Notify(u"NID_VALUE_CHANGE");
    return 0;
}

void LAppSkinsPanel::AddOrEditSkin(bool edit)
{
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    if (app == nullptr || !descriptor_)
        return;
    const int32_t row = GetSelectedIndex();
    // Adding copies the selected skin: without one there is nothing to copy.
    if (row < 0)
        return;
    const RCPtr<LAddEditAppSkinDlg> dialog = Designer::CreateDesignerDialogAs<LAddEditAppSkinDlg>(u"dialogAddEditSkin");
    if (!dialog)
        return;
    std::vector<AppSkinName> names;
    for (uint32_t i = 0; i < descriptor_->GetSkins().GetCount(); ++i)
        names.push_back(descriptor_->GetSkins().GetAt(i)->GetName());
    // The second argument is the row being renamed, or -1 when a skin is added and no existing
    // name is being edited.
    dialog->SetSkinNames(names, edit ? row : -1);
    if (dialog->DoModal() != 1)
        return;
    AppSkinName name;
    if (dialog->GetSkinName(name) < 0)
        return;
    // Fetched only after the dialog has closed, so it is the skin selected at that moment, or
    // empty if there is none.
    RCPtr<LAppSkin> skin = GetSelectedSkin();
    if (!skin)
        return;
    if (edit) {
        skin->SetName(name);
    } else {
        const RCPtr<LAppSkin> source = skin;
        skin = LAppSkin::Create(AppSkinName(), nullptr, nullptr, RCPtrArray<LControlDescriptor>());
        skin->CopyFrom(*source);
        // Comes after CopyFrom, so that the new name stands whatever the copy brought along.
        skin->SetName(name);
        descriptor_->GetSkins().Add(skin);
    }
    // The rebuild selects the running skin's row, not the one just added or renamed, so the
    // changed skin goes to the owner as the notification's parameter.
    SetApplicationDescriptor(descriptor_);
    Notify(u"NID_VALUE_CHANGE", ConstRCPtr<LRefCountedObject>(skin.Get()));
}

} // namespace HY
