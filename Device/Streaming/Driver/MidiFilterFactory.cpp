/*
 * Publishes the device's MIDI ports as kernel streaming filters and answers the synthesizer
 * property requests made to them. Static tables describe three filter shapes (capture only, render
 * only, paired), and the port manager's layout decides which filters to create. PlanMidiFilters
 * matches ports by group number. Create then builds one object per plan, and Initialize registers
 * its filter factory, publishes the interface and hands the object to the factory's bag. From then
 * on the factory owns the object, and its Context leads back to it. The property handlers at the
 * end are reached through the automation tables and need only the request and the filter's
 * Context.
 */
#include "Device/Streaming/Driver/MidiFilterFactory.h"

#include <algorithm>
#include <cstring>

#include "Device/Streaming/Driver/AudioFilterFactory.h"
#include "Device/Streaming/Driver/AudioFormatRules.h"
#include "Device/Streaming/Driver/DeviceContext.h"
#include "Device/Streaming/Driver/MidiPin.h"
#include "Device/Streaming/Driver/StreamFilter.h"
#include "Device/Streaming/Midi/MidiPortManager.h"
#include "Device/Streaming/Utilities/PerfCounter.h"
#include "Platform/KS/KsAudio.h"

namespace {

constexpr ULONG ContextTag = PoolTag("PcNw");
constexpr NTSTATUS StatusInvalidParameter1 = static_cast<NTSTATUS>(0xC00000EFu);
// The severity bits of 0x106 are zero, so NT_SUCCESS holds for it and the reply data still counts
// as valid.
constexpr NTSTATUS StatusNotAllAssigned = 0x106;
// Limits how many units of the port name are examined, not how many are kept. With the suffix
// letter a reference string has at most 27 units.
constexpr size_t ReferenceUnits = 26;

// Pin names of the streaming pins.
constexpr GUID RenderMidiPinName{0x185FEDF8, 0x9905, 0x11D1, {0x95, 0xA9, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3}};
constexpr GUID RenderDirectMusicPinName{0xA4DF0EB5, 0xBAC9, 0x11D2, {0xB7, 0xA8, 0x00, 0x60, 0x08, 0x33, 0x16, 0xC1}};
constexpr GUID CapturePinName{0xB2EC0A7D, 0xBAC9, 0x11D2, {0xB7, 0xA8, 0x00, 0x60, 0x08, 0x33, 0x16, 0xC1}};
// The synthesizers a capabilities request describes: node 0 the output, any other the input.
constexpr GUID SynthOutGuid{0xD3F0CE1C, 0xFFFC, 0x11D1, {0x81, 0xB0, 0x00, 0x60, 0x08, 0x33, 0x16, 0xC1}};
constexpr GUID SynthInGuid{0xD3F0CE1D, 0xFFFC, 0x11D1, {0x81, 0xB0, 0x00, 0x60, 0x08, 0x33, 0x16, 0xC1}};

// Each entry gives the get handler, the smallest request, the smallest data buffer and the set
// handler. The kernel streaming layer enforces the two sizes before it calls a handler, which is
// why the handlers copy to and from these buffers without checking lengths. Raise the sizes here
// if a handler starts to read or write more.
constexpr KSPROPERTY_ITEM NodeItems[] = {
    {KSPROPERTY_SYNTH_CAPS, GetSynthCaps, sizeof(KSNODEPROPERTY), sizeof(SYNTHCAPS), nullptr},
    {KSPROPERTY_SYNTH_PORTPARAMETERS, GetSynthPortParameters, sizeof(KSNODEPROPERTY) + sizeof(SYNTH_PORTPARAMS),
     sizeof(SYNTH_PORTPARAMS), nullptr},
    {KSPROPERTY_SYNTH_CHANNELGROUPS, SynthChannelGroups, sizeof(KSNODEPROPERTY), sizeof(ULONG), SynthChannelGroups},
    {KSPROPERTY_SYNTH_LATENCYCLOCK, GetSynthLatencyClock, sizeof(KSNODEPROPERTY), sizeof(LONGLONG), nullptr},
};
// The count is written by hand and must follow NodeItems: an entry added there without raising the
// 4 would not be found.
constexpr KSPROPERTY_SET NodeSets[] = {{&KSPROPSETID_Synth, 4, NodeItems}};
constexpr KSAUTOMATION_TABLE NodeAutomation{1, sizeof(KSPROPERTY_ITEM), NodeSets, 0, 0, nullptr};

constexpr KSPROPERTY_ITEM ClockItems[] = {
    {KSPROPERTY_SYNTH_MASTERCLOCK, GetSynthMasterClock, 32, sizeof(LONGLONG), SetSynthMasterClock},
};
// The clock set hangs on the filter itself, while the other synthesizer properties hang on its
// nodes.
constexpr KSPROPERTY_SET FilterSets[] = {{&KSPROPSETID_SynthClock, 1, ClockItems}};
constexpr KSAUTOMATION_TABLE FilterAutomation{1, sizeof(KSPROPERTY_ITEM), FilterSets, 0, 0, nullptr};

constexpr KSFILTER_DISPATCH FilterDispatch{StreamFilter::CreateMidiFilter, StreamFilter::CloseMidiFilter};
constexpr KSPIN_DISPATCH StreamingPinDispatch{MidiPin::Create,  MidiPin::Close, CheckMusicFormat,
                                              MidiPin::Process, nullptr,        MidiPin::SetDeviceState};

constexpr KSPIN_INTERFACE StandardInterface{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
constexpr KSPIN_MEDIUM StandardMedium{KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0};

// The size field covers the whole KSDATARANGE_MUSIC, not just the leading KSDATARANGE, so that a
// reader holding only the base pointer knows the music fields follow.
KSDATARANGE_MUSIC MusicRange(const GUID& subFormat)
{
    return {{sizeof(KSDATARANGE_MUSIC), 0, 0, 0, KSDATAFORMAT_TYPE_MUSIC, subFormat, KSDATAFORMAT_SPECIFIER_NONE},
            KSMUSIC_TECHNOLOGY_PORT,
            0,
            0,
            0xFFFF};
}
// Not const because PKSDATARANGE, the element type of the range arrays below, points to mutable
// data. The arrays keep addresses, so these objects must live as long as the driver's descriptors.
KSDATARANGE_MUSIC MidiRange = MusicRange(KSDATAFORMAT_SUBTYPE_MIDI);
KSDATARANGE_MUSIC DirectMusicRange = MusicRange(KSDATAFORMAT_SUBTYPE_DIRECTMUSIC);
KSDATARANGE BridgeRange{sizeof(KSDATARANGE), 0, 0, 0, KSDATAFORMAT_TYPE_MUSIC, KSDATAFORMAT_SUBTYPE_MIDI_BUS,
                        KSDATAFORMAT_SPECIFIER_NONE};
const PKSDATARANGE MidiRanges[] = {&MidiRange.DataRange};
const PKSDATARANGE DirectMusicRanges[] = {&DirectMusicRange.DataRange};
const PKSDATARANGE CaptureRanges[] = {&MidiRange.DataRange, &DirectMusicRange.DataRange};
const PKSDATARANGE BridgeRanges[] = {&BridgeRange};

// With dispatch-level processing MidiPin::Process can run at DISPATCH_LEVEL, so it must not wait
// or touch pageable memory. The second flag holds processing back until the pin is in the run
// state.
constexpr ULONG StreamingFlags = KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING | KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY;

// A render pin asks for two frames of exactly 8192 bytes, a capture pin for
// frames of exactly 4096 bytes, as many as the client likes.
constexpr KSALLOCATOR_FRAMING_EX RenderFraming = StreamingAllocatorFraming(2, 8192, 8192);
constexpr KSALLOCATOR_FRAMING_EX CaptureFraming = StreamingAllocatorFraming(0, 4096, 4096);

// A pin a client can open, with up to 4 instances and none required. The data flow also picks the
// allocator framing: IN is a render pin and gets RenderFraming, OUT gets CaptureFraming. Only
// pointers to the ranges and the name are stored, so both need static storage.
KSPIN_DESCRIPTOR_EX StreamingPin(const PKSDATARANGE* ranges, ULONG count, KSPIN_DATAFLOW flow, const GUID* name)
{
    return {&StreamingPinDispatch,
            nullptr,
            {1, &StandardInterface, 1, &StandardMedium, count, ranges, flow, KSPIN_COMMUNICATION_SINK, &KSCATEGORY_AUDIO,
             name, 0, 0},
            StreamingFlags,
            4,
            0,
            flow == KSPIN_DATAFLOW_IN ? &RenderFraming : &CaptureFraming,
            IntersectMusicFormat};
}
// The fixed end of the path on the device side. With no communication, no dispatch table and zero
// possible instances it cannot be opened and serves only as an end point for the topology
// connections.
KSPIN_DESCRIPTOR_EX BridgePin(KSPIN_DATAFLOW flow)
{
    return {nullptr,
            nullptr,
            {1, &StandardInterface, 1, &StandardMedium, 1, BridgeRanges, flow, KSPIN_COMMUNICATION_NONE,
             &KSCATEGORY_AUDIO, nullptr, 0, 0},
            0,
            0,
            0,
            nullptr,
            nullptr};
}

// The pin arrays below copy these descriptors by value, and initialisation within a file follows
// the order of definition. Keep the pins above the arrays, or the arrays could copy descriptors
// that are still zero.
const KSPIN_DESCRIPTOR_EX RenderMidiPin = StreamingPin(MidiRanges, 1, KSPIN_DATAFLOW_IN, &RenderMidiPinName);
const KSPIN_DESCRIPTOR_EX RenderDirectMusicPin =
    StreamingPin(DirectMusicRanges, 1, KSPIN_DATAFLOW_IN, &RenderDirectMusicPinName);
const KSPIN_DESCRIPTOR_EX CaptureStreamingPin = StreamingPin(CaptureRanges, 2, KSPIN_DATAFLOW_OUT, &CapturePinName);

// Render-side pins first; the capture side follows (kind 2) or stands alone (kind 0).
const KSPIN_DESCRIPTOR_EX CaptureOnlyPins[] = {BridgePin(KSPIN_DATAFLOW_IN), CaptureStreamingPin};
const KSPIN_DESCRIPTOR_EX RenderOnlyPins[] = {RenderMidiPin, RenderDirectMusicPin, BridgePin(KSPIN_DATAFLOW_OUT)};
// Positions in these arrays are the pin numbers that the connection tables use, so reordering pins
// means renumbering the connections.
const KSPIN_DESCRIPTOR_EX PairedPins[] = {RenderMidiPin, RenderDirectMusicPin, BridgePin(KSPIN_DATAFLOW_OUT),
                                          BridgePin(KSPIN_DATAFLOW_IN), CaptureStreamingPin};

constexpr GUID CaptureCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_CAPTURE};
constexpr GUID RenderCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER};
constexpr GUID PairedCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_CAPTURE, KSCATEGORY_RENDER};

