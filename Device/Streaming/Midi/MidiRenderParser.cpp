/*
 * Turns a render client's bytes into one queued event at a time. ParseMessage walks a short
 * message through the event's states and passes SysEx to ParseSysEx, which notes the byte range in
 * a chunk instead of copying it. Progress lives in the event, in the running status and in pos, so
 * a message split over several buffers resumes where it stopped. After an error or a real-time
 * byte inside a message, pos rests on the byte that stopped the parse.
 */
#include "Device/Streaming/Midi/MidiRenderParser.h"

#include "Device/Streaming/Midi/MidiEvent.h"

namespace {

// Uses up the caller's spare first and nulls it, which tells the caller that the record now
// belongs to an event.
SysExChunk* TakeChunk(SysExChunk*& spare, MidiEventPools& pools)
{
    SysExChunk* chunk = spare;
    if (chunk)
        spare = nullptr;
    else
        chunk = pools.TakeChunk();
    return chunk;
}

} // namespace

ParseResult ParseSysEx(MidiQueueEvent& event, const uint8_t* bytes, uint64_t length, uint64_t& pos,
                       SysExChunk*& spare, MidiEventPools& pools)
{
    SysExChunk* last = event.Chunks;
    while (last && last->Next)
        last = last->Next;

    if (!event.IsSysEx()) {
        if (!event.IsIdle() || bytes[pos] != 0xF0)
            return ParseResult::Error;
        SysExChunk* chunk = TakeChunk(spare, pools);
        // Neither pos nor the event has changed yet, so a failed allocation leaves the parse where
        // it was.
        if (!chunk)
            return ParseResult::NoMemory;
        chunk->Data = bytes;
        chunk->Start = chunk->Pos = pos;
        // Provisional end: for an F0 at offset 5 of a 20-byte buffer the chunk spans 5 to 20 until
        // the end of the message is found.
        chunk->Size = length;
        event.Chunks = last = chunk;
        ++pos;
        event.State = MidiEventState::SysExOpen;
    } else if (!last || last->Data != bytes) {
        // The message continues in a new buffer (its earlier chunks may all be
        // released already, with only held-back bytes left).
        SysExChunk* chunk = TakeChunk(spare, pools);
        if (!chunk)
            return ParseResult::NoMemory;
        chunk->Data = bytes;
        chunk->Start = chunk->Pos = 0;
        chunk->Size = length;
        if (last)
            last->Next = chunk;
        else
            event.Chunks = chunk;
        last = chunk;
    }

    ParseResult result = ParseResult::NeedMore;
    while (pos < length) {
        const uint8_t b = bytes[pos];
        if (b < 0x80) {
            ++pos;
            continue;
        }
        if (b == 0xF7) {
            ++pos;
            result = ParseResult::Complete;
        } else if (b >= 0xF8) {
            // The chunk stays open to the end of the buffer. When the caller resumes past this
            // byte, the last chunk's Data still matches, so no second chunk is taken.
            return ParseResult::NeedMore; // the caller queues the real-time byte; the SysEx goes on after it
        } else {
            result = ParseResult::Error; // another status byte ends the message where it stands
        }
        break;
    }
    if (result == ParseResult::NeedMore)
        return result;
    // Clears only the open bit: 0x94 becomes 0x84, and the held-back count in the low two bits
    // survives.
    event.State &= static_cast<uint8_t>(~MidiEventState::OpenBit);
    // F0 01 02 F7 from offset 0 gives Size 4, with the F7 included; F0 01 02 90 gives Size 3, and
    // pos stays on the 90 for the next message.
    last->Size = pos;
    return result;
}

ParseResult ParseMessage(MidiQueueEvent& event, const uint8_t* bytes, uint64_t length, uint64_t& pos,
                         RenderParseState& state, SysExChunk*& spare, MidiEventPools& pools)
{
    while (pos < length) {
        const uint8_t b = bytes[pos];
        if (event.IsSysEx())
            return ParseSysEx(event, bytes, length, pos, spare, pools);

        if (event.IsIdle()) {
            if (b >= 0x80) {
                // Channel status bytes set running status, F0 to F7 cancel it, and real-time bytes
                // from F8 up leave it alone.
                if (b < 0xF0)
                    state.RunningStatus = b;
                else if (b <= 0xF7)
                    state.RunningStatus = 0;
                if (b == 0xF0)
                    return ParseSysEx(event, bytes, length, pos, spare, pools);
                event.Bytes[0] = b;
                ++pos;
                event.State = MidiStatusLength(b) == 1 ? MidiStatusCategory(b) : MidiEventState::NeedData1;
            } else if (state.RunningStatus) {
                // pos does not move, so the next turn of the loop reads b again. With running
                // status 0x90, the bytes 3C 40 become 90 3C 40.
                event.Bytes[0] = state.RunningStatus; // b is taken as its first data byte next
                event.State = MidiEventState::NeedData1;
            } else {
                event.Bytes[0] = b; // a stray data byte travels on its own
                event.State = MidiKind::SingleByte;
                ++pos;
            }
        } else {
            if (b >= 0xF8)
                return ParseResult::NeedMore; // real time inside a message: queued on its own by the caller
            if (b >= 0x80)
                return ParseResult::Error;
            if (event.State == MidiEventState::NeedData1) {
                event.Bytes[1] = b;
                // A two-byte message such as C0 05 is finished here; a three-byte one such as 90
                // 3C waits for its second data byte.
                event.State = MidiStatusLength(event.Bytes[0]) == 2 ? MidiStatusCategory(event.Bytes[0])
                                                                     : MidiEventState::NeedData2;
            } else if (event.State == MidiEventState::NeedData2) {
                event.Bytes[2] = b;
                event.State = MidiStatusCategory(event.Bytes[0]);
            }
            ++pos;
        }
        if (event.IsComplete())
            return ParseResult::Complete;
    }
    return ParseResult::NeedMore;
}
