// The MIDI vocabulary of the driver: the 4-byte USB-MIDI event packet, the
// 4-byte MidiEvent record the engine passes around (a code index number and up
// to three MIDI bytes), and the lookups by status byte and by kind.
#pragma once

#include <array>
#include <cstdint>

// Kinds of a MidiEvent. 0 to 15 are the USB-MIDI code index numbers (CIN);
// the raw kinds exist on the input side only and carry 1 to 3 MIDI bytes that
// still have to be parsed into messages.
namespace MidiKind {
constexpr uint8_t Reserved0 = 0x0;
constexpr uint8_t Reserved1 = 0x1;
constexpr uint8_t SystemCommon2 = 0x2;     // F1, F3
constexpr uint8_t SystemCommon3 = 0x3;     // F2
constexpr uint8_t SysExContinue = 0x4;     // SysEx starts or continues, 3 bytes
constexpr uint8_t SysExEnd1 = 0x5;         // F6, F7 alone, or SysEx ends with 1 byte
constexpr uint8_t SysExEnd2 = 0x6;
constexpr uint8_t SysExEnd3 = 0x7;
constexpr uint8_t NoteOff = 0x8;
constexpr uint8_t NoteOn = 0x9;
constexpr uint8_t PolyPressure = 0xA;
constexpr uint8_t ControlChange = 0xB;
constexpr uint8_t ProgramChange = 0xC;
constexpr uint8_t ChannelPressure = 0xD;
constexpr uint8_t PitchBend = 0xE;
constexpr uint8_t SingleByte = 0xF;        // real-time, or a data byte on its own
constexpr uint8_t Raw1 = 0x89;
constexpr uint8_t Raw2 = 0x8A;
constexpr uint8_t Raw3 = 0x8B;
constexpr uint8_t None = 0xFF;
} // namespace MidiKind

// The record exchanged between the USB device core and the MIDI engine.
struct MidiEvent {
    uint8_t Kind = MidiKind::None;
    std::array<uint8_t, 3> Bytes{};

    friend bool operator==(const MidiEvent&, const MidiEvent&) = default;
};
static_assert(sizeof(MidiEvent) == 4);

// Total length of the message the status byte starts; 0 for data bytes, SysEx
// start and undefined status bytes.
uint8_t MidiStatusLength(uint8_t status);

// Code index number of a complete message with this status byte; MidiKind::None
// when there is none (data bytes, F0, F4, F5, F9, FD).
uint8_t MidiStatusCategory(uint8_t status);

// MIDI bytes carried by an event of this kind (0 to 3).
uint8_t UsbMidiPacketLength(uint8_t kind);

// One USB-MIDI event packet as it travels on the bulk endpoints: cable number
// in the high nibble of byte 0, code index number in the low nibble, then three
// MIDI bytes padded with zeros.
using UsbMidiPacket = std::array<uint8_t, 4>;

constexpr UsbMidiPacket MakeUsbMidiPacket(uint8_t cable, const MidiEvent& event)
{
    return {static_cast<uint8_t>((cable << 4) | (event.Kind & 0x0F)), event.Bytes[0], event.Bytes[1],
            event.Bytes[2]};
}

constexpr uint8_t UsbMidiPacketCable(const UsbMidiPacket& packet) { return packet[0] >> 4; }

constexpr MidiEvent UsbMidiPacketEvent(const UsbMidiPacket& packet)
{
    return MidiEvent{static_cast<uint8_t>(packet[0] & 0x0F), {packet[1], packet[2], packet[3]}};
}