// Two entries serve all shapes. The single-direction filters pass a node count of 1 and expose
// just the first; the paired filter exposes both.
constexpr KSNODE_DESCRIPTOR SynthNodes[] = {{&NodeAutomation, &KSNODETYPE_SYNTHESIZER, nullptr},
                                            {&NodeAutomation, &KSNODETYPE_SYNTHESIZER, nullptr}};

// As a node number this stands for the filter itself, so the number after it is a filter pin
// rather than a node pin.
constexpr ULONG F = KSFILTER_NODE;
// Each entry reads from node, from pin, to node, to pin; a synthesizer node takes data in on pin 1
// and gives it out on pin 0. Here filter pin 0 (the bridge) feeds node 0, which feeds filter pin 1
// (the capture pin).
constexpr KSTOPOLOGY_CONNECTION CaptureOnlyConnections[] = {{F, 0, 0, 1}, {0, 0, F, 1}};
// The MIDI pin 0 runs straight to the bridge pin 2, while the DirectMusic pin 1 reaches the same
// bridge through node 0.
constexpr KSTOPOLOGY_CONNECTION RenderOnlyConnections[] = {{F, 0, F, 2}, {F, 1, 0, 1}, {0, 0, F, 2}};
// The first three entries repeat the render-only shape. The last two add the capture path: bridge
// pin 3 into node 1, and from there to capture pin 4.
constexpr KSTOPOLOGY_CONNECTION PairedConnections[] = {{F, 0, F, 2}, {F, 1, 0, 1}, {0, 0, F, 2}, {F, 3, 1, 1},
                                                       {1, 0, F, 4}};

