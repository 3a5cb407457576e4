// The two configuration records of the driver: what one audio configuration of
// the device streams (formats, channels and their names, rates with their buffer
// limits) and what its MIDI side offers (ports with names, groups, rate limits).
// Records own their arrays, so a copy held by the streamer or a pin stays valid
// whatever happens to the configuration it was taken from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Device/Streaming/Configuration/SampleFormat.h"
#include "Platform/Base/BaseTypes.h"
#include "Platform/Base/Guid.h"

// Four-character channel type codes.
constexpr ULONG CHANNEL_TYPE_LINE = 0x6C696E65;  // 'line'
constexpr ULONG CHANNEL_TYPE_SPDIF = 0x73706466; // 'spdf'
constexpr ULONG CHANNEL_TYPE_SPDO = 0x7370646F;  // 'spdo'

struct ChannelGroup {
    ULONG FirstChannel = 0;
    ULONG ChannelCount = 0;

    friend bool operator==(const ChannelGroup&, const ChannelGroup&) = default;
};

// Names, types and groups of the channels of one direction. The arrays always
// hold exactly Count (Types, Names) and GroupCount (the group arrays) entries.
struct ChannelSet {
    ULONGLONG Count = 0;
    std::vector<ULONG> Types;
    std::vector<std::u16string> Names;
    ULONGLONG GroupCount = 0;
    std::vector<ChannelGroup> Groups;
    std::vector<std::u16string> GroupNames;
    std::vector<GUID> GroupNameIds;
};

// One interleaved stream (plane) of the device.
struct StreamFormatEntry {
    SampleFormat Format = SAMPLE_FORMAT_INVALID;
    ULONGLONG Channels = 0;
    ULONGLONG SkippedChannels = 0; // channels of this stream that carry nothing
    ULONG SkippedChannelMask = 0;  // bit c: channel c of this stream is skipped

    friend bool operator==(const StreamFormatEntry&, const StreamFormatEntry&) = default;
};

struct StreamFormatList {
    ULONGLONG Count = 0; // always Entries.size()
    std::vector<StreamFormatEntry> Entries;

    friend bool operator==(const StreamFormatList&, const StreamFormatList&) = default;
};

constexpr ULONG CONFIGURATION_ID_UNASSIGNED = 0xFFFFFFFF;

struct AudioStreamerConfiguration {
    ULONG ConfigurationID = CONFIGURATION_ID_UNASSIGNED;
    ULONGLONG NumHardwareRenderChannels = 0;
    ChannelSet RenderChannels;
    StreamFormatList RenderFormats;
    ULONGLONG AuxiliaryValue = 0xFFFF; // not interpreted here; the device context compares it with RenderFormats
    UCHAR AuxiliaryFlag = 0;           // only stored and copied
    ULONGLONG NumHardwareCaptureChannels = 0;
    ChannelSet CaptureChannels;
    StreamFormatList CaptureFormats;
    // The four per-rate arrays hold exactly NumSampleRates entries each.
    ULONG NumSampleRates = 0;
    std::vector<ULONG> SampleRates;
    std::vector<LONG> MaxPacketFrames;
    std::vector<LONG> MinBufferFrames;
    std::vector<LONG> PreferredBufferFrames;
    ULONG MaxBufferFrames = 2048;
    ULONG RingThresholdFrames = 512;
};

struct MidiStreamerConfiguration {
    ULONG ConfigurationID = CONFIGURATION_ID_UNASSIGNED;
    ULONG NumCapturePorts = 0; // spy ports included
    std::vector<std::u16string> CapturePortNames;
    std::vector<LONG> CaptureGroupIDs;
    UCHAR HasSpyPorts = 0; // the capture list ends with one spy port per render port
    ULONG NumRenderPorts = 0;
    std::vector<std::u16string> RenderPortNames;
    std::vector<LONG> RenderGroupIDs;
    std::vector<ULONG> RenderMaxBytesPerSec; // 0: unlimited
};

// The defaults a rate gets when a rate list is set: one USB frame carries at
// most rate/1000 + 2 frames; the smallest and preferred client buffers grow with
// the rate band.
constexpr LONG DefaultMaxPacketFrames(ULONG rate) { return static_cast<LONG>(rate / 1000 + 2); }
constexpr LONG DefaultMinBufferFrames(ULONG rate) { return rate <= 48000 ? 16 : rate <= 96000 ? 32 : 64; }

// Replaces the rate list and derives the per-rate arrays. A list equal to the
// current one, or to its beginning, only shortens it and keeps the per-rate
// values a caller may have customised.
void SetRateList(AudioStreamerConfiguration& config, const ULONG* rates, ULONG count);

// Equality used when the descriptors are given again: the same streams (channel
// counts, formats, and the rates when both have some) mean the same configuration.
bool SameStreams(const AudioStreamerConfiguration& a, const AudioStreamerConfiguration& b);
bool SameStreams(const MidiStreamerConfiguration& a, const MidiStreamerConfiguration& b);
