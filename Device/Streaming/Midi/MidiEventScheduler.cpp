/*
 * Moves MIDI between clients and the USB core: Enqueue parses render bytes into one queue per
 * port, the output tick reads packets back out, and captured events go straight to the sink. Lock
 * guards the queue array, its count, the pools and the configuration. It is dropped before queue
 * work or a call to the sink or core, because queues call back into this object. A queue found
 * under Lock is used after it is released, so SetPortCount must not run alongside calls that use
 * the queues.
 */
#include "Device/Streaming/Midi/MidiEventScheduler.h"

#include "Device/Streaming/Utilities/PerfCounter.h"

#include <utility>

MidiEventScheduler::MidiEventScheduler(void* deviceContext, IMidiCore* core) : Core(core), DeviceContext(deviceContext)
{
    KeInitializeSpinLock(&Lock);
}

MidiEventScheduler::~MidiEventScheduler() { FreeQueues(); }

void MidiEventScheduler::FreeQueues()
{
    MidiEventQueue** queues;
    ULONG count;
    MidiEventPools* pools;
    {
        // The members are emptied under the lock, so later lookups find no queue. The deletions
        // run outside it, since freeing an event calls ReleaseBuffer here, which goes on to take
        // the sink's own lock.
        Midi::QueuedLockGuard guard(Lock);
        queues = std::exchange(Queues, nullptr);
        count = std::exchange(PortCount_, 0);
        pools = std::exchange(Pools, nullptr);
    }
    if (queues) {
        for (ULONG i = 0; i < count; ++i) {
            if (!queues[i])
                continue;
            // The events still release their buffers (through this scheduler and
            // its sink); the queue itself asks nothing more of its owner.
            queues[i]->DetachOwner();
            delete queues[i];
        }
        ExFreePoolWithTag(queues, Midi::kQueueArrayTag);
    }
    // The pools go last, because the queues' destructors return their events to them.
    delete pools;
}

NTSTATUS MidiEventScheduler::SetPortCount(ULONG count)
{
    // The old queues go first, so a failed allocation below leaves no queues and a port count of
    // 0, not the previous set.
    FreeQueues();
    if (count == 0)
        return STATUS_SUCCESS;

    MidiEventPools* pools = new MidiEventPools;
    auto** queues = static_cast<MidiEventQueue**>(
        ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(MidiEventQueue*) * count, Midi::kQueueArrayTag));
    bool complete = pools && queues;
    if (queues) {
        for (ULONG i = 0; i < count; ++i) {
            // After the first failure the remaining entries become null, so the cleanup can delete
            // the whole array. With count 4 and a failure at index 1, entry 0 holds a queue and 1
            // to 3 are null.
            queues[i] = complete ? new MidiEventQueue(this, pools) : nullptr;
            complete = complete && queues[i];
        }
    }
    if (!complete) {
        if (queues) {
            for (ULONG i = 0; i < count; ++i)
                delete queues[i];
            ExFreePoolWithTag(queues, Midi::kQueueArrayTag);
        }
        delete pools;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    Midi::QueuedLockGuard guard(Lock);
    Queues = queues;
    Pools = pools;
    PortCount_ = count;
    return STATUS_SUCCESS;
}

// Lock must be held. With 2 render ports configured and 4 queues allocated, ports 2 and 3 give
// null.
MidiEventQueue* MidiEventScheduler::QueueLocked(ULONG port) const
{
    // The port must be one of the configuration's and one the queue array was
    // sized for: the two counts come from different places.
    if (port >= Configuration.NumRenderPorts || port >= PortCount_ || !Queues)
        return nullptr;
    return Queues[port];
}

void MidiEventScheduler::RequestStreaming()
{
    if (Core)
        Core->SetMidiStreaming(1);
}

void MidiEventScheduler::NotifyActivity()
{
    // Passes 1 after the last stop too; the -1 from ReadPacketsFromPort is what then tells the
    // reader to stop.
    if (Core)
        Core->SetMidiStreaming(1);
}

void MidiEventScheduler::ReleaseBuffer(void* clientKey, const uint8_t* buffer)
{
    if (MidiSchedulerSink* sink = Sink.load())
        sink->ReleaseBuffer(clientKey, buffer);
}

RenderParseState* MidiEventScheduler::GetParseState(void* clientKey)
{
    MidiSchedulerSink* sink = Sink.load();
    return sink ? sink->GetParseState(clientKey) : nullptr;
}

void MidiEventScheduler::RegisterBuffer(void* clientKey, uint32_t count, const uint8_t* buffer)
{
    if (MidiSchedulerSink* sink = Sink.load())
        sink->RegisterBuffer(clientKey, count, buffer);
}

HRESULT MidiEventScheduler::GetConfiguration(MidiStreamerConfiguration& configuration)
{
    Midi::QueuedLockGuard guard(Lock);
    if (Configuration.ConfigurationID == CONFIGURATION_ID_UNASSIGNED)
        return E_FAIL;
    configuration = Configuration;
    return S_OK;
}

