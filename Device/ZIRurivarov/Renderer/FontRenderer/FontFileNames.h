// Reads the family and subfamily names of every face of a TrueType file or
// collection. Font files are outside input: every read is checked against the
// bytes the source really has, every count and offset is bounded by the file
// size, and a face with any inconsistency is skipped, never read in part.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace HY {

// Bytes at offsets, from memory or an open file.
class FontByteSource {
public:
    virtual ~FontByteSource() = default;
    virtual uint64_t GetSize() const = 0;
    // False unless all `count` bytes at `offset` were read.
    virtual bool Read(uint64_t offset, void* out, size_t count) const = 0;
};

class MemoryFontBytes final : public FontByteSource {
public:
    explicit MemoryFontBytes(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    uint64_t GetSize() const override { return bytes_.size(); }
    bool Read(uint64_t offset, void* out, size_t count) const override;

private:
    std::span<const uint8_t> bytes_;
};

class FileFontBytes final : public FontByteSource {
public:
    explicit FileFontBytes(const std::string& path);
    ~FileFontBytes() override;
    FileFontBytes(const FileFontBytes&) = delete;
    FileFontBytes& operator=(const FileFontBytes&) = delete;
    bool IsOpen() const { return file_ != nullptr; }
    uint64_t GetSize() const override { return size_; }
    bool Read(uint64_t offset, void* out, size_t count) const override;

private:
    std::FILE* file_ = nullptr;
    uint64_t size_ = 0;
};

// One family and subfamily pair, in the order the name records give them.
struct FontFileName {
    std::u16string family;
    std::u16string subfamily;
};

// The pairs of every face: Macintosh (Roman, language 0) and Windows (US
// English) family and subfamily records, paired as they come.
std::vector<FontFileName> ReadFontFileNames(const FontByteSource& source);

// Mac Roman bytes as UTF-16.
std::u16string DecodeMacRoman(std::span<const uint8_t> bytes);

} // namespace HY
