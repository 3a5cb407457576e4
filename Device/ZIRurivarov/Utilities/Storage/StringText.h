// Small helpers over zero-terminated character runs that the string classes
// share: bounded lengths, buffer sizes that cannot wrap, code-unit order.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>

#include "Device/ZIRurivarov/Utilities/Storage/Exception.h"

namespace HY::StringDetail {

// Characters before the first zero, at most max.
template <class C>
uint32_t TextLength(const C* text, uint32_t max)
{
    uint32_t n = 0;
    while (n < max && text[n] != 0)
        ++n;
    return n;
}

// Bytes of a buffer of `chars` characters. Buffer sizes are 32-bit; a size
// beyond them is an allocation failure, never a wrapped, smaller buffer.
template <class C>
uint32_t ByteSize(uint64_t chars)
{
    if (chars > 0xFFFFFFFFu / sizeof(C))
        ThrowError<std::bad_alloc>();
    return static_cast<uint32_t>(chars * sizeof(C));
}

// Orders two zero-terminated texts by unsigned code unit: negative, zero or
// positive. A proper prefix orders first.
template <class C>
int CompareUnits(const C* a, const C* b)
{
    using U = std::make_unsigned_t<C>;
    for (;; ++a, ++b) {
        const U x = static_cast<U>(*a);
        const U y = static_cast<U>(*b);
        if (x != y)
            return x < y ? -1 : 1;
        if (x == 0)
            return 0;
    }
}

} // namespace HY::StringDetail
