/*
 * Checks the routines that move audio channels between client buffers and streams, from a single
 * span up to several planes and a ring buffer. Most checks use a reference: a call handling many
 * channels must leave the same bytes as one-channel calls, so the grouped paths are held to the
 * simple one. The ring tests place the reader and writer first, because these positions decide how
 * many frames fit and where a write splits. Signals have predictable or seeded contents, which
 * makes a misplaced channel or frame show up as a wrong value.
 */
#include "Device/Streaming/Audio/ChannelRouting.h"

#include "Platform/Kernel/Pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr auto L16 = SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN;
constexpr auto L32 = SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN;
constexpr auto B16 = SAMPLE_FORMAT_16BIT_BIG_ENDIAN;
constexpr auto B24 = SAMPLE_FORMAT_24BIT_BIG_ENDIAN;
constexpr auto L24 = SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN;

// The mask and the skipped count are stored as given, with nothing deriving one from the other, so
// a caller passes both in agreement, such as mask 0b010 with a count of 1.
StreamFormatEntry Entry(SampleFormat format, uint64_t channels, uint32_t mask = 0, uint64_t skipped = 0)
{
    StreamFormatEntry e;
    e.Format = format;
    e.Channels = channels;
    e.SkippedChannels = skipped;
    e.SkippedChannelMask = mask;
    return e;
}

// Interleaved 16-bit little-endian test signal: frame f, channel c holds base + 100 f + c.
std::vector<int16_t> Signal(uint32_t frames, uint32_t channels, int base)
{
    // With at most 100 channels, and values inside the 16-bit range, no two samples are equal, so
    // a swapped channel or a shifted frame can't pass unnoticed.
    std::vector<int16_t> v(size_t(frames) * channels);
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < channels; ++c)
            v[size_t(f) * channels + c] = int16_t(base + 100 * int(f) + int(c));
    return v;
}

// Both overloads only reinterpret the vector's storage, so the pointer holds as long as the vector
// lives and isn't resized.
const uint8_t* Bytes(const std::vector<int16_t>& v) { return reinterpret_cast<const uint8_t*>(v.data()); }
uint8_t* Bytes(std::vector<int16_t>& v) { return reinterpret_cast<uint8_t*>(v.data()); }

TEST(CopySpan, LayoutsAndFamilies)
{
    const std::vector<int16_t> source = Signal(5, 4, 1000);

    // Same layout, no mix: a block copy.
    std::vector<int16_t> same(20, -1);
    // A span reads as format, channels per frame, first channel and channel count; {L16, 4, 1, 2}
    // is channels 1 and 2 of a four-channel frame.
    EXPECT_EQ(CopySpan(5, false, {L16, 4, 0, 4}, Bytes(source), {L16, 4, 0, 4}, Bytes(same)), S_OK);
    EXPECT_EQ(same, source);

    // Channels 1 and 2 of four into channels 0 and 1 of a three-channel 32-bit buffer.
    std::vector<int32_t> wide(15, 7);
    uint8_t* wideBytes = reinterpret_cast<uint8_t*>(wide.data());
    EXPECT_EQ(CopySpan(5, false, {L16, 4, 1, 2}, Bytes(source), {L32, 3, 0, 2}, wideBytes), S_OK);
    for (uint32_t f = 0; f < 5; ++f) {
        // Widening keeps the sample left-justified: 1001 becomes 1001 << 16, leaving the low 16
        // bits zero.
        EXPECT_EQ(wide[f * 3 + 0], int32_t(source[f * 4 + 1]) << 16);
        EXPECT_EQ(wide[f * 3 + 1], int32_t(source[f * 4 + 2]) << 16);
        EXPECT_EQ(wide[f * 3 + 2], 7) << "channel outside the span";
    }

    // Whole frames with a conversion, then mixed back in: every sample doubles.
    std::vector<uint8_t> big(5 * 4 * 3);
    EXPECT_EQ(CopySpan(5, false, {L16, 4, 0, 4}, Bytes(source), {B24, 4, 0, 4}, big.data()), S_OK);
    // Bytes 3 to 5 are the second channel of frame 0. Its value 1001 is 0x03E9, so big-endian
    // 24-bit holds 03, E9 and a zero low byte.
    EXPECT_EQ(big[3], uint8_t(source[1] >> 8));
    EXPECT_EQ(big[4], uint8_t(source[1]));
    EXPECT_EQ(big[5], 0);
    std::vector<int16_t> doubled = source;
    // The destination starts as a copy of the source, so mixing the converted samples back adds
    // each to itself. The largest one is 1403 and doubles to 2806, far from the 16-bit limit, so
    // overflow handling plays no part.
    EXPECT_EQ(CopySpan(5, true, {B24, 4, 0, 4}, big.data(), {L16, 4, 0, 4}, Bytes(doubled)), S_OK);
    for (size_t i = 0; i < doubled.size(); ++i)
        EXPECT_EQ(doubled[i], 2 * source[i]);

    std::vector<int16_t> untouched(20, -1);
    // Zero frames is a successful call that leaves the destination alone.
    EXPECT_EQ(CopySpan(0, false, {L16, 4, 0, 4}, Bytes(source), {L16, 4, 0, 4}, Bytes(untouched)), S_OK);
    EXPECT_EQ(untouched, std::vector<int16_t>(20, -1));
    EXPECT_EQ(CopySpan(5, false, {SAMPLE_FORMAT_FLOAT, 1, 0, 1}, Bytes(source), {L16, 4, 0, 1}, Bytes(untouched)),
              E_INVALIDARG);
}

