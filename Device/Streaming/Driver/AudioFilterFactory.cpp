/*
 * Publishes audio channel groups as kernel streaming filter factories that clients can open. A
 * channel set is walked group by group, and each group becomes an endpoint description that either
 * revives a disabled factory for the same endpoint or creates a new one. Creation builds data
 * ranges, then pins, then the filter descriptor, and registers the result with KS. Those
 * structures point into one another and into the AudioFilterFactory object, so the object is
 * placed in the factory's bag and lives as long as the factory does. Later rate and channel
 * changes edit the ranges in place.
 */
#include "Device/Streaming/Driver/AudioFilterFactory.h"
#include "Device/Streaming/Driver/WavePin.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "Device/Streaming/Device/ChannelGroupNames.h"
#include "Device/Streaming/Driver/AudioFormatRules.h"
#include "Device/Streaming/Driver/DeviceContext.h"
#include "Device/Streaming/Driver/StreamFilter.h"
#include "Platform/Format/RtlString.h"
#include "Platform/KS/DeviceInterfaces.h"
#include "Platform/Registry/KernelRegistry.h"

namespace {

// Blocks must be freed with the tag they were allocated with: range sets use ObjectTag, while the
// filter and pin descriptors use DescriptorTag.
constexpr ULONG ObjectTag = PoolTag("PcNw");
constexpr ULONG DescriptorTag = PoolTag("AFCx");

// The names of the bridge pins on systems before 0x06000000: line in (capture) and speaker (render).
constexpr GUID LegacyCaptureBridgeName{0x185FEDF9, 0x9905, 0x11D1, {0x95, 0xA9, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3}};
constexpr GUID LegacyRenderBridgeName{0x185FEDF7, 0x9905, 0x11D1, {0x95, 0xA9, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3}};

// Wave pins offer both entries. The bridge pin uses the same array with a count of 1, so standard
// streaming has to stay first.
constexpr KSPIN_INTERFACE StreamingInterfaces[] = {
    {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0},
    {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_LOOPED_STREAMING, 0},
};
constexpr KSPIN_MEDIUM StandardMedium{KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0};

// Not const, because KS range tables hold pointers to non-const ranges.
KSDATARANGE BridgeRange{sizeof(KSDATARANGE), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_ANALOG,
                        KSDATAFORMAT_SPECIFIER_NONE};
const PKSDATARANGE BridgeRanges[] = {&BridgeRange};

constexpr KSALLOCATOR_FRAMING_EX StreamingFraming = StreamingAllocatorFraming(2, 64, 8192);

// The wave pins' own position property is served by the pins themselves.
constexpr KSPROPERTY_ITEM PinAudioItems[] = {
    {KSPROPERTY_AUDIO_POSITION, WavePin::GetPosition, sizeof(KSPROPERTY), 16, WavePin::SetPosition},
};
constexpr KSPROPERTY_SET PinPropertySets[] = {{&KSPROPSETID_Audio, 1, PinAudioItems}};
// The numbers of sets and items in these tables are written by hand and must follow the arrays
// they describe.
constexpr KSAUTOMATION_TABLE PinAutomation{1, sizeof(KSPROPERTY_ITEM), PinPropertySets, 0, 0, nullptr};

constexpr KSPROPERTY_ITEM GeneralItems[] = {
    {KSPROPERTY_GENERAL_COMPONENTID, GetComponentId, sizeof(KSPROPERTY), sizeof(KSCOMPONENTID), nullptr},
};
// The get handler is null: a format can be proposed to a pin through this property, but not read
// back.
constexpr KSPROPERTY_ITEM PinItems[] = {
    {KSPROPERTY_PIN_PROPOSEDATAFORMAT, nullptr, sizeof(KSP_PIN), ProposedFormatMinimum, ProposeDataFormat},
};
constexpr KSPROPERTY_SET FilterPropertySets[] = {
    {&KSPROPSETID_General, 1, GeneralItems},
    {&KSPROPSETID_Pin, 1, PinItems},
};
constexpr KSEVENT_ITEM PinCapsItems[] = {{KSEVENT_PINCAPS_FORMATCHANGE, sizeof(KSEVENTDATA), 0, nullptr}};
constexpr KSEVENT_SET FilterEventSets[] = {{&KSEVENTSETID_PinCapsChange, 1, PinCapsItems}};

constexpr KSFILTER_DISPATCH FilterDispatch{StreamFilter::CreateAudioFilter, StreamFilter::CloseAudioFilter};

// The wave pins' dispatch: the format checks here; creation, state and
// processing belong to the wave pins.
constexpr KSPIN_DISPATCH CapturePinDispatch{WavePin::Create,  WavePin::Close, CheckDataFormatCapture,
                                            WavePin::Process, WavePin::Reset, WavePin::SetDeviceState};
// Differs from the capture dispatch just in the format check.
constexpr KSPIN_DISPATCH RenderPinDispatch{WavePin::Create,  WavePin::Close, CheckDataFormatRender,
                                           WavePin::Process, WavePin::Reset, WavePin::SetDeviceState};

constexpr GUID CaptureCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_CAPTURE};
constexpr GUID RenderCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER};
constexpr KSNODE_DESCRIPTOR CaptureNodes[] = {{nullptr, &KSNODETYPE_ADC, nullptr}};
constexpr KSNODE_DESCRIPTOR RenderLineNodes[] = {{nullptr, &KSNODETYPE_DAC, nullptr}};
constexpr KSNODE_DESCRIPTOR RenderSpdifNodes[] = {{nullptr, &KSNODETYPE_DAC, nullptr},
                                                  {nullptr, &KSNODETYPE_SPDIF_INTERFACE, nullptr}};
