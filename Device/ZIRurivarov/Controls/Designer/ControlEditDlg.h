// The designer's control editor ("dialogControlEditor"): a top-level window that edits a working
// copy of one control descriptor while the program shows the result. Editors are keyed by the
// descriptor they edit (class, skin and control name): opening a key that is open brings that
// window forward. Also the fonts a control inherits, and the go-to-child menu that mirrors the
// descriptor's sub-controls.
#pragma once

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
    // Takes a working copy of the descriptor (and keeps it as the saved state) and fills the
    // pages from it.
    HRESULT LoadFromDescriptor(const RCPtr<LControlDescriptor>& descriptor);
    void SetEditedControl(const RCPtr<LControl>& control) { editedControl_ = control; }

    const RCPtr<LControlDescriptor>& GetWorkingDescriptor() const { return descriptor_; }
    const RCPtr<LControl>& GetEditedControl() const { return editedControl_; }
    const StringArray& GetControlPath() const { return controlPath_; }

    // --- LDialog ----------------------------------------------------------------------------
    int32_t Initialize() override;
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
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
    StringArray controlPath_;
    bool updating_ = false;
};

} // namespace HY
