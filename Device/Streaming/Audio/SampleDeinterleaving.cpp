// The multi-channel kernels from interleaved frames into mono planes, 2, 4 or 8 channels per
// pass, for every pair of formats in the copy and mix families.
#include "Device/Streaming/Audio/SampleConversion.h"
#include "Device/Streaming/Audio/SampleMultiChannel.h"

#include <array>

namespace {

using namespace SampleCodecs;

template <class S, class D, Family F, int N>
struct DeinterleaveKernel {
    static constexpr FramesToPlanesConverter Run = &Deinterleave<S, D, F, N>;
};

} // namespace

FramesToPlanesConverter SelectDeinterleaver(SampleFormat source, SampleFormat destination, bool mix, uint32_t channels)
{
    return MultiChannelKernels<FramesToPlanesConverter, DeinterleaveKernel>::Select(source, destination, mix, channels);
}
