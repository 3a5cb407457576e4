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
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/Controls/Designer/FileChooser.h"
#include "Device/ZIRurivarov/Controls/Designer/Testing/DesignerTestKit.h"
#include "Platform/Base/Utf.h"
#include "Platform/Files/Tests/FileSizeLimit.h"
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
         "\\e", "Hola\\tamigo", "\xE4\xBD\xA0\xE5\xA5\xBD\\nline"},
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
            uint32_t imported = 0;
            std::string error;
            const std::u16string text = Sheet::DecodeUtf16(Utf16Bytes(ToUtf16File(exported, bom, crlf)) + std::string("\0\0junk", 6));
            // Read back over the tables it was written from, it changes no entry.
            EXPECT_EQ(Sheet::Import(text, W(u"App"), fixture.tables, imported, error), S_OK);
            EXPECT_EQ(imported, 0u) << bom << crlf;
            for (const RCPtr<LStringTable>& table : {fixture.root, fixture.child}) {
                for (const auto& [id, entry] : LStringTable::EntryMap(table->GetEntries()))
                    table->SetEntry(id, {W(u"changed"), {{9, W(u"changed")}, {7, W(u"extra")}}});
            }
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
// header, changed nothing and said nothing, or said "not UTF-16 text" of UTF-8 and of UTF-16
// big-endian. Now the byte-order mark says how to read it (UTF-32 too); without one, zero
// bytes mean UTF-16 (the order from the ASCII header) and well-formed UTF-8 is UTF-8, as
// spreadsheet programs save it. Anything else, and text that is no spreadsheet, gets an error
// box that says what the file was taken for and why it is refused.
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
    exported.replace(exported.find("\"Hello\""), 7, "\"Bonjour \xF0\x9F\x8E\xB5\"");
    const std::u16string text = Platform::Utf8ToUtf16(exported.substr(3));
    std::string bigEndian;
    for (const char16_t c : text) {
        bigEndian += static_cast<char>(c >> 8);
        bigEndian += static_cast<char>(c & 0xFF);
    }
    const auto utf32 = [&](bool big) {
        std::string bytes = big ? std::string("\0\0\xFE\xFF", 4) : std::string("\xFF\xFE\0\0", 4);
        for (size_t i = 0; i < text.size(); ++i) {
            char32_t c = text[i];
            if (c >= 0xD800 && c <= 0xDBFF) // the test's text is well-formed: a pair follows
                c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
            for (int k = 0; k < 4; ++k)
                bytes += static_cast<char>((c >> ((big ? 3 - k : k) * 8)) & 0xFF);
        }
        return bytes;
    };
    std::string latin1 = exported.substr(3);
    latin1.replace(latin1.find("Bonjour \xF0\x9F\x8E\xB5"), 12, "Bonjour \xE0 vous");
    const struct {
        const char* name;
        std::string bytes;
        const char* refusal; // the box's text before the path, or nothing when it is read
    } cases[] = {
        {"UTF-16 little-endian with its mark", "\xFF\xFE" + Utf16Bytes(text), nullptr},
        {"UTF-16 little-endian without a mark", Utf16Bytes(text), nullptr},
        {"UTF-16 big-endian with its mark", "\xFE\xFF" + bigEndian, nullptr},
        {"UTF-16 big-endian without a mark", bigEndian, nullptr},
        {"UTF-32 little-endian with its mark", utf32(false), nullptr},
        {"UTF-32 big-endian with its mark", utf32(true), nullptr},
        {"the UTF-8 export as it was written", exported, nullptr},
        {"UTF-8 without a mark", exported.substr(3), nullptr},
        {"Latin-1 without a mark", latin1,
         "The spreadsheet cannot be read: it is neither UTF-16 text (it has no byte-order mark and no zero bytes) nor "
         "UTF-8 text (it holds bytes that are not UTF-8, as text in an 8-bit code page such as Latin-1 does). Save it "
         "as Unicode (UTF-16) or UTF-8 text: "},
        {"Latin-1 beginning with the letters of a UTF-16 mark", "\xFF\xFEtoo late\tfor a\tmark\n",
         "The spreadsheet was read as UTF-16 little-endian text (its byte-order mark says so), but its first line is "
         "not the header of string tables (APP, CONTROL, SKIN, STRING_ID, HINT and a LOCALE column for each "
         "language), so nothing was imported: "},
        {"zero bytes without UTF-16's order", std::string("\0\0\0A", 4) + Utf16Bytes(text),
         "The spreadsheet cannot be read: it holds zero bytes, as UTF-16 text does, but has no byte-order mark and "
         "does not begin with a character of UTF-16 text. Save it as Unicode (UTF-16) or UTF-8 text: "},
    };
    Platform::Testing::TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.MakeFile(std::string("sheet-") + std::to_string(&c - cases) + ".txt", c.bytes);
        OneFileChooser chooser(Platform::Utf8ToUtf16(path));
        descriptor->GetSkins().GetAt(0)->GetStringTable()->SetEntry(W(u"GREETING"), entries.at(W(u"GREETING")));
        const size_t boxes = env.MessageBoxes().size();
        uint32_t imported = 0;
        const HRESULT result = ImportStringTableSpreadsheet(*descriptor, WideString(folder.Path().c_str()), imported);
        WideString now;
        ASSERT_TRUE(descriptor->GetSkins().GetAt(0)->GetStringTable()->GetString(u"GREETING", now));
        if (c.refusal == nullptr) {
            EXPECT_EQ(result, S_OK);
            EXPECT_EQ(imported, 1u);
            EXPECT_TRUE(now == W(u"Bonjour \U0001F3B5"));
            EXPECT_EQ(env.MessageBoxes().size(), boxes);
        } else {
            EXPECT_EQ(result, E_FAIL);
            EXPECT_TRUE(now == W(u"Hello"));
            ASSERT_EQ(env.MessageBoxes().size(), boxes + 1);
            EXPECT_EQ(Platform::Utf16ToUtf8(env.MessageBoxes().back().text), c.refusal + path);
        }
    }
}

