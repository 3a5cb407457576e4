// What the audio device object needs of the USB device core it embeds: the
// streamer and the MIDI event scheduler inside it, the steps of the device's
// start and stop, the clock and rate requests, and the device requests. The
// concrete device forwards these to its core; tests stand a fake in its place.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Device/Streaming/Configuration/StreamerConfiguration.h"
#include "Platform/Base/BaseTypes.h"

class AudioStreamer;
class MidiEventScheduler;

class DeviceCoreOperations {
public:
    virtual AudioStreamer& Streamer() = 0;
    virtual MidiEventScheduler& MidiScheduler() = 0;
    // The copy of the audio configuration the core streams with.
    virtual const AudioStreamerConfiguration& CoreAudioConfiguration() = 0;
    virtual bool IsStreaming() = 0;

    // Start sequence. Index: the USB configuration to use, limited to the last one.
    virtual NTSTATUS SelectUsbConfiguration(ULONG index) = 0;
    // Descriptor bytes of the device and of the selected USB configuration; empty when
    // they cannot be read. They stay valid as long as the core.
    virtual std::span<const uint8_t> GetDeviceDescriptor() = 0;
    virtual std::span<const uint8_t> GetConfigurationDescriptor() = 0;
    // A string descriptor as the device sent it; empty when unreadable.
    virtual std::vector<uint8_t> FetchString(UCHAR index) = 0;
    virtual NTSTATUS SelectInterfaces(ULONG controlInterface, ULONGLONG profile) = 0;
    virtual NTSTATUS Configure(ULONG coreMode, ULONG holdoffMs, ULONG controlInterface) = 0;
    virtual void StopAll(ULONG reason) = 0;

    // Clock and rate.
    // The rates of the class 2 clock's frequency ranges; empty when there are none.
    virtual std::vector<ULONG> GetRangeRates() = 0;
    // The clock's raw RANGE reply; *length in: buffer size, out: bytes returned.
    virtual NTSTATUS GetClockRange(PVOID buffer, ULONG* length) = 0;
    // E_NOTIMPL when the device cannot tell.
    virtual HRESULT GetClockStatus(bool* locked, ULONG* rate) = 0;
    virtual ULONG GetSampleRate() = 0;
    virtual NTSTATUS SetSampleRate(ULONG configurationID, ULONG rateIndex) = 0;
    // The transport's measured rate; true when not streaming.
    virtual bool GetMeasuredRate(ULONG* rate) = 0;
    virtual NTSTATUS GetStreamingPresence(bool* hasAudio, bool* hasMidi) = 0;
    virtual bool IsHighSpeed() = 0;
    virtual ULONG GetCallbackDelay() = 0;
    virtual void SetCallbackDelay(ULONG value) = 0;

    // Device requests.
    virtual NTSTATUS ReadDeviceRequest(PVOID request, PVOID data) = 0;
    virtual NTSTATUS WriteDeviceRequest(PVOID request, PVOID data) = 0;
    virtual void GetFirmwareVersion(bool decimal, ULONG* major, ULONG* minor, ULONG* sub, ULONG* extra) = 0;
    // Copies of the events sent to a render port go to the capture port too.
    virtual void SetSpyRoute(ULONG renderPort, ULONG capturePort, bool on) = 0;

protected:
    ~DeviceCoreOperations() = default;
};
