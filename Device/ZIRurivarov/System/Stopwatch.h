// A stopwatch in microseconds on the high-resolution performance counter, for measuring how
// long a piece of user-interface work takes. A plain value; readings are relative to the
// process's first reading.
#pragma once

#include <cstdint>

namespace HY {

class Stopwatch {
public:
    Stopwatch() = default;

    // Microseconds since the first call in the process.
    static int64_t Now();
    // Converts a counter reading to microseconds without forming counter x 10^6, which would
    // leave the 64-bit range after a few hours of a nanosecond counter.
    static int64_t CountsToMicroseconds(int64_t counts, int64_t frequency);

    int64_t Start();
    int64_t Stop();
    // While running: now - start; otherwise stop - start (0 for a stopwatch never started).
    int64_t GetElapsed() const;

private:
    int64_t start_ = 0;
    int64_t stop_ = 0;
    bool running_ = false;
};

} // namespace HY
