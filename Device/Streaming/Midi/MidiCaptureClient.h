// A MIDI capture port client: receives the device's input and spy copies of
// the output, hands each message straight to its owner or keeps it in its
// FIFO until the owner reads it, and parses input that arrives as raw bytes.
#pragma once

#include "Device/Streaming/Midi/MidiCaptureFifo.h"
#include "Device/Streaming/Midi/MidiClient.h"
#include "Device/Streaming/Midi/MidiClientCallbacks.h"
#include "Device/Streaming/Midi/MidiEvent.h"
#include "Device/Streaming/Midi/RawMidiParser.h"

class MidiCaptureClient : public MidiClient, public Midi::PoolAllocated<Midi::kObjectTag> {
public:
    MidiCaptureClient(MidiPortManager* manager, MidiCaptureCallbacks* callbacks, ULONG port);
    ~MidiCaptureClient() = default;

    // The FIFO's oldest entry has bytes to read.
    bool HasData() { return Fifo.HasData(); }
    // The next message or SysEx bytes from the FIFO: bytes delivered, or
    // E_INVALIDARG when a short message does not fit; 0 with time stamp 0 when
    // there is nothing.
    HRESULT ReadMessage(int64_t& timestamp, uint8_t* buffer, uint32_t length, bool& complete);

    // One input event (a USB-MIDI event or raw bytes) for this client.
    void DeliverPacket(int64_t timestamp, const MidiEvent& event);
    // One message or SysEx piece: to the owner when the FIFO is empty and the
    // owner takes it, else into the FIFO (so messages stay in order).
    void DeliverMessage(int64_t timestamp, const uint8_t* bytes, uint32_t length, bool complete);

    // Read by the capture pin after it has drained the FIFO, to tell whether a
    // delivery ran meanwhile.
    LONG GetDeliveriesInProgress() const { return DeliveriesInProgress; }
    LONG GetDeliveryCount() const { return DeliveryCount; }

    MidiCaptureCallbacks* GetCallbacks() const { return Callbacks; }
    void SetCallbacks(MidiCaptureCallbacks* callbacks) { Callbacks = callbacks; }

    // Before the client is freed: no owner, no link, FIFO cleared.
    void Teardown();

private:
    MidiCaptureCallbacks* Callbacks;
    MidiCaptureFifo Fifo;
    RawMidiParser Parser;
    volatile LONG DeliveriesInProgress = 0;
    volatile LONG DeliveryCount = 0;
};
