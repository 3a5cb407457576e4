// The sample codecs and the block helpers that the conversion kernels are built from, shared
// by the kernels' translation units (one-channel kernels, multi-channel kernels, span kernels).
// Internal to the kernels: other code goes through SampleConversion.h.
#pragma once

#include "Device/Streaming/Audio/SampleConversion.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

static_assert(std::endian::native == std::endian::little, "the sample codecs assume a little-endian host");

namespace SampleCodecs {


// Every kernel works on the aligned sample: a signed 32-bit value with the sample
// left-justified. Decoding widens with zero low bits; encoding shifts right arithmetically,
// so narrowing truncates towards minus infinity.
//
// The codecs the packed loops use are written with plain loads, shifts and masks rather than
// byte-swap builtins: that is what the compiler's vectoriser understands on every x86-64 level.

inline uint16_t Load16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline uint32_t Load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

struct Le16 {
    static constexpr uint32_t Width = 2;
    static constexpr bool BigEndian = false;
    static constexpr bool Labelled = false;
    static int32_t Decode(const uint8_t* p) { return int32_t(uint32_t(Load16(p)) << 16); }
    static void Encode(uint8_t* p, int32_t a) { Store16(p, uint16_t(uint32_t(a) >> 16)); }
};

struct Le24 {
    static constexpr uint32_t Width = 3;
    static constexpr bool BigEndian = false;
    static constexpr bool Labelled = false;
    static int32_t Decode(const uint8_t* p) { return int32_t(uint32_t(Load16(p)) << 8 | uint32_t(p[2]) << 24); }
    // For a sample followed by at least one more byte of the same run.
    static int32_t DecodeWide(const uint8_t* p) { return int32_t(Load32(p) << 8); }
    static void Encode(uint8_t* p, int32_t a)
    {
        const uint32_t u = uint32_t(a);
        Store16(p, uint16_t(u >> 8));
        p[2] = uint8_t(u >> 24);
    }
};

struct Le32 {
    static constexpr uint32_t Width = 4;
    static constexpr bool BigEndian = false;
    static constexpr bool Labelled = false;
    static int32_t Decode(const uint8_t* p) { return int32_t(Load32(p)); }
    static void Encode(uint8_t* p, int32_t a) { Store32(p, uint32_t(a)); }
};

struct Be16 {
    static constexpr uint32_t Width = 2;
    static constexpr bool BigEndian = true;
    static constexpr bool Labelled = false;
    static int32_t Decode(const uint8_t* p)
    {
        const uint32_t x = Load16(p); // bytes: high, low
        return int32_t(x << 24 | (x & 0xFF00u) << 8);
    }
    static void Encode(uint8_t* p, int32_t a)
    {
        const uint32_t u = uint32_t(a);
        Store16(p, uint16_t((u >> 24) | ((u >> 8) & 0xFF00u)));
    }
};

struct Be24 {
    static constexpr uint32_t Width = 3;
    static constexpr bool BigEndian = true;
    static constexpr bool Labelled = false;
    static int32_t Decode(const uint8_t* p)
    {
        const uint32_t x = Load16(p); // bytes: high, middle
        return int32_t(x << 24 | (x & 0xFF00u) << 8 | uint32_t(p[2]) << 8);
    }
    // For a sample followed by at least one more byte of the same run.
    static int32_t DecodeWide(const uint8_t* p) { return int32_t(__builtin_bswap32(Load32(p)) & 0xFFFFFF00u); }
    static void Encode(uint8_t* p, int32_t a)
    {
        const uint32_t u = uint32_t(a);
        Store16(p, uint16_t((u >> 24) | ((u >> 8) & 0xFF00u)));
        p[2] = uint8_t(u >> 8);
    }
};

// 32-bit big-endian and AM824: byte 0 is a label, bytes 1 to 3 a big-endian 24-bit sample.
// Writers of a converted value put the label 0x40.
struct Be32 {
    static constexpr uint32_t Width = 4;
    static constexpr bool BigEndian = true;
    static constexpr bool Labelled = true;
    static constexpr uint32_t Label = 0x40;
    static int32_t Decode(const uint8_t* p)
    {
        const uint32_t x = Load32(p); // bytes: label, high, middle, low
        return int32_t((x << 16 & 0xFF000000u) | (x & 0x00FF0000u) | (x >> 16 & 0x0000FF00u));
    }
    // Bytes 1 to 3 of the encoded sample, label byte zero.
    static uint32_t SampleBytes(int32_t a)
    {
        const uint32_t u = uint32_t(a);
        return (u >> 16 & 0x0000FF00u) | (u & 0x00FF0000u) | (u << 16 & 0xFF000000u);
    }
    static void Encode(uint8_t* p, int32_t a) { Store32(p, Label | SampleBytes(a)); }
    // Replaces bytes 1 to 3 and keeps the label byte the destination already holds.
    static void EncodeKeepLabel(uint8_t* p, int32_t a) { Store32(p, (Load32(p) & 0xFFu) | SampleBytes(a)); }
};

// Clamps a + b to the signed 32-bit range. Same result as summing in 64 bits and clamping,
// written with 32-bit operations only so that the loops vectorise.
inline int32_t SaturatingAdd(int32_t a, int32_t b)
{
    const uint32_t ua = uint32_t(a);
    const uint32_t ub = uint32_t(b);
    const uint32_t sum = ua + ub;
    const bool overflow = ((~(ua ^ ub) & (ua ^ sum)) >> 31) != 0;
    const uint32_t limit = (ua >> 31) + 0x7FFFFFFFu; // 0x80000000 for a negative a
    return int32_t(overflow ? limit : sum);
}

// The gain product: the 64-bit product of the aligned source and the gain, taken modulo 2^64,
// rounded half up to its upper 32 bits. Deliberately not saturated: a gain above unity can wrap
// a loud sample. Computed from 32x32->64 unsigned products so that it vectorises:
//   s * gain = u * gainLow - [s < 0] * gainLow * 2^32 + s * gainHigh * 2^32   (u = s as unsigned)
// and only the bits from 31 upwards, modulo 2^64, are needed.
struct GainFactor {
    uint32_t low;
    uint32_t high;
};
inline int32_t GainProduct(int32_t sample, GainFactor g)
{
    const uint32_t u = uint32_t(sample);
    // Adding half of the lowest kept bit before the shift rounds half up; the sum cannot
    // overflow 64 bits.
    const uint64_t low = uint64_t(u) * g.low + 0x80000000u;
    const uint32_t negativeFix = sample < 0 ? g.low : 0u;
    return int32_t(uint32_t(low >> 32) - negativeFix + u * g.high);
}

// Samples per pass through the block buffers of the packed loops.
inline constexpr size_t BlockFrames = 128;

// The instruction-set level in use. Zero (plain code) until static initialisation has set it,
// so a kernel called that early is still correct.
inline ConversionIsa ActiveIsa = SupportedConversionIsa();

// Packed 24-bit runs are the one layout the vectoriser cannot handle by itself: with a byte
// shuffle (SSSE3) four samples move with one shuffle. A group reads and writes whole 16-byte
// vectors while the run goes on far enough past it, and exactly its own twelve bytes near the
// end, so nothing outside the run is touched. The baseline kernels call these; the AVX2
// kernels inline them (flatten), so that they come out in the same encoding as the code around
// them: switching between legacy and VEX encodings costs more than the shuffles save.
#if defined(__x86_64__)
template <class C>
[[gnu::target("ssse3")]] void Decode24Packed(const uint8_t* p, int32_t* out, size_t n)
{
    const __m128i shuffle = C::BigEndian
        ? _mm_setr_epi8(-128, 2, 1, 0, -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9)
        : _mm_setr_epi8(-128, 0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11);
    size_t i = 0;
    // While six more samples follow, one 16-byte load stays inside the run.
    for (; i + 6 <= n; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * i)), shuffle));
    for (; i + 4 <= n; i += 4) {
        const uint8_t* q = p + 3 * i;
        const __m128i bytes = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)),
                                                 _mm_cvtsi32_si128(int(Load32(q + 8))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_shuffle_epi8(bytes, shuffle));
    }
    for (; i < n; ++i)
        out[i] = C::Decode(p + 3 * i);
}

