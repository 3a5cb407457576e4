/*
 * Passes one buffer at a time to the manager and counts the queued events that still read from it.
 * Submit parks the buffer in the Pending fields, RegisterBuffer gives a buffer with two or more
 * readers a record from the free list, and ReleaseBuffer counts that record down and calls
 * OnWriteDone at zero. A buffer without a record is taken to have a single reader, so its first
 * release reports it.
 */
#include "Device/Streaming/Midi/MidiRenderClient.h"

#include "Device/Streaming/Midi/MidiPortManager.h"

MidiRenderClient::MidiRenderClient(MidiPortManager* manager, MidiRenderCallbacks* callbacks, ULONG port)
    : MidiClient(manager, port), Callbacks(callbacks)
{
    KeInitializeSpinLock(&RecordLock);
}

MidiRenderClient::~MidiRenderClient() { Teardown(); }

HRESULT MidiRenderClient::Submit(int64_t timestamp, const uint8_t* bytes, ULONG length)
{
    // SubmitRender receives only the client, so these fields carry the buffer and must be set
    // before the call.
    PendingTimestamp = timestamp;
    PendingBytes = bytes;
    PendingLength = length;
    return Manager->SubmitRender(this);
}

bool MidiRenderClient::ReserveRecord()
{
    {
        Midi::QueuedLockGuard guard(RecordLock);
        if (FreeRecords)
            return true;
    }
    // The lock is not held while allocating, so two callers may each add a record; the extra one
    // simply stays free.
    BufferRecord* record = new BufferRecord;
    if (!record)
        return false;
    Midi::QueuedLockGuard guard(RecordLock);
    record->Next = FreeRecords;
    FreeRecords = record;
    return true;
}

void MidiRenderClient::RegisterBuffer(uint32_t count, const uint8_t* buffer)
{
    if (count < 2)
        return; // the one event that reads from it reports it done by itself
    Midi::QueuedLockGuard guard(RecordLock);
    BufferRecord* record = FreeRecords;
    if (record) {
        FreeRecords = record->Next;
    } else {
        // The submit reserved a record; this is only reached by a caller that
        // skipped the reservation.
        record = new BufferRecord;
        if (!record) {
            DbgPrint("MidiRenderClient: no buffer record, buffer %p may be reported done early\n", buffer);
            return;
        }
    }
    record->Data = buffer;
    record->References = static_cast<LONG>(count);
    record->Next = BufferRecords;
    BufferRecords = record;
}

void MidiRenderClient::ReleaseBuffer(const uint8_t* buffer)
{
    if (!Callbacks)
        return;
    // Records are linked and unlinked only under RecordLock, and only the
    // manager's list lock, which the caller holds, lets anything unlink one.
    BufferRecord* record = BufferRecords;
    while (record && record->Data != buffer)
        record = record->Next;
    if (!record) {
        Callbacks->OnWriteDone(this, buffer);
        return;
    }
    // With a count of 3, the first two releases leave 2 and 1 and return; the third reaches 0 and
    // reports the buffer.
    if (InterlockedDecrement(&record->References) != 0)
        return;
    // Called before RecordLock is taken, so the owner's code does not run under this spin lock.
    Callbacks->OnWriteDone(this, buffer);
    Midi::QueuedLockGuard guard(RecordLock);
    BufferRecord** link = &BufferRecords;
    while (*link && *link != record)
        link = &(*link)->Next;
    if (*link)
        *link = record->Next;
    record->Data = nullptr;
    record->Next = FreeRecords;
    FreeRecords = record;
}

void MidiRenderClient::Teardown()
{
    // Once this is null, a late ReleaseBuffer returns without calling anyone.
    Callbacks = nullptr;
    Midi::QueuedLockGuard guard(RecordLock);
    // Both lists end up empty, so a second pass from the destructor finds no record to delete.
    for (BufferRecord** list : {&FreeRecords, &BufferRecords}) {
        while (BufferRecord* record = *list) {
            *list = record->Next;
            delete record;
        }
    }
    ParseState = RenderParseState{};
    ResetBase();
}
