// The client side of the MIDI engine: creates, lists, counts and serves the
// capture and render port clients of the MIDI pins and the MIDI control
// client, tells the scheduler when the first client starts and the last one
// stops, and is the scheduler's sink for input and buffer accounting.
#pragma once

#include "Device/Streaming/Midi/MidiCaptureClient.h"
#include "Device/Streaming/Midi/MidiEventScheduler.h"
#include "Device/Streaming/Midi/MidiRenderClient.h"
#include "Device/Streaming/Midi/MidiSchedulerSink.h"

class MidiPortManager : public MidiSchedulerSink, public Midi::PoolAllocated<Midi::kObjectTag> {
public:
    // Becomes the scheduler's sink and takes its configuration when it has one.
    explicit MidiPortManager(MidiEventScheduler* scheduler);
    virtual ~MidiPortManager();
    MidiPortManager(const MidiPortManager&) = delete;
    MidiPortManager& operator=(const MidiPortManager&) = delete;

    // Sink operations, called by the scheduler.
    void OnConfigurationChanged(const MidiStreamerConfiguration& configuration) override;
    HRESULT DeliverCapture(ULONG configurationID, int64_t timestamp, ULONG port, const MidiEvent& event) override;
    bool AnyClientRunning() override;
    bool AnyHiddenClientRunning() override;
    bool AnyHiddenClientOpen() override;
    void ReleaseBuffer(void* client, const uint8_t* buffer) override;
    void RegisterBuffer(void* client, uint32_t count, const uint8_t* buffer) override;
    RenderParseState* GetParseState(void* client) override;

    // A copy of the MIDI port layout.
    HRESULT GetLayout(MidiStreamerConfiguration& configuration);

    // A new client that is not running, or null when it cannot be allocated.
    MidiCaptureClient* OpenCaptureClient(MidiCaptureCallbacks* callbacks, ULONG port);
    MidiRenderClient* OpenRenderClient(MidiRenderCallbacks* callbacks, ULONG port);
    // Stop, unlink and free.
    void CloseCaptureClient(MidiCaptureClient* client);
    void CloseRenderClient(MidiRenderClient* client);

    // 0 when the client already was in that state, 1 when it changed.
    HRESULT SetCaptureClientActive(MidiCaptureClient* client, bool on);
    // Starts the client when it is not running and queues its pending buffer.
    HRESULT SubmitRender(MidiRenderClient* client);
    // 1 when the client was not running, 0 when it was stopped.
    HRESULT StopRenderClient(MidiRenderClient* client);

private:
    struct PortSnapshot {
        ULONG ConfigurationID;
        bool Hidden;
        bool Exists; // the port is within the layout's port count
    };
    PortSnapshot Snapshot(ULONG port, bool capture);
    bool IsListedRender(const MidiRenderClient* client) const; // under ListLock
    // Counter changes under CounterLock; true when the running total went
    // from 0 to 1 or from 1 to 0.
    bool CountStart(MidiClient* client, bool hidden, LONG& running, LONG& runningHidden);
    bool CountStop(MidiClient* client, LONG& running, LONG& runningHidden);

    MidiStreamerConfiguration Configuration;
    MidiEventScheduler* Scheduler;
    MidiCaptureClient* CaptureClients = nullptr;
    MidiRenderClient* RenderClients = nullptr;
    LONG RunningRenderClients = 0;
    LONG RunningCaptureClients = 0;
    LONG OpenHiddenRenderClients = 0;
    LONG OpenHiddenCaptureClients = 0;
    LONG RunningHiddenRenderClients = 0;
    LONG RunningHiddenCaptureClients = 0;
    KSPIN_LOCK ListLock;
    KSPIN_LOCK CounterLock;
    KSPIN_LOCK ConfigLock;
};
