// HashedList: a small hash table of counted (key, value) pairs in 2^Bits
// buckets, each bucket an array of pairs searched from its newest pair back.
// BucketFunction chooses the bucket; GetBits is the usual choice (a field of
// the key's bits). RCPtrMap, the map from an object's identity to a counted
// reference, and the renderers' caches are built on it.
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Utilities/Storage/Pair.h"
#include "Device/ZIRurivarov/Utilities/Storage/RCPtrArray.h"

namespace HY {

// (value >> Shift) AND (2^Bits - 1); a pointer counts as its address.
template <uint32_t Bits, uint32_t Shift, class T>
constexpr uint32_t GetBits(T value) noexcept
{
    static_assert(Bits >= 1 && Bits <= 32 && Shift < 64);
    uint64_t raw;
    if constexpr (std::is_pointer_v<T>)
        raw = reinterpret_cast<uintptr_t>(value);
    else
        raw = static_cast<std::make_unsigned_t<T>>(value);
    constexpr uint64_t mask = (uint64_t{1} << Bits) - 1;
    return static_cast<uint32_t>((raw >> Shift) & mask);
}

// KeyFunction: WideString(const Key&), the pairs' text; BucketFunction:
// an unsigned number (const Key&), of which the low Bits bits name the bucket.
template <class Value, class Key, auto KeyFunction, uint32_t Bits, auto BucketFunction>
class HashedList {
    static_assert(Bits >= 1 && Bits <= 16, "a bucket table of 2 to 65536 entries");

public:
    using Entry = LPair<Key, Value, KeyFunction, LRefCountedObject>;
    static constexpr uint32_t kBucketCount = uint32_t{1} << Bits;

    HashedList() = default;
    HashedList(const HashedList&) = delete;
    HashedList& operator=(const HashedList&) = delete;
    virtual ~HashedList() = default;

    virtual uint32_t GetCount() const { return count_; }

    virtual void Clear()
    {
        for (RCPtrArray<Entry>& bucket : buckets_)
            bucket.SetCount(0);
        count_ = 0;
    }

    // Replaces the value of a key that is present and returns false; else
    // adds a new pair and returns true.
    virtual bool Add(const Key& key, const Value& value)
    {
        RCPtrArray<Entry>& bucket = buckets_[BucketOf(key)];
        if (Entry* entry = FindEntry(bucket, key)) {
            entry->SetValue(value);
            return false;
        }
        bucket.Add(RCPtr<Entry>(new Entry(key, value)));
        ++count_;
        return true;
    }

    // The stored value, or defaultValue when the key is absent. The address
    // stays valid until the key is removed or the list cleared.
    virtual const Value* Find(const Key& key, const Value* defaultValue = nullptr) const
    {
        const Entry* entry = FindEntry(buckets_[BucketOf(key)], key);
        return entry != nullptr ? &entry->GetValue() : defaultValue;
    }
    Value* Find(const Key& key, Value* defaultValue = nullptr)
    {
        Entry* entry = FindEntry(buckets_[BucketOf(key)], key);
        return entry != nullptr ? &entry->GetValue() : defaultValue;
    }

    // true when a pair was removed.
    virtual bool Remove(const Key& key)
    {
        RCPtrArray<Entry>& bucket = buckets_[BucketOf(key)];
        for (uint32_t i = bucket.GetCount(); i-- > 0;) {
            if (bucket.GetAt(i)->GetKey() == key) {
                RCPtr<Entry> removed;
                bucket.RemoveItem(i, removed);
                --count_;
                return true;
            }
        }
        return false;
    }

    static WideString KeyToString(const Key& key) { return KeyFunction(key); }
    // A bucket function that returns more bits than the table has is held to it.
    static uint32_t BucketOf(const Key& key) { return static_cast<uint32_t>(BucketFunction(key)) & (kBucketCount - 1); }

    // The pairs of one bucket, oldest first; for diagnostics and tests.
    const RCPtrArray<Entry>& GetBucket(uint32_t index) const { return buckets_[index & (kBucketCount - 1)]; }

private:
    static Entry* FindEntry(const RCPtrArray<Entry>& bucket, const Key& key)
    {
        for (uint32_t i = bucket.GetCount(); i-- > 0;) {
            Entry* entry = bucket.GetAt(i).Get();
            if (entry->GetKey() == key)
                return entry;
        }
        return nullptr;
    }

    std::array<RCPtrArray<Entry>, kBucketCount> buckets_;
    uint32_t count_ = 0;
};

} // namespace HY
