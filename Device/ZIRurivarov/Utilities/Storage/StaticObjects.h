// The null smart-pointer constants of the framework: one per pointee type,
// passed by reference or compared against wherever a null pointer of that type
// is needed. They are constant-initialised, so they read null before any other
// static constructor runs and at any time until the process ends.
#pragma once

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"

namespace HY {

template <class T>
inline constexpr ConstRCPtr<T> kNullConstRCPtr{};

template <class T>
inline constexpr RCPtr<T> kNullRCPtr{};

} // namespace HY
