// The string tables of an application as spreadsheets for translators: every table written to
// one UTF-8 tab-separated file (".ts8"), and a UTF-16 tab-separated file (".txt", or whatever
// encoding its byte-order mark names, the ".ts8" too) read back into the entries it names. Every cell goes through one reversible escape ("\\", "\n", "\t")
// inside double quotes; language columns are "LOCALE " and the hexadecimal language id.
#pragma once

#include <string>
#include <string_view>

#include "Device/ZIRurivarov/ControlBase/ApplicationDescriptor.h"

namespace HY {

namespace StringTableSpreadsheet {

// The file's bytes: byte-order mark, header, one line per entry of every table in map order,
// languages in order of first appearance with 9 first (always present). An entry without a
// text in a language leaves that cell empty and unquoted; an empty text is the cell "\e" (the
// import also takes "" for one), which a spreadsheet program keeps as it is.
std::string Build(const WideString& appName, const LStringTableUnificationMap& tables);

// Imports UTF-16 text (a byte-order mark tolerated, lines ended by LF or CRLF) into the entries
// of the tables that already exist; a language given twice takes its first column. Rows of another application, with the wrong number of
// cells, an unknown control or id are skipped. `imported`: the entries the file changed. E_INVALIDARG with the reason (nothing changed)
// when a language column holds no hexadecimal id; S_FALSE when the header has no language.
HRESULT Import(std::u16string_view text, const WideString& appName, const LStringTableUnificationMap& tables,
               uint32_t& imported, std::string& error);
// The bytes of a UTF-16 file (little-endian unless told) as text up to its first zero
// character; an unpaired surrogate becomes U+FFFD.
std::u16string DecodeUtf16(std::string_view bytes, bool bigEndian = false);
// A spreadsheet file's text and what it was taken for, or why it was not read.
struct DecodedFile {
    bool read = false;
    std::u16string text;
    std::string encoding; // e.g. "UTF-16 little-endian text (its byte-order mark says so)"
    std::string refusal;  // why the file was not read (empty when read)
};
// The text as a byte-order mark says (UTF-32 or UTF-16 either way round, or UTF-8: the export
// itself; ill-formed UTF-8 after a mark becomes U+FFFD). Without a mark: UTF-16 when the file
// holds zero bytes (the byte order from the first character), else UTF-8 when it is well-formed
// UTF-8; anything else is refused with the reason, and no text.
DecodedFile DecodeFile(std::string_view bytes);

// The escape of one cell's text (quotes not included) and its reverse.
std::u16string EscapeCell(std::u16string_view text);
std::u16string UnescapeCell(std::u16string_view cell);

} // namespace StringTableSpreadsheet

} // namespace HY
