// The driver configuration of one device: the descriptor parser plus the cached
// audio configurations (at most eight) and MIDI configuration built from it, and
// the setters through which the device object adapts them to its product.
// No lock of its own: it is built and changed only during the device's start.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "Device/Streaming/Configuration/IDriverConfig.h"
#include "Device/Streaming/Configuration/USBAudioDescriptorParser.h"

class DriverConfig : public USBAudioDescriptorParser, public IDriverConfig {
public:
    DriverConfig();
    ~DriverConfig() override;

    // Stores the descriptors, then keeps the cached configurations only when the
    // new descriptors describe the same streams; otherwise they are rebuilt on
    // demand under identifiers never used before.
    void Initialize(std::span<const uint8_t> deviceDescriptor, std::span<const uint8_t> configurationDescriptor,
                    FetchStringRoutine fetchString, void* fetchContext, LONG portNamingMode, bool spyPortsEnabled,
                    ULONG overrideCount, const ClassOverride* overrides) override;

    NTSTATUS SelectAudioConfiguration(ULONG index);
    ULONG GetCurrentAudioConfiguration() const { return CurrentAudioConfiguration; }
    // Configuration `index` (built on first request), or null.
    AudioStreamerConfiguration* GetAudioConfigurationAt(ULONG index);

    bool IsValid() override;
    const std::u16string& GetManufacturerName() override;
    const std::u16string& GetProductName() override;
    const std::u16string& GetSerialNumber() override;
    bool HasAudio() override;
    AudioStreamerConfiguration* GetAudioConfiguration() override;
    LONG GetLargestMinBufferFrames() override;
    LONG GetPreferredBufferFrames(ULONG rateIndex) override;
    ULONG GetSampleRateCount() override;
    ULONG GetSampleRate(ULONG index) override;
    NTSTATUS SetSampleRates(ULONG count, const ULONG* rates) override;
    NTSTATUS SetMaxPacketFrames(ULONG count, const LONG* values) override;
    NTSTATUS SetMinBufferFrames(ULONG count, const LONG* values) override;
    NTSTATUS SetPreferredBufferFrames(ULONG count, const LONG* values) override;
    NTSTATUS SetCaptureChannelGroups(ULONG count, const ChannelGroup* groups, const PCWSTR* names,
                                     const GUID* nameIds) override;
    NTSTATUS SetRenderChannelGroups(ULONG count, const ChannelGroup* groups, const PCWSTR* names,
                                    const GUID* nameIds) override;
    NTSTATUS SetCaptureChannelNames(ULONG count, const PCWSTR* names) override;
    NTSTATUS SetCaptureChannelTypes(ULONG count, const ULONG* types) override;
    NTSTATUS SetRenderChannelNames(ULONG count, const PCWSTR* names) override;
    NTSTATUS SetRenderChannelTypes(ULONG count, const ULONG* types) override;
    NTSTATUS SetRingThresholdFrames(ULONG value) override;
    NTSTATUS SetMaxBufferFrames(ULONG value) override;
    NTSTATUS SetAuxiliaryValue(ULONGLONG value) override;
    NTSTATUS SetCaptureFormats(ULONG count, const StreamFormatEntry* entries) override;
    NTSTATUS SetRenderFormats(ULONG count, const StreamFormatEntry* entries) override;
    bool HasMidi() override;
    MidiStreamerConfiguration* GetMidiConfiguration() override;
    NTSTATUS SetMidiRenderPortNames(ULONG count, const PCWSTR* names) override;
    NTSTATUS SetMidiCapturePortNames(ULONG count, const PCWSTR* names, ULONG spyCount,
                                     const PCWSTR* spyNames) override;
    NTSTATUS SetMidiRenderGroupIDs(ULONG count, const LONG* values) override;
    NTSTATUS SetMidiRenderMaxBytesPerSec(ULONG count, const ULONG* values) override;
    NTSTATUS HideMidiRenderPorts(ULONG count, const ULONG* indices) override;
    NTSTATUS HideMidiCapturePorts(ULONG count, const ULONG* indices) override;
    NTSTATUS SetMidiCaptureGroupIDs(ULONG count, const LONG* values) override;
    void DumpConfigurations() override;

private:
    std::unique_ptr<AudioStreamerConfiguration> BuildAudioConfiguration(ULONG index);
    std::unique_ptr<MidiStreamerConfiguration> BuildMidiConfiguration();
    void DiscardAudioConfigurations(bool keepFirst);
    NTSTATUS SetChannelNames(ULONG direction, ULONG count, const PCWSTR* names);
    NTSTATUS SetChannelGroups(ChannelSet& set, ULONG count, const ChannelGroup* groups, const PCWSTR* names,
                              const GUID* nameIds);
    static void RebuildCaptureList(MidiStreamerConfiguration& midi, std::vector<std::u16string> names,
                                   std::vector<std::u16string> spyNames);

    std::unique_ptr<MidiStreamerConfiguration> MidiConfiguration;
    std::array<std::unique_ptr<AudioStreamerConfiguration>, MAX_AUDIO_CONFIGURATIONS> AudioConfigurations;
    LONG PortNamingMode = 0;
    bool SpyPortsEnabled = false;
    ULONG NextAudioConfigurationID = 1;
    ULONG NextMidiConfigurationID = 1;
    ULONG CurrentAudioConfiguration = 0;
    [[maybe_unused]] ULONG CurrentMidiConfiguration = 0; // the driver has one MIDI configuration at most
};
