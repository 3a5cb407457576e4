/*
 * Exercises an audio ring buffer that keeps one memory plane per stream format entry, with a
 * shared read and write position measured in frames. A fixture builds a fresh ring on a tagged
 * pool allocator, puts the two positions where a case needs them, pokes samples straight into
 * plane memory, and then checks what commits, reads and silence fills leave behind. The first
 * tests cover position arithmetic, mirror frames and silence patterns; later ones cover
 * configuration, failed allocation, copying across the ring end and channel masks. A ring must be
 * configured before positions are placed or samples touched, and teardown destroys it before
 * counting pool blocks.
 */
#include "Device/Streaming/Audio/StreamRingBuffer.h"

#include "Platform/Kernel/Pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Platform::Kernel::PoolFailureRule;
using Platform::Kernel::PoolUsage;
using Platform::Kernel::ScopedPoolFailure;

// Planes come from the fixture's allocator under this tag, while the segment array is counted
// under the other one, so leak checks and injected failures can target either kind of block
// separately.
constexpr ULONG RingTag = PoolTag("TsRg");
constexpr ULONG SegmentTag = PoolTag("PcNw");

// The skipped count is not derived from the mask. Some tests set a mask and leave the count at 0,
// and the channels they expect to be active still follow the mask.
StreamFormatEntry Entry(SampleFormat format, uint64_t channels, uint32_t mask = 0, uint64_t skipped = 0)
{
    StreamFormatEntry e;
    e.Format = format;
    e.Channels = channels;
    e.SkippedChannels = skipped;
    e.SkippedChannelMask = mask;
    return e;
}

const StreamFormatEntry Mono16 = Entry(SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN, 1);

class RingTest : public testing::Test {
protected:
    void TearDown() override
    {
        // The ring has to be destroyed before the counts are taken, because a live configured ring
        // still holds its planes and segments and would show up as a leak.
        ring.reset();
        EXPECT_EQ(PoolUsage(RingTag).Blocks, 0u) << "ring planes leaked";
        EXPECT_EQ(PoolUsage(SegmentTag).Blocks, 0u) << "segment array leaked";
    }

    // A mono 16-bit ring of `frames` frames and `mirror` - 1 mirror frames.
    void MakeMono(uint64_t frames, uint64_t mirror)
    {
        // A failed ASSERT leaves this helper but not the test that called it, so later lines in
        // the test would still run on a ring that was not configured.
        ASSERT_EQ(ring->Configure(frames, std::span(&Mono16, 1), mirror), S_OK);
    }

    // Sets both positions; the writer commits from the reader so every position is reachable.
    void Place(uint64_t read, uint64_t write)
    {
        // A forced commit of zero frames moves the writer without storing data. Putting it on the
        // target first lets the reader follow.
        ring->CommitWrite(read, 0, true);
        // Positions are unsigned, so the ring length is added before subtracting. With 32 frames,
        // the reader at 10 and a target of 5, the step is (5 + 32 - 10) % 32 = 27, and 10 + 27
        // wraps to 5. The ring must have frames, or the modulo divides by zero.
        ring->AdvanceRead((read + ring->Frames() - ring->ReadPosition()) % ring->Frames(), false, true);
        ring->CommitWrite(write, 0, true);
        ASSERT_EQ(ring->ReadPosition(), read);
        ASSERT_EQ(ring->WritePosition(), write);
    }

    // Assumes a plane with two bytes per frame. The frame index may run past the ring length into
    // the mirror, which is how tests look at the copies.
    uint16_t Sample(uint64_t frame, uint32_t plane = 0) const
    {
        uint16_t v;
        std::memcpy(&v, ring->Plane(plane) + frame * 2, 2);
        return v;
    }
    // Writes plane memory directly, so neither the positions nor the mirror copy change. A test
    // that expects the mirror to follow must commit the frames afterwards.
    void SetSample(uint64_t frame, uint16_t value, uint32_t plane = 0)
    {
        std::memcpy(ring->Plane(plane) + frame * 2, &value, 2);
    }

    PoolAllocator allocator{NonPagedPool, RingTag};
    // Has to stay below the allocator: members are initialised in declaration order and destroyed
    // in reverse, so the allocator exists before the ring and outlives it.
    std::unique_ptr<StreamRingBuffer> ring = std::make_unique<StreamRingBuffer>(allocator);
};

