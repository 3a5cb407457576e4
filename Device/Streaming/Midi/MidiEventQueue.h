// The queue of one MIDI render port: client buffers are parsed into messages
// kept in time order (system real-time apart, so it can overtake), and the
// output tick reads them back one USB-MIDI event at a time, long SysEx messages
// cut into packets that are read straight from the clients' buffers.
#pragma once

#include "Device/Streaming/Midi/MidiEvent.h"
#include "Device/Streaming/Midi/MidiEventList.h"
#include "Device/Streaming/Midi/MidiEventPools.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <span>

class MidiEventQueue : public Midi::PoolAllocated<Midi::kObjectTag> {
public:
    static constexpr int64_t kNoWait = std::numeric_limits<int64_t>::max();

    MidiEventQueue(MidiQueueOwner* owner, MidiEventPools* pools);
    // Frees every queued event; buffers are released through the events' owner.
    ~MidiEventQueue();
    MidiEventQueue(const MidiEventQueue&) = delete;
    MidiEventQueue& operator=(const MidiEventQueue&) = delete;

    // Parses a client buffer. 1 when queued SysEx events keep reading from it
    // (the owner was told how many by RegisterBuffer), 0 when nothing refers to
    // it, E_INVALIDARG without an owner, a client key or its parse state.
    HRESULT Enqueue(int64_t timestamp, const uint8_t* bytes, uint64_t length, void* clientKey);

    // At most one packet due by `now`; event.Kind is MidiKind::None when there
    // is none. wait: 100-ns units until another packet can be read (0: at once).
    void ReadNext(int64_t now, MidiEvent& event, int64_t& wait);
    // The packets that ReadNext would give one after another, read under the queue's locks
    // once: at most out.size() of them, ending after a packet that leaves a wait (`wait` is
    // then that packet's), before the first packet that would not be due, or once the
    // packets' MIDI bytes exceed `byteAllowance`. Returns how many were written to out.
    uint32_t ReadPackets(int64_t now, std::span<MidiEvent> out, uint64_t byteAllowance, int64_t& wait);
    static constexpr uint64_t kNoByteLimit = std::numeric_limits<uint64_t>::max();

    // Drops the client's SysEx and unfinished messages, and every message of
    // the client due after `keepUntil`; its complete short messages due by then
    // stay and are still sent.
    void RemoveClientEvents(void* clientKey, int64_t keepUntil = kNoWait);
    // Drops every queued SysEx message.
    void DropSysEx();
    // Drops everything.
    void Clear();

    void DetachOwner() { Owner = nullptr; }

    // A port holds at most this many messages waiting to be sent or being parsed: past it a
    // client's bytes are not queued, as when memory runs out. A MIDI cable carries about a
    // thousand messages a second, so a client that writes far faster than the port sends
    // cannot take the system's memory, nor make each new message search a longer queue.
    static constexpr uint32_t kMaxEventsInUse = 65536;
    int64_t NextDueTime() const { return NextDue; }
    // Whether no message is queued, being parsed or being sent. The first message queued
    // after that becomes the earliest and tells the owner (RequestStreaming).
    bool Empty() const { return InUse.load(std::memory_order_acquire) == 0; }

private:
    MidiQueueEvent* NewEvent(int64_t timestamp, void* clientKey);
    // Releases the event's buffers, forgets it as its client's partial message
    // and returns it to the pools. The event must be unlinked.
    void FreeEvent(MidiQueueEvent* event);
    void ReleaseChunk(MidiQueueEvent* event, SysExChunk* chunk);
    void ReleaseSentChunks(MidiQueueEvent* event);
    void InsertEvent(MidiQueueEvent* event);

    // Builds the next packet of the event. Returns false when the event has
    // nothing more to send; `made` tells whether a packet came out.
    bool MakePacket(MidiQueueEvent* event, MidiEvent& packet, bool& made);
    // One packet as ReadNext gives it, with the parse lock and both lists' locks held. Sent
    // messages are unlinked, their buffers released, and chained onto `sent` for the pools.
    void NextPacketLocked(int64_t now, MidiEvent& event, int64_t& wait, MidiQueueEvent*& sent);
    void RetireLocked(MidiEventList& list, MidiQueueEvent* event, MidiQueueEvent*& sent);
    MidiQueueEvent* EarliestComplete() const;
    int64_t TimeToNext(int64_t now) const;
    int64_t CurrentWait() const;

    MidiEventList Main;
    MidiEventList RealTime;
    MidiQueueOwner* Owner;
    MidiQueueEvent* Current = nullptr;
    int64_t NextDue = kNoWait;
    KSPIN_LOCK ParseLock;
    MidiEventPools* Pools;
    // Events taken from the pools and not yet returned; taken under ParseLock, returned also by
    // the output tick.
    std::atomic<uint32_t> InUse{0};
};
