// The designer's pages as the control factory knows them: the type names that start-up registers
// for each page class, in their order, and the installation of the page classes that are built
// into the registrations' slots (FrameworkClassTable.h). A page decides its role from the
// children its descriptor gives it, never from the type name it was created under.
#pragma once

#include <span>

#include "Device/ZIRurivarov/Application/FrameworkClassTable.h"

namespace HY::DesignerPages {

struct PageType {
    const char16_t* typeName;
    // The page class as source code spells it ("LLookEditPanel").
    const char16_t* className;
    DesignerClass slot;
};

// The thirteen type names, "Framework.LookEditorPanel" first.
std::span<const PageType> GetPageTypes();

// Fills the slots of the designer's classes that are built, and has the application's exit check
// close the control editors; call before the application's start-up. Idempotent.
void InstallDesignerClasses();

} // namespace HY::DesignerPages
