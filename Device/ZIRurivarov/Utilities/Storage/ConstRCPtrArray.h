// An array of reference-counted pointers handed out read-only (ConstRCPtr<T>):
// one pointer-sized holder per slot in a BufferT, one reference per non-null
// slot. Elements move between slots and out of the array without their counts
// changing; storing one is the smart pointer's assignment, so an unshareable
// object held elsewhere is copied into the slot.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Utilities/Storage/Array.h"
#include "Device/ZIRurivarov/Utilities/Storage/Buffer.h"
#include "Device/ZIRurivarov/Utilities/Storage/Exception.h"

namespace HY {

// Granularity and Slack count elements.
template <class T, uint32_t Granularity = 1, uint32_t Slack = 0>
class ConstRCPtrArray : public IArray<ConstRCPtr<T>> {
public:
    using Element = ConstRCPtr<T>;

protected:
    // Every slot holds an RCPtr, so that the modifiable array built on this
    // one hands out its slots as they are. A holder is one pointer that does
    // not refer to itself, so its bytes may be moved to relocate it.
    using Slot = RCPtr<T>;
    static_assert(sizeof(Slot) == sizeof(T*) && sizeof(Element) == sizeof(T*));
    using Storage = BufferT<sizeof(T*) * Granularity, sizeof(T*) * Slack, 8, Slot*>;

public:
    using IArray<Element>::Begin;
    using IArray<Element>::End;
    using IArray<Element>::RBegin;
    using IArray<Element>::REnd;
    using IArray<Element>::GetData;

    // count null slots; a reserve above the count is taken as the first block
    // and kept as long as the buffer's slack allows.
    explicit ConstRCPtrArray(uint32_t count = 0, uint32_t reserve = 0)
    {
        if (count < reserve)
            storage_.ReserveExactly(reserve * sizeof(Slot));
        storage_.Resize(count * sizeof(Slot));
        Construct(0, count);
    }
    // A copy holds one more reference to each of the source's elements.
    ConstRCPtrArray(const ConstRCPtrArray& other) : IArray<Element>() { AppendInto<Element>(other); }
    ConstRCPtrArray& operator=(const ConstRCPtrArray& other)
    {
        this->Assign(other);
        return *this;
    }
    ~ConstRCPtrArray() override { ConstRCPtrArray::SetCount(0); }

    uint32_t GetCount() const override { return storage_.GetSize() / sizeof(Slot); }

    const Element* GetItem(const ArrayPosition& position) const override
    {
        return this->InRange(position) ? Slots() + position.index : nullptr;
    }
    Element* GetItem(const ArrayPosition& position) override
    {
        return this->InRange(position) ? Slots() + position.index : nullptr;
    }
    const Element& GetAt(uint32_t index) const override { return Slots()[index]; }
    Element& GetAt(uint32_t index) override { return Slots()[index]; }
    const Element& operator[](uint32_t index) const override { return Slots()[index]; }
    Element& operator[](uint32_t index) override { return Slots()[index]; }

    // Exchanges the two holders; no count changes.
    HRESULT Swap(uint32_t a, uint32_t b) override
    {
        const uint32_t count = GetCount();
        if (a >= count || b >= count)
            return E_INVALIDARG;
        std::swap(Slots()[a], Slots()[b]);
        return S_OK;
    }

    // Returns the new count.
    int32_t InsertAt(uint32_t index, const Element& value) override
    {
        // The value may be one of this array's slots, which the gap would move.
        Element copy(value);
        const int32_t rc = InsertItems(index, 1);
        if (rc >= 0)
            static_cast<Element&>(Slots()[index]) = std::move(copy);
        return rc;
    }

    // Hands the element's reference to out (releasing what out held) and
    // closes the gap; returns the new count.
    int32_t RemoveItem(uint32_t index, Element& out) override
    {
        if (index >= GetCount())
            ThrowError<std::out_of_range>();
        TakeOut(index, out);
        return static_cast<int32_t>(GetCount());
    }

    int32_t RemoveLast(Element& out) override { return RemoveLastInto(out); }
    // Releases the element at index and closes the gap; returns the new count.
    int32_t RemoveItem(uint32_t index)
    {
        Element none;
        return RemoveItem(index, none);
    }

    // Drops count slots from index on WITHOUT releasing their references:
    // for a caller that has taken those references over already. Returns the
    // new count; E_INVALIDARG, and no change, when the run passes the end.
    int32_t RemoveRaw(uint32_t index, uint32_t count)
    {
        const uint32_t old = GetCount();
        if (count == 0)
            return static_cast<int32_t>(old);
        if (uint64_t{index} + count > old)
            return E_INVALIDARG;
        Relocate(index, index + count, old - index - count);
        storage_.Resize((old - count) * sizeof(Slot));
        return static_cast<int32_t>(old - count);
    }

