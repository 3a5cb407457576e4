// How the designer's dialogs and pages find the children their descriptors give them: by name,
// taken as the class they expect; a child that is missing or of another class gives an empty
// reference, and the caller leaves that part out.
#pragma once

#include "Device/ZIRurivarov/ControlBase/Control.h"

namespace HY::Designer {

template <class T>
RCPtr<T> GetChildAs(const LControl* parent, const char16_t* name)
{
    return parent != nullptr ? RCPtr<T>(dynamic_cast<T*>(parent->GetChild(name).Get())) : RCPtr<T>();
}

} // namespace HY::Designer
