// The designer's small rename dialog ("dialogRenameSkin"): asks for a new name of a look, part,
// non-client list, control class or skin, refuses a name already in use (any letter case) by
// keeping OK disabled, and for a skin also offers rename, branch, or branch and revert the
// others. It only collects the answer; its caller does the renaming.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/Controls/Button.h"
#include "Device/ZIRurivarov/Controls/Dialog.h"
#include "Device/ZIRurivarov/Controls/TextBox.h"

namespace HY {

class LRenameSkinDlg : public LDialog {
public:
    // How a skin rename applies: the branch button wins over branch-and-revert.
    enum Mode : int32_t { kRenameAllInstances = 0, kBranchToNewSkin = 1, kBranchAndRevertAllOthers = 2 };

    explicit LRenameSkinDlg(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    // The "Rename ..." command of a page's name box menu: when the notification is that menu's
    // "NID_RENAME_COMPONENT" item, runs this dialog modally for the kind and the current name
    // and gives the new name the user confirmed. False, changing nothing, for another item, a
    // cancel, or a new name that is empty or begins with "*".
    static bool AskComponentRename(const ConstNotificationRCPtr& notification, const WideString& kind,
                                   const WideString& currentName, const StringArray& namesInUse, WideString& newName);

    // Hides the option buttons, keeps the kind ("Visual Part") for the title and the names in use,
    // and shows the current name.
    void Setup(const WideString& kind, const WideString& currentName, const StringArray& namesInUse);
    // Shows or hides the three skin options.
    void ShowBranchOptions(bool show);
    // The typed name, even when refused; E_FAIL when it is in use, else 0.
    HRESULT GetNewName(WideString& newName) const;
    // The mode always; the name only when it is not in use (E_FAIL then), else 0.
    HRESULT GetNewNameAndMode(WideString& newName, int32_t& mode) const;
    // The first name in use equal to name without regard to case, or -1.
    int32_t FindName(const WideString& name) const;
    // "Rename/Branch Skin" while the branch option shows, else "Rename " and the kind.
    WideString GetTitle() const;

    // --- LDialog ----------------------------------------------------------------------------
    // The title is brought up to date before the dialog shows.
    int32_t RunModal() override;
    int32_t Initialize() override;
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    HRESULT ReleaseInternalReferences() override;
    // Attaching the tree to a window (or activating it) sets the title.
    void RegisterIdleRequests() override;

private:
    NHRESULT OnNewNameChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    void UpdateTitle();

    RCPtr<LNotificationHandler<LRenameSkinDlg>> handlers_;
    RCPtr<LTextBox> currentName_;
    RCPtr<LTextBox> newName_;
    RCPtr<LButton> renameAll_;
    RCPtr<LButton> branch_;
    RCPtr<LButton> branchAndRevert_;
    RCPtr<LButton> ok_;
    WideString kind_;
    StringArray namesInUse_;
};

} // namespace HY
