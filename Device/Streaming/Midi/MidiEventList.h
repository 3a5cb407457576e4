// A time-ordered, doubly linked list of queued MIDI messages. Messages with
// equal time stamps keep their order of arrival.
#pragma once

#include "Device/Streaming/Midi/MidiQueueEvent.h"

class MidiEventList {
public:
    MidiEventList() { KeInitializeSpinLock(&Lock); }
    MidiEventList(const MidiEventList&) = delete;
    MidiEventList& operator=(const MidiEventList&) = delete;

    // Links the event in time order. Returns true when the list had been empty,
    // when the event was already linked, or when it became the new earliest with
    // a strictly earlier time stamp: the cases that may bring output forward.
    bool Insert(MidiQueueEvent* event);
    void Unlink(MidiQueueEvent* event);
    void UnlinkLocked(MidiQueueEvent* event);

    MidiQueueEvent* Earliest = nullptr;
    MidiQueueEvent* Latest = nullptr;
    KSPIN_LOCK Lock;

private:
    MidiQueueEvent* LastInserted = nullptr; // still linked, or null
};
