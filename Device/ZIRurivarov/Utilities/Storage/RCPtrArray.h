// The modifiable array of reference-counted pointers: the same storage as
// ConstRCPtrArray, whose interface it keeps, with its elements handed out as
// RCPtr<T>. LRCPtrArray is the array as a shared, reference-counted object.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Utilities/Storage/Array.h"
#include "Device/ZIRurivarov/Utilities/Storage/ConstRCPtrArray.h"
#include "Device/ZIRurivarov/Utilities/Storage/Exception.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace HY {

template <class T, uint32_t Granularity = 1, uint32_t Slack = 0>
class RCPtrArray : public IArray<RCPtr<T>>, public ConstRCPtrArray<T, Granularity, Slack> {
    using Modifiable = IArray<RCPtr<T>>;
    using ReadOnly = ConstRCPtrArray<T, Granularity, Slack>;
    using Element = RCPtr<T>;
    using ConstElement = ConstRCPtr<T>;

public:
    // Operations whose arguments name the element type exist once per view.
    using Modifiable::Begin;
    using Modifiable::End;
    using Modifiable::RBegin;
    using Modifiable::REnd;
    using ReadOnly::Begin;
    using ReadOnly::End;
    using ReadOnly::RBegin;
    using ReadOnly::REnd;
    using Modifiable::AppendArray;
    using Modifiable::AppendItems;
    using Modifiable::Assign;
    using Modifiable::IndexOf;
    using ReadOnly::Add;
    using ReadOnly::AppendArray;
    using ReadOnly::AppendItems;
    using ReadOnly::Assign;
    using ReadOnly::IndexOf;
    using ReadOnly::InsertAt;
    using ReadOnly::RemoveItem;
    using ReadOnly::RemoveLast;

    // An empty array may be written {} where one is passed; a count is always named.
    RCPtrArray() : ReadOnly(0, 0) {}
    explicit RCPtrArray(uint32_t count, uint32_t reserve = 0) : ReadOnly(count, reserve) {}
    RCPtrArray(const RCPtrArray& other) : Modifiable(), ReadOnly() { AppendArray(other); }
    RCPtrArray& operator=(const RCPtrArray& other)
    {
        Assign(other);
        return *this;
    }

    // Operations with the same arguments in both views are this array's.
    uint32_t GetCount() const override { return ReadOnly::GetCount(); }
    uint32_t GetMaxCount() const override { return ReadOnly::GetMaxCount(); }
    ArrayPosition Advance(const ArrayPosition& position, int32_t count) const override
    {
        return ReadOnly::Advance(position, count);
    }
    ArrayPosition FirstPos() const override { return ReadOnly::FirstPos(); }
    ArrayPosition EndPos() const override { return ReadOnly::EndPos(); }
    ArrayPosition LastPos() const override { return ReadOnly::LastPos(); }
    ArrayPosition BeforeFirstPos() const override { return ReadOnly::BeforeFirstPos(); }

    const Element* GetItem(const ArrayPosition& position) const override
    {
        return ReadOnly::InRange(position) ? this->Slots() + position.index : nullptr;
    }
    Element* GetItem(const ArrayPosition& position) override
    {
        return ReadOnly::InRange(position) ? this->Slots() + position.index : nullptr;
    }
    const Element& GetAt(uint32_t index) const override { return this->Slots()[index]; }
    Element& GetAt(uint32_t index) override { return this->Slots()[index]; }
    const Element& operator[](uint32_t index) const override { return this->Slots()[index]; }
    Element& operator[](uint32_t index) override { return this->Slots()[index]; }
    const Element* GetData() const override { return this->Slots(); }
    Element* GetData() override { return this->Slots(); }

