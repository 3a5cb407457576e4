// The framework's string values: StringT<char16_t,char> (UTF-16 code units, the
// default text type) and StringT<char,char16_t> (UTF-8 bytes). Copies share one
// reference-counted character buffer; a writer takes private access with Lock
// and gives it back with Unlock. StringArrayT is an array of wide strings.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <type_traits>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Utilities/Storage/Array.h"
#include "Device/ZIRurivarov/Utilities/Storage/Buffer.h"
#include "Platform/Base/BaseTypes.h"

namespace HY {

// Members that only one of the two string types has are constrained on this.
template <class C>
inline constexpr bool WideChar = sizeof(C) == 2;

// C is the string's character type, O the other one, which it converts from
// and to: char16_t with char, or char with char16_t.
template <class C, class O>
class StringT {
    static_assert((sizeof(C) == 2 && sizeof(O) == 1) || (sizeof(C) == 1 && sizeof(O) == 2));

public:
    using CharType = C;
    using OtherType = O;
    // Storage of every string: granularity 1, up to 128 spare bytes while locked.
    using BufferType = LBufferT<1, 128, 8, char*, &GetSystemAllocator>;

    static constexpr bool kWide = sizeof(C) == 2;
    // As a maximum length: no limit.
    static constexpr uint32_t kNoLimit = 0x7FFFFFFE;

    // --- Construction -------------------------------------------------------

    StringT();
    // Shares an unlocked source's buffer; copies a locked source's text.
    StringT(const StringT& other);
    StringT(const C* text);
    // The text up to its first zero, at most length characters; a negative
    // length reads to the zero.
    StringT(const C* text, int32_t length);
    // A string of one character; the character 0 gives the empty string.
    explicit StringT(C character);
    // A wide string of one narrow character read as UTF-8: a byte of 0x80 or
    // above is no character by itself and gives the empty string.
    explicit StringT(O character) requires WideChar<C>;
    // Text of the other type converted by ConvertFrom: a wide string decoded
    // from UTF-8, a narrow string encoded from UTF-16 (ill-formed input keeps
    // what came before the fault; the status is not reported).
    StringT(const O* text);
    explicit StringT(const StringT<O, C>& other);
    // Narrow string over existing bytes, up to their first zero byte. A
    // shareable buffer is taken itself and trimmed in place for every holder;
    // an unshareable one is copied.
    explicit StringT(const ConstRCPtr<LIBuffer>& bytes) requires(!WideChar<C>);

    // Decimal text of a number: a negative width gives the plain number,
    // otherwise it is zero-padded to the width.
    StringT(long long value, int32_t width);
    StringT(long value, int32_t width) : StringT(static_cast<long long>(value), width) {}
    StringT(int32_t value, int32_t width) : StringT(static_cast<long long>(value), width) {}
    StringT(uint32_t value, int32_t width);
    // A negative precision gives six decimals.
    StringT(double value, int32_t precision);
    StringT(long double value, int32_t precision) : StringT(static_cast<double>(value), precision) {}

    // Bytes as text: encoding 0 upper-case hexadecimal, 1 Base64 (RFC 4648
    // alphabet, "=" padding, no line breaks); any other encoding, no bytes or a
    // count of 0 or less give the empty string.
    StringT(int32_t encoding, const unsigned char* bytes, int32_t count) requires(!WideChar<C>);

    // printf-style text with the Windows conventions (in a wide format %s is
    // wide text and %S narrow, %ws, %I32d, %I64X, %Lf taking a double), always
    // in the C numeric locale.
    StringT(const C* format, va_list args);
    static StringT Format(const C* format, ...);

    virtual ~StringT() = default;

    // --- Buffer, length, assignment -------------------------------------------

    // The process-wide empty string; every empty unlocked string shares its buffer.
    static const StringT& GetEmpty();

