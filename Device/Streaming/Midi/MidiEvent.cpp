#include "Device/Streaming/Midi/MidiEvent.h"

namespace {

// Every status byte range once: the length of the message it starts and the
// code index number a complete message of it travels under.
struct StatusRow {
    uint8_t First;
    uint8_t Last;
    uint8_t Length;
    uint8_t Kind;
};

constexpr StatusRow kStatusRows[] = {
    {0x00, 0x7F, 0, MidiKind::None},            // data bytes
    {0x80, 0x8F, 3, MidiKind::NoteOff},
    {0x90, 0x9F, 3, MidiKind::NoteOn},
    {0xA0, 0xAF, 3, MidiKind::PolyPressure},
    {0xB0, 0xBF, 3, MidiKind::ControlChange},
    {0xC0, 0xCF, 2, MidiKind::ProgramChange},
    {0xD0, 0xDF, 2, MidiKind::ChannelPressure},
    {0xE0, 0xEF, 3, MidiKind::PitchBend},
    {0xF0, 0xF0, 0, MidiKind::None},            // SysEx start: no fixed length
    {0xF1, 0xF1, 2, MidiKind::SystemCommon2},   // time code quarter frame
    {0xF2, 0xF2, 3, MidiKind::SystemCommon3},   // song position
    {0xF3, 0xF3, 2, MidiKind::SystemCommon2},   // song select
    {0xF4, 0xF5, 0, MidiKind::None},            // undefined
    {0xF6, 0xF7, 1, MidiKind::SysExEnd1},       // tune request, end of SysEx
    {0xF8, 0xF8, 1, MidiKind::SingleByte},      // clock
    {0xF9, 0xF9, 0, MidiKind::None},            // undefined
    {0xFA, 0xFC, 1, MidiKind::SingleByte},      // start, continue, stop
    {0xFD, 0xFD, 0, MidiKind::None},            // undefined
    {0xFE, 0xFF, 1, MidiKind::SingleByte},      // active sensing, reset
};

// MIDI bytes per code index number 0 to 15.
constexpr uint8_t kCinByteCount[16] = {0, 0, 2, 3, 3, 1, 2, 3, 3, 3, 3, 3, 2, 2, 3, 1};

struct Tables {
    uint8_t Length[256]{};
    uint8_t Kind[256]{};
    uint8_t PacketLength[256]{};
};

constexpr Tables BuildTables()
{
    Tables t{};
    for (const StatusRow& row : kStatusRows) {
        for (unsigned b = row.First; b <= row.Last; ++b) {
            t.Length[b] = row.Length;
            t.Kind[b] = row.Kind;
        }
    }
    for (unsigned kind = 0; kind < 256; ++kind) {
        if (kind < 16)
            t.PacketLength[kind] = kCinByteCount[kind];
        else if (kind == MidiKind::None)
            t.PacketLength[kind] = 0;
        else if (kind & 0x80)
            t.PacketLength[kind] = kind & 0x03;   // raw input kinds carry their count
        else
            t.PacketLength[kind] = 0;
    }
    return t;
}

constexpr Tables kTables = BuildTables();

static_assert(kTables.Length[0xF7] == 1 && kTables.Kind[0xF7] == MidiKind::SysExEnd1);
static_assert(kTables.PacketLength[MidiKind::Raw2] == 2 && kTables.PacketLength[0x92] == 2);

} // namespace

uint8_t MidiStatusLength(uint8_t status) { return kTables.Length[status]; }

uint8_t MidiStatusCategory(uint8_t status) { return kTables.Kind[status]; }

uint8_t UsbMidiPacketLength(uint8_t kind) { return kTables.PacketLength[kind]; }
