/*
 * Builds, reads back, copies and compares the shared nodes that hold variant values and arrays,
 * and supplies the pools their memory comes from. An element block enters through FromRecords,
 * which keeps it as one copied block when its form allows and otherwise builds a tree of child
 * nodes. Readers ask for children in either case; a node with a kept block makes its child list
 * the first time and installs it atomically. RecordsSize and WriteRecords turn a node back into a
 * block, and the caller must size the buffer with the first before calling the second.
 */
#include "Device/ZIRurivarov/Utilities/Storage/VariantContents.h"

#include <cstring>

#include "Device/ZIRurivarov/Utilities/Storage/ValueRecord.h"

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

// Must draw from the same pool that the matching delete returns to; the same holds for the node
// class below.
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

// The installed child list is held as a raw pointer with one counted reference, so it has to be
// released by hand here. For a node without records both madeChildren_ and records_ are null, and
// neither step does anything.
LVariantContents::~LVariantContents()
{
    value = nullptr;
    children = nullptr;
    if (ChildList* made = madeChildren_.exchange(nullptr))
        made->Release();
    delete[] records_;
}

namespace {

using ChildList = LVariantContents::ChildList;

// The records of an array block as child nodes (see FromRecords).
RCPtr<ChildList> ChildrenFromRecords(const uint8_t* block, uint32_t size)
{
    // One slot per record is made up front and starts without a node. The loop below fills slots
    // by position, so CountRecords and Walker must agree on how many records the block has.
    RCPtr<ChildList> children(new ChildList(ValueRecord::CountRecords(block, size)));
    ValueRecord::Walker walker(block, size);
    ValueRecord::Span record;
    for (uint32_t i = 0; walker.Next(record); ++i) {
        const ValueRecord::Header header = ValueRecord::ReadHeader(record.data);
        // The kind is translated from its encoding first, so an array is recognised in whichever
        // encoding the record uses.
        if (ValueRecord::TranslateKind(header.encoding, header.kind) == VariantKind::Array) {
            const uint8_t* elements = record.data + ValueRecord::kHeaderSize;
            const uint32_t length = record.size - ValueRecord::kHeaderSize;
            ValueRecord::CheckArray(elements, length);
            children->GetAt(i) = LVariantContents::FromRecords(elements, length);
            continue;
        }
        RCPtr<LVariantEx> value(new LVariantEx);
        // The value is filled while this pointer still allows changes; once moved into the node it
        // is reachable only as const.
        value->SetFromAADIValue(record.data, record.available);
        // An empty element gets no node. Its slot stays null but keeps its position, so later
        // elements do not shift, and WriteRecords turns it back into a bare header.
        if (!value->IsEmpty()) {
            RCPtr<LVariantContents> node(new LVariantContents);
            node->value = std::move(value);
            children->GetAt(i) = std::move(node);
        }
    }
    return children;
}

// True when the block is whole records that read and write back unchanged: every record in
// the framework encoding, sized as its kind is written (a scalar at its width, a text with
// one terminating zero at its end, bytes not empty, an empty value bare), nested arrays the
// same all the way down. Anything else (library codes, references, malformed or trailing
// bytes) is left to the tree, which writes it in its own form. `count`: the records.
bool IsWrittenForm(const uint8_t* block, uint32_t size, uint32_t& count)
{
    using K = VariantKind;
    ValueRecord::Walker walker(block, size);
    ValueRecord::Span record;
    count = 0;
    uint32_t nested = 0;
    while (walker.Next(record)) {
        ++count;
        const ValueRecord::Header header = ValueRecord::ReadHeader(record.data);
        if (header.encoding != ValueRecord::kFrameworkEncoding)
            return false;
        const uint8_t* value = record.data + ValueRecord::kHeaderSize;
        const uint32_t length = record.size - ValueRecord::kHeaderSize;
        const int32_t kind = static_cast<int32_t>(header.kind);
        if (const uint32_t width = K::ScalarWidth(kind)) {
            if (length != width)
                return false;
            continue;
        }
        switch (kind) {
        case K::Empty:
            if (length != 0)
                return false;
            break;
        case K::Text:
            // The first zero must be the last byte. The two bytes 'A',0 pass, as memchr finds
            // offset 1 and length - 1 is 1; 'A',0,0 fails, as it finds offset 1 where 2 is needed.
            // A text with no zero gives null and fails too.
            if (length == 0 || std::memchr(value, 0, length) != value + length - 1)
                return false;
            break;
        case K::Bytes:
            if (length == 0)
                return false;
            break;
        case K::Array:
            // Only the verdict on the nested block matters here; its record count is discarded,
            // because the outer count covers direct elements only.
            if (!IsWrittenForm(value, length, nested))
                return false;
            break;
        default:
            return false;
        }
    }
    return !walker.Stopped();
}

} // namespace

