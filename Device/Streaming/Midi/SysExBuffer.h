// The byte FIFO that holds one SysEx message (or a message too long to keep
// inline) in a capture FIFO entry. It remembers whether a read handed out the
// message's final 0xF7, which tells the reader the message is over.
#pragma once

#include "Device/Streaming/Midi/MidiByteFifo.h"

class SysExBuffer : public MidiByteFifo, public Midi::PoolAllocated<Midi::kObjectTag> {
public:
    static constexpr uint64_t kChunkSize = 256;
    static constexpr uint64_t kInitialChunks = 4;

    // A new buffer, or null when the pool refuses it.
    static SysExBuffer* Create();

    uint64_t Read(uint8_t* buffer, uint64_t length) override;

    // A read returned data ending with 0xF7.
    bool EndRead = false;

    using Midi::PoolAllocated<Midi::kObjectTag>::operator new;
    using Midi::PoolAllocated<Midi::kObjectTag>::operator delete;

private:
    SysExBuffer() : MidiByteFifo(kChunkSize, kInitialChunks) {}
};
