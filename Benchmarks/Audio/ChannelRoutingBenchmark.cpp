// The routing matrix at work: 32 source channels into a 32-channel ring, every cell with its
// own gain, against a naive dense multiply-add over int32 samples of the same shape.
#include "Benchmarks/Audio/BaselineRatio.h"
#include "Device/Streaming/Audio/ChannelRouting.h"
#include "Device/Streaming/Audio/GainMatrix.h"
#include "Device/Streaming/Audio/StreamRingBuffer.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace AudioBench;

constexpr uint32_t Channels = 32;

// out[f][d] += (in[s][f] * gain[s][d]) >> 32 for every source s and destination d.
class DenseMultiplyAdd {
public:
    // Input is planar, so channel s starts at s * frames_. Output is interleaved, so sample f of
    // channel d sits at f * Channels + d.
    explicit DenseMultiplyAdd(uint32_t frames)
        : frames_(frames), in_(size_t(Channels) * frames, 1000), out_(size_t(Channels) * frames),
          gains_(size_t(Channels) * Channels, 0x80000000)
    {
    }
    void operator()()
    {
        for (uint32_t s = 0; s < Channels; ++s)
            for (uint32_t d = 0; d < Channels; ++d) {
                // The gain is widened to 64 bits so the product keeps its high half: 1000 *
                // 0x80000000 >> 32 gives 500, and 32 sources add 16000 to each output sample per
                // call.
                const int64_t g = int64_t(gains_[size_t(s) * Channels + d]);
                const int32_t* in = in_.data() + size_t(s) * frames_;
                int32_t* out = out_.data() + d;
                for (uint32_t f = 0; f < frames_; ++f)
                    out[size_t(f) * Channels] += int32_t((in[f] * g) >> 32);
            }
        benchmark::DoNotOptimize(out_.data());
    }

private:
    uint32_t frames_;
    std::vector<int32_t> in_;
    std::vector<int32_t> out_;
    std::vector<uint64_t> gains_;
};

enum class Matrix { Identity, Dense };

// ASIO-style sources (one 32-bit plane per channel) into the device's 24-bit ring.
void MatrixMix(benchmark::State& state, Matrix kind, uint32_t frames)
{
    PoolAllocator allocator{NonPagedPool, PoolTag("XiMw")};
    StreamRingBuffer ring(allocator);
    StreamFormatEntry ringEntry;
    ringEntry.Format = SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN;
    ringEntry.Channels = Channels;
    ring.Configure(4096, std::span(&ringEntry, 1), 1);

    GainMatrix matrix;
    matrix.Resize(Channels, Channels);
    // The identity case skips this and runs with the matrix as Resize leaves it.
    if (kind == Matrix::Dense)
        matrix.Fill(0, Channels, 0, Channels, 0, 0x80000000);

    const std::vector<uint8_t> source = Noise(size_t(Channels) * frames * 4);
    std::vector<StreamFormatEntry> list(Channels);
    // The planes point into source, which must stay alive and unresized while work runs; with 48
    // frames, channel 1 starts at byte 192.
    std::vector<const uint8_t*> planes;
    for (uint32_t c = 0; c < Channels; ++c) {
        list[c].Format = SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN;
        list[c].Channels = 1;
        planes.push_back(source.data() + size_t(frames) * 4 * c);
    }
    auto work = [&] {
        ring.CommitWrite(4096 - frames / 2, 0, true); // wraps at the ring end
        // Brings the reader to position frames, whatever it was before: from 0 it advances 48, and
        // on later calls from 48 it advances 4096 % 4096 = 0. Each call therefore starts from the
        // same ring state.
        ring.AdvanceRead((4096 + frames - ring.ReadPosition()) % 4096, false, true);
        MatrixMixIntoRing(ring, frames, list, planes, 0, Channels, matrix.RowPointers());
    };
    work();
    // With 48 frames the write starts at 4072, puts 24 frames before the ring end and 24 after it,
    // and must finish at 24. Any other position ends the benchmark before timing starts.
    if (ring.WritePosition() != frames - frames / 2)
        return state.SkipWithError("the write does not fit");
    // Throughput counts every source-destination cell, 48 * 32 * 32 = 49152 per call, for the
    // identity matrix too.
    MeasureAgainst(state, double(frames) * Channels * Channels, work, DenseMultiplyAdd(frames));
}

int RegisterAll()
{
    for (Matrix kind : {Matrix::Identity, Matrix::Dense})
        for (uint32_t frames : {48u, 96u, 192u}) {
            const std::string name = std::string("MatrixMix/32x32/") +
                                     (kind == Matrix::Identity ? "identity" : "dense") + "/" + std::to_string(frames);
            benchmark::RegisterBenchmark(name.c_str(), MatrixMix, kind, frames)->MinTime(0.1);
        }
    return 0;
}

// Initialising this constant registers the benchmarks before main runs.
const int registered = RegisterAll();

} // namespace
