// Reads a latency trace of a streaming run (Platform/Clock/LatencyTrace) and
// splits each buffer switch's delay into the hops of the chain that led to
// it: the USB frame's end to the host controller's frame DPC, the DPC to the
// setting of the half's event, the event to the buffer-switch thread's wake,
// the wake to the host's callback, and the callback with the driver's answer.
// The report says which hop is late when a switch is.
#pragma once

#include <string>
#include <vector>

#include "Platform/Clock/LatencyTrace.h"

namespace Quavix::Host {

struct SwitchHops {
    double frameToTimerUs = 0;  // the frame's end to the frame timer's expiry on the clock's thread
    double frameToDpcUs = 0;    // the frame's end to its DPC
    double dpcToEventUs = 0;    // the DPC's start to the half's event
    double eventToWakeUs = 0;   // the event to the buffer-switch thread's wake
    double wakeToSwitchUs = 0;  // the wake to the host's callback
    double switchToDoneUs = 0;  // the callback and the answer to the driver
    double totalUs = 0;         // the frame's end to the host's callback
    bool eventOutsideDpc = false;
};

// One entry per host callback that the trace follows back to a frame.
std::vector<SwitchHops> FollowSwitches(const std::vector<Platform::LatencyTrace::Record>& records);

// Percentiles of each hop and, for the switches later than `lateUs` after
// their frame, which hop took the most, with the worst few in full.
std::string DescribeSwitchChain(const std::vector<SwitchHops>& hops, double lateUs);

} // namespace Quavix::Host
