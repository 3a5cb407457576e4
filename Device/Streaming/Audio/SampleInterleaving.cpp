// The multi-channel kernels from mono planes into interleaved frames, 2, 4 or 8 channels per
// pass, for every pair of formats in the copy and mix families.
#include "Device/Streaming/Audio/SampleConversion.h"
#include "Device/Streaming/Audio/SampleMultiChannel.h"

#include <array>

namespace {

using namespace SampleCodecs;

template <class S, class D, Family F, int N>
struct InterleaveKernel {
    static constexpr PlanesToFramesConverter Run = &Interleave<S, D, F, N>;
};

} // namespace

PlanesToFramesConverter SelectInterleaver(SampleFormat source, SampleFormat destination, bool mix, uint32_t channels)
{
    return MultiChannelKernels<PlanesToFramesConverter, InterleaveKernel>::Select(source, destination, mix, channels);
}