    uint32_t GetLength() const;
    // The characters, always zero-terminated; writable only through Lock.
    const C* GetBuffer() const { return reinterpret_cast<const C*>(buffer_->GetData()); }
    // The shared buffer itself, for holders that keep the bytes (variants).
    const ConstRCPtr<LIBuffer>& GetBufferObject() const { return buffer_; }
    bool IsLocked() const { return !buffer_->IsShareable(); }
    bool SharesBufferWith(const StringT& other) const { return buffer_ == other.buffer_; }

    // The text up to its first zero, at most maxLength characters. A locked
    // string keeps its buffer and stays locked; the buffer grows when the text
    // does not fit, keeping the characters already there.
    void Assign(const C* text, uint32_t maxLength = kNoLimit);
    // UTF-8 text of at most maxBytes bytes, decoded.
    void Assign(const O* utf8, uint32_t maxBytes) requires WideChar<C>;

    StringT& operator=(const StringT& other);

    // Private, writable access to a buffer of n characters (0: length + 1) whose
    // last character is zero; null when the string is locked already. The
    // caller writes at most n - 1 characters and a zero, then calls Unlock.
    C* Lock(uint32_t n = 0);
    // 1 when the string was not locked, else 0; the buffer becomes shareable
    // and exact-size again.
    int32_t Unlock();

    StringT& Append(const StringT& other);
    StringT operator+(const StringT& other) const;

    // --- Pieces and searches --------------------------------------------------

    // From start for count characters; a negative start counts from the end.
    // The count is unsigned: 0xFFFFFFFF reaches to the end. A window that lies
    // wholly before the first character gives the empty string.
    StringT SubString(int32_t start, uint32_t count) const requires WideChar<C> { return Piece(start, count); }
    StringT SubString(int32_t start) const requires WideChar<C> { return Piece(start, RestFrom(start)); }
    StringT Mid(int32_t start, uint32_t count) const requires(!WideChar<C>) { return Piece(start, count); }
    StringT Mid(int32_t start) const requires(!WideChar<C>) { return Piece(start, RestFrom(start)); }

    // Inserts before the character at index (at the end when index is the
    // length). E_INVALIDARG when index is past the end, else S_OK.
    HRESULT Insert(uint32_t index, const StringT& other);
    HRESULT Insert(uint32_t index, const C* text, uint32_t maxLength);
    HRESULT Insert(uint32_t index, const O* utf8, uint32_t maxBytes) requires WideChar<C>;

    // Case mapping of the C locale: only A-Z and a-z change.
    StringT ToLower() const requires WideChar<C>;
    StringT ToUpper() const;

    // Offset of the first occurrence of other at or after start (a negative
    // start counts as 0), -1 when absent; an empty other is found at start
    // when start is not past the end.
    int32_t Find(const StringT& other, int32_t start = 0) const;
    // Every character of the zero-terminated set becomes the replacement (0: no change).
    StringT& ReplaceChars(const C* set, C replacement) requires WideChar<C>;
    // This string becomes the first token between delimiters; the result is
    // the text after the delimiter that ends it.
    StringT Tokenize(const StringT& delimiters) requires WideChar<C>;

    // --- Trimming, comparison, deletion, splitting ----------------------------

    // Blanks are exactly space, tab, carriage return and line feed.
    StringT Trim() const;
    // A string of blanks only comes back unchanged.
    StringT TrimLeft() const;
    StringT TrimRight(const StringT& set) const;
    bool IsEmpty() const { return GetBuffer()[0] == 0; }
    // Unlocked: shares the empty buffer. Locked: emptied in place, stays locked.
    void Clear();

