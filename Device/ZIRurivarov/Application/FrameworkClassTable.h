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

} // namespace HY
