#include "Device/Streaming/Midi/MidiEventQueue.h"

#include "Device/Streaming/Midi/MidiRenderParser.h"

#include <algorithm>

namespace {

// Bytes that belong to a SysEx message; anything else inside its chunks is a
// real-time byte that was queued on its own and is skipped here.
bool IsSysExByte(uint8_t b) { return b < 0x80 || b == 0xF0 || b == 0xF7; }

// SysEx bytes not yet sent from the chunks, counted up to `limit`.
unsigned CountSysExBytes(const MidiQueueEvent& event, unsigned limit)
{
    unsigned n = 0;
    for (const SysExChunk* chunk = event.Chunks; chunk && n < limit; chunk = chunk->Next) {
        if (!chunk->Data)
            continue;
        for (uint64_t p = chunk->Pos; p < chunk->Size && n < limit; ++p)
            n += IsSysExByte(chunk->Data[p]);
    }
    return n;
}

// Takes exactly `count` SysEx bytes from the chunks (the caller has counted
// them), consuming the skipped bytes on the way.
void ReadSysExBytes(MidiQueueEvent& event, uint8_t* out, unsigned count)
{
    for (SysExChunk* chunk = event.Chunks; chunk && count; chunk = chunk->Next) {
        if (!chunk->Data)
            continue;
        while (chunk->Pos < chunk->Size && count) {
            const uint8_t b = chunk->Data[chunk->Pos++];
            if (IsSysExByte(b)) {
                *out++ = b;
                --count;
            }
        }
    }
}

bool FullySent(SysExChunk* chunk)
{
    if (!chunk->Data)
        return true;
    while (chunk->Pos < chunk->Size && !IsSysExByte(chunk->Data[chunk->Pos]))
        ++chunk->Pos;
    return chunk->Pos >= chunk->Size;
}

int64_t SaturatingAdd(int64_t a, int64_t b)
{
    if (b > 0 && a > MidiEventQueue::kNoWait - b)
        return MidiEventQueue::kNoWait;
    return a + b;
}

int64_t Until(int64_t due, int64_t now) { return due <= now ? 0 : due - now; }

} // namespace

MidiEventQueue::MidiEventQueue(MidiQueueOwner* owner, MidiEventPools* pools) : Owner(owner), Pools(pools)
{
    KeInitializeSpinLock(&ParseLock);
}

MidiEventQueue::~MidiEventQueue() { Clear(); }

MidiQueueEvent* MidiEventQueue::NewEvent(int64_t timestamp, void* clientKey)
{
    if (InUse.load(std::memory_order_relaxed) >= kMaxEventsInUse)
        return nullptr;
    MidiQueueEvent* event = Pools->TakeEvent();
    if (event) {
        InUse.fetch_add(1, std::memory_order_relaxed);
        event->Timestamp = timestamp;
        event->ClientKey = clientKey;
        event->Owner = Owner;
    }
    return event;
}

void MidiEventQueue::ReleaseChunk(MidiQueueEvent* event, SysExChunk* chunk)
{
    if (chunk->Data && event->Owner)
        event->Owner->ReleaseBuffer(event->ClientKey, chunk->Data);
    chunk->Data = nullptr;
    Pools->PutChunk(chunk);
}

void MidiEventQueue::ReleaseSentChunks(MidiQueueEvent* event)
{
    while (event->Chunks && FullySent(event->Chunks)) {
        SysExChunk* chunk = event->Chunks;
        event->Chunks = chunk->Next;
        ReleaseChunk(event, chunk);
    }
}

void MidiEventQueue::FreeEvent(MidiQueueEvent* event)
{
    while (SysExChunk* chunk = event->Chunks) {
        event->Chunks = chunk->Next;
        ReleaseChunk(event, chunk);
    }
    Pools->PutEvent(event);
    InUse.fetch_sub(1, std::memory_order_relaxed);
}

void MidiEventQueue::InsertEvent(MidiQueueEvent* event)
{
    MidiEventList& list = event->IsRealTime() ? RealTime : Main;
    if (list.Insert(event) && Owner)
        Owner->RequestStreaming();
}