    // Order by unsigned code unit; a proper prefix orders first.
    bool operator<(const StringT& other) const;
    // Case-sensitive: -1, 0 or +1. Otherwise A-Z fold to a-z and the result is
    // the difference of the first differing folded units.
    int32_t Compare(const StringT& other, bool caseSensitive) const;
    int32_t CompareNoCase(const StringT& other) const { return Compare(other, false); }
    // Equal ignoring A-Z case; at once for two strings sharing one buffer.
    bool EqualsNoCase(const StringT& other) const { return Compare(other, false) == 0; }
    bool IsEqual(const C* text) const;
    bool IsEqual(const StringT& other) const;
    // The same comparisons as IsEqual.
    friend bool operator==(const StringT& a, const StringT& b) { return a.IsEqual(b); }
    friend bool operator==(const StringT& a, const C* b) { return a.IsEqual(b); }
    // Removes count characters from index; false, and no change, when the
    // range does not lie inside the string.
    bool Delete(uint32_t index, uint32_t count);
    bool StartsWith(const StringT& prefix) const;
    // Fields between single delimiter characters into out; returns its count.
    uint32_t Split(IArray<StringT>& out, const StringT& delimiters, bool keepTrailingEmpty) const;
    // The same splitting; callers pass a piece count of -1, and no count
    // limits it.
    uint32_t Split(IArray<StringT>& out, const StringT& delimiters, int32_t /*pieceCount*/,
                   bool keepTrailingEmpty) const
    {
        return Split(out, delimiters, keepTrailingEmpty);
    }
    uint32_t Split(const StringT& delimiters, IArray<StringT>& out, int32_t /*pieceCount*/,
                   bool keepTrailingEmpty) const
    {
        return Split(out, delimiters, keepTrailingEmpty);
    }

    // --- Conversion between the two types -------------------------------------

    // Fills target from text of the other type: count units, or up to and
    // including the terminator when negative. E_FAIL when the text is not well
    // formed or ends inside a character; target then keeps what came before.
    static HRESULT ConvertFrom(StringT& target, const O* text, int32_t count);
    HRESULT ConvertFrom(const O* text, int32_t count) { return ConvertFrom(*this, text, count); }
    StringT<O, C> ToNarrow() const requires WideChar<C>;

private:
    struct EmptyTag {};
    explicit StringT(EmptyTag);

    LIBuffer* Writable() const { return const_cast<LIBuffer*>(buffer_.Get()); }
    C* Chars() const { return reinterpret_cast<C*>(buffer_->GetData()); }
    uint32_t CapacityChars() const { return buffer_->GetSize() / sizeof(C); }
    void TakeEmpty() { buffer_ = GetEmpty().buffer_; }
    // An unlocked, exact-size buffer holding length characters of text.
    void TakeText(const C* text, uint32_t length);
    StringT Piece(int32_t start, int64_t count) const;
    int64_t RestFrom(int32_t start) const { return int64_t{GetLength()} - start; }

    ConstRCPtr<LIBuffer> buffer_;
};

using WideString = StringT<char16_t, char>;
using NarrowString = StringT<char, char16_t>;

// Orders wide strings in sorted arrays, placing a key after all equal keys.
struct StringLessOrEqual {
    bool operator()(const StringT<char16_t, char>& a, const StringT<char16_t, char>& b) const { return !(b < a); }
};

// An array of wide strings with two searches.
// The other character type may be left out: StringArrayT<char16_t> is the
// array of wide strings.
template <class C, class O = std::conditional_t<sizeof(C) == 2, char, char16_t>>
class StringArrayT : public Array<StringT<C, O>> {
public:
    using Array<StringT<C, O>>::IndexOf;

    // First element at or after start that holds the string's own buffer or
    // equals it: ignoring A-Z case unless the low byte of caseSensitive is set.
    // -1 when there is none or start is not below the count.
    int32_t IndexOf(const StringT<C, O>& string, int32_t caseSensitive, uint32_t start) const;
    // The element whose characters are at text, searched from the last; -1 when none.
    int32_t IndexOfPointer(const C* text) const;
};

using StringArray = StringArrayT<char16_t, char>;

extern template class StringT<char16_t, char>;
extern template class StringT<char, char16_t>;
extern template class StringArrayT<char16_t, char>;

} // namespace HY

template <>
struct std::less<HY::StringT<char16_t, char>> {
    bool operator()(const HY::StringT<char16_t, char>& a, const HY::StringT<char16_t, char>& b) const { return a < b; }
};
