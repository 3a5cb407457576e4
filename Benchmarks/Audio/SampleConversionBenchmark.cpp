// Throughput of the conversion kernels: every format pair in the three families, then copies
// and mixes through the routing layer over channel counts, layouts and frame counts, each
// against memcpy of the same bytes (copies) or an int32 add loop over the same samples (mixes).
// Planar <-> interleaved routing is also measured against libswresample doing the same
// conversion ("x_swresample": below 1.0 is faster than it).
#include "Benchmarks/Audio/BaselineRatio.h"
#include "Benchmarks/Audio/SwresampleBaseline.h"
#include "Device/Streaming/Audio/ChannelRouting.h"
#include "Device/Streaming/Audio/SampleConversion.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace AudioBench;

struct Format {
    const char* name;
    SampleFormat id;
};

// AM824 shares the 32-bit big-endian kernels, so it is not measured separately.
const std::vector<Format> Formats = {
    {"16LE", SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN}, {"24LE", SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN},
    {"32LE", SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN}, {"16BE", SAMPLE_FORMAT_16BIT_BIG_ENDIAN},
    {"24BE", SAMPLE_FORMAT_24BIT_BIG_ENDIAN},    {"32BE", SAMPLE_FORMAT_32BIT_BIG_ENDIAN},
};
const Format L16 = Formats[0], L24 = Formats[1], L32 = Formats[2], B24 = Formats[4];

enum class Family { Copy, Mix, Gain };
const char* FamilyName(Family f) { return f == Family::Copy ? "Copy" : f == Family::Mix ? "Mix" : "Gain"; }

const char* IsaName(ConversionIsa isa)
{
    return isa == ConversionIsa::Avx2 ? "avx2" : isa == ConversionIsa::Ssse3 ? "ssse3" : "baseline";
}

// One kernel on one channel of `frames` samples: `interleave` 1 is a contiguous channel, above
// 1 the channel is one of that many interleaved channels on both sides.
void Kernel(benchmark::State& state, Format s, Format d, Family family, uint32_t interleave, uint32_t frames,
            ConversionIsa isa)
{
    UseConversionIsa(isa);
    const uint32_t ss = SampleWidth(s.id) * interleave;
    const uint32_t ds = SampleWidth(d.id) * interleave;
    const std::vector<uint8_t> source = Noise(size_t(ss) * frames);
    std::vector<uint8_t> destination = Noise(size_t(ds) * frames, 99);
    const SampleConverter convert = SelectConverter(s.id, d.id, family == Family::Mix);
    const SampleGainConverter gain = SelectGainConverter(s.id, d.id);
    auto work = [&] {
        if (family == Family::Gain)
            gain(source.data(), ss, destination.data(), ds, frames, 0x80000000);
        else
            convert(source.data(), ss, destination.data(), ds, frames);
        benchmark::DoNotOptimize(destination.data());
    };
    if (family == Family::Copy)
        MeasureAgainst(state, frames, work, MemcpyBaseline(size_t(frames) * SampleWidth(d.id)));
    else
        MeasureAgainst(state, frames, work, AddBaseline(frames));
    UseConversionIsa(SupportedConversionIsa());
}

enum class Layout { Interleaved, Planar, PlanarToInterleaved };
const char* LayoutName(Layout l)
{
    return l == Layout::Interleaved ? "interleaved" : l == Layout::Planar ? "planar" : "planar->interleaved";
}

