// A stand-in for the USB device core under the audio device object: a real
// streamer and MIDI event scheduler, descriptors from the simulated ZQ5100's
// sets, and a log of the requests the device object makes.
#pragma once

#include "Device/Streaming/Device/AudioDevice.h"
#include "Device/Streaming/Midi/MidiEventScheduler.h"
#include "Device/Streaming/Streamer/AudioStreamer.h"
#include "Platform/UsbSim/Zq5100Descriptors.h"

#include <string>
#include <tuple>
#include <vector>

// Answers the device object's calls from public fields that a test sets beforehand, and records
// requests in log, rateRequests and spyRoutes for the test to inspect. One object serves three
// interfaces: the device object calls it as DeviceCoreOperations, while the streamer and scheduler
// it owns call back into it as their audio and MIDI core. A configuration stored through
// SetAudioConfiguration is what CoreAudioConfiguration then returns. FakeCoreAudioDevice owns the
// core and hands it to AudioDevice through Core(). Nothing here starts a stream, so streaming is a
// plain flag.
class FakeDeviceCore : public DeviceCoreOperations, public IAudioCore, public IMidiCore {
public:
    explicit FakeDeviceCore(UsbSim::Zq5100Variant variant = UsbSim::Zq5100Variant::Product)
        : descriptors(UsbSim::Zq5100Descriptors(variant))
    {
    }

    // Device core operations.
    AudioStreamer& Streamer() override { return streamer; }
    MidiEventScheduler& MidiScheduler() override { return scheduler; }
    const AudioStreamerConfiguration& CoreAudioConfiguration() override { return coreConfig; }
    bool IsStreaming() override { return streaming; }
    NTSTATUS SelectUsbConfiguration(ULONG index) override
    {
        log.push_back("SelectUsbConfiguration");
        // Checked before the clamp below: with no configurations, size() - 1 would wrap to the
        // largest value and let any index through.
        if (descriptors.configurations.empty())
            return STATUS_UNSUCCESSFUL;
        // An index past the end picks the last configuration: with two of them, index 5 becomes 1.
        configurationIndex = std::min<ULONG>(index, ULONG(descriptors.configurations.size() - 1));
        return STATUS_SUCCESS;
    }
    std::span<const uint8_t> GetDeviceDescriptor() override { return descriptors.device; }
    std::span<const uint8_t> GetConfigurationDescriptor() override
    {
        // The index starts at 0, so the first configuration is returned even before one is
        // selected; at() throws if the set has none.
        return descriptors.configurations.at(configurationIndex);
    }
    // 3 is the USB descriptor type for strings.
    std::vector<uint8_t> FetchString(UCHAR index) override { return descriptors.Find(3, index); }
    NTSTATUS SelectInterfaces(ULONG controlInterface, ULONGLONG profile) override
    {
        log.push_back("SelectInterfaces " + std::to_string(controlInterface) + " " + std::to_string(profile));
        return STATUS_SUCCESS;
    }
    NTSTATUS Configure(ULONG mode, ULONG holdoffMs, ULONG controlInterface) override
    {
        log.push_back("Configure " + std::to_string(mode) + " " + std::to_string(holdoffMs) + " " +
                      std::to_string(controlInterface));
        // The request is logged before this status is returned, so a test that sets a failure
        // still sees the attempt.
        return configureStatus;
    }
    void StopAll(ULONG reason) override { log.push_back("StopAll " + std::to_string(reason)); }
    std::vector<ULONG> GetRangeRates() override { return rangeRates; }
    NTSTATUS GetClockRange(PVOID buffer, ULONG* length) override
    {
        // On entry *length is the buffer's capacity, on success the bytes written. A 14-byte range
        // offered 10 bytes fails and leaves both untouched.
        if (clockRange.empty() || clockRange.size() > *length)
            return STATUS_UNSUCCESSFUL;
        std::copy(clockRange.begin(), clockRange.end(), static_cast<uint8_t*>(buffer));
        *length = ULONG(clockRange.size());
        return STATUS_SUCCESS;
    }
    HRESULT GetClockStatus(bool* locked, ULONG* rate) override
    {
        // Until a test sets clockKnown, the outputs are left unwritten.
        if (!clockKnown)
            return E_NOTIMPL;
        *locked = clockLocked;
        *rate = clockRate;
        return S_OK;
    }
    ULONG GetSampleRate() override { return streamer.GetRateInfo(nullptr, nullptr); }
    NTSTATUS SetSampleRate(ULONG configurationID, ULONG rateIndex) override
    {
        // Only records the request; GetSampleRate keeps reporting the streamer's own rate.
        rateRequests.emplace_back(configurationID, rateIndex);
        return STATUS_SUCCESS;
    }
    bool GetMeasuredRate(ULONG* rate) override
    {
        *rate = streamer.GetRateInfo(nullptr, nullptr);
        return !streaming;
    }
    NTSTATUS GetStreamingPresence(bool* hasAudio, bool* hasMidi) override
    {
        *hasAudio = *hasMidi = false;
        // Both flags are cleared first, so they are defined despite the failure.
        return STATUS_UNSUCCESSFUL;
    }
    bool IsHighSpeed() override { return false; }
    ULONG GetCallbackDelay() override { return callbackDelay; }
    // Capped at the same 10 that GetMaxCallbackDelay reports: 25 is stored as 10.
    void SetCallbackDelay(ULONG value) override { callbackDelay = std::min<ULONG>(value, 10); }
    NTSTATUS ReadDeviceRequest(PVOID, PVOID) override { return STATUS_UNSUCCESSFUL; }
    NTSTATUS WriteDeviceRequest(PVOID, PVOID) override { return STATUS_UNSUCCESSFUL; }
    void GetFirmwareVersion(bool, ULONG* major, ULONG* minor, ULONG* sub, ULONG* extra) override
    {
        *major = 1;
        *minor = 2;
        *sub = 3;
        *extra = 0;
    }
    void SetSpyRoute(ULONG renderPort, ULONG capturePort, bool on) override
    {
        spyRoutes.emplace_back(renderPort, capturePort, on);
    }

