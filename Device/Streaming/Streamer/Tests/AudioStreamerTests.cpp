#include "Device/Streaming/Streamer/AudioStreamer.h"

#include "Device/Streaming/Streamer/Tests/StreamerHarness.h"
#include "Platform/Kernel/Pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace StreamerTest;
using Platform::Kernel::PoolFailureRule;
using Platform::Kernel::ScopedPoolFailure;

// Records what the streamer hands its client.
struct RecordingClient final : IStreamerClient {
    void OnConfigurationChanged(const AudioStreamerConfiguration& c) override { Configurations.push_back(c.ConfigurationID); }
    LONG OnPeriod(ULONG id, std::span<const uint8_t* const> planes, ULONG frames, ULONG position, ULONG flags) override
    {
        Periods.push_back({id, frames, position, flags});
        Planes.assign(planes.begin(), planes.end());
        // The first sample of every plane, read while the period lasts.
        FirstSamples.clear();
        for (const uint8_t* plane : planes)
            FirstSamples.push_back(plane == nullptr ? -1 : int32_t(plane[0] | plane[1] << 8 | plane[2] << 16));
        return Result;
    }
    void OnRateChanged(ULONG id, ULONG rate) override { RateChanges.push_back({id, rate}); }
    bool IsStreaming() override { return Streaming; }
    void OnStateChanged(ULONG state) override { States.push_back(state); }

    struct Period {
        ULONG Id, Frames, Position, Flags;
    };
    std::vector<ULONG> Configurations;
    std::vector<Period> Periods;
    std::vector<const uint8_t*> Planes;
    std::vector<int32_t> FirstSamples;
    std::vector<std::pair<ULONG, ULONG>> RateChanges;
    std::vector<ULONG> States;
    bool Streaming = true;
    LONG Result = 48;
};

// 4 x 24-bit render ring at 48 kHz with a callback delay of 3: (3 + 3) x 50 + 3 x 512 frames.
constexpr ULONG RingFrames = 6 * 50 + 3 * 512;
constexpr ULONG Threshold = 512;

class StreamerTest : public testing::Test {
protected:
    void SetUp() override
    {
        streamer.SetClient(&client);
        ASSERT_EQ(streamer.Configure(DeviceConfiguration(7), 1), S_OK);
    }
    void TearDown() override { streamer.SetClient(nullptr); }

    LONG Period(ULONG frames, ULONG consumed, ULONG flags = 0)
    {
        std::vector<const uint8_t*> planes{capture.data()};
        return streamer.ProcessPeriod(0, planes, frames, flags, consumed, 150);
    }

    // Ring memory at a position, read through the packet path (the packet state is restarted,
    // the packet position kept).
    const uint8_t* Peek(uint64_t position, ULONG frames, ULONG plane = 0)
    {
        streamer.OnStreamStart(false);
        uint8_t* buffer = nullptr;
        const ULONG delta = ULONG((position + RingFrames - packetPosition_) % RingFrames);
        if (delta == 0) {
            streamer.GetRenderPacket(1, frames, plane, &buffer, 0, 0);
        } else {
            streamer.GetRenderPacket(1, delta, plane, &buffer, 0, 0);
            streamer.GetRenderPacket(2, frames, plane, &buffer, 1, delta);
        }
        packetPosition_ = position;
        return buffer;
    }

    static int32_t Sample(const uint8_t* frames, ULONG frame, uint32_t channel)
    {
        const uint8_t* p = frames + (size_t(frame) * 4 + channel) * 3;
        const int32_t v = int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16);
        return (v ^ 0x800000) - 0x800000;
    }

    // An interleaved 4-channel 32-bit client chunk whose 24-bit value is base + frame.
    std::vector<int32_t> Chunk(ULONG frames, int32_t base)
    {
        std::vector<int32_t> chunk(size_t(frames) * 4);
        for (ULONG f = 0; f < frames; ++f)
            for (uint32_t c = 0; c < 4; ++c)
                chunk[size_t(f) * 4 + c] = int32_t(uint32_t(base + int32_t(f) + int32_t(c) * 0x10000) << 8);
        return chunk;
    }

    HRESULT Write(LONG& position, const std::vector<int32_t>& chunk, ULONG id = 7, ULONG firstChannel = 0,
                  ULONG channels = 4)
    {
        const uint8_t* buffer = reinterpret_cast<const uint8_t*>(chunk.data());
        return streamer.WriteRender(id, &position, &buffer, ULONG(chunk.size() / channels),
                                    SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN, channels, firstChannel);
    }

    FakeAudioCore core;
    AudioStreamer streamer{core};
    RecordingClient client;
    std::vector<uint8_t> capture = std::vector<uint8_t>(60 * 4 * 3, 0);
    uint64_t packetPosition_ = 0;
};

