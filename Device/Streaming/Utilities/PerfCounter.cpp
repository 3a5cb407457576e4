#include "Device/Streaming/Utilities/PerfCounter.h"

#include "Platform/Kernel/Time.h"

namespace {

// counter * scale / frequency, split at bit 32: the high half is divided
// first and its remainder carried into the low half. The low sum is formed
// in 128 bits, so frequencies of any size cannot overflow it.
uint64_t Scale(uint64_t frequency, uint64_t counter, uint64_t scale)
{
    const uint64_t high = (counter >> 32) * scale;
    const unsigned __int128 low =
        (static_cast<unsigned __int128>(high % frequency) << 32) + static_cast<unsigned __int128>(counter & 0xFFFFFFFFu) * scale;
    return ((high / frequency) << 32) + static_cast<uint64_t>(low / frequency);
}

} // namespace

uint64_t PerfCounterTo100ns(uint64_t frequency, uint64_t counter)
{
    return Scale(frequency, counter, 10'000'000);
}

uint64_t PerfCounterToNs(uint64_t frequency, uint64_t counter)
{
    return Scale(frequency, counter, 1'000'000'000);
}

int64_t PerfCounterNow100ns()
{
    LARGE_INTEGER frequency;
    const LARGE_INTEGER counter = KeQueryPerformanceCounter(&frequency);
    return static_cast<int64_t>(PerfCounterTo100ns(frequency.QuadPart, counter.QuadPart));
}
