// How the designer's pages and dialogs find their children: by name, as the class they use
// them as; a child that is missing or of another class gives an empty reference.
#pragma once

#include "Device/ZIRurivarov/ControlBase/Control.h"

namespace HY::Designer {

template <class T>
RCPtr<T> ChildAs(const LControl& parent, const char16_t* name)
{
    return RCPtr<T>(dynamic_cast<T*>(parent.GetChild(name).Get()));
}

} // namespace HY::Designer