TEST_F(StreamerTest, ConfigureSizesRingMatrixPeaksAndTellsClientAndCore)
{
    EXPECT_EQ(streamer.RingFrameCount(), RingFrames);
    EXPECT_EQ(core.Configurations, (std::vector<ULONG>{7}));
    EXPECT_EQ(client.Configurations, (std::vector<ULONG>{7}));
    ASSERT_EQ(client.RateChanges.size(), 1u);
    EXPECT_EQ(client.RateChanges[0], (std::pair<ULONG, ULONG>{7, 48000}));

    // Rows: 4 render channels (identity) then 4 hardware capture channels (silent).
    ULONGLONG row[4] = {};
    ASSERT_EQ(streamer.GetMatrixRow(2, 0, 4, row), S_OK);
    EXPECT_EQ(row[2], UnityGain);
    EXPECT_EQ(row[0] + row[1] + row[3], 0u);
    ASSERT_EQ(streamer.GetMatrixRow(5, 0, 4, row), S_OK);
    EXPECT_EQ(row[0] + row[1] + row[2] + row[3], 0u);
    EXPECT_EQ(streamer.GetMatrixRow(8, 0, 1, row), E_INVALIDARG);
    EXPECT_EQ(streamer.GetMatrixRow(0, 1, 4, row), E_INVALIDARG);

    ULONG peaks[16];
    ULONG count = 16;
    EXPECT_EQ(streamer.GetInputPeaks(peaks, &count), 1);
    EXPECT_EQ(count, 8u); // 4 render entries that stay 0, 4 capture channels
    count = 16;
    streamer.GetOutputPeaks(peaks, &count);
    EXPECT_EQ(count, 4u);

    // Keeping the rate: 48000 is in the new list; an index beyond the list becomes 0.
    ASSERT_EQ(streamer.Configure(DeviceConfiguration(8)), S_OK);
    ULONG index = 9;
    EXPECT_EQ(streamer.GetRateInfo(nullptr, &index), 48000u);
    EXPECT_EQ(index, 1u);
    ASSERT_EQ(streamer.Configure(DeviceConfiguration(9), 5), S_OK);
    EXPECT_EQ(streamer.GetRateInfo(nullptr, nullptr), 44100u);
    EXPECT_EQ(client.RateChanges.back(), (std::pair<ULONG, ULONG>{9, 44100}));
}

TEST_F(StreamerTest, ConfigureRefusesAndFails)
{
    core.Streaming = true;
    EXPECT_EQ(streamer.Configure(DeviceConfiguration(8)), E_FAIL);
    core.Streaming = false;
    AudioStreamerConfiguration noRates = DeviceConfiguration(8);
    noRates.NumSampleRates = 0;
    EXPECT_EQ(streamer.Configure(noRates), E_FAIL);
    EXPECT_EQ(core.Configurations.size(), 1u);

    // A longer callback delay needs a larger ring.
    core.CallbackDelay = 5;
    {
        ScopedPoolFailure failure(PoolFailureRule::EveryOfTag(PoolTag("XiMw")));
        EXPECT_EQ(streamer.Configure(DeviceConfiguration(8)), AudioStreamer::RingSetupFailed);
    }
    EXPECT_EQ(streamer.RingFrameCount(), 0u);
    {
        // The ring's segment array comes first, then the matrix.
        ScopedPoolFailure failure(PoolFailureRule{PoolTag("PcNw"), 1, 1});
        EXPECT_EQ(streamer.Configure(DeviceConfiguration(9)), E_OUTOFMEMORY);
    }
    EXPECT_EQ(streamer.RingFrameCount(), 8 * 50 + 3 * 512u);
}

TEST_F(StreamerTest, WithoutRenderRingWritesAndPacketsAreNoOps)
{
    AudioStreamerConfiguration captureOnly = DeviceConfiguration(8);
    captureOnly.RenderChannels = {};
    captureOnly.RenderFormats = {};
    ASSERT_EQ(streamer.Configure(captureOnly), S_OK);
    EXPECT_EQ(streamer.RingFrameCount(), 0u);

    LONG position = 100;
    EXPECT_EQ(Write(position, Chunk(64, 1), 8), S_OK);
    EXPECT_EQ(position, 100);
    uint8_t* packet = reinterpret_cast<uint8_t*>(1);
    streamer.GetRenderPacket(1, 48, 0, &packet, 0, 0);
    EXPECT_EQ(packet, nullptr);
}

