// Numbers written as text in skins, string tables and typed fields: integers read the way the C
// library's _wtoi reads them ("LABEL.LOOK.2", a number of states, a key code "[113]"),
// floating-point numbers the way _wtof reads them, hexadecimal integers the way std::stoll
// reads them in base 16, but with a failure instead of an exception.
#pragma once

#include <cstdint>
#include <string_view>

namespace HY {

// Leading blanks (space, tab, CR, LF), one optional sign, then digits up to the first other
// character. No digits reads 0; a number outside 32 bits reads INT32_MAX or INT32_MIN.
int32_t ReadDecimalText(std::u16string_view text);

// Leading white space, then the longest prefix that forms a floating-point number in the C
// locale (sign, digits, point, exponent, "inf", "nan", "0x" forms); no number reads 0.
double ReadFloatingText(std::u16string_view text);

// Leading white space, one optional sign, an optional "0x", then hexadecimal digits up to the
// first other character. false, with value untouched, when there is no digit or the number lies
// outside the signed 64-bit range.
bool ReadHexInteger(std::u16string_view text, int64_t& value);

} // namespace HY
