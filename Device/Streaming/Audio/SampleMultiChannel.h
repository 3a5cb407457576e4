// The templates of the multi-channel kernels (mono planes into interleaved frames and back),
// shared by the two translation units that instantiate them, one per direction. Internal to
// the kernels: other code goes through SampleConversion.h.
#pragma once

#include "Device/Streaming/Audio/SampleCodecs.h"

#include <cstring>
#include <utility>

namespace SampleCodecs {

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
        if constexpr (Bytes == 32 && sizeof(T) == 4 && N == 8) {
            // A 32-byte frame is the low halves of planes 0-3 and of planes 4-7 at one time:
            // loading plane c's four frames beside plane c + 4's makes each 16-byte half a 4x4
            // transpose whose rows are whole frames, with no shuffle across the halves.
            using Half = typename VectorOf<T, 16>::Type;
#pragma GCC unroll 4
            for (int j = 0; j < 2; ++j) {
                V r[4];
#pragma GCC unroll 4
                for (int c = 0; c < 4; ++c) {
                    Half a, b;
                    std::memcpy(&a, p[c] + (f + 4 * j) * 4, 16);
                    std::memcpy(&b, p[c + 4] + (f + 4 * j) * 4, 16);
                    r[c] = __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7);
                }
                Transpose4x32(r[0], r[1], r[2], r[3], lanes);
#pragma GCC unroll 4
                for (int k = 0; k < 4; ++k)
                    std::memcpy(out + 32 * (4 * j + k), &r[k], 32);
            }
        } else if constexpr (Bytes == 32 && N == 2) {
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
        if constexpr (Bytes == 32 && sizeof(T) == 4 && N == 8) {
            // The inverse of the eight-plane form above: four frames transposed in each half
            // give plane c's four samples in the low half and plane c + 4's in the high one.
            using Half = typename VectorOf<T, 16>::Type;
#pragma GCC unroll 4
            for (int j = 0; j < 2; ++j) {
                V r[4];
#pragma GCC unroll 4
                for (int k = 0; k < 4; ++k)
                    std::memcpy(&r[k], in + 32 * (4 * j + k), 32);
                Transpose4x32(r[0], r[1], r[2], r[3], lanes);
#pragma GCC unroll 4
                for (int c = 0; c < 4; ++c) {
                    const Half low = __builtin_shufflevector(r[c], r[c], 0, 1, 2, 3);
                    const Half high = __builtin_shufflevector(r[c], r[c], 4, 5, 6, 7);
                    std::memcpy(p[c] + (f + 4 * j) * 4, &low, 16);
                    std::memcpy(p[c + 4] + (f + 4 * j) * 4, &high, 16);
                }
            }
            continue;
        } else if constexpr (Bytes == 32 && N == 2) {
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

// A codec whose samples are the aligned values themselves (32-bit little-endian): its buffers
// can stand in for the block of decoded values, or take the encoded block as it is.
template <class C>
constexpr bool HoldsValues = std::is_same_v<C, Le32>;

// Two channels between 32-bit little-endian planes and packed 16-bit little-endian frames have a
// direct form: such a frame is one 32-bit word whose low half is the left sample's top 16 bits
// and whose high half is the right sample's. One shift and one mask per vector of frames replace
// the transpose and the separate encoding pass (the same truncation as the codecs).
template <class S, class D, Family F, int N>
constexpr bool PacksTopHalves = F == Family::Copy && N == 2 && std::is_same_v<S, Le32> && std::is_same_v<D, Le16>;
template <class S, class D, Family F, int N>
constexpr bool UnpacksTopHalves = F == Family::Copy && N == 2 && std::is_same_v<S, Le16> && std::is_same_v<D, Le32>;

template <size_t Bytes>
[[gnu::always_inline]] inline size_t PackTopHalves(const uint8_t* left, const uint8_t* right, uint8_t* frames,
                                                   size_t n)
{
    using V = typename VectorOf<uint32_t, Bytes>::Type;
    constexpr size_t Group = Bytes / 4;
    size_t f = 0;
    for (; f + Group <= n; f += Group) {
        V l, r;
        std::memcpy(&l, left + 4 * f, Bytes);
        std::memcpy(&r, right + 4 * f, Bytes);
        const V w = (l >> 16) | (r & 0xFFFF0000u);
        std::memcpy(frames + 4 * f, &w, Bytes);
    }
    return f;
}

template <size_t Bytes>
[[gnu::always_inline]] inline size_t UnpackTopHalves(const uint8_t* frames, uint8_t* left, uint8_t* right, size_t n)
{
    using V = typename VectorOf<uint32_t, Bytes>::Type;
    constexpr size_t Group = Bytes / 4;
    size_t f = 0;
    for (; f + Group <= n; f += Group) {
        V w;
        std::memcpy(&w, frames + 4 * f, Bytes);
        const V l = w << 16;
        const V r = w & 0xFFFF0000u;
        std::memcpy(left + 4 * f, &l, Bytes);
        std::memcpy(right + 4 * f, &r, Bytes);
    }
    return f;
}

template <class S, class D, Family F, int N, bool Wide>
[[gnu::always_inline]] inline void InterleaveAnyFormat(const uint8_t* const* planes, uint8_t* destination,
                                                       uint32_t stride, uint32_t frames)
{
    if constexpr (PacksTopHalves<S, D, F, N>) {
        if (stride == 4) {
            size_t f = 0;
            if constexpr (Wide)
                f = PackTopHalves<32>(planes[0], planes[1], destination, frames);
            f += PackTopHalves<16>(planes[0] + 4 * f, planes[1] + 4 * f, destination + 4 * f, frames - f);
            for (; f < frames; ++f) {
                Le16::Encode(destination + 4 * f, Le32::Decode(planes[0] + 4 * f));
                Le16::Encode(destination + 4 * f + 2, Le32::Decode(planes[1] + 4 * f));
            }
            return;
        }
    }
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
                if constexpr (HoldsValues<S>) {
                    blockPlanes[c] = planes[c] + done * S::Width;
                } else {
                    DecodeRun<S, true>(planes[c] + done * S::Width, S::Width, a + c * Block, n);
                    blockPlanes[c] = reinterpret_cast<const uint8_t*>(a + c * Block);
                }
            }
            uint8_t* d = destination + done * stride;
            if constexpr (F == Family::Copy && HoldsValues<D>) {
                InterleaveLanes<uint32_t, N, Wide>(blockPlanes, d, stride, n);
                continue;
            }
            InterleaveLanes<uint32_t, N, Wide>(blockPlanes, reinterpret_cast<uint8_t*>(t), N * 4, n);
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
    if constexpr (UnpacksTopHalves<S, D, F, N>) {
        if (stride == 4) {
            size_t f = 0;
            if constexpr (Wide)
                f = UnpackTopHalves<32>(source, planes[0], planes[1], frames);
            f += UnpackTopHalves<16>(source + 4 * f, planes[0] + 4 * f, planes[1] + 4 * f, frames - f);
            for (; f < frames; ++f) {
                Le32::Encode(planes[0] + 4 * f, Le16::Decode(source + 4 * f));
                Le32::Encode(planes[1] + 4 * f, Le16::Decode(source + 4 * f + 2));
            }
            return;
        }
    }
    if constexpr (MovesBytes<S, D, F> && S::Width != 3) {
        DeinterleaveLanes<Lane<S::Width>, N, Wide>(source, stride, planes, frames);
    } else {
        constexpr size_t Block = MultiBlockSamples / N;
        alignas(64) int32_t t[MultiBlockSamples]; // frames of N values
        alignas(64) int32_t a[MultiBlockSamples]; // plane c at a + c * Block
        alignas(64) int32_t b[F == Family::Copy ? 1 : Block];
        for (size_t done = 0; done < frames; done += Block) {
            const size_t n = frames - done < Block ? frames - done : Block;
            constexpr bool intoPlanes = F == Family::Copy && HoldsValues<D>;
            uint8_t* blockPlanes[N];
            for (int c = 0; c < N; ++c)
                blockPlanes[c] = intoPlanes ? planes[c] + done * D::Width : reinterpret_cast<uint8_t*>(a + c * Block);
            if constexpr (HoldsValues<S>) {
                DeinterleaveLanes<uint32_t, N, Wide>(source + done * stride, stride, blockPlanes, n);
            } else {
                DecodeFrames<S, N>(source + done * stride, stride, t, n);
                DeinterleaveLanes<uint32_t, N, Wide>(reinterpret_cast<const uint8_t*>(t), N * 4, blockPlanes, n);
            }
            if constexpr (intoPlanes)
                continue;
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

} // namespace SampleCodecs