// A run of channels inside wider frames goes 8, 4 or 2 at a time through the span kernels and
// the rest one by one: every count gives what channel-by-channel copies give, and channels
// outside the run stay as they were.
TEST(CopySpan, RunsOfChannelsInsideWiderFramesMatchChannelByChannel)
{
    const std::vector<int16_t> source = Signal(9, 12, -3000);
    for (bool mix : {false, true}) {
        // Eleven is the largest run that fits from channel 1 of 12 and from channel 2 of 13. The
        // counts cover mixed splits, such as 7 as 4 + 2 + 1 and 11 as 8 + 2 + 1.
        for (uint32_t count = 1; count <= 11; ++count) {
            std::vector<uint8_t> grouped(9 * 13 * 3, 0x5A);
            // Neighbouring bytes differ after this fill, so a write that strays by a byte or a
            // channel changes the comparison. In the mixing pass these bytes are also the samples
            // being added to.
            for (size_t i = 0; i < grouped.size(); ++i)
                grouped[i] = uint8_t(i * 7);
            std::vector<uint8_t> single = grouped;
            EXPECT_EQ(CopySpan(9, mix, {L16, 12, 1, count}, Bytes(source), {L24, 13, 2, count}, grouped.data()), S_OK);
            for (uint32_t c = 0; c < count; ++c)
                EXPECT_EQ(CopySpan(9, mix, {L16, 12, 1 + c, 1}, Bytes(source), {L24, 13, 2 + c, 1}, single.data()),
                          S_OK);
            // Comparing whole buffers covers the channels on both sides of the run as well as the
            // run itself.
            EXPECT_EQ(grouped, single) << count << " channels" << (mix ? ", mixed" : "");
        }
    }
}

TEST(NextChannelPair, RunsStayInsideOnePlaneOnEachSide)
{
    const StreamFormatEntry source[] = {Entry(L16, 2), Entry(L16, 4)};
    const StreamFormatEntry destination[] = {Entry(L32, 3), Entry(L32, 3)};
    ChannelPairPositions p;
    struct Step {
        uint32_t run, sourcePlane, sourceChannel, destinationPlane, destinationChannel;
    };
    // Planes of 2 and 4 channels meet planes of 3 and 3. The first run is min(2, 3) = 2, the next
    // is cut to 1 by the channel left in destination plane 0, and the last is min(3, 3) = 3. The
    // row with run 0 marks the end of both lists.
    const Step steps[] = {{2, 0, 0, 0, 0}, {1, 1, 0, 0, 2}, {3, 1, 1, 1, 0}, {0, 2, 0, 2, 0}};
    for (const Step& s : steps) {
        const uint32_t run = NextChannelPair(source, destination, p, false);
        EXPECT_EQ(run, s.run);
        // Positions are compared only for a real run; at the end just the zero return value is
        // checked.
        if (run == 0)
            break;
        EXPECT_EQ(p.sourcePlane, s.sourcePlane);
        EXPECT_EQ(p.sourceChannel, s.sourceChannel);
        EXPECT_EQ(p.destinationPlane, s.destinationPlane);
        EXPECT_EQ(p.destinationChannel, s.destinationChannel);
        // The caller moves both channels past the run and may leave them at the end of a plane.
        // The next call then steps to the following plane: source channel 2 of a two-channel plane
        // becomes plane 1, channel 0.
        p.sourceChannel += run;
        p.destinationChannel += run;
    }

    // With masks every run is one active channel.
    const StreamFormatEntry masked[] = {Entry(L16, 3, 0b010, 1)};
    const StreamFormatEntry plain[] = {Entry(L16, 2)};
    ChannelPairPositions m;
    EXPECT_EQ(NextChannelPair(masked, plain, m, true), 1u);
    m.sourceChannel += 1;
    m.destinationChannel += 1;
    EXPECT_EQ(NextChannelPair(masked, plain, m, true), 1u);
    // The caller advanced the source to channel 1, and the call moved it on to 2. The destination
    // has no skipped channel and stays at 1, so the two sides may drift apart in channel number.
    EXPECT_EQ(m.sourceChannel, 2u);
    EXPECT_EQ(m.destinationChannel, 1u);
}

