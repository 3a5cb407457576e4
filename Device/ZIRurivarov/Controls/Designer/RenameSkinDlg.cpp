/*
 * Asks for a new name in a modal window and tells the caller whether the answer can be used.
 * AskComponentRename serves a page's menu command: it checks the chosen item, creates the window
 * from the designer skin, then calls Setup, DoModal and GetNewName in that order. FindName is the
 * one test for a clash, shared by the handler that drives the OK button and by both getters. The
 * title depends on kind_ and on the branch button being shown, so several methods refresh it.
 */
#include "Device/ZIRurivarov/Controls/Designer/RenameSkinDlg.h"

#include "Device/ZIRurivarov/Application/FrameworkApp.h"
#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/Controls/Designer/PageSupport.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/Controls/PopupMenu.h"
#include "Device/ZIRurivarov/Skin/DescriptorPool.h"
#include "Device/ZIRurivarov/Skin/MenuDescriptor.h"
#include "Device/ZIRurivarov/SkinStorage/SkinFolderNames.h"

namespace HY {

using DesignerPages::ChildAs;

LRenameSkinDlg::LRenameSkinDlg(const RCPtr<LControl>& parent, const WideString& name) : LDialog(parent, name) {}

// newName is filled before the last tests are made, so it counts only when the result is true.
bool LRenameSkinDlg::AskComponentRename(const ConstNotificationRCPtr& notification, const WideString& kind,
                                        const WideString& currentName, const StringArray& namesInUse,
                                        WideString& newName)
{
    if (!notification)
        return false;
    const auto* activation = dynamic_cast<const LMenuActivationParam*>(notification->GetParameter().Get());
    // The order of the tests matters: a negative index is ruled out before the cast to unsigned,
    // and the upper bound before GetItem. For a menu with one item only index 0 passes.
    if (activation == nullptr || !activation->menu || activation->index < 0 ||
        static_cast<uint32_t>(activation->index) >= activation->menu->GetItemCount() ||
        activation->menu->GetItem(static_cast<uint32_t>(activation->index))->notificationId != DesignerPages::kRenameComponent)
        return false;
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    const RCPtr<LAppSkin> designerSkin = app != nullptr ? app->FindSkin(SkinFolderNames::FrameworkSkinName()) : nullptr;
    RCPtr<LRootWindow> window;
    LFrameworkApp::RootWindowFlags flags;
    // Without an application designerSkin is null, so the first test also keeps app from being
    // used.
    if (!designerSkin || app->CreateRootWindowForSkin(window, u"dialogRenameSkin", designerSkin, flags) < 0 || !window)
        return false;
    RCPtr<LRenameSkinDlg> dialog(dynamic_cast<LRenameSkinDlg*>(window->GetRootControl().Get()));
    if (!dialog)
        return false;
    dialog->Setup(kind, currentName, namesInUse);
    // Only 1 counts as confirmed. GetNewName then reports just a clash, which is why empty and
    // anonymous names are tested separately below.
    if (dialog->DoModal() != 1)
        return false;
    // A name in use is refused, as the dialog's OK button refuses it.
    return dialog->GetNewName(newName) >= 0 && !newName.IsEmpty() && !IsAnonymousName(newName);
}

int32_t LRenameSkinDlg::Initialize()
{
    const int32_t result = LDialog::Initialize();
    if (result < 0)
        return result;
    handlers_ = RCPtr<LNotificationHandler<LRenameSkinDlg>>(new LNotificationHandler<LRenameSkinDlg>(this));
    // The designer skin always gives the six children; a skin edited without them leaves the
    // dialog without that part rather than failing.
    currentName_ = ChildAs<LTextBox>(this, u"textBoxCurrentSkinName");
    if (currentName_)
        currentName_->SetReadOnly(true);
    newName_ = ChildAs<LTextBox>(this, u"textBoxNewSkinName");
    if (newName_)
        handlers_->RegisterForNotification(&LRenameSkinDlg::OnNewNameChange, NotificationDistributorRCPtr(newName_),
                                           u"NID_TEXTBOX_TEXT_CHANGE");
    renameAll_ = ChildAs<LButton>(this, u"buttonRenameAllInstances");
    branch_ = ChildAs<LButton>(this, u"buttonBranchToNewSkin");
    branchAndRevert_ = ChildAs<LButton>(this, u"buttonBranchAndRevertAllOthers");
    // The same mode that GetNewNameAndMode falls back to when neither branch button is on.
    if (renameAll_)
        renameAll_->SetOn(true);
    ok_ = ChildAs<LButton>(this, u"buttonOK");
    // OK stays off until OnNewNameChange sees a name that is neither empty nor in use.
    if (ok_)
        ok_->SetEnabled(false);
    return 0;
}

// Must run before the dialog is shown: the names kept here decide when OK is enabled. The title is
// set again at the end because the call in ShowBranchOptions still used the old kind.
void LRenameSkinDlg::Setup(const WideString& kind, const WideString& currentName, const StringArray& namesInUse)
{
    ShowBranchOptions(false);
    kind_ = kind;
    // Given its own list, the dialog must not clear it, as that would empty the source before the
    // copy.
    if (&namesInUse != &namesInUse_) {
        namesInUse_.Clear();
        for (uint32_t i = 0; i < namesInUse.GetCount(); ++i)
            namesInUse_.Add(namesInUse.GetAt(i));
    }
    if (currentName_)
        currentName_->SetText(currentName);
    UpdateTitle();
}

void LRenameSkinDlg::ShowBranchOptions(bool show)
{
    for (const RCPtr<LButton>& button : {renameAll_, branch_, branchAndRevert_})
        if (button)
            button->SetVisible(show);
    UpdateTitle();
}

// Letter case is ignored, so "Frame" clashes with "frame". If the list holds the current name, a
// change of case alone is refused as well.
int32_t LRenameSkinDlg::FindName(const WideString& name) const
{
    for (uint32_t i = 0; i < namesInUse_.GetCount(); ++i)
        if (namesInUse_.GetAt(i).EqualsNoCase(name))
            return static_cast<int32_t>(i);
    return -1;
}

// An empty name, or a missing text box, gives 0 unless the list holds an empty name; callers must
// test for it themselves.
HRESULT LRenameSkinDlg::GetNewName(WideString& newName) const
{
    newName = newName_ ? newName_->GetText() : WideString();
    return FindName(newName) >= 0 ? E_FAIL : 0;
}

// Leaves newName untouched on a clash, where GetNewName hands out the refused text. A missing
// button counts as off.
HRESULT LRenameSkinDlg::GetNewNameAndMode(WideString& newName, int32_t& mode) const
{
    mode = branch_ && branch_->IsOn()                       ? kBranchToNewSkin
           : branchAndRevert_ && branchAndRevert_->IsOn() ? kBranchAndRevertAllOthers
                                                          : kRenameAllInstances;
    const WideString typed = newName_ ? newName_->GetText() : WideString();
    if (FindName(typed) >= 0)
        return E_FAIL;
    newName = typed;
    return 0;
}

NHRESULT LRenameSkinDlg::OnNewNameChange(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    if (ok_ && newName_) {
        const WideString& text = newName_->GetText();
        ok_->SetEnabled(!text.IsEmpty() && FindName(text) < 0);
    }
    return 1;
}

// With the options hidden and the kind "Visual Part" this gives "Rename Visual Part".
WideString LRenameSkinDlg::GetTitle() const
{
    // The branch option counts as shown once the layout gave it room.
    if (branch_ && branch_->IsShowing(false))
        return u"Rename/Branch Skin";
    return WideString(u"Rename ") + kind_;
}

// Acts only while the dialog is the root control of a window; without a window or below a parent
// its text is left alone.
void LRenameSkinDlg::UpdateTitle()
{
    // The dialog's text is its window's title.
    if (GetRootWindow() != nullptr && GetParent() == nullptr)
        SetText(GetTitle());
}

int32_t LRenameSkinDlg::RunModal()
{
    UpdateTitle();
    return LDialog::RunModal();
}

// Being shown depends on the layout, so the title is worked out again here and in RunModal, not
// just when the options are switched.
void LRenameSkinDlg::RegisterIdleRequests()
{
    UpdateTitle();
    LDialog::RegisterIdleRequests();
}

NHRESULT LRenameSkinDlg::HandleNotification(const NotificationDistributorRCPtr& sender,
                                            const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LDialog>(*this, handlers_, sender, notification);
}

HRESULT LRenameSkinDlg::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id)
{
    return RemoveFromOwnTable<LDialog>(*this, handlers_, distributor, id);
}

// Clears the members before the base class releases its own. The other methods test the child
// pointers, so a late call finds no text box or button and does without it.
HRESULT LRenameSkinDlg::ReleaseInternalReferences()
{
    handlers_ = nullptr;
    currentName_ = nullptr;
    newName_ = nullptr;
    renameAll_ = nullptr;
    branch_ = nullptr;
    branchAndRevert_ = nullptr;
    ok_ = nullptr;
    return LDialog::ReleaseInternalReferences();
}

} // namespace HY
