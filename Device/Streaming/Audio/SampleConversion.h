// Sample-format conversion kernels: copy, mix or gain-mix one channel between two
// interleaved buffers in any pair of the driver's integer sample formats, and the peak
// meters. Pure functions without state: they allocate nothing and never block.
#pragma once

#include "Device/Streaming/Configuration/SampleFormat.h"
#include "Platform/Base/BaseTypes.h"

#include <cstdint>

// Gain: unsigned 64-bit fixed point with 32 fraction bits. Values above unity amplify.
constexpr uint64_t UnityGain = 0x100000000ull;

// Channels inside one interleaved buffer.
struct ChannelSpan {
    SampleFormat format;
    uint32_t frameChannels; // interleaved channels per frame of the buffer
    uint32_t firstChannel;  // first channel of the span inside the frame
    uint32_t channelCount;  // channels in the span
};

// One kernel converts one channel: `frames` samples, each `sourceStride` bytes apart in the
// source and `destinationStride` bytes apart in the destination. It touches exactly those
// samples and no byte beyond them. Kernels return 0.
using SampleConverter = HRESULT (*)(const uint8_t* source, uint32_t sourceStride, uint8_t* destination,
                                    uint32_t destinationStride, uint32_t frames);
using SampleGainConverter = HRESULT (*)(const uint8_t* source, uint32_t sourceStride, uint8_t* destination,
                                        uint32_t destinationStride, uint32_t frames, uint64_t gain);
// Raises *peak to the largest magnitude among the frames; never lowers it.
using PeakMeter = void (*)(const uint8_t* source, uint32_t stride, uint32_t* peak, uint32_t frames);

// A multi-channel kernel moves `channels` adjacent channels (2, 4 or 8) in one pass between
// contiguous mono planes (one per channel, samples packed) and an interleaved buffer whose
// frames are `frameStride` bytes apart, with the group's first sample at the pointer. It
// converts (or mixes) exactly as the one-channel kernel of the pair would, sample for sample,
// and touches no byte outside the group's samples. Kernels return 0.
using PlanesToFramesConverter = HRESULT (*)(const uint8_t* const* planes, uint8_t* frames, uint32_t frameStride,
                                            uint32_t count);
using FramesToPlanesConverter = HRESULT (*)(const uint8_t* frames, uint32_t frameStride, uint8_t* const* planes,
                                            uint32_t count);

// The unity-gain kernel for the pair: with mix false it overwrites the destination, with mix
// true it adds into it. Null for a format outside the seven integer formats.
SampleConverter SelectConverter(SampleFormat source, SampleFormat destination, bool mix);

// The multi-channel kernels for the pair, planes into frames and frames into planes; null for
// a format outside the seven or a channel count other than 2, 4 and 8.
PlanesToFramesConverter SelectInterleaver(SampleFormat source, SampleFormat destination, bool mix, uint32_t channels);
FramesToPlanesConverter SelectDeinterleaver(SampleFormat source, SampleFormat destination, bool mix, uint32_t channels);

// The span kernel for the pair: it moves `channels` adjacent channels (2, 4 or 8) between two
// interleaved buffers, frames `sourceStride` and `destinationStride` bytes apart, with the
// group's first sample at each pointer, exactly as the one-channel kernel of the pair would
// channel by channel. It writes no byte outside the group's samples. Null for a format outside
// the seven or a channel count other than 2, 4 and 8.
SampleConverter SelectSpanConverter(SampleFormat source, SampleFormat destination, bool mix, uint32_t channels);

// The gain kernel for the pair (always adds into the destination); null as above.
SampleGainConverter SelectGainConverter(SampleFormat source, SampleFormat destination);

// The meter of one source format; null for a format outside the seven.
PeakMeter SelectPeakMeterKernel(SampleFormat source);

// Meters every channel of a span: channel i is read from planeBase + width * (first + i)
// with the frame size as stride, into peaks[i]. 0 frames does nothing; a null plane base
// (and a format that has no meter) gives E_INVALIDARG.
HRESULT SelectPeakMeter(uint32_t frames, const ChannelSpan& span, const uint8_t* planeBase, uint32_t* peaks);

// The instruction-set level the kernels run at. Every level gives bit-identical results; the
// best one the processor supports is used. Tests and benchmarks lower it to check or measure
// the plainer code on a machine that has more; it is not meant to change while kernels run.
// Select the kernels again after a change: an equal-format copy keeps the level it was
// selected at.
enum class ConversionIsa { Baseline, Ssse3, Avx2 };
ConversionIsa SupportedConversionIsa();
ConversionIsa ActiveConversionIsa();
void UseConversionIsa(ConversionIsa isa); // clamped to the supported level