TEST(CopyPlanes, ChannelNumbersStayAlignedAcrossPlanes)
{
    // One stereo plane into two mono planes.
    {
        const std::vector<int16_t> stereo = Signal(4, 2, 0);
        std::vector<int16_t> left(4), right(4);
        const StreamFormatEntry from[] = {Entry(L16, 2)};
        const StreamFormatEntry to[] = {Entry(L16, 1), Entry(L16, 1)};
        const uint8_t* sources[] = {Bytes(stereo)};
        uint8_t* destinations[] = {Bytes(left), Bytes(right)};
        // After the frame count, channel count, mix and mask flags, each side gives its layout,
        // plane pointers, channel offset and frame offset. The channel offset counts across all
        // planes of that side.
        EXPECT_EQ(CopyPlanes(4, 2, false, false, from, sources, 0, 0, to, destinations, 0, 0), S_OK);
        EXPECT_EQ(left, (std::vector<int16_t>{0, 100, 200, 300}));
        EXPECT_EQ(right, (std::vector<int16_t>{1, 101, 201, 301}));
    }
    // Channel offset 3 over planes of 2 and 4 channels starts in plane 1 at channel 1.
    {
        const std::vector<int16_t> a = Signal(3, 2, 0);
        const std::vector<int16_t> b = Signal(3, 4, 5000);
        std::vector<int16_t> out(6, -1);
        const StreamFormatEntry from[] = {Entry(L16, 2), Entry(L16, 4)};
        const StreamFormatEntry to[] = {Entry(L16, 2)};
        const uint8_t* sources[] = {Bytes(a), Bytes(b)};
        uint8_t* destinations[] = {Bytes(out)};
        EXPECT_EQ(CopyPlanes(3, 2, false, false, from, sources, 3, 0, to, destinations, 0, 0), S_OK);
        // The offset of 3 uses up the two channels of the first plane, leaving channel 1 of the
        // second: 5000 + 1 in frame 0 and 5101 in frame 1.
        EXPECT_EQ(out, (std::vector<int16_t>{5001, 5002, 5101, 5102, 5201, 5202}));
    }
    // An absent plane is skipped but its channel still counts.
    {
        const std::vector<int16_t> m0 = Signal(2, 1, 10), m2 = Signal(2, 1, 30);
        std::vector<int16_t> out(6, -1);
        const StreamFormatEntry from[] = {Entry(L16, 1), Entry(L16, 1), Entry(L16, 1)};
        const StreamFormatEntry to[] = {Entry(L16, 3)};
        const uint8_t* sources[] = {Bytes(m0), nullptr, Bytes(m2)};
        uint8_t* destinations[] = {Bytes(out)};
        EXPECT_EQ(CopyPlanes(2, 3, false, false, from, sources, 0, 0, to, destinations, 0, 0), S_OK);
        // The third plane lands in channel 2 and not in the gap at channel 1, which keeps its -1.
        // Closing up the gap would shift the channels after an absent plane.
        EXPECT_EQ(out, (std::vector<int16_t>{10, -1, 30, 110, -1, 130}));
    }
    // With masks a skipped source channel is passed over.
    {
        const std::vector<int16_t> three = Signal(2, 3, 0);
        std::vector<int16_t> out(4, -1);
        const StreamFormatEntry from[] = {Entry(L16, 3, 0b010, 1)};
        const StreamFormatEntry to[] = {Entry(L16, 2)};
        const uint8_t* sources[] = {Bytes(three)};
        uint8_t* destinations[] = {Bytes(out)};
        // The channel count covers active channels only: two are asked for, and they come from
        // source channels 0 and 2.
        EXPECT_EQ(CopyPlanes(2, 2, false, true, from, sources, 0, 0, to, destinations, 0, 0), S_OK);
        EXPECT_EQ(out, (std::vector<int16_t>{0, 2, 100, 102}));
    }
    // Identical layouts copy whole planes between the frame offsets; mixing adds.
    {
        const std::vector<int16_t> a = Signal(6, 2, 0);
        std::vector<int16_t> out(8, -1);
        const StreamFormatEntry layout[] = {Entry(L16, 2)};
        const uint8_t* sources[] = {Bytes(a)};
        uint8_t* destinations[] = {Bytes(out)};
        // Source frames 3 and 4 go to destination frames 1 and 2, so 300 is the first value after
        // the untouched frame 0.
        EXPECT_EQ(CopyPlanes(2, 2, false, false, layout, sources, 0, 3, layout, destinations, 0, 1), S_OK);
        EXPECT_EQ(out, (std::vector<int16_t>{-1, -1, 300, 301, 400, 401, -1, -1}));
        EXPECT_EQ(CopyPlanes(2, 2, true, false, layout, sources, 0, 3, layout, destinations, 0, 1), S_OK);
        // The second call mixes the same frames onto the copy it finds there, so 301 becomes 602,
        // and the frames outside the range still hold -1.
        EXPECT_EQ(out, (std::vector<int16_t>{-1, -1, 600, 602, 800, 802, -1, -1}));
    }
}

// Gives repeatable bytes: one seed yields the same sequence on each run, so a failure can be
// reproduced, while different seeds keep planes apart.
std::vector<uint8_t> Noise(size_t bytes, uint32_t seed)
{
    std::vector<uint8_t> v(bytes);
    for (auto& b : v) {
        seed = seed * 1664525u + 1013904223u;
        // Takes the top byte because the low bits of a generator that wraps at a power of two
        // repeat after short periods.
        b = uint8_t(seed >> 24);
    }
    return v;
}