TEST_F(RingTest, OneFrameAlwaysStaysEmpty)
{
    MakeMono(16, 1);
    // Equal positions mean an empty ring, so a completely full one could not be told apart from
    // it. That is why 16 frames offer 15.
    EXPECT_EQ(ring->FreeFrom(StreamRingBuffer::AllPositions), 15u);
    EXPECT_EQ(ring->CommitWrite(0, 16, false), E_INVALIDARG);
    EXPECT_EQ(ring->WritePosition(), 0u);
    // The result carries either the new write position or a failure code, so success is compared
    // with 15 and not with S_OK.
    EXPECT_EQ(ring->CommitWrite(0, 15, false), 15);
    EXPECT_EQ(ring->Fill(), 15u);
    EXPECT_EQ(ring->FreeFrom(StreamRingBuffer::AllPositions), 0u);
    // The free space is measured from the given position; a failed commit puts back the write
    // position it started from.
    EXPECT_EQ(ring->CommitWrite(14, 2, false), E_INVALIDARG);
    // From 14 with the reader at 0, the free space is (0 - 14 - 1) mod 16 = 1 frame, so two frames
    // are refused and the writer is still at 15.
    EXPECT_EQ(ring->WritePosition(), 15u);
}

TEST_F(RingTest, FreeSpaceAndSpansFromEveryKindOfPosition)
{
    MakeMono(32, 1);
    struct Case {
        uint64_t read, write;
        uint64_t freeFromWriter;
        uint64_t writableContiguous, writableWrapped;
        uint64_t readableContiguous, readableWrapped;
    };
    // For reader 5 and writer 10, the writer has 22 frames up to the end (10 to 31) and 4 from the
    // start (0 to 3); frame 4 stays empty. For reader 10 and writer 5, it has frames 5 to 8, while
    // the reader has 22 frames to the end and 5 after the wrap.
    const Case cases[] = {
        {0, 0, 31, 31, 0, 0, 0},
        {5, 10, 26, 22, 4, 5, 0},
        {10, 5, 4, 4, 0, 22, 5},
        {0, 31, 0, 0, 0, 31, 0},
        {31, 30, 0, 0, 0, 1, 30},
    };
    for (const Case& c : cases) {
        Place(c.read, c.write);
        uint64_t first = 0, second = 0;
        EXPECT_EQ(ring->FreeFrom(StreamRingBuffer::AllPositions), c.freeFromWriter) << c.read << "/" << c.write;
        EXPECT_EQ(ring->WritableSpans(first, second), c.write);
        EXPECT_EQ(first, c.writableContiguous) << c.read << "/" << c.write;
        EXPECT_EQ(second, c.writableWrapped) << c.read << "/" << c.write;
        EXPECT_EQ(first + second, c.freeFromWriter);
        EXPECT_EQ(ring->ReadableSpans(true, false, first, second), c.read);
        EXPECT_EQ(first, c.readableContiguous) << c.read << "/" << c.write;
        EXPECT_EQ(second, c.readableWrapped) << c.read << "/" << c.write;
        EXPECT_EQ(first + second, ring->Fill());
    }
    // FreeFrom a writer's own position: before the reader, and at or after it.
    Place(10, 20);
    // The distance is (reader - position - 1) modulo the ring length: 10 - 4 - 1 = 5 here, 31 from
    // the reader's own frame, and 10 - 25 - 1 + 32 = 16 from 25.
    EXPECT_EQ(ring->FreeFrom(4), 5u);
    EXPECT_EQ(ring->FreeFrom(10), 31u);
    EXPECT_EQ(ring->FreeFrom(25), 16u);
    // Up to the frame before the reader: the whole ring less one frame.
    uint64_t first = 0, second = 0;
    // The second flag makes the span ignore the writer. Without it, reader 10 and writer 20 would
    // give 10 frames.
    ring->ReadableSpans(true, true, first, second);
    EXPECT_EQ(first + second, 31u);
}