TEST_F(StreamerTest, PreRollHoldsClientsUntilItsFramesArrived)
{
    streamer.SetPreRoll(15);
    streamer.OnStreamStart(false);
    // 48 frames a period: the count reaches 720 = 15 ms x 48 with the 15th period.
    for (int i = 1; i <= 14; ++i)
        EXPECT_EQ(Period(48, 48), 1) << "period " << i;
    EXPECT_TRUE(client.Periods.empty());
    EXPECT_EQ(Period(48, 48), 48);
    ASSERT_EQ(client.Periods.size(), 1u);
    EXPECT_EQ(client.Periods[0].Frames, 48u);
    EXPECT_EQ(client.Periods[0].Id, 7u);
}

TEST_F(StreamerTest, CaptureOnlyDeviceStillCountsInputAndServesClients)
{
    AudioStreamerConfiguration captureOnly = DeviceConfiguration(8);
    captureOnly.RenderChannels = {};
    captureOnly.RenderFormats = {};
    ASSERT_EQ(streamer.Configure(captureOnly), S_OK);
    streamer.SetPreRoll(15);
    streamer.OnStreamStart(false);
    for (int i = 0; i < 14; ++i)
        Period(48, 0);
    EXPECT_TRUE(client.Periods.empty());
    EXPECT_EQ(Period(48, 0), 48);
    ASSERT_EQ(client.Periods.size(), 1u);
    EXPECT_EQ(client.Planes.at(0), capture.data());
}

TEST_F(StreamerTest, DiscontinuityMarksFirstServedPeriodOnce)
{
    struct Case {
        bool servedBefore;
        bool discontinuity;
        ULONG expected;
    };
    for (const Case& c : {Case{true, true, PeriodFlagDiscontinuity}, Case{true, false, 0}, Case{false, true, 0}}) {
        client.Periods.clear();
        streamer.SetPreRoll(0);
        streamer.OnStreamStart(false);
        if (c.servedBefore)
            Period(48, 48);
        streamer.SetPreRoll(2);
        streamer.OnStreamStart(c.discontinuity);
        Period(48, 48); // pre-roll
        client.Periods.clear();
        Period(48, 48, 0x4);
        Period(48, 48);
        ASSERT_EQ(client.Periods.size(), 2u);
        EXPECT_EQ(client.Periods[0].Flags, c.expected | 0x4);
        EXPECT_EQ(client.Periods[1].Flags, 0u);
    }
}

TEST_F(StreamerTest, ClientsAreServedOnlyWhileSomeoneNeedsTheStream)
{
    streamer.OnStreamStart(false);
    client.Streaming = false;
    EXPECT_EQ(Period(48, 48), -1);
    streamer.SetFreeRun(true);
    EXPECT_EQ(Period(48, 48), 48); // free-running: rate / 1000
    EXPECT_TRUE(client.Periods.empty());
    streamer.SetClient(nullptr);
    EXPECT_EQ(Period(48, 48), -1);
}

TEST_F(StreamerTest, RenderPacketsFollowTheirPredecessors)
{
    uint8_t* first = nullptr;
    streamer.GetRenderPacket(5, 48, 0, &first, 4, 48);
    ASSERT_NE(first, nullptr);
    uint8_t* seven = nullptr;
    streamer.GetRenderPacket(7, 45, 0, &seven, 6, 44); // 6 was skipped and may still come
    uint8_t* six = nullptr;
    streamer.GetRenderPacket(6, 44, 0, &six, 5, 48);
    uint8_t* four = reinterpret_cast<uint8_t*>(1);
    streamer.GetRenderPacket(4, 48, 0, &four, 3, 48);
    uint8_t* again = nullptr;
    streamer.GetRenderPacket(7, 45, 0, &again, 6, 44);

    const ptrdiff_t frame = 4 * 3;
    EXPECT_EQ(six - first, 48 * frame);        // right after 5
    EXPECT_EQ(seven - first, (48 + 44) * frame); // after the span kept for 6
    EXPECT_EQ(four, nullptr);
    EXPECT_EQ(again, seven);
}

