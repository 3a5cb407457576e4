#include "Device/ZIRurivarov/Utilities/Storage/VariantContents.h"

namespace HY {

// The pools are made on first use and never destroyed: nodes held by static
// objects are released during the process's exit, in an order nobody
// controls, and must still find their pool.
ReuseAllocator<LVariantContents, 2048>& GetVariantContentsPool()
{
    static auto* pool = new ReuseAllocator<LVariantContents, 2048>(true);
    return *pool;
}

ReuseAllocator<LVariantEx, 2048>& GetVariantValuePool()
{
    static auto* pool = new ReuseAllocator<LVariantEx, 2048>(true);
    return *pool;
}

namespace {

// Both pools exist before main, with their locks, so that the first nodes may
// be built on any thread.
[[maybe_unused]] const bool kPoolsCreated = [] {
    GetVariantContentsPool();
    GetVariantValuePool();
    return true;
}();

} // namespace

void* LVariantEx::operator new(size_t size)
{
    return GetVariantValuePool().Allocate(size);
}

void LVariantEx::operator delete(void* object)
{
    GetVariantValuePool().Free(object);
}

void* LVariantContents::operator new(size_t size)
{
    return GetVariantContentsPool().Allocate(size);
}

void LVariantContents::operator delete(void* object)
{
    GetVariantContentsPool().Free(object);
}

LVariantContents::~LVariantContents()
{
    value = nullptr;
    children = nullptr;
}

ConstRCPtr<LVariantEx> LVariantContents::NewValueObject(const VariantBase& value)
{
    return ConstRCPtr<LVariantEx>(new LVariantEx(value));
}

ConstRCPtr<LVariantEx> LVariantContents::NewValueObject(const VariantEx& value)
{
    return ConstRCPtr<LVariantEx>(new LVariantEx(value));
}

RCPtr<LVariantContents> LVariantContents::MakeContents(const VariantEx& value)
{
    if (value.IsArray())
        return nullptr;
    RCPtr<LVariantContents> node(new LVariantContents);
    node->value = NewValueObject(value);
    return node;
}

RCPtr<LVariantContents> LVariantContents::CloneContents(const LVariantContents* node)
{
    if (node == nullptr)
        return nullptr;
    RCPtr<LVariantContents> clone(new LVariantContents);
    clone->AssignDeep(node);
    return clone;
}

void LVariantContents::AssignDeep(const LVariantContents* source)
{
    if (source == nullptr)
        return;
    if (source->value) {
        children = nullptr;
        value = NewValueObject(static_cast<const VariantBase&>(*source->value));
        return;
    }
    value = nullptr;
    const uint32_t count = source->GetChildCount();
    RCPtr<ChildList> list(new ChildList(count));
    for (uint32_t i = 0; i < count; ++i) {
        if (const LVariantContents* child = source->GetChild(i))
            list->GetAt(i) = CloneContents(child);
    }
    children = std::move(list);
}

bool LVariantContents::ContentsEqual(const LVariantContents& other) const
{
    if (value) {
        if (value == other.value)
            return true;
        if (!other.value)
            return false;
        return value->IsEqual(static_cast<const VariantEx&>(*other.value));
    }
    if (children == other.children)
        return true;
    const uint32_t count = GetChildCount();
    if (count != other.GetChildCount())
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        const LVariantContents* a = GetChild(i);
        const LVariantContents* b = other.GetChild(i);
        if (a == nullptr || b == nullptr) {
            if (a != b)
                return false;
        } else if (a != b && !a->ContentsEqual(*b)) {
            return false;
        }
    }
    return true;
}

} // namespace HY