TEST_F(RingTest, MirrorFramesLetAReaderTakeABlockPastTheEnd)
{
    constexpr uint64_t S = 20;
    MakeMono(S, 4); // G = 3
    EXPECT_EQ(ring->MirrorFrames(), 3u);

    // Five frames written at S - 2: frames 0 to 2 land at the start and are copied after S.
    Place(5, S - 2);
    for (uint64_t i = 0; i < 5; ++i)
        SetSample((S - 2 + i) % S, uint16_t(100 + i));
    EXPECT_EQ(ring->CommitWrite(S - 2, 5, false), 3);
    for (uint64_t i = 0; i < 3; ++i)
        EXPECT_EQ(Sample(S + i), Sample(i)) << i;
    EXPECT_EQ(Sample(S + 2), 104);

    // A write that starts inside [0, G) refreshes only what it wrote there.
    Place(10, 1);
    SetSample(1, 7);
    // A marker value in the mirror of frame 2. The commit covers frame 1 alone, so copying the
    // whole mirror region again would overwrite the marker.
    SetSample(S + 2, 9999);
    ring->CommitWrite(1, 1, false);
    EXPECT_EQ(Sample(S + 1), 7);
    EXPECT_EQ(Sample(S + 2), 9999);

    // Reading at S - 2 with the writer at 4: two frames to the end, three more through the
    // mirror, and the last one from the ring start.
    Place(S - 2, 4);
    uint64_t first = 0, second = 0;
    ring->ReadableSpans(false, false, first, second);
    EXPECT_EQ(first, 5u);
    EXPECT_EQ(second, 1u);

    uint8_t* a = nullptr;
    uint8_t* b = nullptr;
    uint64_t aBytes = 0, bBytes = 0;
    // Same split as above, now as addresses and byte counts: five 2-byte frames make 10 bytes, and
    // the remaining frame makes 2.
    ASSERT_EQ(ring->SpansAt(0, S - 2, false, false, a, aBytes, b, bBytes), S_OK);
    EXPECT_EQ(a, ring->Plane(0) + (S - 2) * 2);
    EXPECT_EQ(aBytes, 10u);
    EXPECT_EQ(b, ring->Plane(0) + 3 * 2); // the continuation starts after the mirrored frames
    EXPECT_EQ(bBytes, 2u);
    // With the third argument set, the first span stops at the ring end and the mirror is not
    // used: 2 frames are 4 bytes, then 4 frames from the start are 8 bytes.
    ASSERT_EQ(ring->SpansAt(0, S - 2, true, false, a, aBytes, b, bBytes), S_OK);
    EXPECT_EQ(aBytes, 4u);
    EXPECT_EQ(b, ring->Plane(0));
    EXPECT_EQ(bBytes, 8u);
    // From frame 1 to the writer at 4 nothing wraps, so the second pointer comes back null and
    // callers must allow for that.
    ASSERT_EQ(ring->SpansAt(0, 1, false, false, a, aBytes, b, bBytes), S_OK);
    EXPECT_EQ(aBytes, 6u);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(ring->SpansAt(1, 0, false, false, a, aBytes, b, bBytes), E_FAIL);
    // Frame S exists in memory as the first mirror frame, yet a start position has to lie inside
    // the ring proper.
    EXPECT_EQ(ring->SpansAt(0, S, false, false, a, aBytes, b, bBytes), E_FAIL);

    // Covers the whole ring from frame 6 whatever the read and write positions are: 14 frames to
    // the end, then 6 from the start, with no mirror frames counted.
    ASSERT_EQ(ring->PlaneSpans(0, 6, a, aBytes, b, bBytes), S_OK);
    EXPECT_EQ(a, ring->Plane(0) + 12);
    EXPECT_EQ(aBytes, (S - 6) * 2);
    EXPECT_EQ(b, ring->Plane(0));
    EXPECT_EQ(bBytes, 12u);
    EXPECT_EQ(ring->PlaneSpans(0, S, a, aBytes, b, bBytes), E_FAIL);
}

TEST_F(RingTest, SilenceWrapsAndKeepsTheMirrorInStep)
{
    constexpr uint64_t S = 16;
    MakeMono(S, 5); // G = 4
    for (uint64_t i = 0; i < S + 4; ++i)
        SetSample(i, uint16_t(0x100 + i));

    ring->Silence(14, 4); // 14, 15, then 0, 1 and their mirror copies
    for (uint64_t i : {14u, 15u, 0u, 1u, 16u, 17u})
        EXPECT_EQ(Sample(i), 0) << i;
    // Frames 2 and 13 border the silenced run, and 18 and 19 mirror frames 2 and 3, so none of
    // them may change.
    for (uint64_t i : {2u, 13u, 18u, 19u})
        EXPECT_NE(Sample(i), 0) << i;

    // A span that starts inside [0, G) and wraps round to it again: every silenced frame below
    // G gets its mirror copy silenced too.
    for (uint64_t i = 0; i < S + 4; ++i)
        SetSample(i, uint16_t(0x100 + i));
    // The run splits into 2 to 15 and 0 to 1. The first piece must also clear mirror frames 18 and
    // 19, the second 16 and 17.
    ring->Silence(2, S);
    for (uint64_t i = 0; i < S + 4; ++i)
        EXPECT_EQ(Sample(i), 0) << i;

    // More than a whole ring silences the ring once and nothing beyond it.
    for (uint64_t i = 0; i < S + 4; ++i)
        SetSample(i, uint16_t(0x100 + i));
    ring->Silence(3, 1000);
    for (uint64_t i = 0; i < S + 4; ++i)
        EXPECT_EQ(Sample(i), 0) << i;
}

