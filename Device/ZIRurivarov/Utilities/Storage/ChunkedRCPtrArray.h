// An ordered sequence of reference-counted pointers that answers by index and
// inserts and removes anywhere without shifting the whole sequence: the storage
// of the skin model's sorted pools, which are built one object at a time.
// Elements sit in chunks of at most kChunkMax; a count tree over the chunk
// sizes (a Fenwick tree) finds the chunk of an index in O(log chunks), so an
// access, an insertion or a removal moves at most one chunk's elements, and a
// chunk split or merge (at most one per kChunkMax / 2 insertions) rebuilds the
// tree. Each element holds one reference, as in RCPtrArray; storing one is the
// smart pointer's copy (an unshareable object held elsewhere is copied), and
// moving one between slots or out of the sequence changes no count.
// GetMovedSlots counts the elements moved so far, the measure of its work.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"

namespace HY {

template <class T>
class ChunkedRCPtrArray {
public:
    static constexpr uint32_t kChunkMax = 512;

    uint32_t GetCount() const noexcept { return count_; }

    // Unchecked: the caller keeps the index below the count.
    const RCPtr<T>& GetAt(uint32_t index) const
    {
        const Place place = Locate(index);
        return chunks_[place.chunk][place.offset];
    }

    // Inserts value before index (index == count appends).
    void InsertAt(uint32_t index, const RCPtr<T>& value)
    {
        // The value may live in this sequence, where the insertion would move it.
        RCPtr<T> copy(value);
        if (chunks_.empty()) {
            chunks_.emplace_back();
            chunks_.back().reserve(16);
            Rebuild();
        }
        Place place = index == count_ ? Place{static_cast<uint32_t>(chunks_.size() - 1), Size(chunks_.size() - 1)}
                                      : Locate(index);
        std::vector<RCPtr<T>>& chunk = chunks_[place.chunk];
        movedSlots_ += chunk.size() - place.offset;
        chunk.insert(chunk.begin() + place.offset, std::move(copy));
        ++count_;
        Adjust(place.chunk, +1);
        if (chunk.size() >= kChunkMax)
            Split(place.chunk);
    }

    // Hands the element's reference to out (releasing what out held first)
    // and closes the gap.
    void RemoveItem(uint32_t index, RCPtr<T>& out)
    {
        out = nullptr;
        const Place place = Locate(index);
        std::vector<RCPtr<T>>& chunk = chunks_[place.chunk];
        out = std::move(chunk[place.offset]);
        movedSlots_ += chunk.size() - place.offset - 1;
        chunk.erase(chunk.begin() + place.offset);
        --count_;
        Adjust(place.chunk, -1);
        MergeAround(place.chunk);
    }

    uint64_t GetMovedSlots() const noexcept { return movedSlots_; }

private:
    struct Place {
        uint32_t chunk;
        uint32_t offset;
    };

    uint32_t Size(size_t chunk) const { return static_cast<uint32_t>(chunks_[chunk].size()); }

    // The chunk that holds index and the index's place in it.
    Place Locate(uint32_t index) const
    {
        const uint32_t n = static_cast<uint32_t>(counts_.size());
        uint32_t position = 0;
        uint32_t rest = index;
        for (uint32_t step = topStep_; step != 0; step >>= 1) {
            const uint32_t next = position + step;
            if (next <= n && counts_[next - 1] <= rest) {
                position = next;
                rest -= counts_[next - 1];
            }
        }
        return {position, rest};
    }

    void Adjust(uint32_t chunk, int32_t delta)
    {
        const uint32_t n = static_cast<uint32_t>(counts_.size());
        for (uint32_t i = chunk + 1; i <= n; i += i & (0u - i))
            counts_[i - 1] = static_cast<uint32_t>(static_cast<int32_t>(counts_[i - 1]) + delta);
    }

    void Rebuild()
    {
        const uint32_t n = static_cast<uint32_t>(chunks_.size());
        counts_.assign(n, 0);
        for (uint32_t i = 1; i <= n; ++i) {
            counts_[i - 1] += Size(i - 1);
            const uint32_t parent = i + (i & (0u - i));
            if (parent <= n)
                counts_[parent - 1] += counts_[i - 1];
        }
        topStep_ = 1;
        while (topStep_ * 2 <= n)
            topStep_ *= 2;
        if (n == 0)
            topStep_ = 0;
    }

    // A full chunk gives its second half to a new chunk after it.
    void Split(uint32_t chunk)
    {
        std::vector<RCPtr<T>>& full = chunks_[chunk];
        const uint32_t half = static_cast<uint32_t>(full.size() / 2);
        std::vector<RCPtr<T>> second;
        second.reserve(kChunkMax);
        for (uint32_t i = half; i < full.size(); ++i)
            second.push_back(std::move(full[i]));
        movedSlots_ += full.size() - half;
        full.resize(half);
        chunks_.insert(chunks_.begin() + chunk + 1, std::move(second));
        Rebuild();
    }

    // Two neighbours that fit in half a chunk together become one, so the
    // chunks stay at least a quarter full on average; an empty sequence has none.
    void MergeAround(uint32_t chunk)
    {
        if (count_ == 0) {
            chunks_.clear();
            Rebuild();
            return;
        }
        const auto mergeInto = [&](uint32_t left) {
            std::vector<RCPtr<T>>& into = chunks_[left];
            std::vector<RCPtr<T>>& from = chunks_[left + 1];
            for (RCPtr<T>& element : from)
                into.push_back(std::move(element));
            movedSlots_ += from.size();
            chunks_.erase(chunks_.begin() + left + 1);
            Rebuild();
        };
        if (chunk > 0 && Size(chunk - 1) + Size(chunk) <= kChunkMax / 2)
            mergeInto(chunk - 1);
        else if (chunk + 1 < chunks_.size() && Size(chunk) + Size(chunk + 1) <= kChunkMax / 2)
            mergeInto(chunk);
    }

    std::vector<std::vector<RCPtr<T>>> chunks_;
    std::vector<uint32_t> counts_; // the count tree over chunks_' sizes, one-based in use
    uint32_t topStep_ = 0;         // the largest power of two not above the number of chunks
    uint32_t count_ = 0;
    uint64_t movedSlots_ = 0;
};

} // namespace HY