// A spreadsheet export over a file already there was cut to nothing before it was written, so a
// write that stopped (a full disk, here the file-size limit) left neither the old sheet nor the
// new one, and the box only said "could not be written". Now the sheet is replaced whole, and the
// box says the old one is left as it was, with the reason.
TEST(StringTableSpreadsheetExport, ASheetThatCannotBeWrittenLeavesTheOldOneWhole)
{
    DesignerTesting::DesignerEnvironment env;
    Fixture fixture;
    RCPtrArray<LAppSkin> skins;
    skins.Add(LAppSkin::Create(AppSkinName(W(u"Main")), LFontDescriptor::Create(), fixture.root,
                               RCPtrArray<LControlDescriptor>()));
    const RCPtr<LApplicationDescriptor> descriptor = LApplicationDescriptor::Create(W(u"App"), skins);
    Platform::Testing::TempFolder folder;
    const std::string old = "APP\tCONTROL\tSKIN\tSTRING_ID\tHINT\tLOCALE 0009\nApp\t-App-:-Root-\tMain\tTITLE\t\tkept\n";
    const std::string path = folder.MakeFile("sheet.ts8", old);
    OneFileChooser chooser(Platform::Utf8ToUtf16(path));
    const size_t boxes = env.MessageBoxes().size();
    HRESULT result = S_OK;
    {
        Platform::Testing::FileSizeLimit fullDisk(16);
        result = ExportStringTableSpreadsheet(*descriptor, WideString(folder.Path().c_str()));
    }
    EXPECT_EQ(result, E_FAIL);
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), old);
    ASSERT_EQ(env.MessageBoxes().size(), boxes + 1);
    const std::string text = Platform::Utf16ToUtf8(env.MessageBoxes().back().text);
    EXPECT_EQ(text.rfind("The spreadsheet could not be written, and a file already there is left as it was: " + path +
                             "\n\ncannot write " + path + ".tmp-",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("File too large"), std::string::npos) << text;

    // Written whole once the disk has room.
    EXPECT_EQ(ExportStringTableSpreadsheet(*descriptor, WideString(folder.Path().c_str())), S_OK);
    std::ifstream again(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), Sheet::Build(W(u"App"), [&] {
                  LStringTableUnificationMap tables;
                  descriptor->UnifyStringTables(tables, false);
                  return tables;
              }()));
}

