// The audio filter factories: one kernel-streaming filter factory per channel
// group of the current audio configuration, built at run time with its filter
// descriptor, pins, data ranges and topology, registered under a reference
// string made from the group's name, and re-used by later refreshes while
// the group stays the same endpoint.
#pragma once

#include <string>

#include "Device/Streaming/Configuration/StreamerConfiguration.h"
#include "Device/Streaming/Driver/ContextAllocation.h"
#include "Platform/KS/KsAudio.h"
#include "Platform/KS/KsObjects.h"

class DeviceContext;

// The allocator framing of the streaming pins: one framing item in non-paged
// system memory, preferences only, in-place, byte aligned, uncompressed;
// `frames` frames (0: no preference) of `minBytes` to `maxBytes` bytes.
constexpr KSALLOCATOR_FRAMING_EX StreamingAllocatorFraming(ULONG frames, ULONG minBytes, ULONG maxBytes)
{
    return {1,
            0,
            {1, 1, 0},
            0,
            {{KSMEMORY_TYPE_KERNEL_NONPAGED,
              GUID_NULL,
              0,
              0,
              KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY | KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY |
                  KSALLOCATOR_REQUIREMENTF_INPLACE_MODIFIER,
              frames,
              FILE_BYTE_ALIGNMENT,
              0,
              {0, 0xFFFFFFFF, 1},
              {{minBytes, maxBytes, 1}, 0, 0}}}};
}

// Identifies audio filter factories among the device's factories.
inline constexpr GUID AudioFilterReferenceGuid{0x456DC893, 0x44B5, 0x4220, {0x9C, 0x43, 0x87, 0x69, 0x7C, 0x5A, 0x09, 0x7C}};
// The class identifier of the kernel-streaming proxy, named by every audio interface.
inline constexpr char16_t KsProxyClsid[] = u"{17CCA71B-ECD7-11D0-B908-00A0C9223196}";

constexpr ULONG ChannelTypeLine = 0x6C696E65; // "line"
constexpr ULONG ChannelTypeSpdif = 0x73706466; // "spdf"
constexpr ULONG ChannelTypeSpdifOut = 0x7370646F; // "spdo"
constexpr size_t EndpointNameUnits = 28;

// One channel group as an endpoint.
struct EndpointDescription {
    ULONG OsVersion;
    WCHAR Name[EndpointNameUnits]; // group name and "I" or "O", zero-terminated, cut to 27 units
    ULONG FirstChannel;
    ULONG ChannelCount;
    ULONG ChannelKind; // 0 line, 1 S/PDIF
    UCHAR IsMultichannel;
    UCHAR IsCapture;
    UCHAR IsSpdifRender;
    const GUID* NameId;
    ULONG MinRate;
    ULONG MaxRate;
    UCHAR Enabled;
};

enum EndpointKind : ULONG { CaptureLine = 1, RenderLine = 2, CaptureSpdif = 4, RenderSpdif = 5 };
EndpointKind GetEndpointKind(const EndpointDescription& description);

// The reference string of a name: at most 27 units scanned; a-z upper-cased,
// U+00A0 as "_", A-Z, 0-9 and "_" kept, every other unit dropped.
std::u16string BuildReferenceString(const WCHAR* name);

// Writes "CLSID" (the proxy) and then "FriendlyName" (the name, at most 27
// units) into the registry key of the factory's first interface.
NTSTATUS SetDeviceInterfaceValues(PKSFILTERFACTORY factory, const WCHAR* name);

class AudioFilterFactory : public ContextAllocation<> {
public:
    struct RangeSet {
        ULONGLONG Count;
        KSDATARANGE_AUDIO* Ranges;
        PKSDATARANGE* Pointers;
    };

    // Null when the group has no channels or anything could not be built.
    static AudioFilterFactory* Create(DeviceContext& context, const EndpointDescription& description);
    // The factory object of a kernel-streaming factory that is an audio one; null otherwise.
    static AudioFilterFactory* FromFactory(PKSFILTERFACTORY factory);
    virtual ~AudioFilterFactory();

    HRESULT Initialize(DeviceContext& context);
    HRESULT BuildFilterDescriptor();
    HRESULT BuildPinDescriptors();
    HRESULT BuildDataRanges();
    void SetRateRange(ULONG minRate, ULONG maxRate);
    void SetMaxChannels(ULONG count);
    // True when `other` is the same endpoint (the name, kind and flags, and the name identifier).
    bool IsSameEndpoint(const EndpointDescription& other) const;

    PKSFILTERFACTORY Factory = nullptr;
    bool Enabled = false;
    EndpointDescription Description{};
    // The factory's own copy of the group's name identifier: the description
    // points here, never into a configuration copy that a refresh discards.
    GUID NameIdValue{};
    KSFILTER_DESCRIPTOR* Descriptor = nullptr;
    KSPIN_DESCRIPTOR_EX* Pins = nullptr;
    ULONGLONG PinCount = 0;
    RangeSet CaptureRanges{};
    RangeSet RenderRanges{};
    RangeSet NonPcmRanges{};

private:
    explicit AudioFilterFactory(const EndpointDescription& description);
    static void FreeFromBag(PVOID object);
    HRESULT BuildRangeSet(RangeSet& set, std::span<const std::pair<const GUID*, const GUID*>> entries, ULONG minBits,
                          ULONG maxBits);
    static void FreeRangeSet(RangeSet& set);
};

// Fills the template for every group of the set and creates or re-enables its factory.
void AddEndpointFilters(DeviceContext& context, EndpointDescription& description, const ChannelSet& channels,
                        bool render);
// Re-uses the first disabled factory of the same endpoint, else creates one.
void CreateOrEnableFactory(DeviceContext& context, const EndpointDescription& description);
