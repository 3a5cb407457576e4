/*
 * Supplies the result-code text that ThrowIfFailed places in its exception.
 */
#include "Device/ZIRurivarov/Utilities/Storage/Exception.h"

#include <cstdio>

namespace HY {

std::string FormatHYRESULT(HRESULT code)
{
    // Eight hexadecimal digits and the terminator.
    char digits[9];
    std::snprintf(digits, sizeof digits, "%x", static_cast<unsigned>(static_cast<uint32_t>(code)));
    return std::string("HYRESULT = ") + digits;
}

} // namespace HY
