/*
 * Pushes MIDI bytes with time stamps into the capture FIFO and reads them back with buffers of
 * chosen sizes. Short messages go in marked complete and must come out whole, while SysEx bytes go
 * in marked incomplete, join one entry across pushes and can be read in pieces. The helpers wrap
 * the raw pointer calls, and DrainMessage repeats Pop up to an F7. Later tests check the size
 * limits and, through pool usage, the release of SysEx buffers.
 */
#include "Device/Streaming/Midi/MidiCaptureFifo.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Popped {
    HRESULT Result;
    int64_t Timestamp;
    std::vector<uint8_t> Bytes;
    bool Complete;
};

Popped Pop(MidiCaptureFifo& fifo, uint32_t length)
{
    // Zeroed first, so Timestamp and Complete hold defined values even if Pop fails without
    // writing them.
    Popped p{};
    p.Bytes.resize(length);
    p.Result = fifo.Pop(p.Timestamp, p.Bytes.data(), length, p.Complete);
    // A positive result is the number of bytes read; zero or an error code leaves Bytes empty.
    p.Bytes.resize(p.Result > 0 ? p.Result : 0);
    return p;
}

HRESULT Push(MidiCaptureFifo& fifo, int64_t t, std::vector<uint8_t> bytes, bool complete)
{
    return fifo.Push(t, bytes.data(), static_cast<uint32_t>(bytes.size()), complete);
}

// Reads the oldest SysEx message to its end, in pieces of `piece` bytes.
std::vector<uint8_t> DrainMessage(MidiCaptureFifo& fifo, uint32_t piece = 4096)
{
    std::vector<uint8_t> all;
    for (;;) {
        Popped p = Pop(fifo, piece);
        if (p.Result <= 0)
            break;
        all.insert(all.end(), p.Bytes.begin(), p.Bytes.end());
        // Result was positive, so there is a last byte to look at. Stopping at F7 leaves the next
        // message unread.
        if (all.back() == 0xF7)
            break;
    }
    return all;
}

} // namespace

TEST(MidiCaptureFifoTests, FullFifoKeepsTheNewest1023)
{
    MidiCaptureFifo fifo;
    for (int i = 0; i < 1024; ++i)
        Push(fifo, i, {0x90, static_cast<uint8_t>(i & 0x7F), 0x40}, true);
    EXPECT_EQ(fifo.EntryCount(), 1023u);
    Popped first = Pop(fifo, 3);
    EXPECT_EQ(first.Result, 3);
    EXPECT_EQ(first.Timestamp, 1); // entry 0 was dropped
    EXPECT_TRUE(first.Complete);
}

TEST(MidiCaptureFifoTests, SysExInPiecesIsOneEntryReadFourBytesAtATime)
{
    MidiCaptureFifo fifo;
    EXPECT_EQ(Push(fifo, 10, {0xF0, 0x01, 0x02}, false), 1);
    EXPECT_EQ(Push(fifo, 20, {0x03, 0x04, 0x05}, false), 1);
    EXPECT_EQ(Push(fifo, 30, {0x06, 0xF7}, false), 1);

    Popped a = Pop(fifo, 4);
    EXPECT_EQ(a.Bytes, (std::vector<uint8_t>{0xF0, 0x01, 0x02, 0x03}));
    EXPECT_FALSE(a.Complete);
    EXPECT_EQ(a.Timestamp, 10);
    Popped b = Pop(fifo, 4);
    EXPECT_EQ(b.Bytes, (std::vector<uint8_t>{0x04, 0x05, 0x06, 0xF7}));
    EXPECT_TRUE(fifo.IsEmpty()); // the read that returned the F7 ended the entry
    EXPECT_EQ(Pop(fifo, 4).Result, E_FAIL);
}

TEST(MidiCaptureFifoTests, NewSysExOpensAnEntryUnlessTheOpenOneIsDrained)
{
    MidiCaptureFifo fifo;
    Push(fifo, 1, {0xF0, 0x01}, false);
    EXPECT_EQ(Push(fifo, 2, {0xF0, 0x02}, false), 2); // unread bytes: a new entry

    MidiCaptureFifo drained;
    Push(drained, 1, {0xF0, 0x01}, false);
    EXPECT_EQ(Pop(drained, 8).Bytes.size(), 2u); // the only entry stays: more may come
    EXPECT_FALSE(drained.HasData());
    // The result matches the entry count: 1 means the bytes joined the drained entry, where the
    // unread one above gave 2.
    EXPECT_EQ(Push(drained, 2, {0xF0, 0x02}, false), 1);
    Popped p = Pop(drained, 8);
    EXPECT_EQ(p.Bytes, (std::vector<uint8_t>{0xF0, 0x02}));
    EXPECT_EQ(p.Timestamp, 1); // continued in the same entry
}

