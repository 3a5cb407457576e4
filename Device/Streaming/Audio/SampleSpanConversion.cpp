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
        // A few bytes per frame: unrolled, the loop's own count and branch no longer cost as
        // much as the moves.
#pragma GCC unroll 8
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

template <class S, class D, Family F, int N>
struct SpanKernel {
    static constexpr SampleConverter Run = &ConvertSpan<S, D, F, N>;
};

} // namespace

SampleConverter SelectSpanConverter(SampleFormat source, SampleFormat destination, bool mix, uint32_t channels)
{
    return MultiChannelKernels<SampleConverter, SpanKernel>::Select(source, destination, mix, channels);
}