// Every descriptor carries MidiFilterReferenceGuid, which FromFactory later uses to recognise
// these factories. The arrays passed in are stored as pointers and must be static.
KSFILTER_DESCRIPTOR Describe(const KSPIN_DESCRIPTOR_EX* pins, ULONG pinCount, const GUID* categories,
                             ULONG categoryCount, ULONG nodeCount, const KSTOPOLOGY_CONNECTION* connections,
                             ULONG connectionCount)
{
    return {&FilterDispatch, &FilterAutomation, KSFILTER_DESCRIPTOR_VERSION, 0, &MidiFilterReferenceGuid, pinCount,
            sizeof(KSPIN_DESCRIPTOR_EX), pins, categoryCount, categories, nodeCount, sizeof(KSNODE_DESCRIPTOR),
            SynthNodes, connectionCount, connections, &AudioComponentId};
}

// Indexed directly by MidiFilterKind in BuildMidiFilterDescriptor, so the order must match the
// enum's values: capture only 0, render only 1, paired 2.
const KSFILTER_DESCRIPTOR Descriptors[] = {
    Describe(CaptureOnlyPins, 2, CaptureCategories, 2, 1, CaptureOnlyConnections, 2),
    Describe(RenderOnlyPins, 3, RenderCategories, 2, 1, RenderOnlyConnections, 3),
    Describe(PairedPins, 5, PairedCategories, 3, 2, PairedConnections, 5),
};

