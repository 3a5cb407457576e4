/*
 * Maps the framework's registered control class names to the functions that create the controls.
 * An ordinary class is bound at compile time to LControl::Create for its type. A designer class is
 * bound instead to a small dispatcher, which looks in a shared array of atomic slots at every
 * creation and makes a placeholder while its slot is null. Start-up can therefore register the
 * whole table before the designer has installed anything, and a creator installed later still
 * takes effect for controls made after it. Row order matters, because the first registration of a
 * name is the one that counts.
 */
#include "Device/ZIRurivarov/Application/FrameworkClassTable.h"

#include <array>
#include <atomic>

#include "Device/ZIRurivarov/Application/AppEditDlgBase.h"
#include "Device/ZIRurivarov/Application/PlaceholderControl.h"
#include "Device/ZIRurivarov/Controls/Button.h"
#include "Device/ZIRurivarov/Controls/CenteredSlider.h"
#include "Device/ZIRurivarov/Controls/CheckedComboBox.h"
#include "Device/ZIRurivarov/Controls/CheckedListBox.h"
#include "Device/ZIRurivarov/Controls/CheckedListBoxItem.h"
#include "Device/ZIRurivarov/Controls/ComboBox.h"
#include "Device/ZIRurivarov/Controls/ComboMenu.h"
#include "Device/ZIRurivarov/Controls/ComboSlider.h"
#include "Device/ZIRurivarov/Controls/ComboView.h"
#include "Device/ZIRurivarov/Controls/Dialog.h"
#include "Device/ZIRurivarov/Controls/Dropper.h"
#include "Device/ZIRurivarov/Controls/FiFoTextPanel.h"
#include "Device/ZIRurivarov/Controls/FileDropper.h"
#include "Device/ZIRurivarov/Controls/Graph.h"
#include "Device/ZIRurivarov/Controls/Knob.h"
#include "Device/ZIRurivarov/Controls/Label.h"
#include "Device/ZIRurivarov/Controls/LevelMeter.h"
#include "Device/ZIRurivarov/Controls/ListBox.h"
#include "Device/ZIRurivarov/Controls/ListBoxItem.h"
#include "Device/ZIRurivarov/Controls/MainMenu.h"
#include "Device/ZIRurivarov/Controls/MenuListBoxItem.h"
#include "Device/ZIRurivarov/Controls/MultiColumnListBox.h"
#include "Device/ZIRurivarov/Controls/MultiStateButton.h"
#include "Device/ZIRurivarov/Controls/NumericUpDown.h"
#include "Device/ZIRurivarov/Controls/Panel.h"
#include "Device/ZIRurivarov/Controls/PopupMenu.h"
#include "Device/ZIRurivarov/Controls/ProgressBar.h"
#include "Device/ZIRurivarov/Controls/RadioButtonPanel.h"
#include "Device/ZIRurivarov/Controls/ScrollView.h"
#include "Device/ZIRurivarov/Controls/Scrollbar.h"
#include "Device/ZIRurivarov/Controls/Slider.h"
#include "Device/ZIRurivarov/Controls/SplitterH.h"
#include "Device/ZIRurivarov/Controls/SplitterV.h"
#include "Device/ZIRurivarov/Controls/StatusBar.h"
#include "Device/ZIRurivarov/Controls/TabControl.h"
#include "Device/ZIRurivarov/Controls/TextBox.h"
#include "Device/ZIRurivarov/Controls/ToolTip.h"
#include "Device/ZIRurivarov/Controls/TreeView.h"
#include "Device/ZIRurivarov/Controls/TreeViewItem.h"