TEST_F(StreamerTest, PacketAcrossTheRingEndIsReadThroughTheMirror)
{
    // Data written over the ring end comes back contiguous from one packet pointer.
    LONG position = LONG(RingFrames - 10);
    streamer.ProcessPeriod(0, {}, 0, 0, RingFrames - 200, 0); // the reader just before the writer
    ASSERT_EQ(Write(position, Chunk(48, 1000)), S_OK);
    const uint8_t* packet = Peek(RingFrames - 10, 48);
    ASSERT_NE(packet, nullptr);
    for (ULONG f = 0; f < 48; ++f)
        ASSERT_EQ(Sample(packet, f, 1), 1000 + int32_t(f) + 0x10000) << f;

    // A packet longer than the mirror there would be read past the plane: no buffer.
    EXPECT_EQ(Peek(RingFrames - 10, 10 + 104), nullptr);
}

// Each client layout keeps a route into the ring between writes. More layouts than the streamer
// keeps routes for take turns, every write lands on its own channels across the ring end, and
// a new configuration with another ring layout is never served by an old route.
TEST_F(StreamerTest, ClientLayoutsReachTheirOwnChannelsAcrossWritesAndConfigurations)
{
    struct Layout {
        SampleFormat format;
        ULONG interleavedChannels; // 0: one plane per render channel (4)
        ULONG firstChannel;
    };
    const Layout layouts[] = {
        {SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN, 4, 0}, {SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN, 0, 0},
        {SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN, 2, 1}, {SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN, 1, 3},
        {SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, 3, 0}, {SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN, 2, 2},
    };
    constexpr ULONG Frames = 48;
    // Sample (frame, client channel) of a write, as the ring holds it (24-bit).
    const auto value = [](int round, ULONG f, uint32_t c) { return int32_t(round * 1000 + f * 8 + c) - 300; };
    const auto check = [&](const Layout& layout, int round, LONG start, ULONG ringPlaneChannels, ULONG plane) {
        const ULONG channels = layout.interleavedChannels != 0 ? layout.interleavedChannels : 4;
        const uint32_t width = SampleWidth(layout.format);
        // The client's buffers: one interleaved plane, or one plane per channel.
        const ULONG planes = layout.interleavedChannels != 0 ? 1 : channels;
        const ULONG planeChannels = channels / planes;
        std::vector<std::vector<uint8_t>> storage(planes, std::vector<uint8_t>(size_t(Frames) * planeChannels * width));
        for (ULONG f = 0; f < Frames; ++f)
            for (uint32_t c = 0; c < channels; ++c) {
                const uint32_t aligned = uint32_t(value(round, f, c)) << 8;
                uint8_t* at = storage[c / planeChannels].data() + (size_t(f) * planeChannels + c % planeChannels) * width;
                for (uint32_t b = 0; b < width; ++b)
                    at[b] = uint8_t(aligned >> (8 * (4 - width + b)));
            }
        std::vector<const uint8_t*> buffers;
        for (const auto& plane : storage)
            buffers.push_back(plane.data());
        streamer.ResetRings();
        packetPosition_ = 0;
        streamer.ProcessPeriod(0, {}, 0, 0, ULONG(start) - 500, 0); // the reader well behind the writer
        LONG position = start;
        const ULONG configuration = ringPlaneChannels == 4 ? 7 : 8;
        ASSERT_EQ(streamer.WriteRender(configuration, &position, buffers.data(), Frames, layout.format,
                                       layout.interleavedChannels, layout.firstChannel),
                  S_OK);
        const uint8_t* ring = Peek(ULONG(start), Frames, plane);
        ASSERT_NE(ring, nullptr);
        const ULONG ringFirst = ringPlaneChannels == 4 ? layout.firstChannel : layout.firstChannel % ringPlaneChannels;
        for (ULONG f = 0; f < Frames; ++f)
            for (uint32_t c = 0; c < ringPlaneChannels; ++c) {
                const bool written = c >= ringFirst && c < ringFirst + channels;
                const int32_t raw = [&] {
                    const uint8_t* p = ring + (size_t(f) * ringPlaneChannels + c) * 3;
                    const int32_t v = int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16);
                    return (v ^ 0x800000) - 0x800000;
                }();
                // A 16-bit client keeps only the upper 16 bits of each value.
                const int32_t expected = written ? (width == 2 ? value(round, f, c - ringFirst) & ~0xFF
                                                                : value(round, f, c - ringFirst))
                                                 : 0;
                ASSERT_EQ(raw, expected) << "layout " << layout.interleavedChannels << "@" << layout.firstChannel
                                         << " round " << round << " frame " << f << " ring channel " << c;
            }
    };
    // Every write crosses the ring end; the layouts come round twice.
    for (int round = 0; round < 2; ++round)
        for (const Layout& layout : layouts)
            check(layout, round, LONG(RingFrames - 20), 4, 0);

    // Two planes of two channels now: channel 2 is the first channel of the second plane. The
    // pair's layout was the last one written, so the streamer still has a route for it.
    const StreamFormatEntry pair{SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, 2, 0, 0};
    ASSERT_EQ(streamer.Configure(DeviceConfiguration(8, {pair, pair}), 1), S_OK);
    check(layouts[5], 2, 600, 2, 1);
}