// The node a node request names (the layer checked its size against the item's minimum).
void NodeOf(PKSIDENTIFIER request, ULONG& node)
{
    // A byte copy, so the request need not be aligned for KSNODEPROPERTY.
    std::memcpy(&node, reinterpret_cast<const uint8_t*>(request) + offsetof(KSNODEPROPERTY, NodeId), sizeof node);
}

// A filter whose Context is null counts as absent, and the property handlers then refuse the
// request.
bool HasMidiFilter(PIRP irp)
{
    PKSFILTER filter = KsGetFilterFromIrp(irp);
    return filter != nullptr && filter->Context != nullptr;
}

} // namespace

// Counter and frequency come from one call and are converted to 100 ns units. Both synthesizer
// clocks use this time base.
LONGLONG MidiNow100ns()
{
    LARGE_INTEGER frequency{};
    const LARGE_INTEGER counter = KeQueryPerformanceCounter(&frequency);
    return static_cast<LONGLONG>(PerfCounterTo100ns(frequency.QuadPart, counter.QuadPart));
}

const KSFILTER_DESCRIPTOR& BuildMidiFilterDescriptor(MidiFilterKind kind) { return Descriptors[kind]; }

// Reduces a port name to upper-case letters, digits and underscores, then marks the direction.
// "Port 1" as a render-only port gives "PORT1O": the letters are raised, the space is dropped and
// the O is added. The suffix keeps a capture-only and a render-only port of the same name apart; a
// paired filter gets none. An empty name yields the suffix alone.
std::u16string BuildMidiReferenceString(const std::u16string& name, MidiFilterKind kind)
{
    std::u16string reference;
    for (size_t i = 0; i < name.size() && i < ReferenceUnits && name[i] != 0; ++i) {
        char16_t unit = name[i];
        if (unit >= u'a' && unit <= u'z')
            unit = static_cast<char16_t>(unit - u'a' + u'A');
        else if (unit == 0x00A0)
            unit = u'_';
        // Tested after the mapping above, so raised letters and a no-break space turned into an
        // underscore pass, while anything else is dropped.
        if ((unit >= u'A' && unit <= u'Z') || (unit >= u'0' && unit <= u'9') || unit == u'_')
            reference.push_back(unit);
    }
    if (kind == MidiCaptureOnly)
        reference.push_back(u'I');
    else if (kind == MidiRenderOnly)
        reference.push_back(u'O');
    return reference;
}

// The bag holds an untyped pointer, so the cast back is needed for the destructor to run.
void MidiFilterFactory::FreeFromBag(PVOID object) { delete static_cast<MidiFilterFactory*>(object); }

