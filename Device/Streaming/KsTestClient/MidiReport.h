// What the kernel-streaming test client says of the notes it sent through the
// MIDI filter and the device's MIDI thru: each message that came back, with
// how long after it was sent, whether every note came back in its place and
// unchanged, and a verdict. A note altered, missing, out of order or never
// sent is named.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct SentNote {
    std::vector<uint8_t> Bytes;
    uint32_t DelayMs = 0; // what the note was sent with: played that long after the driver took it
    std::chrono::nanoseconds At{};
};

struct ReceivedMessage {
    std::vector<uint8_t> Bytes;
    uint32_t DeltaMs = 0; // as the capture pin stamped it
    std::chrono::nanoseconds At{};
};

struct MidiReport {
    std::string Text;   // lines for people, each ending in a line feed; the last is the verdict
    bool Exact = false; // every note came back once, in order and unchanged
};

MidiReport DescribeMidi(const std::vector<SentNote>& sent, const std::vector<ReceivedMessage>& received);
