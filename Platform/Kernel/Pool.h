// Tagged kernel pool. Every block carries its four-character tag; live
// blocks and bytes are counted per tag so tests can prove they free what
// they allocate, and a failure rule lets tests reach out-of-memory paths.
#pragma once

#include "Platform/Base/BaseTypes.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum POOL_TYPE : int32_t {
    NonPagedPool = 0,
    PagedPool = 1,
    NonPagedPoolNx = 512,
};

using POOL_FLAGS = ULONG64;
constexpr POOL_FLAGS POOL_FLAG_UNINITIALIZED = 0x2;
constexpr POOL_FLAGS POOL_FLAG_NON_PAGED = 0x40;
constexpr POOL_FLAGS POOL_FLAG_PAGED = 0x100;

// A tag as it reads in memory and in leak reports: PoolTag("PcNw").
consteval ULONG PoolTag(const char (&text)[5])
{
    return static_cast<ULONG>(static_cast<unsigned char>(text[0])) |
           static_cast<ULONG>(static_cast<unsigned char>(text[1])) << 8 |
           static_cast<ULONG>(static_cast<unsigned char>(text[2])) << 16 |
           static_cast<ULONG>(static_cast<unsigned char>(text[3])) << 24;
}

// Blocks are aligned to 16 bytes. The contents are not initialised.
PVOID ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag);
PVOID ExAllocatePool(POOL_TYPE poolType, SIZE_T numberOfBytes);
// Zeroed unless POOL_FLAG_UNINITIALIZED is given.
PVOID ExAllocatePool2(POOL_FLAGS flags, SIZE_T numberOfBytes, ULONG tag);
// Freeing with another tag than the block's, or a pointer that is not a live
// block, is a driver bug and stops the process.
void ExFreePoolWithTag(PVOID block, ULONG tag);
void ExFreePool(PVOID block);

namespace Platform::Kernel {

std::string PoolTagText(ULONG tag);

struct PoolTagUsage {
    ULONG Tag;
    uint64_t Blocks;
    uint64_t Bytes;
    bool operator==(const PoolTagUsage&) const = default;
};

// Live blocks per tag, ordered by tag; tags without live blocks are omitted.
using PoolSnapshot = std::vector<PoolTagUsage>;
PoolSnapshot TakePoolSnapshot();
PoolTagUsage PoolUsage(ULONG tag);

// One line per tag whose live blocks differ between the two snapshots, e.g.
// "PcNw: 2 blocks (96 bytes) live, was 0 blocks (0 bytes)"; empty when equal.
std::string DescribePoolDifference(const PoolSnapshot& before, const PoolSnapshot& after);
// One line per tag with live blocks; empty when nothing is allocated.
std::string PoolLeakReport();
// Allocations the process's memory refused (a failure rule's are not counted): the driver then
// works on with less, losing what needed the block, and a program says what ran out.
uint64_t PoolAllocationsRefused();

// Which allocations fail: those with Tag (0: any tag), after Skip matching
// allocations have succeeded, for Count allocations.
struct PoolFailureRule {
    ULONG Tag = 0;
    uint64_t Skip = 0;
    uint64_t Count = UINT64_MAX;

    static PoolFailureRule Nth(uint64_t n) { return {0, n - 1, 1}; } // n counts from 1
    static PoolFailureRule EveryOfTag(ULONG tag) { return {tag, 0, UINT64_MAX}; }
};

// Installs a failure rule for its lifetime (the previous one returns after).
class ScopedPoolFailure {
public:
    explicit ScopedPoolFailure(PoolFailureRule rule);
    ~ScopedPoolFailure();
    ScopedPoolFailure(const ScopedPoolFailure&) = delete;
    ScopedPoolFailure& operator=(const ScopedPoolFailure&) = delete;

    // Allocations this rule has failed so far.
    uint64_t Failures() const;

private:
    struct Saved {
        bool Active;
        PoolFailureRule Rule;
        uint64_t Seen;
        uint64_t Failed;
    } previous_;
};

} // namespace Platform::Kernel
