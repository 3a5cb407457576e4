// Every conversion kernel against a slow reference built from the sample layouts and the
// mixing rules, over edge values and random data, with odd strides; plus the documented
// examples, checked against the kernels directly.
#include "Device/Streaming/Audio/SampleConversion.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// The pair loops below visit all 49 combinations of these. A format added here also needs the
// reference helpers to know its width, label and byte order, because SampleBits falls back to 24
// bits for anything it doesn't list.
constexpr std::array<SampleFormat, 7> AllFormats = {
    SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN, SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN,
    SAMPLE_FORMAT_16BIT_BIG_ENDIAN,    SAMPLE_FORMAT_24BIT_BIG_ENDIAN,    SAMPLE_FORMAT_32BIT_BIG_ENDIAN,
    SAMPLE_FORMAT_AM824,
};

// ---- Reference, one sample at a time, in 64-bit arithmetic -------------------------------

bool IsLabelled(SampleFormat f) { return f == SAMPLE_FORMAT_32BIT_BIG_ENDIAN || f == SAMPLE_FORMAT_AM824; }
// Bit 30 of the format code marks big-endian samples. The examples further down depend on AM824
// carrying it too: its sample bytes run most significant first, and mixing it into itself wraps.
bool IsBigEndian(SampleFormat f) { return (f & 0x40000000u) != 0; }

// Bits of the sample proper (the label of the labelled formats excluded).
int SampleBits(SampleFormat f)
{
    // The default covers the two 24-bit formats and also both labelled ones, whose four bytes are
    // one label byte and a 24-bit sample.
    switch (f) {
    case SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN:
    case SAMPLE_FORMAT_16BIT_BIG_ENDIAN: return 16;
    case SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN: return 32;
    default: return 24;
    }
}

// The sample as a signed integer of its own width, read byte by byte in its byte order.
int64_t ReadRaw(SampleFormat f, const uint8_t* p)
{
    const int bits = SampleBits(f);
    const int bytes = bits / 8;
    const uint8_t* first = IsLabelled(f) ? p + 1 : p;
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        const int byteIndex = IsBigEndian(f) ? i : bytes - 1 - i; // most significant first
        v = v << 8 | first[byteIndex];
    }
    // A set top bit means a negative number, so 2^bits comes off. The 24-bit little-endian bytes
    // 7F FF FF read as 0xFFFF7F, or 16777087, and minus 16777216 that is -129.
    if (v >> (bits - 1))
        return int64_t(v) - (int64_t(1) << bits);
    return int64_t(v);
}

// Stores the low bytes of the value and drops the rest without a range check, so callers bring it
// into range first. The label byte of a labelled format is left alone; RefEncode decides what
// happens to it.
void WriteRaw(SampleFormat f, uint8_t* p, int64_t value)
{
    const int bytes = SampleBits(f) / 8;
    uint8_t* first = IsLabelled(f) ? p + 1 : p;
    const uint64_t u = uint64_t(value);
    for (int i = 0; i < bytes; ++i) {
        const uint8_t b = uint8_t(u >> (8 * i)); // least significant first
        first[IsBigEndian(f) ? bytes - 1 - i : i] = b;
    }
}

// Left-aligns the sample in 32 bits so that all widths share one scale: a 16-bit 1 becomes 0x10000
// and a 24-bit 1 becomes 0x100. Multiplying does this for negative samples without left-shifting a
// negative number.
int64_t RefDecode(SampleFormat f, const uint8_t* p) { return ReadRaw(f, p) * (int64_t(1) << (32 - SampleBits(f))); }