// A connection reads as source node, source pin, target node, target pin, with KSFILTER_NODE
// standing for the filter itself. Here audio enters at filter pin 1, passes through node 0 from
// its pin 1 to its pin 0, and leaves at filter pin 0. The filter pin numbers must agree with the
// layout made by BuildPinDescriptors.
constexpr KSTOPOLOGY_CONNECTION CaptureConnections[] = {{KSFILTER_NODE, 1, 0, 1}, {0, 0, KSFILTER_NODE, 0}};
constexpr KSTOPOLOGY_CONNECTION RenderLineConnections[] = {{KSFILTER_NODE, 0, 0, 1}, {0, 0, KSFILTER_NODE, 1}};
// Two parallel paths end at the bridge, filter pin 2: pin 0 runs through the DAC node and pin 1
// through the S/PDIF node.
constexpr KSTOPOLOGY_CONNECTION RenderSpdifConnections[] = {
    {KSFILTER_NODE, 0, 0, 1}, {0, 0, KSFILTER_NODE, 2}, {KSFILTER_NODE, 1, 1, 1}, {1, 0, KSFILTER_NODE, 2}};

// In each pair the subformat comes first and the specifier second; BuildRangeSet relies on that
// order and makes one range per pair.
const std::pair<const GUID*, const GUID*> PcmEntries[] = {
    {&KSDATAFORMAT_SUBTYPE_PCM, &KSDATAFORMAT_SPECIFIER_WAVEFORMATEX},
    {&KSDATAFORMAT_SUBTYPE_PCM, &KSDATAFORMAT_SPECIFIER_DSOUND},
};
const std::pair<const GUID*, const GUID*> NonPcmEntries[] = {
    {&KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL, &KSDATAFORMAT_SPECIFIER_WAVEFORMATEX},
    {&KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL, &KSDATAFORMAT_SPECIFIER_DSOUND},
    {&KSDATAFORMAT_SUBTYPE_IEC61937_WMA_PRO, &KSDATAFORMAT_SPECIFIER_WAVEFORMATEX},
    {&KSDATAFORMAT_SUBTYPE_IEC61937_WMA_PRO, &KSDATAFORMAT_SPECIFIER_DSOUND},
};

bool IsCaptureKind(EndpointKind kind) { return kind == CaptureLine || kind == CaptureSpdif; }

} // namespace

constexpr KSAUTOMATION_TABLE FilterAutomation{2, sizeof(KSPROPERTY_ITEM), FilterPropertySets,
                                              1, sizeof(KSEVENT_ITEM),    FilterEventSets};

// Only ChannelKind 1 selects an S/PDIF kind; other values are treated as line. The result decides
// the pin count, the topology and the data ranges, so the builders all derive it from the same
// description.
EndpointKind GetEndpointKind(const EndpointDescription& description)
{
    if (description.ChannelKind == 1)
        return description.IsCapture ? CaptureSpdif : RenderSpdif;
    return description.IsCapture ? CaptureLine : RenderLine;
}

