// A measuring aid for the real-time path: points along the chain from the
// simulated USB frame to the host's buffer switch are stamped with the clock
// into a ring made before streaming starts, and read after the run. Off by
// default, when a mark costs one relaxed atomic load; a measuring run turns
// it on before it streams. Marks never allocate, lock or log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Platform::LatencyTrace {

enum class Point : uint8_t {
    TimerExpired,   // a kernel timer's expiry runs on the clock's timer thread; value: its due time (ns)
    FrameDpcStart,  // the host controller's frame DPC begins; value: the start of the frame it handles (ns)
    FrameDpcEnd,    // the frame DPC has reported its completions
    EventSet,       // a kernel event was set; value: the event's address
    WaitWoken,      // a kernel wait returned satisfied; value: the object that satisfied it
    HostSwitch,     // the host's buffer-switch callback is about to be called; value: the half's index
    SwitchDone,     // the buffer-switch thread has answered the driver for the half
};

struct Record {
    int64_t timeNs;
    int64_t value;
    uint32_t thread;
    Point point;
};

// Makes a ring of at least `capacity` records (or reuses one that long) and
// starts marking afresh; the oldest records are overwritten once it is full.
void Enable(size_t capacity);
bool Enabled();
void MarkSlow(Point point, int64_t value);
inline void Mark(Point point, int64_t value = 0)
{
    if (Enabled())
        MarkSlow(point, value);
}
// Stops marking and returns the records in the order they were taken.
std::vector<Record> Take();

} // namespace Platform::LatencyTrace
