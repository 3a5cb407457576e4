#include "Device/ZIRurivarov/Controls/Designer/StringTableSpreadsheet.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "Platform/Base/Utf.h"

namespace HY {

namespace StringTableSpreadsheet {

namespace {

constexpr const char16_t* kFrameworkAppClass = u"-App-";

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

// A cell's text: one pair of enclosing quotes removed and "" undoubled, then unescaped; an
// empty unquoted cell is no text at all (false).
bool CellText(std::u16string_view cell, std::u16string& text)
{
    if (cell.size() >= 2 && cell.front() == u'"' && cell.back() == u'"') {
        std::u16string inner;
        cell = cell.substr(1, cell.size() - 2);
        for (size_t i = 0; i < cell.size(); ++i) {
            inner += cell[i];
            if (cell[i] == u'"' && i + 1 < cell.size() && cell[i + 1] == u'"')
                ++i;
        }
        text = UnescapeCell(inner);
        return true;
    }
    text = UnescapeCell(cell);
    return !cell.empty();
}

bool ParseLanguage(std::u16string_view cell, int32_t& language)
{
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
                // the import can tell it from an empty text ("").
                if (text != entry.texts.end())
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

bool DecodeFile(std::string_view bytes, std::u16string& text)
{
    if (bytes.starts_with("\xFF\xFE")) {
        text = DecodeUtf16(bytes.substr(2), false);
    } else if (bytes.starts_with("\xFE\xFF")) {
        text = DecodeUtf16(bytes.substr(2), true);
    } else if (bytes.starts_with("\xEF\xBB\xBF")) {
        text = Platform::Utf8ToUtf16(bytes.substr(3));
        text.resize(std::min(text.size(), text.find(u'\0')));
    } else {
        // A tab cannot come out of UTF-8 or big-endian text read two bytes at a time, and every
        // spreadsheet's header holds tabs.
        text = DecodeUtf16(bytes, false);
        if (!bytes.empty() && text.find(u'\t') == std::u16string::npos) {
            text.clear();
            return false;
        }
    }
    return true;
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
        const size_t first = line.find_first_not_of(u'\t');
        if (first == std::u16string_view::npos || line.substr(first, line.find(u'\t', first) - first) != app)
            continue;
        const std::vector<std::u16string_view> cells = SplitAt(line, u'\t');
        if (cells.size() != 5 + languages.size())
            continue;
        const size_t colon = cells[1].find(u':');
        if (colon == std::u16string_view::npos || colon + 1 == cells[1].size() || cells[2].empty())
            continue;
        std::u16string className(cells[1].substr(0, colon));
        if (className == kFrameworkAppClass)
            className.clear();
        const RCPtr<LControlIdentifier> identifier =
            LControlIdentifier::Create(WideString(className.c_str()), WideString(std::u16string(cells[2]).c_str()),
                                       WideString(std::u16string(cells[1].substr(colon + 1)).c_str()));
        const auto table = identifier ? tables.find(identifier) : tables.end();
        if (table == tables.end() || !table->second)
            continue;
        const WideString id(std::u16string(cells[3]).c_str());
        LStringTable::Entry entry;
        if (!table->second->GetEntry(id, entry))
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
        table->second->SetEntry(id, replaced);
        ++imported;
    }
    return S_OK;
}

} // namespace StringTableSpreadsheet

} // namespace HY