std::u16string BuildReferenceString(const WCHAR* name)
{
    std::u16string reference;
    for (size_t i = 0; i < EndpointNameUnits - 1 && name[i] != 0; ++i) {
        char16_t unit = name[i];
        if (unit >= u'a' && unit <= u'z')
            unit = static_cast<char16_t>(unit - u'a' + u'A');
        else if (unit == 0x00A0)
            unit = u'_';
        if ((unit >= u'A' && unit <= u'Z') || (unit >= u'0' && unit <= u'9') || unit == u'_')
            reference.push_back(unit);
    }
    return reference;
}

// Writes the proxy class and the friendly name under the interface's registry key. The name is
// written only if the class was, and the first failure is the status returned; the key is closed
// in both cases.
NTSTATUS SetDeviceInterfaceValues(PKSFILTERFACTORY factory, const WCHAR* name)
{
    // Zero-filled and filled to at most one unit less than its size, so the copy stays terminated
    // even when the source uses its full length.
    WCHAR friendly[EndpointNameUnits] = {};
    for (size_t i = 0; i < EndpointNameUnits - 1 && name[i] != 0; ++i)
        friendly[i] = name[i];
    PUNICODE_STRING link = KsFilterFactoryGetSymbolicLink(factory);
    HANDLE key = nullptr;
    NTSTATUS status = IoOpenDeviceInterfaceRegistryKey(link, KEY_WRITE, &key);
    if (!NT_SUCCESS(status))
        return status;
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, u"CLSID");
    std::u16string clsid = KsProxyClsid;
    status = ZwSetValueKey(key, &valueName, 0, REG_SZ, clsid.data(), static_cast<ULONG>((clsid.size() + 1) * sizeof(WCHAR)));
    if (NT_SUCCESS(status)) {
        RtlInitUnicodeString(&valueName, u"FriendlyName");
        const size_t units = std::char_traits<char16_t>::length(friendly);
        status = ZwSetValueKey(key, &valueName, 0, REG_SZ, friendly, static_cast<ULONG>((units + 1) * sizeof(WCHAR)));
    }
    ZwClose(key);
    return status;
}

// Copies the name GUID into the object and points the description at that copy. The caller's
// pointer leads into a channel set, whereas the bridge pin keeps using this address for as long as
// the factory exists.
AudioFilterFactory::AudioFilterFactory(const EndpointDescription& description) : Description(description)
{
    if (description.NameId != nullptr)
        NameIdValue = *description.NameId;
    Description.NameId = &NameIdValue;
    Description.Enabled = description.Enabled;
}

// Also runs on objects whose construction stopped halfway, so each block is checked before it is
// freed.
AudioFilterFactory::~AudioFilterFactory()
{
    if (Descriptor != nullptr)
        ExFreePoolWithTag(Descriptor, DescriptorTag);
    if (Pins != nullptr)
        ExFreePoolWithTag(Pins, DescriptorTag);
    FreeRangeSet(CaptureRanges);
    FreeRangeSet(RenderRanges);
    FreeRangeSet(NonPcmRanges);
}

// Called by KS when the factory's bag is emptied; this is how an object that reached the bag is
// deleted.
void AudioFilterFactory::FreeFromBag(PVOID object)
{
    delete static_cast<AudioFilterFactory*>(object);
}

// Maps a KS factory back to its object. The reference GUID is compared first, because Context can
// be read as an AudioFilterFactory only for factories built here. The result may still be null, if
// the object was not attached to the factory.
AudioFilterFactory* AudioFilterFactory::FromFactory(PKSFILTERFACTORY factory)
{
    if (factory == nullptr || factory->FilterDescriptor == nullptr || factory->FilterDescriptor->ReferenceGuid == nullptr ||
        *factory->FilterDescriptor->ReferenceGuid != AudioFilterReferenceGuid)
        return nullptr;
    return static_cast<AudioFilterFactory*>(factory->Context);
}

// Returns null for a group without channels or when setup fails. A null result does not always
// mean that nothing remains: if switching the interfaces fails after the bag took the object, the
// object stays there with Enabled false, and CreateOrEnableFactory can find and retry it later.
AudioFilterFactory* AudioFilterFactory::Create(DeviceContext& context, const EndpointDescription& description)
{
    if (description.ChannelCount == 0)
        return nullptr;
    auto* object = new AudioFilterFactory(description);
    if (object == nullptr)
        return nullptr;
    object->Enabled = false;
    if (FAILED(object->Initialize(context))) {
        // Once the factory exists its bag owns the object.
        if (object->Factory == nullptr || object->Factory->Context != object)
            delete object;
        return nullptr;
    }
    return object;
}

