/*
 * Checks ReadFontFileNames, which turns font bytes into pairs of family and lower-case subfamily.
 * Most tests assemble a tiny font in memory: Names makes the records, Face wraps them in a table
 * directory, and Read passes the bytes on. The damage test patches or cuts such a font at known
 * offsets, so its numbers depend on the layout Face writes. The last test reads installed DejaVu
 * files and compares the result with FreeType's own name reader.
 */
#include "Device/ZIRurivarov/Renderer/FontRenderer/FontFileNames.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace HY {
namespace {

// Font files are big-endian, so the high byte goes first. Writes in place: the vector must already
// reach at + 1, and bits above the lower 16 are dropped.
void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    Put16(b, at, v >> 16);
    Put16(b, at + 2, v & 0xFFFF);
}

// The fields in the order a name record stores them; Face works out the string's length and offset
// from bytes.
struct NameRecord {
    uint16_t platform, encoding, language, nameID;
    std::vector<uint8_t> bytes;
};

std::vector<uint8_t> Utf16Be(const std::u16string& text)
{
    std::vector<uint8_t> out;
    for (char16_t c : text) {
        out.push_back(static_cast<uint8_t>(c >> 8));
        out.push_back(static_cast<uint8_t>(c));
    }
    return out;
}

// A face with one "name" table (after a dummy table) at the given offset of
// the file; returns the whole face's bytes.
std::vector<uint8_t> Face(const std::vector<NameRecord>& records, size_t base = 0)
{
    const size_t tables = 2;
    // Table offsets count from the start of the file, not of the face, so a face inside a
    // collection needs its base added. Alone, the name table starts at 12 + 2 * 16 = 44.
    const size_t nameAt = base + 12 + tables * 16;
    std::vector<uint8_t> storage;
    std::vector<uint8_t> name(6 + records.size() * 12);
    Put16(name, 2, static_cast<uint32_t>(records.size()));
    // The strings begin right after the records: two records put them at 6 + 2 * 12 = 30.
    Put16(name, 4, static_cast<uint32_t>(name.size()));
    for (size_t i = 0; i < records.size(); ++i) {
        const NameRecord& r = records[i];
        const size_t at = 6 + i * 12;
        Put16(name, at, r.platform);
        Put16(name, at + 2, r.encoding);
        Put16(name, at + 4, r.language);
        Put16(name, at + 6, r.nameID);
        Put16(name, at + 8, static_cast<uint32_t>(r.bytes.size()));
        // Offsets are relative to the string storage, so the current size has to be taken before
        // this string is appended.
        Put16(name, at + 10, static_cast<uint32_t>(storage.size()));
        storage.insert(storage.end(), r.bytes.begin(), r.bytes.end());
    }
    name.insert(name.end(), storage.begin(), storage.end());

    std::vector<uint8_t> face(12 + tables * 16);
    Put32(face, 0, 0x00010000);
    Put16(face, 4, tables);
    // The directory entries start at 12 and 28. The first keeps offset and length 0, so the reader
    // has to step past it to find the names; checksums stay 0 as well.
    std::copy_n("cmap", 4, face.begin() + 12);
    std::copy_n("name", 4, face.begin() + 28);
    Put32(face, 28 + 8, static_cast<uint32_t>(nameAt));
    Put32(face, 28 + 12, static_cast<uint32_t>(name.size()));
    face.insert(face.end(), name.begin(), name.end());
    return face;
}

// Windows platform, Unicode encoding, US English (1033); name ID 1 is the family and 2 the
// subfamily.
std::vector<NameRecord> Names(const std::u16string& family, const std::u16string& subfamily)
{
    return {{3, 1, 1033, 1, Utf16Be(family)}, {3, 1, 1033, 2, Utf16Be(subfamily)}};
}

std::vector<FontFileName> Read(const std::vector<uint8_t>& bytes)
{
    return ReadFontFileNames(MemoryFontBytes(bytes));
}

TEST(FontFileNamesTests, PairsMacintoshAndWindowsNamesOfOneFace)
{
    // Mac Roman 0x8A is a-diaeresis: the Macintosh name is not UTF-8.
    std::vector<NameRecord> records = {{1, 0, 0, 1, {'C', 'a', 'f', 0x8A}},
                                       {1, 0, 0, 2, {'B', 'o', 'l', 'd'}},
                                       {1, 0, 5, 1, {'X'}}, // another language: ignored
                                       {3, 1, 1033, 4, Utf16Be(u"Full name")},
                                       {3, 1, 1033, 1, Utf16Be(u"Caf\u00e4")},
                                       {3, 1, 1033, 2, Utf16Be(u"Bold Italic")}};
    // Six records give two pairs, one per platform, Macintosh first. The full name (ID 4) adds
    // none, and subfamilies come back in lower case.
    const auto names = Read(Face(records));
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].family, u"Caf\u00e4");
    EXPECT_EQ(names[0].subfamily, u"bold");
    EXPECT_EQ(names[1].family, u"Caf\u00e4");
    EXPECT_EQ(names[1].subfamily, u"bold italic");
}

