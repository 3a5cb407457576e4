// Conversion of performance-counter readings to 100-ns and 1-ns units, exact
// (rounded down) for any counter, without the overflow of counter * 10^7.
#pragma once

#include <cstdint>

// frequency: counts per second, not 0.
uint64_t PerfCounterTo100ns(uint64_t frequency, uint64_t counter);
uint64_t PerfCounterToNs(uint64_t frequency, uint64_t counter);

// The performance counter now, in 100-ns units.
int64_t PerfCounterNow100ns();
