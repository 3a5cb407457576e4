// The MIDI filters: one kernel-streaming filter factory per visible MIDI port
// pairing of the device (a render and a capture port with the same group
// identifier share one; a port without a partner gets its own), their filter
// and pin descriptors, the synthesizer nodes' properties and the music format
// decisions of their pins.
#pragma once

#include <string>
#include <vector>

#include "Device/Streaming/Configuration/StreamerConfiguration.h"
#include "Device/Streaming/Driver/ContextAllocation.h"

#include "Platform/KS/KsMusic.h"
#include "Platform/KS/KsObjects.h"

class DeviceContext;

// Identifies MIDI filter factories among the device's factories.
inline constexpr GUID MidiFilterReferenceGuid{0x456DC892, 0x44B5, 0x4220, {0x9C, 0x43, 0x87, 0x69, 0x7C, 0x5A, 0x09, 0x7C}};

enum MidiFilterKind : ULONG { MidiCaptureOnly = 0, MidiRenderOnly = 1, MidiPaired = 2 };

struct MidiFilterPlan {
    MidiFilterKind Kind;
    LONG CapturePort; // -1 for none
    LONG RenderPort;  // -1 for none
    bool operator==(const MidiFilterPlan&) const = default;
};

// The filters a MIDI layout gets: each visible render port, paired with the
// first capture port of its group; then each visible capture port whose
// group no render port has. Hidden ports (negative groups) get none.
std::vector<MidiFilterPlan> PlanMidiFilters(const MidiStreamerConfiguration& layout);

class MidiFilterFactory : public ContextAllocation<> {
public:
    // Creates the factories of the current MIDI layout (at every device start, after the audio filters).
    static void ReconcileMidiFilters(DeviceContext& context);
    // Null when both ports are -1 or anything could not be made.
    static MidiFilterFactory* Create(DeviceContext& context, MidiFilterKind kind, LONG capturePort, LONG renderPort);
    static MidiFilterFactory* FromFactory(PKSFILTERFACTORY factory);
    // The factory of a filter's or pin's parent chain.
    static MidiFilterFactory* FromObject(PVOID object);

    virtual ~MidiFilterFactory() = default;
    HRESULT Initialize(DeviceContext& context);

    PKSFILTERFACTORY Factory = nullptr;
    bool Enabled = false;
    LONG CapturePort = -1;
    LONG RenderPort = -1;
    MidiFilterKind Kind = MidiCaptureOnly;
    const KSFILTER_DESCRIPTOR* Descriptor = nullptr;

private:
    static void FreeFromBag(PVOID object);
};

// The descriptor of a filter kind (static: the tables never change).
const KSFILTER_DESCRIPTOR& BuildMidiFilterDescriptor(MidiFilterKind kind);
// At most 26 units of the name by the audio filters' character rules, then
// "I" for a capture-only filter or "O" for a render-only one.
std::u16string BuildMidiReferenceString(const std::u16string& name, MidiFilterKind kind);

// The MIDI filter's dispatch.
NTSTATUS CreateMidiFilter(PKSFILTER filter, PIRP irp);
NTSTATUS CloseMidiFilter(PKSFILTER filter, PIRP irp);

// Synthesizer node and clock properties.
NTSTATUS GetSynthCaps(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS GetSynthPortParameters(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS SynthChannelGroups(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS GetSynthLatencyClock(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS GetSynthMasterClock(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS SetSynthMasterClock(PIRP irp, PKSIDENTIFIER request, PVOID data);

// The music pins' format decisions.
NTSTATUS IntersectMusicFormat(PVOID filter, PIRP irp, KSP_PIN* pin, PKSDATARANGE callerRange,
                              PKSDATARANGE descriptorRange, ULONG bufferSize, PVOID data, ULONG* dataSize);
NTSTATUS CheckMusicFormat(PKSPIN pin, PKSDATAFORMAT oldFormat, PVOID oldAttributes, const KSDATARANGE* matchedRange,
                          const void* attributeRange);

// Time in 100-ns units from the performance counter.
LONGLONG MidiNow100ns();