// The order matters. The descriptor must be complete before KS receives it, and the registry
// values are written before the interfaces are switched on, so a client reacting to a new
// interface finds its name in place.
HRESULT AudioFilterFactory::Initialize(DeviceContext& context)
{
    if (FAILED(BuildFilterDescriptor()))
        return E_FAIL;
    const std::u16string reference = BuildReferenceString(Description.Name);
    PKSDEVICE device = context.GetDevice();
    if (!NT_SUCCESS(KsCreateFilterFactory(device->FunctionalDeviceObject, Descriptor, reference.c_str(), nullptr,
                                          KSCREATE_ITEM_FREEONSTOP, nullptr, nullptr, &Factory))) {
        Factory = nullptr;
        return E_FAIL;
    }
    // The status is not used, so an endpoint whose registry values could not be written is still
    // published.
    SetDeviceInterfaceValues(Factory, Description.Name);
    const NTSTATUS state = KsFilterFactorySetDeviceClassesState(Factory, Description.Enabled);
    // The bag may be changed only while the device is held. When called through
    // CreateOrEnableFactory the device is already held, so this acquisition is nested and needs
    // its own release.
    KsAcquireDevice(device);
    // Context is set only once the bag has accepted the object. Context equal to this therefore
    // means that the bag owns it, which is the test Create uses before deleting.
    if (NT_SUCCESS(KsAddItemToObjectBag(Factory->Bag, this, FreeFromBag)))
        Factory->Context = this;
    KsReleaseDevice(device);
    if (Factory->Context != this)
        return E_FAIL;
    // A factory whose interfaces are on counts as enabled, so that a later
    // group of the same refresh does not take it over.
    Enabled = NT_SUCCESS(state) && Description.Enabled;
    // A description that is not enabled still succeeds here; its factory exists with the
    // interfaces off and Enabled false.
    return NT_SUCCESS(state) ? S_OK : E_FAIL;
}

// Works once per object; a second call is refused before it can overwrite the existing blocks.
// Pins are built first because the descriptor takes their address and count. After a failure the
// blocks already allocated stay in the object for the destructor.
HRESULT AudioFilterFactory::BuildFilterDescriptor()
{
    if (Descriptor != nullptr)
        return E_FAIL;
    if (FAILED(BuildPinDescriptors()))
        return E_FAIL;
    Descriptor = static_cast<KSFILTER_DESCRIPTOR*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(KSFILTER_DESCRIPTOR), DescriptorTag));
    if (Descriptor == nullptr)
        return E_FAIL;
    std::memset(Descriptor, 0, sizeof(KSFILTER_DESCRIPTOR));
    const EndpointKind kind = GetEndpointKind(Description);
    Descriptor->Dispatch = &FilterDispatch;
    Descriptor->AutomationTable = &FilterAutomation;
    Descriptor->Version = KSFILTER_DESCRIPTOR_VERSION;
    Descriptor->Flags = 0;
    Descriptor->ReferenceGuid = &AudioFilterReferenceGuid;
    Descriptor->PinDescriptorsCount = static_cast<ULONG>(PinCount);
    Descriptor->PinDescriptorSize = sizeof(KSPIN_DESCRIPTOR_EX);
    Descriptor->PinDescriptors = Pins;
    Descriptor->CategoriesCount = 2;
    Descriptor->Categories = IsCaptureKind(kind) ? CaptureCategories : RenderCategories;
    Descriptor->NodeDescriptorSize = sizeof(KSNODE_DESCRIPTOR);
    // S/PDIF render is the only kind with two nodes, one for each wave pin, and so needs four
    // connections instead of two.
    if (kind == RenderSpdif) {
        Descriptor->NodeDescriptorsCount = 2;
        Descriptor->NodeDescriptors = RenderSpdifNodes;
        Descriptor->ConnectionsCount = 4;
        Descriptor->Connections = RenderSpdifConnections;
    } else {
        Descriptor->NodeDescriptorsCount = 1;
        Descriptor->NodeDescriptors = IsCaptureKind(kind) ? CaptureNodes : RenderLineNodes;
        Descriptor->ConnectionsCount = 2;
        Descriptor->Connections = IsCaptureKind(kind) ? CaptureConnections : RenderLineConnections;
    }
    Descriptor->ComponentId = &AudioComponentId;
    return S_OK;
}

