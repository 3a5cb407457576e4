/*
 * Sets the rate list of an audio configuration together with its per-rate arrays, and decides
 * whether two configuration records describe the same streams. Names, buffer limits and
 * identifiers do not enter that comparison.
 */
#include "Device/Streaming/Configuration/StreamerConfiguration.h"

#include <algorithm>

void SetRateList(AudioStreamerConfiguration& config, const ULONG* rates, ULONG count)
{
    // The count test comes first so that std::equal stays inside SampleRates. From {44100, 48000},
    // {44100} keeps its values, while {48000} is not a beginning and gets defaults.
    if (count <= config.NumSampleRates && std::equal(rates, rates + count, config.SampleRates.begin())) {
        config.NumSampleRates = count;
        config.SampleRates.resize(count);
        config.MaxPacketFrames.resize(count);
        config.MinBufferFrames.resize(count);
        config.PreferredBufferFrames.resize(count);
        return;
    }
    config.NumSampleRates = count;
    config.SampleRates.assign(rates, rates + count);
    config.MaxPacketFrames.resize(count);
    config.MinBufferFrames.resize(count);
    config.PreferredBufferFrames.resize(count);
    for (ULONG i = 0; i < count; ++i) {
        config.MaxPacketFrames[i] = DefaultMaxPacketFrames(rates[i]);
        config.MinBufferFrames[i] = DefaultMinBufferFrames(rates[i]);
        config.PreferredBufferFrames[i] = config.MinBufferFrames[i];
    }
}

bool SameStreams(const AudioStreamerConfiguration& a, const AudioStreamerConfiguration& b)
{
    if (a.NumHardwareRenderChannels != b.NumHardwareRenderChannels ||
        a.NumHardwareCaptureChannels != b.NumHardwareCaptureChannels || a.RenderFormats != b.RenderFormats ||
        a.CaptureFormats != b.CaptureFormats)
        return false;
    // Rates are compared in order; a record that has no rates yet matches one that has some.
    if (a.NumSampleRates != 0 && b.NumSampleRates != 0)
        return a.SampleRates == b.SampleRates;
    return true;
}

bool SameStreams(const MidiStreamerConfiguration& a, const MidiStreamerConfiguration& b)
{
    return a.NumCapturePorts == b.NumCapturePorts && a.NumRenderPorts == b.NumRenderPorts &&
           a.HasSpyPorts == b.HasSpyPorts;
}
