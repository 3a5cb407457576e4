// Reads a USB device descriptor and one configuration descriptor set (USB Audio
// Class 1 and 2, USB-MIDI 1.0) and answers what the driver asks of them: audio
// control interfaces and their streaming interfaces, directions, channels,
// formats, rates, feedback endpoints, channel names and MIDI ports.
// The bytes come from the device and are trusted for nothing: every read is
// bounded by the descriptor's length, the bytes given and wTotalLength.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Device/Streaming/Configuration/SampleFormat.h"
#include "Device/Streaming/Configuration/UsbDescriptorLayout.h"
#include "Platform/Base/BaseTypes.h"

// Returns the string descriptor with the given index (language 0x0409) as the
// device sent it (bLength, bDescriptorType, UTF-16LE characters), or nothing
// when it cannot be read. The parser checks it like any other descriptor.
using FetchStringRoutine = std::vector<uint8_t> (*)(void* context, UCHAR index);

// Makes a vendor-specific interface (bInterfaceClass 0xFF) with this number
// count as an audio-class interface (class 1) of the given subclass.
struct ClassOverride {
    ULONG InterfaceNumber = 0; // 8-bit value
    ULONG SubClass = 0;
};

struct StreamInterfaces {
    LONG RenderInterface = -1;
    UCHAR RenderAlternateSetting = 0;
    LONG CaptureInterface = -1;
    UCHAR CaptureAlternateSetting = 0;
};

// Direction of a stream as the host sees it.
constexpr ULONG STREAM_DIRECTION_RENDER = 0;  // host to device
constexpr ULONG STREAM_DIRECTION_CAPTURE = 1; // device to host

// Kinds of configurations.
constexpr ULONG CONFIGURATION_KIND_MIDI = 0;
constexpr ULONG CONFIGURATION_KIND_AUDIO = 1;

constexpr ULONG MAX_AUDIO_CONFIGURATIONS = 8;

class USBAudioDescriptorParser {
public:
    USBAudioDescriptorParser();
    virtual ~USBAudioDescriptorParser();
    USBAudioDescriptorParser(const USBAudioDescriptorParser&) = delete;
    USBAudioDescriptorParser& operator=(const USBAudioDescriptorParser&) = delete;

    // The byte blocks and the overrides are not copied: they must outlive the
    // parser's use of them. portNamingMode and spyPortsEnabled matter to the
    // driver configuration built on top.
    virtual void Initialize(std::span<const uint8_t> deviceDescriptor, std::span<const uint8_t> configurationDescriptor,
                            FetchStringRoutine fetchString, void* fetchContext, LONG portNamingMode,
                            bool spyPortsEnabled, ULONG overrideCount, const ClassOverride* overrides);

    ULONG GetConfigurationCount(ULONG kind);
    ULONG GetClassRelease(ULONG kind);
    ULONG GetAudioControlInterfaceNumber(ULONG config);
    StreamInterfaces GetStreamInterfaces(ULONG config, ULONG rate);
    ULONG GetBitResolution(ULONG config);
    bool HasRenderFeedbackEndpoint(ULONG config);
    USHORT GetVendorId() const;
    USHORT GetProductId() const;
    PCWSTR GetHardwareId();

    // Cached device strings; empty when the device has none or the read failed.
    const std::u16string& ManufacturerName();
    const std::u16string& ProductName();
    const std::u16string& SerialNumber();

    // Descriptor queries behind the configuration.
    LONG GetDescriptorCount() const { return static_cast<LONG>(Descriptors.size()); }
    ULONG GetInterfaceDescriptorCount();
    ULONG GetHostStreamDirection(ULONG descriptorIndex);
    // Channels of the first stream of a direction at the configuration's
    // alternate setting; 0 when its sample format has no conversion in the driver.
    ULONG GetStreamChannelCount(ULONG config, ULONG direction);
    SampleFormat GetStreamFormat(ULONG config, ULONG direction);
    std::u16string GetChannelName(ULONG config, ULONG direction, ULONG channel);
    std::vector<ULONG> GetDiscreteRates(ULONG config);
    // The lower and upper bound of a continuous rate range (class 1, bSamFreqType 0).
    std::optional<std::pair<ULONG, ULONG>> GetContinuousRateRange(ULONG config);
    ULONG GetMidiPortCount(ULONG direction);
    std::u16string GetMidiPortName(ULONG direction, ULONG port, LONG namingMode);