// Lays out the pins by kind. Capture and line render have the wave pin at 0 and the bridge at 1;
// S/PDIF render has PCM at 0, non-PCM at 1 and the bridge at 2. The connection tables above use
// these same numbers.
HRESULT AudioFilterFactory::BuildPinDescriptors()
{
    const EndpointKind kind = GetEndpointKind(Description);
    PinCount = kind == RenderSpdif ? 3 : 2;
    Pins = static_cast<KSPIN_DESCRIPTOR_EX*>(
        ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(KSPIN_DESCRIPTOR_EX) * PinCount, DescriptorTag));
    if (Pins == nullptr)
        return E_FAIL;
    // Fields not set below stay zero, which leaves the bridge pin without dispatch, automation or
    // possible instances.
    std::memset(Pins, 0, sizeof(KSPIN_DESCRIPTOR_EX) * PinCount);
    // The ranges must exist before the loop, since the wave pins store their count and the address
    // of their pointer array.
    if (FAILED(BuildDataRanges()))
        return E_FAIL;

    const bool capture = IsCaptureKind(kind);
    const ULONG bridge = kind == RenderSpdif ? 2 : 1;
    for (ULONG p = 0; p < PinCount; ++p) {
        KSPIN_DESCRIPTOR_EX& pin = Pins[p];
        KSPIN_DESCRIPTOR& core = pin.PinDescriptor;
        core.MediumsCount = 1;
        core.Mediums = &StandardMedium;
        if (p == bridge) {
            core.InterfacesCount = 1;
            core.Interfaces = StreamingInterfaces;
            core.DataRangesCount = 1;
            core.DataRanges = BridgeRanges;
            // The bridge faces the hardware, so its flow is the reverse of the wave pin's: on a
            // capture filter data comes in here and goes out to the client on pin 0.
            core.DataFlow = capture ? KSPIN_DATAFLOW_IN : KSPIN_DATAFLOW_OUT;
            core.Communication = KSPIN_COMMUNICATION_NONE;
            // Older systems get a fixed name and category per direction. From 0x06000000 on, the
            // name is the endpoint's own GUID, and the category depends on the group: a
            // multichannel render group is a speaker even when its channels are S/PDIF, because
            // that test comes first.
            if (Description.OsVersion < 0x06000000) {
                core.Category = capture ? &KSNODETYPE_LINE_CONNECTOR : &KSNODETYPE_SPEAKER;
                core.Name = capture ? &LegacyCaptureBridgeName : &LegacyRenderBridgeName;
            } else {
                core.Category = capture                        ? &KSNODETYPE_LINE_CONNECTOR
                                : Description.IsMultichannel   ? &KSNODETYPE_SPEAKER
                                : Description.ChannelKind == 1 ? &KSNODETYPE_SPDIF_INTERFACE
                                                               : &KSNODETYPE_LINE_CONNECTOR;
                core.Name = Description.NameId;
            }
            continue;
        }
        // Pin 1 gets here as a wave pin only for S/PDIF render; for the other kinds it is the
        // bridge and was handled above.
        const RangeSet& ranges = capture ? CaptureRanges : (p == 1 ? NonPcmRanges : RenderRanges);
        pin.Dispatch = capture ? &CapturePinDispatch : &RenderPinDispatch;
        pin.AutomationTable = &PinAutomation;
        core.InterfacesCount = 2;
        core.Interfaces = StreamingInterfaces;
        core.DataRangesCount = static_cast<ULONG>(ranges.Count);
        core.DataRanges = ranges.Pointers;
        core.DataFlow = capture ? KSPIN_DATAFLOW_OUT : KSPIN_DATAFLOW_IN;
        core.Communication = KSPIN_COMMUNICATION_SINK;
        core.Category = &KSCATEGORY_AUDIO;
        // Capture pins add a flag that keeps KS from starting processing merely because a client
        // has queued a buffer.
        pin.Flags = KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING | KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY |
                    (capture ? KSPIN_FLAG_DO_NOT_INITIATE_PROCESSING : 0);
        // One client at a time can hold a wave pin open.
        pin.InstancesPossible = 1;
        pin.InstancesNecessary = 0;
        pin.AllocatorFraming = &StreamingFraming;
        pin.IntersectHandler = capture ? IntersectFormatCapture : IntersectFormatRender;
    }
    return S_OK;
}

