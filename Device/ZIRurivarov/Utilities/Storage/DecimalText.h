// Integers written as decimal text in skins and string tables ("LABEL.LOOK.2", a number of
// states, a key code "[113]"), read the way the C library's _wtoi reads them.
#pragma once

#include <cstdint>
#include <string_view>

namespace HY {

// Leading blanks (space, tab, CR, LF), one optional sign, then digits up to the first other
// character. No digits reads 0; a number outside 32 bits reads INT32_MAX or INT32_MIN.
int32_t ReadDecimalText(std::u16string_view text);

} // namespace HY