// Planar clients against an interleaved stream move several channels per pass (groups of 8,
// 4 and 2, broken by an absent plane); the result must be what channel-by-channel routing
// gives, in both directions, for copies and mixes, with channel and frame offsets.
TEST(CopyPlanes, PlanarChannelsInGroupsMatchChannelByChannelRouting)
{
    // Fifteen is 8 + 4 + 2 + 1, so a full set of planes can use each group size and leave a single
    // channel over.
    constexpr uint32_t Planes = 15;
    constexpr uint32_t Frames = 50;
    constexpr uint32_t Offset = 3; // frames
    struct Case {
        SampleFormat planeFormat;
        SampleFormat frameFormat;
        uint32_t absentPlane; // Planes: none
    };
    // An absent plane 9 splits the planes into runs of 9 and 5, and an absent plane 0 moves the
    // start of the first run.
    const Case cases[] = {{L32, L24, Planes}, {L16, L16, Planes}, {L32, L32, 9}, {L24, B16, 0}};
    for (const Case& c : cases) {
        for (bool mix : {false, true}) {
            for (bool intoFrames : {true, false}) {
                SCOPED_TRACE(testing::Message() << SampleFormatName(c.planeFormat) << " / "
                                                << SampleFormatName(c.frameFormat) << (mix ? " mix" : " copy")
                                                << (intoFrames ? " into frames" : " into planes") << ", absent plane "
                                                << c.absentPlane);
                std::vector<StreamFormatEntry> monoList(Planes, Entry(c.planeFormat, 1));
                // The stream has one channel more than there are planes. Routing starts at stream
                // channel 1, so channel 0 must come through unchanged.
                const StreamFormatEntry frameList[] = {Entry(c.frameFormat, Planes + 1)};
                // The buffers end exactly where the last routed frame ends: 3 frames of offset
                // plus 50 frames of data.
                const size_t planeBytes = size_t(SampleWidth(c.planeFormat)) * (Frames + Offset);
                const size_t frameBytes = size_t(SampleWidth(c.frameFormat)) * (Planes + 1) * (Frames + Offset);
                std::vector<std::vector<uint8_t>> monoData;
                for (uint32_t p = 0; p < Planes; ++p)
                    monoData.push_back(Noise(planeBytes, p + 1));
                const std::vector<uint8_t> frameData = Noise(frameBytes, 99);

                // Runs the routing once with every channel in one call, once one channel per call,
                // and once through a route prepared beforehand.
                enum class How { OneCall, OneByOne, Prepared };
                // Each run works on fresh copies of the same data and returns both sides, so the
                // three results can be compared directly and a change to the source side would
                // show too.
                auto route = [&](How how) {
                    const bool oneByOne = how == How::OneByOne;
                    std::vector<std::vector<uint8_t>> mono = monoData;
                    std::vector<uint8_t> frames = frameData;
                    std::vector<uint8_t*> monoPointers;
                    // The absent plane loses only its pointer. Its data stays in the result, where
                    // it must match between the runs.
                    for (uint32_t p = 0; p < Planes; ++p)
                        monoPointers.push_back(p == c.absentPlane ? nullptr : mono[p].data());
                    std::vector<const uint8_t*> monoSources(monoPointers.begin(), monoPointers.end());
                    uint8_t* framePointer[] = {frames.data()};
                    const uint8_t* frameSource[] = {frames.data()};
                    const uint32_t calls = oneByOne ? Planes : 1;
                    const uint32_t count = oneByOne ? 1 : Planes;
                    if (how == How::Prepared) {
                        ChannelRoute prepared;
                        // Prepare sees only the layouts and channel offsets; plane pointers and
                        // frame offsets come with Run. The direction into planes sets the mask
                        // flag although no channel is masked, so that path must also give the
                        // right result with empty masks.
                        EXPECT_TRUE(intoFrames ? prepared.Prepare(Planes, mix, false, monoList, 0, frameList, 1)
                                               : prepared.Prepare(Planes, mix, true, frameList, 1, monoList, 0));
                        EXPECT_EQ(intoFrames ? prepared.Run(Frames, monoSources, Offset, framePointer, Offset)
                                             : prepared.Run(Frames, frameSource, Offset, monoPointers, Offset),
                                  S_OK);
                        return std::make_pair(mono, frames);
                    }
                    for (uint32_t i = 0; i < calls; ++i) {
                        // Call i handles plane i and stream channel 1 + i. In the single call i is
                        // 0 and the count covers all the planes.
                        const HRESULT hr =
                            intoFrames ? CopyPlanes(Frames, count, mix, false, monoList, monoSources, i, Offset,
                                                    frameList, framePointer, 1 + i, Offset)
                                       : CopyPlanes(Frames, count, mix, true, frameList, frameSource, 1 + i, Offset,
                                                    monoList, monoPointers, i, Offset);
                        // When the call's only plane is the absent one, there is nothing to move
                        // and the result is still S_OK.
                        EXPECT_EQ(hr, S_OK);
                    }
                    return std::make_pair(mono, frames);
                };
                const auto grouped = route(How::OneCall);
                const auto single = route(How::OneByOne);
                const auto prepared = route(How::Prepared);
                EXPECT_EQ(grouped.first, single.first);
                EXPECT_EQ(grouped.second, single.second);
                EXPECT_EQ(prepared.first, single.first);
                EXPECT_EQ(prepared.second, single.second);
                // Guards against runs that agree because none of them wrote anything. Plane 1 is
                // used for the planar direction because it is present in each case, whereas plane
                // 0 is absent in the last one and would equal its input.
                EXPECT_NE(intoFrames ? single.second : single.first[1], intoFrames ? frameData : monoData[1])
                    << "the routing did something";
            }
        }
    }
}

TEST(ChannelRoute, RunsWhatCopyPlanesDoesAndRefusesTooManySteps)
{
    // Whole planes, a converting span with an offset, and a failing span (no kernel): the
    // prepared route and CopyPlanes agree on the bytes and on the result.
    const std::vector<int16_t> a = Signal(6, 2, 0);
    const StreamFormatEntry stereo[] = {Entry(L16, 2)};
    const StreamFormatEntry wide[] = {Entry(L32, 3)};
    const StreamFormatEntry floats[] = {Entry(SAMPLE_FORMAT_FLOAT, 2)};
    const uint8_t* sources[] = {Bytes(a)};
    struct Case {
        std::span<const StreamFormatEntry> to;
        uint32_t channels, destinationOffset;
        HRESULT expected;
    };
    // The second case puts two channels into channels 1 and 2 of a three-channel frame, so channel
    // 0 keeps its fill bytes.
    const Case cases[] = {{stereo, 2, 0, S_OK}, {wide, 2, 1, S_OK}, {floats, 1, 1, E_INVALIDARG}};
    for (const Case& c : cases) {
        // The largest output is 4 frames of three 32-bit channels, 48 bytes, which leaves a filled
        // tail to expose writes past the end.
        std::vector<uint8_t> viaCopy(64, 0xEE), viaRoute(64, 0xEE);
        uint8_t* copyOut[] = {viaCopy.data()};
        uint8_t* routeOut[] = {viaRoute.data()};
        ChannelRoute route;
        // Preparing succeeds even for the float destination, which has no conversion; the error
        // comes out when the route runs.
        ASSERT_TRUE(route.Prepare(c.channels, false, false, stereo, 0, c.to, c.destinationOffset));
        EXPECT_EQ(CopyPlanes(4, c.channels, false, false, stereo, sources, 0, 1, c.to, copyOut, c.destinationOffset, 0),
                  c.expected);
        EXPECT_EQ(route.Run(4, sources, 1, routeOut, 0), c.expected);
        EXPECT_EQ(viaRoute, viaCopy);
    }

    // Every channel a step of its own, one more than a route holds.
    const std::vector<StreamFormatEntry> many(ChannelRoute::MaxSteps + 1, Entry(L16, 1));
    const std::vector<StreamFormatEntry> manyWide(ChannelRoute::MaxSteps + 1, Entry(L32, 1));
    ChannelRoute route;
    EXPECT_FALSE(route.Prepare(ChannelRoute::MaxSteps + 1, false, false, many, 0, manyWide, 0));
    // A refused Prepare leaves a route that reports failure instead of running the steps that did
    // fit.
    EXPECT_EQ(route.Run(4, {}, 0, {}, 0), E_FAIL);
    // Exactly MaxSteps channels is accepted, and the same object can be prepared again after a
    // refusal.
    EXPECT_TRUE(route.Prepare(ChannelRoute::MaxSteps, false, false, many, 0, manyWide, 0));
}