TEST(MidiCaptureFifoTests, ShortMessageReplacesADrainedSysExEntry)
{
    MidiCaptureFifo fifo;
    Push(fifo, 1, {0xF0, 0x01}, false);
    Pop(fifo, 8);
    // Unlike a new SysEx, a short message does not continue the drained entry: the time stamp read
    // back is 5, not 1.
    EXPECT_EQ(Push(fifo, 5, {0xC0, 0x07}, true), 1);
    Popped p = Pop(fifo, 8);
    EXPECT_EQ(p.Bytes, (std::vector<uint8_t>{0xC0, 0x07}));
    EXPECT_TRUE(p.Complete);
    EXPECT_EQ(p.Timestamp, 5);
    EXPECT_TRUE(fifo.IsEmpty());
}

TEST(MidiCaptureFifoTests, ShortMessageThatDoesNotFitStays)
{
    MidiCaptureFifo fifo;
    Push(fifo, 1, {0x90, 0x40, 0x7F}, true);
    EXPECT_EQ(Pop(fifo, 2).Result, E_INVALIDARG);
    EXPECT_EQ(Pop(fifo, 3).Result, 3);
}

TEST(MidiCaptureFifoTests, RejectsEmptyPushes)
{
    MidiCaptureFifo fifo;
    // Each call has just one bad argument, so the pointer and the length are checked separately.
    EXPECT_EQ(fifo.Push(0, nullptr, 3, true), E_INVALIDARG);
    const uint8_t b = 0xF8;
    EXPECT_EQ(fifo.Push(0, &b, 0, true), E_INVALIDARG);
    EXPECT_TRUE(fifo.IsEmpty());
}

// A device that never ends its SysEx while nobody reads must not grow the
// FIFO without bound: the message is ended and the rest of it dropped, and the
// next message arrives intact.
TEST(MidiCaptureFifoTests, UnterminatedSysExIsBoundedAndEnded)
{
    MidiCaptureFifo fifo;
    Push(fifo, 1, {0xF0, 0x11, 0x22}, false);
    for (int i = 0; i < 200000; ++i) // 600 KB of data bytes
        Push(fifo, 2, {0x33, 0x44, 0x55}, false);
    // This F7 comes after the message was cut off, so it must vanish with the dropped bytes and
    // not form an entry ahead of the next message.
    Push(fifo, 3, {0x66, 0xF7}, false);
    Push(fifo, 4, {0xF0, 0x01, 0xF7}, false);
    // Measured before draining, while unread bytes still hold their buffers; 8 * 256 allows 2048
    // bytes above the limit of one entry.
    EXPECT_LE(Platform::Kernel::PoolUsage(Midi::kChunkDataTag).Bytes, MidiCaptureFifo::kMaxEntryBytes + 8 * 256);

    const auto first = DrainMessage(fifo);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front(), 0xF0);
    EXPECT_EQ(first.back(), 0xF7);
    EXPECT_LE(first.size(), MidiCaptureFifo::kMaxEntryBytes + 1);
    EXPECT_EQ(DrainMessage(fifo), (std::vector<uint8_t>{0xF0, 0x01, 0xF7}));
    EXPECT_TRUE(fifo.IsEmpty());
}

TEST(MidiCaptureFifoTests, UnreadSysExAcrossEntriesIsBounded)
{
    MidiCaptureFifo fifo;
    std::vector<uint8_t> message(40000, 0x10);
    message.front() = 0xF0;
    message.back() = 0xF7;
    // The 20 pushes offer 800,000 bytes, so messages are dropped only while kMaxFifoBytes is below
    // that.
    for (int i = 0; i < 20; ++i)
        fifo.Push(i, message.data(), static_cast<uint32_t>(message.size()), false);
    const uint64_t kept = fifo.EntryCount();
    EXPECT_EQ(kept, MidiCaptureFifo::kMaxFifoBytes / message.size());
    for (uint64_t i = 0; i < kept; ++i)
        EXPECT_EQ(DrainMessage(fifo), message);
    // Room again once read.
    fifo.Push(99, message.data(), static_cast<uint32_t>(message.size()), false);
    EXPECT_EQ(DrainMessage(fifo), message);
}

TEST(MidiCaptureFifoTests, ClearDestroysSysExBuffers)
{
    MidiCaptureFifo fifo;
    Push(fifo, 1, {0xF0, 0x01}, false);
    Push(fifo, 2, {0x90, 0x40, 0x7F}, true);
    Push(fifo, 3, {0xF0, 0x02, 0xF7}, false);
    fifo.Clear();
    EXPECT_TRUE(fifo.IsEmpty());
    // Checked while the FIFO still exists, so Clear itself, not the destructor, must have freed
    // the blocks.
    EXPECT_EQ(Platform::Kernel::PoolUsage(Midi::kChunkDataTag).Blocks, 0u);
}
