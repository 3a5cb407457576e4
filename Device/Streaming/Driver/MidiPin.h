// The streaming pins of the MIDI filters: a render pin hands every event of
// its frames (plain MIDI or DirectMusic) to a render port client with its time
// stamp, a capture pin writes each message its capture port client receives
// into the oldest queued frame. Each pin owns its port client from acquire to
// stop; frames complete in order.
#pragma once

#include <atomic>

#include "Device/Streaming/Driver/StreamFilter.h"
#include "Device/Streaming/Midi/MidiClientCallbacks.h"
#include "Device/Streaming/Utilities/QueuedWorkItems.h"
#include "Platform/KS/KsMusic.h"
#include "Platform/KS/KsStreaming.h"

class DeviceContext;
class MidiCaptureClient;
class MidiRenderClient;

enum MidiFormatKind : ULONG { PlainMidi = 0, DirectMusic = 1 };

class MidiPin : public StreamPin {
public:
    static NTSTATUS Create(PKSPIN pin, PIRP irp);
    static NTSTATUS Close(PKSPIN pin, PIRP irp);
    static NTSTATUS Process(PKSPIN pin);
    static NTSTATUS SetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE from);
    static MidiPin* FromPin(PKSPIN pin) { return pin != nullptr ? static_cast<MidiPin*>(pin->Context) : nullptr; }

    virtual ~MidiPin() = default;
    MidiPin(const MidiPin&) = delete;
    MidiPin& operator=(const MidiPin&) = delete;
    bool IsRunning() override = 0;
    virtual bool HasClient() const = 0;


    PKSPIN Pin;
    StreamFilter* Filter;
    DeviceContext* Device;
    std::atomic<LONG> KsState{KSSTATE_STOP};
    KSPIN_LOCK CloneLock = 0;
    KSPIN_LOCK StateLock = 0;
    MidiFormatKind FormatKind = PlainMidi;
    LONG Port = -1;

protected:
    MidiPin(PKSPIN pin, StreamFilter* filter, DeviceContext* device);
    bool DeviceGone() const;

private:
};

class MidiCapturePin final : public MidiPin, public MidiCaptureCallbacks {
public:
    MidiCapturePin(PKSPIN pin, StreamFilter* filter, DeviceContext* device);

    bool IsRunning() override;
    bool HasClient() const override { return Client != nullptr; }

    void SetUp(LONG port);
    void Shutdown();
    NTSTATUS SetDeviceState(KSSTATE to, KSSTATE from);
    NTSTATUS ProcessFrames();
    NTSTATUS FlushMidiCapture();
    // Writes one message into the frame behind `clone` and completes it:
    // E_INVALIDARG without clone, data or bytes, E_FAIL when it does not fit.
    HRESULT WriteCaptureMessage(PKSSTREAM_POINTER clone, int64_t timestamp, const uint8_t* bytes, ULONG length,
                                bool complete);
    void DrainCapture(MidiCaptureClient* client);
    void QueueDrainWork();

    LONG IsCallable(MidiCaptureClient* client, int64_t timestamp, const uint8_t* bytes, uint32_t length,
                    bool complete) override;
    void OnCaptureData(MidiCaptureClient* client) override;
    void OnCaptureLayout(MidiCaptureClient* client, ULONG configurationID) override;

    MidiCaptureClient* Client = nullptr;
    PIKSREFERENCECLOCK ReferenceClock = nullptr;
    std::atomic<LONGLONG> StartTime{0};
    ULONGLONG MaxReadBytes = 4;
    ULONGLONG MaxMessagesPerDrain = 8;
    ULONG OsVersion = 0x06000000;
    std::atomic<LONG> DrainDepth{0};
    // The drain's work item, made with the pin so that asking for a drain at
    // DISPATCH_LEVEL allocates nothing; at most one is queued at a time.
    PIO_WORKITEM DrainItem = nullptr;
    std::atomic<bool> DrainQueued{false};
    // Drains queued or running (each holds a remove-lock reference); the
    // pin's close waits until none is left.
    QueuedWorkItems DrainsPending;

private:
    static constexpr ULONG QueuedFramesPerPass = 128;
    NTSTATUS QueueCaptureFrames();
    static void CloneCancelled(PKSSTREAM_POINTER clone);
    static void DrainWork(PDEVICE_OBJECT device, PVOID context);
};

class MidiRenderPin final : public MidiPin, public MidiRenderCallbacks {
public:
    MidiRenderPin(PKSPIN pin, StreamFilter* filter, DeviceContext* device);

    bool IsRunning() override;
    bool HasClient() const override { return Client != nullptr; }

    void SetUp(LONG port);
    void Shutdown();
    NTSTATUS SetDeviceState(KSSTATE to, KSSTATE from);
    NTSTATUS ProcessFrames();
    NTSTATUS FlushMidiRender();

    void OnWriteDone(MidiRenderClient* client, const uint8_t* buffer) override;
    void OnRenderLayout(MidiRenderClient* client, ULONG configurationID) override;

    MidiRenderClient* Client = nullptr;

private:
    void DeleteOldestClone();
    // Submits one event; false when processing must stop (the client refused).
    bool Submit(PKSSTREAM_POINTER edge, int64_t timestamp, const uint8_t* bytes, ULONG length);
};