    // What the streamer needs of its core.
    void SetAudioConfiguration(const AudioStreamerConfiguration& configuration) override { coreConfig = configuration; }
    void SetAudioStreaming(ULONG) override {}
    // Integer division drops the remainder first: 48000 gives 48 * 2 + 8 = 104, 44100 gives 44 * 2
    // + 8 = 96.
    ULONG GetMirrorFrames(ULONG rate) override { return rate / 1000 * 2 + 8; }
    ULONG GetMaxCallbackDelay() override { return 10; }

    // What the scheduler needs of its core.
    bool IsMidiRunning() override { return false; }
    void SetMidiConfiguration(const MidiStreamerConfiguration&) override {}
    void SetMidiStreaming(ULONG) override {}

    Usb::UsbDescriptorSet descriptors;
    ULONG configurationIndex = 0;
    bool streaming = false;
    ULONG callbackDelay = 3;
    bool clockKnown = false;
    bool clockLocked = false;
    ULONG clockRate = 0;
    NTSTATUS configureStatus = STATUS_SUCCESS;
    std::vector<ULONG> rangeRates;
    std::vector<uint8_t> clockRange;
    AudioStreamerConfiguration coreConfig;
    std::vector<std::string> log;
    std::vector<std::pair<ULONG, ULONG>> rateRequests;
    std::vector<std::tuple<ULONG, ULONG, bool>> spyRoutes;
    // Keep the streamer and scheduler last: members are built in declaration order and destroyed
    // in reverse, so the fields above are alive whenever these two call back.
    AudioStreamer streamer{*this};
    MidiEventScheduler scheduler{nullptr, this};
};

// The audio device object over the fake core.
class FakeCoreAudioDevice : public AudioDevice {
public:
    bool externalClock = false;
    // The flag can only force an external clock; when false, the base class decides.
    bool IsExternalClock() override { return externalClock || AudioDevice::IsExternalClock(); }

public:
    FakeCoreAudioDevice(TimerOwner* owner, PCWSTR registryPath,
                        UsbSim::Zq5100Variant variant = UsbSim::Zq5100Variant::Product)
        : AudioDevice(owner, registryPath), core(variant)
    {
    }
    // Must happen here: core is destroyed right after this body, before AudioDevice's own
    // destructor runs.
    ~FakeCoreAudioDevice() override { DestroySyncTimer(); }
    UsbDeviceCore* GetCaptureCore() override { return nullptr; }
    UsbDeviceCore* GetRenderCore() override { return nullptr; }

    // Built after the AudioDevice base, whose constructor therefore cannot use it.
    FakeDeviceCore core;

protected:
    DeviceCoreOperations& Core() override { return core; }
};
