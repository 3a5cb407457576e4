/*
 * Checks the MIDI byte helpers on their own: the length and category looked up for a status byte,
 * the byte count of an event kind, and the packing of an event into a USB-MIDI packet and back.
 */
#include "Device/Streaming/Midi/MidiEvent.h"

#include <gtest/gtest.h>

// The lookups against the USB-MIDI event packet table, range by range.
TEST(MidiEventTests, StatusLookupsFollowTheMessageTable)
{
    struct Row {
        unsigned First, Last;
        uint8_t Length, Kind;
    };
    const Row rows[] = {
        {0x00, 0x7F, 0, 0xFF}, {0x80, 0x8F, 3, 8},    {0x90, 0x9F, 3, 9},    {0xA0, 0xAF, 3, 10},
        {0xB0, 0xBF, 3, 11},   {0xC0, 0xCF, 2, 12},   {0xD0, 0xDF, 2, 13},   {0xE0, 0xEF, 3, 14},
        {0xF0, 0xF0, 0, 0xFF}, {0xF1, 0xF1, 2, 2},    {0xF2, 0xF2, 3, 3},    {0xF3, 0xF3, 2, 2},
        {0xF4, 0xF5, 0, 0xFF}, {0xF6, 0xF7, 1, 5},    {0xF8, 0xF8, 1, 15},   {0xF9, 0xF9, 0, 0xFF},
        {0xFA, 0xFC, 1, 15},   {0xFD, 0xFD, 0, 0xFF}, {0xFE, 0xFF, 1, 15},
    };
    unsigned covered = 0;
    for (const Row& row : rows) {
        // The counter is wider than a byte because the last range ends at 0xFF, where a uint8_t
        // would wrap to 0 and loop forever.
        for (unsigned b = row.First; b <= row.Last; ++b, ++covered) {
            EXPECT_EQ(MidiStatusLength(static_cast<uint8_t>(b)), row.Length) << std::hex << b;
            EXPECT_EQ(MidiStatusCategory(static_cast<uint8_t>(b)), row.Kind) << std::hex << b;
        }
    }
    // The rows do not overlap, so a total of 256 shows that no byte value was left out.
    EXPECT_EQ(covered, 256u);
}

TEST(MidiEventTests, PacketLengthByKind)
{
    const uint8_t expected[16] = {0, 0, 2, 3, 3, 1, 2, 3, 3, 3, 3, 3, 2, 2, 3, 1};
    for (unsigned kind = 0; kind < 16; ++kind)
        EXPECT_EQ(UsbMidiPacketLength(static_cast<uint8_t>(kind)), expected[kind]) << kind;
    EXPECT_EQ(UsbMidiPacketLength(0xFF), 0);
    EXPECT_EQ(UsbMidiPacketLength(MidiKind::Raw1), 1);
    EXPECT_EQ(UsbMidiPacketLength(MidiKind::Raw2), 2);
    EXPECT_EQ(UsbMidiPacketLength(MidiKind::Raw3), 3);
    EXPECT_EQ(UsbMidiPacketLength(0x91), 1);
    EXPECT_EQ(UsbMidiPacketLength(0x92), 2);
    EXPECT_EQ(UsbMidiPacketLength(0x88), 0);
    EXPECT_EQ(UsbMidiPacketLength(0x10), 0);
    EXPECT_EQ(UsbMidiPacketLength(0x7F), 0);
}

TEST(MidiEventTests, PacketCarriesCableAndCodeIndex)
{
    const MidiEvent event{MidiKind::NoteOn, {0x93, 0x40, 0x7F}};
    const UsbMidiPacket packet = MakeUsbMidiPacket(5, event);
    // 0x59 is cable 5 in the high four bits and code index 9, note on, in the low four.
    EXPECT_EQ(packet, (UsbMidiPacket{0x59, 0x93, 0x40, 0x7F}));
    EXPECT_EQ(UsbMidiPacketCable(packet), 5);
    EXPECT_EQ(UsbMidiPacketEvent(packet), event);
}