template <class C>
[[gnu::target("ssse3")]] void Encode24Packed(const int32_t* in, uint8_t* p, size_t n)
{
    const __m128i shuffle = C::BigEndian
        ? _mm_setr_epi8(3, 2, 1, 7, 6, 5, 11, 10, 9, 15, 14, 13, -128, -128, -128, -128)
        : _mm_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -128, -128, -128, -128);
    size_t i = 0;
    // While six more samples follow, a 16-byte store puts four zero bytes where the next group
    // writes its own, inside the run.
    for (; i + 6 <= n; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 3 * i),
                         _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), shuffle));
    for (; i + 4 <= n; i += 4) {
        const __m128i bytes = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), shuffle);
        uint8_t* q = p + 3 * i;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(q), bytes);
        Store32(q + 8, uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8))));
    }
    for (; i < n; ++i)
        C::Encode(p + 3 * i, in[i]);
}

// The same eight samples at a time, for the AVX2 kernels: each 16-byte half of a vector holds
// four samples' twelve bytes. Loads and stores stay inside the run as above.
template <class C>
[[gnu::target("avx2")]] void Decode24PackedAvx2(const uint8_t* p, int32_t* out, size_t n)
{
    const __m128i half = C::BigEndian
        ? _mm_setr_epi8(-128, 2, 1, 0, -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9)
        : _mm_setr_epi8(-128, 0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11);
    const __m256i shuffle = _mm256_broadcastsi128_si256(half);
    size_t i = 0;
    for (; i + 10 <= n; i += 8) {
        const uint8_t* q = p + 3 * i;
        const __m256i bytes = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 12)), 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_shuffle_epi8(bytes, shuffle));
    }
    Decode24Packed<C>(p + 3 * i, out + i, n - i);
}

