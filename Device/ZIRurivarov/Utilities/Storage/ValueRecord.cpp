// The record format, and VariantBase's operations that read and write records
// and array values.
#include "Device/ZIRurivarov/Utilities/Storage/ValueRecord.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "Device/ZIRurivarov/Utilities/Storage/VariantBase.h"

namespace ZQ_VARIANT_NAMESPACE {

namespace ValueRecord {

namespace {

uint32_t ReadU32(const uint8_t* p) noexcept
{
    uint32_t value;
    std::memcpy(&value, p, 4);
    return value;
}

void WriteU32(uint8_t* p, uint32_t value) noexcept { std::memcpy(p, &value, 4); }

// Framework kinds of the library's codes 0-10.
constexpr int32_t kLibraryKinds[] = {
    VariantKind::Empty,     VariantKind::Bool,       VariantKind::Int32, VariantKind::Int64,
    VariantKind::Float,     VariantKind::Double,     VariantKind::Reference,
    VariantKind::Reference2, VariantKind::Bytes,     VariantKind::Text,  VariantKind::Array,
};

std::atomic<MalformedRecordSink> gSink{nullptr};

} // namespace

Header ReadHeader(const void* record) noexcept
{
    const auto* p = static_cast<const uint8_t*>(record);
    return {ReadU32(p + kSizeOffset), ReadU32(p + kEncodingOffset), ReadU32(p + kKindOffset)};
}

void WriteHeader(void* record, uint32_t size, int32_t kind) noexcept
{
    auto* p = static_cast<uint8_t*>(record);
    WriteU32(p + kSizeOffset, size);
    WriteU32(p + kEncodingOffset, kFrameworkEncoding);
    WriteU32(p + kKindOffset, static_cast<uint32_t>(kind));
}

int32_t TranslateKind(uint32_t encoding, uint32_t code) noexcept
{
    if (encoding == kFrameworkEncoding)
        return code <= static_cast<uint32_t>(VariantKind::Array) ? static_cast<int32_t>(code) : -1;
    if (encoding == kLibraryEncoding)
        return code < std::size(kLibraryKinds) ? kLibraryKinds[code] : -1;
    return -1;
}

bool Walker::Next(Span& record) noexcept
{
    if (stopped_ || offset_ == size_)
        return false;
    const uint32_t left = size_ - offset_;
    if (left < kHeaderSize) {
        stopped_ = true;
        return false;
    }
    const uint32_t size = ReadU32(block_ + offset_ + kSizeOffset);
    if (size < kHeaderSize || size > left) {
        stopped_ = true;
        return false;
    }
    record = {block_ + offset_, offset_, size, left};
    offset_ += size;
    return true;
}

uint32_t CountRecords(const uint8_t* block, uint32_t size) noexcept
{
    Walker walker(block, size);
    Span record;
    uint32_t count = 0;
    while (walker.Next(record))
        ++count;
    return count;
}

void CheckArray(const uint8_t* block, uint32_t size)
{
    // The records of an array that arrived from outside are kept as they
    // came; a block they do not tile is reported, and every walk over it
    // ends at the bad record.
    Walker walker(block, size);
    Span record;
    while (walker.Next(record)) {
    }
    if (walker.Stopped()) {
        const uint32_t offset = walker.Offset();
        const uint32_t left = size - offset;
        const uint32_t recordSize = left >= 4 ? ReadU32(block + offset) : 0;
        ReportMalformedRecord(left < kHeaderSize ? "array ends inside a record header"
                              : recordSize < kHeaderSize ? "element size below the header"
                                                         : "element runs past the array",
                              offset, recordSize, size);
    }
}

void SetMalformedRecordSink(MalformedRecordSink sink) noexcept
{
    gSink.store(sink);
}

void ReportMalformedRecord(const char* reason, uint32_t offset, uint32_t recordSize, uint32_t blockSize)
{
    char line[200];
    std::snprintf(line, sizeof line,
                  "Variant: malformed value record: %s (record of %u bytes at offset %u of %u bytes)", reason,
                  recordSize, offset, blockSize);
    if (MalformedRecordSink sink = gSink.load())
        sink(line);
    else
        std::fprintf(stderr, "%s\n", line);
}

} // namespace ValueRecord

namespace {

using K = VariantKind;
using ValueRecord::kHeaderSize;

} // namespace

const uint8_t* VariantBase::ArrayBlock(uint32_t& size) const noexcept
{
    if (kind_ != K::Array) {
        size = 0;
        return nullptr;
    }
    size = size_;
    return static_cast<const uint8_t*>(Block());
}

uint32_t VariantBase::GetSerializedSize() const
{
    uint32_t size = 0;
    GetData(size);
    return size + kHeaderSize;
}

int32_t VariantBase::Serialize(void* out, uint32_t capacity) const
{
    uint32_t count = 0;
    const void* bytes = GetData(count);
    const int32_t kind = GetType();
    if (out == nullptr || (count == 0 && (kind == K::Reference || kind == K::Reference2)))
        return E_FAIL;
    // The result is the record size as a positive 32-bit number.
    const uint64_t needed = uint64_t{count} + kHeaderSize;
    if (needed > capacity || needed > 0x7FFFFFFF)
        return E_FAIL;
    ValueRecord::WriteHeader(out, static_cast<uint32_t>(needed), kind);
    if (count > 0)
        std::memcpy(static_cast<uint8_t*>(out) + kHeaderSize, bytes, count);
    return static_cast<int32_t>(needed);
}

int32_t VariantBase::SetFromAADIValue(const void* record, uint32_t available)
{
    if (record == nullptr || available < kHeaderSize)
        return E_FAIL;
    const ValueRecord::Header header = ValueRecord::ReadHeader(record);
    // A size below the header would make the value's length negative.
    if (header.size > available || header.size < kHeaderSize)
        return E_FAIL;
    const int32_t kind = ValueRecord::TranslateKind(header.encoding, header.kind);
    if (kind < 0)
        return E_FAIL;
    if (header.size == kHeaderSize) {
        if (kind != K::Empty && kind != K::Array)
            return E_FAIL;
        Clear();
        kind_ = kind;
        return S_OK;
    }
    if (kind == K::Empty)
        return E_FAIL;

    Clear();
    const uint8_t* value = static_cast<const uint8_t*>(record) + kHeaderSize;
    const uint32_t length = header.size - kHeaderSize;
    if (const uint32_t width = K::ScalarWidth(kind)) {
        if (length == width) {
            uint64_t bits = 0;
            std::memcpy(&bits, value, width);
            SetScalar(kind, bits);
        }
    } else if (kind == K::Text) {
        // The characters up to the first zero byte, never past the record.
        const auto* text = reinterpret_cast<const char*>(value);
        const auto* end = static_cast<const char*>(std::memchr(text, 0, length));
        const uint32_t characters = end != nullptr ? static_cast<uint32_t>(end - text) : length;
        if (end == nullptr)
            ValueRecord::ReportMalformedRecord("text without a terminating zero", 0, header.size, available);
        SetBytes(nullptr, characters + 1);
        auto* block = static_cast<char*>(Block());
        std::memcpy(block, text, characters);
        block[characters] = 0;
        kind_ = K::Text;
    } else {
        // Bytes, arrays, and references, which arrive as a copy of their bytes.
        SetBytes(value, length);
        if (kind == K::Array) {
            kind_ = K::Array;
            ValueRecord::CheckArray(value, length);
        }
    }
    return kind_ == kind ? S_OK : E_FAIL;
}

VariantBase& VariantBase::SetArray(const VariantBase* const* elements, uint32_t count)
{
    // An element may be this value itself: its record is taken from a copy,
    // since the value is cleared before the records are written.
    std::vector<const VariantBase*> substituted;
    VariantBase self;
    for (uint32_t i = 0; i < count; ++i) {
        if (elements[i] == this) {
            self.CopyRaw(*this);
            substituted.assign(elements, elements + count);
            for (auto& element : substituted)
                element = element == this ? &self : element;
            elements = substituted.data();
            break;
        }
    }

    Clear();
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i)
        total += elements[i]->GetSerializedSize();
    if (total > 0xFFFFFFFF)
        throw std::bad_alloc();
    if (total != 0) {
        auto* block = static_cast<uint8_t*>(Allocate(static_cast<uint32_t>(total)));
        payload_ = reinterpret_cast<uintptr_t>(block);
        size_ = static_cast<uint32_t>(total);
        uint32_t offset = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t room = size_ - offset;
            if (elements[i]->Serialize(block + offset, room) < 0) {
                // A reference without bytes has no record. Its place is zeroed,
                // not left as the allocator gave it, so that every walk stops
                // there instead of reading whatever the bytes were.
                std::memset(block + offset, 0, room < kHeaderSize ? room : kHeaderSize);
            }
            offset += elements[i]->GetSerializedSize();
        }
    }
    kind_ = K::Array;
    return *this;
}

