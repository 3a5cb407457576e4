// The designer's own skin as the program carries it: read through the JSON storage from the
// embedded document and from a skin folder's copy; every layout the designer's windows and pages
// look up is there with its class and required children (the table below grows with each window
// and page); every class it names is one the framework registers; its texts used as printf
// formats take what the code gives them.
#include <gtest/gtest.h>

#include <map>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/Application/FrameworkClassTable.h"
#include "Device/ZIRurivarov/Controls/Dialog.h"
#include "Device/ZIRurivarov/Controls/Designer/DesignerPages.h"
#include "Device/ZIRurivarov/Controls/Designer/DesignerSkin.h"
#include "Device/ZIRurivarov/Controls/Designer/SkinTextFormat.h"
#include "Device/ZIRurivarov/Controls/Designer/Testing/DesignerTestKit.h"
#include "Device/ZIRurivarov/SkinStorage/JsonDescriptorReader.h"
#include "Device/ZIRurivarov/StringTable/StringTable.h"
#include "Platform/Base/Utf.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Win32/Files/Tests/TempFolder.h"

namespace HY::DesignerTesting {
namespace {

using Kind = SkinTextFormat::Kind;

// The text is taken by pointer and length, so it doesn't depend on a terminating zero. Callers
// also hand in plain char16_t literals from the tables below, which convert to a WideString on the
// way in. The UTF-8 result serves both for comparing names and for failure messages, where it
// reads as text.
std::string Narrow(const WideString& text)
{
    return Platform::Utf16ToUtf8(std::u16string_view(text.GetBuffer(), text.GetLength()));
}

// A child that a window or page looks up: its path of names below the layout ("a/b") and class.
struct RequiredChild {
    // Kept as narrow text because FindPath compares each step with a narrowed control name, and
    // because it is streamed into failure messages as it stands. "colorSelector/hexPanel/textBox"
    // is three steps, each a direct child of the one before; no level may be left out.
    const char* path;
    // Compared character for character, case included, so the spelling is part of the identifier:
    // "Framework.listboxNoScroll" and "Framework.CheckedListboxNoScroll" have to stay exactly as
    // the skin writes them. A spelling changed here has to change in the skin and in the class
    // table as well.
    const char16_t* className;
};

// One row serves three tests: the check of classes and children, the doubling at 200 % and the fit
// on a small screen. A new row is therefore also made into a window at 96 and at 192 DPI, not just
// looked up in the skin.
struct Layout {
    // Searched among the skin's top-level controls, and also passed to CreateDesignerDialog. A
    // name that begins with "page" is excused by the scale tests when no window comes of it; under
    // any other name an empty result fails them.
    const char16_t* name;
    const char16_t* className;
    // Checked in this order. The first child that is missing ends the test, while a child of the
    // wrong class is reported and the check goes on.
    std::vector<RequiredChild> children;
};

// Every top-level layout of the designer skin that code looks up by name.
const std::vector<Layout>& Layouts()
{
    // Built at the first call and kept for the rest of the run, so the reference returned stays
    // valid and the tests can walk the table again without building it anew. The strings are
    // literals, so the pointers in the rows live as long as the program.
    static const std::vector<Layout> layouts = {
        {u"dialogRenameSkin",
         u"Framework.Skinning.DialogRenameSkin",
         {{"textBoxCurrentSkinName", u"Framework.TextBox"},
          {"textBoxNewSkinName", u"Framework.TextBox"},
          {"buttonRenameAllInstances", u"Framework.Button"},
          {"buttonBranchToNewSkin", u"Framework.Button"},
          {"buttonBranchAndRevertAllOthers", u"Framework.Button"},
          {"buttonOK", u"Framework.Button"},
          {"buttonCancel", u"Framework.Button"}}},
        {u"dialogColorSelector",
         u"Framework.Dialog",
         {{"colorSelector", u"Framework.ControlEditorDialog.ColorSelectorPanel"},
          {"colorSelector/comboBoxColor", u"Framework.CheckedComboBox"},
          {"colorSelector/comboBoxColor/listBox", u"Framework.CheckedListBox"},
          {"colorSelector/comboBoxColor/checkBox", u"Framework.Button"},
          {"colorSelector/hexPanel", u"Framework.Panel"},
          {"colorSelector/hexPanel/textBox", u"Framework.TextBox"},
          {"colorSelector/rgbPanel", u"Framework.Panel"},
          {"colorSelector/rgbPanel/numericUpDownR", u"Framework.NumericUpDown"},
          {"colorSelector/rgbPanel/numericUpDownG", u"Framework.NumericUpDown"},
          {"colorSelector/rgbPanel/numericUpDownB", u"Framework.NumericUpDown"},
          {"colorSelector/rgbPanel/numericUpDownA", u"Framework.NumericUpDown"}}},
        {u"dialogFontPage",
         u"Framework.Dialog",
         {{"fontPage", u"Framework.ControlEditorDialog.LayoutEditPanel.FontEditPanel"},
          {"fontPage/buttonOverrideFontName", u"Framework.Button"},
          {"fontPage/buttonOverrideFontStyle", u"Framework.Button"},
          {"fontPage/buttonOverrideFontSize", u"Framework.Button"},
          {"fontPage/inheritsFromPanel/buttonFromParent", u"Framework.Button"},
          {"fontPage/inheritsFromPanel/buttonFromApp", u"Framework.Button"},
          {"fontPage/buttonIsRelative", u"Framework.Button"},
          {"fontPage/comboBoxFont", u"Framework.ComboBox"},
          {"fontPage/comboBoxStyle", u"Framework.ComboBox"},
          {"fontPage/numericUpDownFontSize", u"Framework.NumericUpDown"},
          {"fontPage/buttonOverrideXTextOverflow", u"Framework.Button"},
          {"fontPage/buttonOverrideYTextOverflow", u"Framework.Button"},
          {"fontPage/comboBoxXTextOverflow", u"Framework.ComboBox"},
          {"fontPage/comboBoxYTextOverflow", u"Framework.ComboBox"}}},
        {u"dialogPositionRule",
         u"Framework.Dialog",
         {{"rulePage", u"Framework.ControlEditorDialog.LayoutEditPanel.PositionPanel"},
          {"rulePage/comboBoxPositionToControl", u"Framework.ComboBox"},
          {"rulePage/comboBoxPositionToControl/listBox", u"Framework.ListBox"},
          {"rulePage/buttonIsDocked", u"Framework.Button"},
          {"rulePage/numericUpDownAnchor", u"Framework.NumericUpDown"},
          {"rulePage/relativeAbsolutePanel/numericUpDownAbsSize", u"Framework.NumericUpDown"},
          {"rulePage/relativeAbsolutePanel/numericUpDownRelativeSize", u"Framework.NumericUpDown"}}},
        {u"dialogSizeRule",
         u"Framework.Dialog",
         {{"rulePage", u"Framework.ControlEditorDialog.LayoutEditPanel.SizeToControlPanel"},
          {"rulePage/comboBoxSizeToControl", u"Framework.ComboBox"},
          {"rulePage/relativeAbsolutePanel/numericUpDownAbsSize", u"Framework.NumericUpDown"},
          {"rulePage/relativeAbsolutePanel/numericUpDownRelativeSize", u"Framework.NumericUpDown"},
          {"rulePage/sizeToSibTypePanel", u"Framework.ControlEditorDialog.LayoutEditPanel.SizeToSibTypePanel"},
          {"rulePage/sizeToSibTypePanel/toSibLayout", u"Framework.Button"},
          {"rulePage/sizeToSibTypePanel/toSibWidth", u"Framework.Button"},
          {"rulePage/sizeToSibTypePanel/toSibHeight", u"Framework.Button"}}},
        {u"dialogAppSkinEditor",
         u"Framework.Skinning.DialogAppSkinEditor",
         {{"mainMenu", u"Framework.MainMenu"},
          {"panelAppName/textBox", u"Framework.TextBox"},
          {"panelSkinAndFont/panelSkins", u"Framework.DiaplogAppSkinEditor.SkinsPanel"},
          {"panelSkinAndFont/panelFont", u"Framework.ControlEditorDialog.LayoutEditPanel.FontEditPanel"},
          {"panelSkinAndFont/panelSkins/multiColumnListBox", u"Framework.listbox2ColumnSortable"},
          {"panelSkinAndFont/panelSkins/buttonAddSkin", u"Framework.Button"},
          {"panelSkinAndFont/panelSkins/buttonEditSkin", u"Framework.Button"},
          {"panelSkinAndFont/panelSkins/buttonRemoveSkin", u"Framework.Button"},
          {"panelSkinAndFont/panelSkins/buttonLoadSelectedSkin", u"Framework.Button"},
          {"panelAppChildren", u"Framework.AppChildrenPanel"},
          {"panelAppChildren/multiColumnListBox", u"Framework.listbox2ColumnSortable"},
          {"panelAppChildren/buttonAddChild", u"Framework.Button"},
          {"panelAppChildren/buttonEditChild", u"Framework.Button"},
          {"panelAppChildren/buttonRemoveChild", u"Framework.Button"}}},
        {u"dialogAddEditSkin",
         u"Framework.Skinning.DialogAddEditSkin",
         {{"textBoxSkinName", u"Framework.TextBox"},
          {"textBoxSkinSuffixes", u"Framework.TextBox"},
          {"buttonOK", u"Framework.Button"},
          {"buttonCancel", u"Framework.Button"}}},
        {u"dialogAddEditStringTableEntry",
         u"Framework.Skinning.DialogAddEditStringTableEntry",
         {{"comboTextBoxStringTableEntryID", u"Framework.ComboTextBox"},
          {"comboTextBoxStringTableEntryID/textBox", u"Framework.TextBox"},
          {"comboTextBoxStringTableEntryID/listBox", u"Framework.ListBox"},
          {"textBoxStringTableEntryValue", u"Framework.TextBox"},
          {"textBoxStringTableEntryHelp", u"Framework.TextBox"},
          {"buttonOK", u"Framework.Button"},
          {"buttonCancel", u"Framework.Button"}}},
        {u"dialogAddEditCreateParam",
         u"Framework.Skinning.DialogAddEditCreateParam",
         {{"comboTextBoxParamID", u"Framework.ComboTextBox"},
          {"comboTextBoxParamID/textBox", u"Framework.TextBox"},
          {"comboBoxCreateParamType", u"Framework.ComboBox"},
          {"textBoxParamValue", u"Framework.TextBox"},
          {"comboBoxParamValue", u"Framework.ComboBox"},
          {"comboBoxParamValue/listBox", u"Framework.ListBox"},
          {"numericUpDownParamValueInt", u"Framework.NumericUpDown"},
          {"numericUpDownParamValueInt/textBox", u"Framework.TextBox"},
          {"numericUpDownParamValueReal", u"Framework.NumericUpDown"},
          {"buttonOK", u"Framework.Button"},
          {"buttonCancel", u"Framework.Button"}}},
        {u"dialogAddEditChildControl",
         u"Framework.Skinning.DialogAddEditChildControl",
         {{"comboTextBoxControlClassName", u"Framework.ComboTextBox"},
          {"comboTextBoxControlClassName/textBox", u"Framework.TextBox"},
          {"textBoxControlName", u"Framework.TextBox"},
          {"listBoxSkinName", u"Framework.ListBox"},
          {"buttonOK", u"Framework.Button"},
          {"buttonCancel", u"Framework.Button"}}},
        // The pages, which their hosts place by class and skin, and create by name too.
        {u"pageCreateParamsEdit",
         u"Framework.ControlEditorDialog.CreateParamsEditPanel",
         {{"buttonAddCreateParam", u"Framework.Button"},
          {"buttonEditCreateParam", u"Framework.Button"},
          {"buttonRemoveCreateParam", u"Framework.Button"},
          {"listBox2ColumnSortableCreateParams", u"Framework.listbox2ColumnSortable"},
          {"listBox2ColumnSortableCreateParams/listboxNoScroll2", u"Framework.listboxNoScroll"},
          {"listBox2ColumnSortableCreateParams/buttonColumnHeader2", u"Framework.Button"}}},
        {u"pageStringTableEdit",
         u"Framework.ControlEditorDialog.StringEditPanel",
         {{"buttonAddStringTableEntry", u"Framework.Button"},
          {"buttonEditStringTableEntry", u"Framework.Button"},
          {"buttonRemoveStringTableEntry", u"Framework.Button"},
          {"listBox2ColumnSortableStringTable", u"Framework.listbox2ColumnSortable"},
          {"checkedComboBoxLanguage", u"Framework.CheckedComboBox"},
          {"checkedComboBoxLanguage/listBox", u"Framework.CheckedListboxNoScroll"},
          {"checkedComboBoxLanguage/listBox/templateItem", u"Framework.CheckedListBoxItem"},
          {"checkedComboBoxLanguage/checkBox", u"Framework.Button"}}},
        {u"dialogEditLookList",
         u"Framework.Skinning.DialogEditLookList",
         {{"buttonAddLook", u"Framework.Button"},
          {"buttonRemoveLook", u"Framework.Button"},
          {"multiColumnListBoxLooksLookNames", u"Framework.ListBox2ColumnSortableEditable"},
          {"multiColumnListBoxLooksLookNames/listboxNoScroll1", u"Framework.ListBox"},
          {"multiColumnListBoxLooksLookNames/listboxNoScroll2", u"Framework.ListBox.NoScrollEditableComboBox"},
          {"multiColumnListBoxLooksLookNames/listboxNoScroll2/templateItem/editable", u"Framework.ComboBox"},
          {"buttonOK", u"Framework.Button"},
          {"buttonCancel", u"Framework.Button"}}},
        // The control editor's pages sit in the page holders of its tab controls.
        {u"dialogControlEditor",
         u"Framework.Skinning.ControlEditorDialog",
         {
          {"mainMenu", u"Framework.MainMenu"},
          {"controlInfoLabel", u"Framework.Label"},
          {"tabControl", u"Framework.ControlEditorDialog.TabControl"},
          {"tabControl/buttonHolder", u"Framework.ControlEditorDialog.TabControl.ButtonHolder"},
          {"tabControl/pageHolder", u"Framework.ControlEditorDialog.TabControl.PageHolder"},
          {"tabControl/pageHolder/class", u"Framework.ScrollView"},
          {"tabControl/buttonHolder/class", u"Framework.Button"},
          {"tabControl/pageHolder/layout", u"Framework.ScrollView"},
          {"tabControl/buttonHolder/layout", u"Framework.Button"},
          {"tabControl/pageHolder/looklist", u"Framework.ScrollView"},
          {"tabControl/buttonHolder/looklist", u"Framework.Button"},
          {"tabControl/pageHolder/layout/appearance", u"Framework.Panel"},
          {"tabControl/pageHolder/layout/appearance/buttonClipToParent", u"Framework.Button"},
          {"tabControl/pageHolder/layout/appearance/buttonIsVisible", u"Framework.Button"},
          {"tabControl/pageHolder/layout/appearance/buttonIsEnabled", u"Framework.Button"},
          {"tabControl/pageHolder/layout/appearance/buttonIsScaled", u"Framework.Button"},
          {"tabControl/pageHolder/layout/font", u"Framework.ControlEditorDialog.LayoutEditPanel.FontEditPanel"},
          {"tabControl/pageHolder/layout/xMinSizeToControl", u"Framework.ControlEditorDialog.LayoutEditPanel.MinMaxSizeToControlPanel"},
          {"tabControl/pageHolder/layout/xMaxSizeToControl", u"Framework.ControlEditorDialog.LayoutEditPanel.MinMaxSizeToControlPanel"},
          {"tabControl/pageHolder/layout/yMinSizeToControl", u"Framework.ControlEditorDialog.LayoutEditPanel.MinMaxSizeToControlPanel"},
          {"tabControl/pageHolder/layout/yMaxSizeToControl", u"Framework.ControlEditorDialog.LayoutEditPanel.MinMaxSizeToControlPanel"},
          {"tabControl/pageHolder/layout/xPosition", u"Framework.ControlEditorDialog.LayoutEditPanel.PositionPanel"},
          {"tabControl/pageHolder/layout/yPosition", u"Framework.ControlEditorDialog.LayoutEditPanel.PositionPanel"},
          {"tabControl/pageHolder/layout/sizeToControls/xSizeToControl", u"Framework.ControlEditorDialog.LayoutEditPanel.SizeToControlPanel"},
          {"tabControl/pageHolder/layout/sizeToControls/ySizeToControl", u"Framework.ControlEditorDialog.LayoutEditPanel.SizeToControlPanel"},
          {"tabControl/pageHolder/class/textBoxClassName", u"Framework.TextBox"},
          {"tabControl/pageHolder/class/renameClassButton", u"Framework.Button"},
          {"tabControl/pageHolder/class/createParamsEditPanel", u"Framework.ControlEditorDialog.CreateParamsEditPanel"},
          {"tabControl/pageHolder/class/strings", u"Framework.ControlEditorDialog.StringEditPanel"},
          {"tabControl/pageHolder/class/panelViewChildren", u"Framework.ControlEditorDialog.ChildViewPanel"},
          // The pages wear their own skins, with their content.
          {"tabControl/pageHolder/class/createParamsEditPanel/buttonAddCreateParam", u"Framework.Button"},
          {"tabControl/pageHolder/class/strings/buttonAddStringTableEntry", u"Framework.Button"},
          {"tabControl/pageHolder/layout/font/comboBoxFont", u"Framework.ComboBox"},
          {"tabControl/pageHolder/layout/xPosition/comboBoxPositionToControl", u"Framework.ComboBox"},
          {"tabControl/pageHolder/layout/sizeToControls/ySizeToControl/comboBoxSizeToControl", u"Framework.ComboBox"},
          {"tabControl/pageHolder/looklist/comboTextBoxSkin", u"Framework.ComboTextBox"},
          {"tabControl/pageHolder/looklist/comboBoxShowActiveSuffixes", u"Framework.ComboBox"},
          {"tabControl/pageHolder/looklist/buttonIsExternalFile", u"Framework.Button"},
          {"tabControl/pageHolder/looklist/panelAddRemoveSelectLook", u"Framework.Panel"},
          {"tabControl/pageHolder/looklist/panelAddRemoveSelectLook/labelNumLooks", u"Framework.Label"},
          {"tabControl/pageHolder/looklist/panelAddRemoveSelectLook/comboBoxSelectedLook", u"Framework.ComboBox"},
          {"tabControl/pageHolder/looklist/panelAddRemoveSelectLook/comboBoxLookName", u"Framework.ComboBox"},
          {"tabControl/pageHolder/looklist/panelAddRemoveSelectLook/buttonEditLookList", u"Framework.Button"},
          {"tabControl/pageHolder/looklist/buttonRenameSkin", u"Framework.Button"},
          {"tabControl/pageHolder/looklist/tabControl", u"Framework.ControlEditorDialog.LookListEditorPanel.TabControl"},
          {"tabControl/pageHolder/looklist/tabControl/pageHolder/originalLook", u"Framework.ControlEditorDialog.LookEditorPanel"},
          {"tabControl/pageHolder/looklist/tabControl/pageHolder/overrideLook", u"Framework.ControlEditorDialog.LookEditorPanel"}}},
    };
    return layouts;
}

// A page is a skin of its class that other layouts embed: (class, skin, required children).
struct PageSkin {
    // Goes into the PageHost that asks for the page. For the page itself the test looks up the
    // skin name; the class comparisons are made for the children below it.
    const char16_t* className;
    // Does double duty in the test: it names the skin to be hosted, and it is the name under which
    // FindLayout then looks for the result.
    const char16_t* skinName;
    // Paths start below the page itself, not below the window that embeds it:
    // "panelHeader/buttonEnabled" is a button two levels under the page.
    std::vector<RequiredChild> children;
};

const std::vector<PageSkin>& PageSkins()
{
    // Pages may contain one another: the part panel's row ends in a child of class
    // Framework.ColorizorPanel, which has a row of its own here, and the look page holds both a
    // part panel and a non-client list panel. A change to an inner page can thus show up in more
    // than one row.
    static const std::vector<PageSkin> pages = {
        {u"Framework.ColorizorPanel",
         u"Designer.ColorizorPanel",
         {{"panelHeader", u"Framework.ColorizorPanel.HeaderPanel"},
          {"panelHeader/buttonEnabled", u"Framework.Button"},
          {"panelEditColorizer", u"Framework.Panel"},
          {"panelEditColorizer/panelFillType", u"Framework.ControlEditorDialog.ColorizorEditorPanel.FillTypePanel"},
          {"panelEditColorizer/panelFillType/comboBoxFillType", u"Framework.ComboBox"},
          {"panelEditColorizer/colorSelector", u"Framework.ControlEditorDialog.ColorSelectorPanel"},
          {"panelEditColorizer/gradientEditPanel", u"Framework.ControlEditorDialog.ColorizorEditorPanel.GardientEditPanel"},
          {"panelEditColorizer/gradientEditPanel/colorSelectorPanelGradientEndColor",
           u"Framework.ControlEditorDialog.ColorSelectorPanel"},
          {"panelEditColorizer/gradientEditPanel/xyValuesPanelGradientStart/numericUpDownX", u"Framework.NumericUpDown"},
          {"panelEditColorizer/gradientEditPanel/xyValuesPanelGradientStart/numericUpDownY", u"Framework.NumericUpDown"},
          {"panelEditColorizer/gradientEditPanel/xyValuesPanelGradientEnd/numericUpDownX", u"Framework.NumericUpDown"},
          {"panelEditColorizer/gradientEditPanel/xyValuesPanelGradientEnd/numericUpDownY", u"Framework.NumericUpDown"},
          {"panelEditColorizer/panelAlphaMod", u"Framework.ColorizorPanel.AlphaModPanel"},
          {"panelEditColorizer/panelAlphaMod/numericUpDownAlphaMod", u"Framework.NumericUpDown"}}},
        {u"Framework.PartPanel",
         u"Designer.PartPanel",
         {{"panelHeader", u"Framework.PartPanel.HeaderPanel"},
          {"panelNameCollapseButton", u"Framework.PartPanel.NameAndCollapseButtonPanel"},
          {"panelNameCollapseButton/buttonExpandCollapse", u"Framework.Button"},
          {"panelNameCollapseButton/comboTextBoxPartName", u"Framework.ComboTextBox"},
          {"panelPartEditor", u"Framework.Panel"},
          {"panelPartEditor/paneImageSettingsHeader", u"Framework.Panel"},
          {"panelPartEditor/paneImageSettingsHeader/buttonUsesImageFile", u"Framework.Button"},
          {"panelPartEditor/panelImageSettingsEditor", u"Framework.Panel"},
          {"panelPartEditor/panelImageSettingsEditor/comboBoxImageFile", u"Framework.ComboBox"},
          {"panelPartEditor/panelImageSettingsEditor/xyValuesPanelOffset/numericUpDownX", u"Framework.NumericUpDown"},
          {"panelPartEditor/panelImageSettingsEditor/xyValuesPanelOffset/numericUpDownY", u"Framework.NumericUpDown"},
          {"panelPartEditor/panelPartSize/numericUpDownWidth", u"Framework.NumericUpDown"},
          {"panelPartEditor/panelPartSize/numericUpDownHeight", u"Framework.NumericUpDown"},
          {"panelPartEditor/panelResizeType/comboBoxResizeType", u"Framework.ComboBox"},
          {"panelPartEditor/panelAlphaMaskSettingsHeader/buttonUsesAlphaMask", u"Framework.Button"},
          {"panelPartEditor/panelAlphaMaskSetingsEditor", u"Framework.Panel"},
          {"panelPartEditor/colorizorPanel", u"Framework.ColorizorPanel"}}},
        {u"Framework.ControlEditorDialog.ChildViewPanel",
         u"Designer.ControlEditor.Children",
         {{"buttonAddChild", u"Framework.Button"},
          {"buttonEditChild", u"Framework.Button"},
          {"buttonRemoveChild", u"Framework.Button"},
          {"childViewMultiColumnListBox", u"Framework.ControlEditorDialog.ChildViewPanel.ChildViewMultiColumnListBox"},
          {"childViewMultiColumnListBox/listboxNoScroll5", u"Framework.listboxNoScroll"},
          {"childViewMultiColumnListBox/listboxNoScroll3/templateItem/editable", u"Framework.NumericUpDown"}}},
        {u"Framework.NonClientListPanel",
         u"Designer.NonClientListPanel",
         {{"panelHeader", u"Framework.NonClientListPanel.HeaderPanel"},
          {"panelHeader/buttonOverrideNonClientList", u"Framework.Button"},
          {"panelNameCollapseButton", u"Framework.NonClientListPanel.NameAndCollapseButtonPanel"},
          {"panelNameCollapseButton/comboTextBoxName", u"Framework.ComboTextBox"},
          {"panelNameCollapseButton/buttonExpandCollapse", u"Framework.Button"},
          {"panelDockedPartSelection", u"Framework.NonClientListPanel.DockedPartSelectionPanel"},
          {"panelDockedPartSelection/buttonAddDockedPart", u"Framework.Button"},
          {"panelDockedPartSelection/comboBoxShowDockedPart", u"Framework.ComboBox"},
          {"panelDockedPartSelection/labelNumberDockedParts", u"Framework.Label"},
          {"panelDockedPartSelection/buttonRemoveDockedPart", u"Framework.Button"},
          {"panelEditNonClientList", u"Framework.Panel"},
          {"panelEditNonClientList/panelPart", u"Framework.PartPanel"},
          {"panelEditNonClientList/panelDocking", u"Framework.ControlEditorDialog.LookEditorPanel.NonClientListEditorPanel.DockingPanel"},
          {"panelEditNonClientList/panelDocking/buttonEnabledBottom", u"Framework.Button"},
          {"panelEditNonClientList/panelDocking/buttonEnabledHeight", u"Framework.Button"},
          {"panelEditNonClientList/panelDocking/buttonEnabledLeft", u"Framework.Button"},
          {"panelEditNonClientList/panelDocking/buttonEnabledRight", u"Framework.Button"},
          {"panelEditNonClientList/panelDocking/buttonEnabledTop", u"Framework.Button"},
          {"panelEditNonClientList/panelDocking/buttonEnabledWidth", u"Framework.Button"},
          {"panelEditNonClientList/panelDocking/numericUpDownDockingBottom", u"Framework.NumericUpDown"},
          {"panelEditNonClientList/panelDocking/numericUpDownDockingHeight", u"Framework.NumericUpDown"},
          {"panelEditNonClientList/panelDocking/numericUpDownDockingLeft", u"Framework.NumericUpDown"},
          {"panelEditNonClientList/panelDocking/numericUpDownDockingRight", u"Framework.NumericUpDown"},
          {"panelEditNonClientList/panelDocking/numericUpDownDockingTop", u"Framework.NumericUpDown"},
          {"panelEditNonClientList/panelDocking/numericUpDownDockingWidth", u"Framework.NumericUpDown"},
          {"panelEditNonClientList/panelDocking/labelTopOffset", u"Framework.Label"},
          {"panelEditNonClientList/panelDocking/labelLeftOffset", u"Framework.Label"},
          {"panelEditNonClientList/panelDocking/labelBottomOffset", u"Framework.Label"},
          {"panelEditNonClientList/panelDocking/labelRightOffset", u"Framework.Label"}}},
        {u"Framework.ControlEditorDialog.LookEditorPanel",
         u"Designer.ControlEditor.Look",
         {{"panelClientAreaDefinition", u"Framework.ControlEditorDialog.LookEditorPanel.ClientAreaDefinitionPanel"},
          {"panelClientAreaDefinition/panelHeader/buttonOverrideClientAreaDefinition", u"Framework.Button"},
          {"panelClientAreaDefinition/panelClientPosition/panelEditPosition/numericUpDownClientOffsetBottom",
           u"Framework.NumericUpDown"},
          {"panelClientAreaDefinition/panelClientPosition/panelEditPosition/numericUpDownClientOffsetLeft",
           u"Framework.NumericUpDown"},
          {"panelClientAreaDefinition/panelClientPosition/panelEditPosition/numericUpDownClientOffsetRight",
           u"Framework.NumericUpDown"},
          {"panelClientAreaDefinition/panelClientPosition/panelEditPosition/numericUpDownClientOffsetTop",
           u"Framework.NumericUpDown"},
          {"panelClientAreaDefinition/panelPart", u"Framework.PartPanel"},
          {"panelClientAreaDefinition/panelPart/panelHeader/labelPart", u"Framework.Label"},
          {"panelNonClientList", u"Framework.NonClientListPanel"},
          {"panelTextDescriptor", u"Framework.ControlEditorDialog.LookEditorPanel.TextDescriptorPanel"},
          {"panelTextDescriptor/panelHeader", u"Framework.TextDescriptorPanel.HeaderPanel"},
          {"panelTextDescriptor/panelHeader/buttonIsEnabled", u"Framework.Button"},
          {"panelTextDescriptor/panelHeader/buttonCopyToAllOtherLooks", u"Framework.Button"},
          {"panelTextDescriptor/panelHeader/buttonOverrideTextDescriptor", u"Framework.Button"},
          {"panelTextDescriptor/panelEditTextDescriptor", u"Framework.Panel"},
          {"panelTextDescriptor/panelEditTextDescriptor/colorSelectorPanelFontPartColorizor",
           u"Framework.ControlEditorDialog.ColorSelectorPanel"},
          {"panelTextDescriptor/panelEditTextDescriptor/font", u"Framework.ControlEditorDialog.LayoutEditPanel.FontEditPanel"},
          {"panelTextDescriptor/panelEditTextDescriptor/relativeAbsolutePanelTextTop/numericUpDownAbsSize",
           u"Framework.NumericUpDown"},
          {"panelTextDescriptor/panelEditTextDescriptor/relativeAbsolutePanelTextLeft/numericUpDownRelativeSize",
           u"Framework.NumericUpDown"},
          {"panelTextDescriptor/panelEditTextDescriptor/relativeAbsolutePanelTextBottom/numericUpDownAbsSize",
           u"Framework.NumericUpDown"},
          {"panelTextDescriptor/panelEditTextDescriptor/relativeAbsolutePanelTextRight/numericUpDownRelativeSize",
           u"Framework.NumericUpDown"},
          {"panelTextDescriptor/panelEditTextDescriptor/numericUpDownHAlignment", u"Framework.NumericUpDown"},
          {"panelTextDescriptor/panelEditTextDescriptor/numericUpDownVAlignment", u"Framework.NumericUpDown"}}},
    };
    return pages;
}

// A skin text that code formats: (layout, child path or "" for the layout itself, string id,
// what the code passes).
struct FormattedText {
    // Name of a top-level layout, the starting point for the path in the next field.
    const char16_t* layout;
    // An empty path makes FindPath return the layout itself, which is how the window titles are
    // reached: their string table hangs on the layout and not on a child.
    const char* path;
    // Key into the string table of the control the path leads to. One control can have several
    // formatted texts, each with a row of its own, as dialogAddEditSkin has for LABEL and
    // LABEL_EDIT_SKIN_DIALOG.
    const char16_t* id;
    // The kinds of the arguments, in the order the code passes them: two texts for
    // controlInfoLabel, one integer for labelNumLooks, and an empty list for a text shown without
    // arguments. When the code passes something else, its row has to change along with it.
    std::vector<Kind> kinds;
};

// Each row ties one string of the skin to the arguments its caller supplies. The skin is data that
// can be edited apart from the code, so a changed placeholder would otherwise go unnoticed until
// the text was formatted at run time.
const std::vector<FormattedText>& FormattedTexts()
{
    // The window title is shown as it is: a "%" in it would be a mistake of the skin.
    static const std::vector<FormattedText> texts = {
        {u"dialogAppSkinEditor", "", u"LABEL", {}},
        {u"dialogAddEditSkin", "", u"LABEL", {}},
        {u"dialogAddEditSkin", "", u"LABEL_EDIT_SKIN_DIALOG", {}},
        {u"dialogAddEditStringTableEntry", "", u"LABEL", {}},
        {u"dialogAddEditStringTableEntry", "", u"LABEL_EDIT_STRING_TABLE_ENTRY", {}},
        {u"dialogAddEditCreateParam", "", u"LABEL", {}},
        {u"dialogAddEditChildControl", "", u"LABEL", {}},
        {u"dialogAddEditChildControl", "", u"LABEL_EDIT_CHILD_DIALOG", {}},
        {u"dialogAddEditCreateParam", "", u"LABEL_EDIT_CREATE_PARAM", {}},
        {u"dialogRenameSkin", "", u"LABEL", {}},
        {u"dialogEditLookList", "", u"LABEL", {}},
        {u"dialogControlEditor", "", u"LABEL", {}},
        {u"dialogControlEditor", "controlInfoLabel", u"LABEL", {Kind::Text, Kind::Text}},
        {u"dialogControlEditor", "tabControl/pageHolder/looklist/panelAddRemoveSelectLook/labelNumLooks", u"LABEL",
         {Kind::Integer}},
        {u"dialogControlEditor",
         "tabControl/pageHolder/looklist/tabControl/pageHolder/originalLook/panelNonClientList/panelDockedPartSelection/"
         "labelNumberDockedParts",
         u"LABEL",
         {Kind::Integer}},
    };
    return texts;
}

// Looks through the top-level controls alone and returns the first whose name matches exactly; a
// control nested inside a layout is not found this way, FindPath is for that. The name is a
// WideString, so the tables' char16_t pointers convert at the call.
RCPtr<LControlDescriptor> FindLayout(const LAppSkin& skin, const WideString& name)
{
    for (uint32_t i = 0; i < skin.GetControls().GetCount(); ++i)
        if (skin.GetControls()[i]->GetName() == name)
            return skin.GetControls()[i];
    // Null means the skin has no such layout. Callers assert on it, or pass it on to FindPath,
    // which accepts null.
    return nullptr;
}

// Follows the path one name at a time through direct children. For "a/b" the first round cuts out
// "a" and moves begin to 2, the second cuts out "b" and moves it to 4, past the size of 3, which
// ends the loop. An empty path returns the starting descriptor, a null start returns null, and a
// step without a match returns null.
RCPtr<LControlDescriptor> FindPath(const RCPtr<LControlDescriptor>& from, const std::string& path)
{
    // A counted reference of its own, so moving down the tree leaves the caller's descriptor alone
    // and keeps the current level alive while its children are searched.
    RCPtr<LControlDescriptor> at = from;
    size_t begin = 0;
    // Tests for null before anything else: a null start and a step that found nothing both leave
    // the loop here, before the descriptor is used.
    while (at && begin < path.size()) {
        // The last name has no slash after it, and find then returns npos; the minimum turns that
        // into the end of the path. Without it, the begin computed from end below would wrap round
        // to 0 and the walk would start over.
        const size_t end = std::min(path.find('/', begin), path.size());
        const std::string name = path.substr(begin, end - begin);
        // Starts out null for every step. The search stops as soon as it is set, so among siblings
        // of the same name the first one is followed.
        RCPtr<LControlDescriptor> next;
        for (uint32_t i = 0; i < at->GetSubControlCount() && !next; ++i)
            if (Narrow(at->GetSubControl(i)->GetName()) == name)
                next = at->GetSubControl(i);
        // Takes over the null as well when no child matched, which is what ends the walk and
        // becomes the result.
        at = next;
        // Steps over the slash. After the last name this lands one past the size, which is
        // harmless because begin is compared with the size before it is used again.
        begin = end + 1;
    }
    return at;
}

// Adds the class of the descriptor and then, by recursion, of everything below it. The set drops
// repeats, so a class used by a hundred buttons is checked once. The descriptor is used without a
// test and must not be null.
void CollectClasses(const RCPtr<LControlDescriptor>& descriptor, std::set<std::u16string>& classes)
{
    const WideString& name = descriptor->GetClassName();
    // Copied with its length into a std::u16string, the same type the registered names are
    // gathered in, so the two sets can be compared directly.
    classes.emplace(name.GetBuffer(), name.GetLength());
    for (uint32_t i = 0; i < descriptor->GetSubControlCount(); ++i)
        CollectClasses(descriptor->GetSubControl(i), classes);
}

// Returns the bytes exactly as stored: binary mode keeps line ends from being translated on
// Windows. A file that can't be opened gives an empty string and no error of its own, so such a
// failure shows up later, where the contents are used.
std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// gtest builds a new fixture for each test, so every test loads the skin afresh and sees nothing a
// previous one may have done to it.
class DesignerSkinTest : public ::testing::Test {
protected:
    // A fatal failure here keeps gtest from running the test body. The tests can therefore use the
    // skin without checking it, and a document that doesn't load is reported once per test
    // together with the reader's reason.
    void SetUp() override
    {
        std::string reason;
        skin = LoadEmbeddedDesignerSkin(&reason);
        ASSERT_TRUE(skin) << reason;
    }
    // Holds the skin for the length of one test; not null in any test body, since SetUp asserts
    // it.
    RCPtr<LAppSkin> skin;
};

// Loads the same document by both routes. The embedded copy comes from the fixture; the other is
// the skin's source file, written into a temporary folder and read back through the storage. The
// comparison is by the number of top-level layouts, which differs if the embedded copy has fallen
// behind by a whole layout.
TEST_F(DesignerSkinTest, IsEmbeddedAndReadsFromASkinFolderToo)
{
    EXPECT_TRUE(DesignerSkin::IsEmbedded());
    EXPECT_EQ(Narrow(skin->GetName().name), "Framework.Skinning");
    // A skin folder's copy, where the storage looks for application skins of a folder.
    Platform::Testing::TempFolder folder;
    // The storage is given just the folder and the file name below, so this relative path has to
    // be the one it searches. Moving the file elsewhere in the folder makes the load fail.
    folder.MakeFile("SharedComponents/Skins/Framework.Skinning.appskin", ReadFile(DESIGNER_SKIN_FILE));
    RCPtr<LAppSkin> fromFolder;
    std::string reason;
    // Has to be fatal: the next check goes through fromFolder, which a failed load may leave null.
    ASSERT_EQ(LoadAppSkinJson(fromFolder, WideString(folder.Path().c_str()), u"Framework.Skinning.appskin", &reason),
              S_OK)
        << reason;
    // Both sides are counted at run time, so adding a layout to the skin needs no change here.
    EXPECT_EQ(fromFolder->GetControls().GetCount(), skin->GetControls().GetCount());
}

// Driven wholly by the Layouts table. A missing layout or child is fatal, because the lines after
// it use the descriptor; a wrong class is not, so several of them can be reported in one run.
TEST_F(DesignerSkinTest, EveryLayoutHasItsClassAndRequiredChildren)
{
    for (const Layout& layout : Layouts()) {
        const RCPtr<LControlDescriptor> descriptor = FindLayout(*skin, layout.name);
        ASSERT_TRUE(descriptor) << Narrow(layout.name);
        EXPECT_EQ(Narrow(descriptor->GetClassName()), Narrow(layout.className)) << Narrow(layout.name);
        for (const RequiredChild& child : layout.children) {
            // The path is followed from the layout down, so "rulePage/buttonIsDocked" under
            // dialogPositionRule checks that rulePage is there as well as the button inside it.
            const RCPtr<LControlDescriptor> found = FindPath(descriptor, child.path);
            ASSERT_TRUE(found) << Narrow(layout.name) << " has no " << child.path;
            EXPECT_EQ(Narrow(found->GetClassName()), Narrow(child.className)) << Narrow(layout.name) << "/" << child.path;
        }
    }
}

// A page is a skin worn by a control inside some other layout, so it can't be looked up in the
// fixture's skin the way a dialog is. The test has a skin made in which every page has a host, and
// then checks the hosts' children as the layout test does.
TEST_F(DesignerSkinTest, EveryPageSkinHasItsRequiredChildren)
{
    std::vector<PageHost> hosts;
    // The skin name is given twice, so each host can be found under the name of the page it wears.
    // Skin names must not repeat in the table: FindLayout returns the first match, and a second
    // host of that name would never be looked at.
    for (const PageSkin& page : PageSkins())
        hosts.push_back({page.skinName, page.className, page.skinName});
    std::string reason;
    // One load serves all the pages, so a fault in loading any of them ends the test here with the
    // reader's reason, before a single child is checked.
    const RCPtr<LAppSkin> hosting = LoadDesignerSkinHosting(hosts, &reason);
    ASSERT_TRUE(hosting) << reason;
    for (const PageSkin& page : PageSkins()) {
        // Searched in the hosting skin and not in the fixture's, since that is where the hosts
        // are.
        const RCPtr<LControlDescriptor> descriptor = FindLayout(*hosting, page.skinName);
        ASSERT_TRUE(descriptor) << Narrow(page.skinName);
        for (const RequiredChild& child : page.children) {
            const RCPtr<LControlDescriptor> found = FindPath(descriptor, child.path);
            ASSERT_TRUE(found) << Narrow(page.skinName) << " has no " << child.path;
            EXPECT_EQ(Narrow(found->GetClassName()), Narrow(child.className)) << Narrow(page.skinName) << "/" << child.path;
        }
    }
}

// Gathers the registered names and the names in use, and requires every used one to be registered.
// The reverse isn't asked for: a registered class that this skin doesn't use is fine. The failures
// aren't fatal, so one run lists every unknown class.
TEST_F(DesignerSkinTest, EveryClassItNamesIsRegistered)
{
    std::set<std::u16string> registered;
    // The table is read directly, without creating a control, so the test needs no designer
    // environment.
    for (const FrameworkClassRegistration& registration : GetFrameworkClassTable())
        registered.insert(registration.name);
    std::set<std::u16string> used;
    // Starts from each top-level layout; CollectClasses takes care of the levels below.
    for (uint32_t i = 0; i < skin->GetControls().GetCount(); ++i)
        CollectClasses(skin->GetControls()[i], used);
    for (const std::u16string& name : used)
        EXPECT_TRUE(registered.count(name)) << Platform::Utf16ToUtf8(name);
}

// Checks the skin's texts against the arguments in the FormattedTexts table, without formatting
// anything. Each step leads to the next: the control must exist, then its string table, then the
// entry, and just then is the entry's format judged.
TEST_F(DesignerSkinTest, FormattedTextsTakeWhatTheCodeGives)
{
    for (const FormattedText& text : FormattedTexts()) {
        // A missing layout and a missing child both end in a null descriptor, because FindPath
        // passes a null start through, so the single assertion after it covers both.
        const RCPtr<LControlDescriptor> descriptor = FindPath(FindLayout(*skin, text.layout), text.path);
        ASSERT_TRUE(descriptor) << Narrow(text.layout) << "/" << text.path;
        // Declared inside the loop, so a text read for one row can't be mistaken for that of the
        // next.
        WideString format;
        // The table is tested before it is asked for the entry: the left-hand side of the && keeps
        // a control without a string table from being dereferenced.
        ASSERT_TRUE(descriptor->GetStringTable() && descriptor->GetStringTable()->GetString(text.id, format))
            << Narrow(text.layout) << "/" << text.path << " has no " << Narrow(text.id);
        // The message quotes the format itself, so a wrong placeholder can be seen without opening
        // the skin.
        EXPECT_TRUE(SkinTextFormat::Accepts(format, text.kinds))
            << Narrow(text.layout) << "/" << text.path << ": \"" << Narrow(format) << "\"";
    }
}

// What a layout looks like when made into a window: each control's path, bounds and font size.
struct Drawn {
    // Begins with the layout's own name, as in "dialogRenameSkin/buttonOK". The scale tests pair
    // controls by it and tell the window's direct children by counting slashes in it.
    std::string path;
    // For a direct child of the window, the tests read x and y as distances from the window's own
    // corner and hold them between 0 and the window's size.
    RectD bounds;
    // Stays 0 for a control without a font, which the doubling test reports as a failure.
    float fontSize = 0;
};

// Records a control before its children, and the children in their order. Entry 0 is therefore the
// window itself, and two windows made from the same layout give lists that can be compared index
// by index.
void Collect(const LControl& control, const std::string& path, std::vector<Drawn>& out)
{
    // Copies plain values, so the list stays usable after the window and its environment are gone.
    out.push_back({path, control.GetBounds(), control.GetFontReference() ? control.GetFontReference()->GetSize() : 0.0f});
    // Recursion passes the path extended by one name. Siblings of the same name get the same path,
    // so a path is not a unique key; the small-screen test has to allow for that.
    for (uint32_t i = 0; i < control.GetChildren().GetCount(); ++i) {
        const LControl& child = *control.GetChildren()[i];
        Collect(child, path + "/" + Narrow(child.GetName()), out);
    }
}

// The window of a layout on a screen of that size and work area: where it stands, and the
// scale it is drawn at.
struct Placed {
    // Compared with the monitor's work area, so it is in screen coordinates, unlike the bounds in
    // Drawn.
    RectL client{};
    // 1 stands for 100 % and 2 for 200 %. It stays 0 when no window was made.
    float scale = 0;
};

// Makes one layout into a window on a single monitor of the given DPI and returns the measurements
// of its whole tree. The environment is local and ends with the call, so each call starts from
// nothing and two sizes can't influence each other. An empty result means that no dialog came of
// the name. The default screen has room for every layout in full size, even at 200 %.
std::vector<Drawn> MakeLayout(const std::u16string& name, uint32_t dpi,
                              const Platform::Ui::WinRect& screen = {0, 0, 3840, 2160},
                              const Platform::Ui::WinRect& workArea = {0, 0, 3840, 2160}, Placed* placed = nullptr)
{
    // The pages fold their sections in animations that run on the application's clock: held
    // still, both sizes are measured at the same moment of them.
    Platform::VirtualClockScope clock;
    // Declared after the clock, so it is destroyed before it: the clock is still held while the
    // environment shuts down.
    DesignerEnvironment environment;
    if (placed != nullptr) {
        // As a desktop's windows are before the window manager has told their frames.
        environment.system.SetCaptionFrame({});
    }
    // Set up before the dialog is made, so the window is created for this monitor's DPI and work
    // area and not moved to them afterwards.
    Platform::Ui::MonitorInfo monitor;
    monitor.rect = screen;
    monitor.workArea = workArea;
    // 96 DPI is 100 % and 192 DPI is 200 %, the same in both directions.
    monitor.dpiX = monitor.dpiY = dpi;
    environment.system.SetMonitors({monitor});
    const RCPtr<LDialog> dialog = environment.CreateDesignerDialog(WideString(name.c_str()));
    std::vector<Drawn> drawn;
    // Not an error at this level: a page's layout may give no dialog, and the callers decide which
    // names may do that. The caller's placed is then left untouched.
    if (!dialog)
        return drawn;
    // The idle passes come before the measuring, so the bounds collected are those the window has
    // settled to.
    environment.RunIdle();
    Collect(*dialog, Narrow(WideString(name.c_str())), drawn);
    // Read while the environment still lives. The root window is tested first, since a dialog
    // without one has neither a client rectangle nor a scale to give.
    if (placed != nullptr && dialog->GetRootWindow() != nullptr)
        *placed = {dialog->GetRootWindow()->GetClientRect(), dialog->GetRootWindow()->GetScaleFactor()};
    return drawn;
}

// Legible at 200 %: every control of every layout is twice as large, in a font twice as large,
// as at 100 %, and the window's children stay inside it (nothing clipped that was whole).
TEST(DesignerSkinScale, EveryLayoutDoublesWholeAt200Percent)
{
    // Each layout is made twice, at 96 and at 192 DPI, in separate environments that share no
    // state. The first pass of the checks compares the two control by control, the second holds
    // the large window's direct children against its edges.
    for (const Layout& layout : Layouts()) {
        const std::vector<Drawn> normal = MakeLayout(layout.name, 96);
        const std::vector<Drawn> doubled = MakeLayout(layout.name, 192);
        // The excuse is limited to names that begin with "page". A dialog that can't be made falls
        // through to the assertion below and fails.
        if (normal.empty() && std::u16string_view(layout.name).starts_with(u"page"))
            continue; // a page's own layout is no window: it is measured in the windows that host it
        ASSERT_FALSE(normal.empty()) << Narrow(layout.name);
        // Fatal, because the loop uses one index for both lists. Were a control missing at one
        // size, each later pair would compare two different controls.
        ASSERT_EQ(doubled.size(), normal.size()) << Narrow(layout.name);
        for (size_t i = 0; i < normal.size(); ++i) {
            const Drawn& a = normal[i];
            const Drawn& b = doubled[i];
            // Equal counts don't prove equal trees; equal paths at the same index do show that the
            // pair is the same control.
            ASSERT_EQ(a.path, b.path);
            // Keeps the doubling check from passing for nothing: with no font on either side, 0
            // would equal twice 0.
            EXPECT_GT(a.fontSize, 0.0f) << a.path;
            // Held to float precision and not to the pixel tolerance below, since a font size
            // isn't rounded to whole pixels the way bounds are.
            EXPECT_FLOAT_EQ(b.fontSize, 2 * a.fontSize) << a.path;
            if (i == 0)
                continue; // the window's own size is the window layer's to choose within its limits
            // Whole pixels at each level of relative placement: a column of a table in a page may
            // round a pixel either way at each size.
            constexpr double kRounding = 2.0;
            // A control 101 wide at 100 % may be from 200 to 204 wide at 200 %: twice 101 is 202,
            // give or take 2.
            EXPECT_NEAR(b.bounds.width, 2 * a.bounds.width, kRounding) << a.path;
            EXPECT_NEAR(b.bounds.height, 2 * a.bounds.height, kRounding) << a.path;
            EXPECT_NEAR(b.bounds.x, 2 * a.bounds.x, kRounding) << a.path;
            EXPECT_NEAR(b.bounds.y, 2 * a.bounds.y, kRounding) << a.path;
        }
        const Drawn& top = doubled.front();
        // Works on the large window alone: doubled sizes would mean little if the window hadn't
        // grown along with them and cut its content off.
        for (const Drawn& control : doubled) {
            // The window itself is skipped by address, deeper controls by a further slash. For
            // "dialogRenameSkin/buttonOK" the search starts at index 17, just past the first
            // slash, and finds none, so the button is checked;
            // "dialogColorSelector/colorSelector/hexPanel" has another one and is passed over.
            if (&control == &top || control.path.find('/', top.path.size() + 1) != std::string::npos)
                continue; // the window's direct children against its client
            EXPECT_GE(control.bounds.x, 0.0) << control.path;
            EXPECT_GE(control.bounds.y, 0.0) << control.path;
            // The right and bottom edges may touch the window's edge but not pass it; together
            // with the two checks above, the whole rectangle lies inside.
            EXPECT_LE(control.bounds.x + control.bounds.width, top.bounds.width) << control.path;
            EXPECT_LE(control.bounds.y + control.bounds.height, top.bounds.height) << control.path;
        }
    }
}

// The designer's resizable windows, made as the program makes them: each tells the window layer its
// smallest size (its layout's, frame included); tiled smaller than that (a tiling window manager
// ignores it), the window's control takes the window's size: the application editor, whose parts
// keep their places, shows its bars, and scrolled to the end of its content, its right-hand
// controls stand inside the window, whole, and drawn there, the menu bar still in view; the control
// editor, whose tabs follow its size, lays them out inside the window.
TEST(DesignerSkinScale, AWindowGivenLessThanItsSmallestSizeScrollsToEveryControl)
{
    // Declared ahead of the environments in the loop, so it outlives each of them, and time stands
    // still through the whole test.
    Platform::VirtualClockScope clock;
    DesignerPages::InstallDesignerClasses();
    struct Case {
        const char16_t* layout;
        // Looked up by name anywhere below the dialog, so no path is needed; the search takes the
        // first match.
        const char16_t* rightmost; // a control near the layout's right-hand edge
        // Client size, without the frame. It has to follow the skin: a layout resized there fails
        // the smallest-size checks until these numbers are changed too.
        int32_t width, height;     // the layout's own size at 100 %
        // Chooses between the two endings of the loop: false checks the layout within the window
        // and moves on, true goes through the bars, the scrolling and the drawn pixel.
        bool scrolls; // its parts keep their places: it shows its bars
    };
    // One window of each sort. The application editor's 900 x 544 is the same size the
    // small-screen test below starts from when it doubles it to 1800 x 1088.
    const Case cases[] = {
        {u"dialogAppSkinEditor", u"buttonIsRelative", 900, 544, true},
        {u"dialogControlEditor", u"tabControl", 680, 690, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(WideString(c.layout)));
        // Drawn into real pixels, because the scrolling case reads one back from the screen at the
        // end. Each case has an environment of its own, so the first window is gone before the
        // second is made.
        DesignerEnvironment environment{DesignerEnvironment::Drawing::Pixels};
        RCPtr<LRootWindow> window;
        // Made through the application as a top-level window, not through CreateDesignerDialog, so
        // that the window layer treats it as one with a frame and a smallest size.
        LFrameworkApp::RootWindowFlags flags;
        flags.topLevel = true;
        // The result is read as an HRESULT: zero and above is success. Fatal, since window is used
        // at once below.
        ASSERT_GE(environment.app->CreateRootWindowForSkin(window, WideString(c.layout), environment.designerSkin, flags),
                  0);
        // Null when the root control is of some other class, so the assertion after it checks the
        // class as well as the presence.
        const RCPtr<LDialog> dialog(dynamic_cast<LDialog*>(window->GetRootControl().Get()));
        ASSERT_TRUE(dialog);
        window->GetOSWindow()->Show(Platform::Ui::SW_SHOWNORMAL_COMMAND);
        environment.RunIdle();
        const WindowHandle handle = window->GetOSWindow()->GetHandle();
        // Both rectangles are needed: the difference of their widths and heights is what the frame
        // adds to the client area.
        Platform::Ui::WinRect frame, client;
        ASSERT_TRUE(environment.system.GetWindowRect(handle, frame));
        ASSERT_TRUE(environment.system.GetClientRect(handle, client));
        Platform::Ui::MinMaxInfo limits;
        // Filled with extremes so that an answer can be told from silence: if the window left the
        // smallest size alone it would still be 1 x 1, and both checks below would fail.
        limits.minTrackSize = {1, 1};
        limits.maxTrackSize = {1 << 24, 1 << 24};
        // Sent and not posted, so the answer is in limits when the call returns, and handing over
        // the address of a local variable is sound.
        environment.system.SendMessage(handle, Platform::Ui::WM_GETMINMAXINFO, 0,
                                       reinterpret_cast<Platform::Ui::LPARAM>(&limits));
        // The smallest size is given for the outer window, the layout's for its client area, so
        // the frame is added. With a frame 16 pixels wider than the client, the application editor
        // would have to answer 900 + 16 = 916.
        EXPECT_EQ(limits.minTrackSize.x, c.width + frame.Width() - client.Width());
        EXPECT_EQ(limits.minTrackSize.y, c.height + frame.Height() - client.Height());
        // The starting point for what follows: bars seen after the tiling are then owed to the
        // smaller size and were not there before.
        EXPECT_FALSE(LScrollView::IsBarShowing(dialog->GetHorizontalBar().Get())) << "whole: no bars";

        // Tiled 300 x 200 pixels smaller, and drawn so.
        environment.system.TileWindow(handle, {frame.left, frame.top, frame.right - 300, frame.bottom - 200});
        environment.RunIdle();
        // Works off the message queue until it is empty, the paint messages among the rest. It is
        // a function because the window is drawn twice: after the tiling, and again after the
        // scrolling.
        const auto paint = [&] {
            Platform::Ui::Message message;
            while (environment.system.PeekMessage(message, true))
                environment.system.DispatchMessage(message);
        };
        paint();
        // Read again because the earlier rectangle is from before the tiling; the comparisons from
        // here on need the new size.
        ASSERT_TRUE(environment.system.GetClientRect(handle, client));
        // The dialog must take the size it was given, even below its smallest. Were it to keep 900
        // pixels in a 600 pixel window, the bars would be laid out beyond the visible edge.
        EXPECT_EQ(dialog->GetWidth(), client.Width());
        EXPECT_EQ(dialog->GetHeight(), client.Height());
        // A lambda can't call itself by name, so it is handed itself as the first argument. It
        // tests a child, then everything below that child, then the next sibling, and returns the
        // first match or null. The order matters for "tabControl": the control editor has a second
        // one nested inside the first, and the outer one is met before it.
        const auto find = [](const auto& self, LControl& at, const WideString& name) -> RCPtr<LControl> {
            for (uint32_t i = 0; i < at.GetChildren().GetCount(); ++i) {
                LControl& child = *at.GetChildren()[i];
                if (child.GetName() == name)
                    return RCPtr<LControl>(&child);
                if (RCPtr<LControl> found = self(self, child, name))
                    return found;
            }
            return nullptr;
        };
        const RCPtr<LControl> right = find(find, *dialog, WideString(c.rightmost));
        ASSERT_TRUE(right);
        // Nothing to scroll here: the control follows the window's size, so it has to be inside
        // already, and the remaining checks don't apply.
        if (!c.scrolls) {
            // Laid out to the window's size: whole in view where the content starts.
            const RectD view = dialog->GetClientExtent();
            EXPECT_GE(right->GetRootPosition().x, 0.0);
            EXPECT_LE(right->GetRootPosition().x + right->GetWidth(), view.x + view.width) << "laid out inside";
            continue;
        }
        // Both bars are due, because the window lost 300 pixels of width and 200 of height. Fatal,
        // since the horizontal bar is worked with below.
        ASSERT_TRUE(LScrollView::IsBarShowing(dialog->GetHorizontalBar().Get()));
        ASSERT_TRUE(LScrollView::IsBarShowing(dialog->GetVerticalBar().Get()));
        // Makes the test worth something: if the control were already in view, finding it inside
        // after the scrolling would say nothing about the bar.
        EXPECT_GT(right->GetRootPosition().x + right->GetWidth(), client.Width()) << "cut off before scrolling";
        // The bar to its end.
        dialog->GetHorizontalBar()->SetValue(1.0);
        // Asked for after the bar has moved. The right-hand limit comes from this extent and not
        // from the client width, so a control counts as reached when it lies within the area given
        // to the content.
        const RectD view = dialog->GetClientExtent();
        EXPECT_GE(right->GetRootPosition().x, 0.0);
        EXPECT_LE(right->GetRootPosition().x + right->GetWidth(), view.x + view.width) << "reached, whole";
        // Position 0 after scrolling to the far end shows that the menu bar doesn't move with the
        // content.
        EXPECT_EQ(dialog->GetChild(u"mainMenu")->GetRootPosition().x, 0.0) << "the menu bar stays in view";
        // And drawn there: the window's repaint shows the control's face where it stands now.
        paint();
        // Fetched after the second paint, so the pixels are those of the scrolled window.
        const Platform::Ui::OffscreenDeviceContext* screen = environment.system.GetScreen(handle);
        ASSERT_NE(screen, nullptr);
        const PointD at = right->GetRootPosition();
        // The middle of the control, away from its edges: a control at x 500 that is 80 wide is
        // sampled at 540.
        const int32_t x = static_cast<int32_t>(at.x + right->GetWidth() / 2);
        const int32_t y = static_cast<int32_t>(at.y + right->GetHeight() / 2);
        // Fatal, because the index on the next line is computed from x and y and would reach
        // outside the picture if either were out of range.
        ASSERT_TRUE(x >= 0 && y >= 0 && x < screen->GetWidth() && y < screen->GetHeight()) << x << "," << y;
        // The pixels are stored row by row, so the place is y times the width plus x. The cast
        // makes the multiplication run in size_t. The mask drops the top byte, leaving the 24 bits
        // that are compared below.
        const uint32_t drawn = screen->GetPixels()[static_cast<size_t>(y) * screen->GetWidth() + x] & 0xFFFFFFu;
        EXPECT_NE(drawn, 0xECEEF1u) << "the control is drawn where it stands";
    }
}

// On a screen too small for a window at 200 % (1024 x 768 at 192 DPI), every layout's window
// stands wholly on the work area with room above it for a title bar: one the work area holds
// keeps 200 %, a larger one (the application editor, 1800 x 1088 at 200 %) is drawn whole at the
// largest scale that fits, every text at that scale and every control inside its window.
TEST(DesignerSkinScale, EveryLayoutFitsTheWorkAreaOfASmallScreenAt200Percent)
{
    const Platform::Ui::WinRect screen{0, 0, 1024, 768};
    // The whole screen counts as work area here, with no strip set aside, so the limits below are
    // 1024 and 768.
    const Platform::Ui::WinRect area = screen;
    // Counts the layouts that had to shrink. It is checked after the loop, so the test can't pass
    // without the scaling having been exercised.
    size_t scaledDown = 0;
    for (const Layout& layout : Layouts()) {
        SCOPED_TRACE(Narrow(layout.name));
        // The reference at 100 %, made on the large default screen where nothing limits it.
        const std::vector<Drawn> normal = MakeLayout(layout.name, 96);
        // New for each layout, so a window that wasn't made can't pass on the numbers of the one
        // before.
        Placed placed;
        const std::vector<Drawn> small = MakeLayout(layout.name, 192, screen, area, &placed);
        if (normal.empty() && std::u16string_view(layout.name).starts_with(u"page"))
            continue;
        ASSERT_FALSE(small.empty());
        const RectL& client = placed.client;
        EXPECT_GE(client.x, area.left);
        // 24 pixels stay free above the client area, so a frame added later doesn't push the title
        // bar off the screen.
        EXPECT_GE(client.y, area.top + 24) << "room for a title bar";
        EXPECT_LE(client.x + client.width, area.right);
        EXPECT_LE(client.y + client.height, area.bottom);
        // An upper limit for every layout: room to spare never makes a window larger than the
        // monitor's own 200 %.
        EXPECT_LE(placed.scale, 2.0f);
        // Whether the window at 200 % leaves room for a frame (a title bar and borders), by far
        // or not at all; between the two either is right.
        constexpr double kFrame = 64;
        // The size the window would have at 200 %, computed from the 100 % one and not measured,
        // because the small window may already have been scaled down.
        const double width = 2 * normal.front().bounds.width, height = 2 * normal.front().bounds.height;
        // With a doubled width of 940, 940 + 64 is 1004 and fits into 1024, so the window must
        // keep its scale if the height fits too. With 980 it is 1044: too wide with a frame, yet
        // not too wide without, so neither this branch nor the next applies on account of the
        // width.
        if (width + kFrame <= area.Width() && height + kFrame <= area.Height())
            EXPECT_FLOAT_EQ(placed.scale, 2.0f) << "a window the work area holds keeps its scale";
        // One side too large is enough. The application editor at 1800 x 1088 exceeds both; its
        // width then limits the scale to 1024 / 900, about 1.13. The control editor at 1360 x 1380
        // is limited by its height: 768 less the 24 for the title bar, over 690, is about 1.07.
        if (width > area.Width() || height > area.Height()) {
            ++scaledDown;
            EXPECT_LT(placed.scale, 2.0f);
            // However small the screen, the text isn't to shrink below its size at 100 %. Both
            // editors come close to this limit, so a larger layout in the skin may fail here.
            EXPECT_GE(placed.scale, 1.0f);
        }
        // Every text at that one scale (a list shows as many rows as its size holds: the rows
        // that both sizes show).
        const float s = placed.scale;
        // Looked up by path and not by index, since a list can show a different number of rows at
        // each size and the two sequences needn't line up. The pointers refer into normal, which
        // isn't changed while the map is in use.
        std::map<std::string, const Drawn*> atNormal;
        // emplace keeps the first entry of a path, so siblings of one name are all compared with
        // the first of them.
        for (const Drawn& a : normal)
            atNormal.emplace(a.path, &a);
        for (const Drawn& b : small) {
            const auto found = atNormal.find(b.path);
            // One per cent either way, since the scale is a fraction here and not a plain
            // doubling: at a scale of 1.1 a font of size 12 may measure 13.2, give or take 0.132.
            if (found != atNormal.end())
                EXPECT_NEAR(b.fontSize, s * found->second->fontSize, 0.01 * s * found->second->fontSize) << b.path;
        }
        for (const Drawn& control : small) {
            // Leaves the window's direct children, as in the doubling test: the window drops out
            // by its address, deeper controls by a second slash after the window's name.
            if (&control == &small.front() || control.path.find('/', small.front().path.size() + 1) != std::string::npos)
                continue;
            EXPECT_LE(control.bounds.x + control.bounds.width, small.front().bounds.width) << control.path;
            EXPECT_LE(control.bounds.y + control.bounds.height, small.front().bounds.height) << control.path;
        }
    }
    // Both editors count, at 1800 x 1088 and 1360 x 1380. Should a change make either fit, or keep
    // its layout from being made, the number falls and the test says so.
    EXPECT_GE(scaledDown, 2u) << "the application and control editors do not fit at 200 %";
}

} // namespace
} // namespace HY::DesignerTesting