TEST_F(StreamerTest, WriteRenderPlacementAndThreshold)
{
    LONG unplaced = -1;
    EXPECT_EQ(Write(unplaced, Chunk(64, 1)), E_PENDING);
    LONG position = 0;
    EXPECT_EQ(Write(position, Chunk(64, 1), 6), E_PENDING); // an old configuration
    EXPECT_EQ(position, 0);

    // Reader at 0, no period yet (clients are placed at the reader): the free space from p is
    // RingFrames - 1 - p. A chunk that reaches within the threshold of the reader is written
    // and reported; one that starts further ahead than a chunk and the threshold came round
    // from behind the reader and is late.
    struct Case {
        LONG start;
        ULONG frames;
        HRESULT result;
        bool written;
    };
    const Case cases[] = {
        {0, 256, S_OK, true},
        {100, RingFrames - Threshold - 100, AudioStreamer::WithinThreshold, true},
        {LONG(RingFrames - 1 - Threshold - 100), 200, AudioStreamer::TooLate, false},
        {LONG(RingFrames - Threshold), 64, AudioStreamer::TooLate, false},
    };
    for (const Case& c : cases) {
        streamer.ResetRings();
        packetPosition_ = 0;
        LONG p = c.start;
        EXPECT_EQ(Write(p, Chunk(c.frames, 500)), c.result) << c.start;
        EXPECT_EQ(p, LONG((c.start + c.frames) % RingFrames));
        EXPECT_EQ(Sample(Peek(ULONG(c.start), 1), 0, 0), c.written ? 500 : 0);
    }
}

TEST_F(StreamerTest, WriteLargerThanFreeSpaceStopsBehindTheReader)
{
    // A chunk longer than the whole ring, written from just after the reader: only the free
    // space is written, the frame behind the reader keeps its silence, and the position
    // moves on by the whole chunk. The writer hears that the rest of its frames are lost.
    streamer.ProcessPeriod(0, {}, 0, 0, 100, 0); // reader at 100
    LONG position = 100;
    EXPECT_EQ(Write(position, Chunk(2048, 1)), AudioStreamer::Truncated);
    EXPECT_EQ(position, LONG((100 + 2048) % RingFrames));
    EXPECT_EQ(Sample(Peek(100, 1), 0, 0), 1);
    EXPECT_EQ(Sample(Peek(98, 1), 0, 0), int32_t(RingFrames - 1)); // chunk frame S - 2, the last that fits
    EXPECT_EQ(Sample(Peek(99, 1), 0, 0), 0);
}

TEST_F(StreamerTest, WriteBehindTheReaderIsLateNotALapAhead)
{
    // The reader jumps 900 frames while no input arrives (a stall the USB side catches up
    // on): the frames it passed stay unsilenced for the loopback planes. A write the reader
    // passed by more than the threshold is late and dropped; mixed in, it would sit on the
    // old frames and play a whole ring later. A write ahead of the reader still lands.
    streamer.OnStreamStart(false);
    const std::vector<int32_t> played = Chunk(64, 7);
    LONG old = 0;
    ASSERT_EQ(Write(old, played), S_OK); // what the reader is about to play at 0..63
    Period(0, 900);

    struct Case {
        LONG start;
        HRESULT result;
    };
    const Case cases[] = {
        {0, AudioStreamer::TooLate},   // passed 900 frames ago, onto the played chunk
        {300, AudioStreamer::TooLate}, // passed 600 frames ago
        {1000, S_OK},                  // 100 ahead
    };
    for (const Case& c : cases) {
        LONG position = c.start;
        EXPECT_EQ(Write(position, Chunk(64, 500)), c.result) << c.start;
        EXPECT_EQ(position, c.start + 64);
    }
    // Nothing was mixed behind the reader; the on-time write is there.
    EXPECT_EQ(Sample(Peek(0, 1), 0, 0), 7);
    EXPECT_EQ(Sample(Peek(300, 1), 0, 0), 0);
    EXPECT_EQ(Sample(Peek(1000, 1), 0, 0), 500);
}