int64_t FloorDiv(int64_t a, int64_t b)
{
    // C++ division truncates towards zero, so a negative inexact quotient needs one more step
    // down. Narrowing 24-bit -129 to 16 bits computes -33024 / 65536, which truncates to 0 and is
    // corrected to -1.
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Inverse of RefDecode, except that bits below the target width are floored away and not rounded.
// A labelled destination gets 0x40 unless the caller asks to keep the label that is there.
void RefEncode(SampleFormat f, uint8_t* p, int64_t aligned, bool keepLabel = false)
{
    WriteRaw(f, p, FloorDiv(aligned, int64_t(1) << (32 - SampleBits(f))));
    if (IsLabelled(f) && !keepLabel)
        p[0] = 0x40;
}

int64_t Clamp32(int64_t v)
{
    return std::min<int64_t>(std::max<int64_t>(v, std::numeric_limits<int32_t>::min()),
                             std::numeric_limits<int32_t>::max());
}

int64_t Wrap32(int64_t v)
{
    // The remainder takes the sign of the dividend in C++, so 2^32 is added and reduced again to
    // land in 0 to 2^32 - 1. The upper half then maps to negatives: 2147483648 becomes
    // -2147483648.
    int64_t m = ((v % 4294967296LL) + 4294967296LL) % 4294967296LL;
    return m >= 2147483648LL ? m - 4294967296LL : m;
}

// Copy replaces the destination, Mix adds the source to it, and Gain scales the source before
// adding. The numeric value appears in CheckPair's failure message.
enum class Family { Copy, Mix, Gain };

void RefSample(Family family, SampleFormat sf, const uint8_t* s, SampleFormat df, uint8_t* d, uint64_t gain)
{
    switch (family) {
    case Family::Copy:
        // Between two labelled formats all four bytes move as they are, which carries the source
        // label along; decoding and encoding would turn a 0x41 into 0x40.
        if (IsLabelled(sf) && IsLabelled(df))
            std::memcpy(d, s, 4);
        else
            RefEncode(df, d, RefDecode(sf, s));
        break;
    case Family::Mix: {
        const int64_t sum = RefDecode(sf, s) + RefDecode(df, d);
        // Byte order picks the overflow rule: two big-endian sides wrap, any other pair saturates.
        // Full-scale 16-bit 0x7FFF plus 0x1000 gives 0x8FFF in big-endian and stays 0x7FFF in
        // little-endian.
        if (IsBigEndian(sf) && IsBigEndian(df)) {
            // The old label stays only when an unlabelled source is mixed in. Two labelled sides
            // write 0x40, whatever either label was.
            const bool keepLabel = IsLabelled(df) && !IsLabelled(sf);
            RefEncode(df, d, Wrap32(sum), keepLabel);
        } else {
            RefEncode(df, d, Clamp32(sum));
        }
        break;
    }
    case Family::Gain: {
        // Returns before any encoding, because writing back even an unchanged sample would replace
        // a destination label such as 0x55 with 0x40.
        if (gain == 0)
            return;
        // The gain is fixed point with 32 fraction bits, so 0x80000000 is one half. Sign-extending
        // the sample to 128 bits first and then multiplying unsigned gives the right low 64 bits
        // for negative samples and avoids signed overflow with the largest gains.
        const unsigned __int128 full = (unsigned __int128)(__int128)RefDecode(sf, s) * gain;
        const uint64_t p = uint64_t(full); // modulo 2^64
        // Adding bit 31 rounds halves up. One half of 1 is 0x80000000, giving 0 + 1 = 1; one half
        // of -1 is 0xFFFFFFFF80000000, giving 0xFFFFFFFF + 1, which wraps to 0.
        const int64_t rounded = Wrap32(int64_t(p >> 32) + int64_t((p >> 31) & 1));
        // The scaled sample has already wrapped to 32 bits; the sum with the destination
        // saturates, for both byte orders. A 16-bit 0x7FFF at gain 1.5 therefore lands on 0xBFFE
        // before the addition, not on full scale.
        RefEncode(df, d, Clamp32(rounded + RefDecode(df, d)));
        break;
    }
    }
}

// ---- Test data ----------------------------------------------------------------------------

// Aligned values at the edges of every width: full scale both ways, zero, the smallest steps,
// and the values that sit right at a saturation or wrap boundary when summed.
const std::vector<int64_t> EdgeValues = {
    0,           1,           -1,          0x100,       -0x100,      0x10000,   -0x10000,   0x7FFFFFFF,
    -0x80000000LL, 0x7FFFFF00,  -0x7FFFFF00, 0x7FFF0000,  -0x7FFF0000, 0x40000000, -0x40000000, 0x3FFFFFFF,
};

// frames must be at least 1, or frames - 1 wraps and the requested size is huge. With both flags
// false the samples stay random; if both were set, edgesAsFirst would win.
std::vector<uint8_t> MakeSamples(SampleFormat f, uint32_t stride, uint32_t frames, std::mt19937& rng, bool edgesAsFirst,
                                 bool edgesAsSecond)
{
    // Exactly up to the last sample's last byte, so that the sanitizer sees any access beyond.
    std::vector<uint8_t> buffer(size_t(stride) * (frames - 1) + SampleWidth(f));
    for (auto& b : buffer)
        b = uint8_t(rng());
    const size_t n = EdgeValues.size();
    // Two buffers built with opposite flags walk a 16 by 16 grid: one holds each edge value for 16
    // frames while the other steps through all of them. Frame 18 pairs value 1 with value 2, which
    // is 1 with -1. From frame 256 on the random bytes remain.
    for (uint32_t i = 0; i < frames && i < n * n; ++i) {
        const int64_t value = edgesAsFirst ? EdgeValues[i / n] : edgesAsSecond ? EdgeValues[i % n] : 0;
        if (edgesAsFirst || edgesAsSecond) {
            uint8_t* p = buffer.data() + size_t(i) * stride;
            // RefEncode writes 0x40 into the label byte, so the random one is saved first. For
            // unlabelled formats this byte belongs to the sample and isn't put back.
            const uint8_t label = p[0];
            RefEncode(f, p, value);
            if (IsLabelled(f))
                p[0] = label; // keep a random label so label handling shows
        }
    }
    return buffer;
}

// Added to the sample width to form a stride, so {1, 5} from 16-bit to 24-bit steps 3 bytes in the
// source and 8 in the destination.
struct Strides {
    uint32_t sourceExtra;      // bytes between samples beyond the width
    uint32_t destinationExtra; // same for the destination
};

std::string PairName(SampleFormat s, SampleFormat d)
{
    return std::string(SampleFormatName(s)) + " -> " + SampleFormatName(d);
}

// A failed ASSERT in here leaves just this function, so the loops in CheckEveryPair go on with the
// next case.
void CheckPair(Family family, SampleFormat sf, SampleFormat df, uint64_t gain, Strides strides, uint32_t frames)
{
    // Seeding from the case itself makes a failure repeat with the same bytes at each run and
    // instruction-set level. The gain is cut to its low half, so 0x80000000 and 0x180000000 run
    // over the same data.
    std::mt19937 rng(sf ^ (df << 3) ^ uint32_t(gain) ^ frames ^ (strides.sourceExtra << 7));
    const uint32_t ss = SampleWidth(sf) + strides.sourceExtra;
    const uint32_t ds = SampleWidth(df) + strides.destinationExtra;
    const std::vector<uint8_t> source = MakeSamples(sf, ss, frames, rng, true, false);
    std::vector<uint8_t> destination = MakeSamples(df, ds, frames, rng, false, true);
    // Copied before the kernel or the reference writes, since both need the old destination for
    // Mix and Gain.
    std::vector<uint8_t> expected = destination;
    for (uint32_t i = 0; i < frames; ++i)
        RefSample(family, sf, source.data() + size_t(i) * ss, df, expected.data() + size_t(i) * ds, gain);

    switch (family) {
    case Family::Copy:
    case Family::Mix: {
        const SampleConverter kernel = SelectConverter(sf, df, family == Family::Mix);
        ASSERT_NE(kernel, nullptr);
        EXPECT_EQ(kernel(source.data(), ss, destination.data(), ds, frames), 0);
        break;
    }
    case Family::Gain: {
        const SampleGainConverter kernel = SelectGainConverter(sf, df);
        ASSERT_NE(kernel, nullptr);
        EXPECT_EQ(kernel(source.data(), ss, destination.data(), ds, frames, gain), 0);
        break;
    }
    }
    // Whole-buffer comparison: the gaps between samples and the tail must stay untouched.
    for (size_t i = 0; i < expected.size(); ++i) {
        if (destination[i] != expected[i]) {
            ADD_FAILURE() << PairName(sf, df) << " family " << int(family) << " gain " << std::hex << gain
                          << " strides " << std::dec << ss << "/" << ds << ": first difference at byte " << i
                          << " (frame " << i / ds << ")";
            return;
        }
    }
}

const std::vector<uint64_t> Gains = {
    0,           UnityGain,   0x80000000,  0x180000000, 1,
    0xFFFFFFFF,  0x100000001, 0x7FFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, 0x12345678ABCDull,
};

const std::vector<Strides> StrideCases = {
    {0, 0},  // contiguous on both sides
    {1, 5},  // odd gaps, no relation between the two sides
    {6, 0},  // interleaved source into a contiguous destination
};

// Frame counts: one, odd, and more than the edge-value grid so random data follows it; 8, 48
// and 128 put a 16-bit copy at the first, a middle and the last size of the short-copy path.
const std::vector<uint32_t> FrameCounts = {1, 7, 8, 48, 128, 300};

// Comes to 49 pairs, 3 stride cases, 6 frame counts and 12 kernel runs each (one copy, one mix,
// ten gains): 10584 checks per instruction-set level. Only the 300-frame case covers the whole
// edge grid and reaches random data after it.
void CheckEveryPair()
{
    for (SampleFormat sf : AllFormats) {
        for (SampleFormat df : AllFormats) {
            for (Strides strides : StrideCases) {
                for (uint32_t frames : FrameCounts) {
                    CheckPair(Family::Copy, sf, df, 0, strides, frames);
                    CheckPair(Family::Mix, sf, df, 0, strides, frames);
                    for (uint64_t gain : Gains)
                        CheckPair(Family::Gain, sf, df, gain, strides, frames);
                }
            }
        }
    }
}

// Runs a check once per instruction-set level this processor supports, so the plainer code
// paths are covered on a machine that has more.
template <class Check>
void AtEveryIsa(Check check)
{
    const ConversionIsa supported = SupportedConversionIsa();
    // The list has to go from plainest to richest in the enumeration's own order, since the loop
    // stops at the first level above the supported one.
    for (ConversionIsa isa : {ConversionIsa::Baseline, ConversionIsa::Ssse3, ConversionIsa::Avx2}) {
        if (isa > supported)
            break;
        UseConversionIsa(isa);
        SCOPED_TRACE("instruction-set level " + std::to_string(int(isa)));
        check();
    }
    // Restores the processor's own level for the tests that follow. A failed ASSERT inside a check
    // just returns from it, so this line is normally still reached.
    UseConversionIsa(supported);
}

TEST(SampleConversion, EveryPairMatchesTheReferenceInAllThreeFamilies)
{
    AtEveryIsa([] { CheckEveryPair(); });
}

// Short equal-format copies move their bytes in overlapping vector moves chosen by length:
// every length up to past the longest short copy, at every level, moves exactly its bytes.
TEST(SampleConversion, EqualFormatCopiesOfEveryShortLengthMoveExactlyTheirBytes)
{
    AtEveryIsa([] {
        for (SampleFormat format : AllFormats) {
            const uint32_t width = SampleWidth(format);
            const SampleConverter copy = SelectConverter(format, format, false);
            for (uint32_t frames = 1; frames <= 300 / width; ++frames) {
                std::vector<uint8_t> source(size_t(frames) * width);
                // 37 is odd, so the pattern repeats only after 256 bytes and a byte taken from a
                // nearby wrong offset has a wrong value.
                for (size_t i = 0; i < source.size(); ++i)
                    source[i] = uint8_t(i * 37 + 11);
                // Guard bytes surround the copy, 8 before and 32 after, so that a vector move
                // overshooting either end is seen.
                std::vector<uint8_t> destination(source.size() + 40, 0xEE);
                ASSERT_EQ(copy(source.data(), width, destination.data() + 8, width, frames), 0);
                for (size_t i = 0; i < destination.size(); ++i) {
                    const bool inside = i >= 8 && i < 8 + source.size();
                    ASSERT_EQ(destination[i], inside ? source[i - 8] : 0xEE)
                        << SampleFormatName(format) << ", " << frames << " frames, byte " << i;
                }
            }
        }
    });
}

TEST(SampleConversion, ZeroFramesTouchesNothing)
{
    std::array<uint8_t, 8> source{1, 2, 3, 4, 5, 6, 7, 8};
    for (SampleFormat sf : AllFormats) {
        for (SampleFormat df : AllFormats) {
            std::array<uint8_t, 8> destination{9, 9, 9, 9, 9, 9, 9, 9};
            SelectConverter(sf, df, false)(source.data(), 4, destination.data(), 4, 0);
            SelectConverter(sf, df, true)(source.data(), 4, destination.data(), 4, 0);
            // Uses gain one half because gain 0 would leave the destination alone for any frame
            // count and prove nothing.
            SelectGainConverter(sf, df)(source.data(), 4, destination.data(), 4, 0, 0x80000000);
            EXPECT_EQ(destination, (std::array<uint8_t, 8>{9, 9, 9, 9, 9, 9, 9, 9})) << PairName(sf, df);
        }
    }
}

TEST(SampleConversion, FormatsWithoutKernelsSelectNothing)
{
    // Named formats without kernels and arbitrary codes are treated alike, on either side of the
    // pair: the selector returns null, so a caller has to test the pointer before calling it.
    for (SampleFormat other : {SAMPLE_FORMAT_FLOAT, SAMPLE_FORMAT_INVALID, 0x80000000u, 0x12345678u}) {
        EXPECT_EQ(SelectConverter(other, SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN, false), nullptr);
        EXPECT_EQ(SelectConverter(SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN, other, true), nullptr);
        EXPECT_EQ(SelectGainConverter(other, SAMPLE_FORMAT_AM824), nullptr);
        EXPECT_EQ(SelectPeakMeterKernel(other), nullptr);
    }
}

// ---- Several channels per pass ------------------------------------------------------------

// Planes into frames and back, for every pair, both families and 2, 4 and 8 channels, against
// the reference sample by sample. The group either fills its frames or sits at channel 1 of
// wider ones, so the bytes around it must survive; every plane and frame buffer ends at its
// last sample for the sanitizer. Frame counts cover a partial vector group, one period and
// more than a block.
void CheckMultiChannel(Family family, SampleFormat sf, SampleFormat df, uint32_t channels, uint32_t frameChannels,
                       uint32_t frames)
{
    std::mt19937 rng(sf ^ (df << 5) ^ channels ^ (frames << 9) ^ frameChannels);
    const bool mix = family == Family::Mix;
    // In wider frames the group starts at channel 1, which leaves one neighbour before it and,
    // with three extra channels, two after it.
    const uint32_t first = frameChannels == channels ? 0 : 1;
    const std::string what = PairName(sf, df) + (mix ? " mix " : " copy ") + std::to_string(channels) + " of " +
                             std::to_string(frameChannels) + " channels, " + std::to_string(frames) + " frames";

    // Planes into frames.
    {
        const uint32_t sw = SampleWidth(sf);
        const uint32_t stride = SampleWidth(df) * frameChannels;
        std::vector<std::vector<uint8_t>> planes;
        std::vector<const uint8_t*> pointers;
        for (uint32_t c = 0; c < channels; ++c) {
            // Even and odd channels get different edge patterns, so a kernel that swaps
            // neighbouring channels produces different frames.
            planes.push_back(MakeSamples(sf, sw, frames, rng, c % 2 == 0, c % 2 == 1));
            // Stays valid while planes grows: reallocating moves the inner vectors, and a moved
            // vector keeps its buffer.
            pointers.push_back(planes.back().data());
        }
        std::vector<uint8_t> destination = MakeSamples(df, stride, frames, rng, false, true);
        // MakeSamples sizes the last frame for a single sample at channel 0, so it's extended to
        // the end of the group. Eight of eleven 16-bit channels, starting at channel 1, end 18
        // bytes into the last frame, not 22.
        destination.resize(size_t(stride) * (frames - 1) + SampleWidth(df) * (first + channels));
        std::vector<uint8_t> expected = destination;
        for (uint32_t f = 0; f < frames; ++f)
            for (uint32_t c = 0; c < channels; ++c)
                RefSample(family, sf, planes[c].data() + size_t(f) * sw, df,
                          expected.data() + size_t(f) * stride + SampleWidth(df) * (first + c), 0);
        const PlanesToFramesConverter kernel = SelectInterleaver(sf, df, mix, channels);
        ASSERT_NE(kernel, nullptr) << what;
        EXPECT_EQ(kernel(pointers.data(), destination.data() + SampleWidth(df) * first, stride, frames), 0);
        EXPECT_EQ(destination, expected) << "planes into frames: " << what;
    }
    // Frames into planes.
    {
        const uint32_t dw = SampleWidth(df);
        const uint32_t stride = SampleWidth(sf) * frameChannels;
        std::vector<uint8_t> source = MakeSamples(sf, stride, frames, rng, true, false);
        source.resize(size_t(stride) * (frames - 1) + SampleWidth(sf) * (first + channels));
        std::vector<std::vector<uint8_t>> planes;
        std::vector<uint8_t*> pointers;
        std::vector<std::vector<uint8_t>> expected;
        for (uint32_t c = 0; c < channels; ++c) {
            planes.push_back(MakeSamples(df, dw, frames, rng, false, true));
            expected.push_back(planes.back());
            for (uint32_t f = 0; f < frames; ++f)
                RefSample(family, sf, source.data() + size_t(f) * stride + SampleWidth(sf) * (first + c), df,
                          expected.back().data() + size_t(f) * dw, 0);
        }
        for (auto& plane : planes)
            pointers.push_back(plane.data());
        const FramesToPlanesConverter kernel = SelectDeinterleaver(sf, df, mix, channels);
        ASSERT_NE(kernel, nullptr) << what;
        EXPECT_EQ(kernel(source.data() + SampleWidth(sf) * first, stride, pointers.data(), frames), 0);
        EXPECT_EQ(planes, expected) << "frames into planes: " << what;
    }
}

TEST(SampleConversion, MultiChannelKernelsMatchTheReference)
{
    AtEveryIsa([] {
        for (SampleFormat sf : AllFormats)
            for (SampleFormat df : AllFormats)
                for (Family family : {Family::Copy, Family::Mix})
                    for (uint32_t channels : {2u, 4u, 8u})
                        for (uint32_t frameChannels : {channels, channels + 3})
                            for (uint32_t frames : {1u, 7u, 48u, 300u})
                                CheckMultiChannel(family, sf, df, channels, frameChannels, frames);
    });
}

// Adjacent channels between two interleaved buffers, for every pair, both families and 2, 4
// and 8 channels, against the reference sample by sample. The group sits inside wider frames
// on one side or both (a client's pair out of the device's channels and back), so the
// neighbouring channels must survive; each buffer ends at the group's last sample.
void CheckSpan(Family family, SampleFormat sf, SampleFormat df, uint32_t channels, uint32_t sourceFrameChannels,
               uint32_t destinationFrameChannels, uint32_t frames)
{
    std::mt19937 rng(sf ^ (df << 5) ^ channels ^ (frames << 9) ^ (sourceFrameChannels << 20) ^
                     destinationFrameChannels);
    const bool mix = family == Family::Mix;
    // The source group takes the last channels of its frame, while the destination group starts at
    // channel 1 or fills the frame. For two channels out of four into two, channels 2 and 3 of the
    // source land in 0 and 1.
    const uint32_t sourceFirst = sourceFrameChannels - channels;
    const uint32_t destinationFirst = destinationFrameChannels == channels ? 0 : 1;
    const uint32_t ss = SampleWidth(sf) * sourceFrameChannels;
    const uint32_t ds = SampleWidth(df) * destinationFrameChannels;
    std::vector<uint8_t> source = MakeSamples(sf, ss, frames, rng, true, false);
    source.resize(size_t(ss) * (frames - 1) + SampleWidth(sf) * (sourceFirst + channels));
    std::vector<uint8_t> destination = MakeSamples(df, ds, frames, rng, false, true);
    destination.resize(size_t(ds) * (frames - 1) + SampleWidth(df) * (destinationFirst + channels));
    std::vector<uint8_t> expected = destination;
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < channels; ++c)
            RefSample(family, sf, source.data() + size_t(f) * ss + SampleWidth(sf) * (sourceFirst + c), df,
                      expected.data() + size_t(f) * ds + SampleWidth(df) * (destinationFirst + c), 0);
    const SampleConverter kernel = SelectSpanConverter(sf, df, mix, channels);
    const std::string what = PairName(sf, df) + (mix ? " mix " : " copy ") + std::to_string(channels) + " of " +
                             std::to_string(sourceFrameChannels) + " into " + std::to_string(destinationFrameChannels) +
                             " channels, " + std::to_string(frames) + " frames";
    ASSERT_NE(kernel, nullptr) << what;
    EXPECT_EQ(kernel(source.data() + SampleWidth(sf) * sourceFirst, ss,
                     destination.data() + SampleWidth(df) * destinationFirst, ds, frames),
              0);
    EXPECT_EQ(destination, expected) << what;
}

