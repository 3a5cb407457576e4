// UTF-8 <-> UTF-16 conversion for the platform layers and tools: text that
// crosses between the two widths (narrow API calls, files, command lines).
// Ill-formed input becomes U+FFFD, one for each maximal ill-formed subpart.
//
// Bytes the system hands over that need not be text (file names, arguments, the environment,
// data of the narrow registry calls) cross byte for byte instead: a byte of an ill-formed sequence
// rides as a lone surrogate U+DC80-U+DCFF (0x80-0xFF) and is its byte again on the way out.
// A name the user gives also keeps its "\" as a character of the name: it rides as U+F05C, which
// the file layer turns back into "\" where the program's own "\" separates folders. So that no two
// names meet in one wide string, the bytes of a character of the range U+F000-U+F0FF that the
// system hands over ride escaped, as the bytes of an ill-formed sequence do.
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

// The range whose characters carry what a name holds and the program's paths cannot ("\").
inline constexpr char16_t kNameRangeFirst = 0xF000;
inline constexpr char16_t kNameRangeLast = 0xF0FF;

// Any bytes as UTF-16: well-formed UTF-8 decoded, each byte of an ill-formed sequence, and of the
// UTF-8 of a character of the range above, as U+DC00 + byte.
std::u16string BytesToUtf16(std::string_view bytes);
// The bytes such text stands for (Utf16ToBytes(BytesToUtf16(b)) == b for any b): a lone
// U+DC80-U+DCFF is its byte; nothing when the text holds another unpaired surrogate, which
// stands for no bytes.
std::optional<std::string> Utf16ToBytes(std::u16string_view text);

// The character that carries a "\" of a user's name through the wide strings.
inline constexpr char16_t kNameBackslash = 0xF05C;
// A name the user gave (a path from the command line, a file chooser, the environment), as the
// program's wide strings hold it: BytesToUtf16 (so the UTF-8 of a character of the range, such as
// a kNameBackslash in the name itself, as three lone surrogates) and each "\" as kNameBackslash,
// so that NameToBytes gives back exactly the bytes given and no two names give one wide string.
std::u16string NameToUtf16(std::string_view name);
// The bytes a wide name or path stands for on this system: "\" (the program's separator) is "/",
// kNameBackslash is "\", a lone U+DC80-U+DCFF its byte, anything else its UTF-8; nothing for
// another unpaired surrogate.
std::optional<std::string> NameToBytes(std::u16string_view name);
// A name for a message or a report: its bytes as NameToBytes gives them, but the program's "\"
// kept and a surrogate that stands for no byte written as U+FFFD, so that nothing is refused.
std::string NameToText(std::u16string_view name);
// A name as a person reads it in a box, where a font has no glyph for a byte that is not UTF-8 nor
// for a private character: a "\" of the name as "\", a byte that is not UTF-8 as "\xE9", a
// character of the name range (as its bytes or itself) as "\uF05C", a control character as "\x0A",
// a surrogate that stands for no byte as "\uD800"; every other character as it is.
std::u16string NameToShown(std::u16string_view name);

// Any wide text as bytes and back, one to one (WTF-8: UTF-8 with an unpaired surrogate written as
// if it were a character), for text that one of the program's processes hands to another, names
// and all. Wtf8ToUtf16 takes any bytes: a byte that is neither rides as BytesToUtf16 carries it.
std::string Utf16ToWtf8(std::u16string_view text);
std::u16string Wtf8ToUtf16(std::string_view bytes);

} // namespace Platform