TEST_F(StreamerTest, WriteIntoPacketsTheBusAlreadySentIsReported)
{
    // The transport hands out render packets for frames 10 to 15 ahead of the reader (its
    // transfers in flight), and the bus has sent those of frames 10 to 12: ring frames 0 to
    // 143 left as silence, though the reader has not moved yet. A chunk that starts there
    // lost its first frames; it used to count as in time and the loss went unnoticed.
    streamer.OnStreamStart(false);
    for (LONG sequence = 10; sequence <= 15; ++sequence) {
        uint8_t* packet = nullptr;
        streamer.GetRenderPacket(sequence, 48, 0, &packet, sequence - 1, 48);
        ASSERT_NE(packet, nullptr);
    }

    struct Case {
        LONG busFrame; // negative: the core cannot tell
        LONG start;
        HRESULT result;
    };
    const Case cases[] = {
        {12, 100, AudioStreamer::StartSent}, // 100..143 sent, 144..163 still to come
        {12, 20, AudioStreamer::TooLate},    // all of 20..83 sent
        {12, 200, S_OK},                     // after what was sent
        {9, 400, S_OK},                      // nothing sent yet
        {-1, 300, S_OK},                     // no bus frame: the reader alone decides
    };
    for (const Case& c : cases) {
        core.BusFrame = c.busFrame;
        LONG position = c.start;
        EXPECT_EQ(Write(position, Chunk(64, 500)), c.result) << c.start;
        EXPECT_EQ(position, c.start + 64);
    }
    core.BusFrame = -1;
    packetPosition_ = 5 * 48; // where the last packet was handed out
    // The part of the reported chunk still to be sent was mixed in; the late one was not.
    EXPECT_EQ(Sample(Peek(150, 1), 0, 0), 550);
    EXPECT_EQ(Sample(Peek(20, 1), 0, 0), 0);
}

TEST_F(StreamerTest, WriteFurtherAheadThanAClientCanBeIsLate)
{
    // Two periods leave the reader at 100 and place clients 200 ahead of it (150 in flight and
    // one 50-frame packet), at 300. A client writes there, or one chunk and the threshold
    // beyond. A start further ahead comes from a client the reader passed by more than the
    // late zone (a host that froze): mixed in, it would play a whole ring later and be
    // mixed into by the client's own later writes. Late, it moves on like any late write. A
    // client that knows it lags by more than that distance (it may be laps behind) is late
    // wherever its position points.
    Period(50, 50);
    Period(50, 50);
    struct Case {
        LONG start;
        ULONG lag;
        HRESULT result;
    };
    const LONG bound = 300 + 64 + LONG(Threshold);
    const ULONG farthest = 200 + 64 + Threshold;
    const Case cases[] = {
        {300, 0, S_OK},
        {bound, 0, S_OK},
        {bound + 1, 0, AudioStreamer::TooLate},
        {LONG(100 + RingFrames - 900), 0, AudioStreamer::TooLate}, // passed 900 frames ago
        {LONG(100 + RingFrames - 600), 0, AudioStreamer::TooLate}, // passed 600 frames ago
        {400, farthest, S_OK},
        {500, farthest + 1, AudioStreamer::TooLate},
    };
    for (const Case& c : cases) {
        LONG position = c.start;
        const std::vector<int32_t> chunk = Chunk(64, 500);
        const uint8_t* buffer = reinterpret_cast<const uint8_t*>(chunk.data());
        EXPECT_EQ(streamer.WriteRender(7, &position, &buffer, 64, SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN, 4, 0, c.lag),
                  c.result)
            << c.start;
        EXPECT_EQ(position, LONG((c.start + 64) % RingFrames)) << c.start;
    }
    // The last frame of each chunk: the chunk one past the bound starts inside the one at it.
    for (const Case& c : cases)
        EXPECT_EQ(Sample(Peek(ULONG(c.start + 63) % RingFrames, 1), 0, 0), c.result == S_OK ? 563 : 0) << c.start;
}