TEST(FontFileNamesTests, CollectionsGiveEveryFace)
{
    // The header is followed by one 4-byte offset per face, so the first face starts at 20.
    std::vector<uint8_t> file(12 + 2 * 4);
    std::copy_n("ttcf", 4, file.begin());
    Put32(file, 4, 0x00010000);
    Put32(file, 8, 2);
    const size_t first = file.size();
    Put32(file, 12, static_cast<uint32_t>(first));
    const auto a = Face(Names(u"Alpha", u"Regular"), first);
    file.insert(file.end(), a.begin(), a.end());
    // The second offset is known only once the first face is in place: Alpha takes 44 + 30 + 24 =
    // 98 bytes, so Beta starts at 118.
    const size_t second = file.size();
    Put32(file, 16, static_cast<uint32_t>(second));
    const auto b = Face(Names(u"Beta", u"Italic"), second);
    file.insert(file.end(), b.begin(), b.end());

    const auto names = Read(file);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].family, u"Alpha");
    EXPECT_EQ(names[1].family, u"Beta");
    EXPECT_EQ(names[1].subfamily, u"italic");
}

// Damaged files: every cut or inflated field makes the face give nothing,
// and nothing is read outside the bytes (the sanitizers watch).
TEST(FontFileNamesTests, DamagedFacesAreSkippedWhole)
{
    const std::vector<uint8_t> good = Face(Names(u"Good", u"Regular"));
    ASSERT_EQ(Read(good).size(), 1u);

    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        int width;
    };
    // Offsets into the font Face builds: 28 is the name table's directory entry, 44 the name table
    // and 44 + 6 its first record, with the string length at + 8 and the string offset at + 10.
    const Case cases[] = {
        {"table count past the end", 4, 0xFFFF, 16},
        {"name table offset past the end", 28 + 8, 0x7FFFFFF0, 32},
        {"name table length past the end", 28 + 12, 0xFFFFFFFF, 32},
        {"record count past the table", 44 + 2, 0xFFFF, 16},
        {"string storage past the table", 44 + 4, 0xFFF0, 16},
        {"string offset past the table", 44 + 6 + 10, 0xFFF0, 16},
        {"string length past the table", 44 + 6 + 8, 0xFFFF, 16},
        {"first table tag zero", 12, 0, 32},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        c.width == 16 ? Put16(bad, c.at, c.value) : Put32(bad, c.at, c.value);
        EXPECT_TRUE(Read(bad).empty()) << c.what;
    }
    // Each shorter prefix must fail, even one byte short, because the last string ends exactly at
    // the end of the file.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        const std::vector<uint8_t> shorter(good.begin(), good.begin() + static_cast<ptrdiff_t>(cut));
        EXPECT_TRUE(Read(shorter).empty()) << "cut at " << cut;
    }
    // The header claims 4294967295 faces but holds no offsets at all.
    std::vector<uint8_t> collection(12);
    std::copy_n("ttcf", 4, collection.begin());
    Put32(collection, 8, 0xFFFFFFFF);
    EXPECT_TRUE(Read(collection).empty()) << "face count past the end";
}

TEST(FontFileNamesTests, MacRomanUpperHalf)
{
    // One ASCII byte, both ends of the upper half and three values between them; each byte gives
    // one UTF-16 unit.
    const std::vector<uint8_t> bytes = {'A', 0x80, 0xA5, 0xDB, 0xF0, 0xFF};
    EXPECT_EQ(DecodeMacRoman(bytes), u"A\u00c4\u2022\u20ac\uf8ff\u02c7");
}

std::vector<std::filesystem::path> DejaVuFonts()
{
    std::vector<std::filesystem::path> paths;
    const std::filesystem::path folder = "/usr/share/fonts/truetype/dejavu";
    std::error_code error;
    // With the error code a missing folder gives an empty range instead of an exception, so the
    // caller can skip its test.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".ttf")
            paths.push_back(entry.path());
    }
    return paths;
}

// The Windows US-English name of the given ID as FreeType reads it.
std::u16string SfntName(FT_Face face, FT_UShort nameID)
{
    for (FT_UInt i = 0, n = FT_Get_Sfnt_Name_Count(face); i < n; ++i) {
        FT_SfntName name{};
        if (FT_Get_Sfnt_Name(face, i, &name) != 0 || name.platform_id != 3 || name.language_id != 1033 ||
            name.name_id != nameID)
            continue;
        std::u16string text;
        // The name is big-endian UTF-16 without a terminator; k + 1 keeps an odd last byte from
        // being read as half a pair.
        for (FT_UInt k = 0; k + 1 < name.string_len; k += 2)
            text.push_back(static_cast<char16_t>((name.string[k] << 8) | name.string[k + 1]));
        return text;
    }
    return {};
}

// The last pair read is the Windows family and subfamily; FreeType's name
// table reader must give the same.
TEST(FontFileNamesTests, DejaVuNamesAgreeWithFreeType)
{
    const auto paths = DejaVuFonts();
    if (paths.empty())
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    for (const auto& path : paths) {
        FileFontBytes file(path.string());
        ASSERT_TRUE(file.IsOpen());
        const auto names = ReadFontFileNames(file);
        ASSERT_FALSE(names.empty()) << path;
        FT_Face face = nullptr;
        ASSERT_EQ(FT_New_Face(library, path.c_str(), 0, &face), 0);
        // The reader returns subfamilies in lower case and FreeType as stored, so A to Z are
        // folded before comparing.
        std::u16string style = SfntName(face, 2);
        for (char16_t& c : style)
            c = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
        EXPECT_EQ(names.back().family, SfntName(face, 1)) << path;
        EXPECT_EQ(names.back().subfamily, style) << path;
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
}

} // namespace
} // namespace HY
