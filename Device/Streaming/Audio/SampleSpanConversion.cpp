// The span kernels: 2, 4 or 8 adjacent channels between two interleaved buffers in one pass,
// for every pair of formats in the copy and mix families. A client that takes a few of the
// device's channels (a stereo pair out of four, say) is served by one span kernel instead of
// one strided pass per channel.
#include "Device/Streaming/Audio/SampleCodecs.h"
#include "Device/Streaming/Audio/SampleConversion.h"

#include <array>
#include <cstring>

namespace {

using namespace SampleCodecs;

// The group's samples of each frame are decoded into a block of aligned values, combined and
// encoded again: the same decode, combine and encode as in the one-channel kernels, sample for
// sample, so the results are identical. When the group fills the frames of one side, that side
// is one packed run and goes through the vectorised codec loops.
template <class S, class D, Family F, int N>
[[gnu::always_inline]] inline void ConvertFrames(const uint8_t* source, uint32_t sourceStride, uint8_t* destination,
                                                 uint32_t destinationStride, uint32_t frames)
{
    if constexpr (MovesBytes<S, D, F>) {
        for (size_t f = 0; f < frames; ++f)
            std::memcpy(destination + f * destinationStride, source + f * sourceStride, N * S::Width);
    } else {
        constexpr size_t Block = MultiBlockSamples / N;
        alignas(64) int32_t a[MultiBlockSamples];
        alignas(64) int32_t b[F == Family::Copy ? 1 : MultiBlockSamples];
        for (size_t done = 0; done < frames; done += Block) {
            const size_t n = frames - done < Block ? frames - done : Block;
            uint8_t* d = destination + done * destinationStride;
            DecodeFrames<S, N>(source + done * sourceStride, sourceStride, a, n);
            if constexpr (F == Family::Copy) {
                EncodeFrames<S, D, F, N>(a, d, destinationStride, n);
            } else {
                DecodeFrames<D, N>(d, destinationStride, b, n);
                for (size_t k = 0; k < n * N; ++k)
                    b[k] = Combine<S, D, F>(a[k], b[k], GainFactor{});
                EncodeFrames<S, D, F, N>(b, d, destinationStride, n);
            }
        }
    }
}

template <class S, class D, Family F, int N>
void ConvertFramesBaseline(const uint8_t* source, uint32_t sourceStride, uint8_t* destination,
                           uint32_t destinationStride, uint32_t frames)
{
    ConvertFrames<S, D, F, N>(source, sourceStride, destination, destinationStride, frames);
}

#if defined(__x86_64__)
template <class S, class D, Family F, int N>
[[gnu::target("avx2"), gnu::flatten]] void ConvertFramesAvx2(const uint8_t* source, uint32_t sourceStride,
                                                              uint8_t* destination, uint32_t destinationStride,
                                                              uint32_t frames)
{
    ConvertFrames<S, D, F, N>(source, sourceStride, destination, destinationStride, frames);
}
#endif

template <class S, class D, Family F, int N>
HRESULT ConvertSpan(const uint8_t* source, uint32_t sourceStride, uint8_t* destination, uint32_t destinationStride,
                    uint32_t frames)
{
#if defined(__x86_64__)
    if (ActiveIsa == ConversionIsa::Avx2) {
        ConvertFramesAvx2<S, D, F, N>(source, sourceStride, destination, destinationStride, frames);
        return 0;
    }
#endif
    ConvertFramesBaseline<S, D, F, N>(source, sourceStride, destination, destinationStride, frames);
    return 0;
}

// Kernel tables, indexed [source][destination] in the order of the codec list.
template <class... C>
struct CodecList {
    static constexpr size_t Count = sizeof...(C);

    template <Family F, int N, class S>
    static constexpr std::array<SampleConverter, Count> Row() { return {&ConvertSpan<S, C, F, N>...}; }
    template <Family F, int N>
    static constexpr std::array<std::array<SampleConverter, Count>, Count> Table() { return {Row<F, N, C>()...}; }
};

using Codecs = InCodecOrder<CodecList>;

// Indexed [channel-count index][source][destination]: 2, 4 and 8 channels.
template <Family F>
constexpr auto SpanTables = std::array{Codecs::Table<F, 2>(), Codecs::Table<F, 4>(), Codecs::Table<F, 8>()};

} // namespace

SampleConverter SelectSpanConverter(SampleFormat source, SampleFormat destination, bool mix, uint32_t channels)
{
    const int s = CodecIndex(source);
    const int d = CodecIndex(destination);
    const int n = ChannelCountIndex(channels);
    if (s < 0 || d < 0 || n < 0)
        return nullptr;
    return mix ? SpanTables<Family::Mix>[n][s][d] : SpanTables<Family::Copy>[n][s][d];
}