// Copies or mixes `channels` channels of `frames` frames through the routing layer: one
// interleaved buffer to another (a span copy), one mono plane per channel on both sides (an
// ASIO client's buffers), or mono planes into one interleaved buffer (an ASIO client into the
// device's stream).
// With `prepared`, the routing is worked out once beforehand (ChannelRoute), as a client does
// once per configuration, and each call only runs it.
void Route(benchmark::State& state, Format s, Format d, bool mix, Layout layout, uint32_t channels, uint32_t frames,
           bool prepared)
{
    const size_t sourceBytes = size_t(SampleWidth(s.id)) * channels * frames;
    const size_t destinationBytes = size_t(SampleWidth(d.id)) * channels * frames;
    const std::vector<uint8_t> source = Noise(sourceBytes);
    std::vector<uint8_t> destination = Noise(destinationBytes, 99);

    std::vector<StreamFormatEntry> sourceList, destinationList;
    std::vector<const uint8_t*> sourcePlanes;
    std::vector<uint8_t*> destinationPlanes;
    const uint32_t planes = layout == Layout::Interleaved ? 1 : channels;
    for (uint32_t p = 0; p < planes; ++p) {
        StreamFormatEntry e;
        e.Format = s.id;
        e.Channels = channels / planes;
        sourceList.push_back(e);
        sourcePlanes.push_back(source.data() + sourceBytes / planes * p);
    }
    const uint32_t destinationPlaneCount = layout == Layout::Planar ? channels : 1;
    for (uint32_t p = 0; p < destinationPlaneCount; ++p) {
        StreamFormatEntry e;
        e.Format = d.id;
        e.Channels = channels / destinationPlaneCount;
        destinationList.push_back(e);
        destinationPlanes.push_back(destination.data() + destinationBytes / destinationPlaneCount * p);
    }
    ChannelRoute route;
    if (prepared && !route.Prepare(channels, mix, false, sourceList, 0, destinationList, 0))
        return state.SkipWithError("the route does not fit");
    auto work = [&] {
        if (prepared)
            route.Run(frames, sourcePlanes, 0, destinationPlanes, 0);
        else
            CopyPlanes(frames, channels, mix, false, sourceList, sourcePlanes, 0, 0, destinationList,
                       destinationPlanes, 0, 0);
        benchmark::DoNotOptimize(destination.data());
    };
    const double samples = double(frames) * channels;
    if (mix)
        MeasureAgainst(state, samples, work, AddBaseline(size_t(frames) * channels));
    else
        MeasureAgainst(state, samples, work, MemcpyBaseline(destinationBytes));
}

// Channels `first` to `first + channels - 1` of frames of `frameChannels` channels into frames
// of just those channels, through the routing layer: a capture client taking a pair of the
// device's channels (a strided conversion on the source side).
void SubSpan(benchmark::State& state, Format s, Format d, bool mix, uint32_t frameChannels, uint32_t first,
             uint32_t channels, uint32_t frames)
{
    const std::vector<uint8_t> source = Noise(size_t(SampleWidth(s.id)) * frameChannels * frames);
    const size_t destinationBytes = size_t(SampleWidth(d.id)) * channels * frames;
    std::vector<uint8_t> destination = Noise(destinationBytes, 99);
    const ChannelSpan from{s.id, frameChannels, first, channels};
    const ChannelSpan to{d.id, channels, 0, channels};
    auto work = [&] {
        CopySpan(frames, mix, from, source.data(), to, destination.data());
        benchmark::DoNotOptimize(destination.data());
    };
    MeasureAgainst(state, double(frames) * channels, work, MemcpyBaseline(destinationBytes));
}

enum class Direction { PlanarToInterleaved, InterleavedToPlanar };