RCPtr<LVariantContents> LVariantContents::FromRecords(const uint8_t* block, uint32_t size)
{
    RCPtr<LVariantContents> node(new LVariantContents);
    uint32_t count = 0;
    // A null or zero-sized block takes the tree path, so a record node has at least one byte and a
    // non-null records_ is enough to identify it.
    if (block != nullptr && size != 0 && IsWrittenForm(block, size, count)) {
        node->records_ = new uint8_t[size];
        std::memcpy(node->records_, block, size);
        node->recordsSize_ = size;
        node->recordCount_ = count;
        return node;
    }
    node->children = ChildrenFromRecords(block, size);
    return node;
}

const LVariantContents::ChildList* LVariantContents::Children() const
{
    if (records_ == nullptr)
        return children.Get();
    // The acquire load pairs with the release half of the exchange below, so a reader that sees
    // the pointer also sees the finished list behind it.
    if (ChildList* made = madeChildren_.load(std::memory_order_acquire))
        return made;
    RCPtr<ChildList> list = ChildrenFromRecords(records_, recordsSize_);
    ChildList* expected = nullptr;
    ChildList* mine = const_cast<ChildList*>(list.Get());
    mine->AddRef(); // the reference the node keeps
    // On success the extra reference outlives the local `list`, which drops its own on return. On
    // failure that extra reference is given back, `list` then frees the unused copy, and
    // `expected` has been overwritten with the installed list.
    if (madeChildren_.compare_exchange_strong(expected, mine, std::memory_order_acq_rel, std::memory_order_acquire))
        return mine;
    mine->Release(); // another reader installed its list first
    return expected;
}

// A missing child counts as one header, a value as its serialized size, and a nested array as a
// header plus its own block. With H for the header size, an array of one missing child and one
// nested array of two missing children takes H + (H + 2H) = 4H.
uint64_t LVariantContents::RecordsSize() const
{
    if (records_ != nullptr)
        return recordsSize_;
    uint64_t total = 0;
    const uint32_t count = GetChildCount();
    for (uint32_t i = 0; i < count; ++i) {
        const LVariantContents* child = GetChild(i);
        if (child == nullptr)
            total += ValueRecord::kHeaderSize;
        else if (child->value)
            total += child->value->GetSerializedSize();
        else
            total += ValueRecord::kHeaderSize + child->RecordsSize();
    }
    return total;
}

// Each branch must advance by exactly what RecordsSize counted for that child, or the write would
// leave the buffer the caller sized.
void LVariantContents::WriteRecords(uint8_t* out) const
{
    if (records_ != nullptr) {
        std::memcpy(out, records_, recordsSize_);
        return;
    }
    uint64_t offset = 0;
    const uint32_t count = GetChildCount();
    for (uint32_t i = 0; i < count; ++i) {
        const LVariantContents* child = GetChild(i);
        uint8_t* at = out + offset;
        if (child == nullptr) {
            ValueRecord::WriteHeader(at, ValueRecord::kHeaderSize, VariantKind::Empty);
            offset += ValueRecord::kHeaderSize;
        } else if (child->value) {
            const uint32_t size = child->value->GetSerializedSize();
            // A reference without bytes has no record: its place is zeroed.
            if (child->value->Serialize(at, size) < 0)
                std::memset(at, 0, ValueRecord::kHeaderSize);
            offset += size;
        } else {
            const uint64_t size = child->RecordsSize();
            ValueRecord::WriteHeader(at, static_cast<uint32_t>(ValueRecord::kHeaderSize + size), VariantKind::Array);
            child->WriteRecords(at + ValueRecord::kHeaderSize);
            offset += ValueRecord::kHeaderSize + size;
        }
    }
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
    // An array is refused because a value node may never hold one; callers must handle the null.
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

// Recurses through CloneContents for each child. The node must be fresh: records_ is not reset
// here, and a node that had records would keep answering from them instead of the new children. A
// null source leaves the node as it is.
void LVariantContents::AssignDeep(const LVariantContents* source)
{
    if (source == nullptr)
        return;
    if (source->value) {
        children = nullptr;
        // The cast selects the overload that duplicates the bytes; without it the VariantEx
        // overload would share the source's buffer and the copy would not be deep.
        value = NewValueObject(static_cast<const VariantBase&>(*source->value));
        return;
    }
    value = nullptr;
    // Reading a record node this way makes its child list, and the copy becomes a plain tree
    // rather than another record node.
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
    // The shortcut for a shared list holds only when neither side has records. A record node's
    // `children` is null, so two record nodes with different contents would otherwise compare as
    // equal.
    if (!records_ && !other.records_ && children == other.children)
        return true;
    const uint32_t count = GetChildCount();
    if (count != other.GetChildCount())
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        const LVariantContents* a = GetChild(i);
        const LVariantContents* b = other.GetChild(i);
        // A missing child matches only another missing child.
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