// Fills two parallel arrays, the ranges and the pointers to them that a pin descriptor needs. The
// set must be empty on entry, since its pointers are overwritten. For a stereo group at 44100 to
// 48000 Hz with PCM entries, it makes two ranges of up to 2 channels and 16 to 32 bits that differ
// only in specifier.
HRESULT AudioFilterFactory::BuildRangeSet(RangeSet& set, std::span<const std::pair<const GUID*, const GUID*>> entries,
                                          ULONG minBits, ULONG maxBits)
{
    set.Ranges = static_cast<KSDATARANGE_AUDIO*>(
        ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(KSDATARANGE_AUDIO) * entries.size(), ObjectTag));
    set.Pointers = static_cast<PKSDATARANGE*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(PKSDATARANGE) * entries.size(), ObjectTag));
    // One of the two allocations may have succeeded; FreeRangeSet releases whichever did and
    // leaves the set empty.
    if (set.Ranges == nullptr || set.Pointers == nullptr) {
        FreeRangeSet(set);
        return E_FAIL;
    }
    set.Count = entries.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        KSDATARANGE_AUDIO& range = set.Ranges[i];
        std::memset(&range, 0, sizeof range);
        // The size covers the whole audio range, not just the KSDATARANGE header at its start.
        range.DataRange.FormatSize = sizeof(KSDATARANGE_AUDIO);
        range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
        range.DataRange.SubFormat = *entries[i].first;
        range.DataRange.Specifier = *entries[i].second;
        range.MaximumChannels = Description.ChannelCount;
        range.MinimumBitsPerSample = minBits;
        range.MaximumBitsPerSample = maxBits;
        range.MinimumSampleFrequency = Description.MinRate;
        range.MaximumSampleFrequency = Description.MaxRate;
        set.Pointers[i] = &range.DataRange;
    }
    return S_OK;
}

void AudioFilterFactory::FreeRangeSet(RangeSet& set)
{
    if (set.Ranges != nullptr)
        ExFreePoolWithTag(set.Ranges, ObjectTag);
    if (set.Pointers != nullptr)
        ExFreePoolWithTag(set.Pointers, ObjectTag);
    // Clearing the set brings Count back to zero, so later loops skip it and a repeated call frees
    // nothing.
    set = {};
}

// Capture fills one set and line render one; S/PDIF render adds the non-PCM set, fixed at 16 bits.
// Sets the kind does not use keep a count of zero.
HRESULT AudioFilterFactory::BuildDataRanges()
{
    const EndpointKind kind = GetEndpointKind(Description);
    if (IsCaptureKind(kind))
        return BuildRangeSet(CaptureRanges, PcmEntries, 16, 32);
    if (FAILED(BuildRangeSet(RenderRanges, PcmEntries, 16, 32)))
        return E_FAIL;
    if (kind == RenderSpdif && FAILED(BuildRangeSet(NonPcmRanges, NonPcmEntries, 16, 16)))
        return E_FAIL;
    return S_OK;
}

// Changes the ranges in place. The pin descriptors point at these same structures, so they need no
// rebuilding, and sets that were not built are skipped through their zero count.
void AudioFilterFactory::SetRateRange(ULONG minRate, ULONG maxRate)
{
    Description.MinRate = minRate;
    Description.MaxRate = maxRate;
    for (RangeSet* set : {&CaptureRanges, &RenderRanges, &NonPcmRanges})
        for (ULONGLONG i = 0; i < set->Count; ++i) {
            set->Ranges[i].MinimumSampleFrequency = minRate;
            set->Ranges[i].MaximumSampleFrequency = maxRate;
        }
}

void AudioFilterFactory::SetMaxChannels(ULONG count)
{
    Description.ChannelCount = count;
    for (RangeSet* set : {&CaptureRanges, &RenderRanges, &NonPcmRanges})
        for (ULONGLONG i = 0; i < set->Count; ++i)
            set->Ranges[i].MaximumChannels = count;
}

