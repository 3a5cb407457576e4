/*
 * Implements a variant whose texts, byte sequences and arrays lie in a reference-counted buffer.
 * kind_ says how to read payload_, which is either the number itself or the address of the block;
 * size_ is the block's length and buffer_ keeps it alive, so the four fields must change together.
 * The setters here secure their source first, then call Clear and fill in the fields, because the
 * source may belong to the value being set. Conversions parse a text and leave other kinds to
 * VariantBase. Printing an array reads its records one at a time into a temporary variant and
 * recurses.
 */
#include "Device/ZIRurivarov/Utilities/Storage/VariantEx.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/Utilities/Storage/Exception.h"
#include "Platform/Format/CNumberText.h"
#include "Platform/Format/Format.h"

namespace HY {

// The header declares this instantiation extern, so files that include it rely on the member code
// emitted here; without this line they would fail to link.
template class Array<VariantEx>;

namespace {

using K = VariantKind;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The C library's decimal parse: leading white space, an optional sign, then
// digits up to the first other character; 0 without digits. A number beyond
// the 64-bit range gives the nearest end of it.
int64_t ParseInt64(const char* text)
{
    while (IsBlank(*text))
        ++text;
    bool negative = false;
    // One sign at most is consumed, whichever it is, so "+-5" stops at the second sign and gives
    // 0.
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    constexpr uint64_t kLimitPositive = std::numeric_limits<int64_t>::max();
    constexpr uint64_t kLimitNegative = kLimitPositive + 1;
    const uint64_t limit = negative ? kLimitNegative : kLimitPositive;
    uint64_t magnitude = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        const uint64_t digit = static_cast<uint64_t>(*text - '0');
        // The test is made before multiplying, so the product cannot wrap. For 9223372036854775808
        // without a sign, the last step has magnitude 922337203685477580 and digit 8; (limit - 8)
        // / 10 is one less, so the result is the limit. With a minus sign the limit is one higher
        // and the same digits are taken exactly. Once at the limit, further digits leave it there.
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
    }
    // Negation is done unsigned because a magnitude of 2^63 has no positive int64_t counterpart; 0
    // - 2^63 wraps to the bit pattern of the lowest value.
    return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

// As ParseInt64, limited to the 32-bit range.
int32_t ParseInt32(const char* text)
{
    const int64_t value = ParseInt64(text);
    if (value > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// Folds the letters A to Z only, independent of the locale. There is no trimming, so "true " does
// not match "true".
bool EqualsIgnoringCase(const char* text, const char* word)
{
    for (; *text != 0 && *word != 0; ++text, ++word) {
        char c = *text;
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        char w = *word;
        if (w >= 'A' && w <= 'Z')
            w = static_cast<char>(w - 'A' + 'a');
        if (c != w)
            return false;
    }
    // Both must have ended: "tru" against "true" leaves the loop with 'e' still unread and is
    // unequal.
    return *text == 0 && *word == 0;
}

} // namespace

VariantEx::VariantEx(const VariantEx& other)
    : IVariant(), IVariantT<VariantBase>(), IVariantT<VariantEx>(), VariantBase(), IStringable(), buffer_(other.buffer_)
{
    // The block's address can be copied as it stands, because buffer_ now holds the same buffer
    // and keeps the bytes in place.
    payload_ = other.payload_;
    size_ = other.size_;
    kind_ = other.kind_;
}

VariantEx& VariantEx::operator=(const VariantEx& other)
{
    // Without this test Clear would empty the source before its fields are read.
    if (&other == this)
        return *this;
    Clear();
    buffer_ = other.buffer_;
    payload_ = other.payload_;
    size_ = other.size_;
    kind_ = other.kind_;
    return *this;
}

VariantEx::VariantEx(const VariantBase& other)
{
    CopyRaw(other);
}

// The clearing cannot be left to the base destructor: by then virtual calls no longer reach this
// class, so its Free would not run.
VariantEx::~VariantEx()
{
    // Reaches this class's Free, which drops the buffer.
    VariantBase::Clear();
    buffer_ = nullptr;
}

// The returned address is owned by buffer_, not by the caller, and holds until Free or until
// buffer_ is replaced. It is read before the move, which leaves `created` without the buffer.
void* VariantEx::Allocate(uint32_t bytes)
{
    RCPtr<LIBuffer> created;
    BufferType::Create(created, bytes, 0, true);
    void* data = created->GetData();
    buffer_ = std::move(created);
    return data;
}

// The address is not needed, since the block is found through buffer_. Only this value's reference
// is dropped; other variants that share the buffer keep their bytes.
void VariantEx::Free(void*)
{
    buffer_ = nullptr;
}

// --- Conversions ----------------------------------------------------------------

bool VariantEx::ToBool() const
{
    // Only the word itself counts for a text, so "1" and "yes" are false.
    return kind_ == K::Text ? EqualsIgnoringCase(GetText(), "true") : VariantBase::ToBool();
}

int8_t VariantEx::ToInt8() const
{
    // The text is clamped to 32 bits first and then cut to its low byte: "300" is 0x12C and gives
    // 0x2C, which is 44.
    return kind_ == K::Text ? static_cast<int8_t>(ParseInt32(GetText())) : VariantBase::ToInt8();
}

int16_t VariantEx::ToInt16() const
{
    return kind_ == K::Text ? static_cast<int16_t>(ParseInt32(GetText())) : VariantBase::ToInt16();
}

uint16_t VariantEx::ToUInt16() const
{
    // The low 16 bits of the 32-bit result are kept: "70000" gives 4464 and "-1" gives 65535.
    return kind_ == K::Text ? static_cast<uint16_t>(ParseInt32(GetText())) : VariantBase::ToUInt16();
}

int32_t VariantEx::ToInt32() const
{
    return kind_ == K::Text ? ParseInt32(GetText()) : VariantBase::ToInt32();
}

uint32_t VariantEx::ToUInt32() const
{
    // Parsed in 64 bits so that the upper half of the range survives: "4294967295" comes through
    // whole, where ParseInt32 would stop at 2147483647.
    return kind_ == K::Text ? static_cast<uint32_t>(ParseInt64(GetText())) : VariantBase::ToUInt32();
}

int64_t VariantEx::ToInt64() const
{
    return kind_ == K::Text ? ParseInt64(GetText()) : VariantBase::ToInt64();
}

uint64_t VariantEx::ToUInt64() const
{
    return kind_ == K::Text ? static_cast<uint64_t>(ParseInt64(GetText())) : VariantBase::ToUInt64();
}

float VariantEx::ToFloat() const
{
    return kind_ == K::Text ? static_cast<float>(Platform::ReadCDouble(GetText())) : VariantBase::ToFloat();
}

double VariantEx::ToDouble() const
{
    return kind_ == K::Text ? Platform::ReadCDouble(GetText()) : VariantBase::ToDouble();
}

// --- Arrays and order -------------------------------------------------------------

VariantEx& VariantEx::SetArray(const VariantEx* const* elements, uint32_t count)
{
    std::vector<const VariantBase*> pointers(elements, elements + count);
    VariantBase::SetArray(pointers.data(), count);
    return *this;
}

VariantEx& VariantEx::SetArray(const VariantEx* elements, uint32_t count)
{
    std::vector<const VariantBase*> pointers(count);
    // A VariantEx array cannot be walked through a VariantBase pointer, whose step is the size of
    // the base, so each element's address is worked out here.
    for (uint32_t i = 0; i < count; ++i)
        pointers[i] = elements + i;
    VariantBase::SetArray(pointers.data(), count);
    return *this;
}

bool VariantEx::IsLess(const VariantEx& other) const
{
    // Values of different kinds compare as doubles, so Int32 5 is less than the text "7". A pair
    // with an empty value goes by kind number instead. 64-bit integers beyond 2^53 are rounded by
    // the conversion, so close neighbours may come out as neither less.
    if (kind_ != other.kind_) {
        if (kind_ == K::Empty || other.kind_ == K::Empty)
            return kind_ < other.kind_;
        return ToDouble() < other.ToDouble();
    }
    switch (kind_) {
    case K::Int8:
    case K::Int16:
    case K::Int32:
    case K::Int64:
        return VariantBase::ToInt64() < other.VariantBase::ToInt64();
    case K::UInt8:
    case K::UInt16:
    case K::UInt32:
    case K::UInt64:
        // Unsigned kinds hold their number directly in payload_, so no conversion is needed.
        return payload_ < other.payload_;
    case K::Text: {
        // Two values over one buffer hold the same text, so no bytes need to be read.
        if (buffer_ && buffer_ == other.buffer_)
            return false;
        // Unsigned bytes up to the first difference or the end of either
        // text; a text that is a prefix of the other orders first.
        const auto* a = static_cast<const unsigned char*>(Block());
        const auto* b = static_cast<const unsigned char*>(other.Block());
        const uint32_t n = size_ < other.size_ ? size_ : other.size_;
        for (uint32_t i = 0; i < n; ++i) {
            if (a[i] != b[i])
                return a[i] < b[i];
            // The two bytes are equal here, so both texts end at this place and bytes after the
            // terminator have no say. "ab" against "abc" never gets this far: at index 2 the
            // terminator is compared with 'c' and is the smaller.
            if (a[i] == 0)
                return false;
        }
        return size_ < other.size_;
    }
    case K::Array:
        // Elements order as VariantEx values, so texts inside arrays order by content.
        return ArrayLess<VariantEx>(other);
    default:
        // Empty, bool, floating, references and bytes order as in VariantBase.
        return VariantBase::IsLess(other);
    }
}

// A result of 0 means that neither side orders before the other, not that the kinds agree: Int32 5
// and the text "5" give 0.
int32_t VariantEx::Compare(const VariantEx& other) const
{
    if (IsLess(other))
        return -1;
    return other.IsLess(*this) ? 1 : 0;
}

// --- Buffers and text -------------------------------------------------------------

const ConstRCPtr<LIBuffer>& VariantEx::GetBuffer() const
{
    if (kind_ != K::Bytes && kind_ != K::Text)
        ThrowError<std::runtime_error>();
    return buffer_;
}

int32_t VariantEx::SetBuffer(const ConstRCPtr<LIBuffer>& buffer)
{
    // The argument may be this value's own buffer, which Clear releases.
    const ConstRCPtr<LIBuffer> source(buffer);
    Clear();
    if (!source)
        return kind_;
    // The copy comes back under its general object type, so it is cast back to a buffer. If that
    // fails, the value stays as Clear left it.
    const ConstRCPtr<LRefCountedObject> copy = source->CreateCopy();
    const auto* bytes = dynamic_cast<const LIBuffer*>(copy.Get());
    if (bytes == nullptr)
        return kind_;
    // buffer_ takes a reference of its own, since `copy` gives up its reference on return.
    buffer_ = ConstRCPtr<LIBuffer>(const_cast<LIBuffer*>(bytes));
    size_ = buffer_->GetSize();
    payload_ = reinterpret_cast<uintptr_t>(buffer_->GetData());
    kind_ = K::Bytes;
    return kind_;
}

int32_t VariantEx::SetText(const NarrowString& text)
{
    const ConstRCPtr<LIBuffer>& source = text.GetBufferObject();
    RCPtr<LIBuffer> copy;
    // The copy is complete before TakeText clears this value, so the string may share this value's
    // buffer.
    source->CreateResizedCopy(copy, source->GetSize(), 0);
    return TakeText(std::move(copy));
}

int32_t VariantEx::CopyContents(const NarrowString& text)
{
    return TakeText(text.GetBufferObject());
}

int32_t VariantEx::TakeText(ConstRCPtr<LIBuffer> text)
{
    // The buffer is held by the argument before Clear: it may be this
    // variant's own.
    Clear();
    // Size and address are read before the move empties `text`. The argument must not be null.
    size_ = text->GetSize();
    payload_ = reinterpret_cast<uintptr_t>(text->GetData());
    buffer_ = std::move(text);
    kind_ = K::Text;
    return kind_;
}

NarrowString VariantEx::ToNarrowString() const
{
    const uint64_t p = payload_;
    std::string text;
    switch (kind_) {
    case K::Empty:
        return NarrowString("<empty>");
    case K::Bool:
        return NarrowString(p != 0 ? "true" : "false");
    case K::Int8: {
        // The cast restores the sign from the payload's low byte: 0xFE reads as -2.
        const int32_t v = static_cast<int8_t>(p);
        text = Platform::Format("%I32d (0x%02X)", v, v);
        break;
    }
    case K::UInt8:
        text = Platform::Format("%I32u (0x%02X)", static_cast<uint32_t>(p), static_cast<uint32_t>(p));
        break;
    case K::Int16: {
        const int32_t v = static_cast<int16_t>(p);
        text = Platform::Format("%I32d (0x%04X)", v, v);
        break;
    }
    case K::UInt16:
        text = Platform::Format("%I32u (0x%04X)", static_cast<uint32_t>(p), static_cast<uint32_t>(p));
        break;
    case K::Int32:
        text = Platform::Format("%I32d (0x%08X)", static_cast<int32_t>(p), static_cast<uint32_t>(p));
        break;
    case K::UInt32:
        text = Platform::Format("%I32u (0x%08X)", static_cast<uint32_t>(p), static_cast<uint32_t>(p));
        break;
    case K::Float:
        text = Platform::Format("%f", static_cast<double>(VariantBase::ToFloat()));
        break;
    case K::Double:
        text = Platform::Format("%lf", VariantBase::ToDouble());
        break;
    case K::Int64:
        text = Platform::Format("%I64d (0x%016I64X)", static_cast<int64_t>(p), p);
        break;
    // These print payload_ as bare hexadecimal digits without a prefix, so a UInt64 of 255 gives
    // "FF".
    case K::UInt64:
    case K::Reference:
    case K::Reference2:
    case K::Bytes:
        // For the data kinds, the block's address.
        text = Platform::Format("%I64X", p);
        break;
    case K::Text:
        if (buffer_)
            return NarrowString(buffer_);
        return NarrowString(GetText());
    case K::Array:
        return ToIndentedString(0);
    default:
        break;
    }
    return NarrowString(text.c_str());
}

NarrowString VariantEx::ToIndentedString(uint32_t indent) const
{
    if (kind_ != K::Array)
        return ToNarrowString();
    uint32_t size = 0;
    const uint8_t* block = ArrayBlock(size);
    const uint32_t count = ValueRecord::CountRecords(block, size);
    if (count == 0)
        return NarrowString("<empty array>");

    // Indent 0 puts two blanks before each element line, indent 1 four. A nested array's text
    // already carries its own deeper blanks, so only its first line is placed after "[i] " here.
    const std::string prefix(2 * (size_t{indent} + 1), ' ');
    std::string text = Platform::Format("array(%u):", count);
    ValueRecord::Walker walker(block, size);
    ValueRecord::Span record;
    for (uint32_t i = 0; walker.Next(record); ++i) {
        VariantEx element;
        element.SetFromAADIValue(record.data, record.available);
        const NarrowString line = element.ToIndentedString(indent + 1);
        text += '\n';
        text += prefix;
        text += Platform::Format("[%u] ", i);
        text.append(line.GetBuffer(), line.GetLength());
    }
    return NarrowString(text.c_str());
}

StringableText VariantEx::ToString() const
{
    return WideString(ToNarrowString());
}

int32_t VariantEx::AppendRecord(RCPtr<LIBuffer>& buffer, uint32_t offset) const
{
    // Summed in 64 bits so that a large offset cannot wrap to a small size and pass the test.
    uint64_t needed = uint64_t{GetSerializedSize()} + offset;
    if (needed > 0xFFFFFFFF)
        return E_FAIL;
    // A buffer that is already large enough keeps its size, and all the room after the offset is
    // offered. With a record of 20 bytes at offset 8, a new buffer gets 28 bytes; an existing one
    // of 100 stays and offers 92.
    if (!buffer)
        BufferType::Create(buffer, static_cast<uint32_t>(needed), 0, true);
    else if (buffer->GetSize() < needed)
        buffer->Resize(static_cast<uint32_t>(needed));
    else
        needed = buffer->GetSize();
    const uint32_t size = buffer->GetSize();
    // The size is read back from the buffer rather than taken from `needed`, so no address past
    // its end is formed if it did not grow.
    void* destination = uint64_t{offset} + 1 <= size ? static_cast<uint8_t*>(buffer->GetData()) + offset : nullptr;
    return Serialize(destination, static_cast<uint32_t>(needed - offset));
}

} // namespace HY
