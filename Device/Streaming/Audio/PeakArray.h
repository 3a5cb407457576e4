// A small zero-filled array of peak meter values (one per channel), in kernel pool.
#pragma once

#include <cstdint>
#include <span>

class PeakArray {
public:
    PeakArray() = default;
    ~PeakArray();
    PeakArray(const PeakArray&) = delete;
    PeakArray& operator=(const PeakArray&) = delete;

    // Frees the old values and allocates `count` zeroed ones. On failure the count is 0 and the
    // result false.
    bool Resize(uint32_t count);

    uint32_t* Values() { return values_; }
    uint32_t Count() const { return count_; }
    std::span<uint32_t> Span() { return {values_, count_}; }

private:
    uint32_t* values_ = nullptr;
    uint32_t count_ = 0;
};