// A prepared route settles each span's block copy or kernel call beforehand: whole frames of
// one format, whole frames converted in one flat pass, runs of 1, 2, 4 and 8 channels inside
// wider frames and a run of 3 (left to the group loop) must all give, at frame offsets, what
// one-channel copies give, and leave the other channels alone.
TEST(ChannelRoute, PreparedSpansMatchChannelByChannelCopies)
{
    constexpr uint32_t Frames = 37;
    constexpr uint32_t Offset = 5;
    struct Case {
        StreamFormatEntry from, to;
        uint32_t channels, fromChannel, toChannel;
    };
    // Each row gives both layouts, the run length and the first channel on each side. The fifth
    // row moves channel 2 of 3 to channel 4 of 5, the last on both sides: the format is the same,
    // but the frames differ in width, so a block copy of whole frames would be wrong.
    const Case cases[] = {
        {Entry(L16, 8), Entry(L16, 8), 8, 0, 0},  {Entry(L24, 4), Entry(L32, 4), 4, 0, 0},
        {Entry(L24, 4), Entry(L32, 2), 2, 2, 0},  {Entry(L32, 10), Entry(L16, 9), 8, 1, 0},
        {Entry(L32, 3), Entry(L32, 5), 1, 2, 4},  {Entry(L16, 4), Entry(L16, 6), 4, 0, 1},
        {Entry(L24, 6), Entry(B24, 6), 3, 1, 2},  {Entry(B16, 2), Entry(L24, 2), 2, 0, 0},
    };
    for (const Case& c : cases) {
        for (bool mix : {false, true}) {
            SCOPED_TRACE(testing::Message() << SampleFormatName(c.from.Format) << " x" << c.from.Channels << " -> "
                                            << SampleFormatName(c.to.Format) << " x" << c.to.Channels << ", "
                                            << c.channels << " from " << c.fromChannel << (mix ? " mix" : " copy"));
            // The size covers the offset plus the routed frames and no more, so the last frame
            // touched is the last one in the buffer.
            const std::vector<uint8_t> source =
                Noise(size_t(SampleWidth(c.from.Format)) * c.from.Channels * (Frames + Offset), 7);
            const std::vector<uint8_t> initial =
                Noise(size_t(SampleWidth(c.to.Format)) * c.to.Channels * (Frames + Offset), 8);
            std::vector<uint8_t> routed = initial;
            std::vector<uint8_t> single = initial;
            const uint8_t* sources[] = {source.data()};
            uint8_t* destinations[] = {routed.data()};
            const StreamFormatEntry fromList[] = {c.from};
            const StreamFormatEntry toList[] = {c.to};
            ChannelRoute route;
            ASSERT_TRUE(route.Prepare(c.channels, mix, false, fromList, c.fromChannel, toList, c.toChannel));
            EXPECT_EQ(route.Run(Frames, sources, Offset, destinations, Offset), S_OK);
            const size_t fromFrame = size_t(SampleWidth(c.from.Format)) * c.from.Channels;
            const size_t toFrame = size_t(SampleWidth(c.to.Format)) * c.to.Channels;
            // CopySpan takes no frame offset, so the reference moves the pointers itself: 5 frames
            // of four 24-bit channels is 60 bytes.
            for (uint32_t k = 0; k < c.channels; ++k)
                EXPECT_EQ(CopySpan(Frames, mix, {c.from.Format, uint32_t(c.from.Channels), c.fromChannel + k, 1},
                                   source.data() + Offset * fromFrame,
                                   {c.to.Format, uint32_t(c.to.Channels), c.toChannel + k, 1},
                                   single.data() + Offset * toFrame),
                          S_OK);
            // The whole buffers are compared, so the five frames before the offset and the
            // channels outside the run must still hold the initial noise.
            EXPECT_EQ(routed, single);
            EXPECT_NE(routed, initial);
        }
    }
}

TEST(CopyPlanes, MaskedChannelsBreakAGroup)
{
    // Four mono planes into a four-channel stream whose channel 2 is skipped: the planes go to
    // channels 0, 1 and 3, and channel 2 keeps what it had.
    const std::vector<int16_t> m0 = Signal(9, 1, 10), m1 = Signal(9, 1, 20), m2 = Signal(9, 1, 30);
    // The fill of -1 can't come from the sources, whose values are all positive, so it identifies
    // the samples left alone.
    std::vector<int16_t> out(36, -1);
    const StreamFormatEntry from[] = {Entry(L16, 1), Entry(L16, 1), Entry(L16, 1)};
    const StreamFormatEntry to[] = {Entry(L16, 4, 0b0100, 1)};
    const uint8_t* sources[] = {Bytes(m0), Bytes(m1), Bytes(m2)};
    uint8_t* destinations[] = {Bytes(out)};
    // The count of 3 is in active channels. Stream channel 2 takes no source plane, which is why
    // the third plane goes on to channel 3.
    EXPECT_EQ(CopyPlanes(9, 3, false, true, from, sources, 0, 0, to, destinations, 0, 0), S_OK);
    for (uint32_t f = 0; f < 9; ++f) {
        EXPECT_EQ(out[f * 4 + 0], m0[f]);
        EXPECT_EQ(out[f * 4 + 1], m1[f]);
        EXPECT_EQ(out[f * 4 + 2], -1);
        EXPECT_EQ(out[f * 4 + 3], m2[f]);
    }
}

