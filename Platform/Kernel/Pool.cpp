/*
 * Serves pool blocks from the C heap, each behind a header that records its size and tag, and
 * keeps live totals per tag. An allocation first consults the failure rule, then takes memory,
 * then enters the totals; a free validates the header before it takes the block out of them.
 * Totals, rule and refusal count share one process-wide state under one mutex, which is not held
 * while heap memory for a block is obtained or cleared. Snapshots and reports read the same
 * totals, and ScopedPoolFailure swaps the rule in and out.
 */
#include "Platform/Kernel/Pool.h"

#include "Platform/Kernel/BugCheck.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

namespace {

constexpr uint64_t LiveMagic = 0x4C4F4F504B5A5131ull; // marks a live block header
constexpr uint64_t FreedMagic = 0x44454552464B5A51ull;
constexpr size_t Alignment = 16;

// Sits directly in front of the block handed out, so Free finds it by stepping back one header.
// Its size must stay a multiple of 16, or the caller's block would lose its alignment.
struct alignas(Alignment) BlockHeader {
    uint64_t Magic;
    uint64_t Size;
    ULONG Tag;
};
static_assert(sizeof(BlockHeader) % Alignment == 0);

struct Usage {
    uint64_t Blocks = 0;
    uint64_t Bytes = 0;
};

// Every member below the mutex is read and written with it held.
struct PoolState {
    std::mutex Mutex;
    std::map<ULONG, Usage> ByTag;
    bool RuleActive = false;
    Platform::Kernel::PoolFailureRule Rule;
    uint64_t RuleSeen = 0;   // matching allocations seen under the rule
    uint64_t RuleFailed = 0; // of which failed
    uint64_t Refused = 0;    // allocations the process's memory refused
};

PoolState& State()
{
    static PoolState* state = new PoolState; // never destroyed: blocks may be freed at exit
    return *state;
}

// Decides under the pool lock whether this allocation is one the rule fails.
bool ShouldFail(PoolState& s, ULONG tag)
{
    if (!s.RuleActive || (s.Rule.Tag != 0 && s.Rule.Tag != tag))
        return false;
    // Only allocations that match the rule's tag advance the index, so Skip and Count are
    // positions among those alone.
    const uint64_t index = s.RuleSeen++;
    // With Skip 2 and Count 1, indexes 0 and 1 pass, index 2 fails (2 - 2 is below 1) and index 3
    // passes again. Subtracting Skip, rather than adding it to Count, avoids overflow when Count
    // is UINT64_MAX.
    if (index < s.Rule.Skip || index - s.Rule.Skip >= s.Rule.Count)
        return false;
    ++s.RuleFailed;
    return true;
}

// Returns null both for a failure by rule and for a real lack of memory; only the latter adds to
// Refused.
PVOID Allocate(SIZE_T bytes, ULONG tag, bool zero)
{
    PoolState& s = State();
    {
        std::lock_guard guard(s.Mutex);
        if (ShouldFail(s, tag))
            return nullptr;
    }
    // The payload is rounded up to whole 16-byte units, so the total is a multiple of the
    // alignment: 20 bytes take 32 after the header. A request for 0 bytes still gets a header and
    // a non-null block.
    void* raw = std::aligned_alloc(Alignment, sizeof(BlockHeader) + ((bytes + Alignment - 1) / Alignment) * Alignment);
    if (!raw) {
        std::lock_guard guard(s.Mutex);
        ++s.Refused;
        return nullptr;
    }
    // The header keeps the requested size, not the rounded one, so that Free subtracts exactly
    // what is added to the tag's bytes below.
    auto* header = new (raw) BlockHeader{LiveMagic, bytes, tag};
    auto* block = reinterpret_cast<unsigned char*>(header + 1);
    if (zero)
        std::memset(block, 0, bytes);
    std::lock_guard guard(s.Mutex);
    // A tag's first block makes its count, which may find no memory either: the allocation
    // fails as a pool out of memory does (callers run at DISPATCH_LEVEL and cannot take an
    // exception). A count stays once made, so a tag's later blocks take nothing more.
    Usage* usage = nullptr;
    try {
        usage = &s.ByTag[tag];
    } catch (const std::bad_alloc&) {
        ++s.Refused;
        std::free(raw);
        return nullptr;
    }
    ++usage->Blocks;
    usage->Bytes += bytes;
    return block;
}

// Unlike free() in C, a null block is a bug check. The tag is compared only for ExFreePoolWithTag;
// ExFreePool accepts a block of whatever tag.
void Free(PVOID block, bool checkTag, ULONG tag)
{
    if (!block)
        Platform::Kernel::BugCheck("ExFreePool of a null pointer");
    auto* header = reinterpret_cast<BlockHeader*>(block) - 1;
    if (header->Magic == FreedMagic)
        Platform::Kernel::BugCheck("pool block %p freed twice (tag %s)", block, Platform::Kernel::PoolTagText(header->Tag).c_str());
    if (header->Magic != LiveMagic)
        Platform::Kernel::BugCheck("ExFreePool of %p, which is not a pool block", block);
    if (checkTag && header->Tag != tag)
        Platform::Kernel::BugCheck("ExFreePoolWithTag of a %s block with tag %s", Platform::Kernel::PoolTagText(header->Tag).c_str(),
                                   Platform::Kernel::PoolTagText(tag).c_str());
    {
        PoolState& s = State();
        std::lock_guard guard(s.Mutex);
        // The tag comes from the header, so the entry already exists from the allocation and the
        // lookup inserts nothing.
        Usage& usage = s.ByTag[header->Tag];
        --usage.Blocks;
        usage.Bytes -= header->Size;
    }
    header->Magic = FreedMagic;
    std::free(header);
}

} // namespace

