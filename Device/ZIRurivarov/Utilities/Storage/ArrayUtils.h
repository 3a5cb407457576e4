// Sorting of framework arrays: Sort orders the leading elements of an array in
// place, SortIndecies fills an index array and orders it by the elements the
// indices name. Both use the standard (introspective, unstable) sort, so equal
// elements may come out in any order.
#pragma once

#include <algorithm>
#include <cstdint>

#include "Device/ZIRurivarov/Utilities/Storage/Array.h"
#include "Device/ZIRurivarov/Utilities/Storage/Exception.h"

namespace HY::ArrayUtils {

// Sorts elements 0 to count - 1 by predicate (a strict order of two
// elements); "Out of Range" when count exceeds the array's count. Any
// framework array serves (a pointer array is an IArray of both holder kinds).
template <class ArrayType, class Predicate>
void Sort(ArrayType& array, uint32_t count, Predicate predicate)
{
    if (count > array.GetCount())
        ThrowError<std::out_of_range>();
    if (count < 2)
        return;
    auto* data = array.GetData();
    std::sort(data, data + count, predicate);
}

// indices becomes 0, 1, ... count - 1 ordered by predicate applied to the
// elements they name; "Out of Range" when count exceeds the element array's
// count, before anything changes.
template <class ArrayType, class Predicate>
void SortIndecies(IArray<uint32_t>& indices, const ArrayType& elements, uint32_t count, Predicate predicate)
{
    if (count > elements.GetCount())
        ThrowError<std::out_of_range>();
    if (indices.SetCount(count) != static_cast<int32_t>(count))
        ThrowError<std::runtime_error>();
    uint32_t* order = indices.GetData();
    for (uint32_t i = 0; i < count; ++i)
        order[i] = i;
    if (count < 2)
        return;
    const auto* data = elements.GetData();
    std::sort(order, order + count, [&](uint32_t a, uint32_t b) { return predicate(data[a], data[b]); });
}

} // namespace HY::ArrayUtils