// The sheet as a spreadsheet program writes it back after reading it: each cell's content (its
// quotes removed, "" undoubled) written with quotes around every text, or only around those
// that need them; an empty cell is written as nothing in both.
std::string AsRewrittenBySpreadsheet(const std::string& exported, bool quoteEveryText)
{
    std::string rewritten;
    for (size_t at = 3; at < exported.size();) { // without the mark, as the programs save UTF-8
        const size_t end = exported.find_first_of("\t\n", at);
        std::string cell = exported.substr(at, end - at);
        if (cell.size() >= 2 && cell.front() == '"' && cell.back() == '"') {
            std::string content;
            for (size_t i = 1; i + 1 < cell.size(); ++i) {
                content += cell[i];
                if (cell[i] == '"')
                    ++i;
            }
            cell = content;
        }
        if (!cell.empty() && (quoteEveryText || cell.find('"') != std::string::npos)) {
            std::string quoted = "\"";
            for (const char c : cell)
                quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
            cell = quoted + "\"";
        }
        rewritten += cell + exported[end];
        at = end + 1;
    }
    return rewritten;
}

// An empty text was written "" and a spreadsheet program (LibreOffice Calc, Python's csv) reads
// that as an empty cell and writes it back as nothing, which the import took for no text: the
// empty English text was gone. And names a program quotes ("App", "LOCALE 0009") matched no
// application, table or language. Now export, a program's rewrite and import change nothing.
TEST(StringTableSpreadsheet, ExportThenASpreadsheetProgramsRewriteThenImportChangesNothing)
{
    for (const bool quoteEveryText : {false, true}) {
        SCOPED_TRACE(quoteEveryText ? "every text quoted" : "quoted where needed");
        Fixture fixture;
        fixture.root->SetEntry(W(u"EMPTY"), {W(u""), {{9, W(u"")}, {12, W(u"vide")}}});
        fixture.root->SetEntry(W(u"BACKSLASH_E"), {W(u"\\e"), {{9, W(u"\\e")}}});
        const LStringTable::EntryMap rootBefore = fixture.root->GetEntries();
        const LStringTable::EntryMap childBefore = fixture.child->GetEntries();
        const std::string rewritten = AsRewrittenBySpreadsheet(Sheet::Build(W(u"App"), fixture.tables), quoteEveryText);
        for (const RCPtr<LStringTable>& table : {fixture.root, fixture.child}) {
            for (const auto& [id, entry] : LStringTable::EntryMap(table->GetEntries()))
                table->SetEntry(id, {W(u"changed"), {{9, W(u"changed")}}});
        }
        uint32_t imported = 0;
        std::string error;
        ASSERT_EQ(Sheet::Import(Platform::Utf8ToUtf16(rewritten), W(u"App"), fixture.tables, imported, error), S_OK)
            << error;
        EXPECT_EQ(imported, 5u);
        EXPECT_TRUE(fixture.root->GetEntries() == rootBefore);
        EXPECT_TRUE(fixture.child->GetEntries() == childBefore);
        LStringTable::Entry empty;
        ASSERT_TRUE(fixture.root->GetEntry(W(u"EMPTY"), empty));
        EXPECT_EQ(empty.texts.count(LStringTable::kEnglish), 1u);
    }
}

} // namespace
} // namespace HY
