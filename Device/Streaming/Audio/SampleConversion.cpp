#include "Device/Streaming/Audio/SampleConversion.h"
#include "Device/Streaming/Audio/SampleCodecs.h"

#include <array>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

using namespace SampleCodecs;

template <class S, class D, Family F, bool Packed>
[[gnu::always_inline]] inline void ConvertRun(const uint8_t* source, size_t sourceStride, uint8_t* destination,
                                              size_t destinationStride, size_t frames, GainFactor gain)
{
    const size_t sourceStep = Packed ? S::Width : sourceStride;
    const size_t destinationStep = Packed ? D::Width : destinationStride;
    if constexpr (F == Family::Copy && ((S::Labelled && D::Labelled) || std::is_same_v<S, D>)) {
        // Label formats on both sides move their four bytes unchanged, label included, and an
        // equal-format copy is an identity on the bytes: no need to decode anything.
        for (size_t i = 0; i < frames; ++i)
            std::memcpy(destination + i * destinationStep, source + i * sourceStep, S::Width);
    } else {
        // Samples go through a small aligned buffer in simple loops (decode, combine, encode)
        // rather than one loop that does everything: each short loop vectorises on its own
        // (the combining one always; decoding and encoding where the samples are packed),
        // while the combined loop rarely does.
        alignas(64) int32_t a[BlockFrames];
        alignas(64) int32_t b[BlockFrames];
        for (size_t done = 0; done < frames; done += BlockFrames) {
            const size_t n = frames - done < BlockFrames ? frames - done : BlockFrames;
            const uint8_t* s = source + done * sourceStep;
            uint8_t* d = destination + done * destinationStep;
            DecodeRun<S, Packed>(s, sourceStride, a, n);
            if constexpr (F == Family::Copy) {
                EncodeRun<D, Packed>(a, d, destinationStride, n);
            } else {
                DecodeRun<D, Packed>(d, destinationStride, b, n);
                for (size_t k = 0; k < n; ++k)
                    b[k] = Combine<S, D, F>(a[k], b[k], gain);
                if constexpr (KeepsLabel<S, D, F>) {
                    for (size_t k = 0; k < n; ++k)
                        Be32::EncodeKeepLabel(d + k * destinationStep, b[k]);
                } else {
                    EncodeRun<D, Packed>(b, d, destinationStride, n);
                }
            }
        }
    }
}

// Two variants per kernel: strides fixed at the sample widths (a mono or planar channel, or a
// whole interleaved span flattened by the caller), and the general strided one.
template <class S, class D, Family F>
[[gnu::always_inline]] inline void ConvertAnyStride(const uint8_t* source, uint32_t sourceStride,
                                                    uint8_t* destination, uint32_t destinationStride,
                                                    uint32_t frames, GainFactor gain)
{
    if (sourceStride == S::Width && destinationStride == D::Width) {
        if constexpr (F == Family::Copy && std::is_same_v<S, D>) {
            // An equal-format copy is an identity on the bytes.
            std::memcpy(destination, source, size_t(frames) * S::Width);
        } else {
            ConvertRun<S, D, F, true>(source, sourceStride, destination, destinationStride, frames, gain);
        }
    } else {
        ConvertRun<S, D, F, false>(source, sourceStride, destination, destinationStride, frames, gain);
    }
}

template <class S>
[[gnu::always_inline]] inline void MeterAnyStride(const uint8_t* source, uint32_t stride, uint32_t* peak,
                                                  uint32_t frames)
{
    uint32_t highest = *peak;
    alignas(64) int32_t a[BlockFrames];
    for (size_t done = 0; done < frames; done += BlockFrames) {
        const size_t n = frames - done < BlockFrames ? frames - done : BlockFrames;
        if (stride == S::Width)
            DecodeRun<S, true>(source + done * S::Width, stride, a, n);
        else
            DecodeRun<S, false>(source + done * stride, stride, a, n);
        for (size_t i = 0; i < n; ++i) {
            const uint32_t m = uint32_t(a[i] ^ (a[i] >> 31));
            highest = m > highest ? m : highest;
        }
    }
    *peak = highest;
}

// Each kernel is compiled twice from the same source: for the baseline x86-64 level and for
// AVX2, where the block loops run eight lanes wide. The level is chosen per call.
template <class S, class D, Family F>
void ConvertBaseline(const uint8_t* source, uint32_t sourceStride, uint8_t* destination, uint32_t destinationStride,
                     uint32_t frames, GainFactor gain)
{
    ConvertAnyStride<S, D, F>(source, sourceStride, destination, destinationStride, frames, gain);
}

template <class S>
void MeterBaseline(const uint8_t* source, uint32_t stride, uint32_t* peak, uint32_t frames)
{
    MeterAnyStride<S>(source, stride, peak, frames);
}

