/*
 * Builds, edits, searches and converts strings whose zero-terminated text lies in a
 * reference-counted buffer that copies share. While a string is unlocked, its buffer holds the
 * text and one terminator exactly, so the length follows from the size. Lock gives the string a
 * private, unshareable buffer to write in, where the length must be scanned for, and Unlock trims
 * it back to the exact size. New text arrives through TakeText, which fills a fresh buffer, or
 * through ConvertFrom, which changes between UTF-8 and UTF-16. Most edits are put together from
 * these steps and Piece.
 */
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "Device/ZIRurivarov/Utilities/Storage/ByteEncoding.h"
#include "Device/ZIRurivarov/Utilities/Storage/ConvertUTF.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringText.h"
#include "Device/ZIRurivarov/Utilities/Storage/Synchronization.h"
#include "Platform/Format/Format.h"

namespace HY {
namespace {

using StringDetail::ByteSize;
using StringDetail::TextLength;

// The same format in the string's own character type.
template <class C>
constexpr const C* Literal(const char* narrow, const char16_t* wide)
{
    // The branch must be chosen at compile time: the literal of the other width does not convert
    // to the return type, so a plain if would not compile.
    if constexpr (sizeof(C) == 1)
        return narrow;
    else
        return wide;
}

// One scratch block per character type for formatting, shared by every thread
// under its lock, so that the usual short result costs one exact allocation.
template <class C>
struct FormatScratch {
    // One unit is set aside for the terminator, so results of up to 16383 units are formatted here
    // and longer ones take the second pass.
    static constexpr size_t kUnits = 16384;
    FastMutex lock;
    C text[kUnits];
};

// The wide and the narrow string type each get a block and a lock of their own, so they do not
// wait for each other.
template <class C>
FormatScratch<C>& GetFormatScratch()
{
    static FormatScratch<C> scratch;
    return scratch;
}

// Moves 'a' to 'z' down by 32 and leaves other units alone. The length cannot change, so text is
// converted in place, and the bytes of a multi-byte UTF-8 sequence stay intact.
template <class C>
constexpr C AsciiUpper(C c)
{
    return c >= 'a' && c <= 'z' ? static_cast<C>(c - ('a' - 'A')) : c;
}

template <class C>
constexpr C AsciiLower(C c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<C>(c + ('a' - 'A')) : c;
}

} // namespace

// --- Construction -----------------------------------------------------------

template <class C, class O>
StringT<C, O>::StringT(EmptyTag)
{
    // Builds a buffer of one zero unit, which is length 0. It must not go through GetEmpty or the
    // default constructor, since it runs while GetEmpty's static object is being initialised.
    RCPtr<LIBuffer> created;
    BufferType::Create(created, sizeof(C), 0, true);
    buffer_ = std::move(created);
}

template <class C, class O>
const StringT<C, O>& StringT<C, O>::GetEmpty()
{
    static const StringT empty{EmptyTag{}};
    return empty;
}

// An empty string allocates nothing: it takes a reference to the buffer of the one object in
// GetEmpty.
template <class C, class O>
StringT<C, O>::StringT() : buffer_(GetEmpty().buffer_)
{
}

// Copying an unlocked string costs one more reference and no text copy. For a locked source the
// buffer starts null and the body fills it on both of its paths.
template <class C, class O>
StringT<C, O>::StringT(const StringT& other) : buffer_(other.IsLocked() ? ConstRCPtr<LIBuffer>() : other.buffer_)
{
    if (other.IsLocked()) {
        // A locked buffer belongs to its string alone: copy the text.
        const uint32_t length = other.GetLength();
        if (length == 0)
            TakeEmpty();
        else
            TakeText(other.GetBuffer(), length);
    }
}

template <class C, class O>
StringT<C, O>::StringT(const C* text) : StringT(text, -1)
{
}

template <class C, class O>
StringT<C, O>::StringT(const C* text, int32_t length)
{
    // A negative length means up to the terminator. Otherwise the length is an upper limit and an
    // earlier zero still ends the text; a null pointer gives the empty string.
    const uint32_t limit = length < 0 ? kNoLimit : static_cast<uint32_t>(length);
    const uint32_t n = text != nullptr ? TextLength(text, limit) : 0;
    if (n == 0)
        TakeEmpty();
    else
        TakeText(text, n);
}

template <class C, class O>
StringT<C, O>::StringT(O character) requires WideChar<C>
{
    // The count of 1 is needed because a single character has no terminator behind it.
    ConvertFrom(*this, &character, 1);
}

template <class C, class O>
StringT<C, O>::StringT(C character)
{
    if (character == 0)
        TakeEmpty();
    else
        TakeText(&character, 1);
}

template <class C, class O>
StringT<C, O>::StringT(const O* text)
{
    // The status is dropped: text that fails to convert leaves the part converted before the
    // failure.
    ConvertFrom(*this, text, -1);
}

template <class C, class O>
StringT<C, O>::StringT(const StringT<O, C>& other)
{
    ConvertFrom(*this, other.GetBuffer(), -1);
}

template <class C, class O>
StringT<C, O>::StringT(const ConstRCPtr<LIBuffer>& bytes) requires(!WideChar<C>)
{
    if (!bytes) {
        TakeEmpty();
        return;
    }
    if (bytes->IsShareable()) {
        buffer_ = bytes;
    } else {
        // An unshareable buffer belongs to its present holder, so this string gets its own copy of
        // the bytes.
        RCPtr<LIBuffer> copy;
        bytes->CreateResizedCopy(copy, bytes->GetSize(), 0);
        buffer_ = std::move(copy);
    }
    const uint32_t size = buffer_->GetSize();
    const auto* data = static_cast<const char*>(buffer_->GetData());
    const uint32_t length = size == 0 ? 0 : TextLength(data, size);
    Writable()->Resize(length + 1);
    Chars()[length] = 0;
}

// A width of zero or more pads with zeros and counts the sign: 42 at width 5 gives "00042", and
// -42 gives "-0042". A negative width means no padding.
template <class C, class O>
StringT<C, O>::StringT(long long value, int32_t width)
    : StringT(width < 0 ? Format(Literal<C>("%lld", u"%lld"), value)
                        : Format(Literal<C>("%0*lld", u"%0*lld"), width, value))
{
}

// The value is widened because %llu reads an unsigned long long from the variable arguments, and a
// 32-bit argument would not match it.
template <class C, class O>
StringT<C, O>::StringT(uint32_t value, int32_t width)
    : StringT(width < 0 ? Format(Literal<C>("%llu", u"%llu"), static_cast<unsigned long long>(value))
                        : Format(Literal<C>("%0*llu", u"%0*llu"), width, static_cast<unsigned long long>(value)))
{
}

template <class C, class O>
StringT<C, O>::StringT(double value, int32_t precision)
    : StringT(precision < 0 ? Format(Literal<C>("%Lf", u"%Lf"), value)
                            : Format(Literal<C>("%.*Lf", u"%.*Lf"), precision, value))
{
}

template <class C, class O>
StringT<C, O>::StringT(int32_t encoding, const unsigned char* bytes, int32_t count) requires(!WideChar<C>)
{
    // Encoding 0 writes hexadecimal and 1 writes Base64. Another code, a null pointer or a count
    // below 1 gives the empty string.
    if (bytes == nullptr || count <= 0 || (encoding != 0 && encoding != 1)) {
        TakeEmpty();
        return;
    }
    const std::span<const uint8_t> input(bytes, static_cast<size_t>(count));
    // The length is needed first so that the encoder can write straight into a buffer of the final
    // size.
    const size_t length = encoding == 0 ? HexLength(input.size()) : Base64Length(input.size());
    RCPtr<LIBuffer> created;
    BufferType::Create(created, ByteSize<C>(uint64_t{length} + 1), 0, false);
    char* out = static_cast<char*>(created->GetData());
    if (encoding == 0)
        EncodeHex(input, out);
    else
        EncodeBase64(input, out);
    out[length] = 0;
    buffer_ = std::move(created);
}

template <class C, class O>
StringT<C, O>::StringT(const C* format, va_list args)
{
    if (format == nullptr) {
        TakeEmpty();
        return;
    }
    va_list again;
    // The first formatting pass uses up args, so the second pass needs a copy made beforehand.
    // Both ways out of the block below end that copy.
    va_copy(again, args);
    {
        FormatScratch<C>& scratch = GetFormatScratch<C>();
        // Held until the text has been copied out of the shared block, and released at the end of
        // this scope, before the slower second pass.
        FastMutexLock guard(&scratch.lock);
        bool truncated = false;
        // One unit stays free for the terminator.
        const size_t written =
            Platform::VFormatTo(std::span<C>(scratch.text, FormatScratch<C>::kUnits - 1), format, args, truncated);
        if (!truncated) {
            va_end(again);
            scratch.text[written] = 0;
            // Counts again because a formatted zero character ends the text early; without this
            // the buffer would be larger than length + 1 and GetLength would be wrong.
            const uint32_t length = TextLength(scratch.text, static_cast<uint32_t>(written));
            if (length == 0)
                TakeEmpty();
            else
                TakeText(scratch.text, length);
            return;
        }
    }
    // Longer than the scratch block: format again into a growing buffer rather
    // than cut the text.
    const std::basic_string<C> whole = Platform::VFormat(format, again);
    va_end(again);
    // Must come before the casts below, which would drop the upper bits of a larger size.
    if (whole.size() >= kNoLimit)
        ThrowError<std::bad_alloc>();
    const uint32_t length = TextLength(whole.c_str(), static_cast<uint32_t>(whole.size()));
    if (length == 0)
        TakeEmpty();
    else
        TakeText(whole.c_str(), length);
}

template <class C, class O>
StringT<C, O> StringT<C, O>::Format(const C* format, ...)
{
    va_list args;
    va_start(args, format);
    StringT result(format, args);
    va_end(args);
    return result;
}

// --- Buffer, length, assignment ----------------------------------------------

template <class C, class O>
void StringT<C, O>::TakeText(const C* text, uint32_t length)
{
    // Fills a new buffer instead of writing the old one, so strings that share the old one keep
    // their text. The new buffer is not locked, so callers that must keep a lock do not come here.
    RCPtr<LIBuffer> created;
    BufferType::Create(created, ByteSize<C>(uint64_t{length} + 1), 0, false);
    C* data = reinterpret_cast<C*>(created->GetData());
    std::memcpy(data, text, size_t{length} * sizeof(C));
    data[length] = 0;
    // The text may lie in the old buffer, which is released only here.
    buffer_ = std::move(created);
}

template <class C, class O>
uint32_t StringT<C, O>::GetLength() const
{
    // An unlocked wide "abc" has 8 bytes, 4 units, and so length 3. In a locked buffer the writer
    // may have put the terminator anywhere, so it is searched for, with the capacity as the limit
    // in case it was overwritten.
    const uint32_t chars = CapacityChars();
    if (!IsLocked())
        return chars - 1;
    return TextLength(Chars(), chars);
}

template <class C, class O>
void StringT<C, O>::Assign(const C* text, uint32_t maxLength)
{
    // Null, empty and zero-limit input all empty the string. A locked string stays locked and
    // keeps its buffer.
    if (text == nullptr || text[0] == 0 || maxLength == 0) {
        if (IsLocked())
            Chars()[0] = 0;
        else
            TakeEmpty();
        return;
    }
    const uint32_t length = TextLength(text, maxLength);
    if (!IsLocked()) {
        TakeText(text, length);
        return;
    }
    // A locked buffer too small for the text grows, keeping its characters,
    // instead of being written past its end. The text may lie inside it.
    if (uint64_t{length} + 1 > CapacityChars()) {
        // Resizing may move the block, so a source inside it is remembered as an offset. With the
        // buffer at 1000 and text at 1006, wide text resumes at unit 6 / 2 = 3. Integers are
        // compared because ordering pointers into unrelated blocks has no defined result.
        const auto begin = reinterpret_cast<uintptr_t>(Chars());
        const auto at = reinterpret_cast<uintptr_t>(text);
        const bool inside = at >= begin && at < begin + buffer_->GetSize();
        Writable()->Resize(ByteSize<C>(uint64_t{length} + 1));
        if (inside)
            text = Chars() + (at - begin) / sizeof(C);
    }
    // The source may overlap the target when it lies in this buffer, which memcpy does not allow.
    std::memmove(Chars(), text, size_t{length} * sizeof(C));
    Chars()[length] = 0;
}

template <class C, class O>
void StringT<C, O>::Assign(const O* utf8, uint32_t maxBytes) requires WideChar<C>
{
    if (utf8 == nullptr || utf8[0] == 0 || maxBytes == 0) {
        Assign(static_cast<const C*>(nullptr), 0);
        return;
    }
    const uint32_t bytes = TextLength(utf8, maxBytes);
    if (!IsLocked()) {
        ConvertFrom(*this, utf8, static_cast<int32_t>(bytes));
        return;
    }
    // ConvertFrom replaces the whole buffer, which would end the lock. A locked string therefore
    // decodes into a temporary and copies the result into its own buffer.
    StringT decoded;
    ConvertFrom(decoded, utf8, static_cast<int32_t>(bytes));
    Assign(decoded.GetBuffer());
}

template <class C, class O>
StringT<C, O>& StringT<C, O>::operator=(const StringT& other)
{
    // Sharing needs both sides unlocked: a locked target has to keep the buffer its writer points
    // into, and a locked source must not gain a second reader. In the other cases the text is
    // copied.
    if (!IsLocked() && !other.IsLocked())
        buffer_ = other.buffer_;
    else
        Assign(other.GetBuffer());
    return *this;
}

template <class C, class O>
C* StringT<C, O>::Lock(uint32_t n)
{
    // Locks do not nest: a second call returns null and changes nothing.
    if (IsLocked())
        return nullptr;
    // n counts units with the terminator, so the default leaves room for the present text and no
    // more.
    if (n == 0)
        n = GetLength() + 1;
    const uint32_t bytes = ByteSize<C>(n);
    // The empty string comes this way too, since it shares its buffer with GetEmpty's object;
    // writing there would change other empty strings.
    if (buffer_->GetRefCount() > 1) {
        // Other strings read this buffer: write a private copy instead.
        RCPtr<LIBuffer> copy;
        buffer_->CreateResizedCopy(copy, bytes, 0);
        if (!copy)
            ThrowError<std::runtime_error>();
        buffer_ = std::move(copy);
    }
    Writable()->SetUnshareable(true);
    const uint32_t old = buffer_->GetSize();
    Writable()->Resize(bytes);
    // Characters beyond the old end read as zero, as in a fresh buffer.
    if (bytes > old)
        Writable()->Fill(0, old, -1);
    // Guarantees a terminator within n units even when the buffer shrank: "hello" locked with n =
    // 3 reads "he". The pointer stays good until the buffer is resized or replaced.
    Chars()[n - 1] = 0;
    return Chars();
}

template <class C, class O>
int32_t StringT<C, O>::Unlock()
{
    // Returns 1 when there is no lock to end and 0 when one was ended.
    if (!buffer_ || !IsLocked())
        return 1;
    // Must be read before the unshareable mark is cleared, because an unlocked string takes its
    // length from the buffer size and would count the unused room as text.
    const uint32_t length = GetLength();
    if (length == 0) {
        // Goes back to the shared empty buffer and lets the locked one go.
        TakeEmpty();
        return 0;
    }
    Writable()->SetUnshareable(false);
    // A writer may have overwritten the last zero; the trimmed buffer is
    // terminated again in any case.
    Writable()->Resize(ByteSize<C>(uint64_t{length} + 1));
    Chars()[length] = 0;
    return 0;
}

template <class C, class O>
StringT<C, O>& StringT<C, O>::Append(const StringT& other)
{
    if (other.GetBuffer()[0] == 0)
        return *this;
    if (&other == this) {
        // The copy keeps the text while this string's buffer changes.
        const StringT copy(other);
        return Append(copy);
    }
    // Both lengths are taken before the buffer grows, as they decide where the new text starts and
    // how much is copied.
    const uint32_t length = GetLength();
    const uint32_t otherLength = other.GetLength();
    const uint64_t total = uint64_t{length} + otherLength;
    const bool wasLocked = IsLocked();
    C* data = nullptr;
    if (wasLocked) {
        // A string that was already locked grows in place and stays locked, but its characters may
        // move, so a pointer from an earlier Lock has to be fetched again.
        Writable()->Resize(ByteSize<C>(total + 1));
        data = Chars();
    } else {
        // The result is not used; the call can matter only by refusing a size, before the total is
        // narrowed to 32 bits.
        ByteSize<C>(total + 1);
        // If other shares this buffer, Lock moves this string to a private copy and other's text
        // stays as it was. Joining "ab" and "cde" locks 6 units, copies 3 to offset 2 and unlocks
        // at length 5.
        data = Lock(static_cast<uint32_t>(total + 1));
    }
    std::memcpy(data + length, other.GetBuffer(), size_t{otherLength} * sizeof(C));
    data[total] = 0;
    if (!wasLocked)
        Unlock();
    return *this;
}

template <class C, class O>
StringT<C, O> StringT<C, O>::operator+(const StringT& other) const
{
    // The result shares this string's buffer at first; Append then gives it one of its own, so
    // neither operand changes.
    StringT result(*this);
    result.Append(other);
    return result;
}

// --- Pieces and searches ------------------------------------------------------

template <class C, class O>
StringT<C, O> StringT<C, O>::Piece(int32_t start, int64_t count) const
{
    StringT result;
    const int64_t length = GetLength();
    // A negative start counts from the end. With length 5, start -2 and count 10 give first = 3
    // and a count clipped to 2. Start -7 and count 4 give first = -2, which leaves the first 2
    // units.
    int64_t first = start;
    if (first < 0) {
        first += length;
        if (first < 0) {
            // The part of the window before the first character is dropped; a
            // window wholly before it leaves nothing.
            count += first;
            first = 0;
        }
    }
    if (first < length && count > 0) {
        if (first + count > length)
            count = length - first;
        result.TakeText(GetBuffer() + first, static_cast<uint32_t>(count));
    }
    return result;
}

template <class C, class O>
HRESULT StringT<C, O>::Insert(uint32_t index, const StringT& other)
{
    const uint32_t length = GetLength();
    if (index > length)
        return E_INVALIDARG;
    // Inserting "XY" at 2 into "abcd" joins "ab", "XY" and "cd". The joined text is complete
    // before it is assigned, so a string can be inserted into itself, and a locked string remains
    // locked.
    if (index == length) {
        const StringT copy(other);
        Append(copy);
    } else if (index == 0) {
        *this = other + *this;
    } else {
        *this = Piece(0, index) + other + Piece(static_cast<int32_t>(index), length - index);
    }
    return S_OK;
}

template <class C, class O>
HRESULT StringT<C, O>::Insert(uint32_t index, const C* text, uint32_t maxLength)
{
    if (index > GetLength())
        return E_INVALIDARG;
    // The piece is a copy of its own, so text may point into this string, whose buffer the
    // insertion replaces.
    StringT piece;
    piece.Assign(text, maxLength);
    return Insert(index, piece);
}

template <class C, class O>
HRESULT StringT<C, O>::Insert(uint32_t index, const O* utf8, uint32_t maxBytes) requires WideChar<C>
{
    if (index > GetLength())
        return E_INVALIDARG;
    StringT piece;
    // Always true here; clang 14 instantiates constrained members of an
    // explicitly instantiated class regardless, so the body must compile for
    // the narrow type as well.
    if constexpr (WideChar<C>)
        piece.Assign(utf8, maxBytes);
    return Insert(index, piece);
}

template <class C, class O>
StringT<C, O> StringT<C, O>::ToLower() const requires WideChar<C>
{
    StringT result;
    const uint32_t length = GetLength();
    if (length > 0) {
        // TakeText gives the result a private buffer, which may be written without Lock. An empty
        // string skips this and keeps the shared empty buffer untouched.
        result.TakeText(GetBuffer(), length);
        for (C* c = result.Chars(); *c != 0; ++c)
            *c = AsciiLower(*c);
    }
    return result;
}

template <class C, class O>
StringT<C, O> StringT<C, O>::ToUpper() const
{
    StringT result;
    const uint32_t length = GetLength();
    if (length > 0) {
        // As in ToLower, the units are changed in a fresh private buffer, so this string and its
        // sharers keep their text.
        result.TakeText(GetBuffer(), length);
        for (C* c = result.Chars(); *c != 0; ++c)
            *c = AsciiUpper(*c);
    }
    return result;
}

template <class C, class O>
int32_t StringT<C, O>::Find(const StringT& other, int32_t start) const
{
    const std::basic_string_view<C> text(GetBuffer(), GetLength());
    // A negative start means the beginning, not a distance from the end as in Piece. A start equal
    // to the length is allowed, and an empty search text is found there.
    const size_t from = start < 0 ? 0 : static_cast<size_t>(start);
    if (from > text.size())
        return -1;
    const size_t at = text.find(std::basic_string_view<C>(other.GetBuffer(), other.GetLength()), from);
    return at == std::basic_string_view<C>::npos ? -1 : static_cast<int32_t>(at);
}

template <class C, class O>
StringT<C, O>& StringT<C, O>::ReplaceChars(const C* set, C replacement) requires WideChar<C>
{
    // A zero as replacement would cut the text short, so it is refused and the string stays as it
    // is.
    if (replacement == 0 || set == nullptr || set[0] == 0)
        return *this;
    const std::basic_string_view<C> members(set);
    std::basic_string<C> text(GetBuffer(), GetLength());
    bool changed = false;
    for (C& c : text) {
        if (members.find(c) != std::basic_string_view<C>::npos) {
            c = replacement;
            changed = true;
        }
    }
    // Without a hit the string keeps its buffer and goes on sharing it.
    if (changed)
        Assign(text.c_str());
    return *this;
}

template <class C, class O>
StringT<C, O> StringT<C, O>::Tokenize(const StringT& delimiters) requires WideChar<C>
{
    // The copy keeps the text while this string becomes the token.
    const StringT copy(*this);
    const std::basic_string_view<C> text(copy.GetBuffer(), copy.GetLength());
    const std::basic_string_view<C> set(delimiters.GetBuffer(), delimiters.GetLength());
    // Skips delimiters in front of the token, then makes this string the token and returns the
    // rest. ",,ab,cd,ef" with "," becomes "ab" and returns "cd,ef"; unlike Split, this yields no
    // empty fields between delimiters.
    const size_t first = text.find_first_not_of(set);
    if (first == std::basic_string_view<C>::npos) {
        Assign(static_cast<const C*>(nullptr), 0);
        return StringT();
    }
    size_t end = text.find_first_of(set, first);
    if (end == std::basic_string_view<C>::npos)
        end = text.size();
    Assign(text.data() + first, static_cast<uint32_t>(end - first));
    if (end == text.size())
        return StringT();
    // Drops the one delimiter that ended the token; others behind it are skipped when the returned
    // rest is tokenized in turn.
    return StringT(text.data() + end + 1);
}

template <class C, class O>
bool StringT<C, O>::IsEqual(const C* text) const
{
    // Null and "" both count as equal to an empty string.
    if (text == nullptr || text[0] == 0)
        return IsEmpty();
    return StringDetail::CompareUnits(GetBuffer(), text) == 0;
}

template <class C, class O>
bool StringT<C, O>::IsEqual(const StringT& other) const
{
    // Two strings on one buffer are equal without reading the text.
    return SharesBufferWith(other) || IsEqual(other.GetBuffer());
}

// --- Conversion ----------------------------------------------------------------

template <class C, class O>
HRESULT StringT<C, O>::ConvertFrom(StringT& target, const O* text, int32_t count)
{
    if (text == nullptr || text[0] == 0 || count == 0) {
        target.TakeEmpty();
        return S_OK;
    }
    // A negative count includes the terminator in the input, so the converter sees the end of the
    // text; a given count is used as it stands.
    const uint64_t n = count < 0 ? uint64_t{TextLength(text, kNoLimit)} + 1 : static_cast<uint64_t>(count);
    // Room for the worst case: 4 bytes per UTF-16 unit, 1 unit per UTF-8 byte.
    const uint64_t room = kWide ? n : 4 * n;
    RCPtr<LIBuffer> created;
    BufferType::Create(created, ByteSize<C>(room + 1), 0, true);
    C* const out = reinterpret_cast<C*>(created->GetData());
    const O* source = text;
    C* cursor = out;
    ConversionResult result;
    // Lenient mode converts an unpaired surrogate instead of stopping at it.
    if constexpr (kWide)
        result = ConvertUTF8toUTF16(source, text + n, cursor, out + room + 1, lenientConversion);
    else
        result = ConvertUTF16toUTF8(source, text + n, cursor, out + room + 1, lenientConversion);
    out[room] = 0;
    // The buffer was zero-filled, so what was converted before a failure
    // stays terminated; a converted terminator ends the text as well.
    const uint32_t length = TextLength(out, static_cast<uint32_t>(room));
    if (length == 0) {
        target.TakeEmpty();
    } else {
        // Cuts the worst-case room down to the text and its terminator, which GetLength relies on
        // for unlocked strings.
        created->Resize(ByteSize<C>(uint64_t{length} + 1));
        target.buffer_ = std::move(created);
    }
    // On failure the target still holds what was converted up to that point, so E_FAIL does not
    // mean that it is empty or unchanged.
    return result == conversionOK ? S_OK : E_FAIL;
}

template <class C, class O>
StringT<O, C> StringT<C, O>::ToNarrow() const requires WideChar<C>
{
    // The terminator goes through the converter too, so a lone high surrogate
    // at the end is kept as its own 3-byte sequence.
    StringT<O, C> narrow;
    StringT<O, C>::ConvertFrom(narrow, GetBuffer(), -1);
    return narrow;
}

// --- Arrays of strings ---------------------------------------------------------

template <class C, class O>
int32_t StringArrayT<C, O>::IndexOf(const StringT<C, O>& string, int32_t caseSensitive, uint32_t start) const
{
    const uint32_t count = this->GetCount();
    if (start >= count)
        return -1;
    // Only the low byte decides, so 1 asks for an exact match while 0x100 counts as false and
    // ignores case.
    const bool exact = (caseSensitive & 0xFF) != 0;
    for (uint32_t i = start; i < count; ++i) {
        const StringT<C, O>& element = this->GetAt(i);
        // A shared buffer settles the match at once in either mode; otherwise the texts are
        // compared. The lowest matching index from start on is returned.
        if (element.SharesBufferWith(string))
            return static_cast<int32_t>(i);
        if (exact ? element.IsEqual(string) : element.Compare(string, false) == 0)
            return static_cast<int32_t>(i);
    }
    return -1;
}

template <class C, class O>
int32_t StringArrayT<C, O>::IndexOfPointer(const C* text) const
{
    // Compares buffer addresses, not text: an equal string in another buffer is no match. Elements
    // that share a buffer have the same address, and the search from the end returns the last of
    // them.
    for (uint32_t i = this->GetCount(); i-- > 0;) {
        if (this->GetAt(i).GetBuffer() == text)
            return static_cast<int32_t>(i);
    }
    return -1;
}

// These instantiate the members whose bodies are visible here for both character types; string
// arrays are instantiated for wide text alone.
template class StringT<char16_t, char>;
template class StringT<char, char16_t>;
template class StringArrayT<char16_t, char>;

} // namespace HY
