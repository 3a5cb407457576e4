/*
 * Creates SysEx buffers and notes when a read ends with the closing 0xF7.
 */
#include "Device/Streaming/Midi/SysExBuffer.h"

SysExBuffer* SysExBuffer::Create()
{
    SysExBuffer* buffer = new SysExBuffer;
    if (buffer && !buffer->IsValid()) {
        delete buffer;
        return nullptr;
    }
    return buffer;
}

uint64_t SysExBuffer::Read(uint8_t* buffer, uint64_t length)
{
    const uint64_t n = MidiByteFifo::Read(buffer, length);
    // The n > 0 test keeps an empty read from indexing before the buffer.
    if (n > 0 && buffer[n - 1] == 0xF7)
        EndRead = true;
    return n;
}