// `channels` mono planes against one interleaved plane through a prepared route, the way an
// ASIO client's buffers meet the device's stream, against memcpy of the destination bytes and
// (where it has the formats) libswresample converting between the same layouts.
void Pack(benchmark::State& state, Format planeFormat, Format frameFormat, Direction direction, uint32_t channels,
          uint32_t frames, AVSampleFormat swrPlanar, AVSampleFormat swrPacked)
{
    const size_t planeBytes = size_t(SampleWidth(planeFormat.id)) * frames;
    const size_t frameBytes = size_t(SampleWidth(frameFormat.id)) * channels * frames;
    std::vector<std::vector<uint8_t>> planes;
    std::vector<uint8_t*> planePointers;
    for (uint32_t c = 0; c < channels; ++c) {
        planes.push_back(Noise(planeBytes, c + 1));
        planePointers.push_back(planes.back().data());
    }
    const std::vector<const uint8_t*> planeSources(planePointers.begin(), planePointers.end());
    std::vector<uint8_t> interleaved = Noise(frameBytes, 99);
    uint8_t* framePointer[] = {interleaved.data()};
    const uint8_t* frameSource[] = {interleaved.data()};

    StreamFormatEntry mono;
    mono.Format = planeFormat.id;
    mono.Channels = 1;
    const std::vector<StreamFormatEntry> monoList(channels, mono);
    StreamFormatEntry frameEntry;
    frameEntry.Format = frameFormat.id;
    frameEntry.Channels = channels;
    const StreamFormatEntry frameList[] = {frameEntry};

    // The route is worked out once, as a client does once per configuration.
    const bool intoFrames = direction == Direction::PlanarToInterleaved;
    ChannelRoute route;
    const bool fits = intoFrames ? route.Prepare(channels, false, false, monoList, 0, frameList, 0)
                                 : route.Prepare(channels, false, true, frameList, 0, monoList, 0);
    if (!fits)
        return state.SkipWithError("the route does not fit");
    auto work = [&] {
        if (intoFrames)
            route.Run(frames, planeSources, 0, framePointer, 0);
        else
            route.Run(frames, frameSource, 0, planePointers, 0);
        benchmark::DoNotOptimize(interleaved.data());
        benchmark::DoNotOptimize(planePointers[0]);
    };
    const size_t destinationBytes = intoFrames ? frameBytes : planeBytes * channels;
    const double samples = double(frames) * channels;
    if (swrPlanar == AV_SAMPLE_FMT_NONE) {
        MeasureAgainst(state, samples, work, MemcpyBaseline(destinationBytes));
        return;
    }
    SwresampleConversion swr(intoFrames ? swrPlanar : swrPacked, intoFrames ? swrPacked : swrPlanar, channels, frames);
    if (!swr.Ready())
        return state.SkipWithError("libswresample refused the conversion");
    MeasureAgainst(state, samples, work, MemcpyBaseline(destinationBytes), "x_swresample", [&] { swr(); });
}