HRESULT MidiEventQueue::Enqueue(int64_t timestamp, const uint8_t* bytes, uint64_t length, void* clientKey)
{
    if (!Owner || !clientKey || (!bytes && length))
        return E_INVALIDARG;
    RenderParseState* state = Owner->GetParseState(clientKey);
    if (!state)
        return E_INVALIDARG;

    Midi::QueuedLockGuard parseGuard(ParseLock);

    MidiQueueEvent* current = state->Partial;
    if (current) {
        state->Partial = nullptr;
        Main.Unlink(current);
    }

    // Finished events, in order, chained through Next until they are inserted.
    MidiQueueEvent* doneHead = nullptr;
    MidiQueueEvent* doneTail = nullptr;
    auto finish = [&](MidiQueueEvent* event) {
        event->Next = nullptr;
        if (doneTail)
            doneTail->Next = event;
        else
            doneHead = event;
        doneTail = event;
    };
    // A SysEx event reads from this buffer when its last chunk lies in it.
    uint32_t references = 0;
    auto countReference = [&](const MidiQueueEvent* event) {
        const SysExChunk* last = event->Chunks;
        while (last && last->Next)
            last = last->Next;
        if (last && last->Data == bytes)
            ++references;
    };

    SysExChunk* spare = nullptr;
    bool outOfMemory = false;
    uint64_t pos = 0;
    while (pos < length) {
        const uint8_t b = bytes[pos];
        if (b >= 0xF8) {
            // Real time goes out on its own, even from inside another message,
            // which carries on after it. The undefined F9 and FD are dropped.
            ++pos;
            if (MidiStatusLength(b) != 1)
                continue;
            MidiQueueEvent* event = NewEvent(timestamp, clientKey);
            if (!event) {
                outOfMemory = true;
                break;
            }
            event->Bytes[0] = b;
            event->State = MidiKind::SingleByte;
            finish(event);
            continue;
        }
        if (!current && !(current = NewEvent(timestamp, clientKey))) {
            outOfMemory = true;
            break;
        }
        if (!spare && !(spare = Pools->TakeChunk())) {
            outOfMemory = true;
            break;
        }
        const uint64_t before = pos;
        const ParseResult result = ParseMessage(*current, bytes, length, pos, *state, spare, *Pools);
        switch (result) {
        case ParseResult::Complete:
            if (current->IsSysEx())
                countReference(current);
            finish(current);
            current = nullptr;
            break;
        case ParseResult::NeedMore:
            break;
        case ParseResult::Error:
            if (current->IsSysEx()) {
                countReference(current); // an interrupted SysEx is still sent as far as it went
                finish(current);
            } else {
                FreeEvent(current); // an interrupted short message is dropped
            }
            current = nullptr;
            break;
        case ParseResult::NoMemory:
            outOfMemory = true;
            break;
        }
        if (outOfMemory)
            break;
        // Every pass takes a byte, except one that stops before a real-time
        // byte or restarts at an interrupting status byte; never spin.
        if (pos == before && result == ParseResult::NeedMore && !(pos < length && bytes[pos] >= 0xF8))
            break;
    }
    if (outOfMemory)
        DbgPrint("MidiEventQueue: %s, %I64u of %I64u bytes of a buffer not queued\n",
                 InUse.load(std::memory_order_relaxed) >= kMaxEventsInUse ? "port full" : "out of memory",
                 static_cast<unsigned long long>(length - pos), static_cast<unsigned long long>(length));

    if (current) {
        if (current->IsIdle()) {
            FreeEvent(current);
        } else {
            // Queued as far as it goes and continued by the client's next buffer.
            if (current->IsSysEx()) {
                // Let earlier buffers go that the message no longer reads from;
                // never this one, which the caller is told about below.
                while (current->Chunks && current->Chunks->Data != bytes && FullySent(current->Chunks)) {
                    SysExChunk* chunk = current->Chunks;
                    current->Chunks = chunk->Next;
                    ReleaseChunk(current, chunk);
                }
                countReference(current);
            }
            finish(current);
            state->Partial = current;
        }
    }

    if (references)
        Owner->RegisterBuffer(clientKey, references, bytes);
    for (MidiQueueEvent* event = doneHead; event;) {
        MidiQueueEvent* next = event->Next;
        event->Next = nullptr;
        InsertEvent(event);
        event = next;
    }
    if (spare)
        Pools->PutChunk(spare);
    return references ? 1 : 0;
}