// Gives each test its own ring on pool memory with one tag, helpers to set the positions and read
// samples directly, and a check at the end that the ring returned its blocks.
class RingRouting : public testing::Test {
protected:
    void TearDown() override
    {
        // The ring must go before the count, because its planes and segments are still allocated
        // while it lives and the members are destroyed only after TearDown.
        ring.reset();
        EXPECT_EQ(Platform::Kernel::PoolUsage(PoolTag("TsRt")).Blocks, 0u);
    }

    // A mirror request of n asks for up to n - 1 mirror frames, so the default of 1 gives a ring
    // without any.
    void Configure(std::vector<StreamFormatEntry> entries, uint64_t frames, uint64_t mirror = 1)
    {
        ASSERT_EQ(ring->Configure(frames, entries, mirror), S_OK);
    }
    // Puts the reader and writer at chosen frames without copying samples. Committing zero frames
    // with force just sets the writer, which goes to the read position first so that the reader
    // can then follow, and last to its final place.
    void Place(uint64_t read, uint64_t write)
    {
        ring->CommitWrite(read, 0, true);
        // The frame count is added before subtracting so that the unsigned difference can't go
        // below zero. With 16 frames, going from 8 to 0 gives (0 + 16 - 8) % 16 = 8, a move that
        // wraps round to frame 0.
        ring->AdvanceRead((read + ring->Frames() - ring->ReadPosition()) % ring->Frames(), false, true);
        ring->CommitWrite(write, 0, true);
    }
    // Sample of a 16-bit interleaved plane 0.
    int16_t At(uint64_t frame, uint32_t channel) const
    {
        // Frame numbers from the ring length on reach the mirror frames, which follow the ring in
        // the same plane.
        int16_t v;
        std::memcpy(&v, ring->Plane(0) + frame * ring->FrameWidth(0) + channel * 2, 2);
        return v;
    }
    // Writes straight into the plane, so neither the positions nor the mirror frames follow.
    void Set(uint64_t frame, uint32_t channel, int16_t v)
    {
        std::memcpy(ring->Plane(0) + frame * ring->FrameWidth(0) + channel * 2, &v, 2);
    }

    // Declared before the ring, which keeps a reference to it; members are destroyed in reverse
    // order, so the allocator outlives the ring.
    PoolAllocator allocator{NonPagedPool, PoolTag("TsRt")};
    std::unique_ptr<StreamRingBuffer> ring = std::make_unique<StreamRingBuffer>(allocator);
};

TEST_F(RingRouting, MixIntoRingSplitsAtTheRingEnd)
{
    // With the reader at 10 and the writer at 28, 10 - 28 - 1 modulo 32 leaves 13 free frames, so
    // all ten fit. Four go to frames 28 to 31 and six to frames 0 to 5, which puts the writer at
    // 6.
    constexpr uint64_t S = 32;
    Configure({Entry(L16, 2)}, S, 3);
    Place(10, S - 4);
    const std::vector<int16_t> left = Signal(10, 1, 0), right = Signal(10, 1, 5000);
    const StreamFormatEntry planes[] = {Entry(L16, 1), Entry(L16, 1)};
    const uint8_t* sources[] = {Bytes(left), Bytes(right)};
    EXPECT_EQ(MixIntoRing(*ring, 10, false, 0, planes, sources, 0, 2, 0), S_OK);
    EXPECT_EQ(ring->WritePosition(), 6u);
    for (uint32_t f = 0; f < 10; ++f) {
        const uint64_t frame = (S - 4 + f) % S;
        EXPECT_EQ(At(frame, 0), left[f]) << f;
        EXPECT_EQ(At(frame, 1), right[f]) << f;
    }
    // A request of 3 gives two mirror frames, 32 and 33. Frame 33 repeats frame 1, which was
    // written in the part after the wrap.
    EXPECT_EQ(At(S + 1, 1), At(1, 1)) << "mirror refreshed by the commit";

    // Mixing one client channel into ring channel 1 adds to what is there.
    Place(10, S - 4);
    // The writer is back at 28, so the call meets the samples written before: at frame 3 of the
    // write, 5300 + 300 gives 5600.
    EXPECT_EQ(MixIntoRing(*ring, 10, true, 1, planes, sources, 0, 1, 0), S_OK);
    for (uint32_t f = 0; f < 10; ++f)
        EXPECT_EQ(At((S - 4 + f) % S, 1), right[f] + left[f]) << f;

    // A missing source plane is an error for a ring write.
    const uint8_t* missing[] = {Bytes(left), nullptr};
    // CopyPlanes passes over an absent plane, but here a null plane inside the routed channels
    // fails the call.
    EXPECT_EQ(MixIntoRing(*ring, 4, false, 0, planes, missing, 0, 2, 0), E_INVALIDARG);
}

