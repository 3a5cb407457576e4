// The value interface every variant implements: IVariant with its 41
// operations in their fixed slot order, IVariantT<V> with the six operations
// typed on the implementation, and the kind codes. The device-control library
// calls these operations through the virtual tables, so the order of the
// declarations below is part of the binary interface and must not change.
//
// The same source is compiled a second time into the ASIO driver under another
// namespace: a target that defines ZQ_VARIANT_NAMESPACE (e.g. =AADI) for all of
// its sources gets IVariant, IVariantT, VariantBase, the value records and the
// list classes of ParamLists.h in that namespace. Such a target compiles only
// those files (VariantBase.cpp, ValueRecord.cpp) and includes none of the HY
// variants built on them (VariantEx, VariantFast), which exist only in HY.
#pragma once

#include <cstdint>

#include "Platform/Base/BaseTypes.h"

#ifndef ZQ_VARIANT_NAMESPACE
#define ZQ_VARIANT_NAMESPACE HY
#endif

namespace ZQ_VARIANT_NAMESPACE {

// Kind codes. The code also says how a value is stored: kinds 1-11 are scalars
// held in the object, 12 and 13 borrow bytes they do not own, 14-16 own a block.
struct VariantKind {
    static constexpr int32_t Empty = 0;
    static constexpr int32_t Bool = 1;
    static constexpr int32_t Int8 = 2;
    static constexpr int32_t UInt8 = 3;
    static constexpr int32_t Int16 = 4;
    static constexpr int32_t UInt16 = 5;
    static constexpr int32_t Int32 = 6;
    static constexpr int32_t UInt32 = 7;
    static constexpr int32_t Float = 8;
    static constexpr int32_t Double = 9;
    static constexpr int32_t Int64 = 10;
    static constexpr int32_t UInt64 = 11;
    static constexpr int32_t Reference = 12;
    static constexpr int32_t Reference2 = 13;
    static constexpr int32_t Bytes = 14;
    static constexpr int32_t Text = 15;
    static constexpr int32_t Array = 16;

    // The bytes a scalar of kinds 1-11 takes in the payload and in a record;
    // 0 for every other kind.
    static constexpr uint32_t ScalarWidth(int32_t kind) noexcept
    {
        if (kind < Bool || kind > UInt64)
            return 0;
        return kind <= UInt8 ? 1 : kind <= UInt16 ? 2 : kind <= Float ? 4 : 8;
    }
};

class VariantBase;

class IVariant {
public:
    // slot 0
    virtual ~IVariant() = default;
    // slots 1-4
    virtual void Clear() = 0;
    virtual int32_t GetType() const = 0;
    virtual bool IsEmpty() const { return GetType() == VariantKind::Empty; }
    virtual bool IsArray() const { return GetType() == VariantKind::Array; }
    // slots 5-15: conversions never fail; kinds without a numeric meaning give 0.
    virtual bool ToBool() const = 0;
    virtual int8_t ToInt8() const = 0;
    virtual int16_t ToInt16() const = 0;
    virtual int32_t ToInt32() const = 0;
    virtual int64_t ToInt64() const = 0;
    virtual uint8_t ToUInt8() const = 0;
    virtual uint16_t ToUInt16() const = 0;
    virtual uint32_t ToUInt32() const = 0;
    virtual uint64_t ToUInt64() const = 0;
    virtual float ToFloat() const = 0;
    virtual double ToDouble() const = 0;
    // slot 16: the value's bytes (the scalar itself for kinds 1-11); null and 0
    // for the empty value. Valid until the value next changes.
    virtual const void* GetData(uint32_t& size) const = 0;
    // slot 17: the characters of a text value, else null.
    virtual const char* GetText() const = 0;
    // slots 18-29: every setter replaces the whole value and returns its kind.
    virtual int32_t Set(const char* text) = 0;
    virtual int32_t Set(double value) = 0;
    virtual int32_t Set(float value) = 0;
    virtual int32_t Set(uint64_t value) = 0;
    virtual int32_t Set(uint32_t value) = 0;
    virtual int32_t Set(uint16_t value) = 0;
    virtual int32_t Set(uint8_t value) = 0;
    virtual int32_t Set(int64_t value) = 0;
    virtual int32_t Set(int32_t value) = 0;
    virtual int32_t Set(int16_t value) = 0;
    virtual int32_t Set(int8_t value) = 0;
    virtual int32_t Set(bool value) = 0;
    // slots 30-33
    virtual int32_t CopyRaw(const VariantBase& source) = 0;
    virtual int32_t Assign(const IVariant& source) = 0;
    // A null source leaves the new block's contents as the allocator gives them.
    virtual int32_t SetBytes(const void* source, uint32_t count) = 0;
    virtual int32_t SetArray(const IVariant* const* elements, uint32_t count) = 0;
    // slots 34-40
    virtual uint32_t GetElementCount() const = 0;
    virtual bool IsScalar() const { return GetType() < VariantKind::Reference; }
    virtual bool IsNegative() const = 0;
    virtual uint32_t GetSerializedSize() const = 0;
    // The value record: its size, or E_FAIL.
    virtual int32_t Serialize(void* out, uint32_t capacity) const = 0;
    // Reads one value record of at most `available` bytes: 0 or E_FAIL.
    virtual int32_t SetFromAADIValue(const void* record, uint32_t available) = 0;
    virtual VariantBase& CopyTo(VariantBase& destination) const = 0;
};

// The operations whose argument is the implementation class V itself; a
// dispatch table of its own beside that of IVariant.
template <class V>
class IVariantT : public virtual IVariant {
public:
    using IVariant::SetArray;

    // slot 0: pointers to the elements; slot 1: a contiguous array of them.
    virtual V& SetArray(const V* const* elements, uint32_t count) = 0;
    virtual V& SetArray(const V* elements, uint32_t count) = 0;
    // slot 2: 0, or a negative result when there is no such element (the out
    // value is then empty).
    virtual int32_t GetAt(uint32_t index, IVariant& out) const = 0;
    // slots 3-5
    virtual bool IsEqual(const V& other) const = 0;
    virtual bool IsLess(const V& other) const = 0;
    // -1, 0 or 1 from IsLess both ways.
    virtual int32_t Compare(const V& other) const = 0;
};

} // namespace ZQ_VARIANT_NAMESPACE
