/*
 * Ties the designer's layouts to the classes that run them. One half is a fixed table from layout
 * name to class name and DesignerClass value, handed out by GetPageTypes; the other half,
 * InstallDesignerClasses, registers a creator for each such value. The DesignerClass value is the
 * link between the two, so a class named in the table also needs its creator registered below.
 * Dialogs and application pages are registered without a row in the table.
 */
#include "Device/ZIRurivarov/Controls/Designer/DesignerPages.h"

#include "Device/ZIRurivarov/Controls/Designer/AddEditAppSkinDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/AddEditControlDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/AddEditCreateParamEntryDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/AddEditStringTableEntryDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/AppChildrenPanel.h"
#include "Device/ZIRurivarov/Controls/Designer/AppEditDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/AppSkinsPanel.h"
#include "Device/ZIRurivarov/Controls/Designer/ColorizerColorSelectorPanel.h"
#include "Device/ZIRurivarov/Controls/Designer/ColorizerEditPanel.h"
#include "Device/ZIRurivarov/Controls/Designer/ControlEditDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/ControlEditStringPropertyPanel.h"
#include "Device/ZIRurivarov/Controls/Designer/EditLookListDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/FontSelectionPanel.h"
#include "Device/ZIRurivarov/Controls/Designer/LookEditPanel.h"
#include "Device/ZIRurivarov/Controls/Designer/NonClientListEditPanel.h"
#include "Device/ZIRurivarov/Controls/Designer/PartEditPanel.h"
#include "Device/ZIRurivarov/Controls/Designer/RenameSkinDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/SizeOrPositionPanel.h"

namespace HY::DesignerPages {
namespace {

using D = DesignerClass;

// Several layouts may share one class: the position panel and the two size panels all run as
// LSizeOrPositionPanel, and both look editor layouts as LLookEditPanel. Layout names must be
// unique for a lookup by name to be unambiguous, while class names and values may repeat. In each
// row the class name and the D:: value must name the same class.
constexpr PageType kPageTypes[] = {
    {u"Framework.LookEditorPanel", u"LLookEditPanel", D::LookEditPanel},
    {u"Framework.PartPanel", u"LPartEditPanel", D::PartEditPanel},
    {u"Framework.NonClientListPanel", u"LNonClientListEditPanel", D::NonClientListEditPanel},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.FontEditPanel", u"LFontSelectionPanel", D::FontSelectionPanel},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.MinMaxSizeToControlPanel", u"LSizeOrPositionPanel",
     D::SizeOrPositionPanel},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.PositionPanel", u"LSizeOrPositionPanel", D::SizeOrPositionPanel},
    {u"Framework.ControlEditorDialog.LayoutEditPanel.SizeToControlPanel", u"LSizeOrPositionPanel",
     D::SizeOrPositionPanel},
    {u"Framework.ControlEditorDialog.LookEditorPanel", u"LLookEditPanel", D::LookEditPanel},
    {u"Framework.ColorizorPanel", u"LColorizerEditPanel", D::ColorizerEditPanel},
    {u"Framework.ControlEditorDialog.ColorSelectorPanel", u"LColorizerColorSelectorPanel",
     D::ColorizerColorSelectorPanel},
    {u"Framework.ControlEditorDialog.ChildViewPanel", u"LControlEditStringPropertyPanel",
     D::ControlEditStringPropertyPanel},
    {u"Framework.ControlEditorDialog.StringEditPanel", u"LControlEditStringPropertyPanel",
     D::ControlEditStringPropertyPanel},
    {u"Framework.ControlEditorDialog.CreateParamsEditPanel", u"LControlEditStringPropertyPanel",
     D::ControlEditStringPropertyPanel},
};

} // namespace

// The span refers to the constant table itself, so it stays valid for the whole run and costs no
// copy.
std::span<const PageType> GetPageTypes()
{
    return kPageTypes;
}

// Creators are stored per DesignerClass value, not per layout, so a class needs one line here
// however many rows of kPageTypes name it. Taking the address of LControl::Create for a class
// needs its full definition, which is why each class's header is included above.
void InstallDesignerClasses()
{
    // Each page's issue adds its line here as the class lands:
    //     SetDesignerClassCreator(D::PartEditPanel, &LControl::Create<LPartEditPanel>);
    SetDesignerClassCreator(D::PartEditPanel, &LControl::Create<LPartEditPanel>);
    SetDesignerClassCreator(D::FontSelectionPanel, &LControl::Create<LFontSelectionPanel>);
    SetDesignerClassCreator(D::SizeOrPositionPanel, &LControl::Create<LSizeOrPositionPanel>);
    // The application editor, its two pages and the skin dialog have no row in kPageTypes; their
    // creators are registered by value all the same.
    SetDesignerClassCreator(D::AppEditDlg, &LControl::Create<LAppEditDlg>);
    SetDesignerClassCreator(D::AppSkinsPanel, &LControl::Create<LAppSkinsPanel>);
    SetDesignerClassCreator(D::AppChildrenPanel, &LControl::Create<LAppChildrenPanel>);
    SetDesignerClassCreator(D::AddEditAppSkinDlg, &LControl::Create<LAddEditAppSkinDlg>);
    // This single creator serves three rows of the table: the child view, the string and the
    // create-parameter panels. The object settles which of them it is in Initialize, from the
    // children its layout gives it, so nothing about the role is passed here.
    SetDesignerClassCreator(D::ControlEditStringPropertyPanel, &LControl::Create<LControlEditStringPropertyPanel>);
    SetDesignerClassCreator(D::AddEditStringTableEntryDlg, &LControl::Create<LAddEditStringTableEntryDlg>);
    SetDesignerClassCreator(D::AddEditCreateParamEntryDlg, &LControl::Create<LAddEditCreateParamEntryDlg>);
    SetDesignerClassCreator(D::AddEditControlDlg, &LControl::Create<LAddEditControlDlg>);
    SetDesignerClassCreator(D::ColorizerEditPanel, &LControl::Create<LColorizerEditPanel>);
    SetDesignerClassCreator(D::RenameSkinDlg, &LControl::Create<LRenameSkinDlg>);
    SetDesignerClassCreator(D::EditLookListDlg, &LControl::Create<LEditLookListDlg>);
    SetDesignerClassCreator(D::ControlEditDlg, &LControl::Create<LControlEditDlg>);
    SetDesignerClassCreator(D::ColorizerColorSelectorPanel, &LControl::Create<LColorizerColorSelectorPanel>);
    SetDesignerClassCreator(D::NonClientListEditPanel, &LControl::Create<LNonClientListEditPanel>);
    SetDesignerClassCreator(D::LookEditPanel, &LControl::Create<LLookEditPanel>);
    // The program's exit check asks the control editors when no application editor is open.
    LAppEditDlgBase::SetOtherEditorsCloser(&LControlEditDlg::CloseAllEditors);
}

} // namespace HY::DesignerPages
