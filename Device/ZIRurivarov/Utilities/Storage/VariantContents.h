// The shared, immutable nodes behind VariantFast. A node holds either one
// value (a reference-counted LVariantEx: scalar, text or bytes) or the ordered
// child nodes of an array. Once another holder can see a node nobody changes
// it: every change builds new nodes. Nodes and value objects come from two
// locked pools, so building and dropping them costs no heap call in the steady
// state and may happen on any thread.
#pragma once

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
    uint32_t GetChildCount() const { return children ? children->GetCount() : 0; }
    // Child `index`, or null when there is none.
    const LVariantContents* GetChild(uint32_t index) const
    {
        return index < GetChildCount() ? children->GetAt(index).Get() : nullptr;
    }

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
};

// The two pools, for diagnostics and tests.
ReuseAllocator<LVariantContents, 2048>& GetVariantContentsPool();
ReuseAllocator<LVariantEx, 2048>& GetVariantValuePool();

} // namespace HY
