// Helpers of the variant tests: record bytes written out field by field,
// references (which nothing in the system creates), a capture of malformed-
// record reports, and random nested values for round trips.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/Utilities/Storage/ValueRecord.h"
#include "Device/ZIRurivarov/Utilities/Storage/VariantBase.h"

// Inside the variants' namespace, so that a test compiled under another one
// (the ASIO driver's copy) has helpers of its own.
namespace ZQ_VARIANT_NAMESPACE::VariantTesting {

using Bytes = std::vector<uint8_t>;

inline void PutU32(Bytes& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A record: the 12-byte header, then the value bytes.
inline Bytes Record(uint32_t size, uint32_t encoding, uint32_t kind, const Bytes& value = {})
{
    Bytes out;
    PutU32(out, size);
    PutU32(out, encoding);
    PutU32(out, kind);
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

// A record whose size field is its true size.
inline Bytes WholeRecord(uint32_t encoding, uint32_t kind, const Bytes& value = {})
{
    return Record(static_cast<uint32_t>(12 + value.size()), encoding, kind, value);
}

inline Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

inline Bytes LittleEndian(uint64_t value, int width)
{
    Bytes out;
    for (int i = 0; i < width; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return out;
}

inline Bytes TextBytes(const char* text)
{
    return Bytes(text, text + std::strlen(text) + 1);
}

// The value's record, written by Serialize into a block of its exact size.
inline Bytes Serialized(const ZQ_VARIANT_NAMESPACE::IVariant& value)
{
    Bytes out(value.GetSerializedSize());
    const int32_t written = value.Serialize(out.data(), static_cast<uint32_t>(out.size()));
    if (written < 0)
        return {};
    out.resize(static_cast<size_t>(written));
    return out;
}

// A byte reference (kind 12 or 13) to bytes it does not own.
class Reference : public ZQ_VARIANT_NAMESPACE::VariantBase {
public:
    Reference(const void* bytes, uint32_t size, int32_t kind = ZQ_VARIANT_NAMESPACE::VariantKind::Reference)
    {
        payload_ = reinterpret_cast<uintptr_t>(bytes);
        size_ = size;
        kind_ = kind;
    }
};

// Collects the reports of malformed records while it lives.
class ReportCapture {
public:
    ReportCapture()
    {
        Lines().clear();
        ZQ_VARIANT_NAMESPACE::ValueRecord::SetMalformedRecordSink(&Sink);
    }
    ~ReportCapture() { ZQ_VARIANT_NAMESPACE::ValueRecord::SetMalformedRecordSink(nullptr); }
    ReportCapture(const ReportCapture&) = delete;
    ReportCapture& operator=(const ReportCapture&) = delete;

    static std::vector<std::string>& Lines()
    {
        static std::vector<std::string> lines;
        return lines;
    }

private:
    static void Sink(const char* line) { Lines().emplace_back(line); }
};

// A small deterministic generator (the tests need no statistical quality).
class Random {
public:
    explicit Random(uint32_t seed) : state_(seed * 2654435761u + 1) {}
    uint32_t Next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    uint32_t Below(uint32_t n) { return Next() % n; }

private:
    uint32_t state_;
};

// A random value of any kind but the references, with arrays nested up to
// `depth` levels, written through the IVariant operations so that it serves
// every implementation. `Make` gives a fresh value of the implementation.
template <class V>
void FillRandom(V& value, Random& random, int depth)
{
    using K = ZQ_VARIANT_NAMESPACE::VariantKind;
    const uint32_t kind = random.Below(depth > 0 ? 17 : 16);
    switch (kind) {
    case K::Empty:
        value.Clear();
        break;
    case K::Bool:
        value.Set(random.Below(2) == 1);
        break;
    case K::Int8:
        value.Set(static_cast<int8_t>(random.Next()));
        break;
    case K::UInt8:
        value.Set(static_cast<uint8_t>(random.Next()));
        break;
    case K::Int16:
        value.Set(static_cast<int16_t>(random.Next()));
        break;
    case K::UInt16:
        value.Set(static_cast<uint16_t>(random.Next()));
        break;
    case K::Int32:
        value.Set(static_cast<int32_t>(random.Next()));
        break;
    case K::UInt32:
        value.Set(random.Next());
        break;
    case K::Float:
        value.Set(static_cast<float>(static_cast<int32_t>(random.Next())) / 64.0f);
        break;
    case K::Double:
        value.Set(static_cast<double>(static_cast<int32_t>(random.Next())) / 1024.0);
        break;
    case K::Int64:
        value.Set(static_cast<int64_t>(uint64_t{random.Next()} << 32 | random.Next()));
        break;
    case K::UInt64:
        value.Set(uint64_t{random.Next()} << 32 | random.Next());
        break;
    case K::Reference:
    case K::Reference2:
    case K::Bytes: {
        // At least one byte: an empty byte sequence has a record that does not read back.
        Bytes bytes(1 + random.Below(8));
        for (auto& b : bytes)
            b = static_cast<uint8_t>(random.Next());
        value.SetBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
        break;
    }
    case K::Text: {
        std::string text(random.Below(6), 'a');
        for (auto& c : text)
            c = static_cast<char>('a' + random.Below(26));
        value.Set(text.c_str());
        break;
    }
    default: {
        const uint32_t count = random.Below(5);
        std::vector<V> elements(count);
        for (auto& element : elements)
            FillRandom(element, random, depth - 1);
        value.SetArray(elements.data(), count);
        break;
    }
    }
}

} // namespace ZQ_VARIANT_NAMESPACE::VariantTesting
