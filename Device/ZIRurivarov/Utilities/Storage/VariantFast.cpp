/*
 * Implements a variant that is a single counted pointer to a node. A null pointer is the empty
 * value, a node with a value object is a scalar, and a node without one is an array of child
 * nodes, where a null child stands for an empty element. Copies, element reads and array building
 * share nodes, so an installed node must not be altered: changes are made on a new or cloned node,
 * which Install then swaps in. Plain variants and records are turned into node trees on the way
 * in, and CopyTo turns a tree back into record form on the way out.
 */
#include "Device/ZIRurivarov/Utilities/Storage/VariantFast.h"

#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Format/Format.h"

namespace HY {

namespace {

using K = VariantKind;
using ChildList = LVariantContents::ChildList;

// What a VariantFast without a value node reads. Made once and never
// destroyed, so that values released during the process's exit still find it.
const VariantEx& EmptyValue()
{
    static const VariantEx* empty = new VariantEx;
    return *empty;
}

// A node under construction, which can hand its one reference over to the
// holder that it is built for.
class NodeRef : public RCPtr<LVariantContents> {
public:
    NodeRef(RCPtr<LVariantContents>&& node) noexcept : RCPtr<LVariantContents>(std::move(node)) {}
    // The node's reference passes to the caller still counted, so it must be given to a holder
    // that adopts it without counting again.
    LVariantContents* Detach() noexcept { return Exchange(nullptr); }
};

// The children start as null pointers, so the new array already reads as `count` empty elements.
RCPtr<LVariantContents> NewArrayNode(uint32_t count)
{
    RCPtr<LVariantContents> node(new LVariantContents);
    node->children = RCPtr<ChildList>(new ChildList(count));
    return node;
}

// A node with its value set is a scalar to the rest of this code, so the child list is left unset.
RCPtr<LVariantContents> ValueNode(RCPtr<LVariantEx>&& value)
{
    RCPtr<LVariantContents> node(new LVariantContents);
    node->value = std::move(value);
    return node;
}

// The size of a node's record in the form CopyTo gives it (a missing child is
// an empty element; a reference among the elements keeps its bytes).
uint64_t RecordSize(const LVariantContents* node)
{
    // A missing child still takes up a bare header, because the position of each element in an
    // array is given by the records before it.
    if (node == nullptr)
        return ValueRecord::kHeaderSize;
    if (node->value)
        return node->value->GetSerializedSize();
    // The sum stays in 64 bits so that callers can test it against their own limits before
    // narrowing it.
    return ValueRecord::kHeaderSize + node->RecordsSize();
}

// The record-form array of a list of elements.
void SetArrayOf(VariantBase& destination, const Array<VariantEx>& elements)
{
    const uint32_t count = elements.GetCount();
    std::vector<const VariantBase*> pointers(count);
    for (uint32_t i = 0; i < count; ++i)
        pointers[i] = &elements.GetAt(i);
    destination.SetArray(pointers.data(), count);
}

} // namespace

// Lists a node's elements as VariantEx values. A null node gives an empty list and a scalar a list
// of one. Nested arrays are converted from the innermost outwards: for [1, [2, 3]] the second
// entry is first listed as 2 and 3, then stored as one array in record form.
void ContentsToArray(const LVariantContents* node, Array<VariantEx>& out)
{
    out.Clear();
    if (node == nullptr)
        return;
    if (node->value) {
        out.Add(*node->value);
        return;
    }
    const uint32_t count = node->GetChildCount();
    out.SetCount(count);
    for (uint32_t i = 0; i < count; ++i) {
        const LVariantContents* child = node->GetChild(i);
        // SetCount has already made an empty entry here, which is what a missing child means.
        if (child == nullptr)
            continue;
        if (child->value) {
            // Assigning a VariantEx shares its buffer, so texts and byte sequences are not copied
            // at this step.
            out.GetAt(i) = *child->value;
        } else {
            Array<VariantEx> elements;
            ContentsToArray(child, elements);
            SetArrayOf(out.GetAt(i), elements);
        }
    }
}

// --- Construction -------------------------------------------------------------------

VariantFast::VariantFast(const VariantFast& other) : IVariant(), IVariantT<VariantFast>(), contents_(other.contents_)
{
}

VariantFast& VariantFast::operator=(const VariantFast& other)
{
    contents_ = other.contents_;
    return *this;
}

VariantFast::VariantFast(int32_t value)
{
    Set(value);
}

VariantFast::VariantFast(const VariantFast* values, uint32_t count)
{
    SetArray(values, count);
}

VariantFast::~VariantFast()
{
    contents_.Reset();
}

// An array reads as empty here too, so callers that must tell the two apart ask IsArray or
// GetType. The reference lasts only as long as the node: any change of contents_ can end it.
const VariantEx& VariantFast::Value() const
{
    const LVariantContents* node = contents_.Get();
    if (node != nullptr && node->value)
        return *node->value;
    return EmptyValue();
}

// The single place where a newly built node replaces the old one. Its reference is moved rather
// than counted again. Callers finish the new node first, as it may be built from the contents that
// are released here.
void VariantFast::Install(RCPtr<LVariantContents>&& node)
{
    contents_.Adopt(NodeRef(std::move(node)).Detach());
}

// The source must be of the array kind, because its data block is read as a run of element
// records.
void VariantFast::InstallRecords(const VariantBase& array)
{
    uint32_t size = 0;
    const auto* block = static_cast<const uint8_t*>(array.GetData(size));
    Install(LVariantContents::FromRecords(block, size));
}

void VariantFast::SetContents(const ConstRCPtr<LVariantContents>& node)
{
    contents_ = node;
}

// --- State ----------------------------------------------------------------------------

void VariantFast::Clear()
{
    contents_.Reset();
}

int32_t VariantFast::GetType() const
{
    const LVariantContents* node = contents_.Get();
    if (node == nullptr)
        return K::Empty;
    if (!node->value)
        return K::Array;
    const int32_t kind = node->value->GetType();
    // A value object that turned out empty is dropped, so that the empty value is again a null
    // pointer. This const method can therefore release the node, and a reference obtained from
    // Value before the call must not be read once it returns Empty.
    if (kind == K::Empty)
        contents_.Reset();
    return kind;
}

bool VariantFast::IsArray() const
{
    const LVariantContents* node = contents_.Get();
    return node != nullptr && !node->value;
}

// Empty values and scalars both count as having no elements.
uint32_t VariantFast::GetElementCount() const
{
    const LVariantContents* node = contents_.Get();
    return node != nullptr && !node->value ? node->GetChildCount() : 0;
}

// UInt64 is ruled out first because a number of 2^63 or more would come out of ToInt64 as
// negative.
bool VariantFast::IsNegative() const
{
    if (!IsScalar())
        return false;
    // Through the rounded 64-bit value, so a float above -0.5 is not negative.
    return GetType() != K::UInt64 && Value().ToInt64() < 0;
}

// --- Setters --------------------------------------------------------------------------

// The value is written straight into a new pooled value object: the node
// that MakeContents would build around a copy of it, without the copy.
template <class Write>
int32_t VariantFast::SetWith(Write write)
{
    RCPtr<LVariantEx> value(new LVariantEx);
    // The write comes before Install so that its source may lie in this value's present contents,
    // such as its own text, which Install releases.
    write(*value);
    Install(ValueNode(std::move(value)));
    // GetType reports the kind that was really stored and drops the new node if the write left the
    // value empty.
    return GetType();
}

int32_t VariantFast::Set(const char* text) { return SetWith([&](VariantEx& v) { v.Set(text); }); }
int32_t VariantFast::Set(double value) { return SetWith([&](VariantEx& v) { v.Set(value); }); }
int32_t VariantFast::Set(float value) { return SetWith([&](VariantEx& v) { v.Set(value); }); }
int32_t VariantFast::Set(uint64_t value) { return SetWith([&](VariantEx& v) { v.Set(value); }); }
int32_t VariantFast::Set(uint32_t value) { return SetWith([&](VariantEx& v) { v.Set(value); }); }
int32_t VariantFast::Set(uint16_t value) { return SetWith([&](VariantEx& v) { v.Set(value); }); }
int32_t VariantFast::Set(uint8_t value) { return SetWith([&](VariantEx& v) { v.Set(value); }); }
int32_t VariantFast::Set(int64_t value) { return SetWith([&](VariantEx& v) { v.Set(value); }); }
int32_t VariantFast::Set(int32_t value) { return SetWith([&](VariantEx& v) { v.Set(value); }); }
int32_t VariantFast::Set(int16_t value) { return SetWith([&](VariantEx& v) { v.Set(value); }); }
int32_t VariantFast::Set(int8_t value) { return SetWith([&](VariantEx& v) { v.Set(value); }); }
int32_t VariantFast::Set(bool value) { return SetWith([&](VariantEx& v) { v.Set(value); }); }

int32_t VariantFast::SetBytes(const void* source, uint32_t count)
{
    SetWith([&](VariantEx& v) { v.SetBytes(source, count); });
    return K::Bytes;
}

// Each outcome has its own form: an empty source becomes a null pointer, an array a node tree, and
// any other kind a scalar node over a private copy of the source's bytes. The kind returned is
// that of the source.
int32_t VariantFast::CopyRaw(const VariantBase& source)
{
    const int32_t kind = source.GetType();
    if (kind == K::Empty)
        Clear();
    else if (kind == K::Array)
        InstallRecords(source);
    else
        Install(LVariantContents::MakeContents(VariantEx(source)));
    return kind;
}

int32_t VariantFast::Assign(const IVariant& source)
{
    // Compared as IVariant addresses, since the source is known only through that base.
    if (&source == static_cast<const IVariant*>(this))
        return GetType();
    // The order of these tests matters. A VariantEx is also a VariantBase, so it must be
    // recognised first; otherwise its bytes would be copied instead of its buffer being shared.
    // Another VariantFast only hands over its node.
    if (const auto* fast = dynamic_cast<const VariantFast*>(&source)) {
        contents_ = fast->contents_;
    } else if (const auto* ex = dynamic_cast<const VariantEx*>(&source)) {
        const int32_t kind = ex->GetType();
        if (kind == K::Empty)
            Clear();
        else if (kind == K::Array)
            InstallRecords(*ex);
        else
            Install(LVariantContents::MakeContents(*ex)); // shares the buffer
    } else if (const auto* plain = dynamic_cast<const VariantBase*>(&source)) {
        CopyRaw(*plain);
    } else {
        // An implementation known only by its interface writes itself into a plain variant, which
        // is then converted like any other.
        VariantBase value;
        source.CopyTo(value);
        CopyRaw(value);
    }
    return GetType();
}

int32_t VariantFast::SetArray(const IVariant* const* elements, uint32_t count)
{
    // Built apart and installed whole: an element may be this value itself.
    RCPtr<LVariantContents> node = NewArrayNode(count);
    for (uint32_t i = 0; i < count; ++i) {
        // Assign brings each element into node form; one that is already a VariantFast has its
        // node shared. The pointers must not be null.
        VariantFast element;
        element.Assign(*elements[i]);
        node->children->GetAt(i) = element.contents_;
    }
    Install(std::move(node));
    return K::Array;
}

VariantFast& VariantFast::SetArray(const VariantFast* const* elements, uint32_t count)
{
    RCPtr<LVariantContents> node = NewArrayNode(count);
    // The new list counts the elements' nodes before Install releases the old contents, so an
    // element may be this value or be held by it.
    for (uint32_t i = 0; i < count; ++i)
        node->children->GetAt(i) = elements[i]->contents_;
    Install(std::move(node));
    return *this;
}

VariantFast& VariantFast::SetArray(const VariantFast* elements, uint32_t count)
{
    RCPtr<LVariantContents> node = NewArrayNode(count);
    for (uint32_t i = 0; i < count; ++i)
        node->children->GetAt(i) = elements[i].contents_;
    Install(std::move(node));
    return *this;
}

// --- Records --------------------------------------------------------------------------

uint32_t VariantFast::GetSerializedSize() const
{
    switch (GetType()) {
    case K::Array: {
        // As SetArray would find when it builds the record form.
        const uint64_t size = RecordSize(contents_.Get());
        // The total was kept in 64 bits, so a size that does not fit the result is caught here
        // instead of being wrapped.
        if (size > 0xFFFFFFFF)
            throw std::bad_alloc();
        return static_cast<uint32_t>(size);
    }
    case K::Reference:
    case K::Reference2:
        // CopyTo leaves a reference out, so its record is that of the empty value.
        return ValueRecord::kHeaderSize;
    default:
        return Value().GetSerializedSize();
    }
}

int32_t VariantFast::Serialize(void* out, uint32_t capacity) const
{
    switch (GetType()) {
    case K::Array: {
        const uint64_t size = RecordSize(contents_.Get());
        // The result is signed, with negative numbers for failure, so a size above 0x7FFFFFFF
        // could not be told from an error. Nothing is written unless the whole record fits.
        if (out == nullptr || size > capacity || size > 0x7FFFFFFF)
            return E_FAIL;
        // The header carries the size of the whole record, itself included, and the children's
        // records follow directly after it.
        ValueRecord::WriteHeader(out, static_cast<uint32_t>(size), K::Array);
        contents_->WriteRecords(static_cast<uint8_t*>(out) + ValueRecord::kHeaderSize);
        return static_cast<int32_t>(size);
    }
    case K::Reference:
    case K::Reference2:
        // Writes the record of an empty value, in keeping with the bare header size that
        // GetSerializedSize reports for a reference.
        return VariantBase().Serialize(out, capacity);
    default:
        return Value().Serialize(out, capacity);
    }
}

int32_t VariantFast::SetFromAADIValue(const void* record, uint32_t available)
{
    // An array record becomes a node tree read in place, as a VariantBase
    // would read it and CopyRaw would convert it.
    const auto* bytes = static_cast<const uint8_t*>(record);
    // The header may be read only when all its bytes are present. A record whose stated size is
    // below the header or beyond the available bytes is not taken as an array here and goes to the
    // general reader below.
    if (bytes != nullptr && available >= ValueRecord::kHeaderSize) {
        const ValueRecord::Header header = ValueRecord::ReadHeader(bytes);
        if (header.size >= ValueRecord::kHeaderSize && header.size <= available &&
            ValueRecord::TranslateKind(header.encoding, header.kind) == K::Array) {
            const uint32_t length = header.size - ValueRecord::kHeaderSize;
            // The element block is checked before the tree is built from it. Both calls start
            // after the header, which is why `length` leaves the header out.
            ValueRecord::CheckArray(bytes + ValueRecord::kHeaderSize, length);
            Install(LVariantContents::FromRecords(bytes + ValueRecord::kHeaderSize, length));
            return S_OK;
        }
    }
    // Any other record is read into a new value object, whose buffer the new
    // node takes; whatever a failed read left is kept the same way.
    RCPtr<LVariantEx> value(new LVariantEx);
    const int32_t result = value->SetFromAADIValue(record, available);
    // An empty result is kept as a null pointer and not as a node around an empty value. The
    // reader's result is returned in either case.
    if (value->IsEmpty())
        Clear();
    else
        Install(ValueNode(std::move(value)));
    return result;
}

// Each number goes through the conversion of its own kind, so that the matching Set overload keeps
// the kind: an Int8 of -3 is passed on as int8_t and not widened to Int32.
VariantBase& VariantFast::CopyTo(VariantBase& destination) const
{
    destination.Clear();
    const VariantEx& value = Value();
    // GetType may release a node whose value is empty, so `value` is read only under the non-empty
    // kinds below.
    switch (GetType()) {
    case K::Bool:
        destination.Set(value.ToBool());
        break;
    case K::Int8:
        destination.Set(value.ToInt8());
        break;
    case K::UInt8:
        destination.Set(value.ToUInt8());
        break;
    case K::Int16:
        destination.Set(value.ToInt16());
        break;
    case K::UInt16:
        destination.Set(value.ToUInt16());
        break;
    case K::Int32:
        destination.Set(value.ToInt32());
        break;
    case K::UInt32:
        destination.Set(value.ToUInt32());
        break;
    case K::Float:
        destination.Set(value.ToFloat());
        break;
    case K::Double:
        destination.Set(value.ToDouble());
        break;
    case K::Int64:
        destination.Set(value.ToInt64());
        break;
    case K::UInt64:
        destination.Set(value.ToUInt64());
        break;
    case K::Bytes: {
        const ConstRCPtr<LIBuffer>& buffer = value.GetBuffer();
        // A byte sequence without a buffer is handed on as one of length zero.
        if (buffer)
            destination.SetBytes(buffer->GetData(), buffer->GetSize());
        else
            destination.SetBytes(nullptr, 0);
        break;
    }
    case K::Text:
        destination.Set(value.GetText());
        break;
    case K::Array: {
        Array<VariantEx> elements;
        // Done in two steps: the node tree is first listed as VariantEx elements, then the list is
        // packed into one block of records.
        ContentsToArray(contents_.Get(), elements);
        SetArrayOf(destination, elements);
        break;
    }
    default:
        // Empty, and references, which are not carried over.
        break;
    }
    return destination;
}

VariantEx& VariantFast::ToVariantEx(VariantEx& out) const
{
    // SetBuffer duplicates the buffer, so the result does not share bytes with this value. Every
    // other case, a byte sequence without a buffer included, takes the general path through
    // CopyTo.
    if (GetType() == K::Bytes && Value().GetBuffer()) {
        out.SetBuffer(Value().GetBuffer());
        return out;
    }
    CopyTo(out);
    return out;
}

int32_t VariantFast::AppendRecord(RCPtr<LIBuffer>& buffer, uint32_t offset) const
{
    // The detour through a VariantEx leaves sizing and growing the buffer to its AppendRecord. A
    // reference is lost in the conversion and is appended as an empty record.
    VariantEx value;
    ToVariantEx(value);
    return value.AppendRecord(buffer, offset);
}

// --- Elements -------------------------------------------------------------------------

int32_t VariantFast::GetAt(uint32_t index, VariantFast& out) const
{
    const LVariantContents* node = contents_.Get();
    const LVariantContents* child = node != nullptr && !node->value ? node->GetChild(index) : nullptr;
    // An empty element is stored as a null child, so it gives the same error as a value that is
    // not an array. GetElementCount tells whether the index is in range.
    if (child == nullptr) {
        out.Clear();
        return E_INVALIDARG;
    }
    // The temporary holder counts the child before `out` lets go of its old node, so `out` may be
    // this very array. The child then lives on independently of the array.
    out.contents_ = ConstRCPtr<LVariantContents>(const_cast<LVariantContents*>(child));
    return S_OK;
}

int32_t VariantFast::GetAt(uint32_t index, IVariant& out) const
{
    // A VariantFast target can share the child's node directly; any other type has the element
    // converted by its own Assign.
    if (auto* fast = dynamic_cast<VariantFast*>(&out))
        return GetAt(index, *fast);
    VariantFast element;
    const int32_t result = GetAt(index, element);
    if (result < 0)
        out.Clear();
    else
        out.Assign(element);
    return result;
}

// A failed lookup is not reported: the result is simply empty, the same as for an empty element.
VariantFast VariantFast::GetAt(uint32_t index) const
{
    VariantFast element;
    GetAt(index, element);
    return element;
}

int32_t VariantFast::GetElements(IArray<VariantFast>& out, uint32_t first, int32_t count) const
{
    const uint32_t n = GetElementCount();
    if (first >= n) {
        out.Clear();
        return 1;
    }
    uint32_t m = n - first;
    // A negative count asks for all the remaining elements. With 5 elements and first = 3, a count
    // of -1 or 10 gives 2 and a count of 1 gives 1. A start at or past the end has already
    // returned 1 with a cleared list.
    if (count >= 0 && static_cast<uint32_t>(count) < m)
        m = static_cast<uint32_t>(count);
    out.SetCount(m);
    for (uint32_t i = 0; i < m; ++i)
        GetAt(first + i, out.GetAt(i));
    return S_OK;
}

void VariantFast::MakeArray(uint32_t count)
{
    Install(NewArrayNode(count));
}

// Swaps in a clone, so that this value no longer shares its node with the copies made from it.
void VariantFast::MakeUnique()
{
    Install(LVariantContents::CloneContents(contents_.Get()));
}

int32_t VariantFast::SetAt(uint32_t index, const VariantFast& element)
{
    // The element's node is taken first: the element may be this value.
    const ConstRCPtr<LVariantContents> item(element.contents_);
    // The array is rebuilt apart (a deep copy of it, or a new empty one in
    // place of a value that is not an array) and installed whole.
    RCPtr<LVariantContents> node = IsArray() ? LVariantContents::CloneContents(contents_.Get()) : NewArrayNode(0);
    if (!node->children)
        node->children = RCPtr<ChildList>(new ChildList);
    // Writing past the end lengthens the array, and the slots between are empty: index 5 in an
    // array of 2 gives 6 elements, of which 2 to 4 are empty. Since each call clones the whole
    // array, SetArray is the cheaper way to fill many elements.
    if (node->children->GetCount() <= index)
        node->children->SetCount(index + 1);
    node->children->GetAt(index) = item;
    Install(std::move(node));
    return S_OK;
}

int32_t VariantFast::Append(const IConstIterable<VariantFast>& elements)
{
    // An empty value becomes an array of no elements first, while a scalar is refused and left
    // unchanged.
    if (IsEmpty())
        MakeArray(0);
    if (!IsArray())
        return E_INVALIDARG;
    // The elements' nodes are taken first: the range may hold this value.
    std::vector<ConstRCPtr<LVariantContents>> items;
    items.reserve(elements.GetCount());
    ArrayPosition position = elements.FirstPos();
    for (uint32_t i = 0; i < elements.GetCount(); ++i) {
        items.emplace_back(elements.GetItem(position)->contents_);
        position = elements.Advance(position, 1);
    }
    RCPtr<LVariantContents> node = LVariantContents::CloneContents(contents_.Get());
    if (!node->children)
        node->children = RCPtr<ChildList>(new ChildList);
    // With nothing to add the result stays 1; otherwise it is that of the last Add. A failing Add
    // ends the loop, but the elements added before it are still installed.
    int32_t result = 1;
    for (const auto& item : items) {
        result = node->children->Add(item);
        if (result < 0)
            break;
    }
    Install(std::move(node));
    return result;
}

// --- Equality and order -----------------------------------------------------------------

bool VariantFast::IsEqual(const VariantFast& other) const
{
    // Sharing a node settles the question without reading its contents, and two null pointers also
    // end here.
    if (contents_.Get() == other.contents_.Get())
        return true;
    const int32_t kind = GetType();
    if (kind != other.GetType())
        return false;
    // Past this test both kinds are equal and not empty, so both pointers are set and can be
    // followed below.
    if (kind == K::Empty)
        return true;
    return contents_->ContentsEqual(*other.contents_);
}

// Orders a null pointer before a scalar and a scalar before an array. Arrays go by their number of
// elements first and only then element by element, so [9] comes before [1, 2].
int32_t VariantFast::Compare(const VariantFast& other) const
{
    const LVariantContents* a = contents_.Get();
    const LVariantContents* b = other.contents_.Get();
    if (a == nullptr || b == nullptr) {
        // At least one pointer is null here, so they are equal only if both are.
        if (a == b)
            return 0;
        return b == nullptr ? 1 : -1;
    }
    const bool arrayA = !a->value;
    const bool arrayB = !b->value;
    // The cast selects the comparison of two VariantEx values among the overloads that Compare
    // also has for the base types.
    if (!arrayA && !arrayB)
        return a->value->Compare(static_cast<const VariantEx&>(*b->value));
    if (arrayA != arrayB)
        return arrayA ? 1 : -1;
    const uint32_t countA = a->GetChildCount();
    const uint32_t countB = b->GetChildCount();
    if (countA != countB)
        return countA < countB ? -1 : 1;
    for (uint32_t i = 0; i < countA; ++i) {
        VariantFast x;
        VariantFast y;
        // For an empty element GetAt leaves the variable cleared, which is what the comparison
        // needs, so its error result can be ignored.
        GetAt(i, x);
        other.GetAt(i, y);
        if (const int32_t result = x.Compare(y))
            return result;
    }
    return 0;
}

// --- Text ---------------------------------------------------------------------------------

NarrowString VariantFast::ToNarrowString() const
{
    // ToIndentedString calls back here for values that are not arrays. The opposite IsArray tests
    // in the two methods keep them from calling each other without end.
    if (IsArray())
        return ToIndentedString(0).ToNarrow();
    return Value().ToNarrowString();
}

WideString VariantFast::ToIndentedString(uint32_t indent) const
{
    if (!IsArray())
        return WideString(ToNarrowString());
    const uint32_t count = GetElementCount();
    if (count == 0)
        return WideString(u"<empty array>");
    const std::u16string prefix(2 * (size_t{indent} + 1), u' ');
    std::u16string text = Platform::Format(u"array(%u):", count);
    for (uint32_t i = 0; i < count; ++i) {
        VariantFast element;
        GetAt(i, element);
        // The recursion works on nodes, so no record form is built for printing. The text of a
        // nested array has its later lines already indented one level deeper; only its first line
        // gets the blanks and index added below.
        const WideString line = element.ToIndentedString(indent + 1);
        text += u'\n';
        text += prefix;
        text += Platform::Format(u"[%u] ", i);
        text.append(line.GetBuffer(), line.GetLength());
    }
    return WideString(text.c_str());
}

WideString VariantFast::ToString() const
{
    return WideString(ToNarrowString());
}

} // namespace HY