TEST_F(RingTest, SilenceKindsFillEveryPlaneFromThePattern)
{
    const StreamFormatEntry entries[] = {Entry(SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, 1),
                                         Entry(SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN, 2)};
    ASSERT_EQ(ring->Configure(4, entries, 1), S_OK);
    // In per-plane mode each plane's frame sits 128 bytes after the previous plane's. Byte 3 is a
    // marker just past plane 0's 3-byte frame and must not show up in the output.
    std::vector<uint8_t> perPlane(StreamRingBuffer::PatternBytes);
    perPlane[0] = 0xA0, perPlane[1] = 0xA1, perPlane[2] = 0xA2, perPlane[3] = 0xEE;
    perPlane[128] = 0xB0, perPlane[129] = 0xB1, perPlane[130] = 0xB2, perPlane[131] = 0xB3;
    struct Case {
        uint32_t kind;
        std::vector<uint8_t> pattern;
        std::vector<uint8_t> plane0; // three 3-byte frames
        std::vector<uint8_t> plane1; // three 4-byte frames
    };
    // A nonzero kind is the repeat length in bytes, and pattern bytes beyond it are ignored: kind
    // 1 drops 0xCD and kind 5 drops the 6. The repeat runs on across frame boundaries, so kind 5
    // puts 4, 5, 1 in plane 0's second frame.
    const std::vector<Case> cases = {
        {1, {0xAB, 0xCD}, std::vector<uint8_t>(9, 0xAB), std::vector<uint8_t>(12, 0xAB)},
        {2, {0x11, 0x22}, {0x11, 0x22, 0x11, 0x22, 0x11, 0x22, 0x11, 0x22, 0x11},
         {0x11, 0x22, 0x11, 0x22, 0x11, 0x22, 0x11, 0x22, 0x11, 0x22, 0x11, 0x22}},
        {5, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 1, 2, 3, 4}, {1, 2, 3, 4, 5, 1, 2, 3, 4, 5, 1, 2}},
        {0, perPlane, {0xA0, 0xA1, 0xA2, 0xA0, 0xA1, 0xA2, 0xA0, 0xA1, 0xA2},
         {0xB0, 0xB1, 0xB2, 0xB3, 0xB0, 0xB1, 0xB2, 0xB3, 0xB0, 0xB1, 0xB2, 0xB3}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(ring->SetSilence(c.kind, c.pattern), S_OK);
        std::memset(ring->Plane(0), 0x99, 12);
        std::memset(ring->Plane(1), 0x99, 16);
        ring->Silence(0, 3);
        EXPECT_EQ(std::vector<uint8_t>(ring->Plane(0), ring->Plane(0) + 9), c.plane0) << "kind " << c.kind;
        EXPECT_EQ(std::vector<uint8_t>(ring->Plane(1), ring->Plane(1) + 12), c.plane1) << "kind " << c.kind;
        EXPECT_EQ(ring->Plane(0)[9], 0x99) << "frame 3 is outside the silenced frames";
    }
    // The pattern starts afresh where the silenced frames continue at the ring start.
    ASSERT_EQ(ring->SetSilence(5, cases[2].pattern), S_OK);
    // Frames 2 and 3 take six bytes, 1 2 3 4 5 1. Had the pattern run on, frame 0 would hold 2 3
    // 4.
    ring->Silence(2, 3);
    EXPECT_EQ(std::vector<uint8_t>(ring->Plane(0) + 6, ring->Plane(0) + 12), (std::vector<uint8_t>{1, 2, 3, 4, 5, 1}));
    EXPECT_EQ(std::vector<uint8_t>(ring->Plane(0), ring->Plane(0) + 3), (std::vector<uint8_t>{1, 2, 3}));

    EXPECT_EQ(ring->SetSilence(StreamRingBuffer::PatternBytes + 1, {}), E_INVALIDARG);
    EXPECT_EQ(ring->SetSilence(3, std::vector<uint8_t>(StreamRingBuffer::PatternBytes + 1)), E_INVALIDARG);
    // Configuring again installs zero silence.
    ASSERT_EQ(ring->Configure(4, entries, 1), S_OK);
    EXPECT_EQ(ring->SilenceKind(), StreamRingBuffer::SilenceWord);
    // Dirtying the plane after Configure proves that the zeros come from Reset.
    std::memset(ring->Plane(0), 0x99, 12);
    ring->Reset();
    EXPECT_EQ(std::vector<uint8_t>(ring->Plane(0), ring->Plane(0) + 12), std::vector<uint8_t>(12, 0));
}