template <class C>
[[gnu::target("avx2")]] void Encode24PackedAvx2(const int32_t* in, uint8_t* p, size_t n)
{
    const __m128i half = C::BigEndian
        ? _mm_setr_epi8(3, 2, 1, 7, 6, 5, 11, 10, 9, 15, 14, 13, -128, -128, -128, -128)
        : _mm_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -128, -128, -128, -128);
    const __m256i shuffle = _mm256_broadcastsi128_si256(half);
    size_t i = 0;
    for (; i + 10 <= n; i += 8) {
        const __m256i bytes =
            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i)), shuffle);
        uint8_t* q = p + 3 * i;
        // The first half's four zero bytes are overwritten by the second half's samples.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q), _mm256_castsi256_si128(bytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 12), _mm256_extracti128_si256(bytes, 1));
    }
    Encode24Packed<C>(in + i, p + 3 * i, n - i);
}

#endif

template <class C, bool Packed>
[[gnu::always_inline]] inline void DecodeRun(const uint8_t* p, size_t stride, int32_t* out, size_t n)
{
    if constexpr (C::Width == 3) {
        if constexpr (Packed) {
#if defined(__x86_64__)
            if (ActiveIsa == ConversionIsa::Avx2) {
                Decode24PackedAvx2<C>(p, out, n);
                return;
            }
            if (ActiveIsa >= ConversionIsa::Ssse3) {
                Decode24Packed<C>(p, out, n);
                return;
            }
#endif
        } else if (stride >= C::Width && n > 0) {
            // Every sample but the last is followed by more bytes of the run, so one 4-byte
            // load stays inside it.
            for (size_t i = 0; i + 1 < n; ++i)
                out[i] = C::DecodeWide(p + i * stride);
            out[n - 1] = C::Decode(p + (n - 1) * stride);
            return;
        }
    }
    const size_t step = Packed ? C::Width : stride;
    for (size_t i = 0; i < n; ++i)
        out[i] = C::Decode(p + i * step);
}