TEST_F(StreamerTest, OutputRunningFarAheadOfInputStillSilencesWhatWasPlayed)
{
    // Output keeps taking more frames than input brings: the frames the reader passed are
    // silenced at the latest two thresholds behind it, so a write that comes round to them
    // a lap later starts on silence.
    streamer.OnStreamStart(false);
    LONG position = 0;
    ASSERT_EQ(Write(position, Chunk(64, 7)), S_OK);
    for (int i = 0; i < 15; ++i)
        Period(0, 100); // the reader at 1500, 1500 frames owed
    position = 0;
    EXPECT_EQ(Write(position, Chunk(64, 500)), S_OK);
    EXPECT_EQ(Sample(Peek(0, 1), 0, 0), 500);
}

TEST_F(StreamerTest, MatrixRowsDecideHowRenderIsMixed)
{
    // An out-of-range row is refused but routing through the matrix is on from now on.
    const ULONGLONG gains[4] = {0, UnityGain, 0, 0};
    EXPECT_EQ(streamer.SetMatrixRow(8, 0, 4, gains), E_INVALIDARG);

    LONG p = 0;
    ASSERT_EQ(Write(p, Chunk(8, 100)), S_OK); // identity rows: straight through
    EXPECT_EQ(Sample(Peek(0, 1), 0, 2), 100 + 0x20000);

    ASSERT_EQ(streamer.SetMatrixRow(0, 0, 4, gains), S_OK); // channel 0 to ring channel 1
    const ULONGLONG silent[4] = {};
    for (ULONG r = 1; r < 4; ++r)
        ASSERT_EQ(streamer.SetMatrixRow(r, 0, 4, silent), S_OK);
    p = 100;
    ASSERT_EQ(Write(p, Chunk(8, 100)), S_OK);
    const uint8_t* frame = Peek(100, 1);
    EXPECT_EQ(Sample(frame, 0, 0), 0);
    EXPECT_EQ(Sample(frame, 0, 1), 100);
    EXPECT_EQ(Sample(frame, 0, 2), 0);

    ASSERT_EQ(streamer.SetMatrixRow(0, 0, 4, silent), S_OK); // every client row silent
    p = 200;
    ASSERT_EQ(Write(p, Chunk(8, 100)), S_OK);
    EXPECT_EQ(p, 208);
    EXPECT_EQ(Sample(Peek(200, 1), 0, 1), 0);
}

TEST_F(StreamerTest, PeaksReportAndClear)
{
    ULONG peaks[16];
    ULONG count = 1;
    streamer.GetInputPeaks(peaks, &count); // turns metering on
    streamer.GetOutputPeaks(peaks, &count);

    LONG p = 150; // where the first period's clients write: 150 in flight + 50 per packet - consumed
    std::vector<int32_t> loud = Chunk(48, 0);
    loud[1] = int32_t(0x80000000); // channel 1, frame 0: the most negative sample
    ASSERT_EQ(Write(p, loud), S_OK);
    for (ULONG f = 0; f < 48; ++f)
        for (uint32_t c = 0; c < 4; ++c)
            std::memcpy(&capture[(f * 4 + c) * 3], "\x00\x10\x00", 3); // 0x1000
    streamer.OnStreamStart(false);
    for (int i = 0; i < 5; ++i)
        Period(48, 48); // the reader passes the chunk, which is metered behind it

    count = 16;
    EXPECT_EQ(streamer.GetOutputPeaks(peaks, &count), 1);
    ASSERT_EQ(count, 4u);
    EXPECT_EQ(peaks[1], 0x7FFFFFFFu);
    EXPECT_EQ(peaks[0], uint32_t(47 << 8));
    count = 16;
    streamer.GetOutputPeaks(peaks, &count);
    EXPECT_EQ(peaks[1], 0u);

    count = 16;
    ASSERT_EQ(streamer.GetInputPeaks(peaks, &count), 1);
    ASSERT_EQ(count, 8u);
    EXPECT_EQ(peaks[0], 0u);
    EXPECT_EQ(peaks[4], 0x1000u << 8);
}