namespace HY {

namespace {

// A class that is not built yet: a placeholder control of its own, so that it keeps a creator
// of its own. Replace the alias's use below with the real class when it lands.
template <PlaceholderClassName Name>
using Missing = LPlaceholderControl<LControl, Name>;
// The dialog counterpart of Missing, with LDialog in LControl's place. Name is a compile-time
// value and part of the type, so two names give two distinct types and thus two instantiations of
// Create, even though the placeholder code is shared.
template <PlaceholderClassName Name>
using MissingDialog = LPlaceholderControl<LDialog, Name>;

// Taking the address instantiates Create for T here, so T's header has to be included above; a
// forward declaration is not enough. The declared pointer type also picks and checks the
// signature: a change to the parameters of LControl::Create that ControlCreateFunction does not
// follow stops the build at this line.
template <class T>
constexpr ControlCreateFunction kCreate = &LControl::Create<T>;

// One creator per control class.
constexpr ControlCreateFunction Button = kCreate<LButton>;
// Serves five rows, from Framework.OverlayButton to Framework.ComboBoxEditableListBoxItem. A
// creator gets the result, parent, descriptor and root window but not the registered name, so rows
// that share one can differ only through what those arguments carry.
constexpr ControlCreateFunction ListBoxItem = kCreate<LListBoxItem>;
// Five names lead here, the no-scroll and editable variants among them. Only the last of the five
// rows carries u"LListBox"; a further variant goes before that row with a null source name, or the
// class would be named twice.
constexpr ControlCreateFunction ListBox = kCreate<LListBox>;
// Also creates Framework.ListBoxWithIcons: a list with icons is the same class as a list with
// check boxes.
constexpr ControlCreateFunction CheckedListBox = kCreate<LCheckedListBox>;
// Pairs with CheckedListBox in the same way: Framework.ListBoxItemWithIcons is made by this
// creator, not by ListBoxItem.
constexpr ControlCreateFunction CheckedListBoxItem = kCreate<LCheckedListBoxItem>;
// Used on both sides of the table: two sortable two-column lists among the ordinary controls, and
// three list boxes of the designer. The designer's rows leave the source name null, since the
// ordinary rows have already given it.
constexpr ControlCreateFunction MultiColumnListBox = kCreate<LMultiColumnListBox>;
constexpr ControlCreateFunction Scrollbar = kCreate<LScrollbar>;
// The creator for plain containers. Framework.ScrollChannel uses it, as do most of the designer's
// sub-panels, which need no class of their own and so are real panels even while the designer's
// slots are empty.
constexpr ControlCreateFunction Panel = kCreate<LPanel>;
// Framework.ComboTextBox shares this creator with Framework.ComboBox, so there is no separate
// class for the variant with a text box.
constexpr ControlCreateFunction ComboBox = kCreate<LComboBox>;
constexpr ControlCreateFunction ComboView = kCreate<LComboView>;
// Framework.ComboBoxWithIcons is made here too, matching the way the list boxes with icons use the
// checked list classes.
constexpr ControlCreateFunction CheckedComboBox = kCreate<LCheckedComboBox>;
// Covers the control itself only; its drop-down part, Framework.ComboSlider.DropDownPanel, is
// registered separately as a Panel.
constexpr ControlCreateFunction ComboSlider = kCreate<LComboSlider>;
constexpr ControlCreateFunction Slider = kCreate<LSlider>;
// Framework.CenteredSliderBounds is not made by this creator but by Panel, in the second run of
// panel rows.
constexpr ControlCreateFunction CenteredSlider = kCreate<LCenteredSlider>;
constexpr ControlCreateFunction Knob = kCreate<LKnob>;
// Besides Framework.TabControl this makes the two tab controls inside the control editor dialog.
// Their ButtonHolder and PageHolder parts are registered as ScrollView.
constexpr ControlCreateFunction TabControl = kCreate<LTabControl>;
constexpr ControlCreateFunction Label = kCreate<LLabel>;
constexpr ControlCreateFunction TextBox = kCreate<LTextBox>;
constexpr ControlCreateFunction NumericUpDown = kCreate<LNumericUpDown>;
constexpr ControlCreateFunction ToolTip = kCreate<LToolTip>;
constexpr ControlCreateFunction PopupMenu = kCreate<LPopupMenu>;
// The registered name is Framework.MenuItem, while the source name is LMenuListBoxItem. The two
// columns of a row are independent strings, and neither can be derived from the other.
constexpr ControlCreateFunction MenuListBoxItem = kCreate<LMenuListBoxItem>;
constexpr ControlCreateFunction ComboMenu = kCreate<LComboMenu>;
constexpr ControlCreateFunction MainMenu = kCreate<LMainMenu>;
constexpr ControlCreateFunction FileDropper = kCreate<LFileDropper>;
constexpr ControlCreateFunction StatusBar = kCreate<LStatusBar>;
constexpr ControlCreateFunction SplitterH = kCreate<LSplitterH>;
constexpr ControlCreateFunction SplitterV = kCreate<LSplitterV>;
constexpr ControlCreateFunction LevelMeter = kCreate<LLevelMeter>;
constexpr ControlCreateFunction ProgressBar = kCreate<LProgressBar>;
constexpr ControlCreateFunction TreeView = kCreate<LTreeView>;
constexpr ControlCreateFunction TreeViewItem = kCreate<LTreeViewItem>;
constexpr ControlCreateFunction Dropper = kCreate<LDropper>;
// One ordinary row and seven designer rows use this: the holders of the two tab controls and the
// layout, look list and class pages of the control editor. These pages are ordinary scroll views
// and do not go through a designer slot.
constexpr ControlCreateFunction ScrollView = kCreate<LScrollView>;
// The real LDialog under its own name. The designer's dialogs do not use this constant even when
// nothing is installed; they fall back to MissingDialog types, which keep the class name of each.
constexpr ControlCreateFunction Dialog = kCreate<LDialog>;
constexpr ControlCreateFunction RadioButtonPanel = kCreate<LRadioButtonPanel>;
constexpr ControlCreateFunction Graph = kCreate<LGraph>;
constexpr ControlCreateFunction MultiStateButton = kCreate<LMultiStateButton>;
constexpr ControlCreateFunction FiFoTextPanel = kCreate<LFiFoTextPanel>;
// A designer class creates through its slot, else as its placeholder.
std::array<std::atomic<ControlCreateFunction>, static_cast<size_t>(DesignerClass::Count)> g_designerSlots{};

// Has the signature of ControlCreateFunction, so a table row cannot tell it from an ordinary
// creator. Slot and Placeholder are template arguments because a plain function pointer carries no
// data: each pair becomes a function of its own that knows which slot to read. The factory keeps
// the address of this function and not that of the installed creator, which is why a creator can
// be swapped without registering the class again.
template <DesignerClass Slot, class Placeholder>
RCPtr<LControl>& CreateDesignerClass(RCPtr<LControl>& result, const RCPtr<LControl>& parent,
                                     const RCPtr<LControlDescriptor>& descriptor, const RCPtr<LRootWindow>& root)
{
    // Read once into a local, so that the null test and the call below use the same pointer. With
    // two loads, a SetDesignerClassCreator(..., nullptr) on another thread between them could turn
    // a passed test into a call through null.
    const ControlCreateFunction installed = g_designerSlots[static_cast<size_t>(Slot)].load();
    // Both branches forward the same four arguments and hand back the reference they get, so the
    // caller sees no difference in the calling convention. A null slot is a normal state, not an
    // error: it selects the placeholder.
    return installed != nullptr ? installed(result, parent, descriptor, root)
                                : LControl::Create<Placeholder>(result, parent, descriptor, root);
}

// For designer classes that are not dialogs. The slot and the placeholder's name are separate
// arguments that the compiler does not compare, so a new constant has to name the same class in
// both.
template <DesignerClass Slot, PlaceholderClassName Name>
constexpr ControlCreateFunction kDesigner = &CreateDesignerClass<Slot, Missing<Name>>;
// For designer dialogs: the same dispatch, with a placeholder over LDialog. The choice between
// this and kDesigner affects only the fallback; an installed creator is called identically by
// both.
template <DesignerClass Slot, PlaceholderClassName Name>
constexpr ControlCreateFunction kDesignerDialog = &CreateDesignerClass<Slot, MissingDialog<Name>>;

using D = DesignerClass;
// Traced for an empty slot: the row Framework.Skinning.ControlEditorDialog calls
// CreateDesignerClass for D::ControlEditDlg, the load gives null, and LControl::Create makes an
// LPlaceholderControl over LDialog named LControlEditDlg. Once a creator is installed for
// D::ControlEditDlg, the same row calls that creator instead.
constexpr ControlCreateFunction ControlEditDlg = kDesignerDialog<D::ControlEditDlg, u"LControlEditDlg">;
// Two rows use it, Framework.LookEditorPanel and Framework.ControlEditorDialog.LookEditorPanel.
// They read one slot, so a single installation switches both names together.
constexpr ControlCreateFunction LookEditPanel = kDesigner<D::LookEditPanel, u"LLookEditPanel">;
// Registered as Framework.PartPanel. The similar name
// Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel is a plain Panel and is not
// affected by this slot.
constexpr ControlCreateFunction PartEditPanel = kDesigner<D::PartEditPanel, u"LPartEditPanel">;
// Only Framework.NonClientListPanel itself goes through the slot; its header, docking selection
// and collapse button panels are plain Panel rows.
constexpr ControlCreateFunction NonClientListEditPanel = kDesigner<D::NonClientListEditPanel, u"LNonClientListEditPanel">;
constexpr ControlCreateFunction FontSelectionPanel = kDesigner<D::FontSelectionPanel, u"LFontSelectionPanel">;
// One class for three pages of the layout editor: minimum and maximum size, position, and size.
// All three follow the same slot.
constexpr ControlCreateFunction SizeOrPositionPanel = kDesigner<D::SizeOrPositionPanel, u"LSizeOrPositionPanel">;
constexpr ControlCreateFunction ColorizerEditPanel = kDesigner<D::ColorizerEditPanel, u"LColorizerEditPanel">;
// Registered as Framework.ControlEditorDialog.ColorSelectorPanel, whose HexPanel and RGBEditPanel
// parts are plain panels.
constexpr ControlCreateFunction ColorizerColorSelectorPanel =
    kDesigner<D::ColorizerColorSelectorPanel, u"LColorizerColorSelectorPanel">;
// Shared by the child view, string and creation parameter pages of the control editor, so
// replacing this creator changes all three at once.
constexpr ControlCreateFunction ControlEditStringPropertyPanel =
    kDesigner<D::ControlEditStringPropertyPanel, u"LControlEditStringPropertyPanel">;
constexpr ControlCreateFunction AddEditStringTableEntryDlg =
    kDesignerDialog<D::AddEditStringTableEntryDlg, u"LAddEditStringTableEntryDlg">;
constexpr ControlCreateFunction AddEditCreateParamEntryDlg =
    kDesignerDialog<D::AddEditCreateParamEntryDlg, u"LAddEditCreateParamEntryDlg">;
constexpr ControlCreateFunction AddEditControlDlg = kDesignerDialog<D::AddEditControlDlg, u"LAddEditControlDlg">;
constexpr ControlCreateFunction AppSkinsPanel = kDesigner<D::AppSkinsPanel, u"LAppSkinsPanel">;
// The list boxes named below Framework.AppChildrenPanel are registered with MultiColumnListBox
// directly, so they are real controls even when this panel is only a placeholder.
constexpr ControlCreateFunction AppChildrenPanel = kDesigner<D::AppChildrenPanel, u"LAppChildrenPanel">;
constexpr ControlCreateFunction AddEditAppSkinDlg = kDesignerDialog<D::AddEditAppSkinDlg, u"LAddEditAppSkinDlg">;
constexpr ControlCreateFunction EditLookListDlg = kDesignerDialog<D::EditLookListDlg, u"LEditLookListDlg">;
// Without the designer the editor's window is an empty editor.
constexpr ControlCreateFunction AppEditDlg = &CreateDesignerClass<D::AppEditDlg, LAppEditDlgBase>;
// Back to the usual named placeholder: unlike AppEditDlg above, which falls back to
// LAppEditDlgBase, this dialog has no base implementation to stand in for it.
constexpr ControlCreateFunction RenameSkinDlg = kDesignerDialog<D::RenameSkinDlg, u"LRenameSkinDlg">;

// The ordinary controls first, each class's source name after its registrations; the panel
// class is registered in two runs and so named twice. The designer's classes last, unnamed.
// Four designer panel names are registered twice; the factory keeps the first.
const FrameworkClassRegistration kTable[] = {
    {u"Framework.Button", Button, u"LButton"},
    {u"Framework.ListBox", ListBox, nullptr},
    {u"Framework.listboxNoScroll", ListBox, nullptr},
    {u"Framework.ListBox.NoScrollEditableText", ListBox, nullptr},
    {u"Framework.listboxNoScrollEditable", ListBox, nullptr},
    {u"Framework.ListBox.NoScrollEditableComboBox", ListBox, u"LListBox"},
    {u"Framework.OverlayButton", ListBoxItem, nullptr},
    {u"Framework.ListBoxItem", ListBoxItem, nullptr},
    {u"Framework.EditableListBoxItem", ListBoxItem, nullptr},
    {u"Framework.TextBoxEditableListBoxItem", ListBoxItem, nullptr},
    {u"Framework.ComboBoxEditableListBoxItem", ListBoxItem, u"LListBoxItem"},
    {u"Framework.CheckedListBox", CheckedListBox, nullptr},
    {u"Framework.ListBoxWithIcons", CheckedListBox, nullptr},
    {u"Framework.CheckedListboxNoScroll", CheckedListBox, u"LCheckedListBox"},
    {u"Framework.CheckedListBoxItem", CheckedListBoxItem, nullptr},
    {u"Framework.ListBoxItemWithIcons", CheckedListBoxItem, u"LCheckedListBoxItem"},
    {u"Framework.listbox2ColumnSortable", MultiColumnListBox, nullptr},
    {u"Framework.ListBox2ColumnSortableEditable", MultiColumnListBox, u"LMultiColumnListBox"},
    {u"Framework.ScrollBar", Scrollbar, u"LScrollbar"},
    {u"Framework.ScrollChannel", Panel, u"LPanel"},
    {u"Framework.ComboBox", ComboBox, nullptr},
    {u"Framework.ComboTextBox", ComboBox, u"LComboBox"},
    {u"Framework.ComboView", ComboView, u"LComboView"},
    {u"Framework.CheckedComboBox", CheckedComboBox, nullptr},
    {u"Framework.ComboBoxWithIcons", CheckedComboBox, u"LCheckedComboBox"},
    {u"Framework.ComboSlider", ComboSlider, u"LComboSlider"},
    {u"Framework.Slider", Slider, u"LSlider"},
    {u"Framework.CenteredSlider", CenteredSlider, u"LCenteredSlider"},
    {u"Framework.Knob", Knob, u"LKnob"},
    {u"Framework.TabControl", TabControl, u"LTabControl"},
    {u"Framework.Label", Label, u"LLabel"},
    {u"Framework.TextBox", TextBox, u"LTextBox"},
    {u"Framework.NumericUpDown", NumericUpDown, u"LNumericUpDown"},
    {u"Framework.ToolTip", ToolTip, u"LToolTip"},
    {u"Framework.PopupMenu", PopupMenu, u"LPopupMenu"},
    {u"Framework.MenuItem", MenuListBoxItem, u"LMenuListBoxItem"},
    {u"Framework.ComboMenu", ComboMenu, u"LComboMenu"},
    {u"Framework.MainMenu", MainMenu, u"LMainMenu"},
    {u"Framework.FileDropper", FileDropper, u"LFileDropper"},
    {u"Framework.StatusBar", StatusBar, u"LStatusBar"},
    {u"Framework.SplitterH", SplitterH, u"LSplitterH"},
    {u"Framework.SplitterV", SplitterV, u"LSplitterV"},
    {u"Framework.LevelMeter", LevelMeter, u"LLevelMeter"},
    {u"Framework.ProgressBar", ProgressBar, u"LProgressBar"},
    {u"Framework.TreeView", TreeView, u"LTreeView"},
    {u"Framework.TreeViewItem", TreeViewItem, u"LTreeViewItem"},
    {u"Framework.Dropper", Dropper, u"LDropper"},
    {u"Framework.ScrollView", ScrollView, u"LScrollView"},
    {u"Framework.Dialog", Dialog, u"LDialog"},
    {u"Framework.Panel", Panel, nullptr},
    {u"Framework.ComboSlider.DropDownPanel", Panel, nullptr},
    {u"Framework.CenteredSliderBounds", Panel, u"LPanel"},
    {u"Framework.RadioButtonPanel", RadioButtonPanel, u"LRadioButtonPanel"},
    {u"Framework.Graph", Graph, u"LGraph"},
    {u"Framework.MultiStateButton", MultiStateButton, u"LMultiStateButton"},
    {u"Framework.FiFoTextPanel", FiFoTextPanel, nullptr},

    // The designer.
    {u"Framework.Skinning.DialogAppSkinEditor", AppEditDlg, nullptr},
    {u"Framework.Skinning.ControlEditorDialog", ControlEditDlg, nullptr},
    {u"Framework.ControlEditorDialog.TabControl", TabControl, nullptr},
    {u"Framework.ControlEditorDialog.LookListEditorPanel.TabControl", TabControl, nullptr},
    {u"Framework.ControlEditorDialog.TabControl.ButtonHolder", ScrollView, nullptr},
    {u"Framework.ControlEditorDialog.TabControl.PageHolder", ScrollView, nullptr},
    {u"Framework.ControlEditorDialog.LookListEditorPanel.TabControl.ButtonHolder", ScrollView, nullptr},
    {u"Framework.ControlEditorDialog.LookListEditorPanel.TabControl.PageHolder", ScrollView, nullptr},
    {u"Framework.ControlEditorDialog.LayoutEditPanel", ScrollView, nullptr},
    {u"Framework.ControlEditorDialog.LookListEditorPanel", ScrollView, nullptr},
    {u"Framework.ControlEditorDialog.ClassEditPanel", ScrollView, nullptr},
    {u"Framework.ControlEditorDialog.ChildViewPanel.ChildViewMultiColumnListBox", MultiColumnListBox, nullptr},
    {u"Framework.AppChildrenPanel.MultiColumnListBox2ndColumnTextBoxEditable", MultiColumnListBox, nullptr},
    {u"Framework.AppChildrenPanel.MultiColumnListBox2ndColumnComboBoxEditable", MultiColumnListBox, nullptr},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.AppearancePanel", Panel, nullptr},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.OrderPanel", Panel, nullptr},
    {u"Framework.ControlEditorDialog.RelativeAbsolutePanel", Panel, nullptr},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.SizeToSibTypePanel", Panel, nullptr},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.SizeToControlsPanel", Panel, nullptr},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.FontEditPanel.InheritsFromPanel", Panel, nullptr},
    {u"Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel", Panel, nullptr},
    {u"Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel.SizePanelEdit", Panel, nullptr},
    {u"Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel.ImageSettingsEditPanel.HeaderPanel", Panel, nullptr},
    {u"Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel.ImageSettingsEditPanel.SettingsPanel", Panel, nullptr},
    {u"Framework.ControlEditorDialog.LookEditorPanel.ClientPositionPanel", Panel, nullptr},
    {u"Framework.ControlEditorDialog.LookEditorPanel.NonClientListEditorPanel", Panel, nullptr},
    {u"Framework.ControlEditorDialog.LookEditorPanel.NonClientListEditorPanel.DockingPanel", Panel, nullptr},
    {u"Framework.ControlEditorDialog.LookEditorPanel.TextDescriptorPanel", Panel, nullptr},
    {u"Framework.ControlEditorDialog.OverrideLookEditorPanel", Panel, nullptr},
    {u"Framework.ControlEditorDialog.ColorizorEditorPanel", Panel, nullptr},
    {u"Framework.ControlEditorDialog.ColorizorEditorPanel.XYValuesPanel", Panel, nullptr},
    {u"Framework.ControlEditorDialog.ColorizorEditorPanel.XYValuesPanel", Panel, nullptr},
    {u"Framework.ControlEditorDialog.ColorizorEditorPanel.GardientEditPanel", Panel, nullptr},
    {u"Framework.ControlEditorDialog.ColorSelectorPanel.HexPanel", Panel, nullptr},
    {u"Framework.ControlEditorDialog.ColorSelectorPanel.RGBEditPanel", Panel, nullptr},
    {u"Framework.ControlEditorDialog.LookListEditorPanel.AddRemoveSelectLookPanel", Panel, nullptr},
    {u"Framework.NonClientListPanel.DockedPartSelectionPanel", Panel, nullptr},
    {u"Framework.NonClientListPanel.DockedPartSelectionPanel", Panel, nullptr},
    {u"Framework.TextDescriptorPanel", Panel, nullptr},
    {u"Framework.TextDescriptorPanel", Panel, nullptr},
    {u"Framework.ClientPositionPanel", Panel, nullptr},
    {u"Framework.ColorizorPanel.HeaderPanel", Panel, nullptr},
    {u"Framework.ControlEditorDialog.ColorizorEditorPanel.FillTypePanel", Panel, nullptr},
    {u"Framework.PartPanel.HeaderPanel", Panel, nullptr},
    {u"Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel.ResizeTypePanel", Panel, nullptr},
    {u"Framework.NonClientListPanel.HeaderPanel", Panel, nullptr},
    {u"Framework.NonClientListPanel.HeaderPanel", Panel, nullptr},
    {u"Framework.TextDescriptorPanel.HeaderPanel", Panel, nullptr},
    {u"Framework.PartPanel.NameAndCollapseButtonPanel", Panel, nullptr},
    {u"Framework.NonClientListPanel.NameAndCollapseButtonPanel", Panel, nullptr},
    {u"Framework.DialogAppSkinEditor.PanelAppName", Panel, nullptr},
    {u"Framework.ControlEditorDialog.LookEditorPanel.PartEditorPanel.AlphaMaskHeaderPanel", Panel, nullptr},
    {u"Framework.ColorizorPanel.AlphaModPanel", Panel, nullptr},
    {u"Framework.ControlEditorDialog.LookEditorPanel.ClientAreaDefinitionPanel", Panel, nullptr},
    {u"Framework.ControlEditorDialog.LookEditorPanel.ClientAreaDefinitionPanel.HeaderPanel", Panel, nullptr},
    {u"Framework.DialogAppSkinEditor.SkinAndFontPanel", Panel, nullptr},
    // The designer's pages, in the order the page creation registers them.
    {u"Framework.LookEditorPanel", LookEditPanel, nullptr},
    {u"Framework.PartPanel", PartEditPanel, nullptr},
    {u"Framework.NonClientListPanel", NonClientListEditPanel, nullptr},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.FontEditPanel", FontSelectionPanel, nullptr},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.MinMaxSizeToControlPanel", SizeOrPositionPanel, nullptr},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.PositionPanel", SizeOrPositionPanel, nullptr},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.SizeToControlPanel", SizeOrPositionPanel, nullptr},
    {u"Framework.ControlEditorDialog.LookEditorPanel", LookEditPanel, nullptr},
    {u"Framework.ColorizorPanel", ColorizerEditPanel, nullptr},
    {u"Framework.ControlEditorDialog.ColorSelectorPanel", ColorizerColorSelectorPanel, nullptr},
    {u"Framework.ControlEditorDialog.ChildViewPanel", ControlEditStringPropertyPanel, nullptr},
    {u"Framework.ControlEditorDialog.StringEditPanel", ControlEditStringPropertyPanel, nullptr},
    {u"Framework.ControlEditorDialog.CreateParamsEditPanel", ControlEditStringPropertyPanel, nullptr},
    {u"Framework.Skinning.DialogAddEditStringTableEntry", AddEditStringTableEntryDlg, nullptr},
    {u"Framework.Skinning.DialogAddEditCreateParam", AddEditCreateParamEntryDlg, nullptr},
    {u"Framework.Skinning.DialogAddEditChildControl", AddEditControlDlg, nullptr},
    {u"Framework.DiaplogAppSkinEditor.SkinsPanel", AppSkinsPanel, nullptr},
    {u"Framework.AppChildrenPanel", AppChildrenPanel, nullptr},
    {u"Framework.Skinning.DialogAddEditSkin", AddEditAppSkinDlg, nullptr},
    {u"Framework.Skinning.DialogEditLookList", EditLookListDlg, nullptr},
    {u"Framework.Skinning.DialogRenameSkin", RenameSkinDlg, nullptr},
};

} // namespace

// The span refers to the static array and copies nothing, so it stays valid after the call and
// callers may keep it. Callers should walk it from front to back, since the order decides which of
// two equal names is kept. A null source name marks a row that adds nothing to the list of class
// names; it does not mean that the row has no creator.
std::span<const FrameworkClassRegistration> GetFrameworkClassTable()
{
    // The length comes from the array's initializer, so adding or removing a row needs no change
    // here.
    return kTable;
}

// Installs the creator for one designer class and returns the one it replaces, null when the slot
// was empty. Passing null brings the placeholder back, and passing the returned value later
// restores the earlier state. Controls that already exist are not touched. designerClass must be a
// real class and not DesignerClass::Count, which is the array's size and so one past its last
// index.
ControlCreateFunction SetDesignerClassCreator(DesignerClass designerClass, ControlCreateFunction creator)
{
    // Store and read-back are one atomic step. If two threads install A and B into an empty slot,
    // one gets null and the other gets the first one's creator; with a separate load and store
    // both could get null, and one creator would vanish unnoticed.
    return g_designerSlots[static_cast<size_t>(designerClass)].exchange(creator);
}

} // namespace HY
