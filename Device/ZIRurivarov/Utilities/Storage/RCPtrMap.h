// RCPtrMap<K,V,Bits>: from an object's identity (its address) to a counted
// reference, over a HashedList whose bucket is bits 4 and up of the address
// (objects are at least 16-byte aligned, so the lowest four bits say
// nothing). The key object is not referenced: the map only names it.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Utilities/Storage/HashedList.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace HY {

namespace RCPtrMapDetail {

template <class K>
WideString AddressText(const K* const& key)
{
    return WideString::Format(u"0x%I64X", static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key)));
}

template <class K, uint32_t Bits>
uint32_t AddressBucket(const K* const& key)
{
    return GetBits<Bits, 4>(key);
}

} // namespace RCPtrMapDetail

template <class K, class V, uint32_t Bits = 8>
class RCPtrMap
    : public HashedList<RCPtr<V>, const K*, &RCPtrMapDetail::AddressText<K>, Bits,
                        &RCPtrMapDetail::AddressBucket<K, Bits>> {};

} // namespace HY
