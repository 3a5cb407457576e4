// The skins a control class can wear, as the designer's skin lists offer them.
#pragma once

#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace HY::SkinUtils {

// Empties names and fills it with the skin names of the skin descriptors registered for the
// class; answers their count (0 for a class without skins, never negative).
uint32_t GetSkinNamesForClass(const WideString& className, StringArray& names);

} // namespace HY::SkinUtils
