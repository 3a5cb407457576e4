// The memory that frames still on their way may hold together in one
// process, and each program's part of it. A frame's buffer grows with the
// bytes that arrive; past its first few kilobytes, which every frame may
// take, the growth is taken from here, and a frame that would pass either
// bound waits, within its own time limit, for the frames before it to
// finish. Many connections that each send a large frame slowly then hold
// only the bound, not a large frame each.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

namespace Platform::DriverService {

class FrameMemory {
public:
    FrameMemory(size_t total, size_t perProgram) : total_(total), perProgram_(perProgram) {}

    // Takes `bytes` more for a frame of `program` arriving on `socket`,
    // waiting while they do not fit: true once they do; false when they
    // never can, the deadline (CLOCK_MONOTONIC ms, < 0: none) passes first
    // or nothing more can come on the socket (its peer gone, or shut down
    // here; seen within 100 ms, at once after WakeAll).
    bool Take(int64_t program, size_t bytes, int socket, int64_t deadlineMs);
    void Give(int64_t program, size_t bytes);
    // Wakes every frame that waits to look at its socket again: the caller
    // has shut sockets down.
    void WakeAll();
    size_t Held();

private:
    std::mutex lock_;
    std::condition_variable freed_;
    const size_t total_;
    const size_t perProgram_;
    size_t held_ = 0;
    std::map<int64_t, size_t> byProgram_;
};

} // namespace Platform::DriverService
