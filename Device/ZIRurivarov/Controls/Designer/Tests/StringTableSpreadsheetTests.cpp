// The string-table spreadsheets: the export read back by Python's csv module cell for cell,
// export then import (UTF-16, with or without a byte-order mark, LF or CRLF) leaving tables in
// languages 9, 10, 12 and 0x7C04 unchanged whatever their texts hold, the rows and headers the
// import refuses, a language given twice, and files in the encodings a byte-order mark names
// (others refused with an error box).
#include "Device/ZIRurivarov/Controls/Designer/StringTableSpreadsheet.h"
#include "Device/ZIRurivarov/Controls/Designer/StringTableSpreadsheetCommands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/Controls/Designer/FileChooser.h"
#include "Device/ZIRurivarov/Controls/Designer/Testing/DesignerTestKit.h"
#include "Platform/Base/Utf.h"
#include "Platform/Win32/Files/Tests/TempFolder.h"

namespace HY {
namespace {

namespace Sheet = StringTableSpreadsheet;

WideString W(const char16_t* text) { return WideString(text); }

struct Fixture {
    LStringTableUnificationMap tables;
    RCPtr<LStringTable> root;
    RCPtr<LStringTable> child;

    Fixture()
    {
        LStringTable::EntryMap rootEntries;
        rootEntries[W(u"TITLE")] = {W(u"hint \"q\" \\ back\nline\ttab"),
                                    {{9, W(u"Say \"hi\"\\n not a line feed")}, {10, W(u"Hola\tamigo")},
                                     {12, W(u"")}, {0x7C04, W(u"\u4F60\u597D\nline")}}};
        rootEntries[W(u"ONLY_FRENCH")] = {W(u""), {{12, W(u"\"quoted whole\"")}}};
        LStringTable::EntryMap childEntries;
        childEntries[W(u"LABEL")] = {W(u"\\\\n"), {{9, W(u"\\")}, {0x7C04, W(u"trail\\")}}};
        root = LStringTable::Create(rootEntries);
        child = LStringTable::Create(childEntries);
        tables[LControlIdentifier::Create(WideString(), W(u"Main"), W(u"-Root-"))] = root;
        tables[LControlIdentifier::Create(W(u"Panel.Device"), W(u"Main"), W(u"buttonDec"))] = child;
    }
};

std::u16string ToUtf16File(const std::string& exported, bool bom, bool crlf)
{
    std::u16string text = Platform::Utf8ToUtf16(exported.substr(3)); // without the UTF-8 mark
    if (crlf) {
        std::u16string converted;
        for (const char16_t c : text)
            converted += c == u'\n' ? std::u16string(u"\r\n") : std::u16string(1, c);
        text = converted;
    }
    return bom ? u"\xFEFF" + text : text;
}

std::string Utf16Bytes(const std::u16string& text)
{
    std::string bytes;
    for (const char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

TEST(StringTableSpreadsheet, ExportReadsBackThroughPythonCsv)
{
    Fixture fixture;
    const std::string bytes = Sheet::Build(W(u"App"), fixture.tables);
    ASSERT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(bytes.substr(3, bytes.find('\n') - 2),
              "APP\tCONTROL\tSKIN\tSTRING_ID\tHINT\tLOCALE 0009\tLOCALE 000C\tLOCALE 000A\tLOCALE 7C04\n");

    // Languages in order of first appearance (ONLY_FRENCH sorts first), 9 moved to the front.
    const std::vector<std::vector<std::string>> expected = {
        {"APP", "CONTROL", "SKIN", "STRING_ID", "HINT", "LOCALE 0009", "LOCALE 000C", "LOCALE 000A", "LOCALE 7C04"},
        {"App", "-App-:-Root-", "Main", "ONLY_FRENCH", "", "", "\"quoted whole\"", "", ""},
        {"App", "-App-:-Root-", "Main", "TITLE", "hint \"q\" \\\\ back\\nline\\ttab", "Say \"hi\"\\\\n not a line feed",
         "", "Hola\\tamigo", "\xE4\xBD\xA0\xE5\xA5\xBD\\nline"},
        {"App", "Panel.Device:buttonDec", "Main", "LABEL", "\\\\\\\\n", "\\\\", "", "", "trail\\\\"},
    };
    if (std::system("command -v python3 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not installed: the export was not read by Python's csv module";
    Platform::Testing::TempFolder folder;
    const std::string sheet = folder.Path() + "/sheet.ts8";
    const std::string out = folder.Path() + "/cells.out";
    std::ofstream(sheet, std::ios::binary) << bytes;
    const std::string script =
        "import csv,sys\n"
        "rows=list(csv.reader(open(sys.argv[1],encoding='utf-8-sig',newline=''),delimiter='\\t',quotechar='\\\"',doublequote=True))\n"
        "open(sys.argv[2],'wb').write('\\x1e'.join('\\x1f'.join(r) for r in rows).encode('utf-8'))\n";
    std::ofstream(folder.Path() + "/read.py") << script;
    ASSERT_EQ(std::system(("python3 '" + folder.Path() + "/read.py' '" + sheet + "' '" + out + "'").c_str()), 0);
    std::ifstream in(out, std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    std::string joined;
    for (size_t r = 0; r < expected.size(); ++r) {
        for (size_t c = 0; c < expected[r].size(); ++c)
            joined += (c ? "\x1f" : "") + expected[r][c];
        if (r + 1 < expected.size())
            joined += "\x1e";
    }
    EXPECT_EQ(read.str(), joined);
}

TEST(StringTableSpreadsheet, ExportThenImportLeavesEveryTableUnchanged)
{
    for (const bool bom : {false, true}) {
        for (const bool crlf : {false, true}) {
            Fixture fixture;
            const LStringTable::EntryMap rootBefore = fixture.root->GetEntries();
            const LStringTable::EntryMap childBefore = fixture.child->GetEntries();
            const std::string exported = Sheet::Build(W(u"App"), fixture.tables);
            for (const RCPtr<LStringTable>& table : {fixture.root, fixture.child}) {
                for (const auto& [id, entry] : LStringTable::EntryMap(table->GetEntries()))
                    table->SetEntry(id, {W(u"changed"), {{9, W(u"changed")}, {7, W(u"extra")}}});
            }
            uint32_t imported = 0;
            std::string error;
            const std::u16string text = Sheet::DecodeUtf16(Utf16Bytes(ToUtf16File(exported, bom, crlf)) + std::string("\0\0junk", 6));
            EXPECT_EQ(Sheet::Import(text, W(u"App"), fixture.tables, imported, error), S_OK);
            EXPECT_EQ(imported, 3u) << bom << crlf;
            EXPECT_TRUE(fixture.root->GetEntries() == rootBefore) << "bom " << bom << " crlf " << crlf;
            EXPECT_TRUE(fixture.child->GetEntries() == childBefore) << "bom " << bom << " crlf " << crlf;
        }
    }
}

// A file's unpaired surrogate would reach a table and change when it is written: the file's
// text holds U+FFFD there, as the export would write it; a pair stays.
TEST(StringTableSpreadsheet, FileTextReplacesUnpairedSurrogates)
{
    const std::u16string text = u"a\xD800" u"b\xDC00\xD83C\xDFB5\xDBFF";
    EXPECT_EQ(Sheet::DecodeUtf16(Utf16Bytes(text)), u"a\xFFFD" u"b\xFFFD\xD83C\xDFB5\xFFFD");
    EXPECT_EQ(Platform::Utf8ToUtf16(Platform::Utf16ToUtf8(Sheet::DecodeUtf16(Utf16Bytes(text)))),
              Sheet::DecodeUtf16(Utf16Bytes(text)));
}

TEST(StringTableSpreadsheet, ImportSkipsForeignRowsAndRefusesUnreadableLanguages)
{
    Fixture fixture;
    const LStringTable::EntryMap before = fixture.root->GetEntries();
    const std::u16string header = u"APP\tCONTROL\tSKIN\tSTRING_ID\tHINT\tLOCALE 0009\tLOCALE 000C\n";
    const std::u16string rows =
        u"Other\t-App-:-Root-\tMain\tTITLE\th\tx\tx\n"           // another application
        u"App\t-App-:-Root-\tMain\tTITLE\th\tx\n"                 // a cell too few
        u"App\t-App-:-Root-\tMain\tTITLE\th\tx\tx\tx\n"           // a cell too many
        u"App\t-App-:\tMain\tTITLE\th\tx\tx\n"                    // no name
        u"App\t-App-:-Root-\t\tTITLE\th\tx\tx\n"                  // no skin
        u"App\tPanel.Device:nothing\tMain\tLABEL\th\tx\tx\n"      // a control without table
        u"App\t-App-:-Root-\tMain\tNEW_ID\th\tx\tx\n"             // an id the table lacks
        u"\n"
        u"App\t-App-:-Root-\tMain\tONLY_FRENCH\tnote\tEnglish\\\\n\t\"\"\"q\"\"\"\n";
    uint32_t imported = 0;
    std::string error;
    ASSERT_EQ(Sheet::Import(header + rows, W(u"App"), fixture.tables, imported, error), S_OK);
    EXPECT_EQ(imported, 1u);
    LStringTable::Entry entry;
    ASSERT_TRUE(fixture.root->GetEntry(W(u"ONLY_FRENCH"), entry));
    EXPECT_TRUE(entry.help == W(u"note"));
    EXPECT_TRUE(entry.texts.at(9) == W(u"English\\n"));
    EXPECT_TRUE(entry.texts.at(12) == W(u"\"q\""));
    EXPECT_TRUE(fixture.root->GetEntries().at(W(u"TITLE")) == before.at(W(u"TITLE")));
    EXPECT_FALSE(fixture.root->GetEntry(W(u"NEW_ID"), entry));

    // Only the five fixed columns: nothing changes; an unreadable language column: an error, nothing changes.
    Fixture other;
    const LStringTable::EntryMap untouched = other.root->GetEntries();
    EXPECT_EQ(Sheet::Import(u"APP\tCONTROL\tSKIN\tSTRING_ID\tHINT\nApp\t-App-:-Root-\tMain\tTITLE\th\n", W(u"App"),
                            other.tables, imported, error),
              S_FALSE);
    EXPECT_EQ(Sheet::Import(u"APP\tCONTROL\tSKIN\tSTRING_ID\tHINT\tLOCALE 0009\tLOCALE\n"
                            u"App\t-App-:-Root-\tMain\tTITLE\th\tx\ty\n",
                            W(u"App"), other.tables, imported, error),
              E_INVALIDARG);
    EXPECT_NE(error.find("LOCALE"), std::string::npos);
    EXPECT_EQ(imported, 0u);
    EXPECT_TRUE(other.root->GetEntries() == untouched);
}

// A language given twice: its first column counts, also when it is empty and unquoted (no text).
TEST(StringTableSpreadsheet, ALanguageGivenTwiceTakesItsFirstColumn)
{
    Fixture fixture;
    uint32_t imported = 0;
    std::string error;
    ASSERT_EQ(Sheet::Import(u"APP\tCONTROL\tSKIN\tSTRING_ID\tHINT\tLOCALE 0009\tLOCALE 000C\tLOCALE 0009\n"
                            u"App\t-App-:-Root-\tMain\tTITLE\th\t\t\"fr\"\t\"second\"\n"
                            u"App\t-App-:-Root-\tMain\tONLY_FRENCH\th\t\"first\"\t\t\"second\"\n",
                            W(u"App"), fixture.tables, imported, error),
              S_OK);
    EXPECT_EQ(imported, 2u);
    LStringTable::Entry entry;
    ASSERT_TRUE(fixture.root->GetEntry(W(u"TITLE"), entry));
    EXPECT_EQ(entry.texts.count(9), 0u);
    EXPECT_TRUE(entry.texts.at(12) == W(u"fr"));
    ASSERT_TRUE(fixture.root->GetEntry(W(u"ONLY_FRENCH"), entry));
    EXPECT_TRUE(entry.texts.at(9) == W(u"first"));
    EXPECT_EQ(entry.texts.count(12), 0u);
}

// Answers the file dialog with one path.
class OneFileChooser : public IFileChooser {
public:
    explicit OneFileChooser(std::u16string path) : path_(std::move(path)), previous_(SetFileChooser(this)) {}
    ~OneFileChooser() override { SetFileChooser(previous_); }
    HRESULT Choose(const FileChooserRequest&, std::vector<std::u16string>& paths) override
    {
        paths = {path_};
        return S_OK;
    }

private:
    std::u16string path_;
    IFileChooser* previous_;
};

// A file in another encoding than UTF-16 little-endian was read as such: the import found no
// header, changed nothing and said nothing. The byte-order mark now says how to read it (the
// export itself comes back as it is); text without one that is not UTF-16 gets an error box.
TEST(StringTableSpreadsheetImport, ReadsTheEncodingItsMarkNamesAndRefusesOtherText)
{
    DesignerTesting::DesignerEnvironment env;
    LStringTable::EntryMap entries;
    entries[W(u"GREETING")].texts[LStringTable::kEnglish] = W(u"Hello");
    RCPtrArray<LAppSkin> skins;
    skins.Add(LAppSkin::Create(AppSkinName(W(u"Main")), LFontDescriptor::Create(), LStringTable::Create(entries),
                               RCPtrArray<LControlDescriptor>()));
    const RCPtr<LApplicationDescriptor> descriptor = LApplicationDescriptor::Create(W(u"App"), skins);
    LStringTableUnificationMap tables;
    descriptor->UnifyStringTables(tables, false);
    std::string exported = Sheet::Build(W(u"App"), tables);
    exported.replace(exported.find("\"Hello\""), 7, "\"Bonjour\"");
    const std::u16string text = Platform::Utf8ToUtf16(exported.substr(3));
    std::string bigEndian;
    for (const char16_t c : text) {
        bigEndian += static_cast<char>(c >> 8);
        bigEndian += static_cast<char>(c & 0xFF);
    }
    const struct {
        const char* name;
        std::string bytes;
        bool taken;
    } cases[] = {
        {"UTF-16 little-endian with its mark", "\xFF\xFE" + Utf16Bytes(text), true},
        {"UTF-16 little-endian without a mark", Utf16Bytes(text), true},
        {"UTF-16 big-endian with its mark", "\xFE\xFF" + bigEndian, true},
        {"the UTF-8 export as it was written", exported, true},
        {"UTF-16 big-endian without a mark", bigEndian, false},
        {"UTF-8 without a mark", exported.substr(3), false},
    };
    Platform::Testing::TempFolder folder;
    for (const auto& c : cases) {
        const std::string path = folder.MakeFile(std::string("sheet-") + std::to_string(&c - cases) + ".txt", c.bytes);
        OneFileChooser chooser(Platform::Utf8ToUtf16(path));
        descriptor->GetSkins().GetAt(0)->GetStringTable()->SetEntry(W(u"GREETING"), entries.at(W(u"GREETING")));
        const size_t boxes = env.MessageBoxes().size();
        uint32_t imported = 0;
        const HRESULT result = ImportStringTableSpreadsheet(*descriptor, WideString(folder.Path().c_str()), imported);
        WideString now;
        ASSERT_TRUE(descriptor->GetSkins().GetAt(0)->GetStringTable()->GetString(u"GREETING", now));
        if (c.taken) {
            EXPECT_EQ(result, S_OK) << c.name;
            EXPECT_EQ(imported, 1u) << c.name;
            EXPECT_TRUE(now == W(u"Bonjour")) << c.name;
            EXPECT_EQ(env.MessageBoxes().size(), boxes) << c.name;
        } else {
            EXPECT_EQ(result, E_FAIL) << c.name;
            EXPECT_TRUE(now == W(u"Hello")) << c.name;
            ASSERT_EQ(env.MessageBoxes().size(), boxes + 1) << c.name;
            EXPECT_EQ(env.MessageBoxes().back().text, u"The spreadsheet is not UTF-16 text: " + Platform::Utf8ToUtf16(path));
        }
    }
}

} // namespace
} // namespace HY
