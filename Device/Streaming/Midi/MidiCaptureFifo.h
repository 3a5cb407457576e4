// The FIFO of a MIDI capture client: 1024 time-stamped entries, each a short
// message kept inline or a SysEx message kept in its own SysExBuffer. A full
// FIFO drops its oldest entry. SysEx data nobody reads is bounded: an entry
// and the whole FIFO hold at most a fixed number of unread SysEx bytes, and a
// message that would exceed them is ended early and the rest of it dropped.
#pragma once

#include "Device/Streaming/Midi/SysExBuffer.h"

#include <array>
#include <cstdint>

class MidiCaptureFifo {
public:
    static constexpr uint64_t kEntries = 1024;             // holds at most kEntries - 1
    static constexpr uint64_t kMaxEntryBytes = 64 * 1024;  // unread bytes of one message
    static constexpr uint64_t kMaxFifoBytes = 256 * 1024;  // unread SysEx bytes of all entries

    MidiCaptureFifo();
    ~MidiCaptureFifo();
    MidiCaptureFifo(const MidiCaptureFifo&) = delete;
    MidiCaptureFifo& operator=(const MidiCaptureFifo&) = delete;

    // Stores a whole message (complete) or a piece of a SysEx message. Returns
    // the number of entries afterwards, or E_INVALIDARG for no bytes. Bytes that
    // cannot be stored (no memory, or over the SysEx bounds) are dropped.
    HRESULT Push(int64_t timestamp, const uint8_t* bytes, uint32_t length, bool complete);
    // Delivers the oldest message or the next bytes of the oldest SysEx message:
    // bytes delivered, E_FAIL when empty, E_INVALIDARG when a short message does
    // not fit (it stays).
    HRESULT Pop(int64_t& timestamp, uint8_t* buffer, uint32_t length, bool& complete);

    // The oldest entry has bytes to deliver.
    bool HasData();
    bool IsEmpty();
    uint64_t EntryCount();
    void Clear();

private:
    struct Entry {
        int64_t Timestamp = 0;
        uint8_t InlineLength = 0;
        std::array<uint8_t, 3> InlineBytes{};
        SysExBuffer* SysEx = nullptr; // owned
    };

    uint64_t CountLocked() const { return (WriteIndex + kEntries - ReadIndex) % kEntries; }
    Entry* NewestLocked() { return ReadIndex == WriteIndex ? nullptr : &Entries[(WriteIndex + kEntries - 1) % kEntries]; }
    Entry& TakeEntryLocked();
    void ClearEntryLocked(Entry& entry);
    // Stores the bytes in the entry; false when they could not be stored.
    bool StoreLocked(Entry& entry, const uint8_t* bytes, uint32_t length, bool complete);
    bool FitsLocked(const Entry* entry, uint32_t length);

    std::array<Entry, kEntries> Entries{};
    uint64_t ReadIndex = 0;
    uint64_t WriteIndex = 0;
    uint64_t UnreadSysExBytes = 0;
    // The SysEx message being received was cut short; its remaining pieces go.
    bool DiscardingSysEx = false;
    KSPIN_LOCK Lock;
};
