/*
 * Recycles records through two singly linked stacks, one for queued messages and one for SysEx
 * chunks, each with its own spin lock. Taking pops the head, or allocates when the stack is empty;
 * putting back resets the record and pushes it. The free lists shrink only by taking, until the
 * destructor deletes what they hold.
 */
#include "Device/Streaming/Midi/MidiEventPools.h"

MidiEventPools::MidiEventPools()
{
    KeInitializeSpinLock(&EventLock);
    KeInitializeSpinLock(&ChunkLock);
}

MidiEventPools::~MidiEventPools()
{
    // No lock is taken, so no other thread may still use the pools; records not yet put back are
    // not freed here.
    while (FreeEvents) {
        MidiQueueEvent* next = FreeEvents->Next;
        delete FreeEvents;
        FreeEvents = next;
    }
    while (FreeChunks) {
        SysExChunk* next = FreeChunks->Next;
        delete FreeChunks;
        FreeChunks = next;
    }
}

MidiQueueEvent* MidiEventPools::TakeEvent()
{
    {
        Midi::QueuedLockGuard guard(EventLock);
        if (MidiQueueEvent* event = FreeEvents) {
            FreeEvents = event->Next;
            event->Next = nullptr;
            return event;
        }
    }
    // The guard's scope has ended, so the lock is not held while allocating.
    return new MidiQueueEvent;
}

SysExChunk* MidiEventPools::TakeChunk()
{
    {
        Midi::QueuedLockGuard guard(ChunkLock);
        if (SysExChunk* chunk = FreeChunks) {
            FreeChunks = chunk->Next;
            chunk->Next = nullptr;
            return chunk;
        }
    }
    return new SysExChunk;
}

void MidiEventPools::PutEvent(MidiQueueEvent* event)
{
    *event = MidiQueueEvent{};
    Midi::QueuedLockGuard guard(EventLock);
    // Linked after the reset, which would wipe Next.
    event->Next = FreeEvents;
    FreeEvents = event;
}

uint32_t MidiEventPools::PutEvents(MidiQueueEvent* first)
{
    if (!first)
        return 0;
    MidiQueueEvent* last = nullptr;
    uint32_t count = 0;
    for (MidiQueueEvent* event = first; event; ++count) {
        // Read before the reset clears it, then restored to keep the chain whole.
        MidiQueueEvent* next = event->Next;
        *event = MidiQueueEvent{};
        event->Next = next;
        last = event;
        event = next;
    }
    Midi::QueuedLockGuard guard(EventLock);
    // The chain is spliced in front: A, B, C before a free F gives A, B, C, F and returns 3.
    last->Next = FreeEvents;
    FreeEvents = first;
    return count;
}

void MidiEventPools::PutChunk(SysExChunk* chunk)
{
    *chunk = SysExChunk{};
    Midi::QueuedLockGuard guard(ChunkLock);
    chunk->Next = FreeChunks;
    FreeChunks = chunk;
}

uint64_t MidiEventPools::FreeEventCount()
{
    Midi::QueuedLockGuard guard(EventLock);
    uint64_t n = 0;
    for (MidiQueueEvent* e = FreeEvents; e; e = e->Next)
        ++n;
    return n;
}

uint64_t MidiEventPools::FreeChunkCount()
{
    Midi::QueuedLockGuard guard(ChunkLock);
    uint64_t n = 0;
    for (SysExChunk* c = FreeChunks; c; c = c->Next)
        ++n;
    return n;
}
