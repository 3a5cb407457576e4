// The MIDI engine's scheduler, embedded in the USB device core: one event
// queue per render port fed by the render clients' buffers and read by the
// core's output tick, input passed on to the capture clients through the
// port manager (its sink), and the MIDI configuration of the engine.
#pragma once

#include "Device/Streaming/Configuration/StreamerConfiguration.h"
#include "Device/Streaming/Midi/MidiEventQueue.h"
#include "Device/Streaming/Midi/MidiSchedulerSink.h"

#include <atomic>
#include <span>

class MidiEventScheduler : public MidiQueueOwner {
public:
    MidiEventScheduler(void* deviceContext, IMidiCore* core);
    ~MidiEventScheduler() override;
    MidiEventScheduler(const MidiEventScheduler&) = delete;
    MidiEventScheduler& operator=(const MidiEventScheduler&) = delete;

    // Queue owner operations: the first asks the core to stream, the others
    // are forwarded to the sink.
    void RequestStreaming() override;
    void ReleaseBuffer(void* clientKey, const uint8_t* buffer) override;
    RenderParseState* GetParseState(void* clientKey) override;
    void RegisterBuffer(void* clientKey, uint32_t count, const uint8_t* buffer) override;

    // E_FAIL until a configuration has been set.
    virtual HRESULT GetConfiguration(MidiStreamerConfiguration& configuration);
    // Parses a client buffer into the port's queue: 1 when queued events keep
    // reading from it, 0 when not, E_INVALIDARG for a null client key,
    // E_PENDING for a stale configuration identifier or a port without a queue.
    virtual HRESULT Enqueue(ULONG configurationID, ULONG port, int64_t timestamp, const uint8_t* bytes, ULONG length,
                            void* clientKey);
    // E_FAIL while MIDI is running; otherwise takes the configuration and tells
    // the sink and the core.
    virtual HRESULT SetConfiguration(const MidiStreamerConfiguration& configuration);

    // One queue per render port (pass the configuration's render port count).
    // Replaces existing queues. STATUS_INSUFFICIENT_RESOURCES when the pool refuses.
    NTSTATUS SetPortCount(ULONG count);
    ULONG PortCount() const { return PortCount_; }

    // The next packet due by `now` on a render port (see MidiEventQueue::ReadNext):
    // 0; E_INVALIDARG for a port without a queue; -1 without a sink or without a
    // running client (the caller then stops MIDI).
    HRESULT ReadFromPort(int64_t now, ULONG port, MidiEvent& event, int64_t& wait);
    // The packets ReadFromPort would give one after another, read under the port queue's
    // locks once (see MidiEventQueue::ReadPackets); count tells how many went into out. The
    // same results as ReadFromPort.
    HRESULT ReadPacketsFromPort(int64_t now, ULONG port, std::span<MidiEvent> out, uint64_t byteAllowance,
                                uint32_t& count, int64_t& wait);
    // Whether any render port holds a message (to send now or later, or still being parsed).
    bool HasQueuedEvents();
    // MIDI input (and spy copies) for the capture clients: the sink's result, -1 without one.
    HRESULT SendToClients(ULONG source, int64_t timestamp, ULONG capturePort, const MidiEvent& event);
    // A render client stops: its SysEx and unfinished messages are dropped on every port,
    // and so is whatever it queued for later than StoppedClientHorizon100ns from now. Its
    // complete messages due before that (the note-offs that end what it played) stay and
    // are still sent.
    void RemoveClientEvents(void* clientKey);
    static constexpr int64_t StoppedClientHorizon100ns = 10'000'000; // 1 s
    void DropSysEx();
    // The first client started or the last stopped: the core re-evaluates streaming.
    void NotifyActivity();

    void SetSink(MidiSchedulerSink* sink) { Sink.store(sink); }
    MidiSchedulerSink* GetSink() const { return Sink.load(); }
    void* GetDeviceContext() const { return DeviceContext; }

private:
    // The queue of a port both the configuration and the queue array know; null otherwise.
    MidiEventQueue* QueueLocked(ULONG port) const;
    void FreeQueues();

    KSPIN_LOCK Lock;
    std::atomic<MidiSchedulerSink*> Sink{nullptr};
    MidiStreamerConfiguration Configuration;
    IMidiCore* Core;
    void* DeviceContext;
    MidiEventQueue** Queues = nullptr;
    MidiEventPools* Pools = nullptr;
    ULONG PortCount_ = 0;
};
