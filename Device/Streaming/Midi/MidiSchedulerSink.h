// What the MIDI event scheduler needs of its client side (the port manager):
// delivering input to capture clients, telling whether clients run, and the
// render clients' buffer accounting and parse states. Declared in the
// manager's order of operations.
#pragma once

#include "Device/Streaming/Configuration/StreamerConfiguration.h"
#include "Device/Streaming/Midi/MidiEvent.h"
#include "Device/Streaming/Midi/MidiQueueEvent.h"

class MidiSchedulerSink {
public:
    virtual void OnConfigurationChanged(const MidiStreamerConfiguration& configuration) = 0;
    // 0, or -1 when nothing was delivered (no running client, stale identifier).
    virtual HRESULT DeliverCapture(ULONG configurationID, int64_t timestamp, ULONG port, const MidiEvent& event) = 0;
    virtual bool AnyClientRunning() = 0;
    virtual bool AnyHiddenClientRunning() = 0;
    virtual bool AnyHiddenClientOpen() = 0;
    virtual void ReleaseBuffer(void* client, const uint8_t* buffer) = 0;
    virtual void RegisterBuffer(void* client, uint32_t count, const uint8_t* buffer) = 0;
    virtual RenderParseState* GetParseState(void* client) = 0;

protected:
    ~MidiSchedulerSink() = default;
};

// What the MIDI event scheduler needs of the USB device core that embeds it.
class IMidiCore {
public:
    virtual bool IsMidiRunning() = 0;
    virtual void SetMidiConfiguration(const MidiStreamerConfiguration& configuration) = 0;
    // Asks for MIDI streaming to start when it is stopped.
    virtual void SetMidiStreaming(ULONG value) = 0;

protected:
    ~IMidiCore() = default;
};