// Context is untyped, so it is cast only after the descriptor's reference GUID shows that the
// factory is one of these. It is also null until Initialize has put the object in the bag; callers
// must expect nullptr.
MidiFilterFactory* MidiFilterFactory::FromFactory(PKSFILTERFACTORY factory)
{
    if (factory == nullptr || factory->FilterDescriptor == nullptr || factory->Context == nullptr ||
        factory->FilterDescriptor->ReferenceGuid == nullptr ||
        *factory->FilterDescriptor->ReferenceGuid != MidiFilterReferenceGuid)
        return nullptr;
    return static_cast<MidiFilterFactory*>(factory->Context);
}

// Accepts a pin or a filter. A pin is first taken to its parent filter, whose own parent is the
// factory.
MidiFilterFactory* MidiFilterFactory::FromObject(PVOID object)
{
    PVOID filter = object;
    if (filter != nullptr && static_cast<Platform::Ks::ObjectHeader*>(filter)->Type == Platform::Ks::ObjectType::Pin)
        filter = KsPinGetParentFilter(static_cast<PKSPIN>(object));
    return filter != nullptr ? FromFactory(static_cast<PKSFILTERFACTORY>(KsGetParent(filter))) : nullptr;
}

// Gives each render port with a group one filter, paired if a capture port shares the group, then
// adds capture-only filters for groups without a render port. With render groups {5, -1, 7} and
// capture groups {7, 9} the plans are render 0 alone, render 2 with capture 0, and capture 1
// alone. A negative group means no filter.
std::vector<MidiFilterPlan> PlanMidiFilters(const MidiStreamerConfiguration& layout)
{
    std::vector<MidiFilterPlan> plans;
    // A port counts only if it has both a group and a name, so the shorter list sets the limit.
    const size_t renders = std::min(layout.RenderGroupIDs.size(), layout.RenderPortNames.size());
    const size_t captures = std::min(layout.CaptureGroupIDs.size(), layout.CapturePortNames.size());
    for (size_t r = 0; r < renders; ++r) {
        const LONG group = layout.RenderGroupIDs[r];
        if (group < 0)
            continue;
        LONG partner = -1;
        // The first capture port of the group wins and ends the search.
        for (size_t c = 0; c < captures && partner < 0; ++c)
            if (layout.CaptureGroupIDs[c] == group)
                partner = static_cast<LONG>(c);
        plans.push_back({partner >= 0 ? MidiPaired : MidiRenderOnly, partner, static_cast<LONG>(r)});
    }
    for (size_t c = 0; c < captures; ++c) {
        const LONG group = layout.CaptureGroupIDs[c];
        if (group < 0)
            continue;
        bool paired = false;
        // Compares groups, not the partners chosen above: a second capture port in a group that
        // has a render port gets no plan at all.
        for (size_t r = 0; r < renders && !paired; ++r)
            paired = layout.RenderGroupIDs[r] == group;
        if (!paired)
            plans.push_back({MidiCaptureOnly, static_cast<LONG>(c), -1});
    }
    return plans;
}

void MidiFilterFactory::ReconcileMidiFilters(DeviceContext& context)
{
    MidiPortManager* ports = context.GetMidiPortManager();
    MidiStreamerConfiguration layout;
    if (ports == nullptr || FAILED(ports->GetLayout(layout)))
        return;
    // The result of Create is ignored, so one port that fails does not keep the others from
    // getting their filters.
    for (const MidiFilterPlan& plan : PlanMidiFilters(layout))
        Create(context, plan.Kind, plan.CapturePort, plan.RenderPort);
}

// On success the returned pointer belongs to the factory's bag, so the caller must not delete it.
MidiFilterFactory* MidiFilterFactory::Create(DeviceContext& context, MidiFilterKind kind, LONG capturePort,
                                             LONG renderPort)
{
    if (capturePort < 0 && renderPort < 0)
        return nullptr;
    auto* object = new MidiFilterFactory();
    if (object == nullptr)
        return nullptr;
    object->Kind = kind;
    object->CapturePort = capturePort;
    object->RenderPort = renderPort;
    if (FAILED(object->Initialize(context))) {
        // Once in the factory's bag the object goes with the factory.
        if (object->Factory == nullptr || object->Factory->Context != object)
            delete object;
        return nullptr;
    }
    return object;
}

