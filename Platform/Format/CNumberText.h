// Numbers read from text as the project's formatter writes them (Format.h): in the C numeric
// locale, a point before the decimals, whatever locale the process, or a library it loads, has
// set. Skins, settings files, the desktop's resources, command lines and typed fields all read
// their numbers so.
#pragma once

namespace Platform {

// As the C library's strtod and strtof read in the C locale: leading white space, then the
// longest prefix that forms a number (sign, digits, point, exponent, "inf", "nan", "0x" forms);
// 0 where there is none. `end`, when given, is set past the number (to `text` where there is
// none). `text` is terminated.
double ReadCDouble(const char* text, const char** end = nullptr);
float ReadCFloat(const char* text, const char** end = nullptr);

} // namespace Platform