TEST_F(StreamerTest, FreeRunKeepsTheCoreGoingAndSurvivesRefusedRates)
{
    client.Streaming = false;
    streamer.SetFreeRun(true);
    EXPECT_TRUE(streamer.GetFreeRun());
    EXPECT_EQ(streamer.StreamControl(StreamControlStop), S_OK); // ignored while free-running
    core.SampleRateStatus = STATUS_UNSUCCESSFUL;
    ULONG id = 7;
    EXPECT_EQ(streamer.SelectSampleRate(id, 0), 48000u);
    streamer.SetFreeRun(false);
    EXPECT_EQ(streamer.StreamControl(StreamControlNudge), S_OK);
    EXPECT_EQ(streamer.StreamControl(3), E_FAIL);
    // On, the suspension around the refused rate change and the resumption, off, the nudge.
    EXPECT_EQ(core.StreamRequests(), (std::vector<ULONG>{1, 0, 1, 0, 2}));

    // Clients streaming keep the core running when free-running ends.
    client.Streaming = true;
    core.ClearStreamRequests();
    streamer.SetFreeRun(true);
    streamer.SetFreeRun(false);
    EXPECT_EQ(core.StreamRequests(), (std::vector<ULONG>{1}));
}

TEST_F(StreamerTest, SelectSampleRateChangesOnlyCurrentValidNewRates)
{
    ULONG id = 7;
    EXPECT_EQ(streamer.SelectSampleRate(id, 0), 44100u);
    EXPECT_EQ(client.RateChanges.back(), (std::pair<ULONG, ULONG>{7, 44100}));
    ASSERT_EQ(core.RateRequests.size(), 1u);

    struct Case {
        ULONG id;
        ULONG index;
    };
    for (const Case& c : {Case{6, 1}, Case{7, 2}, Case{7, 0}}) {
        ULONG asked = c.id;
        EXPECT_EQ(streamer.SelectSampleRate(asked, c.index), 44100u);
        EXPECT_EQ(asked, 7u);
    }
    EXPECT_EQ(core.RateRequests.size(), 1u);
    core.SampleRateStatus = STATUS_UNSUCCESSFUL;
    EXPECT_EQ(streamer.SelectSampleRate(id, 1), 44100u);
    EXPECT_EQ(client.RateChanges.size(), 2u);
}

TEST(StreamerMonitoring, CaptureRowsMixTheInputIntoThePlayedStream)
{
    // Free-running without clients: the input of capture channel 1, routed to output 0 through
    // its matrix row, leaves on the render pipe in order.
    StreamerHarness harness;
    harness.Streamer.SetFreeRun(true);
    const ULONGLONG toFirstOutput[1] = {UnityGain};
    ASSERT_EQ(harness.Streamer.SetMatrixRow(4 + 1, 0, 1, toFirstOutput), S_OK);
    harness.Run(60);

    const std::vector<int32_t>& out = harness.Rendered();
    const uint32_t channels = harness.RenderedChannels();
    size_t first = 0;
    while (first < out.size() / channels && out[first * channels] == 0)
        ++first;
    ASSERT_LT(first + 480, out.size() / channels) << "no monitored input reached the output";
    const int32_t start = out[first * channels];
    EXPECT_EQ(start % 8, 1); // channel 1 of the capture pattern
    for (size_t f = 0; f < 480; ++f) {
        ASSERT_EQ(out[(first + f) * channels], start + int32_t(f) * 8) << f;
        ASSERT_EQ(out[(first + f) * channels + 1], 0);
    }
}

TEST(StreamerLoopback, LoopbackPlanesShowWhatWasPlayedOrStayAbsent)
{
    // Render planes of 2 + 2 channels; capture: 4 hardware channels, then a loopback plane of
    // index 1 (ring plane 1) and one of index 2, which the ring does not have.
    const StreamFormatEntry stereo{SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, 2, 0, 0};
    FakeAudioCore core;
    AudioStreamer streamer(core);
    RecordingClient client;
    streamer.SetClient(&client);
    ASSERT_EQ(streamer.Configure(DeviceConfiguration(3, {stereo, stereo}, {stereo, stereo}), 1), S_OK);
    streamer.OnStreamStart(false);

    std::vector<int32_t> chunk(48 * 2, int32_t(0x123 << 8));
    const uint8_t* buffer = reinterpret_cast<const uint8_t*>(chunk.data());
    LONG position = 0;
    ASSERT_EQ(streamer.WriteRender(3, &position, &buffer, 48, SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN, 2, 2), S_OK);

    std::vector<uint8_t> hardware(48 * 4 * 3);
    std::vector<const uint8_t*> planes{hardware.data(), nullptr, nullptr};
    streamer.ProcessPeriod(0, planes, 48, 0, 48, 150);
    ASSERT_EQ(client.Planes.size(), 3u);
    EXPECT_EQ(client.Planes[0], hardware.data());
    EXPECT_EQ(client.FirstSamples[1], 0x123);
    EXPECT_EQ(client.Planes[2], nullptr);
    streamer.SetClient(nullptr);
}

} // namespace
