// Free lists of queued-message and SysEx-chunk records, shared by every port
// queue of one scheduler, so the render path stops allocating once it has
// seen its busiest moment.
#pragma once

#include "Device/Streaming/Midi/MidiQueueEvent.h"

class MidiEventPools : public Midi::PoolAllocated<Midi::kObjectTag> {
public:
    MidiEventPools();
    ~MidiEventPools();
    MidiEventPools(const MidiEventPools&) = delete;
    MidiEventPools& operator=(const MidiEventPools&) = delete;

    // A reset record from the free list or the pool; null when the pool refuses.
    MidiQueueEvent* TakeEvent();
    SysExChunk* TakeChunk();
    // The record must be unlinked and hold no chunks (buffers released by the caller).
    void PutEvent(MidiQueueEvent* event);
    // The same for a chain of records linked through Next, under one lock. Returns how many.
    uint32_t PutEvents(MidiQueueEvent* first);
    void PutChunk(SysExChunk* chunk);

    uint64_t FreeEventCount();
    uint64_t FreeChunkCount();

private:
    MidiQueueEvent* FreeEvents = nullptr; // linked through Next
    SysExChunk* FreeChunks = nullptr;
    KSPIN_LOCK EventLock;
    KSPIN_LOCK ChunkLock;
};
