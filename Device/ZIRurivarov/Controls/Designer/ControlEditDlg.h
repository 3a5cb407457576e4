// The designer's control editor ("dialogControlEditor"): a top-level window that edits a working
// copy of one control descriptor while the program shows the result. Editors are keyed by the
// descriptor they edit (class, skin and control name): opening a key that is open brings that
// window forward. An edit in a page is written into the working copy, applied to the running
// control and committed to the application's descriptors, and the other open editors reload;
// closing with unsaved edits asks to export them. Also the fonts a control inherits, the
// go-to-child menu that mirrors the descriptor's sub-controls, and the skin, look and class
// commands.
#pragma once

#include <vector>

#include "Device/ZIRurivarov/Controls/Button.h"
#include "Device/ZIRurivarov/Controls/ComboBox.h"
#include "Device/ZIRurivarov/Controls/Dialog.h"
#include "Device/ZIRurivarov/Controls/Label.h"
#include "Device/ZIRurivarov/Controls/ScrollView.h"
#include "Device/ZIRurivarov/Controls/TabControl.h"
#include "Device/ZIRurivarov/Controls/TextBox.h"
#include "Device/ZIRurivarov/Skin/ControlDescriptor.h"
#include "Device/ZIRurivarov/Skin/CreateParamTable.h"
#include "Device/ZIRurivarov/Skin/FontDescriptor.h"
#include "Device/ZIRurivarov/Skin/LookDescriptor.h"
#include "Device/ZIRurivarov/Skin/MenuDescriptor.h"
#include "Device/ZIRurivarov/StringTable/StringTable.h"

namespace HY {

class LControlEditDlg : public LDialog {
public:
    explicit LControlEditDlg(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});
    ~LControlEditDlg() override;

    // --- the open editors -----------------------------------------------------------------------
    // "ROOT|" for a class-less skin, else the skin's class; then its skin name, "|" and the
    // control name. Empty for no descriptor.
    static WideString MakeEditorKey(const RCPtr<LControlDescriptor>& descriptor);
    // Shows the editor of the descriptor's key, made (and loaded from descriptor, with path as
    // its control path) when none is open. Empty for no descriptor or when no editor is made.
    static RCPtr<LControlEditDlg> OpenEditor(const RCPtr<LControlDescriptor>& descriptor, const StringArray& path);
    // Brings the editor of the running control to the top, made for it when none is open.
    static RCPtr<LControlEditDlg> OpenEditorForControl(const RCPtr<LControl>& control);
    // The first open editor named with the key of the control's descriptor; empty for none.
    static RCPtr<LControlEditDlg> FindEditorForControl(const RCPtr<LControl>& control);
    // Closes the editors, the last opened first. False, with the ones before it left open, at
    // an editor that has a modal dialog running over it (brought to the top) or refuses to close.
    static bool CloseAllEditors();
    static bool AreEditorsOpen();
    // The skins branched outside any control stay on offer in the skin lists while the program
    // runs. This lets them go, for a process that runs one application after another (the
    // tests), so that the next begins without them.
    static void ReleaseBranchedSkins();
    // The open editors in the order they were opened.
    static const RCPtrArray<LControlEditDlg>& GetOpenEditors();

    // --- where a control sits -------------------------------------------------------------------
    // The display text of the application skin of the control's top-level ancestor, then the
    // names of its ancestors from the top down (not its own).
    static void ComputeControlPath(const RCPtr<LControl>& control, StringArray& path);
    // Appends an item per sub-control of descriptor ("NID_MENU_GOTO_CHILD"), each holding the
    // items of its own sub-controls.
    static void AddChildrenToMenu(const RCPtr<LMenuDescriptor>& menu, const RCPtr<LControlDescriptor>& descriptor);
    // Opens the editor of the child of that name of the edited control (or descriptor).
    RCPtr<LControlEditDlg> OpenChildEditor(const WideString& name);
    // Opens the editor of the control that a go-to-child menu item names.
    RCPtr<LControlEditDlg> OpenEditorForMenuItem(const RCPtr<LMenuItemDescriptor>& item);

