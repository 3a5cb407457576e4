// VariantBase: the plain variant. A scalar lives in the object's 8-byte
// payload; bytes, text and arrays live in one block that the object owns and
// obtains through its own Allocate and Free, which derived classes replace to
// change where blocks live. It is an ordinary value object, not reference
// counted. The record operations (Serialize, arrays) are in ValueRecord.cpp.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/Utilities/Storage/IVariant.h"
#include "Device/ZIRurivarov/Utilities/Storage/ValueRecord.h"

namespace ZQ_VARIANT_NAMESPACE {

class VariantBase : public virtual IVariantT<VariantBase> {
public:
    VariantBase() noexcept = default;
    // Duplicates an owned block; a reference (kinds 12, 13) is copied as the
    // borrowed address it is.
    VariantBase(const VariantBase& other);
    // Follows the rule of Assign.
    explicit VariantBase(const IVariant& other);
    // Kind 1 holding 1 or 0: the form of the flags a client writes to the
    // device (monitoring on or off, for example).
    explicit VariantBase(bool value) noexcept { VariantBase::Set(value); }
    VariantBase& operator=(const VariantBase& other);
    ~VariantBase() override;

    // --- IVariant ---------------------------------------------------------------
    void Clear() override;
    int32_t GetType() const override { return kind_; }
    bool ToBool() const override;
    int8_t ToInt8() const override;
    int16_t ToInt16() const override;
    int32_t ToInt32() const override;
    int64_t ToInt64() const override;
    uint8_t ToUInt8() const override { return static_cast<uint8_t>(ToInt8()); }
    uint16_t ToUInt16() const override;
    uint32_t ToUInt32() const override;
    uint64_t ToUInt64() const override;
    float ToFloat() const override;
    double ToDouble() const override;
    const void* GetData(uint32_t& size) const override;
    const char* GetText() const override { return kind_ == VariantKind::Text ? static_cast<const char*>(Block()) : nullptr; }
    int32_t Set(const char* text) override;
    int32_t Set(double value) override;
    int32_t Set(float value) override;
    int32_t Set(uint64_t value) override;
    int32_t Set(uint32_t value) override;
    int32_t Set(uint16_t value) override;
    int32_t Set(uint8_t value) override;
    int32_t Set(int64_t value) override;
    int32_t Set(int32_t value) override;
    int32_t Set(int16_t value) override;
    int32_t Set(int8_t value) override;
    int32_t Set(bool value) override;
    int32_t CopyRaw(const VariantBase& source) override;
    int32_t Assign(const IVariant& source) override;
    int32_t SetBytes(const void* source, uint32_t count) override;
    int32_t SetArray(const IVariant* const* elements, uint32_t count) override;
    uint32_t GetElementCount() const override;
    bool IsNegative() const override;
    uint32_t GetSerializedSize() const override;
    int32_t Serialize(void* out, uint32_t capacity) const override;
    int32_t SetFromAADIValue(const void* record, uint32_t available) override;
    VariantBase& CopyTo(VariantBase& destination) const override;

    // --- IVariantT<VariantBase> ---------------------------------------------------
    VariantBase& SetArray(const VariantBase* const* elements, uint32_t count) override;
    VariantBase& SetArray(const VariantBase* elements, uint32_t count) override;
    int32_t GetAt(uint32_t index, IVariant& out) const override;
    bool IsEqual(const VariantBase& other) const override;
    bool IsLess(const VariantBase& other) const override;
    int32_t Compare(const VariantBase& other) const override;

    // --- Own operations, in their slot order ----------------------------------------
    // As GetData, but null and 0 for kinds 13 and 16.
    virtual const void* GetRawData(uint32_t& size) const;
    // A new block of `bytes` bytes, contents undefined.
    virtual void* Allocate(uint32_t bytes);
    virtual void Free(void* block);

    bool operator==(const VariantBase& other) const { return IsEqual(other); }

protected:
    void* Block() const noexcept { return reinterpret_cast<void*>(static_cast<uintptr_t>(payload_)); }
    // Clear, then a scalar of `kind` whose bits are `bits` (already zero above
    // the kind's width).
    int32_t SetScalar(int32_t kind, uint64_t bits);
    // The first `width` bytes of the block, little-endian; bytes the block does
    // not have read as zero.
    uint64_t BlockPrefix(uint32_t width) const noexcept;
    // For the integer conversions of 32 and 64 bits, every kind but the
    // floating ones: a signed kind sign-extended, the first `width` bytes of a
    // reference's or byte sequence's block, a text's length without its
    // terminator, 0 for an array, else the payload.
    int64_t IntegerOf(uint32_t width) const;
    template <class Integer>
    Integer NarrowInteger() const;
    // The kind-16 block as whole records, for walking the elements in order.
    const uint8_t* ArrayBlock(uint32_t& size) const noexcept;
    // Orders two kind-16 values by their elements in order, each read as an
    // Element (whose own order applies); the first unequal pair decides, else
    // the shorter array is less.
    template <class Element>
    bool ArrayLess(const VariantBase& other) const;

    // kinds 1-11: the value in its low bytes, the rest zero; kinds 12-16: the
    // block's address.
    alignas(8) uint64_t payload_ = 0;
    // kinds 12-16: bytes of the data; 0 otherwise.
    uint32_t size_ = 0;
    int32_t kind_ = VariantKind::Empty;
};

template <class Element>
bool VariantBase::ArrayLess(const VariantBase& other) const
{
    uint32_t sizeA = 0;
    uint32_t sizeB = 0;
    const uint8_t* blockA = ArrayBlock(sizeA);
    const uint8_t* blockB = other.ArrayBlock(sizeB);
    ValueRecord::Walker walkA(blockA, sizeA);
    ValueRecord::Walker walkB(blockB, sizeB);
    ValueRecord::Span recordA;
    ValueRecord::Span recordB;
    while (walkA.Next(recordA)) {
        if (!walkB.Next(recordB))
            return false;
        Element x;
        Element y;
        x.SetFromAADIValue(recordA.data, recordA.available);
        y.SetFromAADIValue(recordB.data, recordB.available);
        if (!x.IsEqual(y))
            return x.IsLess(y);
    }
    return walkB.Next(recordB);
}

} // namespace ZQ_VARIANT_NAMESPACE