TEST_F(RingTest, Am824RingsSilenceWithZeroBytesLabelsIncluded)
{
    const StreamFormatEntry entries[] = {Mono16, Entry(SAMPLE_FORMAT_AM824, 2)};
    // A single AM824 entry switches the silence kind for the entire ring, including the 16-bit
    // plane beside it.
    ASSERT_EQ(ring->Configure(8, entries, 1), S_OK);
    EXPECT_EQ(ring->SilenceKind(), StreamRingBuffer::SilencePerPlaneFrame);
    std::memset(ring->Plane(1), 0x40, 8 * 8);
    std::memset(ring->Plane(0), 0x7F, 8 * 2);
    ring->Reset();
    for (uint32_t plane = 0; plane < 2; ++plane)
        for (uint64_t i = 0; i < 8 * ring->FrameWidth(plane); ++i)
            ASSERT_EQ(ring->Plane(plane)[i], 0) << plane << ":" << i;

    ASSERT_EQ(ring->Configure(8, std::span(&Mono16, 1), 1), S_OK);
    EXPECT_EQ(ring->SilenceKind(), StreamRingBuffer::SilenceWord);
}

TEST_F(RingTest, ConfigureBuildsPlanesAndSegmentsInPlaneAndChannelOrder)
{
    const StreamFormatEntry entries[] = {
        Entry(SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, 4, 0b0101, 2),
        Entry(SAMPLE_FORMAT_32BIT_BIG_ENDIAN, 2),
    };
    // Mask 0b0101 drops channels 0 and 2 of the first entry. They still take up room in the frame,
    // so its width stays 4 x 3 = 12 bytes and its segments report four frame channels.
    ASSERT_EQ(ring->Configure(100, entries, 10), S_OK);
    EXPECT_EQ(ring->PlaneCount(), 2u);
    EXPECT_EQ(ring->Frames(), 100u);
    EXPECT_EQ(ring->MirrorFrames(), 9u);
    EXPECT_EQ(ring->FrameWidth(0), 12u);
    EXPECT_EQ(ring->FrameWidth(1), 8u);
    EXPECT_EQ(ring->AllocatedSize(0), 109u * 12);
    EXPECT_EQ(ring->ActiveChannels(), 4u);
    ASSERT_EQ(ring->Segments().size(), 4u);
    const uint32_t expected[][3] = {{0, 1, 4}, {0, 3, 4}, {1, 0, 2}, {1, 1, 2}}; // plane, channel, frame channels
    for (size_t i = 0; i < 4; ++i) {
        const ChannelSegment& s = ring->Segments()[i];
        EXPECT_EQ(s.plane, expected[i][0]);
        EXPECT_EQ(s.firstChannel, expected[i][1]);
        EXPECT_EQ(s.frameChannels, expected[i][2]);
        EXPECT_EQ(s.channelCount, 1u);
        EXPECT_EQ(s.format, entries[s.plane].Format);
    }

    // Channels from 32 on have no mask bit: a wide plane keeps all of them.
    const StreamFormatEntry wide = Entry(SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN, 40, 0x1);
    ASSERT_EQ(ring->Configure(8, std::span(&wide, 1), 1), S_OK);
    EXPECT_EQ(ring->ActiveChannels(), 39u);
    EXPECT_EQ(ring->Segments().back().firstChannel, 39u);
}

