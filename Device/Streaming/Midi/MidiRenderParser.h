// Parses the MIDI byte stream of a render client into queued messages: running
// status, single stray data bytes, and SysEx messages that stay in the client's
// buffers (the event records where they lie instead of copying them).
#pragma once

#include "Device/Streaming/Midi/MidiEventPools.h"

enum class ParseResult : int {
    Complete = 0,  // the event holds a whole message (or a SysEx that has ended)
    NeedMore = 1,  // out of bytes, or stopped before a real-time byte (pos on it)
    Error = -1,    // a status byte interrupted the message (pos on it)
    NoMemory = -2, // a chunk record could not be allocated
};

// Continues the event with bytes[pos...]. spare is a chunk record the parse may
// take (it is set to null when taken); without one a record comes from pools.
ParseResult ParseMessage(MidiQueueEvent& event, const uint8_t* bytes, uint64_t length, uint64_t& pos,
                         RenderParseState& state, SysExChunk*& spare, MidiEventPools& pools);

// The SysEx part of ParseMessage: opens the message at 0xF0, or continues it in
// another buffer, and scans to its end.
ParseResult ParseSysEx(MidiQueueEvent& event, const uint8_t* bytes, uint64_t length, uint64_t& pos,
                       SysExChunk*& spare, MidiEventPools& pools);
