/*
 * Extracts family and subfamily names from TrueType data through a byte source, which may be
 * memory or a file. A plain file is read as one face at offset 0, while a collection supplies an
 * offset for each face. For a face, the table directory leads to the name table, whose records are
 * filtered, decoded to UTF-16 and paired. The sources refuse reads past their end, and the parser
 * also checks counts and offsets before it uses them.
 */
#include "Device/ZIRurivarov/Renderer/FontRenderer/FontFileNames.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

namespace HY {
namespace {

// The upper half of Mac Roman; the lower half is ASCII.
constexpr std::array<char16_t, 128> kMacRomanHigh = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7};

// Font files store numbers with the high byte first: bytes 1 and 2 give 258.
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Be32(const uint8_t* p)
{
    // Each byte is widened to unsigned before the shift, since a first byte of 0x80 or more
    // shifted by 24 would not fit a signed int.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// The table record tag as text up to its first zero byte, lower-cased.
bool IsNameTag(const uint8_t* tag)
{
    static constexpr char kName[4] = {'n', 'a', 'm', 'e'};
    for (int i = 0; i < 4; ++i) {
        if (std::tolower(tag[i]) != kName[i])
            return false;
    }
    return true;
}

constexpr size_t kOffsetTableBytes = 12;
constexpr size_t kTableRecordBytes = 16;
constexpr size_t kNameHeaderBytes = 6;
constexpr size_t kNameRecordBytes = 12;

// Reads one face's names into `names`; false (and `names` untouched) on any
// inconsistency, so that a damaged face adds nothing.
bool ReadFace(const FontByteSource& source, uint64_t faceOffset, std::vector<FontFileName>& names)
{
    const uint64_t size = source.GetSize();
    uint8_t header[kOffsetTableBytes];
    if (!source.Read(faceOffset, header, sizeof header))
        return false;
    const uint32_t tableCount = Be16(header + 4);
    // The sum is done in 64 bits, so a 32-bit face offset near its maximum cannot wrap and pass
    // the test.
    if (faceOffset + kOffsetTableBytes + uint64_t{tableCount} * kTableRecordBytes > size)
        return false;

    uint64_t nameOffset = 0, nameLength = 0;
    bool found = false;
    for (uint32_t i = 0; i < tableCount && !found; ++i) {
        uint8_t record[kTableRecordBytes];
        if (!source.Read(faceOffset + kOffsetTableBytes + uint64_t{i} * kTableRecordBytes, record, sizeof record))
            return false;
        // A tag starting with a zero byte marks the directory as damaged, and the whole face is
        // given up.
        if (record[0] == 0)
            return false;
        if (IsNameTag(record)) {
            nameOffset = Be32(record + 8);
            nameLength = Be32(record + 12);
            found = true;
        }
    }
    if (!found || nameOffset + nameLength > size || nameLength < kNameHeaderBytes)
        return false;

    uint8_t nameHeader[kNameHeaderBytes];
    if (!source.Read(nameOffset, nameHeader, sizeof nameHeader))
        return false;
    const uint32_t recordCount = Be16(nameHeader + 2);
    // String offsets in the records count from this storage area, not from the start of the table.
    const uint64_t storage = nameOffset + Be16(nameHeader + 4);
    // Ten records, for instance, need 6 + 10 * 12 = 126 bytes of the table.
    if (kNameHeaderBytes + uint64_t{recordCount} * kNameRecordBytes > nameLength)
        return false;

    // Pairs gather here and reach the caller's list only at the end, so a bad record late in the
    // table discards the earlier ones too.
    std::vector<FontFileName> found_names;
    std::u16string family, subfamily;
    bool haveFamily = false, haveSubfamily = false;
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < recordCount; ++i) {
        uint8_t record[kNameRecordBytes];
        if (!source.Read(nameOffset + kNameHeaderBytes + uint64_t{i} * kNameRecordBytes, record, sizeof record))
            return false;
        const uint16_t platform = Be16(record), language = Be16(record + 4), nameID = Be16(record + 6);
        const uint16_t length = Be16(record + 8), offset = Be16(record + 10);
        const bool mac = platform == 1 && language == 0;
        const bool windows = platform == 3 && language == 1033;
        if (!(mac || windows) || (nameID != 1 && nameID != 2))
            continue;
        // A string must lie inside the name table as well as the file.
        const uint64_t start = storage + offset;
        if (start + length > nameOffset + nameLength)
            return false;
        bytes.resize(length);
        if (length != 0 && !source.Read(start, bytes.data(), length))
            return false;
        std::u16string text;
        if (mac) {
            text = DecodeMacRoman(bytes);
        } else {
            // Windows names are UTF-16 with the high byte first; an odd last byte is dropped, so 5
            // bytes give 2 units.
            for (size_t k = 0; k + 1 < bytes.size(); k += 2)
                text.push_back(static_cast<char16_t>(Be16(bytes.data() + k)));
        }
        // An empty name takes no slot, which lets a later record fill it.
        if (text.empty())
            continue;
        // The first name of each sort is held until its partner arrives. Two families followed by
        // one subfamily pair the first family with it, and the second family is ignored.
        if (nameID == 2 && !haveSubfamily) {
            // Subfamilies are matched without regard to case.
            for (char16_t& c : text)
                c = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
            subfamily = std::move(text);
            haveSubfamily = true;
        } else if (nameID == 1 && !haveFamily) {
            family = std::move(text);
            haveFamily = true;
        }
        if (haveFamily && haveSubfamily) {
            found_names.push_back({std::move(family), std::move(subfamily)});
            // Moved-from strings have unspecified contents, so they are emptied before the next
            // pair.
            family.clear();
            subfamily.clear();
            haveFamily = haveSubfamily = false;
        }
    }
    names.insert(names.end(), found_names.begin(), found_names.end());
    return true;
}

} // namespace

