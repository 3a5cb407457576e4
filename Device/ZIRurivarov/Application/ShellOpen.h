// Opens a path or URL with the desktop's default handler: 0 when it was handed on, E_FAIL when
// there is nothing to open it with (or it does not exist).
#pragma once

#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"
#include "Platform/Base/BaseTypes.h"

namespace HY {

HRESULT ShellOpen(const WideString& pathOrUrl);

} // namespace HY