TEST(SampleConversion, SpanKernelsMatchTheReference)
{
    AtEveryIsa([] {
        for (SampleFormat sf : AllFormats)
            for (SampleFormat df : AllFormats)
                for (Family family : {Family::Copy, Family::Mix})
                    for (uint32_t channels : {2u, 4u, 8u})
                        for (auto [sourceFrameChannels, destinationFrameChannels] :
                             {std::pair{channels + 2, channels}, std::pair{channels, channels + 3},
                              std::pair{channels + 1, channels + 2}})
                            for (uint32_t frames : {1u, 2u, 3u, 48u, 300u})
                                CheckSpan(family, sf, df, channels, sourceFrameChannels, destinationFrameChannels,
                                          frames);
    });
}

TEST(SampleConversion, MultiChannelKernelsExistForTwoFourAndEightChannelsOnly)
{
    constexpr auto L16 = SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN;
    // A count of one gets null too, although single-channel kernels exist: those come from
    // SelectConverter.
    for (uint32_t channels : {0u, 1u, 3u, 16u}) {
        EXPECT_EQ(SelectInterleaver(L16, L16, false, channels), nullptr) << channels;
        EXPECT_EQ(SelectDeinterleaver(L16, L16, true, channels), nullptr) << channels;
        EXPECT_EQ(SelectSpanConverter(L16, L16, false, channels), nullptr) << channels;
    }
    // Two channels is a valid count, so null here comes from the float format alone.
    EXPECT_EQ(SelectSpanConverter(SAMPLE_FORMAT_FLOAT, L16, true, 2), nullptr);
    EXPECT_EQ(SelectInterleaver(SAMPLE_FORMAT_FLOAT, L16, false, 2), nullptr);
    EXPECT_EQ(SelectDeinterleaver(L16, SAMPLE_FORMAT_FLOAT, false, 2), nullptr);
}