#if defined(__x86_64__)
template <class S, class D, Family F>
[[gnu::target("avx2"), gnu::flatten]] void ConvertAvx2(const uint8_t* source, uint32_t sourceStride,
                                                        uint8_t* destination, uint32_t destinationStride,
                                                        uint32_t frames, GainFactor gain)
{
    ConvertAnyStride<S, D, F>(source, sourceStride, destination, destinationStride, frames, gain);
}

template <class S>
[[gnu::target("avx2"), gnu::flatten]] void MeterAvx2(const uint8_t* source, uint32_t stride, uint32_t* peak,
                                                      uint32_t frames)
{
    MeterAnyStride<S>(source, stride, peak, frames);
}
#endif

template <class S, class D, Family F>
void ConvertAtActiveIsa(const uint8_t* source, uint32_t sourceStride, uint8_t* destination, uint32_t destinationStride,
                        uint32_t frames, GainFactor gain)
{
#if defined(__x86_64__)
    if (ActiveIsa == ConversionIsa::Avx2) {
        ConvertAvx2<S, D, F>(source, sourceStride, destination, destinationStride, frames, gain);
        return;
    }
#endif
    ConvertBaseline<S, D, F>(source, sourceStride, destination, destinationStride, frames, gain);
}

// Copies bytes between buffers that do not overlap. One period of one channel (48 frames: 96
// to 192 bytes) is copied here in 16-byte moves, the last one overlapping the one before; at
// that size the call into the C library's memcpy and its choice of method cost as much as the
// copy itself. Longer copies go to memcpy.
inline void CopyBytes(uint8_t* destination, const uint8_t* source, size_t bytes)
{
#if defined(__x86_64__)
    constexpr size_t Short = 256;
    if (bytes >= 16 && bytes <= Short) {
        const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + bytes - 16));
        for (size_t i = 0; i + 16 <= bytes; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), v);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + bytes - 16), last);
        return;
    }
#endif
    std::memcpy(destination, source, bytes);
}

template <class S, class D, Family F>
HRESULT Convert(const uint8_t* source, uint32_t sourceStride, uint8_t* destination, uint32_t destinationStride,
                uint32_t frames)
{
    // A packed equal-format copy is a byte copy at every level: reaching it without the level
    // choice keeps a short copy (one period of one channel) close to memcpy's own cost.
    if constexpr (F == Family::Copy && std::is_same_v<S, D>) {
        if (sourceStride == S::Width && destinationStride == S::Width) {
            CopyBytes(destination, source, size_t(frames) * S::Width);
            return 0;
        }
    }
    ConvertAtActiveIsa<S, D, F>(source, sourceStride, destination, destinationStride, frames, GainFactor{});
    return 0;
}

