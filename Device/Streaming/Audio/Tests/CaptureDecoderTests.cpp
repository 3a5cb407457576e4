/*
 * Feeds small hand-written planes to CaptureDecoder and compares the decoded samples with values
 * worked out by hand. A decoder has to be configured with a device layout and a frame limit before
 * it decodes. The tests also drive it into its refusals: a layout without packed 24-bit planes, a
 * failed allocation, too many frames and too short an output list.
 */
#include "Device/Streaming/Audio/CaptureDecoder.h"

#include "Platform/Kernel/Pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr auto L16 = SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN;
constexpr auto L24 = SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN;
constexpr auto B24 = SAMPLE_FORMAT_24BIT_BIG_ENDIAN;
constexpr auto L32 = SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN;

StreamFormatEntry Entry(SampleFormat format, uint64_t channels, uint32_t mask = 0)
{
    return StreamFormatEntry{format, channels, 0, mask};
}

// Reads the bytes through memcpy because a byte plane promises no alignment for int32_t. The index
// counts samples, not frames, so in a stereo plane sample 1 is the second channel of frame 0.
int32_t At(const uint8_t* plane, size_t sample)
{
    int32_t v;
    std::memcpy(&v, plane + 4 * sample, 4);
    return v;
}

// Both 24-bit byte orders become left-justified 32-bit samples; other planes, and absent
// ones, are passed on; the layout says so, masks kept.
TEST(CaptureDecoder, DecodesPacked24BitPlanesAndPassesTheOthersOn)
{
    const StreamFormatEntry device[] = {Entry(L24, 2, 0x2), Entry(L16, 1), Entry(B24, 1), Entry(L24, 1)};
    StreamFormatEntry layout[4];
    CaptureDecoder::DecodedLayout(device, layout);
    EXPECT_EQ(layout[0].Format, L32);
    EXPECT_EQ(layout[0].SkippedChannelMask, 0x2u);
    EXPECT_EQ(layout[1].Format, L16);
    EXPECT_EQ(layout[2].Format, L32);

    CaptureDecoder decoder;
    EXPECT_FALSE(decoder.HasDecodedPlanes());
    ASSERT_TRUE(decoder.Configure(device, 3));
    // Three frames of two 3-byte channels take 18 bytes. The first sample's bytes 01 02 83 move up
    // by one byte with a zero below them, giving 0x83020100, which is negative.
    const uint8_t little[] = {0x01, 0x02, 0x83, 0x04, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t sixteen[] = {1, 2, 3, 4, 5, 6};
    const uint8_t big[] = {0x80, 0x00, 0x01, 0x7F, 0xFF, 0xFF, 0x12, 0x34, 0x56};
    const uint8_t* planes[5] = {little, sixteen, big, nullptr, sixteen};
    const uint8_t* out[5] = {};
    ASSERT_TRUE(decoder.Decode(3, planes, out));
    EXPECT_EQ(At(out[0], 0), int32_t(0x83020100));
    EXPECT_EQ(At(out[0], 1), int32_t(0x06050400));
    EXPECT_EQ(out[1], sixteen);
    EXPECT_EQ(At(out[2], 0), int32_t(0x80000100));
    EXPECT_EQ(At(out[2], 1), int32_t(0x7FFFFF00));
    EXPECT_EQ(At(out[2], 2), int32_t(0x12345600));
    EXPECT_EQ(out[3], nullptr);
    EXPECT_EQ(out[4], sixteen) << "a plane beyond the layout";

    // A longer period than the blocks hold, or too short an output list: nothing decoded.
    const uint8_t* untouched[5] = {};
    EXPECT_FALSE(decoder.Decode(4, planes, untouched));
    EXPECT_FALSE(decoder.Decode(3, planes, std::span(untouched, 4)));
    EXPECT_EQ(untouched[0], nullptr);
}

TEST(CaptureDecoder, NothingToDecodeOrNoMemoryLeavesItUnconfigured)
{
    CaptureDecoder decoder;
    const StreamFormatEntry wide[] = {Entry(L32, 4), Entry(L16, 2)};
    EXPECT_FALSE(decoder.Configure(wide, 48));
    EXPECT_FALSE(decoder.HasDecodedPlanes());

    const StreamFormatEntry packed[] = {Entry(L24, 4)};
    ASSERT_TRUE(decoder.Configure(packed, 48));
    {
        // The decoder is configured at this point, so the refused allocation also shows that a
        // failed second Configure drops the earlier setup instead of keeping it.
        Platform::Kernel::ScopedPoolFailure refuse(Platform::Kernel::PoolFailureRule{});
        EXPECT_FALSE(decoder.Configure(packed, 48));
    }
    EXPECT_FALSE(decoder.HasDecodedPlanes());
    const uint8_t* planes[1] = {nullptr};
    const uint8_t* out[1] = {};
    EXPECT_FALSE(decoder.Decode(1, planes, out));
}

} // namespace
