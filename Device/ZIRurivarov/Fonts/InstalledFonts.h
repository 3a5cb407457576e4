// Whether a font family is installed, by the full names the system reports for its fonts
// (the platform's font catalog): one name per family, that of its regular face, as the designer's font
// page expects. The list is read once; fonts installed later are seen after a restart.
#pragma once

#include "Device/ZIRurivarov/Utilities/Storage/Array.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace HY {

// The names found by the first IsFontInstalled; filled again while it is empty.
extern Array<WideString> g_InstalledFontNames;

// true when a listed name equals the family without regard to ASCII case.
bool IsFontInstalled(const WideString& family);

} // namespace HY