TEST_F(RingTest, ConfigureAndAllocateLimits)
{
    MakeMono(10, 1);
    uint8_t* plane = ring->Plane(0);
    std::vector<StreamFormatEntry> tooMany(33, Mono16);
    EXPECT_EQ(ring->Configure(10, tooMany, 1), E_INVALIDARG);
    EXPECT_EQ(ring->Plane(0), plane);
    // A refused list keeps the old planes but empties the segment array, so after this failure the
    // two no longer match.
    EXPECT_TRUE(ring->Segments().empty());

    // Same sizes again keep the buffers (and clear them).
    SetSample(3, 77);
    MakeMono(10, 1);
    EXPECT_EQ(ring->Plane(0), plane);
    EXPECT_EQ(Sample(3), 0);

    const uint32_t width = 2;
    // Just one width is supplied for 33 planes, so the count has to be rejected before the widths
    // are read.
    EXPECT_EQ(ring->Allocate(10, 33, std::span(&width, 1), 1), E_FAIL);
    EXPECT_EQ(ring->Plane(0), plane);
    for (uint64_t frames : {0u, 1u}) {
        // Rebuilt on every pass so there are planes to release. Since one frame stays empty, a
        // ring of 0 or 1 frames could hold nothing, and the call succeeds by freeing everything.
        MakeMono(10, 1);
        EXPECT_EQ(ring->Allocate(frames, 1, std::span(&width, 1), 1), S_OK);
        EXPECT_EQ(ring->Frames(), 0u);
        EXPECT_EQ(ring->PlaneCount(), 0u);
        EXPECT_EQ(ring->Plane(0), nullptr);
        EXPECT_EQ(PoolUsage(RingTag).Blocks, 0u);
    }
    MakeMono(10, 1);
    EXPECT_EQ(ring->Configure(0, std::span(&Mono16, 1), 1), S_OK);
    EXPECT_EQ(ring->Plane(0), nullptr);

    // The mirror never exceeds the ring, and alignment rounds every plane up.
    StreamRingBuffer aligned(allocator, 64);
    const StreamFormatEntry stereo24 = Entry(SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, 2);
    ASSERT_EQ(aligned.Configure(10, std::span(&stereo24, 1), 50), S_OK);
    // An argument of 50 asks for 49 mirror frames, which is cut to the ring length less one.
    EXPECT_EQ(aligned.MirrorFrames(), 9u);
    EXPECT_EQ(aligned.AllocatedSize(0), 128u); // 19 frames x 6 bytes = 114, rounded up
}

TEST_F(RingTest, AllocationFailureLeavesTheRingReleased)
{
    const StreamFormatEntry entries[] = {Mono16, Mono16};
    for (ULONG tag : {RingTag, SegmentTag}) {
        // Must come before the failure rule, which would make this setup fail too. The rule ends
        // with each pass, so the next setup can allocate again.
        MakeMono(10, 1);
        ScopedPoolFailure failure(PoolFailureRule::EveryOfTag(tag));
        EXPECT_EQ(ring->Configure(64, entries, 1), E_OUTOFMEMORY);
        EXPECT_EQ(ring->Frames(), 0u);
        EXPECT_EQ(ring->PlaneCount(), 0u);
        EXPECT_EQ(ring->Plane(0), nullptr);
        EXPECT_EQ(PoolUsage(RingTag).Blocks, 0u);
    }
}

TEST_F(RingTest, ShrinkingKeepsPositionsInsideTheRing)
{
    MakeMono(64, 1);
    Place(40, 50);
    MakeMono(32, 1);
    // Both old positions lie beyond the new end. The test fixes no particular new value, just that
    // they and the writer's first span stay in range.
    EXPECT_LT(ring->ReadPosition(), 32u);
    EXPECT_LT(ring->WritePosition(), 32u);
    uint64_t first = 0, second = 0;
    ring->WritableSpans(first, second);
    EXPECT_LE(ring->WritePosition() + first, 32u);
}

