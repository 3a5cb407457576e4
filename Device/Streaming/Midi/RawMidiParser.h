// Turns MIDI bytes that arrive unparsed from the device (input events of the
// raw kinds) into messages and SysEx pieces for a capture client. Messages and
// SysEx data may span any number of input events.
#pragma once

#include "Platform/Base/BaseTypes.h"

#include <array>
#include <cstdint>

class MidiCaptureClient;

class RawMidiParser {
public:
    enum class ParserState : uint32_t { Idle = 0, Collecting = 1, InSysEx = 2 };

    explicit RawMidiParser(MidiCaptureClient* client) : Client(client) {}

    // Every message or SysEx piece found goes to the client's DeliverMessage
    // with this time stamp.
    void Parse(int64_t timestamp, const uint8_t* bytes, uint32_t n);

    uint8_t Count = 0; // bytes held in Message, never more than 3
    std::array<uint8_t, 3> Message{};
    ParserState State = ParserState::Idle;
    uint8_t RunningStatus = 0; // last channel status; 0 when none

private:
    void Deliver(int64_t timestamp, const uint8_t* bytes, uint32_t length, bool complete);
    // A status byte seen while idle (or that ended an unfinished message).
    void Start(int64_t timestamp, const uint8_t* at, uint32_t& pending);

    MidiCaptureClient* Client;
};
