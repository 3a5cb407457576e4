// The driver configuration as the rest of the driver sees it: queries of what
// the device streams and the setters through which the device object adapts the
// parsed configuration to its product. Operations are in slot order.
#pragma once

#include <string>

#include "Device/Streaming/Configuration/StreamerConfiguration.h"
#include "Platform/Base/BaseTypes.h"
#include "Platform/Base/Guid.h"

// The trailing number of each operation is its position counted from IsValid; the destructor is
// not counted. Moving a declaration changes its place in the virtual table, so order and numbers
// have to be kept together.
class IDriverConfig {
public:
    virtual ~IDriverConfig() = default;

    virtual bool IsValid() = 0;                                // 0
    virtual const std::u16string& GetManufacturerName() = 0;   // 1
    virtual const std::u16string& GetProductName() = 0;        // 2
    virtual const std::u16string& GetSerialNumber() = 0;       // 3
    virtual bool HasAudio() = 0;                               // 4
    // Null for a device without an audio configuration, so callers need HasAudio or a null check
    // before using the result.
    virtual AudioStreamerConfiguration* GetAudioConfiguration() = 0; // 5
    virtual LONG GetLargestMinBufferFrames() = 0;              // 6
    // An index outside the rate list, or a device without audio, gives 32 instead of an error.
    virtual LONG GetPreferredBufferFrames(ULONG rateIndex) = 0; // 7
    virtual ULONG GetSampleRateCount() = 0;                    // 8
    virtual ULONG GetSampleRate(ULONG index) = 0;              // 9
    // Belongs before the per-rate setters below: a list that is neither the current one nor its
    // beginning derives those values afresh and drops custom ones.
    virtual NTSTATUS SetSampleRates(ULONG count, const ULONG* rates) = 0;          // 10
    // Takes exactly one value per rate, while the two buffer setters below also take a single
    // value for all rates.
    virtual NTSTATUS SetMaxPacketFrames(ULONG count, const LONG* values) = 0;      // 11
    virtual NTSTATUS SetMinBufferFrames(ULONG count, const LONG* values) = 0;      // 12
    virtual NTSTATUS SetPreferredBufferFrames(ULONG count, const LONG* values) = 0; // 13
    virtual NTSTATUS SetCaptureChannelGroups(ULONG count, const ChannelGroup* groups, const PCWSTR* names,
                                             const GUID* nameIds) = 0;              // 14
    virtual NTSTATUS SetRenderChannelGroups(ULONG count, const ChannelGroup* groups, const PCWSTR* names,
                                            const GUID* nameIds) = 0;               // 15
    // More names than hardware channels are accepted, fewer are not; the hardware channel count
    // stays as it is.
    virtual NTSTATUS SetCaptureChannelNames(ULONG count, const PCWSTR* names) = 0; // 16
    virtual NTSTATUS SetCaptureChannelTypes(ULONG count, const ULONG* types) = 0;  // 17
    virtual NTSTATUS SetRenderChannelNames(ULONG count, const PCWSTR* names) = 0;  // 18
    virtual NTSTATUS SetRenderChannelTypes(ULONG count, const ULONG* types) = 0;   // 19
    virtual NTSTATUS SetRingThresholdFrames(ULONG value) = 0;                      // 20
    virtual NTSTATUS SetMaxBufferFrames(ULONG value) = 0;                          // 21
    virtual NTSTATUS SetAuxiliaryValue(ULONGLONG value) = 0;                       // 22
    virtual NTSTATUS SetCaptureFormats(ULONG count, const StreamFormatEntry* entries) = 0; // 23
    virtual NTSTATUS SetRenderFormats(ULONG count, const StreamFormatEntry* entries) = 0;  // 24
    virtual bool HasMidi() = 0;                                                    // 25
    virtual MidiStreamerConfiguration* GetMidiConfiguration() = 0;                 // 26
    virtual NTSTATUS SetMidiRenderPortNames(ULONG count, const PCWSTR* names) = 0; // 27
    // With spyCount 0, names may also end with one spy name per render port; without spy names the
    // spy ports are named after the render ports, so those are set first.
    virtual NTSTATUS SetMidiCapturePortNames(ULONG count, const PCWSTR* names, ULONG spyCount,
                                             const PCWSTR* spyNames) = 0;           // 28
    // 29, 30 and 33 return the number of values copied.
    virtual NTSTATUS SetMidiRenderGroupIDs(ULONG count, const LONG* values) = 0;        // 29
    virtual NTSTATUS SetMidiRenderMaxBytesPerSec(ULONG count, const ULONG* values) = 0; // 30
    // Hiding makes a port's group negative and leaves the port in its list, so indices stay valid.
    // Indices ahead of a bad one are already applied when the call fails.
    virtual NTSTATUS HideMidiRenderPorts(ULONG count, const ULONG* indices) = 0;       // 31
    virtual NTSTATUS HideMidiCapturePorts(ULONG count, const ULONG* indices) = 0;      // 32
    virtual NTSTATUS SetMidiCaptureGroupIDs(ULONG count, const LONG* values) = 0;       // 33
    virtual void DumpConfigurations() = 0;                                              // 34
};
