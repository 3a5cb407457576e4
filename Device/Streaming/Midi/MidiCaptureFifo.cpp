/*
 * Buffers captured MIDI in a ring: Push fills the slot at WriteIndex or extends the newest entry,
 * and Pop drains the one at ReadIndex. The public methods take Lock, and the Locked helpers rely
 * on it being held. UnreadSysExBytes follows SysEx data through storing, reading and clearing, and
 * Push refuses pieces by it. DiscardingSysEx carries over from one Push to the next, so the pieces
 * of a message must arrive in order.
 */
#include "Device/Streaming/Midi/MidiCaptureFifo.h"

#include <cstring>

MidiCaptureFifo::MidiCaptureFifo() { KeInitializeSpinLock(&Lock); }

MidiCaptureFifo::~MidiCaptureFifo() { Clear(); }

MidiCaptureFifo::Entry& MidiCaptureFifo::TakeEntryLocked()
{
    // One slot stays unused so that equal indexes can only mean empty. With ReadIndex 0 and
    // WriteIndex 1023, next is 0: entry 0 is cleared, ReadIndex moves to 1 and the count stays
    // 1023.
    const uint64_t next = (WriteIndex + 1) % kEntries;
    if (next == ReadIndex) {
        ClearEntryLocked(Entries[ReadIndex]); // full: the oldest entry goes
        ReadIndex = (ReadIndex + 1) % kEntries;
    }
    Entry& entry = Entries[WriteIndex];
    ClearEntryLocked(entry);
    WriteIndex = next;
    return entry;
}

void MidiCaptureFifo::ClearEntryLocked(Entry& entry)
{
    if (entry.SysEx) {
        // Pop has already taken off the bytes it read, so only the unread rest is subtracted here.
        UnreadSysExBytes -= entry.SysEx->Size();
        delete entry.SysEx;
    }
    entry = Entry{};
}

bool MidiCaptureFifo::FitsLocked(const Entry* entry, uint32_t length)
{
    const uint64_t entryBytes = entry && entry->SysEx ? entry->SysEx->Size() : 0;
    return entryBytes + length <= kMaxEntryBytes && UnreadSysExBytes + length <= kMaxFifoBytes;
}

bool MidiCaptureFifo::StoreLocked(Entry& entry, const uint8_t* bytes, uint32_t length, bool complete)
{
    // Inline bytes do not count in UnreadSysExBytes. A piece goes to a SysExBuffer even when it is
    // one byte long, because more may follow.
    if (complete && length <= entry.InlineBytes.size() && !entry.SysEx) {
        entry.InlineLength = static_cast<uint8_t>(length);
        std::memcpy(entry.InlineBytes.data(), bytes, length);
        return true;
    }
    if (!entry.SysEx) {
        entry.SysEx = SysExBuffer::Create();
        if (!entry.SysEx)
            return false;
    }
    if (FAILED(entry.SysEx->Write(bytes, length)))
        return false;
    UnreadSysExBytes += length;
    return true;
}

