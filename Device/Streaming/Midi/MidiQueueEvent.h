// The records of the render side of the MIDI engine: one queued message
// (MidiQueueEvent), the pieces of client buffers a queued SysEx message still
// reads from (SysExChunk), a render client's parse state between buffers, and
// the operations the queues need of their owner.
#pragma once

#include "Device/Streaming/Midi/MidiKernel.h"

#include <array>
#include <cstdint>

class MidiEventList;
class MidiQueueOwner;

// Where the bytes of a SysEx message lie in one client buffer. Data is null
// once the buffer has been released.
struct SysExChunk : Midi::PoolAllocated<Midi::kObjectTag> {
    const uint8_t* Data = nullptr;
    uint64_t Start = 0; // offset of the first SysEx byte
    uint64_t Pos = 0;   // next byte to send
    uint64_t Size = 0;  // end offset
    SysExChunk* Next = nullptr;
};

// Event states. A short message walks Idle -> NeedData1 -> NeedData2 -> its
// code index number; a SysEx message is Open or Closed with 0 to 3 held-back
// bytes in the low two bits.
namespace MidiEventState {
constexpr uint8_t Idle = 0xFF;
constexpr uint8_t NeedData1 = 0x91;
constexpr uint8_t NeedData2 = 0x92;
constexpr uint8_t SysExOpen = 0x94;
constexpr uint8_t SysExClosed = 0x84;
constexpr uint8_t OpenBit = 0x10;
constexpr uint8_t HeldMask = 0x03;
} // namespace MidiEventState

struct MidiQueueEvent : Midi::PoolAllocated<Midi::kObjectTag> {
    int64_t Timestamp = 0;
    uint8_t State = MidiEventState::Idle;
    std::array<uint8_t, 3> Bytes{};
    SysExChunk* Chunks = nullptr;
    MidiQueueOwner* Owner = nullptr;
    void* ClientKey = nullptr;
    MidiQueueEvent* Next = nullptr; // toward earlier time stamps
    MidiQueueEvent* Prev = nullptr; // toward later time stamps
    MidiEventList* List = nullptr;  // the list the event is linked in, if any

    // A SysEx message keeps its kind by its state, even once every chunk it
    // read from has been released and only held-back bytes remain.
    bool IsSysEx() const { return (State & 0xEC) == 0x84; }
    bool IsSysExOpen() const { return IsSysEx() && (State & MidiEventState::OpenBit); }
    uint8_t HeldBytes() const { return State & MidiEventState::HeldMask; }
    bool IsIdle() const { return State == MidiEventState::Idle; }
    // A short message that can be sent as it stands.
    bool IsComplete() const
    {
        if (IsSysEx())
            return false;
        if (State == 15)
            return true;
        if (!(Bytes[0] & 0x80))
            return false;
        return State == 2 || State == 3 || (State >= 8 && State <= 14) || (State == 5 && Bytes[0] != 0xF7);
    }
    bool IsRealTime() const { return !IsSysEx() && Bytes[0] >= 0xF8; }
};

// What a render client carries from one buffer to the next.
struct RenderParseState {
    uint8_t RunningStatus = 0;        // 0: none
    MidiQueueEvent* Partial = nullptr; // unfinished message of the last buffer
};

// What a queue needs of the scheduler that owns it.
class MidiQueueOwner {
public:
    virtual void RequestStreaming() = 0;
    // An event no longer reads from the client's buffer.
    virtual void ReleaseBuffer(void* clientKey, const uint8_t* buffer) = 0;
    virtual RenderParseState* GetParseState(void* clientKey) = 0;
    // count (>= 1) queued events read from the buffer.
    virtual void RegisterBuffer(void* clientKey, uint32_t count, const uint8_t* buffer) = 0;
    virtual ~MidiQueueOwner() = default;
};
