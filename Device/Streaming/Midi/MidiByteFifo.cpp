/*
 * Moves bytes in order through a chain of equal blocks that starts at ReadChunk, passes WriteChunk
 * and ends at LastChunk; blocks after WriteChunk are spares. Write fills from WriteOffset and Read
 * empties from ReadOffset, each stepping to the next block when its offset reaches ChunkSize. One
 * spin lock covers chain, offsets and unread count, so a reader sees a write whole or not at all.
 */
#include "Device/Streaming/Midi/MidiByteFifo.h"

#include <algorithm>
#include <cstring>

// A chunk size of 0 becomes 1, since empty chunks would never add room in Write's allocation loop.
MidiByteFifo::MidiByteFifo(uint64_t chunkSize, uint64_t chunks) : ChunkSize(std::max<uint64_t>(chunkSize, 1))
{
    KeInitializeSpinLock(&Lock);
    chunks = std::max<uint64_t>(chunks, 1);
    for (uint64_t i = 0; i < chunks; ++i) {
        Chunk* chunk = NewChunk();
        if (!chunk)
            break;
        if (LastChunk)
            LastChunk->Next = chunk;
        else
            ReadChunk = WriteChunk = chunk;
        LastChunk = chunk;
    }
}

MidiByteFifo::~MidiByteFifo()
{
    Midi::QueuedLockGuard guard(Lock);
    while (ReadChunk) {
        Chunk* next = ReadChunk->Next;
        FreeChunk(ReadChunk);
        ReadChunk = next;
    }
    WriteChunk = LastChunk = nullptr;
}

MidiByteFifo::Chunk* MidiByteFifo::NewChunk()
{
    Chunk* chunk = new Chunk;
    if (!chunk)
        return nullptr;
    chunk->Data = static_cast<uint8_t*>(ExAllocatePoolWithTag(NonPagedPoolNx, ChunkSize, Midi::kChunkDataTag));
    if (!chunk->Data) {
        delete chunk;
        return nullptr;
    }
    return chunk;
}

void MidiByteFifo::FreeChunk(Chunk* chunk)
{
    ExFreePoolWithTag(chunk->Data, Midi::kChunkDataTag);
    delete chunk;
}

HRESULT MidiByteFifo::Write(const uint8_t* bytes, uint64_t length)
{
    if (length == 0)
        return S_OK;
    if (!bytes)
        return E_INVALIDARG;
    Midi::QueuedLockGuard guard(Lock);
    if (!WriteChunk)
        return E_OUTOFMEMORY;

    // Make sure every chunk the write ends in exists before copying, so a
    // refused allocation drops the whole write rather than a tail of it. The
    // write offset never rests at ChunkSize: the chunk after the last byte
    // must exist too.
    uint64_t room = ChunkSize - WriteOffset;
    // Spares count first. With 4-byte chunks, WriteOffset 2, length 2 and no spare, room is 2, not
    // more than length, so a chunk is added for WriteChunk to move to.
    for (Chunk* spare = WriteChunk->Next; spare && room <= length; spare = spare->Next)
        room += ChunkSize;
    while (room <= length) {
        Chunk* chunk = NewChunk();
        // Chunks added before the refusal stay in the list as spares; no byte or offset has
        // changed yet.
        if (!chunk)
            return E_OUTOFMEMORY;
        LastChunk->Next = chunk;
        LastChunk = chunk;
        room += ChunkSize;
    }

    while (length > 0) {
        const uint64_t piece = std::min(ChunkSize - WriteOffset, length);
        std::memcpy(WriteChunk->Data + WriteOffset, bytes, piece);
        bytes += piece;
        length -= piece;
        Unread += piece;
        WriteOffset += piece;
        if (WriteOffset == ChunkSize) {
            WriteOffset = 0;
            WriteChunk = WriteChunk->Next;
        }
    }
    return S_OK;
}

uint64_t MidiByteFifo::Read(uint8_t* buffer, uint64_t length)
{
    if (!buffer)
        return 0;
    Midi::QueuedLockGuard guard(Lock);
    uint64_t done = 0;
    while (done < length && ReadChunk) {
        // In the chunk being written only bytes below WriteOffset are valid; an earlier chunk is
        // full to ChunkSize.
        const uint64_t available = (ReadChunk == WriteChunk ? WriteOffset : ChunkSize) - ReadOffset;
        if (available == 0)
            break;
        const uint64_t piece = std::min(available, length - done);
        std::memcpy(buffer + done, ReadChunk->Data + ReadOffset, piece);
        done += piece;
        ReadOffset += piece;
        Unread -= piece;
        // WriteOffset stays below ChunkSize, so a chunk read to its end lies before WriteChunk and
        // has a successor.
        if (ReadOffset == ChunkSize) {
            // The exhausted chunk goes to the end of the list as a spare.
            ReadOffset = 0;
            if (ReadChunk->Next) {
                Chunk* spent = ReadChunk;
                ReadChunk = spent->Next;
                spent->Next = nullptr;
                LastChunk->Next = spent;
                LastChunk = spent;
            }
        }
    }
    return done;
}

bool MidiByteFifo::IsDrained()
{
    Midi::QueuedLockGuard guard(Lock);
    // Offsets alone are not enough: after 4 bytes into a new FIFO of 4-byte chunks both are 0, but
    // WriteChunk has moved on.
    return ReadChunk == WriteChunk && ReadOffset == WriteOffset;
}

uint64_t MidiByteFifo::Size()
{
    Midi::QueuedLockGuard guard(Lock);
    return Unread;
}

uint64_t MidiByteFifo::ChunkCount()
{
    Midi::QueuedLockGuard guard(Lock);
    uint64_t count = 0;
    for (Chunk* chunk = ReadChunk; chunk; chunk = chunk->Next)
        ++count;
    return count;
}
