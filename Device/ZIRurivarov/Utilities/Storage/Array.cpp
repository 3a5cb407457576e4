#include "Device/ZIRurivarov/Utilities/Storage/Array.h"

#include <stdexcept>

namespace HY {

// The standard library's out-of-range error of a checked vector access, with
// the text the framework's callers know it by.
void ThrowInvalidVectorSubscript()
{
    throw std::out_of_range("invalid vector subscript");
}

} // namespace HY
