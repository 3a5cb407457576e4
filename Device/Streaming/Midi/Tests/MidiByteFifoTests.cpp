/*
 * Checks the chunked byte FIFO and the SysEx buffer built on it. The tests use small or exactly
 * chosen chunk sizes so that writes and reads cross chunk edges, and they compare what comes out
 * with what went in. Scoped pool failures exercise the paths where a chunk cannot be allocated.
 */
#include "Device/Streaming/Midi/MidiByteFifo.h"
#include "Device/Streaming/Midi/SysExBuffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

// Consecutive values make a lost, repeated or swapped byte show up in a comparison; they wrap from
// 255 to 0.
std::vector<uint8_t> Sequence(size_t n, uint8_t first = 0)
{
    std::vector<uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

} // namespace

TEST(MidiByteFifoTests, SixHundredBytesUseThreeChunksAndRecycleTwo)
{
    MidiByteFifo fifo(256, 1);
    const auto bytes = Sequence(600);
    ASSERT_EQ(fifo.Write(bytes.data(), bytes.size()), S_OK);
    // 600 bytes fill two chunks of 256 and put 88 bytes in a third.
    EXPECT_EQ(fifo.ChunkCount(), 3u);
    EXPECT_EQ(fifo.Size(), 600u);

    std::vector<uint8_t> out(600);
    EXPECT_EQ(fifo.Read(out.data(), 600), 600u);
    EXPECT_EQ(out, bytes);
    EXPECT_TRUE(fifo.IsDrained());

    // The two exhausted chunks are spares now: writing the same again allocates nothing.
    const auto before = Platform::Kernel::PoolUsage(Midi::kChunkDataTag).Blocks;
    ASSERT_EQ(fifo.Write(bytes.data(), bytes.size()), S_OK);
    EXPECT_EQ(Platform::Kernel::PoolUsage(Midi::kChunkDataTag).Blocks, before);
    EXPECT_EQ(fifo.ChunkCount(), 3u);
}

TEST(MidiByteFifoTests, InterleavedWritesAndReadsKeepOrderAcrossChunkEdges)
{
    MidiByteFifo fifo(7, 2); // a small chunk makes every edge case frequent
    std::vector<uint8_t> written, read;
    uint8_t next = 0;
    for (size_t round = 0; round < 200; ++round) {
        // Writes run from 0 to 18 bytes and reads from 0 to 12, so both include empty calls and
        // spans over several 7-byte chunks.
        const auto piece = Sequence(round % 19, next);
        next = static_cast<uint8_t>(next + piece.size());
        ASSERT_EQ(fifo.Write(piece.data(), piece.size()), S_OK);
        written.insert(written.end(), piece.begin(), piece.end());
        std::vector<uint8_t> out(round % 13);
        // Read may return less than asked for, so the vector is cut to the bytes actually
        // delivered.
        out.resize(fifo.Read(out.data(), out.size()));
        read.insert(read.end(), out.begin(), out.end());
    }
    // The bytes still queued cannot outnumber all those written, so one read of this size empties
    // the FIFO.
    std::vector<uint8_t> rest(written.size());
    rest.resize(fifo.Read(rest.data(), rest.size()));
    read.insert(read.end(), rest.begin(), rest.end());
    EXPECT_EQ(read, written);
    EXPECT_TRUE(fifo.IsDrained());
    EXPECT_EQ(fifo.Size(), 0u);
}

TEST(MidiByteFifoTests, RefusedChunkDropsTheWholeWrite)
{
    MidiByteFifo fifo(16, 1);
    const auto first = Sequence(10);
    ASSERT_EQ(fifo.Write(first.data(), first.size()), S_OK);
    {
        Platform::Kernel::ScopedPoolFailure fail(Platform::Kernel::PoolFailureRule::EveryOfTag(Midi::kChunkDataTag));
        // The 16-byte chunk has 6 bytes left after the first write, so 40 more cannot fit without
        // new chunks.
        const auto big = Sequence(40, 100);
        EXPECT_EQ(fifo.Write(big.data(), big.size()), E_OUTOFMEMORY);
    }
    // Still 10, not 16: the part that would have fitted must not remain either.
    EXPECT_EQ(fifo.Size(), 10u);
    std::vector<uint8_t> out(64);
    out.resize(fifo.Read(out.data(), out.size()));
    EXPECT_EQ(out, first);
}

TEST(MidiByteFifoTests, SysExBufferNotesTheEndOfTheMessage)
{
    SysExBuffer* buffer = SysExBuffer::Create();
    ASSERT_NE(buffer, nullptr);
    const uint8_t message[] = {0xF0, 0x01, 0x02, 0x03, 0xF7};
    ASSERT_EQ(buffer->Write(message, sizeof message), S_OK);
    uint8_t out[4];
    EXPECT_EQ(buffer->Read(out, 4), 4u);
    // The first four bytes end with 0x03, so the message is not over yet; the fifth byte is the F7
    // that sets the flag.
    EXPECT_FALSE(buffer->EndRead);
    EXPECT_EQ(buffer->Read(out, 4), 1u);
    EXPECT_EQ(out[0], 0xF7);
    EXPECT_TRUE(buffer->EndRead);
    delete buffer;

    // Only chunk data is refused here, while the object itself uses kObjectTag, so Create has to
    // delete a buffer that is not valid and return null.
    Platform::Kernel::ScopedPoolFailure fail(Platform::Kernel::PoolFailureRule::EveryOfTag(Midi::kChunkDataTag));
    EXPECT_EQ(SysExBuffer::Create(), nullptr);
}
