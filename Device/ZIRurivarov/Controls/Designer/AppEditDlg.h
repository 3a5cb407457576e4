// The designer's main window, the application editor: it edits a copy of the running program's
// application descriptor (its name, and through its pages the skins, each skin's font, string
// table and top-level controls), hands that copy to the control factory at the first change so
// that the program re-skins itself, marks the title "(*)" while the copy differs from the snapshot
// taken at opening and after each export, writes the descriptor and the generated sources on
// export, and asks about unsaved changes before it closes. At most one is open.
#pragma once

#include <vector>

#include "Device/ZIRurivarov/Application/AppEditDlgBase.h"
#include "Device/ZIRurivarov/ControlBase/ApplicationDescriptor.h"
#include "Device/ZIRurivarov/Controls/MainMenu.h"
#include "Device/ZIRurivarov/Controls/TextBox.h"

namespace HY {

class LAppChildrenPanel;
class LAppSkinsPanel;
class LControlEditStringPropertyPanel;
class LFontSelectionPanel;

class LAppEditDlg : public LAppEditDlgBase {
public:
    static constexpr const char16_t* kDesignerSkinName = u"Framework.Skinning";
    static constexpr const char16_t* kSaveQuestion =
        u"The Appplication Descriptor has unsaved changes. Would you like to save ?";
    static constexpr const char16_t* kSaveCaption = u"Save Changes";
    static constexpr const char16_t* kSaveFailedCaption = u"Export";

    explicit LAppEditDlg(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    // The open editor brought to the front, else a new one; empty when the editor's window does
    // not hold an LAppEditDlg.
    static RCPtr<LAppEditDlg> Open();
    // The skin "Framework.Skinning" of the control factory's descriptor; empty when none.
    static RCPtr<LAppSkin> GetDesignerSkin();
    // E_FAIL without an open editor, else runs its export and answers 0.
    static HRESULT ExportOpenEditor();
    // A copy whose skins are new: copied names, fonts and top-level controls, the same string
    // tables (with ownStringTables, copies of them). Empty for empty.
    static RCPtr<LApplicationDescriptor> CloneApplicationDescriptor(const RCPtr<LApplicationDescriptor>& source,
                                                                    bool ownStringTables = false);

    // Writes the descriptor through the control factory and, when that worked, the generated
    // sources; then the snapshot is taken anew. A save that fails says so in a message box and
    // keeps the snapshot, so the edits still count as unsaved. Generated files that were not
    // written are listed in a message box, and the "(*)" stays until an export writes them all.
    // The save's result.
    HRESULT ExportSkinFiles();
    // Opens (or brings to the top) the control editor of the named top-level control of the
    // selected skin; empty when the skin has no such child or no editor could be made.
    RCPtr<LControl> OpenChildEditor(const WideString& childName, bool newWindow);
    void SelectSkin(const RCPtr<LAppSkin>& skin);

    const RCPtr<LApplicationDescriptor>& GetEditedDescriptor() const { return edited_; }
    bool HasUnsavedChanges() const;
    // What the program ends without saving, one line on stderr: "Not saved, the program is
    // ending: " and what.
    static void ReportUnsavedAtEnd(const WideString& what);
    const std::vector<WideString>& GetChildNames() const { return childNames_; }

    // --- LControl / LAppEditDlgBase -------------------------------------------------------
    int32_t Initialize() override;
    void OnOpened() override;
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    HRESULT UpdateMenuItem(const RCPtr<LMenuDescriptor>& menu, uint32_t index, const WideString& command,
                           LMenuItemInfo& info) override;
    HRESULT ReleaseInternalReferences() override;

protected:
    // The control editors are closed first, each asking about its own edits; while one stays
    // open, so does this editor. Then the unsaved-changes prompt: Cancel keeps the editor; No
    // drops this editor's edits (the program runs the descriptor as it was at the last export,
    // else at opening: RestoreSaved) and closes it; Yes exports and closes it only when the
    // export saved. While the program is
    // ending nothing is asked or written: the editors close and name their edits on stderr.
    bool CanClose(int32_t result) override;

private:
    NHRESULT OnAppNameValidating(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnDescriptorValueChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnStringTableValueChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnSkinSelectionChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnChildrenValueChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnFontValueChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnMenuExportStringTables(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnMenuImportStringTables(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnMenuGotoChild(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnMenuExport(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    void RegisterMenuHandlers();
    // The go-to-child item's sub-items and the child-name list, from the skin's children.
    void FillChildMenu(const LAppSkin& skin);
    void TakeSnapshot();
    // The control factory's descriptor back to the state kept at the last snapshot (string
    // tables included), and the running skin applied again.
    void RestoreSaved();
    void UpdateTitle();
    // The application, and the skins that differ from the snapshot or are gone from it.
    WideString DescribeUnsavedChanges() const;

    RCPtr<LNotificationHandler<LAppEditDlg>> handlers_;
    RCPtr<LMainMenu> mainMenu_;
    RCPtr<LFontSelectionPanel> fontPage_;
    RCPtr<LControlEditStringPropertyPanel> stringTablePage_;
    RCPtr<LAppChildrenPanel> childrenPage_;
    RCPtr<LAppSkinsPanel> skinsPage_;
    RCPtr<LTextBox> nameBox_;
    std::vector<WideString> childNames_;
    RCPtr<LApplicationDescriptor> edited_;
    RCPtr<LApplicationDescriptor> snapshot_;
    // The descriptor as the last snapshot found it, with string tables of its own (the edited
    // copy's are edited in place and shared with the snapshot), and the skin running then.
    RCPtr<LApplicationDescriptor> saved_;
    int32_t savedSkinIndex_ = -1;
    bool selectedSkinIsRunning_ = false;
    bool stringTablesChanged_ = false;
    // The last export saved the descriptor but left generated files unwritten.
    bool generatedFilesUnwritten_ = false;
    bool updating_ = false;
    bool menuHandlersRegistered_ = false;
};

} // namespace HY