int RegisterAll()
{
    const ConversionIsa best = SupportedConversionIsa();
    constexpr uint32_t Frames = 1024;
    for (uint32_t interleave : {1u, 8u}) {
        const std::string layout = interleave == 1 ? "contiguous" : "stride8";
        for (Family family : {Family::Copy, Family::Mix, Family::Gain})
            for (const Format& s : Formats)
                for (const Format& d : Formats) {
                    const std::string name = std::string("Kernel/") + FamilyName(family) + "/" + s.name + "->" +
                                             d.name + "/" + layout + "/" + std::to_string(Frames);
                    benchmark::RegisterBenchmark(name.c_str(), Kernel, s, d, family, interleave, Frames, best)
                        ->MinTime(0.02);
                }
    }

    // Equal-format copies at the period's own size, where the cost of each call shows.
    for (const Format& f : Formats) {
        const std::string name = std::string("Kernel/Copy/") + f.name + "->" + f.name + "/contiguous/48";
        benchmark::RegisterBenchmark(name.c_str(), Kernel, f, f, Family::Copy, 1u, 48u, best)->MinTime(0.05);
    }

    struct PackPick {
        Format planes, frames;
        AVSampleFormat swrPlanar, swrPacked; // AV_SAMPLE_FMT_NONE: libswresample has no such format
    };
    const PackPick packs[] = {
        {L16, L16, AV_SAMPLE_FMT_S16P, AV_SAMPLE_FMT_S16}, {L32, L32, AV_SAMPLE_FMT_S32P, AV_SAMPLE_FMT_S32},
        {L32, L16, AV_SAMPLE_FMT_S32P, AV_SAMPLE_FMT_S16}, {L16, L24, AV_SAMPLE_FMT_NONE, AV_SAMPLE_FMT_NONE},
        {L32, L24, AV_SAMPLE_FMT_NONE, AV_SAMPLE_FMT_NONE},
    };
    for (const PackPick& p : packs)
        for (Direction direction : {Direction::PlanarToInterleaved, Direction::InterleavedToPlanar})
            for (uint32_t channels : {2u, 8u})
                for (uint32_t frames : {48u, 1024u, 8192u}) {
                    const bool into = direction == Direction::PlanarToInterleaved;
                    const Format& from = into ? p.planes : p.frames;
                    const Format& to = into ? p.frames : p.planes;
                    const std::string name = std::string("Pack/") + from.name + "->" + to.name + "/" +
                                             (into ? "planar->interleaved/" : "interleaved->planar/") +
                                             std::to_string(channels) + "ch/" + std::to_string(frames);
                    benchmark::RegisterBenchmark(name.c_str(), Pack, p.planes, p.frames, direction, channels, frames,
                                                 p.swrPlanar, p.swrPacked)
                        ->MinTime(0.05);
                }

    // The same kernels at every instruction-set level this processor has.
    struct Pick {
        Format s, d;
        Family family;
    };
    const Pick picks[] = {{L24, L24, Family::Gain}, {L16, L16, Family::Mix}, {L24, L32, Family::Copy},
                          {L32, B24, Family::Mix}};
    for (ConversionIsa isa : {ConversionIsa::Baseline, ConversionIsa::Ssse3, ConversionIsa::Avx2}) {
        if (isa > best)
            break;
        for (const Pick& p : picks) {
            const std::string name = std::string("KernelIsa/") + IsaName(isa) + "/" + FamilyName(p.family) + "/" +
                                     p.s.name + "->" + p.d.name + "/contiguous/" + std::to_string(Frames);
            benchmark::RegisterBenchmark(name.c_str(), Kernel, p.s, p.d, p.family, 1u, Frames, isa)->MinTime(0.02);
        }
    }

    struct RoutePick {
        Format s, d;
        bool mix;
    };
    const RoutePick routes[] = {{L24, L24, false}, {L16, L24, false}, {L24, L32, false}, {L32, L24, true}};
    for (const RoutePick& r : routes)
        for (Layout layout : {Layout::Interleaved, Layout::Planar, Layout::PlanarToInterleaved})
            for (uint32_t channels : {1u, 8u, 64u})
                for (uint32_t frames : {1u, 48u, 4096u}) {
                    const std::string name = std::string("Route/") + (r.mix ? "Mix/" : "Copy/") + r.s.name + "->" +
                                             r.d.name + "/" + LayoutName(layout) + "/" + std::to_string(channels) +
                                             "ch/" + std::to_string(frames);
                    benchmark::RegisterBenchmark(name.c_str(), Route, r.s, r.d, r.mix, layout, channels, frames,
                                                 false)
                        ->MinTime(0.02);
                }
    // A capture client's pair of the device's four channels, and the same pair mixed back.
    for (uint32_t frames : {48u, 1024u}) {
        const std::string suffix = "/4ch[2,3]->2ch/" + std::to_string(frames);
        benchmark::RegisterBenchmark(("SubSpan/Copy/24LE->32LE" + suffix).c_str(), SubSpan, L24, L32, false, 4u, 2u,
                                     2u, frames)
            ->MinTime(0.05);
        benchmark::RegisterBenchmark(("SubSpan/Copy/24LE->16LE" + suffix).c_str(), SubSpan, L24, L16, false, 4u, 2u,
                                     2u, frames)
            ->MinTime(0.05);
    }
    // Equal-format copies at the period's own size through prepared routes.
    for (Layout layout : {Layout::Interleaved, Layout::Planar, Layout::PlanarToInterleaved})
        for (uint32_t channels : {1u, 2u, 8u}) {
            const std::string name = std::string("RoutePrepared/Copy/24LE->24LE/") + LayoutName(layout) + "/" +
                                     std::to_string(channels) + "ch/48";
            benchmark::RegisterBenchmark(name.c_str(), Route, L24, L24, false, layout, channels, 48u, true)
                ->MinTime(0.05);
        }
    return 0;
}

const int registered = RegisterAll();

} // namespace
