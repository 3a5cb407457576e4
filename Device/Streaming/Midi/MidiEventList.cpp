#include "Device/Streaming/Midi/MidiEventList.h"

bool MidiEventList::Insert(MidiQueueEvent* event)
{
    Midi::QueuedLockGuard guard(Lock);
    if (event->List)
        return true;
    event->List = this;
    if (!Earliest) {
        event->Next = event->Prev = nullptr;
        Earliest = Latest = event;
        return true;
    }
    // Walk from the latest toward earlier events while they are due later.
    MidiQueueEvent* before = Latest;
    while (before && before->Timestamp > event->Timestamp)
        before = before->Next;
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