HRESULT MidiCaptureFifo::Push(int64_t timestamp, const uint8_t* bytes, uint32_t length, bool complete)
{
    if (!bytes || length == 0)
        return E_INVALIDARG;
    Midi::QueuedLockGuard guard(Lock);
    Entry* last = NewestLocked();

    if (complete) {
        Entry* entry;
        // Pop leaves a drained, unfinished SysEx entry in place. Reusing it keeps the new message
        // from queuing behind an entry with nothing to read, for which HasData answers false.
        if (last && last->SysEx && last->SysEx->IsDrained()) {
            ClearEntryLocked(*last);
            entry = last;
        } else {
            entry = &TakeEntryLocked();
        }
        entry->Timestamp = timestamp;
        if ((length > entry->InlineBytes.size() && !FitsLocked(nullptr, length)) ||
            !StoreLocked(*entry, bytes, length, true)) {
            ClearEntryLocked(*entry); // the entry is the newest: give it back
            // From 0 this steps back to 1023.
            WriteIndex = (WriteIndex + kEntries - 1) % kEntries;
        }
        return static_cast<HRESULT>(CountLocked());
    }

    // A piece of a SysEx message.
    const bool startsMessage = bytes[0] == 0xF0;
    const bool endsMessage = bytes[length - 1] == 0xF7;
    if (DiscardingSysEx) {
        if (!startsMessage) {
            if (endsMessage)
                DiscardingSysEx = false;
            return static_cast<HRESULT>(CountLocked());
        }
        DiscardingSysEx = false;
    }

    // A new F0 gets its own entry unless the newest one is drained. A continuation that follows an
    // inline message finds no SysEx there and also starts an entry.
    const bool append = last && last->SysEx && (!startsMessage || last->SysEx->IsDrained());
    if (append) {
        if (FitsLocked(last, length) && StoreLocked(*last, bytes, length, false))
            return static_cast<HRESULT>(CountLocked());
        // Too long for what the reader has left unread: end the message here
        // so the reader sees it close, and drop the rest of it.
        static constexpr uint8_t kEnd = 0xF7;
        // Written without a bounds check, since it closes a message that may already be at its
        // bound; it is counted because Pop will subtract it.
        if (SUCCEEDED(last->SysEx->Write(&kEnd, 1)))
            UnreadSysExBytes += 1;
    } else {
        // Checked before an entry is taken, so a piece that does not fit evicts nothing.
        if (FitsLocked(nullptr, length)) {
            Entry& entry = TakeEntryLocked();
            entry.Timestamp = timestamp;
            if (StoreLocked(entry, bytes, length, false))
                return static_cast<HRESULT>(CountLocked());
            ClearEntryLocked(entry);
            WriteIndex = (WriteIndex + kEntries - 1) % kEntries;
        }
    }
    // If the dropped piece ended in F7, nothing of the message is left to discard.
    DiscardingSysEx = !endsMessage;
    return static_cast<HRESULT>(CountLocked());
}

HRESULT MidiCaptureFifo::Pop(int64_t& timestamp, uint8_t* buffer, uint32_t length, bool& complete)
{
    if (!buffer && length != 0)
        return E_INVALIDARG;
    Midi::QueuedLockGuard guard(Lock);
    if (ReadIndex == WriteIndex)
        return E_FAIL;
    Entry& entry = Entries[ReadIndex];
    timestamp = entry.Timestamp;

    if (entry.SysEx) {
        complete = false;
        const uint64_t n = length ? entry.SysEx->Read(buffer, length) : 0;
        UnreadSysExBytes -= n;
        // More bytes may still come for this message unless it has ended or a
        // later entry shows that the device has moved on.
        const bool stays = !entry.SysEx->EndRead && (!entry.SysEx->IsDrained() || CountLocked() < 2);
        // A drained, unended message that is the only entry stays, so further calls return 0
        // rather than E_FAIL.
        if (!stays) {
            ClearEntryLocked(entry);
            ReadIndex = (ReadIndex + 1) % kEntries;
        }
        return static_cast<HRESULT>(n);
    }

    complete = true;
    if (length < entry.InlineLength)
        return E_INVALIDARG;
    // Saved first, because clearing the entry resets InlineLength.
    const uint8_t n = entry.InlineLength;
    std::memcpy(buffer, entry.InlineBytes.data(), n);
    ClearEntryLocked(entry);
    ReadIndex = (ReadIndex + 1) % kEntries;
    return n;
}

bool MidiCaptureFifo::HasData()
{
    Midi::QueuedLockGuard guard(Lock);
    if (ReadIndex == WriteIndex)
        return false;
    Entry& entry = Entries[ReadIndex];
    return !entry.SysEx || !entry.SysEx->IsDrained();
}

bool MidiCaptureFifo::IsEmpty()
{
    Midi::QueuedLockGuard guard(Lock);
    return ReadIndex == WriteIndex;
}

uint64_t MidiCaptureFifo::EntryCount()
{
    Midi::QueuedLockGuard guard(Lock);
    return CountLocked();
}

void MidiCaptureFifo::Clear()
{
    Midi::QueuedLockGuard guard(Lock);
    for (Entry& entry : Entries)
        ClearEntryLocked(entry);
    ReadIndex = WriteIndex = 0;
    UnreadSysExBytes = 0;
    DiscardingSysEx = false;
}
