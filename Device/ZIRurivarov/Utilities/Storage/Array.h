// The framework's array interface, IArray<T>, with its two value families:
// Array<T> over a standard vector, for any element type, and ArrayBuffer<T>
// for plain 1-, 4- and 8-byte elements in a BufferT. Results follow the
// framework's convention: a count or an index on success, a negative HRESULT
// on failure.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "Device/ZIRurivarov/Utilities/Storage/Buffer.h"
#include "Platform/Base/BaseTypes.h"

namespace HY {

// A place in an array as an element index. Positions run from one before the
// first element (-1) to one past the last (the count); an empty array has
// only the null position. Walking never forms an address outside the array.
struct ArrayPosition {
    static constexpr int64_t kNull = std::numeric_limits<int64_t>::min();
    int64_t index = kNull;
    friend constexpr bool operator==(ArrayPosition, ArrayPosition) = default;
};

template <class T>
class IConstIterable;
template <class T>
class IIterable;

// A walk over an array: forward from Begin to End (step +1), backward from
// RBegin to REnd (step -1).
template <class T>
struct ArrayIterator {
    IIterable<T>* array = nullptr;
    ArrayPosition position;
    int32_t step = 1;

    T* Get() const { return array->GetItem(position); }
    void Next() { position = array->Advance(position, step); }
    friend bool operator==(const ArrayIterator& a, const ArrayIterator& b)
    {
        return a.array == b.array && a.position == b.position;
    }
};

template <class T>
struct ConstArrayIterator {
    const IConstIterable<T>* array = nullptr;
    ArrayPosition position;
    int32_t step = 1;

    const T* Get() const { return array->GetItem(position); }
    void Next() { position = array->Advance(position, step); }
    friend bool operator==(const ConstArrayIterator& a, const ConstArrayIterator& b)
    {
        return a.array == b.array && a.position == b.position;
    }
};

// Read-only walking, which is all that many consumers of an array need.
template <class T>
class IConstIterable {
public:
    virtual ~IConstIterable() = default;

    virtual uint32_t GetCount() const = 0;
    virtual uint32_t GetMaxCount() const { return 2147483647; }
    virtual void Begin(ConstArrayIterator<T>& out) const { out = {this, FirstPos(), +1}; }
    virtual void End(ConstArrayIterator<T>& out) const { out = {this, EndPos(), +1}; }
    virtual void RBegin(ConstArrayIterator<T>& out) const { out = {this, LastPos(), -1}; }
    virtual void REnd(ConstArrayIterator<T>& out) const { out = {this, BeforeFirstPos(), -1}; }
    // The element at a position, or null at the ends and at the null position.
    virtual const T* GetItem(const ArrayPosition& position) const = 0;

    // Moves by count elements and stops one before the first element or one
    // past the last; the null position of an empty array stays null.
    virtual ArrayPosition Advance(const ArrayPosition& position, int32_t count) const
    {
        const uint32_t total = GetCount();
        if (total == 0)
            return {};
        const int64_t index = position.index == ArrayPosition::kNull ? -1 : position.index + count;
        if (index <= -1)
            return BeforeFirstPos();
        return {index < int64_t{total} ? index : int64_t{total}};
    }
    virtual ArrayPosition FirstPos() const { return Position(0); }
    virtual ArrayPosition EndPos() const { return Position(GetCount()); }
    virtual ArrayPosition LastPos() const { return Position(int64_t{GetCount()} - 1); }
    virtual ArrayPosition BeforeFirstPos() const { return Position(-1); }

protected:
    ArrayPosition Position(int64_t index) const
    {
        return GetCount() == 0 ? ArrayPosition{} : ArrayPosition{index};
    }
};

template <class T>
class IIterable : public IConstIterable<T> {
public:
    using IConstIterable<T>::Begin;
    using IConstIterable<T>::End;
    using IConstIterable<T>::RBegin;
    using IConstIterable<T>::REnd;
    using IConstIterable<T>::GetItem;

    virtual void Begin(ArrayIterator<T>& out) { out = {this, this->FirstPos(), +1}; }
    virtual void End(ArrayIterator<T>& out) { out = {this, this->EndPos(), +1}; }
    virtual void RBegin(ArrayIterator<T>& out) { out = {this, this->LastPos(), -1}; }
    virtual void REnd(ArrayIterator<T>& out) { out = {this, this->BeforeFirstPos(), -1}; }
    virtual T* GetItem(const ArrayPosition& position) = 0;
};

template <class T>
class IIterableModifiable : public IIterable<T> {};

template <class T>
class IArray : public IIterableModifiable<T> {
public:
    static constexpr uint32_t kNotFound = 0xFFFFFFFF;

    const T* GetItem(const ArrayPosition& position) const override
    {
        return InRange(position) ? GetData() + position.index : nullptr;
    }
    T* GetItem(const ArrayPosition& position) override
    {
        return InRange(position) ? GetData() + position.index : nullptr;
    }