// ---- The documented examples, straight against the kernels ---------------------------------

struct Example {
    const char* what;
    Family family;
    SampleFormat source;
    std::vector<uint8_t> sourceBytes;
    SampleFormat destination;
    // Old content: the other operand of Mix and Gain, and filler that a Copy must fully overwrite.
    std::vector<uint8_t> destinationBefore;
    uint64_t gain;
    std::vector<uint8_t> destinationAfter;
};

TEST(SampleConversion, DocumentedExamples)
{
    constexpr auto L16 = SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN;
    constexpr auto L24 = SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN;
    constexpr auto L32 = SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN;
    constexpr auto B16 = SAMPLE_FORMAT_16BIT_BIG_ENDIAN;
    constexpr auto B24 = SAMPLE_FORMAT_24BIT_BIG_ENDIAN;
    constexpr auto B32 = SAMPLE_FORMAT_32BIT_BIG_ENDIAN;
    constexpr auto AM = SAMPLE_FORMAT_AM824;
    // Rows work on the 32-bit aligned scale. A 16-bit 1 at gain one half is 0x10000 / 2 = 0x8000,
    // which floors to 0 in 16 bits but is 128 in 24 bits. A 24-bit 1 at gain two added to 1 is 512
    // + 256 = 768, or 3.
    const std::vector<Example> examples = {
        {"16LE widens to 24LE with a zero low byte", Family::Copy, L16, {0x34, 0x12}, L24, {9, 9, 9}, 0, {0x00, 0x34, 0x12}},
        {"24LE -1 narrows to 16LE -1", Family::Copy, L24, {0xFF, 0xFF, 0xFF}, L16, {9, 9}, 0, {0xFF, 0xFF}},
        {"24LE 128 narrows to 16LE 0", Family::Copy, L24, {0x80, 0x00, 0x00}, L16, {9, 9}, 0, {0x00, 0x00}},
        {"24LE -129 truncates towards minus infinity", Family::Copy, L24, {0x7F, 0xFF, 0xFF}, L16, {9, 9}, 0, {0xFF, 0xFF}},
        {"32LE to 24BE keeps bytes 3, 2, 1", Family::Copy, L32, {0x11, 0x22, 0x33, 0x44}, B24, {9, 9, 9}, 0, {0x44, 0x33, 0x22}},
        {"16LE into AM824 writes label 0x40", Family::Copy, L16, {0x34, 0x12}, AM, {9, 9, 9, 9}, 0, {0x40, 0x12, 0x34, 0x00}},
        {"AM824 to AM824 keeps label 0x41", Family::Copy, AM, {0x41, 1, 2, 3}, AM, {9, 9, 9, 9}, 0, {0x41, 1, 2, 3}},
        {"32BE to AM824 keeps the label too", Family::Copy, B32, {0x07, 1, 2, 3}, AM, {9, 9, 9, 9}, 0, {0x07, 1, 2, 3}},
        {"24BE to AM824 copy writes 0x40", Family::Copy, B24, {1, 2, 3}, AM, {9, 9, 9, 9}, 0, {0x40, 1, 2, 3}},
        {"16LE full scale + 4096 saturates", Family::Mix, L16, {0xFF, 0x7F}, L16, {0x00, 0x10}, 0, {0xFF, 0x7F}},
        {"16LE most negative + -1 saturates", Family::Mix, L16, {0x00, 0x80}, L16, {0xFF, 0xFF}, 0, {0x00, 0x80}},
        {"16BE full scale + 4096 wraps", Family::Mix, B16, {0x7F, 0xFF}, B16, {0x10, 0x00}, 0, {0x8F, 0xFF}},
        {"24BE into 32BE mix leaves the label", Family::Mix, B24, {0, 0, 1}, B32, {0x55, 0, 0, 1}, 0, {0x55, 0, 0, 2}},
        {"16BE into AM824 mix leaves the label", Family::Mix, B16, {0, 1}, AM, {0x55, 0, 0, 1}, 0, {0x55, 0, 1, 1}},
        {"AM824 into AM824 mix writes 0x40 and wraps", Family::Mix, AM, {0x41, 0x7F, 0xFF, 0xFF}, AM, {0x55, 0, 0, 1}, 0, {0x40, 0x80, 0, 0}},
        {"16LE into 32BE mix saturates, label 0x40", Family::Mix, L16, {0xFF, 0x7F}, B32, {0x55, 0x7F, 0, 0}, 0, {0x40, 0x7F, 0xFF, 0xFF}},
        {"32BE into 16LE mix saturates", Family::Mix, B32, {0, 0x7F, 0xFF, 0xFF}, L16, {0x00, 0x10}, 0, {0xFF, 0x7F}},
        {"gain 0 leaves the destination", Family::Gain, L16, {0xFF, 0x7F}, B32, {0x55, 1, 2, 3}, 0, {0x55, 1, 2, 3}},
        {"gain 0.5 of 16-bit 1 into 16-bit gives 0", Family::Gain, L16, {1, 0}, L16, {0, 0}, 0x80000000, {0, 0}},
        {"gain 0.5 of 16-bit 1 into 24-bit gives 128", Family::Gain, L16, {1, 0}, L24, {0, 0, 0}, 0x80000000, {0x80, 0, 0}},
        {"gain 1.5 of 16-bit full scale wraps negative", Family::Gain, L16, {0xFF, 0x7F}, L16, {0, 0}, 0x180000000, {0xFE, 0xBF}},
        {"gain rounds half up", Family::Gain, L32, {1, 0, 0, 0}, L32, {0, 0, 0, 0}, 0x80000000, {1, 0, 0, 0}},
        {"gain rounds -0.5 up to 0", Family::Gain, L32, {0xFF, 0xFF, 0xFF, 0xFF}, L32, {0, 0, 0, 0}, 0x80000000, {0, 0, 0, 0}},
        {"big-endian gain mix saturates", Family::Gain, B16, {0x7F, 0xFF}, B16, {0x10, 0x00}, UnityGain + 1, {0x7F, 0xFF}},
        {"gain mix into AM824 writes 0x40", Family::Gain, B24, {0, 0, 1}, AM, {0x55, 0, 0, 1}, 0x200000000, {0x40, 0, 0, 3}},
    };
    for (const Example& e : examples) {
        std::vector<uint8_t> destination = e.destinationBefore;
        const uint32_t ss = SampleWidth(e.source);
        const uint32_t ds = SampleWidth(e.destination);
        if (e.family == Family::Gain)
            SelectGainConverter(e.source, e.destination)(e.sourceBytes.data(), ss, destination.data(), ds, 1, e.gain);
        else
            SelectConverter(e.source, e.destination, e.family == Family::Mix)(e.sourceBytes.data(), ss,
                                                                               destination.data(), ds, 1);
        EXPECT_EQ(destination, e.destinationAfter) << e.what;
        // The reference must read the rules the same way.
        std::vector<uint8_t> reference = e.destinationBefore;
        // The exhaustive tests measure the kernels against RefSample, so an error shared by both
        // would pass there; the literal bytes here catch it.
        RefSample(e.family, e.source, e.sourceBytes.data(), e.destination, reference.data(), e.gain);
        EXPECT_EQ(reference, e.destinationAfter) << "reference: " << e.what;
    }
}

