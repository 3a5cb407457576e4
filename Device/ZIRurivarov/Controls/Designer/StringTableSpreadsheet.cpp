#include "Device/ZIRurivarov/Controls/Designer/StringTableSpreadsheet.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "Platform/Base/Utf.h"

namespace HY {

namespace StringTableSpreadsheet {

namespace {

constexpr const char16_t* kFrameworkAppClass = u"-App-";
// The whole cell of an empty text. Written as "" it would not survive a spreadsheet program,
// which reads that as an empty cell and writes it back as nothing: no text at all. No text
// escapes to this (a backslash is always doubled), and an unknown escape stays as it is.
constexpr std::u16string_view kEmptyTextCell = u"\\e";

std::u16string_view View(const WideString& text) { return {text.GetBuffer(), text.GetLength()}; }

void AppendQuoted(std::string& line, const WideString& text)
{
    line += '"';
    line += Platform::Utf16ToUtf8(EscapeCell(View(text)));
    line += '"';
}

std::vector<std::u16string_view> SplitAt(std::u16string_view text, char16_t delimiter)
{
    std::vector<std::u16string_view> pieces;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == delimiter) {
            pieces.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

// The cell without one pair of enclosing quotes, "" undoubled (as a spreadsheet program writes
// a name it quotes); any other cell as it is.
std::u16string Unquoted(std::u16string_view cell)
{
    if (cell.size() < 2 || cell.front() != u'"' || cell.back() != u'"')
        return std::u16string(cell);
    std::u16string inner;
    cell = cell.substr(1, cell.size() - 2);
    for (size_t i = 0; i < cell.size(); ++i) {
        inner += cell[i];
        if (cell[i] == u'"' && i + 1 < cell.size() && cell[i + 1] == u'"')
            ++i;
    }
    return inner;
}

// A cell's text: one pair of enclosing quotes removed and "" undoubled, then unescaped; an
// empty unquoted cell is no text at all (false).
bool CellText(std::u16string_view cell, std::u16string& text)
{
    if (cell.size() >= 2 && cell.front() == u'"' && cell.back() == u'"') {
        const std::u16string inner = Unquoted(cell);
        text = inner == kEmptyTextCell ? std::u16string() : UnescapeCell(inner);
        return true;
    }
    text = cell == kEmptyTextCell ? std::u16string() : UnescapeCell(cell);
    return !cell.empty();
}

// The table of the control named "Class:name" in the skin, else empty.
RCPtr<LStringTable> FindTable(const LStringTableUnificationMap& tables, std::u16string_view control,
                              std::u16string_view skin)
{
    const size_t colon = control.find(u':');
    if (colon == std::u16string_view::npos || colon + 1 == control.size() || skin.empty())
        return nullptr;
    std::u16string className(control.substr(0, colon));
    if (className == kFrameworkAppClass)
        className.clear();
    const RCPtr<LControlIdentifier> identifier =
        LControlIdentifier::Create(WideString(className.c_str()), WideString(std::u16string(skin).c_str()),
                                   WideString(std::u16string(control.substr(colon + 1)).c_str()));
    const auto table = identifier ? tables.find(identifier) : tables.end();
    return table == tables.end() ? nullptr : table->second;
}

bool ParseLanguage(std::u16string_view quoted, int32_t& language)
{
    const std::u16string unquoted = Unquoted(quoted);
    const std::u16string_view cell = unquoted;
    const std::u16string_view digits = cell.substr(cell.size() > 4 ? cell.size() - 4 : 0);
    if (digits.empty())
        return false;
    int32_t value = 0;
    for (const char16_t c : digits) {
        const int digit = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'a' && c <= u'f' ? c - u'a' + 10
                          : c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1;
        if (digit < 0)
            return false;
        value = value * 16 + digit;
    }
    language = value;
    return true;
}

} // namespace

std::u16string EscapeCell(std::u16string_view text)
{
    std::u16string out;
    out.reserve(text.size() + 2);
    for (const char16_t c : text) {
        switch (c) {
        case u'\\': out += u"\\\\"; break;
        case u'\n': out += u"\\n"; break;
        case u'\t': out += u"\\t"; break;
        case u'"': out += u"\"\""; break;
        default: out += c;
        }
    }
    return out;
}

std::u16string UnescapeCell(std::u16string_view cell)
{
    std::u16string out;
    out.reserve(cell.size());
    for (size_t i = 0; i < cell.size(); ++i) {
        if (cell[i] == u'\\' && i + 1 < cell.size()) {
            const char16_t next = cell[i + 1];
            if (next == u'\\' || next == u'n' || next == u't') {
                out += next == u'n' ? u'\n' : next == u't' ? u'\t' : u'\\';
                ++i;
                continue;
            }
        }
        out += cell[i];
    }
    return out;
}

std::string Build(const WideString& appName, const LStringTableUnificationMap& tables)
{
    std::vector<int32_t> languages;
    for (const auto& [identifier, table] : tables) {
        if (!table)
            continue;
        for (const auto& [id, entry] : table->GetEntries()) {
            for (const auto& [language, text] : entry.texts) {
                if (std::find(languages.begin(), languages.end(), language) == languages.end())
                    languages.push_back(language);
            }
        }
    }
    const auto english = std::find(languages.begin(), languages.end(), LStringTable::kEnglish);
    if (english != languages.end())
        std::rotate(languages.begin(), english, english + 1);
    else
        languages.insert(languages.begin(), LStringTable::kEnglish); // the sixth column is always English

    std::string bytes = "\xEF\xBB\xBF" "APP\tCONTROL\tSKIN\tSTRING_ID\tHINT";
    for (const int32_t language : languages) {
        char cell[32];
        std::snprintf(cell, sizeof cell, "\tLOCALE %04X", static_cast<unsigned>(language));
        bytes += cell;
    }
    bytes += '\n';

    const std::string app = Platform::Utf16ToUtf8(View(appName));
    for (const auto& [identifier, table] : tables) {
        if (!table)
            continue;
        const WideString& className = identifier->GetSkinIdentifier()->GetClassName();
        const std::string control = Platform::Utf16ToUtf8(View(className.IsEmpty() ? WideString(kFrameworkAppClass) : className)) +
                                    ":" + Platform::Utf16ToUtf8(View(identifier->GetName()));
        const std::string skin = Platform::Utf16ToUtf8(View(identifier->GetSkinIdentifier()->GetSkinName()));
        for (const auto& [id, entry] : table->GetEntries()) {
            std::string line = app + '\t' + control + '\t' + skin + '\t' + Platform::Utf16ToUtf8(View(id)) + '\t';
            AppendQuoted(line, entry.help);
            for (size_t i = 0; i < languages.size(); ++i) {
                line += '\t';
                const auto text = entry.texts.find(languages[i]);
                // No text stays an empty unquoted cell in every column, English too, so that
                // the import can tell it from an empty text ("\e").
                if (text != entry.texts.end() && text->second.IsEmpty())
                    line += "\"" + Platform::Utf16ToUtf8(kEmptyTextCell) + "\"";
                else if (text != entry.texts.end())
                    AppendQuoted(line, text->second);
            }
            bytes += line + '\n';
        }
    }
    return bytes;
}

std::u16string DecodeUtf16(std::string_view bytes, bool bigEndian)
{
    std::u16string text;
    text.reserve(bytes.size() / 2);
    const size_t low = bigEndian ? 1 : 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(static_cast<unsigned char>(bytes[i + low]) |
                                                 (static_cast<unsigned char>(bytes[i + 1 - low]) << 8));
        if (c == 0)
            break;
        text += c;
    }
    // An unpaired surrogate becomes U+FFFD here, as every other conversion of the project makes
    // it: taken as it is, it would reach the tables and change when they are next written.
    for (size_t i = 0; i < text.size(); ++i) {
        const bool high = text[i] >= 0xD800 && text[i] <= 0xDBFF;
        const bool low = text[i] >= 0xDC00 && text[i] <= 0xDFFF;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            ++i;
        else if (high || low)
            text[i] = u'\xFFFD';
    }
    return text;
}

namespace {

// UTF-32 code units to UTF-16 up to the first zero character; a unit that is no scalar value
// becomes U+FFFD.
std::u16string DecodeUtf32(std::string_view bytes, bool bigEndian)
{
    std::u16string text;
    text.reserve(bytes.size() / 4);
    for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
        uint32_t code = 0;
        for (size_t k = 0; k < 4; ++k) {
            const uint32_t byte = static_cast<unsigned char>(bytes[i + (bigEndian ? k : 3 - k)]);
            code = (code << 8) | byte;
        }
        if (code == 0)
            break;
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            code = 0xFFFD;
        if (code > 0xFFFF) {
            text += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            text += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            text += static_cast<char16_t>(code);
        }
    }
    return text;
}

} // namespace

DecodedFile DecodeFile(std::string_view bytes)
{
    DecodedFile file;
    // UTF-32 first: its little-endian mark begins like UTF-16's.
    if (bytes.starts_with(std::string_view("\xFF\xFE\0\0", 4))) {
        file.encoding = "UTF-32 little-endian text (its byte-order mark says so)";
        file.text = DecodeUtf32(bytes.substr(4), false);
    } else if (bytes.starts_with(std::string_view("\0\0\xFE\xFF", 4))) {
        file.encoding = "UTF-32 big-endian text (its byte-order mark says so)";
        file.text = DecodeUtf32(bytes.substr(4), true);
    } else if (bytes.starts_with("\xFF\xFE")) {
        file.encoding = "UTF-16 little-endian text (its byte-order mark says so)";
        file.text = DecodeUtf16(bytes.substr(2), false);
    } else if (bytes.starts_with("\xFE\xFF")) {
        file.encoding = "UTF-16 big-endian text (its byte-order mark says so)";
        file.text = DecodeUtf16(bytes.substr(2), true);
    } else if (bytes.starts_with("\xEF\xBB\xBF")) {
        file.encoding = "UTF-8 text (its byte-order mark says so)";
        file.text = Platform::Utf8ToUtf16(bytes.substr(3));
        file.text.resize(std::min(file.text.size(), file.text.find(u'\0')));
    } else if (bytes.find('\0') != std::string_view::npos) {
        // The header is ASCII: in UTF-16 its first character has one zero byte, whose place
        // tells the byte order. UTF-8 and 8-bit text hold no zero byte.
        if (bytes.size() >= 2 && bytes[0] != '\0' && bytes[1] == '\0') {
            file.encoding = "UTF-16 little-endian text without a byte-order mark";
            file.text = DecodeUtf16(bytes, false);
        } else if (bytes.size() >= 2 && bytes[0] == '\0' && bytes[1] != '\0') {
            file.encoding = "UTF-16 big-endian text without a byte-order mark";
            file.text = DecodeUtf16(bytes, true);
        } else {
            file.refusal = "it holds zero bytes, as UTF-16 text does, but has no byte-order mark and does not "
                           "begin with a character of UTF-16 text";
        }
    } else if (std::optional<std::u16string> utf8 = Platform::Utf8ToUtf16Strict(bytes)) {
        // What spreadsheet programs save as "UTF-8" without a mark. Text in an 8-bit code page
        // with any letter beyond ASCII is almost never well-formed UTF-8, and plain ASCII reads
        // the same either way.
        file.encoding = "UTF-8 text without a byte-order mark";
        file.text = std::move(*utf8);
    } else {
        file.refusal = "it is neither UTF-16 text (it has no byte-order mark and no zero bytes) nor UTF-8 text "
                       "(it holds bytes that are not UTF-8, as text in an 8-bit code page such as Latin-1 does)";
    }
    file.read = file.refusal.empty();
    return file;
}

HRESULT Import(std::u16string_view text, const WideString& appName, const LStringTableUnificationMap& tables,
               uint32_t& imported, std::string& error)
{
    imported = 0;
    if (!text.empty() && text.front() == u'\xFEFF')
        text.remove_prefix(1);
    std::vector<std::u16string_view> lines = SplitAt(text, u'\n');
    if (!lines.empty() && lines.back().empty())
        lines.pop_back();
    for (std::u16string_view& line : lines) {
        if (!line.empty() && line.back() == u'\r')
            line.remove_suffix(1);
    }
    if (lines.empty())
        return S_FALSE;
    const std::vector<std::u16string_view> header = SplitAt(lines.front(), u'\t');
    if (header.size() <= 5)
        return S_FALSE;
    std::vector<int32_t> languages;
    for (size_t i = 5; i < header.size(); ++i) {
        int32_t language = 0;
        if (!ParseLanguage(header[i], language)) {
            error = "The language column \"" + Platform::Utf16ToUtf8(header[i]) + "\" names no hexadecimal language id.";
            return E_INVALIDARG;
        }
        languages.push_back(language);
    }
    std::vector<bool> firstOfLanguage(languages.size());
    for (size_t i = 0; i < languages.size(); ++i)
        firstOfLanguage[i] = std::find(languages.begin(), languages.begin() + static_cast<std::ptrdiff_t>(i),
                                       languages[i]) == languages.begin() + static_cast<std::ptrdiff_t>(i);

    const std::u16string_view app = View(appName);
    for (size_t row = 1; row < lines.size(); ++row) {
        const std::u16string_view line = lines[row];
        const size_t end = line.find(u'\t');
        const std::u16string_view appCell = line.substr(0, end);
        if (appCell != app && Unquoted(appCell) != app)
            continue;
        std::vector<std::u16string_view> cells = SplitAt(line, u'\t');
        if (cells.size() != 5 + languages.size())
            continue;
        // The names as written, else without the quotes a spreadsheet program put around them.
        RCPtr<LStringTable> table = FindTable(tables, cells[1], cells[2]);
        std::u16string unquotedId;
        if (!table) {
            const std::u16string control = Unquoted(cells[1]);
            const std::u16string skin = Unquoted(cells[2]);
            table = FindTable(tables, control, skin);
            unquotedId = Unquoted(cells[3]);
            cells[3] = unquotedId;
        }
        if (!table)
            continue;
        const WideString id(std::u16string(cells[3]).c_str());
        LStringTable::Entry entry;
        if (!table->GetEntry(id, entry))
            continue;
        LStringTable::Entry replaced;
        std::u16string cellText;
        CellText(cells[4], cellText);
        replaced.help = WideString(cellText.c_str());
        for (size_t i = 0; i < languages.size(); ++i) {
            // The first column of a language counts, also when it holds no text.
            if (firstOfLanguage[i] && CellText(cells[5 + i], cellText))
                replaced.texts.emplace(languages[i], WideString(cellText.c_str()));
        }
        // Only a change counts: the file the export wrote, read back unchanged, changes nothing.
        if (replaced == entry)
            continue;
        table->SetEntry(id, replaced);
        ++imported;
    }
    return S_OK;
}

} // namespace StringTableSpreadsheet

} // namespace HY
