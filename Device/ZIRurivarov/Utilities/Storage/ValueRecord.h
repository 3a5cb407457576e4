// Value records: the self-describing byte form of one variant value, a 12-byte
// header (record size, encoding, kind; little-endian) followed by the value's
// bytes. An array value is the concatenation of its elements' records. Records
// arrive from the device-control library, so every walk over them is bounded
// by the block it walks: a record whose size is below the header or runs past
// the block ends the walk, and is reported where the block enters the system.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/Utilities/Storage/IVariant.h"

namespace ZQ_VARIANT_NAMESPACE::ValueRecord {

inline constexpr uint32_t kHeaderSize = 12;
inline constexpr uint32_t kSizeOffset = 0;
inline constexpr uint32_t kEncodingOffset = 4;
inline constexpr uint32_t kKindOffset = 8;

// Encoding 0: the kind field holds a code of the device-control library's
// interface; encoding 1: a framework kind code. Writers always use 1.
inline constexpr uint32_t kLibraryEncoding = 0;
inline constexpr uint32_t kFrameworkEncoding = 1;

struct Header {
    uint32_t size;
    uint32_t encoding;
    uint32_t kind;
};

// Reads the 12 header bytes at `record`, which may lie at any alignment.
Header ReadHeader(const void* record) noexcept;
void WriteHeader(void* record, uint32_t size, int32_t kind) noexcept;

// The framework kind a header stands for, or -1 for an encoding or code that
// is refused.
int32_t TranslateKind(uint32_t encoding, uint32_t code) noexcept;

// One whole record inside a block: its start, its size, and the bytes from
// its start to the end of the block.
struct Span {
    const uint8_t* data = nullptr;
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t available = 0;
};

// Walks the records of an array block in order, from the first to the first
// one that is not whole.
class Walker {
public:
    Walker(const uint8_t* block, uint32_t size) noexcept : block_(block), size_(block != nullptr ? size : 0) {}

    // The next whole record; false at the end of the block or at a record
    // whose size is below the header or runs past the block.
    bool Next(Span& record) noexcept;
    // True once the walk stopped before the end of the block: the records do
    // not tile it.
    bool Stopped() const noexcept { return stopped_; }
    // Where the walk is: the start of the next record (of the bad one once stopped).
    uint32_t Offset() const noexcept { return offset_; }

private:
    const uint8_t* block_;
    uint32_t size_;
    uint32_t offset_ = 0;
    bool stopped_ = false;
};

// Number of whole records from the start of the block.
uint32_t CountRecords(const uint8_t* block, uint32_t size) noexcept;

// Reports the first record of an array block that is not whole, if any: the
// check made where an array arrives from outside.
void CheckArray(const uint8_t* block, uint32_t size);

// Where malformed records are reported: a function that receives one line of
// text. Null (the default) writes the line to standard error.
using MalformedRecordSink = void (*)(const char* message);
void SetMalformedRecordSink(MalformedRecordSink sink) noexcept;
// Reports that a record of `recordSize` bytes at `offset` of a block of
// `blockSize` bytes is malformed, and why.
void ReportMalformedRecord(const char* reason, uint32_t offset, uint32_t recordSize, uint32_t blockSize);

} // namespace ZQ_VARIANT_NAMESPACE::ValueRecord