// ---- Peak meters ---------------------------------------------------------------------------

TEST(PeakMeters, MagnitudeOfTheLoudestSampleForEveryFormat)
{
    struct Case {
        SampleFormat format;
        std::vector<uint8_t> samples;
        // On the 32-bit aligned scale. A negative sample a counts as -a - 1, so the most negative
        // value fits as 0x7FFFFFFF, and 16-bit -1 gives 0xFFFF against 0x10000 for +1.
        uint32_t expected;
    };
    const std::vector<Case> cases = {
        {SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN, {0x00, 0x80}, 0x7FFFFFFF},
        {SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN, {0xFF, 0x7F}, 0x7FFF0000},
        {SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN, {0xFF, 0xFF, 0x01, 0x00}, 0x00010000}, // -1 weighs less than +1
        {SAMPLE_FORMAT_16BIT_BIG_ENDIAN, {0x80, 0x00}, 0x7FFFFFFF},
        {SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, {0x00, 0x00, 0x40}, 0x40000000},
        {SAMPLE_FORMAT_24BIT_BIG_ENDIAN, {0xC0, 0x00, 0x00}, 0x3FFFFFFF},
        {SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN, {0, 0, 0, 0x80}, 0x7FFFFFFF},
        {SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN, {5, 0, 0, 0}, 5},
        {SAMPLE_FORMAT_32BIT_BIG_ENDIAN, {0xFF, 0x00, 0x00, 0x01}, 0x100}, // label ignored
        {SAMPLE_FORMAT_AM824, {0x40, 0xFF, 0xFF, 0xFF}, 0xFF},
    };
    for (const Case& c : cases) {
        const uint32_t width = SampleWidth(c.format);
        uint32_t peak = 0;
        SelectPeakMeterKernel(c.format)(c.samples.data(), width, &peak, uint32_t(c.samples.size() / width));
        EXPECT_EQ(peak, c.expected) << SampleFormatName(c.format);
    }
}

