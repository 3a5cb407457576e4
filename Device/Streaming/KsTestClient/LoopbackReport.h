// What the kernel-streaming test client says of a loopback recording: the
// frames of the played signal that came back unchanged (however many places
// the recording parted from it, not only up to the first), each place where
// frames were lost, repeated or replaced (a dropout), and a plain verdict.
// The recording judge finds them on its own, from the samples alone.
#pragma once

#include <cstdint>
#include <span>
#include <string>

struct LoopbackReport {
    std::string Text; // lines for people, each ending in a line feed; the last is the verdict
    bool Exact = false; // every frame came back once and unchanged
};

// `played`: `lead` frames of silence, then the signal; `recorded`: what the
// input heard from the start of the capture. Samples are 24-bit values
// left-justified in 32 bits.
LoopbackReport DescribeLoopback(std::span<const int32_t> played, uint64_t lead, std::span<const int32_t> recorded,
                                double rate);