TEST_F(RingTest, WriteAndReadFramesAcrossTheEnd)
{
    const StreamFormatEntry entries[] = {Mono16, Entry(SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN, 1)};
    ASSERT_EQ(ring->Configure(8, entries, 3), S_OK);
    Place(5, 5);
    std::vector<uint16_t> a = {1, 2, 3, 4, 5, 6, 7};
    std::vector<uint32_t> b = {10, 20, 30, 40, 50, 60, 70};
    const uint8_t* sources[] = {reinterpret_cast<const uint8_t*>(a.data()), reinterpret_cast<const uint8_t*>(b.data())};
    EXPECT_EQ(ring->WriteFrames(sources, 1, 6), 3); // frames 5..7, 0..2
    EXPECT_EQ(Sample(7), 4);
    EXPECT_EQ(Sample(0), 5);
    EXPECT_EQ(Sample(8), 5); // mirror refreshed
    // With the writer at 3 and the reader at 5, one frame is free, so two are refused.
    EXPECT_EQ(ring->WriteFrames(sources, 0, 2), E_INVALIDARG);

    std::vector<uint16_t> outA(8, 0xEEEE);
    uint8_t* destinations[] = {reinterpret_cast<uint8_t*>(outA.data()), nullptr};
    // Starts one frame into the destination and reads frames 5 to 7, 0 and 1. The null entry for
    // plane 1 does not make the read fail.
    EXPECT_EQ(ring->ReadFrames(destinations, 1, 5, false, true), 2);
    EXPECT_EQ(outA, (std::vector<uint16_t>{0xEEEE, 2, 3, 4, 5, 6, 0xEEEE, 0xEEEE}));
    EXPECT_EQ(Sample(6), 0); // left behind as silence
    EXPECT_EQ(Sample(8), 0); // mirror of frame 0 too
    EXPECT_EQ(Sample(2), 7); // not yet read
    EXPECT_EQ(ring->ReadFrames(destinations, 0, 2, false, false), E_INVALIDARG);
    // Even a forced read may not ask for a full ring of 8 frames, whereas the forced advance below
    // accepts 20 and lands on (5 + 20) % 8 = 1.
    EXPECT_EQ(ring->ReadFrames(destinations, 0, 8, true, false), E_INVALIDARG);
    EXPECT_EQ(ring->ReadFrames(destinations, 0, 0, false, false), 2);
    // Forced reads may pass the writer.
    EXPECT_EQ(ring->ReadFrames(destinations, 0, 3, true, false), 5);
    EXPECT_EQ(ring->AdvanceRead(20, false, true), 1); // a forced move of more than a ring wraps
    Place(2, 3);
    EXPECT_EQ(ring->AdvanceRead(2, false, false), E_INVALIDARG);
    EXPECT_EQ(ring->ReadPosition(), 2u);
}

TEST_F(RingTest, LocateFindsPlaneAndFrameInsideTheMirror)
{
    const StreamFormatEntry entries[] = {Mono16, Entry(SAMPLE_FORMAT_24BIT_BIG_ENDIAN, 2)};
    ASSERT_EQ(ring->Configure(10, entries, 4), S_OK);
    uint64_t frame = 99;
    uint32_t plane = 99;
    // Frame 11 of a 10-frame ring is the mirror of frame 1, so that is the frame reported, and the
    // result is the byte offset within it, 4.
    EXPECT_EQ(ring->Locate(ring->Plane(1) + 11 * 6 + 4, frame, plane), 4);
    EXPECT_EQ(plane, 1u);
    EXPECT_EQ(frame, 1u);
    // Ten ring frames and three mirror frames end the plane here, so this is the first address
    // past it.
    EXPECT_EQ(ring->Locate(ring->Plane(0) + 13 * 2, frame, plane), E_FAIL);
    int local = 0;
    EXPECT_EQ(ring->Locate(&local, frame, plane), E_FAIL);
}

TEST(RingChannels, NextAndFirstActiveChannel)
{
    // The mask drops channels 0, 1 and 3 and leaves channel 2, so a search from 3, or from beyond
    // the channel count, finds nothing.
    const StreamFormatEntry entry = Entry(SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN, 4, 0b1011);
    uint32_t channel = 0;
    EXPECT_TRUE(NextActiveChannel(entry, 0, channel));
    EXPECT_EQ(channel, 2u);
    EXPECT_FALSE(NextActiveChannel(entry, 3, channel));
    EXPECT_FALSE(NextActiveChannel(entry, 40, channel));

    const StreamFormatEntry entries[] = {Entry(SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN, 2, 0b11), entry};
    uint32_t index = 0;
    // The first entry has both channels masked, so the search moves on to the second. Given the
    // first entry alone, it fails.
    EXPECT_EQ(FirstActiveChannel(entries, index, channel), S_OK);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(channel, 2u);
    EXPECT_EQ(FirstActiveChannel(std::span(entries, 1), index, channel), E_FAIL);
}

} // namespace
