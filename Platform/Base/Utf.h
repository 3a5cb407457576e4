// UTF-8 <-> UTF-16 conversion for the platform layers and tools: text that
// crosses between the two widths (narrow API calls, files, command lines).
// Ill-formed input becomes U+FFFD, one for each maximal ill-formed subpart.
//
// Bytes the system hands over that need not be text (file names, arguments, the environment,
// data of the narrow registry calls) cross byte for byte instead: a byte of an ill-formed sequence
// rides as a lone surrogate U+DC80-U+DCFF (0x80-0xFF) and is its byte again on the way out.
// A name the user gives also keeps its "\" as a character of the name: it rides as U+F05C, which
// the file layer turns back into "\" where the program's own "\" separates folders.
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

// Any bytes as UTF-16: well-formed UTF-8 decoded, each byte of an ill-formed sequence as
// U+DC00 + byte.
std::u16string BytesToUtf16(std::string_view bytes);
// The bytes such text stands for (Utf16ToBytes(BytesToUtf16(b)) == b for any b): a lone
// U+DC80-U+DCFF is its byte; nothing when the text holds another unpaired surrogate, which
// stands for no bytes.
std::optional<std::string> Utf16ToBytes(std::u16string_view text);

// The character that carries a "\" of a user's name through the wide strings.
inline constexpr char16_t kNameBackslash = 0xF05C;
// A name the user gave (a path from the command line, a file chooser, the environment), as the
// program's wide strings hold it: BytesToUtf16, each "\" as kNameBackslash, and the UTF-8 of a
// kNameBackslash in the name itself as three lone surrogates, so that NameToBytes gives back
// exactly the bytes given.
std::u16string NameToUtf16(std::string_view name);
// The bytes a wide name or path stands for on this system: "\" (the program's separator) is "/",
// kNameBackslash is "\", a lone U+DC80-U+DCFF its byte, anything else its UTF-8; nothing for
// another unpaired surrogate.
std::optional<std::string> NameToBytes(std::u16string_view name);
// A name for a message or a report: its bytes as NameToBytes gives them, but the program's "\"
// kept and a surrogate that stands for no byte written as U+FFFD, so that nothing is refused.
std::string NameToText(std::u16string_view name);

} // namespace Platform
