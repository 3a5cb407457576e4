// A FIFO of bytes kept in a singly linked list of equal chunks, for SysEx data
// of any length. Read chunks are recycled at the end of the list as spares, so
// a FIFO that is read as it is written stops allocating.
#pragma once

#include "Device/Streaming/Midi/MidiKernel.h"

#include <cstdint>

class MidiByteFifo {
public:
    // An empty FIFO with max(chunks, 1) chunks. When the pool refuses even the
    // first chunk the FIFO is unusable (IsValid false) and every write fails.
    MidiByteFifo(uint64_t chunkSize, uint64_t chunks);
    virtual ~MidiByteFifo();
    MidiByteFifo(const MidiByteFifo&) = delete;
    MidiByteFifo& operator=(const MidiByteFifo&) = delete;

    // Appends all the bytes: 0, or E_OUTOFMEMORY when the chunks they need
    // cannot be allocated, in which case none of them is stored.
    virtual HRESULT Write(const uint8_t* bytes, uint64_t length);
    // Takes up to length bytes; returns how many were read.
    virtual uint64_t Read(uint8_t* buffer, uint64_t length);

    bool IsValid() const { return ReadChunk != nullptr; }
    // Everything written has been read.
    bool IsDrained();
    // Bytes written and not read yet.
    uint64_t Size();
    // Chunks in the list, in use and spare.
    uint64_t ChunkCount();

protected:
    struct Chunk : Midi::PoolAllocated<Midi::kObjectTag> {
        Chunk* Next = nullptr;
        uint8_t* Data = nullptr; // ChunkSize bytes, its own block
    };

    Chunk* NewChunk();
    static void FreeChunk(Chunk* chunk);

    Chunk* ReadChunk = nullptr;
    Chunk* WriteChunk = nullptr;
    Chunk* LastChunk = nullptr;  // end of the list, where spares are appended
    uint64_t ReadOffset = 0;
    uint64_t WriteOffset = 0;
    uint64_t ChunkSize;
    uint64_t Unread = 0;
    KSPIN_LOCK Lock;
};