bool MemoryFontBytes::Read(uint64_t offset, void* out, size_t count) const
{
    // Subtracting avoids an overflow that offset + count could have. With 10 bytes, offset 8 and
    // count 4, 4 exceeds the remaining 2 and the read is refused.
    if (offset > bytes_.size() || count > bytes_.size() - offset)
        return false;
    if (count != 0)
        std::memcpy(out, bytes_.data() + offset, count);
    return true;
}

FileFontBytes::FileFontBytes(const std::string& path)
{
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr)
        return;
    // If the end cannot be found the size stays 0, so the file counts as open but refuses every
    // read of at least one byte.
    if (std::fseek(file_, 0, SEEK_END) == 0) {
        const long end = std::ftell(file_);
        size_ = end > 0 ? static_cast<uint64_t>(end) : 0;
    }
}

FileFontBytes::~FileFontBytes()
{
    if (file_ != nullptr)
        std::fclose(file_);
}

bool FileFontBytes::Read(uint64_t offset, void* out, size_t count) const
{
    if (file_ == nullptr || offset > size_ || count > size_ - offset)
        return false;
    // Every read seeks first, so none depends on where the previous one stopped.
    if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0)
        return false;
    return std::fread(out, 1, count, file_) == count;
}

std::u16string DecodeMacRoman(std::span<const uint8_t> bytes)
{
    std::u16string text;
    text.reserve(bytes.size());
    // Each byte becomes exactly one UTF-16 unit; 0x80 takes the table's first entry, U+00C4.
    for (uint8_t b : bytes)
        text.push_back(b < 0x80 ? char16_t{b} : kMacRomanHigh[b - 0x80]);
    return text;
}

std::vector<FontFileName> ReadFontFileNames(const FontByteSource& source)
{
    std::vector<FontFileName> names;
    uint8_t header[12];
    if (!source.Read(0, header, sizeof header))
        return names;
    if (std::memcmp(header, "ttcf", 4) != 0) {
        ReadFace(source, 0, names);
        return names;
    }
    // A collection: the face offsets follow the header. Their count is
    // bounded by the bytes the file has for them.
    const uint64_t count = Be32(header + 8);
    // Three faces need 12 + 3 * 4 = 24 bytes; a larger count than the file can hold yields no
    // names.
    if (12 + count * 4 > source.GetSize())
        return names;
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t offset[4];
        if (!source.Read(12 + i * 4, offset, sizeof offset))
            break;
        // The result is ignored on purpose: a damaged face adds nothing, and the remaining faces
        // are still read.
        ReadFace(source, Be32(offset), names);
    }
    return names;
}

} // namespace HY