#if defined(__x86_64__)
// CopyBytes in 32-byte moves: up to 256 bytes as two overlapping halves of loads, all loads
// before the stores, no loop. One period of a 16-bit channel (96 bytes) is four moves, as
// the C library's own short copy does it, without its call and size dispatch.
[[gnu::target("avx2")]] inline __m256i Load256(const uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
[[gnu::target("avx2")]] inline void Store256(uint8_t* p, __m256i v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

[[gnu::target("avx2")]] inline void CopyBytesAvx2(uint8_t* destination, const uint8_t* source, size_t bytes)
{
    const uint8_t* s = source;
    uint8_t* d = destination;
    const size_t n = bytes;
    if (n < 32 || n > 256) {
        CopyBytes(d, s, n);
    } else if (n <= 64) {
        const __m256i a = Load256(s), b = Load256(s + n - 32);
        Store256(d, a);
        Store256(d + n - 32, b);
    } else if (n <= 128) {
        const __m256i a = Load256(s), b = Load256(s + 32), c = Load256(s + n - 64), e = Load256(s + n - 32);
        Store256(d, a);
        Store256(d + 32, b);
        Store256(d + n - 64, c);
        Store256(d + n - 32, e);
    } else {
        const __m256i a = Load256(s), b = Load256(s + 32), c = Load256(s + 64), e = Load256(s + 96);
        const __m256i f = Load256(s + n - 128), g = Load256(s + n - 96), h = Load256(s + n - 64),
                      k = Load256(s + n - 32);
        Store256(d, a);
        Store256(d + 32, b);
        Store256(d + 64, c);
        Store256(d + 96, e);
        Store256(d + n - 128, f);
        Store256(d + n - 96, g);
        Store256(d + n - 64, h);
        Store256(d + n - 32, k);
    }
}

// The equal-format copy kernel SelectConverter hands out while AVX2 is the level in use: the
// level is settled when the kernel is chosen (once per configuration) instead of per call.
template <class S>
[[gnu::target("avx2")]] HRESULT CopyEqualAvx2(const uint8_t* source, uint32_t sourceStride, uint8_t* destination,
                                              uint32_t destinationStride, uint32_t frames)
{
    if (sourceStride == S::Width && destinationStride == S::Width) {
        CopyBytesAvx2(destination, source, size_t(frames) * S::Width);
        return 0;
    }
    ConvertAvx2<S, S, Family::Copy>(source, sourceStride, destination, destinationStride, frames, GainFactor{});
    return 0;
}
#endif

template <class S, class D>
HRESULT ConvertGain(const uint8_t* source, uint32_t sourceStride, uint8_t* destination, uint32_t destinationStride,
                    uint32_t frames, uint64_t gain)
{
    if (gain == 0)
        return 0;
    ConvertAtActiveIsa<S, D, Family::Gain>(source, sourceStride, destination, destinationStride, frames,
                                           GainFactor{uint32_t(gain), uint32_t(gain >> 32)});
    return 0;
}

template <class S>
void MeterPeak(const uint8_t* source, uint32_t stride, uint32_t* peak, uint32_t frames)
{
#if defined(__x86_64__)
    if (ActiveIsa == ConversionIsa::Avx2) {
        MeterAvx2<S>(source, stride, peak, frames);
        return;
    }
#endif
    MeterBaseline<S>(source, stride, peak, frames);
}

// Kernel tables, indexed [source][destination] in the order of the codec list.
template <class... C>
struct CodecList {
    static constexpr size_t Count = sizeof...(C);

    template <Family F, class S>
    static constexpr std::array<SampleConverter, Count> Row() { return {&Convert<S, C, F>...}; }
    template <Family F>
    static constexpr std::array<std::array<SampleConverter, Count>, Count> Table() { return {Row<F, C>()...}; }

    template <class S>
    static constexpr std::array<SampleGainConverter, Count> GainRow() { return {&ConvertGain<S, C>...}; }
    static constexpr std::array<std::array<SampleGainConverter, Count>, Count> GainTable() { return {GainRow<C>()...}; }

    static constexpr std::array<PeakMeter, Count> Meters() { return {&MeterPeak<C>...}; }
#if defined(__x86_64__)
    static constexpr std::array<SampleConverter, Count> CopyEqualAvx2Row() { return {&CopyEqualAvx2<C>...}; }
#endif
};

using Codecs = InCodecOrder<CodecList>;

constexpr auto CopyKernels = Codecs::Table<Family::Copy>();
constexpr auto MixKernels = Codecs::Table<Family::Mix>();
constexpr auto GainKernels = Codecs::GainTable();
constexpr auto PeakMeters = Codecs::Meters();
#if defined(__x86_64__)
constexpr auto CopyEqualAvx2Kernels = Codecs::CopyEqualAvx2Row();
#endif

} // namespace

ConversionIsa SupportedConversionIsa()
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return ConversionIsa::Avx2;
    if (__builtin_cpu_supports("ssse3"))
        return ConversionIsa::Ssse3;
#endif
    return ConversionIsa::Baseline;
}

void UseConversionIsa(ConversionIsa isa)
{
    const ConversionIsa supported = SupportedConversionIsa();
    ActiveIsa = isa < supported ? isa : supported;
}

ConversionIsa ActiveConversionIsa() { return ActiveIsa; }

SampleConverter SelectConverter(SampleFormat source, SampleFormat destination, bool mix)
{
    const int s = CodecIndex(source);
    const int d = CodecIndex(destination);
    if (s < 0 || d < 0)
        return nullptr;
#if defined(__x86_64__)
    if (!mix && s == d && ActiveIsa == ConversionIsa::Avx2)
        return CopyEqualAvx2Kernels[s];
#endif
    return mix ? MixKernels[s][d] : CopyKernels[s][d];
}

SampleGainConverter SelectGainConverter(SampleFormat source, SampleFormat destination)
{
    const int s = CodecIndex(source);
    const int d = CodecIndex(destination);
    if (s < 0 || d < 0)
        return nullptr;
    return GainKernels[s][d];
}

PeakMeter SelectPeakMeterKernel(SampleFormat source)
{
    const int s = CodecIndex(source);
    return s < 0 ? nullptr : PeakMeters[s];
}

HRESULT SelectPeakMeter(uint32_t frames, const ChannelSpan& span, const uint8_t* planeBase, uint32_t* peaks)
{
    if (frames == 0)
        return 0;
    const PeakMeter meter = SelectPeakMeterKernel(span.format);
    if (planeBase == nullptr || meter == nullptr)
        return E_INVALIDARG;
    const uint32_t width = SampleWidth(span.format);
    const uint32_t stride = width * span.frameChannels;
    for (uint32_t i = 0; i < span.channelCount; ++i)
        meter(planeBase + size_t(width) * (span.firstChannel + i), stride, &peaks[i], frames);
    return 0;
}
