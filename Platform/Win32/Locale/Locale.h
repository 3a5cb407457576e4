// The user's language as Windows numbers it (GetUserDefaultLCID): the POSIX locale of the process's
// environment (LC_ALL, then LC_MESSAGES, then LANG) mapped to a Windows locale identifier. The
// string tables choose their language by it.
#pragma once

#include <cstdint>
#include <string_view>

using LCID = uint32_t;

// English (United States), 0x0409, for an unset, "C" or "POSIX" locale or a language without a
// Windows number here.
LCID GetUserDefaultLCID();

namespace Platform::Win32 {

// A POSIX locale name ("de_DE.UTF-8", "pt_BR", "zh_TW@variant") as a Windows locale identifier;
// a known language without a known country gets its primary language's usual country.
LCID LocaleIdFromPosixName(std::string_view name);

} // namespace Platform::Win32