    // What was wrong with the descriptors, one sentence each (also logged once).
    const std::vector<std::string>& GetProblems() const { return Problems; }

    // The descriptor half of the diagnostic dump.
    void DumpDescriptors();

protected:
    bool HasDeviceDescriptor() const { return DeviceValid; }
    bool HasConfigurationDescriptor() const { return ConfigurationValid; }

private:
    struct InterfaceRef {
        LONG Index = 0; // descriptor index
        UCHAR Number = 0;
        UCHAR Alternate = 0;
        UCHAR NumEndpoints = 0;
        ULONG ClassWord = 0; // after the overrides
        std::vector<LONG> Endpoints;
    };
    struct AudioControl {
        LONG Index = 0;
        LONG Header = -1; // -1: no class-specific header
        UCHAR Number = 0;
        USHORT Adc = 0;
        ULONG Release = 0;
        std::vector<UCHAR> Streaming;
        std::vector<UCHAR> Midi;
    };
    struct StreamInfo {
        LONG Interface = -1;
        LONG General = -1;
        LONG FormatType = -1;
        ULONG Channels = 0;
        SampleFormat Format = SAMPLE_FORMAT_INVALID;
        ULONG BitResolution = 0;
        UCHAR ChannelNames = 0;
        ULONG Release = 0;
    };
    struct MidiPort {
        LONG Jack = -1;
        UCHAR StringIndex = 0;
    };

    void Reset();
    void IndexDescriptors();
    void Problem(const char* format, ...);
    // Reports a class-specific header whose wTotalLength runs past the block.
    void CheckClassTotalLength(const char* what, ULONG headerIndex, size_t totalLength);
    UsbDescriptors::View Descriptor(LONG index) const;
    bool IsInterface(LONG index) const;
    const InterfaceRef* Interface(LONG index) const;
    LONG FindInterface(ULONG number, ULONG alternate) const;
    LONG FindEndpoint(LONG interfaceIndex, ULONG n) const;

    const std::vector<AudioControl>& AudioControls();
    std::vector<UCHAR> AssociatedInterfaces(const AudioControl& ac, ULONG acIndex);
    const AudioControl* AudioControlOf(ULONG config);
    const AudioControl* MidiControl();
    LONG FindStreamInterface(const AudioControl& ac, ULONG acIndex, ULONG direction, ULONG alternate);
    StreamInfo GetStreamInfo(const AudioControl& ac, ULONG acIndex, ULONG direction, ULONG alternate);
    StreamInfo StreamOf(ULONG config, ULONG direction);
    LONG RateFormatType(ULONG config);
    const std::array<std::vector<MidiPort>, 2>& MidiPorts();
    std::u16string FetchString(UCHAR index);
    const std::u16string& CachedString(std::optional<std::u16string>& cache, size_t indexOffset);

    std::span<const uint8_t> DeviceDescriptor;
    std::span<const uint8_t> ConfigurationDescriptor;
    bool DeviceValid = false;
    bool ConfigurationValid = false;
    std::vector<std::pair<uint32_t, uint32_t>> Descriptors; // offset, bytes available
    size_t BlockEnd = 0; // where the walk of the configuration block ends
    std::vector<InterfaceRef> Interfaces;
    std::vector<LONG> InterfaceAt;                  // per descriptor: its entry in Interfaces, or -1
    std::array<std::vector<LONG>, 256> ByNumber;    // entries in Interfaces per interface number
    ULONG InterfaceDescriptorCount = 0;
    bool InterfacesListed = false;
    std::optional<std::vector<AudioControl>> Controls;
    std::vector<ULONG> AudioConfigurationControls; // index into Controls per audio configuration
    LONG MidiConfigurationControl = -1;
    std::optional<std::array<std::vector<MidiPort>, 2>> Ports;
    std::array<char16_t, 22> HardwareId{};
    std::optional<std::u16string> ManufacturerString, ProductString, SerialNumberString;
    ULONG ClassOverrideCount = 0;
    const ClassOverride* ClassOverrides = nullptr;
    FetchStringRoutine FetchStringCallback = nullptr;
    void* FetchStringContext = nullptr;
    std::vector<std::string> Problems;
};