    int32_t AppendArray(const IConstIterable<Element>& other) override
    {
        return AppendInto<Element>(other);
    }

    int32_t SetCount(uint32_t count) override
    {
        const uint32_t old = GetCount();
        if (count < old)
            return RemoveItems(count, old - count);
        if (count > old) {
            storage_.Resize(count * sizeof(Slot));
            Construct(old, count);
        }
        return static_cast<int32_t>(count);
    }

    int32_t InsertItems(uint32_t index, uint32_t count) override
    {
        const uint32_t old = GetCount();
        if (count == 0)
            return static_cast<int32_t>(old);
        if (index > old)
            return E_INVALIDARG;
        if (index == old)
            return SetCount(old + count);
        storage_.Resize((old + count) * sizeof(Slot));
        Relocate(index + count, index, old - index);
        Construct(index, index + count);
        return static_cast<int32_t>(old + count);
    }

    // Releases the elements from index on, in order. A range that runs past the
    // end removes what there is and then raises RemoveItem's out-of-range error.
    int32_t RemoveItems(uint32_t index, uint32_t count) override
    {
        if (RemoveRange(index, count)) {
            Element none;
            RemoveItem(GetCount(), none);
        }
        return static_cast<int32_t>(GetCount());
    }

    Element* GetData() override { return Slots(); }

    // The pointer buffer, for diagnostics and tests.
    const Storage& GetStorage() const noexcept { return storage_; }

protected:
    Slot* Slots() const noexcept { return storage_.Data(); }

    // Moves the reference of slot index into out and closes the gap.
    template <class Holder>
    void TakeOut(uint32_t index, Holder& out)
    {
        out = nullptr;
        static_cast<Element&>(out) = std::move(static_cast<Element&>(Slots()[index]));
        const uint32_t old = GetCount();
        Relocate(index, index + 1, old - index - 1);
        storage_.Resize((old - 1) * sizeof(Slot));
    }

    template <class Holder>
    int32_t RemoveLastInto(Holder& out)
    {
        out = nullptr;
        const uint32_t count = GetCount();
        if (count == 0)
            return E_FAIL;
        static_cast<Element&>(out) = std::move(static_cast<Element&>(Slots()[count - 1]));
        return SetCount(count - 1);
    }

    // Removes up to count elements from index on. The array is whole again
    // before any of them is released, so a destructor that comes back to the
    // array finds it consistent. Returns true when the range ran past the end.
    bool RemoveRange(uint32_t index, uint32_t count)
    {
        const uint32_t old = GetCount();
        if (count == 0)
            return false;
        if (index >= old)
            return true;
        const uint32_t end = uint64_t{index} + count > old ? old : index + count;
        const bool overran = end - index < count;
        if (end - index == 1) {
            Slot removed(std::move(Slots()[index]));
            Relocate(index, end, old - end);
            storage_.Resize((old - 1) * sizeof(Slot));
            return overran;
        }
        std::vector<Slot> removed;
        removed.reserve(end - index);
        for (uint32_t i = index; i < end; ++i)
            removed.push_back(std::move(Slots()[i]));
        Relocate(index, end, old - end);
        storage_.Resize((old - (end - index)) * sizeof(Slot));
        return overran; // the removed elements are released here, first to last
    }

    template <class Value>
    int32_t AppendInto(const IConstIterable<Value>& other)
    {
        const uint32_t first = GetCount();
        const uint32_t added = other.GetCount();
        if (added == 0)
            return static_cast<int32_t>(first);
        const uint64_t total = uint64_t{first} + added;
        if (total > this->GetMaxCount() || SetCount(static_cast<uint32_t>(total)) != static_cast<int32_t>(total))
            return E_FAIL;
        ArrayPosition from = other.FirstPos();
        for (uint32_t i = 0; i < added; ++i) {
            static_cast<Value&>(Slots()[first + i]) = *other.GetItem(from);
            from = other.Advance(from, 1);
        }
        return static_cast<int32_t>(total);
    }

private:
    void Construct(uint32_t from, uint32_t to)
    {
        for (uint32_t i = from; i < to; ++i)
            new (Slots() + i) Slot();
    }
    void Relocate(uint32_t to, uint32_t from, uint32_t count)
    {
        if (count > 0)
            std::memmove(static_cast<void*>(Slots() + to), static_cast<const void*>(Slots() + from),
                         count * sizeof(Slot));
    }

    Storage storage_;
};

// The same array as a reference-counted object of its own, so that it can be
// shared through smart pointers.
template <class T, uint32_t Granularity = 1, uint32_t Slack = 0>
class LConstRCPtrArray : public ConstRCPtrArray<T, Granularity, Slack>, public virtual LTaggableObject {
public:
    explicit LConstRCPtrArray(uint32_t count = 0, uint32_t reserve = 0)
        : ConstRCPtrArray<T, Granularity, Slack>(count, reserve)
    {
    }
};

} // namespace HY