// The order matters: the interface values are set before the interface is enabled, and Context is
// set only once the bag owns the object. A Context equal to this is therefore the sign of
// ownership that Create relies on. The check on Descriptor makes a second call fail.
HRESULT MidiFilterFactory::Initialize(DeviceContext& context)
{
    MidiStreamerConfiguration layout;
    MidiPortManager* ports = context.GetMidiPortManager();
    if (ports == nullptr || FAILED(ports->GetLayout(layout)) || Descriptor != nullptr)
        return E_FAIL;
    Descriptor = &BuildMidiFilterDescriptor(Kind);
    // The cast to size_t turns an index of -1 into a huge value, so this one comparison rejects
    // both missing and out-of-range ports. A paired filter takes its name from the render port.
    const bool named = Kind == MidiCaptureOnly ? size_t(CapturePort) < layout.CapturePortNames.size()
                                               : size_t(RenderPort) < layout.RenderPortNames.size();
    if (!named)
        return E_FAIL;
    const std::u16string name = Kind == MidiCaptureOnly ? layout.CapturePortNames[CapturePort]
                                                        : layout.RenderPortNames[RenderPort];
    const std::u16string reference = BuildMidiReferenceString(name, Kind);
    PKSDEVICE device = context.GetDevice();
    if (!NT_SUCCESS(KsCreateFilterFactory(device->FunctionalDeviceObject, Descriptor, reference.c_str(), nullptr,
                                          KSCREATE_ITEM_FREEONSTOP, nullptr, nullptr, &Factory))) {
        Factory = nullptr;
        return E_FAIL;
    }
    SetDeviceInterfaceValues(Factory, name.c_str());
    const NTSTATUS state = KsFilterFactorySetDeviceClassesState(Factory, TRUE);
    // The object bag may be changed only while the device is held.
    KsAcquireDevice(device);
    if (NT_SUCCESS(KsAddItemToObjectBag(Factory->Bag, this, FreeFromBag)))
        Factory->Context = this;
    KsReleaseDevice(device);
    if (Factory->Context != this)
        return E_FAIL;
    // A failure to enable is reported only here, after the bag has taken the object. Create then
    // returns nullptr without deleting it, and the object stays with its factory with Enabled
    // false.
    Enabled = NT_SUCCESS(state);
    return NT_SUCCESS(state) ? S_OK : E_FAIL;
}

NTSTATUS CreateMidiFilter(PKSFILTER filter, PIRP irp) { return StreamFilter::CreateMidiFilter(filter, irp); }
NTSTATUS CloseMidiFilter(PKSFILTER filter, PIRP irp) { return StreamFilter::CloseMidiFilter(filter, irp); }

NTSTATUS GetSynthCaps(PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    if (!HasMidiFilter(irp))
        return StatusInvalidParameter1;
    ULONG node = 0;
    NodeOf(request, node);
    SYNTHCAPS caps{};
    // The node number alone decides which synthesizer answers.
    caps.Guid = node == 0 ? SynthOutGuid : SynthInGuid;
    caps.Flags = SYNTH_PC_EXTERNAL;
    caps.MemorySize = 0;
    caps.MaxChannelGroups = 1;
    caps.MaxVoices = 0xFFFFFFFF;
    caps.MaxAudioChannels = 0xFFFFFFFF;
    caps.EffectFlags = 0;
    // The loop copies no terminator; the zeroed caps supplies it.
    const char16_t* description = node == 0 ? u"MIDI Out " : u"MIDI In ";
    for (size_t i = 0; description[i] != 0; ++i)
        caps.Description[i] = description[i];
    std::memcpy(data, &caps, sizeof caps);
    irp->IoStatus.Information = sizeof caps;
    return STATUS_SUCCESS;
}

