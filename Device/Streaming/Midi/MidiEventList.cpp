#include "Device/Streaming/Midi/MidiEventList.h"

bool MidiEventList::Insert(MidiQueueEvent* event)
{
    Midi::QueuedLockGuard guard(Lock);
    if (event->List)
        return true;
    event->List = this;
    const int64_t due = event->Timestamp;
    if (!Earliest) {
        event->Next = event->Prev = nullptr;
        Earliest = Latest = event;
        LastInserted = event;
        return true;
    }
    // The event follows the last one due no later than it. A client's buffer, a later buffer
    // and an earlier one each find their place at once: after the latest, before the earliest,
    // or right after the event inserted last. Only a time among queued events of other times
    // walks, from the latest toward earlier events.
    MidiQueueEvent* before;
    if (Latest->Timestamp <= due) {
        before = Latest;
    } else if (due < Earliest->Timestamp) {
        before = nullptr;
    } else if (LastInserted && LastInserted->Timestamp <= due && LastInserted->Prev->Timestamp > due) {
        before = LastInserted; // not the latest, which is due later than the event
    } else {
        before = Latest;
        while (before && before->Timestamp > due)
            before = before->Next;
    }
    LastInserted = event;
    if (before) {
        event->Next = before;
        event->Prev = before->Prev;
        if (before->Prev)
            before->Prev->Next = event;
        else
            Latest = event;
        before->Prev = event;
        return false;
    }
    // Every event is due later: the new one becomes the earliest.
    event->Next = nullptr;
    event->Prev = Earliest;
    Earliest->Next = event;
    Earliest = event;
    return true;
}

void MidiEventList::Unlink(MidiQueueEvent* event)
{
    Midi::QueuedLockGuard guard(Lock);
    UnlinkLocked(event);
}

void MidiEventList::UnlinkLocked(MidiQueueEvent* event)
{
    if (event->List != this)
        return;
    if (LastInserted == event)
        LastInserted = nullptr;
    if (event->Next)
        event->Next->Prev = event->Prev;
    else
        Earliest = event->Prev;
    if (event->Prev)
        event->Prev->Next = event->Next;
    else
        Latest = event->Next;
    event->Next = event->Prev = nullptr;
    event->List = nullptr;
}
