// The framework's control classes as start-up registers them with the control factory: every
// class name that control descriptors may write, in registration order, with the creator of the
// control class that serves it, and where the framework class names (as source code spells them)
// are appended to the application's list. The names are the descriptors' names, irregular
// spellings included ("Framework.listboxNoScroll", "Colorizor", "Gardient", "Diaplog").
#pragma once

#include <span>

#include "Device/ZIRurivarov/Skin/ControlDescriptor.h"

namespace HY {

struct FrameworkClassRegistration {
    const char16_t* name;
    ControlCreateFunction creator;
    // After the last registration of an ordinary control class: its source-code class name
    // ("LButton"), which start-up appends to the framework class names; null otherwise.
    const char16_t* frameworkClassName;
};

// "Framework.Button" first, "Framework.Skinning.DialogRenameSkin" last.
std::span<const FrameworkClassRegistration> GetFrameworkClassTable();

// The designer's pages and dialogs are built above the application (they use it), so the table
// cannot name their classes: each of their registrations creates through a slot that the
// designer library fills before start-up (Designer/DesignerClasses.h); an empty slot creates a
// placeholder of the class (PlaceholderControl.h).
enum class DesignerClass : uint32_t {
    ControlEditDlg,
    LookEditPanel,
    PartEditPanel,
    NonClientListEditPanel,
    FontSelectionPanel,
    SizeOrPositionPanel,
    ColorizerEditPanel,
    ColorizerColorSelectorPanel,
    ControlEditStringPropertyPanel,
    AddEditStringTableEntryDlg,
    AddEditCreateParamEntryDlg,
    AddEditControlDlg,
    AppSkinsPanel,
    AppChildrenPanel,
    AddEditAppSkinDlg,
    EditLookListDlg,
    RenameSkinDlg,
    AppEditDlg,
    Count
};
// Answers the creator it replaces; null empties the slot.
ControlCreateFunction SetDesignerClassCreator(DesignerClass designerClass, ControlCreateFunction creator);

} // namespace HY
