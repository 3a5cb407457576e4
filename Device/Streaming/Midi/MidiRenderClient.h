// A MIDI render port client: hands buffers of MIDI bytes to the scheduler,
// keeps the parse state of its byte stream between buffers, and counts how
// many queued events still read from each buffer so that its owner hears
// exactly once that a buffer is done.
#pragma once

#include "Device/Streaming/Midi/MidiClient.h"
#include "Device/Streaming/Midi/MidiClientCallbacks.h"
#include "Device/Streaming/Midi/MidiQueueEvent.h"

class MidiRenderClient : public MidiClient, public Midi::PoolAllocated<Midi::kObjectTag> {
public:
    MidiRenderClient(MidiPortManager* manager, MidiRenderCallbacks* callbacks, ULONG port);
    ~MidiRenderClient();

    // Queues a buffer: 1 when the engine keeps reading from it (exactly one
    // OnWriteDone follows), 0 when it does not (the caller may reuse it at
    // once), or a refusal: E_INVALIDARG, E_PENDING (stale configuration or a
    // port without a queue), E_OUTOFMEMORY (nothing was queued).
    HRESULT Submit(int64_t timestamp, const uint8_t* bytes, ULONG length);

    // count (>= 1) queued events read from the buffer.
    void RegisterBuffer(uint32_t count, const uint8_t* buffer);
    // One event no longer reads from the buffer.
    void ReleaseBuffer(const uint8_t* buffer);
    // Makes sure a free record is at hand before a buffer is queued, so that a
    // buffer is never reported done while events still read from it. False
    // when the pool refuses.
    bool ReserveRecord();

    MidiRenderCallbacks* GetCallbacks() const { return Callbacks; }
    void SetCallbacks(MidiRenderCallbacks* callbacks) { Callbacks = callbacks; }

    // Before the client is freed.
    void Teardown();

    int64_t PendingTimestamp = 0;
    const uint8_t* PendingBytes = nullptr;
    ULONG PendingLength = 0;
    RenderParseState ParseState;

private:
    struct BufferRecord : Midi::PoolAllocated<Midi::kObjectTag> {
        const uint8_t* Data = nullptr;
        volatile LONG References = 0;
        BufferRecord* Next = nullptr;
    };

    MidiRenderCallbacks* Callbacks;
    BufferRecord* BufferRecords = nullptr; // buffers more than one event reads from
    BufferRecord* FreeRecords = nullptr;
    KSPIN_LOCK RecordLock;
};