template <class C, bool Packed>
[[gnu::always_inline]] inline void EncodeRun(const int32_t* in, uint8_t* p, size_t stride, size_t n)
{
#if defined(__x86_64__)
    if constexpr (C::Width == 3 && Packed) {
        if (ActiveIsa == ConversionIsa::Avx2) {
            Encode24PackedAvx2<C>(in, p, n);
            return;
        }
        if (ActiveIsa >= ConversionIsa::Ssse3) {
            Encode24Packed<C>(in, p, n);
            return;
        }
    }
#endif
    const size_t step = Packed ? C::Width : stride;
    for (size_t i = 0; i < n; ++i)
        C::Encode(p + i * step, in[i]);
}

enum class Family { Copy, Mix, Gain };

// The families' arithmetic on aligned values: the source value and what the destination holds.
template <class S, class D, Family F>
[[gnu::always_inline]] inline int32_t Combine(int32_t source, int32_t destination, GainFactor gain)
{
    if constexpr (F == Family::Copy) {
        return source;
    } else if constexpr (F == Family::Mix) {
        // Big-endian pairs wrap in the aligned domain instead of saturating.
        if constexpr (S::BigEndian && D::BigEndian)
            return int32_t(uint32_t(source) + uint32_t(destination));
        else
            return SaturatingAdd(source, destination);
    } else {
        return SaturatingAdd(GainProduct(source, gain), destination);
    }
}

// Unity mixes from 16- and 24-bit big-endian into a labelled format leave the label alone.
template <class S, class D, Family F>
constexpr bool KeepsLabel = F == Family::Mix && D::Labelled && S::BigEndian && !S::Labelled;

template <class S, class D, Family F>
[[gnu::always_inline]] inline void EncodeOne(uint8_t* p, int32_t value)
{
    if constexpr (KeepsLabel<S, D, F>)
        Be32::EncodeKeepLabel(p, value);
    else
        D::Encode(p, value);
}

// A copy between equal formats (or two labelled ones) is an identity on the bytes.
template <class S, class D, Family F>
constexpr bool MovesBytes = F == Family::Copy && ((S::Labelled && D::Labelled) || std::is_same_v<S, D>);

template <size_t Width>
using Lane = std::conditional_t<Width == 2, uint16_t, uint32_t>;

// Samples per block of the multi-channel kernels, all channels together.
inline constexpr size_t MultiBlockSamples = 512;

#if defined(__x86_64__)
// Pairs of 24-bit samples in frames `stride` bytes apart, two frames per byte shuffle. Each
// 8-byte load reads two bytes past its pair, which belong to the buffer as long as another
// frame follows; the last frame is left to the caller. Returns the frames done.
template <class C>
[[gnu::target("ssse3")]] size_t Decode24Pairs(const uint8_t* p, size_t stride, int32_t* out, size_t n)
{
    const __m128i shuffle = C::BigEndian
        ? _mm_setr_epi8(-128, 2, 1, 0, -128, 5, 4, 3, -128, 10, 9, 8, -128, 13, 12, 11)
        : _mm_setr_epi8(-128, 0, 1, 2, -128, 3, 4, 5, -128, 8, 9, 10, -128, 11, 12, 13);
    size_t f = 0;
    for (; f + 2 < n; f += 2) {
        const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + f * stride));
        const __m128i second = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + (f + 1) * stride));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * f),
                         _mm_shuffle_epi8(_mm_unpacklo_epi64(first, second), shuffle));
    }
    return f;
}
#endif

// The aligned values of n frames of N samples, read from frames `stride` bytes apart.
template <class C, int N>
[[gnu::always_inline]] inline void DecodeFrames(const uint8_t* p, size_t stride, int32_t* out, size_t n)
{
    if (stride == N * C::Width) {
        DecodeRun<C, true>(p, C::Width, out, n * N);
    } else if constexpr (C::Width == 3) {
        if (n == 0)
            return;
        size_t f = 0;
#if defined(__x86_64__)
        if constexpr (N == 2) {
            if (ActiveIsa >= ConversionIsa::Ssse3)
                f = Decode24Pairs<C>(p, stride, out, n);
        }
#endif
        // Every sample but the very last is followed by more bytes of the buffer (the rest of
        // its frame or the next frame), so one 4-byte load stays inside it.
        for (; f + 1 < n; ++f)
            for (int c = 0; c < N; ++c)
                out[f * N + c] = C::DecodeWide(p + f * stride + c * C::Width);
        const uint8_t* last = p + (n - 1) * stride;
        for (int c = 0; c + 1 < N; ++c)
            out[(n - 1) * N + c] = C::DecodeWide(last + c * C::Width);
        out[n * N - 1] = C::Decode(last + (N - 1) * C::Width);
    } else {
        for (size_t f = 0; f < n; ++f)
            for (int c = 0; c < N; ++c)
                out[f * N + c] = C::Decode(p + f * stride + c * C::Width);
    }
}

