// A string-table spreadsheet (bytes in the encoding its byte-order mark names, or UTF-16 or UTF-8
// without one) imported into the tables of a small application; a file that is not text of
// those encodings is refused whole, with a reason.
// An import refused for its header changes nothing; an import never adds or removes an entry
// and replaces at most one entry per row; and whatever the tables hold afterwards, exporting
// them and importing the export changes no entry and leaves every table as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/Controls/Designer/StringTableSpreadsheet.h"
#include "Platform/Base/Utf.h"

namespace {

using namespace HY;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

const WideString kApp(u"App");

// Three controls: the application's own (class "-App-" in the file), a page and a dialog,
// with texts in three languages, one entry without English and one with an empty text.
LStringTableUnificationMap MakeTables()
{
    LStringTableUnificationMap tables;
    const auto entry = [](const char16_t* help, std::map<int32_t, WideString> texts) {
        return LStringTable::Entry{WideString(help), std::move(texts)};
    };
    tables[LControlIdentifier::Create(WideString(), WideString(u"Main"), WideString(u"app"))] = LStringTable::Create({
        {WideString(u"IDS_TITLE"), entry(u"the title", {{9, WideString(u"Title")}, {10, WideString(u"T\u00edtulo")}})},
        {WideString(u"IDS_EMPTY"), entry(u"", {{9, WideString(u"")}})},
    });
    tables[LControlIdentifier::Create(WideString(u"Panel.Page"), WideString(u"Main"), WideString(u"control0"))] =
        LStringTable::Create({
            {WideString(u"ID_0"), entry(u"hint \"q\"\tt", {{9, WideString(u"a\\b\nc")}, {0x7C04, WideString(u"\u4e2d")}})},
            {WideString(u"ID_1"), entry(u"", {{10, WideString(u"sin ingl\u00e9s")}})},
        });
    tables[LControlIdentifier::Create(WideString(u"Dialog"), WideString(u"Other"), WideString(u"box"))] =
        LStringTable::Create({{WideString(u"OK"), entry(u"", {{9, WideString(u"OK")}, {12, WideString(u"D'accord")}})}});
    return tables;
}

std::vector<LStringTable::EntryMap> Snapshot(const LStringTableUnificationMap& tables)
{
    std::vector<LStringTable::EntryMap> entries;
    for (const auto& [identifier, table] : tables)
        entries.push_back(table->GetEntries());
    return entries;
}

bool SameIds(const LStringTable::EntryMap& a, const LStringTable::EntryMap& b)
{
    if (a.size() != b.size())
        return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (!(i->first == j->first))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const StringTableSpreadsheet::DecodedFile decoded =
        StringTableSpreadsheet::DecodeFile(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!decoded.read) {
        Check(decoded.text.empty() && !decoded.refusal.empty());
        return 0;
    }
    Check(!decoded.encoding.empty() && decoded.refusal.empty());
    const std::u16string& text = decoded.text;
    const LStringTableUnificationMap tables = MakeTables();
    const std::vector<LStringTable::EntryMap> before = Snapshot(tables);
    uint32_t imported = 0;
    std::string error;
    const HRESULT result = StringTableSpreadsheet::Import(text, kApp, tables, imported, error);
    const std::vector<LStringTable::EntryMap> after = Snapshot(tables);
    if (result == E_INVALIDARG) {
        Check(!error.empty() && imported == 0 && after == before);
        return 0;
    }
    Check(result == S_OK || result == S_FALSE);
    size_t lines = 0;
    for (const char16_t c : text)
        lines += c == u'\n';
    Check(imported <= lines);
    for (size_t t = 0; t < before.size(); ++t)
        Check(SameIds(before[t], after[t]));

    const std::string exported = StringTableSpreadsheet::Build(kApp, tables);
    Check(exported.compare(0, 3, "\xEF\xBB\xBF") == 0);
    const std::u16string again = Platform::Utf8ToUtf16(std::string_view(exported).substr(3));
    error.clear();
    Check(StringTableSpreadsheet::Import(again, kApp, tables, imported, error) == S_OK);
    Check(imported == 0); // the export read back changes no entry
    Check(Snapshot(tables) == after);
    return 0;
}
