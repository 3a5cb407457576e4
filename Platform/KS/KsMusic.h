// The kernel-streaming music structures and identifiers: the MIDI and
// DirectMusic formats and ranges, the frames' event headers, the synthesizer
// node's property request and answers. Sizes and offsets are asserted.
#pragma once

#include <cstddef>

#include "Platform/KS/KsTypes.h"

inline constexpr GUID KSDATAFORMAT_TYPE_MUSIC{0xE725D360, 0x62CC, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
inline constexpr GUID KSDATAFORMAT_SUBTYPE_MIDI{0x1D262760, 0xE957, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
inline constexpr GUID KSDATAFORMAT_SUBTYPE_MIDI_BUS{0x2CA15FA0, 0x6CFE, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
inline constexpr GUID KSDATAFORMAT_SUBTYPE_DIRECTMUSIC{0x1A71D1C2, 0xB1D8, 0x11D2, {0xA9, 0x0E, 0x00, 0xC0, 0x4F, 0xD9, 0x8C, 0x29}};
inline constexpr GUID KSMUSIC_TECHNOLOGY_PORT{0x86C92E60, 0x62E8, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
inline constexpr GUID KSNODETYPE_SYNTHESIZER{0xDFF220F3, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
inline constexpr GUID KSPROPSETID_Synth{0xFEDFAE25, 0xE46E, 0x11D1, {0xAA, 0xCE, 0x00, 0x00, 0xF8, 0x75, 0xAC, 0x12}};
inline constexpr GUID KSPROPSETID_SynthClock{0xFEDFAE26, 0xE46E, 0x11D1, {0xAA, 0xCE, 0x00, 0x00, 0xF8, 0x75, 0xAC, 0x12}};

constexpr ULONG KSPROPERTY_SYNTH_CAPS = 2;
constexpr ULONG KSPROPERTY_SYNTH_PORTPARAMETERS = 3;
constexpr ULONG KSPROPERTY_SYNTH_CHANNELGROUPS = 4;
constexpr ULONG KSPROPERTY_SYNTH_LATENCYCLOCK = 6;
constexpr ULONG KSPROPERTY_SYNTH_MASTERCLOCK = 0;

// Sized to 96 bytes as the format tables expect (the range header aligns to 8).
struct alignas(8) KSDATARANGE_MUSIC {
    KSDATARANGE DataRange;
    GUID Technology;
    ULONG Channels;
    ULONG Notes;
    ULONG ChannelMask;
};
static_assert(sizeof(KSDATARANGE_MUSIC) == 96 && offsetof(KSDATARANGE_MUSIC, Technology) == 64 &&
              offsetof(KSDATARANGE_MUSIC, ChannelMask) == 88);

// The header of a plain-MIDI frame's event: the delay from the stream's start
// (capture) or the frame's time (render), and the bytes that follow.
struct KSMUSICFORMAT {
    ULONG TimeDeltaMs;
    ULONG ByteCount;
};
static_assert(sizeof(KSMUSICFORMAT) == 8);

// A DirectMusic event header; events follow each other padded to 8 bytes.
#pragma pack(push, 4)
struct DMUS_EVENTHEADER {
    ULONG cbEvent;
    ULONG dwChannelGroup;
    LONGLONG rtDelta;
    ULONG dwFlags;
};
#pragma pack(pop)
static_assert(sizeof(DMUS_EVENTHEADER) == 20 && offsetof(DMUS_EVENTHEADER, rtDelta) == 8 &&
              offsetof(DMUS_EVENTHEADER, dwFlags) == 16);
constexpr ULONG DMUS_EVENT_STRUCTURED = 1; // an incomplete piece of a longer message

constexpr ULONG DmusEventSize(ULONG bytes) { return (static_cast<ULONG>(sizeof(DMUS_EVENTHEADER)) + bytes + 7u) & ~7u; }

// A property request to a node.
struct KSNODEPROPERTY {
    KSPROPERTY Property;
    ULONG NodeId;
    ULONG Reserved;
};
static_assert(sizeof(KSNODEPROPERTY) == 32);

struct SYNTHCAPS {
    GUID Guid;
    ULONG Flags;
    ULONG MemorySize;
    ULONG MaxChannelGroups;
    ULONG MaxVoices;
    ULONG MaxAudioChannels;
    ULONG EffectFlags;
    WCHAR Description[128];
};
static_assert(sizeof(SYNTHCAPS) == 296 && offsetof(SYNTHCAPS, Description) == 40);
constexpr ULONG SYNTH_PC_EXTERNAL = 0x2;

struct SYNTH_PORTPARAMS {
    ULONG ValidParams;
    ULONG Voices;
    ULONG ChannelGroups;
    ULONG AudioChannels;
    ULONG SampleRate;
    ULONG EffectsFlags;
    ULONG Share;
};
static_assert(sizeof(SYNTH_PORTPARAMS) == 28);
constexpr ULONG SYNTH_PORTPARAMS_CHANNELGROUPS = 0x2;