// Compares what identifies an endpoint: name, kind, direction and name GUID. First channel,
// channel count and rates are left out because CreateOrEnableFactory updates them on reuse, so an
// endpoint that returns with other rates still matches its old factory.
bool AudioFilterFactory::IsSameEndpoint(const EndpointDescription& other) const
{
    for (size_t i = 0; i < EndpointNameUnits; ++i) {
        if (Description.Name[i] != other.Name[i])
            return false;
        // Both names end here, so what follows the terminator does not count.
        if (Description.Name[i] == 0)
            break;
    }
    if (Description.ChannelKind != other.ChannelKind || Description.IsMultichannel != other.IsMultichannel ||
        Description.IsCapture != other.IsCapture || Description.IsSpdifRender != other.IsSpdifRender)
        return false;
    if (Description.NameId == nullptr || other.NameId == nullptr)
        return Description.NameId == other.NameId;
    // Compared by value, since this object points at its own copy of the GUID and the other
    // description at someone else's.
    return std::memcmp(Description.NameId, other.NameId, sizeof(GUID)) == 0;
}

// Holds the device from the search to the end of the update, so the list of child factories cannot
// change in between. Only disabled factories are candidates; one that is already on serves another
// group.
void CreateOrEnableFactory(DeviceContext& context, const EndpointDescription& description)
{
    PKSDEVICE device = context.GetDevice();
    KsAcquireDevice(device);
    AudioFilterFactory* reused = nullptr;
    for (PVOID child = KsGetFirstChild(device); child != nullptr && reused == nullptr; child = KsGetNextSibling(child)) {
        AudioFilterFactory* candidate = AudioFilterFactory::FromFactory(static_cast<PKSFILTERFACTORY>(child));
        if (candidate != nullptr && !candidate->Enabled && candidate->IsSameEndpoint(description))
            reused = candidate;
    }
    if (reused != nullptr) {
        // The new limits are stored before the interfaces go on, so a client that opens the
        // endpoint at once sees the current rates and channel count. If switching on fails,
        // Enabled stays false and the factory remains available for reuse.
        reused->Description.FirstChannel = description.FirstChannel;
        reused->SetRateRange(description.MinRate, description.MaxRate);
        reused->SetMaxChannels(description.ChannelCount);
        if (NT_SUCCESS(KsFilterFactorySetDeviceClassesState(reused->Factory, TRUE)))
            reused->Enabled = true;
    } else {
        AudioFilterFactory::Create(context, description);
    }
    KsReleaseDevice(device);
}

// Publishes one endpoint for each group of a channel set. The description is working storage
// reused from group to group: the caller must already have set the fields not assigned here, such
// as the rates, OsVersion and Enabled.
void AddEndpointFilters(DeviceContext& context, EndpointDescription& description, const ChannelSet& channels,
                        bool render)
{
    // The stated group count is limited by the three arrays read in the loop, so a shorter array
    // reduces the number of groups instead of being read past its end.
    const size_t groups = std::min<size_t>({static_cast<size_t>(channels.GroupCount), channels.Groups.size(),
                                            channels.GroupNames.size(), channels.GroupNameIds.size()});
    for (size_t i = 0; i < groups; ++i) {
        description.FirstChannel = channels.Groups[i].FirstChannel;
        description.ChannelCount = channels.Groups[i].ChannelCount;
        // This pointer leads into the channel set and is replaced for the next group; a new
        // factory keeps its own copy of the GUID.
        description.NameId = &channels.GroupNameIds[i];
        description.IsMultichannel =
            render && channels.GroupNameIds[i] == ChannelGroupNames[GROUP_NAME_MULTICHANNEL].Id ? 1 : 0;
        // The first channel's type decides; an unknown type keeps the previous group's kind.
        if (description.FirstChannel < channels.Types.size()) {
            // For the group {2, 2} this reads the type of channel 2, and channel 3 is not
            // consulted.
            const ULONG type = channels.Types[description.FirstChannel];
            if (type == ChannelTypeLine)
                description.ChannelKind = 0;
            else if (type == ChannelTypeSpdif || type == ChannelTypeSpdifOut)
                description.ChannelKind = 1;
        }
        std::memset(description.Name, 0, sizeof description.Name);
        // The name and its direction letter, cut to 27 units as a bounded print would cut it.
        const std::u16string name = channels.GroupNames[i] + (render ? u'O' : u'I');
        std::copy_n(name.begin(), std::min(name.size(), EndpointNameUnits - 1), description.Name);
        description.IsCapture = render ? 0 : 1;
        // Uses the kind settled above, including one carried over from the previous group.
        description.IsSpdifRender = render && description.ChannelKind == 1 ? 1 : 0;
        CreateOrEnableFactory(context, description);
    }
}
