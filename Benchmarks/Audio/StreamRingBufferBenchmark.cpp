// Ring operations where they cost most, across the ring end: writing and reading whole
// frames, silencing behind the reader, and client writes into the render ring, each against
// memcpy of the same bytes (or an int32 add loop for the mixes).
#include "Benchmarks/Audio/BaselineRatio.h"
#include "Device/Streaming/Audio/ChannelRouting.h"
#include "Device/Streaming/Audio/StreamRingBuffer.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace AudioBench;

constexpr uint64_t RingFrames = 8192;
constexpr uint32_t RingChannels = 8; // the device's stream: 8 channels of 24-bit samples

StreamFormatEntry Entry(SampleFormat format, uint64_t channels)
{
    StreamFormatEntry e;
    e.Format = format;
    e.Channels = channels;
    return e;
}

struct RingFixture {
    PoolAllocator allocator{NonPagedPool, PoolTag("XiMw")};
    StreamRingBuffer ring{allocator};
    uint32_t width = 0;

    explicit RingFixture(uint64_t mirror)
    {
        const StreamFormatEntry entry = Entry(SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, RingChannels);
        ring.Configure(RingFrames, std::span(&entry, 1), mirror);
        width = ring.FrameWidth(0);
    }
    // Writer `frames` / 2 before the end, reader far enough past the start that all frames
    // fit: every write wraps.
    void PlaceForWrite(uint32_t frames)
    {
        ring.CommitWrite(0, 0, true);
        ring.AdvanceRead((RingFrames + frames - ring.ReadPosition()) % RingFrames, false, true);
        ring.CommitWrite(RingFrames - frames / 2, 0, true);
    }
    // Writer just before the reader, reader `frames` / 2 before the end: every read wraps.
    void PlaceForRead(uint32_t frames)
    {
        const uint64_t read = RingFrames - frames / 2;
        ring.CommitWrite(read, 0, true);
        ring.AdvanceRead((read + RingFrames - ring.ReadPosition()) % RingFrames, false, true);
        ring.CommitWrite(read - 1, 0, true);
    }
};

void WriteFrames(benchmark::State& state, uint32_t frames)
{
    RingFixture f(1);
    const std::vector<uint8_t> source = Noise(size_t(frames) * f.width);
    const uint8_t* planes[] = {source.data()};
    f.PlaceForWrite(frames);
    if (f.ring.WriteFrames(planes, 0, frames) < 0)
        return state.SkipWithError("the write does not fit");
    MeasureAgainst(
        state, double(frames) * RingChannels,
        [&] {
            f.PlaceForWrite(frames);
            f.ring.WriteFrames(planes, 0, frames);
        },
        MemcpyBaseline(size_t(frames) * f.width));
}

void ReadFrames(benchmark::State& state, uint32_t frames, bool silence)
{
    RingFixture f(1);
    std::vector<uint8_t> destination(size_t(frames) * f.width);
    uint8_t* planes[] = {destination.data()};
    f.PlaceForRead(frames);
    if (f.ring.ReadFrames(planes, 0, frames, false, silence) < 0)
        return state.SkipWithError("the read finds too few frames");
    MeasureAgainst(
        state, double(frames) * RingChannels,
        [&] {
            f.PlaceForRead(frames);
            f.ring.ReadFrames(planes, 0, frames, false, silence);
            benchmark::DoNotOptimize(destination.data());
        },
        MemcpyBaseline(size_t(frames) * f.width));
}

void Silence(benchmark::State& state, uint32_t frames)
{
    RingFixture f(64); // a packet's worth of mirror frames, as the render ring has
    MeasureAgainst(
        state, double(frames) * RingChannels, [&] { f.ring.Silence(RingFrames - frames / 2, frames); },
        MemcpyBaseline(size_t(frames) * f.width));
}

// A kernel-streaming client (one interleaved plane) or an ASIO client (one plane per channel)
// adding 32-bit samples into the ring.
void ClientMix(benchmark::State& state, uint32_t frames, uint32_t channels, bool planar)
{
    RingFixture f(1);
    const std::vector<uint8_t> source = Noise(size_t(frames) * channels * 4);
    std::vector<StreamFormatEntry> list;
    std::vector<const uint8_t*> planes;
    if (planar) {
        for (uint32_t c = 0; c < channels; ++c) {
            list.push_back(Entry(SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN, 1));
            planes.push_back(source.data() + size_t(frames) * 4 * c);
        }
    } else {
        list.push_back(Entry(SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN, channels));
        planes.push_back(source.data());
    }
    f.PlaceForWrite(frames);
    MixIntoRing(f.ring, frames, true, 0, list, planes, 0, channels, 0);
    if (f.ring.WritePosition() != frames - frames / 2)
        return state.SkipWithError("the write does not fit");
    MeasureAgainst(
        state, double(frames) * channels,
        [&] {
            f.PlaceForWrite(frames);
            MixIntoRing(f.ring, frames, true, 0, list, planes, 0, channels, 0);
        },
        AddBaseline(size_t(frames) * channels));
}

void Register(const char* operation, uint32_t frames, auto function, auto... arguments)
{
    std::string name = "Ring/";
    name += operation;
    name += '/';
    name += std::to_string(frames);
    benchmark::RegisterBenchmark(name.c_str(), function, frames, arguments...)->MinTime(0.05);
}

int RegisterAll()
{
    for (uint32_t frames : {48u, 512u, 4096u}) {
        Register("WriteFrames", frames, WriteFrames);
        Register("ReadFrames", frames, ReadFrames, false);
        Register("ReadFramesSilencing", frames, ReadFrames, true);
        Register("Silence", frames, Silence);
        Register("MixIntoRing/stereo-interleaved", frames, ClientMix, 2u, false);
        Register("MixIntoRing/8ch-interleaved", frames, ClientMix, 8u, false);
        Register("MixIntoRing/8ch-planar", frames, ClientMix, 8u, true);
    }
    return 0;
}

const int registered = RegisterAll();

} // namespace