HRESULT MidiEventScheduler::SetConfiguration(const MidiStreamerConfiguration& configuration)
{
    if (Core && Core->IsMidiRunning())
        return E_FAIL;
    // Copying before the lock and destroying the old configuration after it leaves just the swap
    // inside.
    MidiStreamerConfiguration copy = configuration;
    {
        Midi::QueuedLockGuard guard(Lock);
        std::swap(Configuration, copy);
    }
    if (MidiSchedulerSink* sink = Sink.load())
        sink->OnConfigurationChanged(configuration);
    if (Core)
        Core->SetMidiConfiguration(configuration);
    return S_OK;
}

HRESULT MidiEventScheduler::Enqueue(ULONG configurationID, ULONG port, int64_t timestamp, const uint8_t* bytes,
                                    ULONG length, void* clientKey)
{
    if (!clientKey)
        return E_INVALIDARG;
    MidiEventQueue* queue;
    {
        Midi::QueuedLockGuard guard(Lock);
        // A buffer meant for another port layout is refused before its port number is looked up in
        // this one.
        if (configurationID != Configuration.ConfigurationID)
            return E_PENDING;
        queue = QueueLocked(port);
    }
    if (!queue)
        return E_PENDING;
    return queue->Enqueue(timestamp, bytes, length, clientKey);
}

HRESULT MidiEventScheduler::ReadFromPort(int64_t now, ULONG port, MidiEvent& event, int64_t& wait)
{
    // The count is not passed on, so the event is reset to keep a stale packet from looking like a
    // new one.
    event = MidiEvent{};
    uint32_t count = 0;
    return ReadPacketsFromPort(now, port, std::span(&event, 1), MidiEventQueue::kNoByteLimit, count, wait);
}

HRESULT MidiEventScheduler::ReadPacketsFromPort(int64_t now, ULONG port, std::span<MidiEvent> out,
                                                uint64_t byteAllowance, uint32_t& count, int64_t& wait)
{
    count = 0;
    wait = MidiEventQueue::kNoWait;
    MidiEventQueue* queue;
    {
        Midi::QueuedLockGuard guard(Lock);
        queue = QueueLocked(port);
    }
    if (!queue)
        return E_INVALIDARG;
    MidiSchedulerSink* sink = Sink.load();
    if (!sink || !sink->AnyClientRunning())
        return -1;
    count = queue->ReadPackets(now, out, byteAllowance, wait);
    return S_OK;
}

bool MidiEventScheduler::HasQueuedEvents()
{
    Midi::QueuedLockGuard guard(Lock);
    for (ULONG port = 0; Queues && port < PortCount_; ++port) {
        if (Queues[port] && !Queues[port]->Empty())
            return true;
    }
    return false;
}

HRESULT MidiEventScheduler::SendToClients(ULONG /*source*/, int64_t timestamp, ULONG capturePort,
                                          const MidiEvent& event)
{
    MidiSchedulerSink* sink = Sink.load();
    if (!sink)
        return -1;
    ULONG configurationID;
    {
        Midi::QueuedLockGuard guard(Lock);
        // The sink compares this identifier with its own. During SetConfiguration the scheduler
        // may already hold 8 while the port manager still holds 7; DeliverCapture then returns -1
        // and the event is dropped.
        configurationID = Configuration.ConfigurationID;
    }
    return sink->DeliverCapture(configurationID, timestamp, capturePort, event);
}

void MidiEventScheduler::RemoveClientEvents(void* clientKey)
{
    // Only the port manager's stop calls this: what the client queued for later than the
    // horizon would stay for good (nothing is read while no client runs, and a closed
    // client never asks again), so run/submit/stop cycles would grow the queues.
    const int64_t keepUntil = PerfCounterNow100ns() + StoppedClientHorizon100ns;
    // With the horizon at 1 s, a complete note-off due in 0.5 s stays and one due in 1.5 s is
    // dropped.
    MidiEventQueue** queues;
    ULONG count;
    {
        Midi::QueuedLockGuard guard(Lock);
        queues = Queues;
        count = PortCount_;
    }
    // SetPortCount publishes only complete arrays, so entries need no null check. The unsigned
    // index is tested before it is lowered: a count of 3 visits 2, 1, 0, and a count of 0 visits
    // nothing.
    for (ULONG i = count; i-- > 0;)
        queues[i]->RemoveClientEvents(clientKey, keepUntil);
}

void MidiEventScheduler::DropSysEx()
{
    MidiEventQueue** queues;
    ULONG count;
    {
        Midi::QueuedLockGuard guard(Lock);
        queues = Queues;
        count = PortCount_;
    }
    for (ULONG i = 0; i < count; ++i)
        queues[i]->DropSysEx();
}