// Negotiates port parameters, of which only the channel group count is supported, fixed at 1. A
// request for 4 groups gets 1 back with StatusNotAllAssigned; a request for 1 gets plain success.
NTSTATUS GetSynthPortParameters(PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    if (!HasMidiFilter(irp))
        return StatusInvalidParameter1;
    SYNTH_PORTPARAMS params{};
    // The wanted parameters follow the node property in the request; the answer goes to the
    // separate data buffer.
    std::memcpy(&params, reinterpret_cast<const uint8_t*>(request) + sizeof(KSNODEPROPERTY), sizeof params);
    NTSTATUS status = STATUS_SUCCESS;
    if ((params.ValidParams & SYNTH_PORTPARAMS_CHANNELGROUPS) != 0 && params.ChannelGroups != 1)
        status = StatusNotAllAssigned;
    // Clears the bits of every other parameter, so the caller sees that they were not applied. The
    // channel group bit survives only if the caller had set it.
    params.ValidParams &= SYNTH_PORTPARAMS_CHANNELGROUPS;
    params.ChannelGroups = 1;
    std::memcpy(data, &params, sizeof params);
    irp->IoStatus.Information = sizeof params;
    return status;
}

// Serves as both get and set handler. The caller's value is not read: a set succeeds, changes
// nothing and leaves 1 in the buffer.
NTSTATUS SynthChannelGroups(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    if (!HasMidiFilter(irp))
        return StatusInvalidParameter1;
    const ULONG groups = 1;
    std::memcpy(data, &groups, sizeof groups);
    irp->IoStatus.Information = sizeof groups;
    return STATUS_SUCCESS;
}

// Uses the same time base as GetSynthMasterClock, so a client can compare the two values directly.
NTSTATUS GetSynthLatencyClock(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    if (!HasMidiFilter(irp))
        return StatusInvalidParameter1;
    const LONGLONG time = MidiNow100ns() + 40000; // 4 ms ahead
    std::memcpy(data, &time, sizeof time);
    irp->IoStatus.Information = sizeof time;
    return STATUS_SUCCESS;
}

NTSTATUS GetSynthMasterClock(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    if (!HasMidiFilter(irp))
        return StatusInvalidParameter1;
    const LONGLONG time = MidiNow100ns();
    std::memcpy(data, &time, sizeof time);
    irp->IoStatus.Information = sizeof time;
    return STATUS_SUCCESS;
}

// The new time is accepted but dropped; the master clock goes on following the performance
// counter.
NTSTATUS SetSynthMasterClock(PIRP irp, PKSIDENTIFIER, PVOID)
{
    return HasMidiFilter(irp) ? STATUS_SUCCESS : StatusInvalidParameter1;
}

NTSTATUS IntersectMusicFormat(PVOID, PIRP, KSP_PIN*, PKSDATARANGE callerRange, PKSDATARANGE, ULONG bufferSize,
                              PVOID data, ULONG* dataSize)
{
    if (callerRange->Specifier != KSDATAFORMAT_SPECIFIER_NONE && callerRange->MajorFormat != KSDATAFORMAT_TYPE_MUSIC)
        return STATUS_INVALID_PARAMETER;
    // An empty buffer is a size query: the caller gets the needed size and calls again. A buffer
    // that is too short but not empty fails without a size.
    if (bufferSize == 0) {
        *dataSize = sizeof(KSDATAFORMAT);
        return STATUS_BUFFER_OVERFLOW;
    }
    if (bufferSize < sizeof(KSDATAFORMAT))
        return STATUS_BUFFER_TOO_SMALL;
    // KSDATARANGE and KSDATAFORMAT share one layout, so the head of the caller's range can be
    // returned as the format.
    std::memcpy(data, callerRange, sizeof(KSDATAFORMAT));
    *dataSize = sizeof(KSDATAFORMAT);
    return STATUS_SUCCESS;
}

// Judges the format the pin is being connected with and ignores the arguments. Just the subtype is
// compared, and it must be MIDI or DirectMusic.
NTSTATUS CheckMusicFormat(PKSPIN pin, PKSDATAFORMAT, PVOID, const KSDATARANGE*, const void*)
{
    const KSDATAFORMAT* format = pin->ConnectionFormat;
    if (format == nullptr ||
        (format->SubFormat != KSDATAFORMAT_SUBTYPE_MIDI && format->SubFormat != KSDATAFORMAT_SUBTYPE_DIRECTMUSIC))
        return STATUS_NO_MATCH;
    return STATUS_SUCCESS;
}
