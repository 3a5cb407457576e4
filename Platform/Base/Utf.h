// UTF-8 <-> UTF-16 conversion for the platform layers and tools: text that
// crosses between the two widths (narrow API calls, files, command lines).
// Ill-formed input becomes U+FFFD, one for each maximal ill-formed subpart.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Platform {

std::u16string Utf8ToUtf16(std::string_view text);
// The same into a string the caller keeps: its room is reused.
void Utf8ToUtf16(std::string_view text, std::u16string& out);
// Refuses any ill-formed sequence instead of replacing it.
std::optional<std::u16string> Utf8ToUtf16Strict(std::string_view text);
// An unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

} // namespace Platform