TEST(PeakMeters, NeverLowerThePeakAndFollowTheSpanLayout)
{
    // Three interleaved 16-bit channels; the span meters channels 1 and 2.
    const std::vector<int16_t> frames = {30000, 100, -5, 30000, -200, 7, 30000, 50, 3};
    // The first peak has to rise from 0; the second starts at full scale, so any lowering or
    // overwriting shows.
    std::array<uint32_t, 2> peaks{0, 0x7FFFFFFF};
    // Three channels per frame, first metered channel 1, two of them. Channel 0 holds 30000 in
    // each frame, so an offset mistake would give a far higher peak than 199.
    const ChannelSpan span{SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN, 3, 1, 2};
    EXPECT_EQ(SelectPeakMeter(3, span, reinterpret_cast<const uint8_t*>(frames.data()), peaks.data()), 0);
    EXPECT_EQ(peaks[0], uint32_t(199) << 16 | 0xFFFF); // -200 weighs 199.99...
    EXPECT_EQ(peaks[1], 0x7FFFFFFFu);                  // already higher: kept

    // Null data is an error when there are frames to read and is accepted when there are none.
    EXPECT_EQ(SelectPeakMeter(3, span, nullptr, peaks.data()), E_INVALIDARG);
    EXPECT_EQ(SelectPeakMeter(0, span, nullptr, peaks.data()), 0);
    const ChannelSpan floatSpan{SAMPLE_FORMAT_FLOAT, 1, 0, 1};
    EXPECT_EQ(SelectPeakMeter(1, floatSpan, reinterpret_cast<const uint8_t*>(frames.data()), peaks.data()),
              E_INVALIDARG);
}