bool MidiEventQueue::MakePacket(MidiQueueEvent* event, MidiEvent& packet, bool& made)
{
    made = false;
    if (!event->IsSysEx()) {
        if (!event->IsComplete())
            return true;
        packet = MidiEvent{event->State, event->Bytes};
        made = true;
        return false;
    }

    const unsigned held = event->HeldBytes();
    const unsigned available = CountSysExBytes(*event, 3);
    const bool open = event->IsSysExOpen();
    if (open && held + available < 3)
        return true; // wait for a full packet while the client may still add bytes

    std::array<uint8_t, 3> out{};
    std::copy_n(event->Bytes.begin(), held, out.begin());
    const unsigned take = std::min(3 - held, available);
    ReadSysExBytes(*event, out.data() + held, take);
    const unsigned n = held + take;
    event->State &= static_cast<uint8_t>(~MidiEventState::HeldMask);
    event->Bytes = {};

    bool more = true;
    if (n == 0) {
        more = false; // a closed message with nothing left: no packet
    } else {
        const unsigned remaining = CountSysExBytes(*event, 3);
        uint8_t kind;
        if (n == 3) {
            more = open || remaining > 0;
            kind = more ? MidiKind::SysExContinue : MidiKind::SysExEnd3;
        } else {
            more = false;
            kind = n == 1 ? MidiKind::SysExEnd1 : MidiKind::SysExEnd2;
        }
        packet = MidiEvent{kind, out};
        made = true;
        if (more && remaining > 0 && remaining < 3) {
            // Hold the last one or two bytes in the event so the buffers they
            // came from can be let go now.
            ReadSysExBytes(*event, event->Bytes.data(), remaining);
            event->State |= static_cast<uint8_t>(remaining);
        }
    }
    if (more)
        ReleaseSentChunks(event);
    return more;
}

MidiQueueEvent* MidiEventQueue::EarliestComplete() const
{
    MidiQueueEvent* event = Main.Earliest;
    while (event && !event->IsSysEx() && !event->IsComplete())
        event = event->Prev; // pass over unfinished short messages
    return event;
}

int64_t MidiEventQueue::TimeToNext(int64_t now) const
{
    const MidiQueueEvent* next = EarliestComplete();
    return next ? Until(next->Timestamp, now) : kNoWait;
}

int64_t MidiEventQueue::CurrentWait() const
{
    return !Current->IsSysExOpen() || Current->HeldBytes() + CountSysExBytes(*Current, 3) >= 3 ? 0 : 1;
}

void MidiEventQueue::ReadNext(int64_t now, MidiEvent& event, int64_t& wait)
{
    event = MidiEvent{};
    ReadPackets(now, std::span(&event, 1), kNoByteLimit, wait);
}

uint32_t MidiEventQueue::ReadPackets(int64_t now, std::span<MidiEvent> out, uint64_t byteAllowance, int64_t& wait)
{
    wait = kNoWait;
    uint32_t count = 0;
    uint64_t bytes = 0;
    // Sent messages go back to the pools together, under one pool lock, once the queue's
    // locks are released.
    MidiQueueEvent* sent = nullptr;
    {
        // The parse lock first, then the lists' own locks, in the order Enqueue takes them.
        // Holding all three for the whole read makes it one acquisition of each per call
        // rather than per packet; Enqueue and the removals wait for the read to end.
        Midi::QueuedLockGuard parseGuard(ParseLock);
        Midi::QueuedLockGuard realTimeGuard(RealTime.Lock);
        Midi::QueuedLockGuard mainGuard(Main.Lock);
        while (count < out.size() && bytes <= byteAllowance) {
            MidiEvent& event = out[count];
            event = MidiEvent{};
            NextPacketLocked(now, event, wait, sent);
            if (event.Kind == MidiKind::None)
                break;
            ++count;
            bytes += UsbMidiPacketLength(event.Kind);
            if (wait != 0)
                break;
        }
    }
    if (sent)
        InUse.fetch_sub(Pools->PutEvents(sent), std::memory_order_relaxed);
    NextDue = SaturatingAdd(now, wait);
    return count;
}

void MidiEventQueue::RetireLocked(MidiEventList& list, MidiQueueEvent* event, MidiQueueEvent*& sent)
{
    list.UnlinkLocked(event);
    while (SysExChunk* chunk = event->Chunks) {
        event->Chunks = chunk->Next;
        ReleaseChunk(event, chunk);
    }
    event->Next = sent;
    sent = event;
}

