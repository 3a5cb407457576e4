#include "Device/Streaming/Audio/SampleConversion.h"

#include <array>
#include <bit>
#include <cstring>
#include <type_traits>
#include <utility>

#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

static_assert(std::endian::native == std::endian::little, "the sample codecs assume a little-endian host");

namespace {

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
constexpr size_t BlockFrames = 128;

// The instruction-set level in use. Zero (plain code) until this file's static initialisation
// has run, so a kernel called that early is still correct.
ConversionIsa ActiveIsa = SupportedConversionIsa();

// Packed 24-bit runs are the one layout the vectoriser cannot handle by itself: with a byte
// shuffle (SSSE3) four samples move with one shuffle. Each group reads and writes exactly its
// own twelve bytes. The baseline kernels call these; the AVX2 kernels inline them (flatten),
// so that they come out in the same encoding as the code around them: switching between
// legacy and VEX encodings costs more than the shuffles save.
#if defined(__x86_64__)
template <class C>
[[gnu::target("ssse3")]] void Decode24Packed(const uint8_t* p, int32_t* out, size_t n)
{
    const __m128i shuffle = C::BigEndian
        ? _mm_setr_epi8(-128, 2, 1, 0, -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9)
        : _mm_setr_epi8(-128, 0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11);
    size_t i = 0;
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
    for (; i + 4 <= n; i += 4) {
        const __m128i bytes = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), shuffle);
        uint8_t* q = p + 3 * i;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(q), bytes);
        Store32(q + 8, uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8))));
    }
    for (; i < n; ++i)
        C::Encode(p + 3 * i, in[i]);
}

#endif

