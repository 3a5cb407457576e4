// What this product fixes of its driver configuration, whatever its
// descriptors say: the model name, the rates with their packet and buffer
// limits, the names of its outputs and the name of its MIDI ports. The device
// object applies it at the device's first start.
#pragma once

#include <array>

#include "Device/Streaming/Configuration/DeviceIds.h"
#include "Platform/Base/BaseTypes.h"

namespace ProductProfile {

constexpr const char* ModelNameA = "ZQ5100";
constexpr const char16_t* ModelName = u"ZQ5100";

// Identifiers answered before the device's descriptors are known.
constexpr USHORT DefaultVendorId = ZQ5100_VENDOR_ID;
constexpr USHORT DefaultProductId = ZQ5100_PRODUCT_ID;

// Rate profile.
constexpr std::array<ULONG, 2> SampleRates = {44100, 48000};
constexpr std::array<LONG, 2> MaxPacketFrames = {46, 50};
constexpr std::array<LONG, 2> MinBufferFrames = {64, 64};
constexpr std::array<LONG, 2> PreferredBufferFrames = {32, 32};

// Extra input and output latency frames per rate; rates not listed use rate / 500.
// They are the unit's own delay between its USB packets and its sockets: the
// converters and their filters take 2 ms each way (what comes in on a render
// packet leaves an input packet 4 USB frames later when the outputs are wired
// to the inputs, the simulated unit's loopback delay).
struct LatencyOffset {
    ULONG Rate;
    ULONG InputFrames;
    ULONG OutputFrames;
};
constexpr std::array<LatencyOffset, 2> LatencyOffsets = {{{44100, 88, 88}, {48000, 96, 96}}};

// Output profile.
constexpr std::array<const char16_t*, 4> RenderChannelNames = {u"Out 1", u"Out 2", u"Out 3", u"Out 4"};
constexpr ULONG MaxBufferFrames = 2048;
constexpr ULONG RingThresholdFrames = 512;

// MIDI profile: one port each way, named after the model.
constexpr std::array<const char16_t*, 1> MidiRenderPortNames = {ModelName};
constexpr std::array<const char16_t*, 1> MidiCapturePortNames = {ModelName};

// The rate used when a class 2 clock reports no ranges.
constexpr ULONG FallbackSampleRate = 44100;

} // namespace ProductProfile
