// VariantEx, the framework's general variant, and the chief header of the
// variants: a VariantBase whose blocks live in reference-counted byte buffers,
// so that a copy shares the bytes (one count increment) and no variant ever
// writes a buffer in place. It reads text as numbers and "True" as true, and
// prints every kind, arrays element by element on indented lines.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Utilities/Storage/Array.h"
#include "Device/ZIRurivarov/Utilities/Storage/Buffer.h"
#include "Device/ZIRurivarov/Utilities/Storage/IVariant.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"
#include "Device/ZIRurivarov/Utilities/Storage/ValueRecord.h"
#include "Device/ZIRurivarov/Utilities/Storage/VariantBase.h"

namespace HY {

class VariantEx : public VariantBase, public virtual IVariantT<VariantEx>, public IStringable {
public:
    // Every block of a VariantEx: an exact-size, zero-filled buffer.
    using BufferType = LBufferT<1, 0>;

    VariantEx() noexcept = default;
    // Shares the source's buffer; no bytes are copied.
    VariantEx(const VariantEx& other);
    VariantEx& operator=(const VariantEx& other);
    // Duplicates the source's bytes into a buffer of its own.
    explicit VariantEx(const VariantBase& other);
    ~VariantEx() override;

    // --- Conversions: a text is parsed; every other kind converts as VariantBase.
    bool ToBool() const override;
    int8_t ToInt8() const override;
    int16_t ToInt16() const override;
    int32_t ToInt32() const override;
    int64_t ToInt64() const override;
    uint16_t ToUInt16() const override;
    uint32_t ToUInt32() const override;
    uint64_t ToUInt64() const override;
    float ToFloat() const override;
    double ToDouble() const override;

    // --- IVariantT<VariantEx> -------------------------------------------------------
    using VariantBase::Compare;
    using VariantBase::IsEqual;
    using VariantBase::IsLess;
    using VariantBase::SetArray;
    VariantEx& SetArray(const VariantEx* const* elements, uint32_t count) override;
    VariantEx& SetArray(const VariantEx* elements, uint32_t count) override;
    int32_t GetAt(uint32_t index, IVariant& out) const override { return VariantBase::GetAt(index, out); }
    bool IsEqual(const VariantEx& other) const override { return VariantBase::IsEqual(other); }
    // Texts in the order of the C library's string comparison; values of
    // different kinds by their numbers (a text by its parsed value).
    bool IsLess(const VariantEx& other) const override;
    int32_t Compare(const VariantEx& other) const override;

    // --- Own operations ----------------------------------------------------------------
    void* Allocate(uint32_t bytes) override;
    void Free(void* block) override;
    // The text of the value; an array lists each element on its own line, one
    // level of two blanks deeper than `indent`.
    virtual NarrowString ToIndentedString(uint32_t indent) const;

    // ToNarrowString as UTF-16.
    StringableText ToString() const override;

    // The buffer of a byte sequence or text; any other kind raises a Runtime Error.
    const ConstRCPtr<LIBuffer>& GetBuffer() const;
    // A byte sequence holding a private copy of the buffer's bytes; a null
    // buffer leaves the value empty. Returns the kind.
    int32_t SetBuffer(const ConstRCPtr<LIBuffer>& buffer);
    // A text holding a private copy of the string's bytes, terminator included.
    int32_t SetText(const NarrowString& text);
    // A text sharing the string's buffer (no bytes copied; a locked string's
    // buffer is copied, as for any further holder). Returns the kind.
    int32_t CopyContents(const NarrowString& text);
    // The value as text; a text value shares its buffer with the result.
    NarrowString ToNarrowString() const;
    // Writes this value's record into `buffer` at `offset`, creating or growing
    // the buffer as needed. Returns Serialize's result.
    int32_t AppendRecord(RCPtr<LIBuffer>& buffer, uint32_t offset) const;

private:
    // Becomes a text over the given buffer (terminator included).
    int32_t TakeText(ConstRCPtr<LIBuffer> text);

    // Holds the block of kinds 14-16; null when the value has none.
    ConstRCPtr<LIBuffer> buffer_;
};

extern template class Array<VariantEx>;

} // namespace HY
