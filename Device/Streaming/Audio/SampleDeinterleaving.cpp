// The multi-channel kernels from interleaved frames into mono planes, 2, 4 or 8 channels per
// pass, for every pair of formats in the copy and mix families.
#include "Device/Streaming/Audio/SampleConversion.h"
#include "Device/Streaming/Audio/SampleMultiChannel.h"

#include <array>

namespace {

using namespace SampleCodecs;

// Kernel tables, indexed [source][destination] in the order of the codec list.
template <class... C>
struct CodecList {
    static constexpr size_t Count = sizeof...(C);

    template <Family F, int N, class S>
    static constexpr std::array<FramesToPlanesConverter, Count> Row() { return {&Deinterleave<S, C, F, N>...}; }
    template <Family F, int N>
    static constexpr std::array<std::array<FramesToPlanesConverter, Count>, Count> Table() { return {Row<F, N, C>()...}; }
};

using Codecs = InCodecOrder<CodecList>;

// Indexed [channel-count index][source][destination]: 2, 4 and 8 channels.
template <Family F>
constexpr auto DeinterleaveTables = std::array{Codecs::Table<F, 2>(), Codecs::Table<F, 4>(), Codecs::Table<F, 8>()};

} // namespace

FramesToPlanesConverter SelectDeinterleaver(SampleFormat source, SampleFormat destination, bool mix, uint32_t channels)
{
    const int s = CodecIndex(source);
    const int d = CodecIndex(destination);
    const int n = ChannelCountIndex(channels);
    if (s < 0 || d < 0 || n < 0)
        return nullptr;
    return mix ? DeinterleaveTables<Family::Mix>[n][s][d] : DeinterleaveTables<Family::Copy>[n][s][d];
}