    // Unchecked: the caller keeps the index below the count.
    virtual const T& GetAt(uint32_t index) const { return GetData()[index]; }
    virtual const T& operator[](uint32_t index) const { return GetData()[index]; }
    virtual T& GetAt(uint32_t index) { return GetData()[index]; }
    virtual T& operator[](uint32_t index) { return GetData()[index]; }

    virtual HRESULT Swap(uint32_t a, uint32_t b)
    {
        const uint32_t count = this->GetCount();
        if (a >= count || b >= count)
            return E_INVALIDARG;
        T& first = GetAt(a);
        T& second = GetAt(b);
        T temporary(first);
        first = second;
        second = temporary;
        return S_OK;
    }

    virtual HRESULT Clear() { return SetCount(0) == 0 ? S_OK : E_FAIL; }

    // Returns the new count.
    virtual int32_t InsertAt(uint32_t index, const T& value)
    {
        // The value may live in this array, where opening the gap would move it.
        T copy(value);
        const int32_t rc = InsertItems(index, 1);
        if (rc >= 0)
            GetAt(index) = std::move(copy);
        return rc;
    }

    // Hands the element out and closes the gap; returns the new count.
    virtual int32_t RemoveItem(uint32_t index, T& out)
    {
        if (index >= this->GetCount())
            return E_INVALIDARG;
        out = GetAt(index);
        return RemoveItems(index, 1);
    }

    // Appends copies of all of other's elements; returns the new count.
    virtual int32_t AppendItems(const IConstIterable<T>& other)
    {
        const uint32_t first = this->GetCount();
        const uint32_t added = other.GetCount();
        if (added == 0)
            return static_cast<int32_t>(first);
        const uint64_t total = uint64_t{first} + added;
        if (total > this->GetMaxCount() || SetCount(static_cast<uint32_t>(total)) != static_cast<int32_t>(total))
            return E_FAIL;
        // Other may be this array: only the elements it had before are copied.
        ArrayPosition from = other.FirstPos();
        ArrayPosition to{int64_t{first}};
        for (uint32_t i = 0; i < added; ++i) {
            *GetItem(to) = *other.GetItem(from);
            from = other.Advance(from, 1);
            to = this->Advance(to, 1);
        }
        return static_cast<int32_t>(total);
    }

    // Returns the index of the new element.
    virtual int32_t Add(const T& value) { return InsertAt(this->GetCount(), value) - 1; }

    virtual int32_t RemoveLast(T& out)
    {
        const uint32_t count = this->GetCount();
        if (count == 0)
            return E_FAIL;
        return RemoveItem(count - 1, out);
    }

    virtual int32_t Assign(const IConstIterable<T>& other)
    {
        // Emptying this array first would lose the elements to be copied.
        if (&other == static_cast<const IConstIterable<T>*>(this))
            return static_cast<int32_t>(this->GetCount());
        SetCount(0);
        return AppendItems(other);
    }

    virtual int32_t SetCount(uint32_t count) = 0;
    virtual int32_t InsertItems(uint32_t index, uint32_t count) = 0;
    virtual int32_t RemoveItems(uint32_t index, uint32_t count) = 0;
    virtual const T* GetData() const { return const_cast<IArray*>(this)->GetData(); }
    virtual T* GetData() = 0;

    // As AppendItems, writing the new elements straight through the data pointer.
    virtual int32_t AppendArray(const IConstIterable<T>& other)
    {
        const uint32_t first = this->GetCount();
        const uint32_t added = other.GetCount();
        if (added == 0)
            return static_cast<int32_t>(first);
        const uint64_t total = uint64_t{first} + added;
        if (total > this->GetMaxCount() || SetCount(static_cast<uint32_t>(total)) != static_cast<int32_t>(total))
            return E_FAIL;
        T* to = GetData() + first;
        ArrayPosition from = other.FirstPos();
        for (uint32_t i = 0; i < added; ++i) {
            to[i] = *other.GetItem(from);
            from = other.Advance(from, 1);
        }
        return static_cast<int32_t>(total);
    }

    // --- The same operations under the names the rest of the framework uses --

    // Unchecked, as GetAt: the caller keeps the index below the count.
    T& ElementAt(uint32_t index) { return GetData()[index]; }
    const T& ElementAt(uint32_t index) const { return GetData()[index]; }
    T* GetPointer(uint32_t index) { return GetData() + index; }
    const T* GetPointer(uint32_t index) const { return GetData() + index; }
    // count default elements before index; E_INVALIDARG past the end.
    int32_t OpenGap(uint32_t index, uint32_t count) { return InsertItems(index, count); }
    int32_t CloseGap(uint32_t index, uint32_t count) { return RemoveItems(index, count); }
    int32_t RemoveAt(uint32_t index, T& out) { return RemoveItem(index, out); }
    // The element at index, taken out of the array (a bad index raises the
    // error of RemoveItem).
    T TakeAt(uint32_t index)
    {
        T out{};
        RemoveItem(index, out);
        return out;
    }
    int32_t InsertArray(const IConstIterable<T>& other) { return AppendArray(other); }
    // Appends every element of other; returns the new count.
    int32_t Add(const IConstIterable<T>& other) { return AppendArray(other); }

