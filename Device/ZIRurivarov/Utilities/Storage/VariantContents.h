// The shared, immutable nodes behind VariantFast. A node holds either one
// value (a reference-counted LVariantEx: scalar, text or bytes) or the ordered
// child nodes of an array. Once another holder can see a node nobody changes
// it: every change builds new nodes. Nodes and value objects come from two
// locked pools, so building and dropping them costs no heap call in the steady
// state and may happen on any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Utilities/Storage/ConstRCPtrArray.h"
#include "Device/ZIRurivarov/Utilities/Storage/ReuseAllocator.h"
#include "Device/ZIRurivarov/Utilities/Storage/VariantEx.h"

namespace HY {

// A VariantEx that can be held by reference.
class LVariantEx : public VariantEx, public LTaggableObject {
public:
    LVariantEx() = default;
    // Duplicates the source's bytes.
    explicit LVariantEx(const VariantBase& value) : VariantEx(value) {}
    // Shares the source's buffer.
    explicit LVariantEx(const VariantEx& value) : VariantEx(value) {}

    // The wide text of the value.
    StringableText ToString() const override { return VariantEx::ToString(); }

    static void* operator new(size_t size);
    static void operator delete(void* object);
};

class LVariantContents : public LRefCountedObject {
public:
    using ChildList = LConstRCPtrArray<LVariantContents, 1, 0>;

    LVariantContents() = default;
    LVariantContents(const LVariantContents&) = delete;
    LVariantContents& operator=(const LVariantContents&) = delete;

    // Nodes are shared, never copied: asking for a copy raises the Logic Error
    // of the reference-counted object.
    ConstRCPtr<LRefCountedObject> CreateCopy() const override { return LRefCountedObject::CreateCopy(); }

    // A value node holds a value (never an array) and no children; an array
    // node holds no value, and a missing child list counts as empty. The
    // builder of a node fills these before anyone else can reach the node.
    ConstRCPtr<LVariantEx> value;
    RCPtr<ChildList> children;

    bool IsValueNode() const noexcept { return static_cast<bool>(value); }
    uint32_t GetChildCount() const { return records_ ? recordCount_ : children ? children->GetCount() : 0; }
    // Child `index`, or null when there is none.
    const LVariantContents* GetChild(uint32_t index) const
    {
        return index < GetChildCount() ? Children()->GetAt(index).Get() : nullptr;
    }

    // A record node is an array node that keeps its elements' records in one block, exactly
    // as WriteRecords gives them back, so that reading an array from a record and writing it
    // again costs one allocation and two copies instead of two nodes per element. Its child
    // nodes are made from the records the first time one is asked for.
    bool IsRecordNode() const noexcept { return records_ != nullptr; }
    // The array node of an array record's element block: a record node when every record in
    // it is in the form it would be written in, else a tree of child nodes, read as
    // VariantEx reads each element (an empty element is a missing child) with every nested
    // array block checked as it arrives from outside.
    static RCPtr<LVariantContents> FromRecords(const uint8_t* block, uint32_t size);
    // The element block of an array node (an empty array has an empty block), as it would
    // be written: its size, and its bytes written into `out` of that size.
    uint64_t RecordsSize() const;
    void WriteRecords(uint8_t* out) const;

    // A new pooled value object: a duplicate of a plain value's bytes, or a
    // copy of a VariantEx that shares its buffer.
    static ConstRCPtr<LVariantEx> NewValueObject(const VariantBase& value);
    static ConstRCPtr<LVariantEx> NewValueObject(const VariantEx& value);
    // A value node for the value (its buffer shared); null for an array value.
    static RCPtr<LVariantContents> MakeContents(const VariantEx& value);
    // A deep copy of the node (new bytes for every value); null for null.
    static RCPtr<LVariantContents> CloneContents(const LVariantContents* node);

    // Turns this fresh node into a deep copy of the source.
    void AssignDeep(const LVariantContents* source);
    // Same values (VariantEx equality) in the same shape.
    bool ContentsEqual(const LVariantContents& other) const;

    static void* operator new(size_t size);
    static void operator delete(void* object);

protected:
    ~LVariantContents() override;

private:
    // The child list of an array node: its own, or for a record node the one made from the
    // records on first use. Two readers may make it at once; the first to install its list
    // keeps it and the other drops its own, so every reader sees one list.
    const ChildList* Children() const;

    // A record node's block (owned; records_ set only by FromRecords before the node is
    // shared, never changed afterwards).
    uint8_t* records_ = nullptr;
    uint32_t recordsSize_ = 0;
    uint32_t recordCount_ = 0;
    // The list made from the records, holding one reference; installed once.
    mutable std::atomic<ChildList*> madeChildren_{nullptr};
};

// The two pools, for diagnostics and tests.
ReuseAllocator<LVariantContents, 2048>& GetVariantContentsPool();
ReuseAllocator<LVariantEx, 2048>& GetVariantValuePool();

} // namespace HY