template <class C, bool Packed>
[[gnu::always_inline]] inline void DecodeRun(const uint8_t* p, size_t stride, int32_t* out, size_t n)
{
    if constexpr (C::Width == 3) {
        if constexpr (Packed) {
#if defined(__x86_64__)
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

// ---- Several channels per pass ------------------------------------------------------------
//
// Planar and interleaved buffers meet in the multi-channel kernels: N mono planes become
// frames of N samples and back. A pair of equal 16- or 32-bit formats moves its bytes directly,
// as lanes of vector registers transposed in groups of frames; every other pair decodes each
// plane into a block of aligned values, transposes those, and encodes the block as one packed
// run (or the reverse), so that the vectorised codec loops do the work instead of N strided
// passes. Each sample still goes through the same decode, combine and encode as in the
// one-channel kernels, so the results are identical.

// The transposes are written with the compiler's generic vectors rather than intrinsics: each
// shuffle below is exactly one unpack instruction of SSE2 (16-byte vectors) or AVX2 (32-byte
// vectors, which unpack inside each 16-byte half), and the same source is valid in a function
// of any instruction-set level. The AVX2 kernels move twice as many frames per group, with one
// more shuffle across the halves at the end (or start).
template <class T, size_t Bytes>
struct VectorOf;
template <>
struct VectorOf<uint16_t, 16> {
    typedef uint16_t Type __attribute__((vector_size(16)));
};
template <>
struct VectorOf<uint32_t, 16> {
    typedef uint32_t Type __attribute__((vector_size(16)));
};
template <>
struct VectorOf<uint16_t, 32> {
    typedef uint16_t Type __attribute__((vector_size(32)));
};
template <>
struct VectorOf<uint32_t, 32> {
    typedef uint32_t Type __attribute__((vector_size(32)));
};

// Lane i of an unpack of two vectors of L lanes, H lanes per 16-byte half: blocks of G lanes
// taken from a and b alternately, from the low (or high) half of each 16-byte half.
constexpr size_t UnpackLane(size_t i, size_t L, size_t H, size_t G, bool high)
{
    const size_t half = i / H;
    const size_t j = i % H;
    const size_t block = j / G;
    return half * H + (high ? H / 2 : 0) + (block / 2) * G + j % G + (block % 2) * L;
}

template <size_t G, class T, class V, size_t... I>
[[gnu::always_inline]] inline void Unpack(const V& a, const V& b, V& low, V& high, std::index_sequence<I...>)
{
    constexpr size_t L = sizeof...(I);
    constexpr size_t H = 16 / sizeof(T);
    low = __builtin_shufflevector(a, b, UnpackLane(I, L, H, G, false)...);
    high = __builtin_shufflevector(a, b, UnpackLane(I, L, H, G, true)...);
}

// lows = the low 16-byte halves of a and b, highs = their high halves.
template <class V, size_t... I>
[[gnu::always_inline]] inline void CrossHalves(const V& a, const V& b, V& lows, V& highs, std::index_sequence<I...>)
{
    constexpr size_t L = sizeof...(I);
    constexpr size_t H = L / 2;
    lows = __builtin_shufflevector(a, b, (I < H ? I : I - H + L)...);
    highs = __builtin_shufflevector(a, b, (I < H ? I + H : I + L)...);
}

// Two vectors zipped lane by lane over their whole width (low and high halves of the result),
// and the inverse: the even and the odd lanes of the pair. For two channels in the AVX2
// kernels these take fewer instructions than unpacking inside the halves and crossing after.
template <class V, size_t... I>
[[gnu::always_inline]] inline void Zip(const V& a, const V& b, V& low, V& high, std::index_sequence<I...>)
{
    constexpr size_t L = sizeof...(I);
    low = __builtin_shufflevector(a, b, (I / 2 + (I % 2) * L)...);
    high = __builtin_shufflevector(a, b, (L / 2 + I / 2 + (I % 2) * L)...);
}

template <class V, size_t... I>
[[gnu::always_inline]] inline void Unzip(const V& a, const V& b, V& even, V& odd, std::index_sequence<I...>)
{
    even = __builtin_shufflevector(a, b, (2 * I)...);
    odd = __builtin_shufflevector(a, b, (2 * I + 1)...);
}

// Transposes 4x4 32-bit lanes in each 16-byte half of four vectors.
template <class V, class S>
[[gnu::always_inline]] inline void Transpose4x32(V& r0, V& r1, V& r2, V& r3, S lanes)
{
    V t0, t1, t2, t3;
    Unpack<1, uint32_t>(r0, r1, t0, t2, lanes);
    Unpack<1, uint32_t>(r2, r3, t1, t3, lanes);
    Unpack<2, uint32_t>(t0, t1, r0, r1, lanes);
    Unpack<2, uint32_t>(t2, t3, r2, r3, lanes);
}

// Transposes 8x8 16-bit lanes in each 16-byte half of eight vectors.
template <class V, class S>
[[gnu::always_inline]] inline void Transpose8x16(V* r, S lanes)
{
    V s[8], u[8];
    Unpack<1, uint16_t>(r[0], r[1], s[0], s[4], lanes);
    Unpack<1, uint16_t>(r[2], r[3], s[1], s[5], lanes);
    Unpack<1, uint16_t>(r[4], r[5], s[2], s[6], lanes);
    Unpack<1, uint16_t>(r[6], r[7], s[3], s[7], lanes);
    Unpack<2, uint16_t>(s[0], s[1], u[0], u[2], lanes);
    Unpack<2, uint16_t>(s[2], s[3], u[1], u[3], lanes);
    Unpack<2, uint16_t>(s[4], s[5], u[4], u[6], lanes);
    Unpack<2, uint16_t>(s[6], s[7], u[5], u[7], lanes);
    for (int k = 0; k < 8; k += 2)
        Unpack<4, uint16_t>(u[k], u[k + 1], r[k], r[k + 1], lanes);
}

// In each 16-byte half: in, v[c] holds samples of plane c; out, v[k] holds bytes 16k to
// 16k + 15 of those frames laid out one after another.
template <class T, int N, class V>
[[gnu::always_inline]] inline void InterleaveHalves(V* v)
{
    constexpr auto lanes = std::make_index_sequence<sizeof(V) / sizeof(T)>{};
    if constexpr (N == 2) {
        V low, high;
        Unpack<1, T>(v[0], v[1], low, high, lanes);
        v[0] = low;
        v[1] = high;
    } else if constexpr (sizeof(T) == 4 && N == 4) {
        Transpose4x32(v[0], v[1], v[2], v[3], lanes);
    } else if constexpr (sizeof(T) == 4) {
        V lo[4] = {v[0], v[1], v[2], v[3]};
        V hi[4] = {v[4], v[5], v[6], v[7]};
        Transpose4x32(lo[0], lo[1], lo[2], lo[3], lanes);
        Transpose4x32(hi[0], hi[1], hi[2], hi[3], lanes);
        for (int f = 0; f < 4; ++f) {
            v[2 * f] = lo[f];
            v[2 * f + 1] = hi[f];
        }
    } else if constexpr (N == 4) {
        V t0, t1, t2, t3;
        Unpack<1, T>(v[0], v[1], t0, t2, lanes);
        Unpack<1, T>(v[2], v[3], t1, t3, lanes);
        Unpack<2, T>(t0, t1, v[0], v[1], lanes);
        Unpack<2, T>(t2, t3, v[2], v[3], lanes);
    } else {
        Transpose8x16(v, lanes);
    }
}

// The inverse of InterleaveHalves.
template <class T, int N, class V>
[[gnu::always_inline]] inline void DeinterleaveHalves(V* v)
{
    constexpr auto lanes = std::make_index_sequence<sizeof(V) / sizeof(T)>{};
    if constexpr (N == 2) {
        V a, b;
        Unpack<1, T>(v[0], v[1], a, b, lanes);
        if constexpr (sizeof(T) == 2) {
            V c, d;
            Unpack<1, T>(a, b, c, d, lanes);
            Unpack<1, T>(c, d, v[0], v[1], lanes);
        } else {
            Unpack<1, T>(a, b, v[0], v[1], lanes);
        }
    } else if constexpr (sizeof(T) == 4 && N == 4) {
        Transpose4x32(v[0], v[1], v[2], v[3], lanes);
    } else if constexpr (sizeof(T) == 4) {
        V lo[4] = {v[0], v[2], v[4], v[6]};
        V hi[4] = {v[1], v[3], v[5], v[7]};
        Transpose4x32(lo[0], lo[1], lo[2], lo[3], lanes);
        Transpose4x32(hi[0], hi[1], hi[2], hi[3], lanes);
        for (int c = 0; c < 4; ++c) {
            v[c] = lo[c];
            v[4 + c] = hi[c];
        }
    } else if constexpr (N == 4) {
        V a, b, c, d, e, g, h, k;
        Unpack<1, T>(v[0], v[1], a, b, lanes);
        Unpack<1, T>(v[2], v[3], c, d, lanes);
        Unpack<1, T>(a, b, e, g, lanes);
        Unpack<1, T>(c, d, h, k, lanes);
        Unpack<4, T>(e, h, v[0], v[1], lanes);
        Unpack<4, T>(g, k, v[2], v[3], lanes);
    } else {
        Transpose8x16(v, lanes);
    }
}

// One group: the frames whose samples fill one vector per plane. Frames of N samples of type
// T (frame f at frames + f * stride) from N packed planes; with a stride of exactly one
// frame whole vectors are stored, otherwise each group is laid out in a small buffer first and
// its frames copied out one by one. Returns the frames done (whole groups only).
template <class T, int N, size_t Bytes>
[[gnu::always_inline]] inline size_t InterleaveGroups(const uint8_t* const* planes, uint8_t* frames, size_t stride,
                                                      size_t n)
{
    using V = typename VectorOf<T, Bytes>::Type;
    constexpr size_t Row = N * sizeof(T);
    constexpr size_t Group = Bytes / sizeof(T);
    constexpr auto lanes = std::make_index_sequence<Group>{};
    // Local copies: stores into the frames could otherwise alias the pointer array.
    const uint8_t* p[N];
#pragma GCC unroll 8
    for (int c = 0; c < N; ++c)
        p[c] = planes[c];
    alignas(32) uint8_t rows[Group * Row];
    size_t f = 0;
    for (; f + Group <= n; f += Group) {
        V v[N];
#pragma GCC unroll 8
        for (int c = 0; c < N; ++c)
            std::memcpy(&v[c], p[c] + f * sizeof(T), Bytes);
        uint8_t* out = stride == Row ? frames + f * Row : rows;
        if constexpr (Bytes == 32 && N == 2) {
            V low, high;
            Zip(v[0], v[1], low, high, lanes);
            std::memcpy(out, &low, 32);
            std::memcpy(out + 32, &high, 32);
        } else if constexpr (Bytes == 16) {
            InterleaveHalves<T, N>(v);
#pragma GCC unroll 8
            for (int k = 0; k < N; ++k)
                std::memcpy(out + 16 * k, &v[k], 16);
        } else {
            InterleaveHalves<T, N>(v);
            // The first half-group's frames are the low halves, the second's the high ones.
#pragma GCC unroll 8
            for (int j = 0; j < N / 2; ++j) {
                V lows, highs;
                CrossHalves(v[2 * j], v[2 * j + 1], lows, highs, lanes);
                std::memcpy(out + 32 * j, &lows, 32);
                std::memcpy(out + 32 * (j + N / 2), &highs, 32);
            }
        }
        if (stride != Row) {
            for (size_t g = 0; g < Group; ++g)
                std::memcpy(frames + (f + g) * stride, rows + g * Row, Row);
        }
    }
    return f;
}

// N packed planes from frames of N samples of type T: the inverse of InterleaveGroups.
template <class T, int N, size_t Bytes>
[[gnu::always_inline]] inline size_t DeinterleaveGroups(const uint8_t* frames, size_t stride, uint8_t* const* planes,
                                                        size_t n)
{
    using V = typename VectorOf<T, Bytes>::Type;
    constexpr size_t Row = N * sizeof(T);
    constexpr size_t Group = Bytes / sizeof(T);
    constexpr auto lanes = std::make_index_sequence<Group>{};
    uint8_t* p[N];
#pragma GCC unroll 8
    for (int c = 0; c < N; ++c)
        p[c] = planes[c];
    alignas(32) uint8_t rows[Group * Row];
    size_t f = 0;
    for (; f + Group <= n; f += Group) {
        const uint8_t* in = frames + f * Row;
        if (stride != Row) {
            for (size_t g = 0; g < Group; ++g)
                std::memcpy(rows + g * Row, frames + (f + g) * stride, Row);
            in = rows;
        }
        V v[N];
        if constexpr (Bytes == 32 && N == 2) {
            V first, second;
            std::memcpy(&first, in, 32);
            std::memcpy(&second, in + 32, 32);
            Unzip(first, second, v[0], v[1], lanes);
        } else if constexpr (Bytes == 16) {
#pragma GCC unroll 8
            for (int k = 0; k < N; ++k)
                std::memcpy(&v[k], in + 16 * k, 16);
            DeinterleaveHalves<T, N>(v);
        } else {
#pragma GCC unroll 8
            for (int j = 0; j < N / 2; ++j) {
                V first, second;
                std::memcpy(&first, in + 32 * j, 32);
                std::memcpy(&second, in + 32 * (j + N / 2), 32);
                CrossHalves(first, second, v[2 * j], v[2 * j + 1], lanes);
            }
            DeinterleaveHalves<T, N>(v);
        }
#pragma GCC unroll 8
        for (int c = 0; c < N; ++c)
            std::memcpy(p[c] + f * sizeof(T), &v[c], Bytes);
    }
    return f;
}

// Whole groups of 32 bytes per plane in the AVX2 kernels (Wide), then of 16, then frame by
// frame.
template <class T, int N, bool Wide>
[[gnu::always_inline]] inline void InterleaveLanes(const uint8_t* const* planes, uint8_t* frames, size_t stride,
                                                   size_t n)
{
    size_t f = 0;
    if constexpr (Wide)
        f = InterleaveGroups<T, N, 32>(planes, frames, stride, n);
    const uint8_t* rest[N];
    for (int c = 0; c < N; ++c)
        rest[c] = planes[c] + f * sizeof(T);
    f += InterleaveGroups<T, N, 16>(rest, frames + f * stride, stride, n - f);
    for (; f < n; ++f)
        for (int c = 0; c < N; ++c)
            std::memcpy(frames + f * stride + c * sizeof(T), planes[c] + f * sizeof(T), sizeof(T));
}

template <class T, int N, bool Wide>
[[gnu::always_inline]] inline void DeinterleaveLanes(const uint8_t* frames, size_t stride, uint8_t* const* planes,
                                                     size_t n)
{
    size_t f = 0;
    if constexpr (Wide)
        f = DeinterleaveGroups<T, N, 32>(frames, stride, planes, n);
    uint8_t* rest[N];
    for (int c = 0; c < N; ++c)
        rest[c] = planes[c] + f * sizeof(T);
    f += DeinterleaveGroups<T, N, 16>(frames + f * stride, stride, rest, n - f);
    for (; f < n; ++f)
        for (int c = 0; c < N; ++c)
            std::memcpy(planes[c] + f * sizeof(T), frames + f * stride + c * sizeof(T), sizeof(T));
}

// A copy between equal formats (or two labelled ones) is an identity on the bytes.
template <class S, class D, Family F>
constexpr bool MovesBytes = F == Family::Copy && ((S::Labelled && D::Labelled) || std::is_same_v<S, D>);

template <size_t Width>
using Lane = std::conditional_t<Width == 2, uint16_t, uint32_t>;

// Samples per block of the multi-channel kernels, all channels together.
constexpr size_t MultiBlockSamples = 512;

// The aligned values of n frames of N samples, read from frames `stride` bytes apart.
template <class C, int N>
[[gnu::always_inline]] inline void DecodeFrames(const uint8_t* p, size_t stride, int32_t* out, size_t n)
{
    if (stride == N * C::Width) {
        DecodeRun<C, true>(p, C::Width, out, n * N);
    } else {
        for (size_t f = 0; f < n; ++f)
            DecodeRun<C, true>(p + f * stride, C::Width, out + f * N, N);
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
    } else {
        for (size_t f = 0; f < n; ++f)
            EncodeRun<D, true>(in + f * N, p + f * stride, D::Width, N);
    }
}

template <class S, class D, Family F>
[[gnu::always_inline]] inline void EncodePlane(const int32_t* in, uint8_t* p, size_t n)
{
    if constexpr (KeepsLabel<S, D, F>) {
        for (size_t i = 0; i < n; ++i)
            Be32::EncodeKeepLabel(p + i * D::Width, in[i]);
    } else {
        EncodeRun<D, true>(in, p, D::Width, n);
    }
}

template <class S, class D, Family F, int N, bool Wide>
[[gnu::always_inline]] inline void InterleaveAnyFormat(const uint8_t* const* planes, uint8_t* destination,
                                                       uint32_t stride, uint32_t frames)
{
    if constexpr (MovesBytes<S, D, F> && S::Width != 3) {
        InterleaveLanes<Lane<S::Width>, N, Wide>(planes, destination, stride, frames);
    } else {
        constexpr size_t Block = MultiBlockSamples / N;
        alignas(64) int32_t a[MultiBlockSamples]; // plane c at a + c * Block
        alignas(64) int32_t t[MultiBlockSamples]; // frames of N values
        alignas(64) int32_t b[F == Family::Copy ? 1 : MultiBlockSamples];
        for (size_t done = 0; done < frames; done += Block) {
            const size_t n = frames - done < Block ? frames - done : Block;
            const uint8_t* blockPlanes[N];
            for (int c = 0; c < N; ++c) {
                DecodeRun<S, true>(planes[c] + done * S::Width, S::Width, a + c * Block, n);
                blockPlanes[c] = reinterpret_cast<const uint8_t*>(a + c * Block);
            }
            InterleaveLanes<uint32_t, N, Wide>(blockPlanes, reinterpret_cast<uint8_t*>(t), N * 4, n);
            uint8_t* d = destination + done * stride;
            if constexpr (F == Family::Copy) {
                EncodeFrames<S, D, F, N>(t, d, stride, n);
            } else {
                DecodeFrames<D, N>(d, stride, b, n);
                for (size_t k = 0; k < n * N; ++k)
                    b[k] = Combine<S, D, F>(t[k], b[k], GainFactor{});
                EncodeFrames<S, D, F, N>(b, d, stride, n);
            }
        }
    }
}

template <class S, class D, Family F, int N, bool Wide>
[[gnu::always_inline]] inline void DeinterleaveAnyFormat(const uint8_t* source, uint32_t stride,
                                                         uint8_t* const* planes, uint32_t frames)
{
    if constexpr (MovesBytes<S, D, F> && S::Width != 3) {
        DeinterleaveLanes<Lane<S::Width>, N, Wide>(source, stride, planes, frames);
    } else {
        constexpr size_t Block = MultiBlockSamples / N;
        alignas(64) int32_t t[MultiBlockSamples]; // frames of N values
        alignas(64) int32_t a[MultiBlockSamples]; // plane c at a + c * Block
        alignas(64) int32_t b[F == Family::Copy ? 1 : Block];
        for (size_t done = 0; done < frames; done += Block) {
            const size_t n = frames - done < Block ? frames - done : Block;
            DecodeFrames<S, N>(source + done * stride, stride, t, n);
            uint8_t* blockPlanes[N];
            for (int c = 0; c < N; ++c)
                blockPlanes[c] = reinterpret_cast<uint8_t*>(a + c * Block);
            DeinterleaveLanes<uint32_t, N, Wide>(reinterpret_cast<const uint8_t*>(t), N * 4, blockPlanes, n);
            for (int c = 0; c < N; ++c) {
                uint8_t* d = planes[c] + done * D::Width;
                if constexpr (F == Family::Copy) {
                    EncodePlane<S, D, F>(a + c * Block, d, n);
                } else {
                    DecodeRun<D, true>(d, D::Width, b, n);
                    for (size_t k = 0; k < n; ++k)
                        b[k] = Combine<S, D, F>(a[c * Block + k], b[k], GainFactor{});
                    EncodePlane<S, D, F>(b, d, n);
                }
            }
        }
    }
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

template <class S, class D, Family F, int N>
void InterleaveBaseline(const uint8_t* const* planes, uint8_t* frames, uint32_t stride, uint32_t count)
{
    InterleaveAnyFormat<S, D, F, N, false>(planes, frames, stride, count);
}

template <class S, class D, Family F, int N>
void DeinterleaveBaseline(const uint8_t* frames, uint32_t stride, uint8_t* const* planes, uint32_t count)
{
    DeinterleaveAnyFormat<S, D, F, N, false>(frames, stride, planes, count);
}

#if defined(__x86_64__)
template <class S, class D, Family F, int N>
[[gnu::target("avx2"), gnu::flatten]] void InterleaveAvx2(const uint8_t* const* planes, uint8_t* frames,
                                                           uint32_t stride, uint32_t count)
{
    InterleaveAnyFormat<S, D, F, N, true>(planes, frames, stride, count);
}

template <class S, class D, Family F, int N>
[[gnu::target("avx2"), gnu::flatten]] void DeinterleaveAvx2(const uint8_t* frames, uint32_t stride,
                                                             uint8_t* const* planes, uint32_t count)
{
    DeinterleaveAnyFormat<S, D, F, N, true>(frames, stride, planes, count);
}
#endif

template <class S, class D, Family F, int N>
HRESULT Interleave(const uint8_t* const* planes, uint8_t* frames, uint32_t stride, uint32_t count)
{
#if defined(__x86_64__)
    if (ActiveIsa == ConversionIsa::Avx2) {
        InterleaveAvx2<S, D, F, N>(planes, frames, stride, count);
        return 0;
    }
#endif
    InterleaveBaseline<S, D, F, N>(planes, frames, stride, count);
    return 0;
}

template <class S, class D, Family F, int N>
HRESULT Deinterleave(const uint8_t* frames, uint32_t stride, uint8_t* const* planes, uint32_t count)
{
#if defined(__x86_64__)
    if (ActiveIsa == ConversionIsa::Avx2) {
        DeinterleaveAvx2<S, D, F, N>(frames, stride, planes, count);
        return 0;
    }
#endif
    DeinterleaveBaseline<S, D, F, N>(frames, stride, planes, count);
    return 0;
}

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
    template <Family F, int N, class S>
    static constexpr std::array<PlanesToFramesConverter, Count> InterleaveRow() { return {&Interleave<S, C, F, N>...}; }
    template <Family F, int N>
    static constexpr std::array<std::array<PlanesToFramesConverter, Count>, Count> InterleaveTable()
    {
        return {InterleaveRow<F, N, C>()...};
    }

    template <Family F, int N, class S>
    static constexpr std::array<FramesToPlanesConverter, Count> DeinterleaveRow()
    {
        return {&Deinterleave<S, C, F, N>...};
    }
    template <Family F, int N>
    static constexpr std::array<std::array<FramesToPlanesConverter, Count>, Count> DeinterleaveTable()
    {
        return {DeinterleaveRow<F, N, C>()...};
    }
};

using Codecs = CodecList<Le16, Le24, Le32, Be16, Be24, Be32>;

constexpr auto CopyKernels = Codecs::Table<Family::Copy>();
constexpr auto MixKernels = Codecs::Table<Family::Mix>();
constexpr auto GainKernels = Codecs::GainTable();
constexpr auto PeakMeters = Codecs::Meters();

// Multi-channel kernels, indexed [family][channel-count index][source][destination]: copy
// then mix; 2, 4 and 8 channels.
template <Family F>
constexpr auto InterleaveTables = std::array{Codecs::InterleaveTable<F, 2>(), Codecs::InterleaveTable<F, 4>(),
                                             Codecs::InterleaveTable<F, 8>()};
template <Family F>
constexpr auto DeinterleaveTables = std::array{Codecs::DeinterleaveTable<F, 2>(),
                                               Codecs::DeinterleaveTable<F, 4>(),
                                               Codecs::DeinterleaveTable<F, 8>()};

int ChannelCountIndex(uint32_t channels)
{
    switch (channels) {
    case 2: return 0;
    case 4: return 1;
    case 8: return 2;
    default: return -1;
    }
}

// Position of a format in the codec list; AM824 shares the 32-bit big-endian codec.
int CodecIndex(SampleFormat format)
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
    return mix ? MixKernels[s][d] : CopyKernels[s][d];
}

PlanesToFramesConverter SelectInterleaver(SampleFormat source, SampleFormat destination, bool mix, uint32_t channels)
{
    const int s = CodecIndex(source);
    const int d = CodecIndex(destination);
    const int n = ChannelCountIndex(channels);
    if (s < 0 || d < 0 || n < 0)
        return nullptr;
    return mix ? InterleaveTables<Family::Mix>[n][s][d] : InterleaveTables<Family::Copy>[n][s][d];
}

FramesToPlanesConverter SelectDeinterleaver(SampleFormat source, SampleFormat destination, bool mix, uint32_t channels)
{
    const int s = CodecIndex(source);
    const int d = CodecIndex(destination);
    const int n = ChannelCountIndex(channels);
    if (s < 0 || d < 0 || n < 0)
        return nullptr;
    return mix ? DeinterleaveTables<Family::Mix>[n][s][d] : DeinterleaveTables<Family::Copy>[n][s][d];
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