    // Index of the first element equal to value, or kNotFound.
    uint32_t IndexOf(const T& value) const
    {
        const uint32_t count = this->GetCount();
        for (uint32_t i = 0; i < count; ++i) {
            if (*GetItem(ArrayPosition{i}) == value)
                return i;
        }
        return kNotFound;
    }

protected:
    bool InRange(const ArrayPosition& position) const
    {
        return position.index >= 0 && position.index < int64_t{this->GetCount()};
    }
};

[[noreturn]] void ThrowInvalidVectorSubscript();

// Values in a standard vector. Element access through GetAt is checked.
template <class T>
class Array : public IArray<T> {
    static_assert(!std::is_same_v<T, bool>, "ArrayBuffer<bool> holds flags");

public:
    using IArray<T>::GetData;

    uint32_t GetCount() const override { return static_cast<uint32_t>(items_.size()); }

    const T& GetAt(uint32_t index) const override
    {
        if (index >= items_.size())
            ThrowInvalidVectorSubscript();
        return items_[index];
    }
    T& GetAt(uint32_t index) override
    {
        if (index >= items_.size())
            ThrowInvalidVectorSubscript();
        return items_[index];
    }

    int32_t SetCount(uint32_t count) override
    {
        items_.resize(count);
        return static_cast<int32_t>(count);
    }

    int32_t InsertAt(uint32_t index, const T& value) override
    {
        if (index > items_.size())
            return E_INVALIDARG;
        items_.insert(items_.begin() + index, value);
        return static_cast<int32_t>(items_.size());
    }

    // A bad index raises the out-of-range error of GetAt.
    int32_t RemoveItem(uint32_t index, T& out) override
    {
        out = GetAt(index);
        return RemoveItems(index, 1);
    }

    // On an empty array the index wraps past the end and GetAt raises its error.
    int32_t RemoveLast(T& out) override { return RemoveItem(GetCount() - 1, out); }

    int32_t InsertItems(uint32_t index, uint32_t count) override
    {
        if (index > items_.size())
            return E_INVALIDARG;
        items_.insert(items_.begin() + index, count, T());
        return static_cast<int32_t>(items_.size());
    }

    int32_t RemoveItems(uint32_t index, uint32_t count) override
    {
        if (index >= items_.size() || uint64_t{index} + count > items_.size())
            return E_INVALIDARG;
        items_.erase(items_.begin() + index, items_.begin() + index + count);
        return static_cast<int32_t>(items_.size());
    }

    T* GetData() override { return items_.empty() ? nullptr : items_.data(); }

private:
    std::vector<T> items_;
};

// Plain elements stored contiguously in a BufferT whose granularity and slack
// are the array's arguments times the element size. New elements are zero.
template <class T, uint32_t Granularity = 1, uint32_t Slack = 0, uint32_t Fourth = 1, uint32_t Fifth = 8,
          auto Allocator = &GetSystemAllocator>
class ArrayBuffer : public IArray<T> {
    static_assert(std::is_trivially_copyable_v<T>, "ArrayBuffer moves its elements as bytes");

public:
    using Buffer = BufferT<Granularity * sizeof(T), Slack * sizeof(T), 8, T*, Allocator>;
    using IArray<T>::GetData;

    uint32_t GetCount() const override { return buffer_.GetSize() / sizeof(T); }

    // Resizes the storage to count elements by the buffer's rule.
    virtual int32_t ResizeStorage(uint32_t count)
    {
        return static_cast<int32_t>(buffer_.Resize(count * sizeof(T)) / sizeof(T));
    }

    int32_t SetCount(uint32_t count) override
    {
        const uint32_t old = GetCount();
        const int32_t rc = ResizeStorage(count);
        if (rc >= 0 && count > old)
            buffer_.Fill(0, old * sizeof(T), -1);
        return rc;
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
        const int32_t rc = ResizeStorage(old + count);
        if (rc < 0)
            return rc;
        T* data = buffer_.Data();
        std::memmove(data + index + count, data + index, (old - index) * sizeof(T));
        std::memset(static_cast<void*>(data + index), 0, count * sizeof(T));
        return static_cast<int32_t>(old + count);
    }

    int32_t RemoveItems(uint32_t index, uint32_t count) override
    {
        const uint32_t old = GetCount();
        if (count == 0)
            return static_cast<int32_t>(old);
        if (uint64_t{index} + count > old)
            return E_INVALIDARG;
        T* data = buffer_.Data();
        std::memmove(data + index, data + index + count, (old - index - count) * sizeof(T));
        return ResizeStorage(old - count);
    }

    T* GetData() override { return buffer_.Data(); }

    const Buffer& GetBuffer() const noexcept { return buffer_; }

private:
    Buffer buffer_;
};

} // namespace HY