VariantBase& VariantBase::SetArray(const VariantBase* elements, uint32_t count)
{
    std::vector<const VariantBase*> pointers(count);
    for (uint32_t i = 0; i < count; ++i)
        pointers[i] = elements + i;
    return SetArray(pointers.data(), count);
}

int32_t VariantBase::SetArray(const IVariant* const* elements, uint32_t count)
{
    // Every element writes itself into a plain value first, whatever its class.
    std::vector<VariantBase> values(count);
    for (uint32_t i = 0; i < count; ++i)
        elements[i]->CopyTo(values[i]);
    SetArray(values.data(), count);
    return K::Array;
}

uint32_t VariantBase::GetElementCount() const
{
    uint32_t size = 0;
    const uint8_t* block = ArrayBlock(size);
    return ValueRecord::CountRecords(block, size);
}

int32_t VariantBase::GetAt(uint32_t index, IVariant& out) const
{
    if (&out == static_cast<const IVariant*>(this)) {
        // Reading an element into the array itself: the record comes from a copy.
        const VariantBase copy(*this);
        return copy.GetAt(index, out);
    }
    out.Clear();
    uint32_t size = 0;
    const uint8_t* block = ArrayBlock(size);
    ValueRecord::Walker walker(block, size);
    ValueRecord::Span record;
    for (uint64_t i = 0; i <= index; ++i) {
        if (!walker.Next(record))
            return -1;
    }
    // The element's own result does not change the answer: it exists.
    out.SetFromAADIValue(record.data, record.available);
    return S_OK;
}

} // namespace ZQ_VARIANT_NAMESPACE