    // --- fonts ----------------------------------------------------------------------------------
    // The application's default font over which the path's skin font applies (defaultFont), and
    // the fonts of the path's controls over that (parentFont). Outputs unchanged when no
    // application skin has path[0] as its display text.
    static void GetInheritedFontsFromPath(const StringArray& path, RCPtr<LFontDescriptor>& parentFont,
                                          RCPtr<LFontDescriptor>& defaultFont);
    // The family, size and style of the control's font; the rest unset.
    static RCPtr<LFontDescriptor> CreateFontDescriptorFromControl(const LControl& control);
    void GetInheritedFonts(RCPtr<LFontDescriptor>& parentFont, RCPtr<LFontDescriptor>& defaultFont) const;
    RCPtr<LFontDescriptor> GetEffectiveFont() const;

    // --- pages ------------------------------------------------------------------------------------
    // Refills the look-list page from the working descriptor. 0.
    HRESULT UpdateLookListPage();
    // Fills the pages from a working copy of the descriptor that the descriptor's parent skin
    // holds under its name (the application's own, not the one passed). E_FAIL for none, or
    // when the parent skin has no such entry (nothing changes then).
    HRESULT LoadFromDescriptor(const RCPtr<LControlDescriptor>& descriptor);
    // Remembers the running control and names it in the info label. E_FAIL for none.
    HRESULT SetEditedControl(const RCPtr<LControl>& control);

    // --- update, reskin, reload -------------------------------------------------------------
    static constexpr const char16_t* kUpdateAndReskin = u"NID_CONTROL_EDIT_DLG_UPDATE_AND_RESKIN_REQ";
    static constexpr const char16_t* kUpdateReskinAndReload = u"NID_CONTROL_EDIT_DLG_UPDATE_RESKIN_AND_RELOAD_REQ";
    static constexpr const char16_t* kDescriptorUpdated = u"NID_CONTROL_EDIT_DLG_DESCRIPTOR_UPDATED";
    static constexpr const char16_t* kNoRuntimeControl = u"<No Runtime Control Being Edited>";
    // Writes the pages into the working descriptor, applies it to the running control (or
    // only to the application's descriptors) and tells the other editors; with reload the
    // pages are filled again. Passes through no distributor. 0.
    int32_t RequestUpdate(bool reload);
    // The working descriptor's look list and definition given to every other registered
    // descriptor of its skin and identity (this editor's two copies left out); how many
    // descriptors of the identity took it.
    int32_t CommitToApplication();
    // The working descriptor becomes the saved state; the title loses its unsaved mark.
    void TakeSnapshot();
    // "(*N) " while the working descriptor differs from the saved state, then the skin
    // ("class:skin", or "ROOT"), the control class and the control name. The OS window's
    // answer (E_FAIL without a window).
    HRESULT UpdateTitle(uint32_t count);
    bool HasUnsavedEdits() const;

    // --- closing with unsaved edits -----------------------------------------------------------
    static constexpr const char16_t* kSaveQuestionStart = u"There are have been edits to this controls: ";
    static constexpr const char16_t* kSaveQuestionEnd = u"Would you like to save the Skin file ? ";
    static constexpr const char16_t* kSaveCaption = u"Save Changes ";
    // The keys of editors closed with unsaved edits since the last export, in closing order.
    static const StringArray& GetPendingEditNames();
    static bool HasPendingEdits();
    // The unsaved work of one of the designer's editors (what, as the end of the program would
    // name it: "control KEY", "application \"NAME\""; empty: none), kept with the window system,
    // which names it should the session end a program too busy to end in order.
    static void NoteUnsavedWork(const void* editor, const WideString& what);
    // Copies the text record into every entry of the list: as its text override only
    // (fromOverride), else into a new pooled look made of the entry's effective client part and
    // non-client list with that text, the entry's overrides kept.
    static void CopyTextToAllLooks(const RCPtr<LLookDescriptorList>& looks, const ConstRCPtr<LLookTextDescriptor>& text,
                                   bool fromOverride);

    const RCPtr<LControlDescriptor>& GetWorkingDescriptor() const { return descriptor_; }
    const RCPtr<LControlDescriptor>& GetSavedDescriptor() const { return savedDescriptor_; }
    const StringArray& GetChildNames() const { return childNames_; }
    const RCPtr<LControl>& GetEditedControl() const { return editedControl_; }
    const StringArray& GetControlPath() const { return controlPath_; }

