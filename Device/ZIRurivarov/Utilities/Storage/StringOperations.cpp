// Trimming, ordering, deletion, prefix test and splitting of the framework
// strings (declared in StringT.h). Everything compares code units as unsigned
// numbers; only Compare without case sensitivity folds, and only A-Z.
#include <string_view>

#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringText.h"

namespace HY {
namespace {

// Space, tab, carriage return, line feed; nothing else counts as blank.
template <class C>
constexpr C kBlanks[] = {' ', '\t', '\r', '\n', 0};

// Adds 32 to 'A' through 'Z', so 'Q' (81) becomes 'q' (113), and returns other units as they came.
// Zero stays zero, which Compare needs to see the end of the text.
template <class C>
constexpr C FoldLower(C c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<C>(c + ('a' - 'A')) : c;
}

} // namespace

template <class C, class O>
StringT<C, O> StringT<C, O>::TrimLeft() const
{
    const std::basic_string_view<C> text(GetBuffer(), GetLength());
    // For two spaces and "ab" this finds index 2, and Piece(2, 2) returns "ab".
    const size_t first = text.find_first_not_of(kBlanks<C>);
    // Blanks only (or nothing): the text comes back whole.
    if (first == 0 || first == std::basic_string_view<C>::npos)
        return *this;
    return Piece(static_cast<int32_t>(first), static_cast<int64_t>(text.size() - first));
}

template <class C, class O>
StringT<C, O> StringT<C, O>::TrimRight(const StringT& set) const
{
    const std::basic_string_view<C> text(GetBuffer(), GetLength());
    const std::basic_string_view<C> members(set.GetBuffer(), set.GetLength());
    // Walks back from the end while the last unit is in the set. An empty set contains nothing, so
    // the text comes back as it is; text made up wholly of set members shrinks to length 0 and
    // gives an empty piece.
    size_t length = text.size();
    while (length > 0 && members.find(text[length - 1]) != std::basic_string_view<C>::npos)
        --length;
    if (length == text.size())
        return *this;
    return Piece(0, static_cast<int64_t>(length));
}

template <class C, class O>
StringT<C, O> StringT<C, O>::Trim() const
{
    static const StringT blanks(kBlanks<C>);
    // TrimLeft leaves a text of blanks whole, so it is TrimRight that reduces such a text to the
    // empty string.
    return TrimLeft().TrimRight(blanks);
}

template <class C, class O>
void StringT<C, O>::Clear()
{
    // A locked string must keep its buffer, because the writer holds a pointer into it; a zero in
    // front is enough to empty it. An unlocked buffer may be shared, so it is exchanged rather
    // than written.
    if (IsLocked())
        Chars()[0] = 0;
    else
        TakeEmpty();
}

template <class C, class O>
bool StringT<C, O>::operator<(const StringT& other) const
{
    if (SharesBufferWith(other))
        return false;
    return StringDetail::CompareUnits(GetBuffer(), other.GetBuffer()) < 0;
}

// Returns the difference of the first units that differ, after folding. "ab" against "abc" gives 0
// - 99 = -99, because the terminator of the shorter text takes part and sorts first.
template <class C, class O>
int32_t StringT<C, O>::Compare(const StringT& other, bool caseSensitive) const
{
    if (SharesBufferWith(other))
        return 0;
    if (caseSensitive)
        return StringDetail::CompareUnits(GetBuffer(), other.GetBuffer());
    using U = std::make_unsigned_t<C>;
    const C* a = GetBuffer();
    const C* b = other.GetBuffer();
    for (;; ++a, ++b) {
        // The cast to unsigned comes before the widening, so a narrow unit 0xE9 counts as 233 and
        // not as a negative number.
        const int32_t x = static_cast<U>(FoldLower(*a));
        const int32_t y = static_cast<U>(FoldLower(*b));
        if (x != y || x == 0)
            return x - y;
    }
}

template <class C, class O>
bool StringT<C, O>::Delete(uint32_t index, uint32_t count)
{
    const uint32_t length = GetLength();
    // A range that runs past the end is refused whole, not clipped. The sum is taken in 64 bits:
    // index 1 with count 0xFFFFFFFF would wrap to 0 in 32 bits and pass the test.
    if (index >= length || uint64_t{index} + count > length)
        return false;
    // Deleting 2 units at index 1 of "abcdef" joins "a" and "def". The result is built apart and
    // then assigned, so strings sharing the old buffer keep their text.
    StringT joined = Piece(0, index);
    joined.Append(Piece(static_cast<int32_t>(index + count), length - index - count));
    *this = joined;
    return true;
}

template <class C, class O>
bool StringT<C, O>::StartsWith(const StringT& prefix) const
{
    const uint32_t length = prefix.GetLength();
    // This test must come first, since the comparison below reads length units of this string. An
    // empty prefix matches any string.
    if (length > GetLength())
        return false;
    return std::basic_string_view<C>(GetBuffer(), length) == std::basic_string_view<C>(prefix.GetBuffer(), length);
}

template <class C, class O>
uint32_t StringT<C, O>::Split(IArray<StringT>& out, const StringT& delimiters, bool keepTrailingEmpty) const
{
    const std::basic_string_view<C> text(GetBuffer(), GetLength());
    const std::basic_string_view<C> set(delimiters.GetBuffer(), delimiters.GetLength());
    // An empty delimiter set finds nothing, so it too gives the whole string as the single
    // element.
    const size_t firstDelimiter = text.find_first_of(set);
    if (firstDelimiter == std::basic_string_view<C>::npos) {
        // No delimiter, the empty string included: one element, this string.
        out.SetCount(1);
        out.GetAt(0) = *this;
        return out.GetCount();
    }

    out.Clear();
    // The text stays alive in this copy while the fields are taken out of it.
    const StringT keep(*this);
    const std::basic_string_view<C> rest(keep.GetBuffer(), text.size());
    size_t at = 0;
    // Neighbouring delimiters enclose an empty field: "a,,b" split at "," gives "a", "" and "b". A
    // leading delimiter gives an empty first field in the same way.
    while (at < rest.size()) {
        size_t end = rest.find_first_of(set, at);
        if (end == std::basic_string_view<C>::npos)
            end = rest.size();
        StringT field;
        field.Assign(rest.data() + at, static_cast<uint32_t>(end - at));
        out.InsertAt(out.GetCount(), field);
        if (end == rest.size())
            break;
        at = end + 1;  // one delimiter ends one field
        // The loop stops once at reaches the end, so the empty field behind a final delimiter has
        // to be added here. "a," gives "a" and "" with keepTrailingEmpty, and "a" alone without
        // it.
        if (at == rest.size() && keepTrailingEmpty)
            out.Add(StringT());
    }
    return out.GetCount();
}

// The template bodies stand in this source file, so other files can link to them only through
// explicit instantiations. A member added here needs its line in this list, because the class
// instantiation in StringT.cpp does not see these bodies.
#define HY_STRING_OPERATIONS(C, O)                                                                          \
    template StringT<C, O> StringT<C, O>::TrimLeft() const;                                                 \
    template StringT<C, O> StringT<C, O>::TrimRight(const StringT<C, O>&) const;                            \
    template StringT<C, O> StringT<C, O>::Trim() const;                                                     \
    template void StringT<C, O>::Clear();                                                                   \
    template bool StringT<C, O>::operator<(const StringT<C, O>&) const;                                     \
    template int32_t StringT<C, O>::Compare(const StringT<C, O>&, bool) const;                              \
    template bool StringT<C, O>::Delete(uint32_t, uint32_t);                                                \
    template bool StringT<C, O>::StartsWith(const StringT<C, O>&) const;                                    \
    template uint32_t StringT<C, O>::Split(IArray<StringT<C, O>>&, const StringT<C, O>&, bool) const;

HY_STRING_OPERATIONS(char16_t, char)
HY_STRING_OPERATIONS(char, char16_t)

#undef HY_STRING_OPERATIONS

} // namespace HY
