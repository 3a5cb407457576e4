// The sample clock of a simulated audio device: the nominal rate off by a
// drift in parts per million, counted out in whole samples per bus interval
// (1-ms frame or 125-us microframe) with exact integer arithmetic, so the
// long-run average is exact and a run is the same every time.
#pragma once

#include <cstdint>

namespace UsbSim {

class DeviceSampleClock {
public:
    DeviceSampleClock(uint32_t rate = 48000, int32_t driftPpm = 0, uint32_t intervalsPerSecond = 1000);

    // Restarts counting (the fraction carried between intervals is dropped).
    void Set(uint32_t rate, int32_t driftPpm, uint32_t intervalsPerSecond);
    void SetRate(uint32_t rate) { Set(rate, driftPpm_, intervalsPerSecond_); }
    void SetDrift(int32_t driftPpm) { Set(rate_, driftPpm, intervalsPerSecond_); }

    // Samples the clock produces in the next interval.
    uint32_t Next();
    // Lets intervals go by uncounted: afterwards Next() answers as though it
    // had been called that many times.
    void Skip(uint64_t intervals);

    uint32_t Rate() const { return rate_; }
    int32_t DriftPpm() const { return driftPpm_; }
    // The true rate times 1e6 (samples per second, in millionths).
    uint64_t MicroRate() const { return perSecond_; }

    // Feedback values an asynchronous sink reports: samples per frame in
    // 10.14 fixed point (full speed, 3 bytes) and samples per microframe in
    // 16.16 (high speed, 4 bytes).
    uint32_t Feedback10_14() const;
    uint32_t Feedback16_16() const;

private:
    uint32_t rate_ = 0;
    int32_t driftPpm_ = 0;
    uint32_t intervalsPerSecond_ = 1000;
    uint64_t perSecond_ = 0;   // rate x (1e6 + drift): samples per second x 1e6
    uint64_t accumulator_ = 0; // millionths of samples not yet handed out
};

} // namespace UsbSim
