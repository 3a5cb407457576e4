// What the owners of MIDI port clients (the MIDI pins, the MIDI control
// client) implement to hear from their clients. Every call runs with the port
// manager's list lock held: a callback must not open, close, start or stop
// clients, nor submit, on the same path.
#pragma once

#include "Platform/Base/BaseTypes.h"

#include <cstdint>

class MidiCaptureClient;
class MidiRenderClient;

class MidiCaptureCallbacks {
public:
    // 0 when the owner has taken the message itself; otherwise the client
    // keeps it in its FIFO.
    virtual LONG IsCallable(MidiCaptureClient* client, int64_t timestamp, const uint8_t* bytes, uint32_t length,
                            bool complete) = 0;
    // The client's FIFO now holds data to read.
    virtual void OnCaptureData(MidiCaptureClient* client) = 0;
    // The client's configuration is stale; configurationID is the current one.
    virtual void OnCaptureLayout(MidiCaptureClient* client, ULONG configurationID) = 0;

protected:
    ~MidiCaptureCallbacks() = default;
};

class MidiRenderCallbacks {
public:
    // No queued event reads from the buffer any more.
    virtual void OnWriteDone(MidiRenderClient* client, const uint8_t* buffer) = 0;
    virtual void OnRenderLayout(MidiRenderClient* client, ULONG configurationID) = 0;

protected:
    ~MidiRenderCallbacks() = default;
};
