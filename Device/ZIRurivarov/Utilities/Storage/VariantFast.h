// VariantFast: the variant of the device-control engine, which hands values
// between threads. It holds one atomic pointer to a shared, immutable node
// tree (LVariantContents): a copy shares the node (one count increment), and a
// change builds a new node and swaps the pointer, so a value handed to another
// thread never changes under its reader. It reads and prints as VariantEx does;
// arrays are child nodes, turned into value records only when a record or
// another kind of variant asks for them.
#pragma once

#include <atomic>
#include <cstdint>

#include "Device/ZIRurivarov/Utilities/Storage/Array.h"
#include "Device/ZIRurivarov/Utilities/Storage/VariantContents.h"
#include "Device/ZIRurivarov/Utilities/Storage/VariantEx.h"

namespace HY {

class VariantFast : public virtual IVariantT<VariantFast> {
public:
    // The contents pointer: one atomic word that holds one reference.
    class Holder : public ConstRCPtr<LVariantContents, std::atomic<LVariantContents*>> {
        using Base = ConstRCPtr<LVariantContents, std::atomic<LVariantContents*>>;

    public:
        using Base::Base;
        using Base::operator=;
        Holder() noexcept = default;
        Holder(const Holder&) = default;
        Holder& operator=(const Holder&) = default;

        // Installs a node whose one reference the caller hands over, in one
        // atomic exchange, and releases the node held before.
        void Adopt(LVariantContents* node)
        {
            if (LVariantContents* old = Exchange(node))
                old->Release();
        }
        // Exchanges the pointer with null in one atomic step and releases
        // what it held.
        void Reset() { Adopt(nullptr); }
    };

    VariantFast() noexcept = default;
    // Shares the source's node.
    VariantFast(const VariantFast& other);
    VariantFast& operator=(const VariantFast& other);
    explicit VariantFast(int32_t value);
    VariantFast(const VariantFast* values, uint32_t count);
    ~VariantFast() override;

    // --- Own operations, in their slot order ----------------------------------------
    // ToNarrowString as UTF-16.
    virtual WideString ToString() const;
    // The record of the value, written into `buffer` at `offset` as VariantEx does.
    virtual int32_t AppendRecord(RCPtr<LIBuffer>& buffer, uint32_t offset) const;
    // Elements first.. into out, at most `count` of them (a negative count: all).
    // 0, or 1 when `first` is not below the element count (out is then empty).
    virtual int32_t GetElements(IArray<VariantFast>& out, uint32_t first, int32_t count) const;

    // --- IVariant ---------------------------------------------------------------------
    void Clear() override;
    // A node that holds an empty value is dropped here, so afterwards the value is empty.
    int32_t GetType() const override;
    bool IsEmpty() const override { return !contents_; }
    bool IsArray() const override;
    bool ToBool() const override { return Value().ToBool(); }
    int8_t ToInt8() const override { return Value().ToInt8(); }
    int16_t ToInt16() const override { return Value().ToInt16(); }
    int32_t ToInt32() const override { return Value().ToInt32(); }
    int64_t ToInt64() const override { return Value().ToInt64(); }
    uint8_t ToUInt8() const override { return Value().ToUInt8(); }
    uint16_t ToUInt16() const override { return Value().ToUInt16(); }
    uint32_t ToUInt32() const override { return Value().ToUInt32(); }
    uint64_t ToUInt64() const override { return Value().ToUInt64(); }
    float ToFloat() const override { return Value().ToFloat(); }
    double ToDouble() const override { return Value().ToDouble(); }
    const void* GetData(uint32_t& size) const override { return Value().GetData(size); }
    const char* GetText() const override { return Value().GetText(); }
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

    // --- IVariantT<VariantFast> ---------------------------------------------------------
    // The elements' nodes are shared, not copied; an empty element is a missing child.
    VariantFast& SetArray(const VariantFast* const* elements, uint32_t count) override;
    VariantFast& SetArray(const VariantFast* elements, uint32_t count) override;
    // E_INVALIDARG, and an empty out value, without contents or for a missing child.
    int32_t GetAt(uint32_t index, IVariant& out) const override;
    bool IsEqual(const VariantFast& other) const override;
    bool IsLess(const VariantFast& other) const override { return Compare(other) < 0; }
    int32_t Compare(const VariantFast& other) const override;

    // --- Other operations -----------------------------------------------------------------
    // The same as the slot, sharing the child's node with out.
    int32_t GetAt(uint32_t index, VariantFast& out) const;
    // Element index; empty when there is none.
    VariantFast GetAt(uint32_t index) const;
    // An array of `count` missing children.
    void MakeArray(uint32_t count);
    // Replaces the node by a deep copy of itself.
    void MakeUnique();
    // Stores the element's node at index, growing the array (new entries
    // missing); a value that is not an array becomes one first. Returns 0.
    int32_t SetAt(uint32_t index, const VariantFast& element);
    // Adds the elements' nodes at the end: the index of the last one added,
    // 1 for an empty range, E_INVALIDARG when this value is not an array.
    int32_t Append(const IConstIterable<VariantFast>& elements);
    NarrowString ToNarrowString() const;
    WideString ToIndentedString(uint32_t indent) const;
    // The value as a VariantEx (bytes become a private copy of the buffer).
    VariantEx& ToVariantEx(VariantEx& out) const;

    // Shares another node, or none.
    void SetContents(const ConstRCPtr<LVariantContents>& node);
    const LVariantContents* GetContents() const noexcept { return contents_.Get(); }

    bool operator==(const VariantFast& other) const { return IsEqual(other); }
    // The names the engine's callers use for IsEqual and Assign.
    bool Equals(const VariantFast& other) const { return IsEqual(other); }
    int32_t CopyFrom(const IVariant& source) { return Assign(source); }

private:
    // The node's value, or the static empty value for no node and array nodes.
    const VariantEx& Value() const;
    // Replaces the contents by a node that no other holder can see yet.
    void Install(RCPtr<LVariantContents>&& node);
    // The node tree of a record-form array.
    void InstallRecords(const VariantBase& array);
    template <class Write>
    int32_t SetWith(Write write);

    mutable Holder contents_;
};

// Every element of the node, as a VariantEx: a value node is one element; an
// array child becomes an array value holding its own elements' records.
void ContentsToArray(const LVariantContents* node, Array<VariantEx>& out);

} // namespace HY
