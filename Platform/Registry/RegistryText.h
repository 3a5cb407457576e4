// Text helpers of the registry: UTF-8 <-> UTF-16 conversion for the narrow ("A") calls and
// the registry file, and the ASCII case folding by which key and value names are compared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Base/Utf.h"

namespace Platform::RegistryText {

// The registry file must be valid text (strict).
inline std::u16string FromUtf8(std::string_view text) { return Utf8ToUtf16(text); }
inline std::optional<std::u16string> FromUtf8Strict(std::string_view text) { return Utf8ToUtf16Strict(text); }
inline std::string ToUtf8(std::u16string_view text) { return Utf16ToUtf8(text); }
// The narrow ("A") calls take any bytes and give them back: a byte that is not UTF-8 is kept in
// the store as a lone surrogate U+DC80-U+DCFF (BytesToUtf16), so that a path written through
// them reads back byte for byte. Text holding a surrogate that stands for no byte (written
// through the wide calls) reads as UTF-8 with U+FFFD in its place.
inline std::u16string FromNarrow(std::string_view text) { return BytesToUtf16(text); }
inline std::string ToNarrow(std::u16string_view text)
{
    std::optional<std::string> bytes = Utf16ToBytes(text);
    return bytes ? std::move(*bytes) : Utf16ToUtf8(text);
}

// Names compare case-insensitively with ASCII folding; the order is that of the
// upper-cased units, which is the order in which subkeys are enumerated.
constexpr char16_t FoldCase(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }
int CompareNoCase(std::u16string_view a, std::u16string_view b);
inline bool EqualNoCase(std::u16string_view a, std::u16string_view b)
{
    return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

} // namespace Platform::RegistryText