    // --- LDialog ----------------------------------------------------------------------------
    int32_t Initialize() override;
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    // Go to child is enabled exactly while the working descriptor has sub-controls.
    HRESULT UpdateMenuItem(const RCPtr<LMenuDescriptor>& menu, uint32_t index, const WideString& command,
                           LMenuItemInfo& info) override;
    void OnClosed() override;
    HRESULT ReleaseInternalReferences() override;

private:
    // A new editor window of the designer skin, shown and brought to the top, named key and
    // listed as open; empty when none is made.
    static RCPtr<LControlEditDlg> CreateEditorWindow(const WideString& key);
    // Removes this editor from the open list (its internal reference with it); false when it
    // was not there.
    bool LeaveOpenEditors();
    // The default font of the application as a font description.
    static RCPtr<LFontDescriptor> GetApplicationDefaultFont();
    // The menu commands arrive at the editor's root window.
    void RegisterMenuHandlers();
    // The running control's class, or the text that says there is none.
    WideString RunningClassText() const;
    void SetInfoLabel(const WideString& controlName, const WideString& controlClass, const WideString& runningClass);
    void FillChildNamesAndMenu();
    void ReskinRunningControl(uint32_t& count);
    // The dialog of the designer skin, released (closed) when done.
    template <class T>
    RCPtr<T> CreateCommandDialog(const char16_t* name);

    NHRESULT OnUpdateRequest(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnDialogClosing(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnAppEditsExported(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnPageValueChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnLookTabSelected(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnPageCommand(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnRenameLook(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnMenuGoto(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnMenuFileExport(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    // The text record of the sending look page into every look of the working look list.
    NHRESULT OnCopyTextDescriptor(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    // The entry in both look pages: its pooled look in the first, its overrides in the second.
    void ShowLook(const RCPtr<LLookDescriptor>& entry);
    // A new entry of the first page's look with the second page's overrides; empty while the
    // first page shows no look.
    RCPtr<LLookDescriptor> GetShownLook() const;
    void ChangeSkin();
    void EditLookList();
    void ShowSelectedLook();
    void RenameOrBranchSkin();
    void RenameClass();

    RCPtr<LNotificationHandler<LControlEditDlg>> handlers_;
    RCPtr<LControl> editedControl_;
    RCPtr<LControlDescriptor> savedDescriptor_;
    RCPtr<LControlDescriptor> descriptor_;
    StringArray childNames_;
    RCPtr<LControl> mainMenu_;
    RCPtr<LTabControl> tabControl_;
    RCPtr<LScrollView> pageClass_, pageLayout_, pageLookList_;
    RCPtr<LButton> buttonClipToParent_, buttonIsVisible_, buttonIsEnabled_, buttonIsScaled_;
    // The pages of the designer's panel classes, held as the controls their slots create.
    RCPtr<LControl> fontPanel_;
    RCPtr<LControl> xMaxSize_, xMinSize_, xPosition_, xSize_, yMaxSize_, yMinSize_, yPosition_, ySize_;
    RCPtr<LTextBox> textBoxClassName_;
    RCPtr<LButton> renameClassButton_;
    RCPtr<LControl> createParamsPanel_, stringsPanel_, childrenPanel_;
    RCPtr<LStringTable> stringTable_;
    RCPtr<LCreateParamTable> createParams_;
    RCPtr<LLabel> labelNumLooks_;
    RCPtr<LComboBox> comboTextBoxSkin_;
    RCPtr<LComboBox> comboShowActiveSuffixes_;
    RCPtr<LButton> buttonIsExternalFile_;
    RCPtr<LControl> panelAddRemoveSelectLook_;
    RCPtr<LButton> buttonEditLookList_;
    RCPtr<LButton> buttonRenameSkin_;
    RCPtr<LComboBox> comboSelectedLook_;
    RCPtr<LComboBox> comboLookName_;
    RCPtr<LTabControl> lookTabControl_;
    RCPtr<LControl> originalLookPanel_, overrideLookPanel_;
    RCPtr<LLabel> infoLabel_;
    // The snapshot's sub-controls as they were: a copy of a descriptor shares its sub-control
    // list (and the children in it), so the snapshot alone cannot tell that one was added,
    // removed, renamed or given another class.
    struct SavedChild {
        const LControlDescriptor* descriptor;
        WideString className;
        WideString name;
    };
    std::vector<SavedChild> savedChildren_;
    static std::vector<SavedChild> ChildrenOf(const RCPtr<LControlDescriptor>& descriptor);
    StringArray controlPath_;
    bool updating_ = false;
    // Its unsaved edits were named on stderr as the program ends: a second close (the session's
    // own request after one the user began) names them no more.
    bool reportedAtEnd_ = false;
    bool menuHandlersRegistered_ = false;
    bool lookMenuReceiverCounted_ = false;
};

} // namespace HY
