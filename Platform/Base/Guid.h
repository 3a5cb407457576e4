// GUID with its registry text form "{8D61740A-65A6-442B-8519-347F21027D95}"
// (upper-case hexadecimal, braces), in both text widths.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Base/BaseTypes.h"

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];

    friend bool operator==(const GUID&, const GUID&) = default;
};
static_assert(sizeof(GUID) == 16);

using CLSID = GUID;
using IID = GUID;
using REFGUID = const GUID&;

constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", 38 characters.
std::string GuidToString(const GUID& guid);
std::u16string GuidToU16String(const GUID& guid);

// Accepts the braced form in either case; anything else gives nullopt.
std::optional<GUID> GuidFromString(std::string_view text);
std::optional<GUID> GuidFromString(std::u16string_view text);
