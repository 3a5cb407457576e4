// The driver loaded in this process on the simulated ZQ5100, in real time,
// with a registry of its own in memory: what the driver service loads, and
// what a program that speaks to the driver only through device files (the
// control tool without the service, the fuzzer) runs against.
#pragma once

#include <memory>

#include "Platform/Base/BaseTypes.h"

class InProcessDriver {
public:
    // `loopback`: the device plays its render data back on capture and its
    // MIDI output back on its MIDI input (as cables from outputs to inputs
    // would), so a round trip can be checked; otherwise its capture carries
    // the generator's counters.
    explicit InProcessDriver(bool loopback = false);
    ~InProcessDriver();
    InProcessDriver(const InProcessDriver&) = delete;
    InProcessDriver& operator=(const InProcessDriver&) = delete;

    // Loads the driver and plugs the device in; the first failure's status.
    NTSTATUS Start();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};
