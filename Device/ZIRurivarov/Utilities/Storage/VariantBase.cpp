#include "Device/ZIRurivarov/Utilities/Storage/VariantBase.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "Device/ZIRurivarov/Utilities/Storage/ValueRecord.h"

namespace ZQ_VARIANT_NAMESPACE {

// The payload is read at a kind's width by masking its low bytes, and GetData
// hands out its address as the value's bytes: both assume a little-endian host.
static_assert(std::endian::native == std::endian::little, "variants keep scalars in the payload's low bytes");

namespace {

using K = VariantKind;

constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

// Half away from zero, in the precision of the argument.
double Round(double v) { return v >= 0.0 ? v + 0.5 : v - 0.5; }
float Round(float v) { return v >= 0.0f ? v + 0.5f : v - 0.5f; }

// Truncations toward zero that are defined for every input. A value outside
// the target (or a NaN) gives the pattern the processor's own conversion
// gives, the lowest value of the signed target.
int32_t TruncateToInt32(double v)
{
    return v > -2147483649.0 && v < 2147483648.0 ? static_cast<int32_t>(v) : INT32_MIN;
}
int64_t TruncateToInt64(double v)
{
    return v >= -kTwoTo63 && v < kTwoTo63 ? static_cast<int64_t>(v) : INT64_MIN;
}
// Negative values wrap, as an unsigned target of a signed conversion does.
uint64_t TruncateToUInt64(double v)
{
    return v >= 0.0 && v < kTwoTo64 ? static_cast<uint64_t>(v) : static_cast<uint64_t>(TruncateToInt64(v));
}

bool IsFloating(int32_t kind) { return kind == K::Float || kind == K::Double; }

// Shorter first; equal lengths by their first differing byte, read as Byte.
template <class Byte>
bool BytesLess(const void* a, uint32_t na, const void* b, uint32_t nb)
{
    if (na != nb)
        return na < nb;
    const auto* x = static_cast<const Byte*>(a);
    const auto* y = static_cast<const Byte*>(b);
    for (uint32_t i = 0; i < na; ++i) {
        if (x[i] != y[i])
            return x[i] < y[i];
    }
    return false;
}

} // namespace

VariantBase::VariantBase(const VariantBase& other) : IVariant(), IVariantT<VariantBase>()
{
    VariantBase::CopyRaw(other);
}

VariantBase::VariantBase(const IVariant& other)
{
    VariantBase::Assign(other);
}

VariantBase& VariantBase::operator=(const VariantBase& other)
{
    CopyRaw(other);
    return *this;
}

VariantBase::~VariantBase()
{
    // A derived class has released its block in its own destructor already;
    // the call here reaches this class's Clear and Free.
    VariantBase::Clear();
}

void VariantBase::Clear()
{
    if (kind_ > K::Reference2)
        Free(Block());
    payload_ = 0;
    size_ = 0;
    kind_ = K::Empty;
}

// --- Conversions --------------------------------------------------------------

namespace {

float FloatOf(uint64_t payload) { return std::bit_cast<float>(static_cast<uint32_t>(payload)); }
double DoubleOf(uint64_t payload) { return std::bit_cast<double>(payload); }

} // namespace

uint64_t VariantBase::BlockPrefix(uint32_t width) const noexcept
{
    uint64_t value = 0;
    const void* block = Block();
    const uint32_t n = std::min(width, size_);
    if (block != nullptr && n > 0)
        std::memcpy(&value, block, n);
    return value;
}

bool VariantBase::ToBool() const
{
    switch (kind_) {
    case K::Float:
        return FloatOf(payload_) != 0.0f; // a NaN is true
    case K::Double:
        return DoubleOf(payload_) != 0.0;
    case K::Reference:
    case K::Reference2:
        return Block() != nullptr;
    case K::Bytes:
    case K::Array:
        return size_ != 0;
    case K::Text:
        return size_ > 1;
    default:
        return payload_ != 0;
    }
}

// The integer conversions narrower than 32 bits: a floating value, a
// reference, bytes or a text converts as ToInt32 does and keeps its low bits;
// an array is 0; any other kind keeps the payload's low bits (so the signed
// 8-bit -1 gives 255 as a 16-bit unsigned value).
template <class Integer>
Integer VariantBase::NarrowInteger() const
{
    switch (kind_) {
    case K::Float:
    case K::Double:
    case K::Reference:
    case K::Reference2:
    case K::Bytes:
    case K::Text:
        return static_cast<Integer>(VariantBase::ToInt32());
    case K::Array:
        return 0;
    default:
        return static_cast<Integer>(payload_);
    }
}

int8_t VariantBase::ToInt8() const
{
    if (kind_ == K::Bool)
        return payload_ != 0 ? 1 : 0;
    return NarrowInteger<int8_t>();
}

int16_t VariantBase::ToInt16() const
{
    if (kind_ == K::Int8)
        return static_cast<int8_t>(payload_);
    return NarrowInteger<int16_t>();
}

uint16_t VariantBase::ToUInt16() const
{
    return NarrowInteger<uint16_t>();
}

int64_t VariantBase::IntegerOf(uint32_t width) const
{
    switch (kind_) {
    case K::Int8:
        return static_cast<int8_t>(payload_);
    case K::Int16:
        return static_cast<int16_t>(payload_);
    case K::Int32:
        return static_cast<int32_t>(payload_);
    case K::Reference:
    case K::Reference2:
    case K::Bytes:
        return static_cast<int64_t>(BlockPrefix(width));
    case K::Text:
        return size_ == 0 ? 0 : int64_t{size_ - 1};
    case K::Array:
        return 0;
    default:
        return static_cast<int64_t>(payload_);
    }
}

// A float rounds in double precision for the 32-bit conversions and in its
// own precision for the 64-bit ones.
int32_t VariantBase::ToInt32() const
{
    switch (kind_) {
    case K::Float:
        return TruncateToInt32(Round(static_cast<double>(FloatOf(payload_))));
    case K::Double:
        return TruncateToInt32(Round(DoubleOf(payload_)));
    default:
        return static_cast<int32_t>(IntegerOf(4));
    }
}

uint32_t VariantBase::ToUInt32() const
{
    switch (kind_) {
    case K::Float:
        return static_cast<uint32_t>(TruncateToUInt64(Round(static_cast<double>(FloatOf(payload_)))));
    case K::Double:
        return static_cast<uint32_t>(TruncateToUInt64(Round(DoubleOf(payload_))));
    default:
        return static_cast<uint32_t>(VariantBase::ToInt32());
    }
}

int64_t VariantBase::ToInt64() const
{
    switch (kind_) {
    case K::Float:
        return TruncateToInt64(Round(FloatOf(payload_)));
    case K::Double:
        return TruncateToInt64(Round(DoubleOf(payload_)));
    default:
        return IntegerOf(8);
    }
}

uint64_t VariantBase::ToUInt64() const
{
    switch (kind_) {
    case K::Float:
        return TruncateToUInt64(Round(FloatOf(payload_)));
    case K::Double:
        return TruncateToUInt64(Round(DoubleOf(payload_)));
    default:
        return static_cast<uint64_t>(VariantBase::ToInt64());
    }
}

float VariantBase::ToFloat() const
{
    switch (kind_) {
    case K::Bool:
    case K::UInt8:
    case K::UInt16:
    case K::Int8:
    case K::Int16:
    case K::Int32:
        return static_cast<float>(VariantBase::ToInt32());
    case K::UInt32:
        return static_cast<float>(static_cast<double>(static_cast<uint32_t>(payload_)));
    case K::Float:
        return FloatOf(payload_);
    case K::Double:
        return static_cast<float>(DoubleOf(payload_));
    case K::Int64:
        return static_cast<float>(static_cast<double>(static_cast<int64_t>(payload_)));
    case K::UInt64:
        return static_cast<float>(static_cast<double>(payload_));
    case K::Reference:
    case K::Reference2:
    case K::Bytes:
    case K::Text:
        // The object's own conversion: a class that parses text changes this too.
        return static_cast<float>(ToInt32());
    default:
        return 0.0f;
    }
}

double VariantBase::ToDouble() const
{
    switch (kind_) {
    case K::Bool:
    case K::UInt8:
    case K::UInt16:
    case K::UInt32:
    case K::UInt64:
        return static_cast<double>(payload_);
    case K::Int8:
    case K::Int16:
    case K::Int32:
    case K::Int64:
        return static_cast<double>(VariantBase::ToInt64());
    case K::Float:
        return FloatOf(payload_);
    case K::Double:
        return DoubleOf(payload_);
    case K::Reference:
    case K::Reference2:
    case K::Bytes:
    case K::Text:
        return static_cast<double>(ToInt64());
    default:
        return 0.0;
    }
}

bool VariantBase::IsNegative() const
{
    switch (kind_) {
    case K::Int8:
    case K::Int16:
    case K::Int32:
    case K::Int64:
        return VariantBase::ToInt64() < 0;
    case K::Float:
        return FloatOf(payload_) < 0.0f;
    case K::Double:
        return DoubleOf(payload_) < 0.0;
    default:
        return false;
    }
}

// --- Data access ------------------------------------------------------------------

const void* VariantBase::GetData(uint32_t& size) const
{
    if (const uint32_t width = K::ScalarWidth(kind_)) {
        size = width;
        return &payload_;
    }
    switch (kind_) {
    case K::Reference:
    case K::Reference2:
    case K::Bytes:
    case K::Text:
    case K::Array:
        size = size_;
        return Block();
    default:
        size = 0;
        return nullptr;
    }
}

const void* VariantBase::GetRawData(uint32_t& size) const
{
    if (kind_ == K::Reference2 || kind_ == K::Array) {
        size = 0;
        return nullptr;
    }
    return VariantBase::GetData(size);
}

void* VariantBase::Allocate(uint32_t bytes)
{
    return new char[bytes];
}

void VariantBase::Free(void* block)
{
    delete[] static_cast<char*>(block);
}

// --- Setters ----------------------------------------------------------------------

int32_t VariantBase::SetScalar(int32_t kind, uint64_t bits)
{
    Clear();
    payload_ = bits;
    kind_ = kind;
    return kind;
}

int32_t VariantBase::Set(const char* text)
{
    Clear();
    SetBytes(text, static_cast<uint32_t>(std::strlen(text)) + 1);
    kind_ = K::Text;
    return kind_;
}

int32_t VariantBase::Set(double value) { return SetScalar(K::Double, std::bit_cast<uint64_t>(value)); }
int32_t VariantBase::Set(float value) { return SetScalar(K::Float, std::bit_cast<uint32_t>(value)); }
int32_t VariantBase::Set(uint64_t value) { return SetScalar(K::UInt64, value); }
int32_t VariantBase::Set(uint32_t value) { return SetScalar(K::UInt32, value); }
int32_t VariantBase::Set(uint16_t value) { return SetScalar(K::UInt16, value); }
int32_t VariantBase::Set(uint8_t value) { return SetScalar(K::UInt8, value); }
int32_t VariantBase::Set(int64_t value) { return SetScalar(K::Int64, static_cast<uint64_t>(value)); }
int32_t VariantBase::Set(int32_t value) { return SetScalar(K::Int32, static_cast<uint32_t>(value)); }
int32_t VariantBase::Set(int16_t value) { return SetScalar(K::Int16, static_cast<uint16_t>(value)); }
int32_t VariantBase::Set(int8_t value) { return SetScalar(K::Int8, static_cast<uint8_t>(value)); }
int32_t VariantBase::Set(bool value) { return SetScalar(K::Bool, value ? 1 : 0); }

int32_t VariantBase::SetBytes(const void* source, uint32_t count)
{
    Clear();
    void* block = Allocate(count);
    if (source != nullptr && count > 0)
        std::memcpy(block, source, count);
    payload_ = reinterpret_cast<uintptr_t>(block);
    size_ = count;
    kind_ = K::Bytes;
    return kind_;
}

int32_t VariantBase::CopyRaw(const VariantBase& source)
{
    if (&source == this)
        return kind_;
    Clear();
    if (source.kind_ > K::Reference2) {
        // An owned block is duplicated, never shared. A data kind without bytes
        // gets no block at all: taking the source's address (some allocators
        // hand out a block even for 0 bytes) would let both values free it.
        if (source.size_ != 0) {
            void* block = Allocate(source.size_);
            if (block == nullptr)
                return kind_;
            std::memcpy(block, source.Block(), source.size_);
            payload_ = reinterpret_cast<uintptr_t>(block);
            size_ = source.size_;
        }
    } else {
        // The scalar, or the borrowed address of a reference.
        payload_ = source.payload_;
        size_ = source.size_;
    }
    kind_ = source.kind_;
    return kind_;
}

int32_t VariantBase::Assign(const IVariant& source)
{
    if (&source == static_cast<const IVariant*>(this))
        return kind_;
    if (const auto* plain = dynamic_cast<const VariantBase*>(&source))
        CopyRaw(*plain);
    else
        source.CopyTo(*this);
    return kind_;
}

VariantBase& VariantBase::CopyTo(VariantBase& destination) const
{
    destination.CopyRaw(*this);
    return destination;
}

// --- Equality and order -----------------------------------------------------------

bool VariantBase::IsEqual(const VariantBase& other) const
{
    if (kind_ != other.kind_)
        return false;
    switch (kind_) {
    case K::Empty:
        return true;
    case K::Bool:
    case K::Int8:
    case K::UInt8:
        return static_cast<uint8_t>(payload_) == static_cast<uint8_t>(other.payload_);
    case K::Int16:
    case K::UInt16:
        return static_cast<uint16_t>(payload_) == static_cast<uint16_t>(other.payload_);
    case K::Int32:
    case K::UInt32:
        return static_cast<uint32_t>(payload_) == static_cast<uint32_t>(other.payload_);
    case K::Float:
        return FloatOf(payload_) == FloatOf(other.payload_);
    case K::Double:
        return DoubleOf(payload_) == DoubleOf(other.payload_);
    case K::Reference:
    case K::Reference2:
        return payload_ == other.payload_ && size_ == other.size_;
    case K::Bytes:
    case K::Text:
    case K::Array:
        return size_ == other.size_ && (size_ == 0 || std::memcmp(Block(), other.Block(), size_) == 0);
    default:
        return payload_ == other.payload_;
    }
}

bool VariantBase::IsLess(const VariantBase& other) const
{
    const int32_t a = kind_;
    const int32_t b = other.kind_;
    if (a == b) {
        switch (a) {
        case K::Empty:
            return false;
        case K::Bool:
        case K::UInt8:
            return static_cast<uint8_t>(payload_) < static_cast<uint8_t>(other.payload_);
        case K::Int8:
        case K::Int16:
        case K::Int32:
        case K::Int64:
            return VariantBase::ToInt64() < other.VariantBase::ToInt64();
        case K::UInt16:
        case K::UInt32:
        case K::UInt64:
            return payload_ < other.payload_;
        case K::Float:
            return FloatOf(payload_) < FloatOf(other.payload_);
        case K::Double:
            return DoubleOf(payload_) < DoubleOf(other.payload_);
        case K::Reference:
        case K::Reference2:
            // Size first, then address: a strict, consistent order. Letting
            // the addresses count even when the sizes differ would make two
            // references each less than the other.
            if (size_ != other.size_)
                return size_ < other.size_;
            return payload_ < other.payload_;
        case K::Bytes:
            return BytesLess<uint8_t>(Block(), size_, other.Block(), other.size_);
        case K::Text:
            return BytesLess<int8_t>(Block(), size_, other.Block(), other.size_);
        case K::Array:
            return ArrayLess<VariantBase>(other);
        default:
            return payload_ < other.payload_;
        }
    }

    if (a == K::Empty || b == K::Empty)
        return a < b;
    if (a <= K::Double && b <= K::Double)
        return ToDouble() < other.ToDouble();
    if (a >= K::Reference || b >= K::Reference) {
        // Raw comparison: the block of a data kind, the 8 payload bytes of a scalar.
        const void* bytesA = a >= K::Reference ? Block() : &payload_;
        const void* bytesB = b >= K::Reference ? other.Block() : &other.payload_;
        return BytesLess<uint8_t>(bytesA, a >= K::Reference ? size_ : 8, bytesB, b >= K::Reference ? other.size_ : 8);
    }

    // One side is a 64-bit integer, the other a scalar: signs first, then the
    // widest exact comparison that the floating side's range allows.
    const bool negativeA = IsNegative();
    const bool negativeB = other.IsNegative();
    if (negativeA && !negativeB)
        return true;
    if (negativeB && !negativeA)
        return false;
    if (IsFloating(a)) {
        const double t = ToDouble();
        if (t < 0.0)
            return t < -kTwoTo63 ? true : ToInt64() < other.ToInt64();
        return t > kTwoTo64 ? false : ToUInt64() < other.ToUInt64();
    }
    if (IsFloating(b)) {
        const double m = other.ToDouble();
        if (m < 0.0)
            return m < -kTwoTo63 ? false : ToInt64() < other.ToInt64();
        return m > kTwoTo64 ? true : ToUInt64() < other.ToUInt64();
    }
    return ToDouble() < other.ToDouble();
}

int32_t VariantBase::Compare(const VariantBase& other) const
{
    if (IsLess(other))
        return -1;
    return other.IsLess(*this) ? 1 : 0;
}

} // namespace ZQ_VARIANT_NAMESPACE