void MidiEventQueue::NextPacketLocked(int64_t now, MidiEvent& event, int64_t& wait, MidiQueueEvent*& sent)
{
    wait = kNoWait;

    // Real time first: it may overtake everything.
    bool realTime = false;
    MidiQueueEvent* earliest = RealTime.Earliest;
    if (earliest && earliest->Timestamp <= now) {
        event = MidiEvent{earliest->State, earliest->Bytes};
        RetireLocked(RealTime, earliest, sent);
        realTime = true;
    }
    if (RealTime.Earliest)
        wait = Until(RealTime.Earliest->Timestamp, now);
    if (realTime) {
        wait = std::min(wait, Current ? CurrentWait() : TimeToNext(now));
        return;
    }

    // Loops only past messages that end without a packet.
    for (;;) {
        bool made = false;
        if (Current) {
            if (!MakePacket(Current, event, made)) {
                RetireLocked(Main, Current, sent);
                Current = nullptr;
                if (!made)
                    continue;
                wait = std::min(wait, TimeToNext(now));
            } else {
                wait = std::min(wait, made ? CurrentWait() : int64_t{1});
            }
            return;
        }
        MidiQueueEvent* next = EarliestComplete();
        if (!next)
            return;
        if (next->Timestamp > now) {
            wait = std::min(wait, next->Timestamp - now);
            return;
        }
        if (MakePacket(next, event, made)) {
            Current = next; // a SysEx message with more to send
            wait = 0;
            return;
        }
        RetireLocked(Main, next, sent);
        if (!made)
            continue;
        wait = std::min(wait, TimeToNext(now));
        return;
    }
}

void MidiEventQueue::RemoveClientEvents(void* clientKey, int64_t keepUntil)
{
    Midi::QueuedLockGuard parseGuard(ParseLock);
    RenderParseState* state = Owner ? Owner->GetParseState(clientKey) : nullptr;
    for (MidiQueueEvent* event = Main.Earliest; event;) {
        MidiQueueEvent* later = event->Prev;
        if (event->ClientKey == clientKey &&
            (event->IsSysEx() || !event->IsComplete() || event->Timestamp > keepUntil)) {
            Main.Unlink(event);
            if (Current == event)
                Current = nullptr;
            if (state && state->Partial == event)
                state->Partial = nullptr;
            FreeEvent(event);
        }
        event = later;
    }
    // Real-time messages hold no chunks: they go back to the pools together once
    // their list's lock is released.
    MidiQueueEvent* dropped = nullptr;
    {
        Midi::QueuedLockGuard realTimeGuard(RealTime.Lock);
        for (MidiQueueEvent* event = RealTime.Earliest; event;) {
            MidiQueueEvent* later = event->Prev;
            if (event->ClientKey == clientKey && event->Timestamp > keepUntil) {
                RealTime.UnlinkLocked(event);
                event->Next = dropped;
                dropped = event;
            }
            event = later;
        }
    }
    InUse.fetch_sub(Pools->PutEvents(dropped), std::memory_order_relaxed);
}

void MidiEventQueue::DropSysEx()
{
    Midi::QueuedLockGuard parseGuard(ParseLock);
    for (MidiQueueEvent* event = Main.Earliest; event;) {
        MidiQueueEvent* later = event->Prev;
        if (event->IsSysEx()) {
            Main.Unlink(event);
            if (Current == event)
                Current = nullptr;
            if (RenderParseState* state = Owner ? Owner->GetParseState(event->ClientKey) : nullptr;
                state && state->Partial == event)
                state->Partial = nullptr;
            FreeEvent(event);
        }
        event = later;
    }
}

void MidiEventQueue::Clear()
{
    Midi::QueuedLockGuard parseGuard(ParseLock);
    for (MidiEventList* list : {&RealTime, &Main}) {
        while (MidiQueueEvent* event = list->Earliest) {
            list->Unlink(event);
            if (MidiQueueOwner* owner = event->Owner) {
                if (RenderParseState* state = owner->GetParseState(event->ClientKey); state && state->Partial == event)
                    state->Partial = nullptr;
            }
            FreeEvent(event);
        }
    }
    Current = nullptr;
    NextDue = kNoWait;
}
