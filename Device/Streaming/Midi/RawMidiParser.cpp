#include "Device/Streaming/Midi/RawMidiParser.h"

#include "Device/Streaming/Midi/MidiCaptureClient.h"
#include "Device/Streaming/Midi/MidiEvent.h"

void RawMidiParser::Deliver(int64_t timestamp, const uint8_t* bytes, uint32_t length, bool complete)
{
    if (Client)
        Client->DeliverMessage(timestamp, bytes, length, complete);
}

void RawMidiParser::Start(int64_t timestamp, const uint8_t* at, uint32_t& pending)
{
    const uint8_t b = *at;
    if (b <= 0xEF) {
        RunningStatus = b;
    } else {
        RunningStatus = 0;
        if (b == 0xF0) {
            State = ParserState::InSysEx;
            pending = 1; // the F0 is the first byte of the message
            return;
        }
    }
    const uint8_t length = MidiStatusLength(b);
    if (length == 1) {
        Deliver(timestamp, at, 1, true);
    } else if (length == 0) {
        // F4 and F5 are undefined and start no message of a known length:
        // dropped on their own, so a message never collects more than 3 bytes.
    } else {
        State = ParserState::Collecting;
        Message[0] = b;
        Count = 1;
    }
}

void RawMidiParser::Parse(int64_t timestamp, const uint8_t* bytes, uint32_t n)
{
    // SysEx bytes of this input not delivered yet: always the `pending` bytes
    // just before the one being looked at.
    uint32_t pending = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t b = bytes[i];
        if (b >= 0xF8) {
            // Real time goes out on its own; a SysEx message carries on after it.
            if (pending) {
                Deliver(timestamp, bytes + i - pending, pending, false);
                pending = 0;
            }
            Deliver(timestamp, bytes + i, 1, true);
            continue;
        }
        switch (State) {
        case ParserState::Idle:
            if (b < 0x80) {
                if (!RunningStatus)
                    break; // a stray data byte
                Message[0] = RunningStatus;
                Message[1] = b;
                Count = 2;
                State = ParserState::Collecting;
                if (Count == MidiStatusLength(Message[0])) {
                    Deliver(timestamp, Message.data(), Count, true);
                    Count = 0;
                    State = ParserState::Idle;
                }
            } else {
                Start(timestamp, bytes + i, pending);
            }
            break;
        case ParserState::Collecting:
            if (b >= 0x80) {
                // A status byte interrupts the unfinished message, which is
                // dropped; the status byte starts the next one.
                Count = 0;
                State = ParserState::Idle;
                Start(timestamp, bytes + i, pending);
                break;
            }
            Message[Count++] = b;
            if (Count == MidiStatusLength(Message[0])) {
                Deliver(timestamp, Message.data(), Count, true);
                Count = 0;
                State = ParserState::Idle;
            }
            break;
        case ParserState::InSysEx:
            if (b == 0xF7) {
                Deliver(timestamp, bytes + i - pending, pending + 1, false);
                pending = 0;
                State = ParserState::Idle;
            } else if (b >= 0x80) {
                // Another status byte ends the message for the reader with an
                // F7 of our own and, as in MIDI 1.0, starts its own message
                // (a new SysEx when it is F0), so that neither it nor the
                // running-status messages after it are lost.
                static constexpr uint8_t kEnd = 0xF7;
                if (pending)
                    Deliver(timestamp, bytes + i - pending, pending, false);
                Deliver(timestamp, &kEnd, 1, false);
                pending = 0;
                State = ParserState::Idle;
                Start(timestamp, bytes + i, pending);
            } else {
                ++pending;
            }
            break;
        }
    }
    if (pending)
        Deliver(timestamp, bytes + n - pending, pending, false);
}