    // Exchanges the two holders without taking references, as the read-only
    // view does: a temporary holder would copy an element marked unshareable.
    HRESULT Swap(uint32_t a, uint32_t b) override { return ReadOnly::Swap(a, b); }
    HRESULT Clear() override { return ReadOnly::Clear(); }
    int32_t SetCount(uint32_t count) override { return ReadOnly::SetCount(count); }
    int32_t InsertItems(uint32_t index, uint32_t count) override { return ReadOnly::InsertItems(index, count); }
    int32_t RemoveItems(uint32_t index, uint32_t count) override
    {
        if (this->RemoveRange(index, count)) {
            Element none;
            RemoveItem(GetCount(), none);
        }
        return static_cast<int32_t>(GetCount());
    }

    // Returns the index of the new element, not the count.
    int32_t InsertAt(uint32_t index, const Element& value) override
    {
        Element copy(value);
        const int32_t rc = ReadOnly::InsertItems(index, 1);
        if (rc < 0)
            return rc;
        this->Slots()[index] = std::move(copy);
        return static_cast<int32_t>(index);
    }
    int32_t Add(const Element& value) override { return InsertAt(GetCount(), value); }

    int32_t RemoveItem(uint32_t index, Element& out) override
    {
        if (index >= GetCount())
            ThrowError<std::out_of_range>();
        this->TakeOut(index, out);
        return static_cast<int32_t>(GetCount());
    }
    int32_t RemoveLast(Element& out) override { return this->RemoveLastInto(out); }
    int32_t RemoveItem(uint32_t index) { return ReadOnly::RemoveItem(index); }
    int32_t AppendArray(const IConstIterable<Element>& other) override { return this->template AppendInto<Element>(other); }

    // An RCPtrArray argument is both kinds of iterable; these take it as the
    // modifiable kind.
    int32_t AppendItems(const RCPtrArray& other) { return Modifiable::AppendItems(other); }
    int32_t AppendArray(const RCPtrArray& other) { return AppendArray(static_cast<const IConstIterable<Element>&>(other)); }
    int32_t Assign(const RCPtrArray& other) { return Modifiable::Assign(other); }
    int32_t InsertArray(const RCPtrArray& other) { return AppendArray(other); }
    int32_t Add(const RCPtrArray& other) { return AppendArray(other); }

    // The framework's other names for the same operations, in the modifiable view.
    Element& ElementAt(uint32_t index) { return this->Slots()[index]; }
    const Element& ElementAt(uint32_t index) const { return this->Slots()[index]; }
    Element* GetPointer(uint32_t index) { return this->Slots() + index; }
    const Element* GetPointer(uint32_t index) const { return this->Slots() + index; }
    int32_t OpenGap(uint32_t index, uint32_t count) { return InsertItems(index, count); }
    int32_t CloseGap(uint32_t index, uint32_t count) { return RemoveItems(index, count); }
    using Modifiable::RemoveAt;
    using ReadOnly::RemoveAt;
    Element TakeAt(uint32_t index)
    {
        Element out;
        RemoveItem(index, out);
        return out;
    }
    using Modifiable::InsertArray;
    using ReadOnly::InsertArray;
    using Modifiable::Add;
};

// The array as a reference-counted object, with a text of its own.
template <class T, uint32_t Granularity = 1, uint32_t Slack = 0>
class LRCPtrArray : public RCPtrArray<T, Granularity, Slack>, public virtual LTaggableObject {
public:
    explicit LRCPtrArray(uint32_t count = 0, uint32_t reserve = 0) : RCPtrArray<T, Granularity, Slack>(count, reserve)
    {
    }

    static RCPtr<LRCPtrArray>& Create(RCPtr<LRCPtrArray>& out, uint32_t count, uint32_t reserve)
    {
        out = RCPtr<LRCPtrArray>(new LRCPtrArray(count, reserve));
        return out;
    }
    static RCPtr<LRCPtrArray> Create(uint32_t count, uint32_t reserve)
    {
        RCPtr<LRCPtrArray> out;
        return Create(out, count, reserve);
    }

    StringableText ToString() const override { return text_; }
    // The list's own text, which a list box shows and edits in place.
    const WideString& GetText() const noexcept { return text_; }
    WideString& GetText() noexcept { return text_; }
    void SetText(const WideString& text) { text_ = text; }

private:
    WideString text_;
};

} // namespace HY
