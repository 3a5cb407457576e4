// The names the driver gives its channel groups (one audio filter per group):
// a fixed table of names with the identifiers they are registered under, the
// naming of one direction's groups from its channel types, and the layout of
// the groups over the channels.
#pragma once

#include <array>
#include <vector>

#include "Device/Streaming/Configuration/StreamerConfiguration.h"
#include "Platform/Base/BaseTypes.h"
#include "Platform/Base/Guid.h"

struct ChannelGroupName {
    const char16_t* Name;
    GUID Id;
};

// Row 0 is the invalid entry; rows 1 to 42 are real names.
constexpr ULONG ChannelGroupNameCount = 43;
extern const std::array<ChannelGroupName, ChannelGroupNameCount> ChannelGroupNames;

constexpr ULONG GROUP_NAME_INVALID = 0;
constexpr ULONG GROUP_NAME_MULTICHANNEL = 1;
constexpr ULONG GROUP_NAME_SPDIF = 20;
constexpr ULONG GROUP_NAME_OUTPUT = 26;
constexpr ULONG GROUP_NAME_INPUT = 27;

// Name index of the k-th line pair (from 0) of a direction with `channels`
// channel names: "Line 1/2".. for up to ten channels, the zero-padded
// "Line 01/02".. above; beyond the twelfth pair "Multichannel".
ULONG LinePairNameIndex(ULONG k, ULONG channels);

// One name index per group of the direction: "Multichannel" first when there
// are three or more channels, then one per full pair of channels (line or
// S/PDIF by the type of the pair's first channel), then "Output" or "Input"
// for a last single channel. Empty when the direction has no channel names.
std::vector<ULONG> BuildGroupNameIndexes(const ChannelSet& channels, bool render);

// The groups of `channels` channels named by `nameIndexes`: all channels in
// group 0 when the list starts with "Multichannel" (or when its length does
// not fit the channel count, in which case that is the only group), then
// consecutive pairs, the last one single when the count is odd.
std::vector<ChannelGroup> LayoutChannelGroups(ULONG channels, const std::vector<ULONG>& nameIndexes);