TEST(PeakMeters, ContiguousStridedAndRandomDataMatchTheReference)
{
    AtEveryIsa([] {
        std::mt19937 rng(7);
        for (SampleFormat f : AllFormats) {
            // One contiguous stride and one with uneven gaps: 2 and 7 bytes for 16-bit samples.
            for (uint32_t stride : {SampleWidth(f), SampleWidth(f) * 3 + 1}) {
                // Random signs and magnitudes, so the loudest sample is sometimes negative.
                constexpr uint32_t Frames = 300;
                std::vector<uint8_t> data(size_t(stride) * Frames);
                for (auto& b : data)
                    b = uint8_t(rng());
                // The shift by 4 to 11 bits varies the loudness and keeps samples within 2^27,
                // well below full scale, so a peak that picks up gap bytes or a label is likely to
                // stand out.
                for (uint32_t i = 0; i < Frames; ++i)
                    RefEncode(f, data.data() + size_t(i) * stride, int64_t(int32_t(rng())) >> (rng() % 8 + 4));
                uint32_t expected = 0;
                for (uint32_t i = 0; i < Frames; ++i) {
                    // Read back from the encoded bytes, so the floor applied when narrowing is
                    // part of the expected peak.
                    const int64_t a = RefDecode(f, data.data() + size_t(i) * stride);
                    expected = std::max<uint32_t>(expected, uint32_t(a < 0 ? -a - 1 : a));
                }
                uint32_t peak = 0;
                SelectPeakMeterKernel(f)(data.data(), stride, &peak, Frames);
                EXPECT_EQ(peak, expected) << SampleFormatName(f) << " stride " << stride;
            }
        }
    });
}

} // namespace