TEST_F(RingRouting, PlanarClientsInGroupsWrapLikeChannelByChannelWrites)
{
    // Eleven 32-bit planes (a group of 8, one of 2, one alone) into channels 1 to 11 of a
    // 12-channel 24-bit ring, split at the ring end; mixed and copied.
    constexpr uint64_t S = 64;
    constexpr uint32_t Planes = 11;
    constexpr uint32_t Frames = 40;
    Configure({Entry(L24, Planes + 1)}, S, 2);
    // The noise covers the mirror frames too, as the allocated size includes them, and gives the
    // mixing pass something to add to.
    const std::vector<uint8_t> initial = Noise(ring->AllocatedSize(0), 5);
    std::vector<std::vector<uint8_t>> data;
    std::vector<const uint8_t*> sources;
    for (uint32_t p = 0; p < Planes; ++p) {
        data.push_back(Noise(4 * Frames, 40 + p));
        // The pointer stays good while the outer vector grows, because moving an inner vector
        // keeps its heap block.
        sources.push_back(data.back().data());
    }
    const std::vector<StreamFormatEntry> planes(Planes, Entry(L32, 1));
    for (bool mix : {false, true}) {
        std::vector<uint8_t> results[2];
        for (bool oneByOne : {false, true}) {
            // Both variants start from the same ring contents; otherwise the second would mix onto
            // the result of the first.
            std::memcpy(ring->Plane(0), initial.data(), initial.size());
            const uint32_t calls = oneByOne ? Planes : 1;
            for (uint32_t i = 0; i < calls; ++i) {
                // Each call commits its frames and moves the writer, so the single-channel calls
                // need it put back to hit the same frames. From 39, 25 frames reach the end at 64
                // and the other 15 wrap, leaving the writer at 15.
                Place(S - 30, S - 25);
                EXPECT_EQ(MixIntoRing(*ring, Frames, mix, 1 + i, planes, sources, i, oneByOne ? 1 : Planes, 0), S_OK);
                EXPECT_EQ(ring->WritePosition(), Frames - 25);
            }
            // Only the frames of the ring itself are kept for comparison, without the mirror.
            results[oneByOne].assign(ring->Plane(0), ring->Plane(0) + S * ring->FrameWidth(0));
        }
        EXPECT_EQ(results[0], results[1]) << (mix ? "mix" : "copy");
        EXPECT_NE(results[0], std::vector<uint8_t>(initial.begin(), initial.begin() + S * ring->FrameWidth(0)));
    }
}

TEST_F(RingRouting, MixIntoRingWithTheRingsOwnLayoutWritesWholePlanes)
{
    Configure({Entry(L16, 2), Entry(L32, 1)}, 16);
    Place(0, 14);
    const std::vector<int16_t> stereo = Signal(8, 2, 0);
    const std::vector<int32_t> mono = {1, 2, 3, 4, 5, 6, 7, 8};
    const StreamFormatEntry planes[] = {Entry(L16, 2), Entry(L32, 1)};
    const uint8_t* sources[] = {Bytes(stereo), reinterpret_cast<const uint8_t*>(mono.data())};
    // Only one frame is free: the rest of the write is dropped.
    EXPECT_EQ(MixIntoRing(*ring, 4, false, 0, planes, sources, 0, 3, 2), S_OK);
    // The reader at 0 and the writer at 14 leave only frame 14, since frame 15, just behind the
    // reader, stays empty. The call still reports S_OK with a short write, so the write position
    // tells how much landed.
    EXPECT_EQ(ring->WritePosition(), 15u);
    // The source offset is 2, so ring frame 14 holds source frame 2, whose channel 1 is 201.
    EXPECT_EQ(At(14, 1), 201);
    Place(0, 2);
    EXPECT_EQ(MixIntoRing(*ring, 3, false, 0, planes, sources, 0, 3, 2), S_OK);
    EXPECT_EQ(ring->WritePosition(), 5u);
    int32_t v;
    // Source frames 2 to 4 go to ring frames 2 to 4, so frame 4 of the mono plane holds the fifth
    // value, 5. The three channels cover both ring planes, two in the first and one in the second.
    std::memcpy(&v, ring->Plane(1) + 4 * 4, 4);
    EXPECT_EQ(v, 5);
}

TEST_F(RingRouting, WritesLargerThanTheFreeSpaceStopBehindTheReader)
{
    constexpr uint64_t S = 16;
    Configure({Entry(L16, 2)}, S, 4);
    // Unread frames from the reader at 8 up to the writer at 4 (wrapping); 3 frames are free.
    Place(8, 4);
    // Gives each frame a negative value of its own. The sources hold no negative samples, so an
    // overwritten frame is easy to tell from one left alone.
    auto fillRing = [&] {
        for (uint64_t f = 0; f < S; ++f) {
            Set(f, 0, int16_t(-100 - f));
            Set(f, 1, int16_t(-200 - f));
        }
    };
    fillRing();
    const std::vector<int16_t> left = Signal(40, 1, 0), right = Signal(40, 1, 1);
    const StreamFormatEntry planes[] = {Entry(L16, 1), Entry(L16, 1)};
    const uint8_t* sources[] = {Bytes(left), Bytes(right)};
    for (bool mix : {false, true}) {
        EXPECT_EQ(MixIntoRing(*ring, 40, mix, 0, planes, sources, 0, 2, 0), S_OK);
        // The free frames are 4 to 6. The loop runs from 7 to 19 and wraps, covering frames 7 to
        // 15 and 0 to 3, which is everything else.
        for (uint64_t f = 7; f < S + 4; ++f)
            EXPECT_EQ(At(f % S, 0), int16_t(-100 - int(f % S))) << "frame " << f % S << " written past the free space";
        Place(8, 4);
    }
    // Forty frames into an empty ring of sixteen: fifteen land, nothing outside the planes.
    Place(0, 0);
    EXPECT_EQ(MixIntoRing(*ring, 40, false, 0, planes, sources, 0, 2, 0), S_OK);
    // An empty ring takes one frame less than its length, because a writer that caught up with the
    // reader would look the same as an empty ring.
    EXPECT_EQ(ring->WritePosition(), 15u);
    EXPECT_EQ(At(14, 0), left[14]);
    EXPECT_EQ(At(15, 0), -115);

    // There is one row per source channel and one gain per ring channel in it, so these rows send
    // each source to the ring channel of the same number.
    const uint64_t identity[] = {UnityGain, 0};
    const uint64_t second[] = {0, UnityGain};
    const uint64_t* rows[] = {identity, second};
    // The write into the empty ring replaced frames 0 to 14, so the marker values are put back
    // before the matrix mix is checked the same way.
    fillRing();
    Place(8, 4);
    EXPECT_EQ(MatrixMixIntoRing(*ring, 40, planes, sources, 0, 2, rows), S_OK);
    EXPECT_EQ(ring->WritePosition(), 7u);
    for (uint64_t f = 7; f < S + 4; ++f)
        EXPECT_EQ(At(f % S, 0), int16_t(-100 - int(f % S))) << "frame " << f % S;
}