PVOID ExAllocatePoolWithTag(POOL_TYPE, SIZE_T numberOfBytes, ULONG tag)
{
    return Allocate(numberOfBytes, tag, false);
}

PVOID ExAllocatePool(POOL_TYPE poolType, SIZE_T numberOfBytes)
{
    return ExAllocatePoolWithTag(poolType, numberOfBytes, PoolTag("None"));
}

PVOID ExAllocatePool2(POOL_FLAGS flags, SIZE_T numberOfBytes, ULONG tag)
{
    // Only the uninitialised flag has an effect; paged and non-paged requests are served alike.
    return Allocate(numberOfBytes, tag, (flags & POOL_FLAG_UNINITIALIZED) == 0);
}

void ExFreePoolWithTag(PVOID block, ULONG tag)
{
    Free(block, true, tag);
}

void ExFreePool(PVOID block)
{
    Free(block, false, 0);
}

namespace Platform::Kernel {

std::string PoolTagText(ULONG tag)
{
    std::string text;
    for (int i = 0; i < 4; ++i) {
        // Takes the lowest byte first, the order in which PoolTag packs the characters. Bytes
        // outside printable ASCII become escapes, so 0x0A reads \x0A.
        const auto c = static_cast<unsigned char>(tag >> (8 * i));
        if (c >= 0x20 && c < 0x7F) {
            text += static_cast<char>(c);
        } else {
            static const char hex[] = "0123456789ABCDEF";
            text += "\\x";
            text += hex[c >> 4];
            text += hex[c & 15];
        }
    }
    return text;
}

PoolSnapshot TakePoolSnapshot()
{
    PoolState& s = State();
    std::lock_guard guard(s.Mutex);
    PoolSnapshot snapshot;
    // The map keeps the tags in order. Entries stay after their last block is freed, hence the
    // test for zero.
    for (const auto& [tag, usage] : s.ByTag)
        if (usage.Blocks != 0)
            snapshot.push_back({tag, usage.Blocks, usage.Bytes});
    return snapshot;
}

uint64_t PoolAllocationsRefused()
{
    PoolState& s = State();
    std::lock_guard guard(s.Mutex);
    return s.Refused;
}

PoolTagUsage PoolUsage(ULONG tag)
{
    PoolState& s = State();
    std::lock_guard guard(s.Mutex);
    // Uses find because indexing would add an entry for a tag that was merely asked about.
    auto it = s.ByTag.find(tag);
    return it == s.ByTag.end() ? PoolTagUsage{tag, 0, 0} : PoolTagUsage{tag, it->second.Blocks, it->second.Bytes};
}

namespace {

std::string UsageText(uint64_t blocks, uint64_t bytes)
{
    return std::to_string(blocks) + (blocks == 1 ? " block (" : " blocks (") + std::to_string(bytes) + " bytes)";
}

} // namespace

std::string DescribePoolDifference(const PoolSnapshot& before, const PoolSnapshot& after)
{
    // A tag found in only one snapshot leaves the other half of its pair zeroed, which then prints
    // as 0 blocks (0 bytes).
    std::map<ULONG, std::pair<PoolTagUsage, PoolTagUsage>> merged;
    for (const auto& u : before)
        merged[u.Tag].first = u;
    for (const auto& u : after)
        merged[u.Tag].second = u;
    std::string text;
    for (const auto& [tag, pair] : merged) {
        const auto& [was, now] = pair;
        // Bytes count too: one 32-byte block replaced by one 64-byte block is a difference.
        if (was.Blocks == now.Blocks && was.Bytes == now.Bytes)
            continue;
        text += PoolTagText(tag) + ": " + UsageText(now.Blocks, now.Bytes) + " live, was " +
                UsageText(was.Blocks, was.Bytes) + "\n";
    }
    return text;
}

std::string PoolLeakReport()
{
    std::string text;
    for (const auto& u : TakePoolSnapshot())
        text += PoolTagText(u.Tag) + ": " + UsageText(u.Blocks, u.Bytes) + " live\n";
    return text;
}

ScopedPoolFailure::ScopedPoolFailure(PoolFailureRule rule)
{
    PoolState& s = State();
    std::lock_guard guard(s.Mutex);
    // Saves the counters along with the rule, so an outer rule resumes where it stood. Nested
    // objects must therefore end in reverse order of creation. The rule applies to allocations of
    // all threads.
    previous_ = {s.RuleActive, s.Rule, s.RuleSeen, s.RuleFailed};
    s.RuleActive = true;
    s.Rule = rule;
    s.RuleSeen = 0;
    s.RuleFailed = 0;
}

ScopedPoolFailure::~ScopedPoolFailure()
{
    PoolState& s = State();
    std::lock_guard guard(s.Mutex);
    s.RuleActive = previous_.Active;
    s.Rule = previous_.Rule;
    s.RuleSeen = previous_.Seen;
    s.RuleFailed = previous_.Failed;
}

uint64_t ScopedPoolFailure::Failures() const
{
    PoolState& s = State();
    std::lock_guard guard(s.Mutex);
    // The counter belongs to the rule in force, so read it while this object is the innermost one.
    return s.RuleFailed;
}

} // namespace Platform::Kernel