template <class S, class D, Family F, int N>
[[gnu::always_inline]] inline void EncodeFrames(const int32_t* in, uint8_t* p, size_t stride, size_t n)
{
    if constexpr (KeepsLabel<S, D, F>) {
        for (size_t f = 0; f < n; ++f)
            for (int c = 0; c < N; ++c)
                Be32::EncodeKeepLabel(p + f * stride + c * D::Width, in[f * N + c]);
    } else if (stride == N * D::Width) {
        EncodeRun<D, true>(in, p, D::Width, n * N);
    } else if constexpr (D::Width == 3 && N == 2) {
        // Too short a run for the 24-bit shuffle: sample by sample.
        for (size_t f = 0; f < n; ++f)
            for (int c = 0; c < N; ++c)
                D::Encode(p + f * stride + c * D::Width, in[f * N + c]);
    } else {
        for (size_t f = 0; f < n; ++f)
            EncodeRun<D, true>(in + f * N, p + f * stride, D::Width, N);
    }
}

// The codecs in table order: CodecIndex gives a format's position in it.
template <template <class...> class List>
using InCodecOrder = List<Le16, Le24, Le32, Be16, Be24, Be32>;

// Position of a format in the codec list; AM824 shares the 32-bit big-endian codec.
inline int CodecIndex(SampleFormat format)
{
    switch (format) {
    case SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN: return 0;
    case SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN: return 1;
    case SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN: return 2;
    case SAMPLE_FORMAT_16BIT_BIG_ENDIAN: return 3;
    case SAMPLE_FORMAT_24BIT_BIG_ENDIAN: return 4;
    case SAMPLE_FORMAT_32BIT_BIG_ENDIAN:
    case SAMPLE_FORMAT_AM824: return 5;
    default: return -1;
    }
}

// Position of a channel count among the multi-channel kernels' counts (2, 4, 8); -1 for others.
inline int ChannelCountIndex(uint32_t channels)
{
    switch (channels) {
    case 2: return 0;
    case 4: return 1;
    case 8: return 2;
    default: return -1;
    }
}

// The tables of one multi-channel kernel kind, indexed [channel-count index][source][destination]
// (2, 4 and 8 channels, formats in codec order), and the choice of a kernel from them. Kernel<S,
// D, F, N>::Run is the kernel for S to D in family F over N channels.
template <class Pointer, template <class, class, Family, int> class Kernel>
struct MultiChannelKernels {
    template <class... C>
    struct CodecList {
        static constexpr size_t Count = sizeof...(C);

        template <Family F, int N, class S>
        static constexpr std::array<Pointer, Count> Row() { return {Kernel<S, C, F, N>::Run...}; }
        template <Family F, int N>
        static constexpr std::array<std::array<Pointer, Count>, Count> Table() { return {Row<F, N, C>()...}; }
    };
    using Codecs = InCodecOrder<CodecList>;

    template <Family F>
    static constexpr auto Tables = std::array{Codecs::template Table<F, 2>(), Codecs::template Table<F, 4>(),
                                              Codecs::template Table<F, 8>()};

    static Pointer Select(SampleFormat source, SampleFormat destination, bool mix, uint32_t channels)
    {
        const int s = CodecIndex(source);
        const int d = CodecIndex(destination);
        const int n = ChannelCountIndex(channels);
        if (s < 0 || d < 0 || n < 0)
            return nullptr;
        return mix ? Tables<Family::Mix>[n][s][d] : Tables<Family::Copy>[n][s][d];
    }
};

} // namespace SampleCodecs