TEST_F(RingRouting, MatrixMixUsesTheUnityFamilyOnlyAtUnity)
{
    // Big-endian 16-bit on both sides: a unity mix wraps, a gain mix saturates, so the
    // result shows which family handled each cell.
    constexpr uint64_t S = 8;
    // From the writer at 6 with the reader at 2 exactly three frames are free: 6, 7 and, after the
    // wrap, 0.
    Configure({Entry(B16, 2)}, S);
    Place(2, 6);
    // Goes byte by byte because the ring holds big-endian samples, which a plain 16-bit load on a
    // little-endian machine would swap.
    auto setBe = [&](uint64_t frame, uint32_t channel, uint16_t v) {
        ring->Plane(0)[frame * 4 + channel * 2] = uint8_t(v >> 8);
        ring->Plane(0)[frame * 4 + channel * 2 + 1] = uint8_t(v);
    };
    auto getBe = [&](uint64_t frame, uint32_t channel) {
        return uint16_t(ring->Plane(0)[frame * 4 + channel * 2] << 8 | ring->Plane(0)[frame * 4 + channel * 2 + 1]);
    };
    for (uint64_t f = 0; f < S; ++f) {
        // 0x7FFF is the largest positive 16-bit sample, so adding even 1 shows whether a cell
        // wraps or saturates.
        setBe(f, 0, 0x7FFF);
        setBe(f, 1, 0x7FFF);
    }
    // Two mono big-endian sources of 0x0001, 0x0002, 0x0003 (the last one wraps to frame 0).
    const uint8_t a[] = {0, 1, 0, 2, 0, 3};
    const uint8_t b[] = {0x40, 0, 0x40, 0, 0x40, 0};
    const StreamFormatEntry planes[] = {Entry(B16, 1), Entry(B16, 1)};
    const uint8_t* sources[] = {a, b};
    // Unity is 0x100000000, so one step above it is almost the same gain but no longer counts as
    // unity. Source a therefore reaches the two ring channels through different families.
    const uint64_t rowA[] = {UnityGain, 0x100000001}; // a: unity into channel 0, just above unity into 1
    const uint64_t rowB[] = {0, 0x80000000};          // b: nothing into 0, half into 1
    const uint64_t* rows[] = {rowA, rowB};
    EXPECT_EQ(MatrixMixIntoRing(*ring, 3, planes, sources, 0, 2, rows), S_OK);
    EXPECT_EQ(ring->WritePosition(), 1u);
    const uint64_t frames[] = {6, 7, 0};
    // Unity cells wrap: 0x7FFF plus 1, 2 and 3 gives 0x8000, 0x8001 and 0x8002 in frames 6, 7 and
    // 0. The zero gain of the second row adds nothing here.
    for (uint64_t frame : frames)
        EXPECT_EQ(getBe(frame, 0), uint16_t(0x7FFF + 1 + (frame == 6 ? 0 : frame == 7 ? 1 : 2))) << frame;
    for (uint64_t frame : frames)
        EXPECT_EQ(getBe(frame, 1), 0x7FFF) << frame; // saturated
    EXPECT_EQ(getBe(1, 0), 0x7FFF) << "outside the write";

    // All-zero rows add nothing but still commit the frames.
    const uint64_t zero[] = {0, 0};
    const uint64_t* zeroRows[] = {zero, zero};
    Place(0, 1);
    std::vector<uint8_t> before(ring->Plane(0), ring->Plane(0) + S * 4);
    EXPECT_EQ(MatrixMixIntoRing(*ring, 3, planes, sources, 0, 2, zeroRows), S_OK);
    EXPECT_EQ(ring->WritePosition(), 4u);
    // The positions moved but the samples did not, so a matrix with no audible cell still keeps
    // the stream's timing.
    EXPECT_EQ(std::vector<uint8_t>(ring->Plane(0), ring->Plane(0) + S * 4), before);
}

TEST_F(RingRouting, MatrixRowsFollowTheSourceChannelsFromTheOffset)
{
    Configure({Entry(L16, 1)}, 8);
    Place(0, 0);
    // Sources: a stereo plane, an absent mono plane, a mono plane. From channel 1 the rows go
    // to stereo channel 1, the absent plane and the last plane.
    const std::vector<int16_t> stereo = Signal(2, 2, 0); // channel 1: 1, 101
    const std::vector<int16_t> mono = {1000, 2000};
    const StreamFormatEntry planes[] = {Entry(L16, 2), Entry(L16, 1), Entry(L16, 1)};
    const uint8_t* sources[] = {Bytes(stereo), nullptr, Bytes(mono)};
    const uint64_t one[] = {UnityGain};
    // Belongs to the absent plane. It is used up without adding anything, so the row after it
    // still meets the last plane.
    const uint64_t two[] = {2 * UnityGain};
    const uint64_t ten[] = {10 * UnityGain};
    const uint64_t* rows[] = {one, two, ten};
    EXPECT_EQ(MatrixMixIntoRing(*ring, 2, planes, sources, 1, 3, rows), S_OK);
    // The new ring starts silent, so the sum is 1 at unity plus 1000 times ten, 10001. Had the
    // rows closed up over the absent plane, the last plane would get gain two and the sum would be
    // 2001.
    EXPECT_EQ(At(0, 0), 1 + 10000);
    EXPECT_EQ(At(1, 0), 101 + 20000);
    // No source plane holds the offset: only the commit happens.
    EXPECT_EQ(MatrixMixIntoRing(*ring, 2, planes, sources, 9, 1, rows), S_OK);
    // The sources have four channels, so offset 9 is past them all. The call succeeds, and two
    // more frames are committed after the first two.
    EXPECT_EQ(ring->WritePosition(), 4u);
    EXPECT_EQ(At(2, 0), 0);
}

} // namespace
