/*
 * Tracks the open render and capture clients, counts the running ones, and serves as the
 * scheduler's sink, handing captured events and finished buffers to the right client. ListLock
 * guards the lists and the open hidden counts, CounterLock the running counts, and ConfigLock a
 * copy of the configuration; methods here take them one after another, not nested. Queues release
 * buffers while holding their own locks, and that path takes ListLock, so code holding ListLock
 * must not call into a queue. A client is opened, started, stopped, unlinked and then deleted, in
 * that order.
 */
#include "Device/Streaming/Midi/MidiPortManager.h"

#include <utility>

namespace {

template <class Client>
Client* NextOf(Client* client)
{
    return static_cast<Client*>(client->GetNext());
}

// Unlinks the client from a singly linked list; false when it is not in it.
template <class Client>
bool Unlink(Client*& head, Client* client)
{
    // The caller holds ListLock. The result lets a close lower the open hidden count only for a
    // client that was really listed.
    if (head == client) {
        head = NextOf(client);
        return true;
    }
    for (Client* c = head; c; c = NextOf(c)) {
        if (c->GetNext() == client) {
            c->SetNext(client->GetNext());
            return true;
        }
    }
    return false;
}

} // namespace

MidiPortManager::MidiPortManager(MidiEventScheduler* scheduler) : Scheduler(scheduler)
{
    KeInitializeSpinLock(&ListLock);
    KeInitializeSpinLock(&CounterLock);
    KeInitializeSpinLock(&ConfigLock);
    if (!Scheduler)
        return;
    // The scheduler can call in as soon as the sink is set, so the locks are initialised first. A
    // configuration set earlier is fetched below; later ones arrive through
    // OnConfigurationChanged.
    Scheduler->SetSink(this);
    MidiStreamerConfiguration current;
    if (SUCCEEDED(Scheduler->GetConfiguration(current))) {
        Midi::QueuedLockGuard guard(ConfigLock);
        std::swap(Configuration, current);
    }
}

MidiPortManager::~MidiPortManager()
{
    // A manager that has since taken over as sink stays connected. The lists are not walked here,
    // so clients must be closed beforehand.
    if (Scheduler && Scheduler->GetSink() == this)
        Scheduler->SetSink(nullptr);
    Scheduler = nullptr;
}

MidiPortManager::PortSnapshot MidiPortManager::Snapshot(ULONG port, bool capture)
{
    Midi::QueuedLockGuard guard(ConfigLock);
    const ULONG count = capture ? Configuration.NumCapturePorts : Configuration.NumRenderPorts;
    const auto& groups = capture ? Configuration.CaptureGroupIDs : Configuration.RenderGroupIDs;
    // A port is hidden when its group identifier is negative.
    const bool hidden = port < count && port < groups.size() && groups[port] < 0;
    // All three values come from one configuration. With 3 ports and group identifiers {0, -1},
    // port 1 is hidden, port 2 has no identifier and counts as visible, and port 3 does not exist.
    return {Configuration.ConfigurationID, hidden, port < count};
}

HRESULT MidiPortManager::GetLayout(MidiStreamerConfiguration& configuration)
{
    Midi::QueuedLockGuard guard(ConfigLock);
    configuration = Configuration;
    return S_OK;
}

MidiCaptureClient* MidiPortManager::OpenCaptureClient(MidiCaptureCallbacks* callbacks, ULONG port)
{
    // A client beyond the layout's ports would be handed the events of
    // cables that have no port.
    const PortSnapshot snapshot = Snapshot(port, true);
    if (!snapshot.Exists)
        return nullptr;
    auto* client = new MidiCaptureClient(this, callbacks, port);
    if (!client)
        return nullptr;
    Midi::QueuedLockGuard guard(ListLock);
    client->SetNext(CaptureClients);
    CaptureClients = client;
    client->SetLayoutId(snapshot.ConfigurationID);
    // The client remembers how it was counted, so closing it subtracts the same amount even if the
    // port's visibility has changed since.
    client->CountedHiddenOpen = snapshot.Hidden;
    if (snapshot.Hidden)
        ++OpenHiddenCaptureClients;
    return client;
}

MidiRenderClient* MidiPortManager::OpenRenderClient(MidiRenderCallbacks* callbacks, ULONG port)
{
    // Unlike a capture client, one for a port outside the layout is accepted; its submits then get
    // E_PENDING from the scheduler.
    auto* client = new MidiRenderClient(this, callbacks, port);
    if (!client)
        return nullptr;
    const PortSnapshot snapshot = Snapshot(port, false);
    Midi::QueuedLockGuard guard(ListLock);
    client->SetNext(RenderClients);
    RenderClients = client;
    client->SetLayoutId(snapshot.ConfigurationID);
    client->CountedHiddenOpen = snapshot.Hidden;
    if (snapshot.Hidden)
        ++OpenHiddenRenderClients;
    return client;
}

void MidiPortManager::CloseCaptureClient(MidiCaptureClient* client)
{
    if (!client)
        return;
    SetCaptureClientActive(client, false);
    {
        Midi::QueuedLockGuard guard(ListLock);
        if (Unlink(CaptureClients, client) && client->CountedHiddenOpen)
            --OpenHiddenCaptureClients;
    }
    // Unlinked under the list lock, so no delivery reaches it any more.
    client->Teardown();
    delete client;
}

void MidiPortManager::CloseRenderClient(MidiRenderClient* client)
{
    if (!client)
        return;
    // Stopping must come before unlinking: ReleaseBuffer ignores a client that is not listed, so
    // buffers given back later would not reach it.
    StopRenderClient(client);
    {
        Midi::QueuedLockGuard guard(ListLock);
        if (Unlink(RenderClients, client) && client->CountedHiddenOpen)
            --OpenHiddenRenderClients;
    }
    // The stop released every buffer of the client.
    client->Teardown();
    delete client;
}

bool MidiPortManager::CountStart(MidiClient* client, bool hidden, LONG& running, LONG& runningHidden)
{
    // CounterLock must be held. The sum is taken before the increment because `running` refers to
    // one of its two terms. True means the first running client of either kind: a capture client
    // starting beside one render client gives false.
    const LONG before = RunningRenderClients + RunningCaptureClients;
    client->SetRunning(true);
    client->CountedHiddenRunning = hidden;
    if (hidden)
        ++runningHidden;
    ++running;
    return before == 0;
}

bool MidiPortManager::CountStop(MidiClient* client, LONG& running, LONG& runningHidden)
{
    const LONG before = RunningRenderClients + RunningCaptureClients;
    client->SetRunning(false);
    // The flag stored at the start decides, not the port's present visibility, so the hidden count
    // returns to where it was.
    if (std::exchange(client->CountedHiddenRunning, false))
        --runningHidden;
    --running;
    return before == 1;
}

HRESULT MidiPortManager::SetCaptureClientActive(MidiCaptureClient* client, bool on)
{
    const bool hidden = on && Snapshot(client->GetPort(), true).Hidden;
    bool notify;
    {
        Midi::QueuedLockGuard guard(CounterLock);
        // Returns 0 when the state was already as asked and 1 when it changed, so a repeated call
        // cannot count the client twice.
        if (client->IsRunning() == on)
            return 0;
        notify = on ? CountStart(client, hidden, RunningCaptureClients, RunningHiddenCaptureClients)
                    : CountStop(client, RunningCaptureClients, RunningHiddenCaptureClients);
    }
    // The core is told after CounterLock is released, since AnyClientRunning takes the same lock
    // and a spin lock cannot be taken twice.
    if (notify && Scheduler)
        Scheduler->NotifyActivity();
    return 1;
}

HRESULT MidiPortManager::SubmitRender(MidiRenderClient* client)
{
    if (!client)
        return E_INVALIDARG;
    // Reserve the record the buffer may need before anything is queued: the
    // scheduler cannot take back what it has parsed.
    if (!client->ReserveRecord())
        return E_OUTOFMEMORY;

    // The first submit starts the client. The check outside the lock spares later buffers the
    // lock, and the one inside keeps two simultaneous submits from counting it twice. Starting
    // comes before queueing, because the scheduler refuses reads while no client runs. If Enqueue
    // fails, the client still counts as running until it is stopped.
    if (!client->IsRunning()) {
        const bool hidden = Snapshot(client->GetPort(), false).Hidden;
        bool notify = false;
        {
            Midi::QueuedLockGuard guard(CounterLock);
            if (!client->IsRunning())
                notify = CountStart(client, hidden, RunningRenderClients, RunningHiddenRenderClients);
        }
        if (notify && Scheduler)
            Scheduler->NotifyActivity();
    }
    if (!Scheduler)
        return E_FAIL;
    return Scheduler->Enqueue(client->GetLayoutId(), client->GetPort(), client->PendingTimestamp,
                              client->PendingBytes, client->PendingLength, client);
}

HRESULT MidiPortManager::StopRenderClient(MidiRenderClient* client)
{
    // The results differ from SetCaptureClientActive: 1 means there was nothing to stop, 0 that
    // the client was stopped.
    if (!client || !client->IsRunning())
        return 1;
    // This runs while the client is still listed, so the SysEx buffers it frees find their way
    // back, and outside CounterLock, as it goes into the queues.
    if (Scheduler)
        Scheduler->RemoveClientEvents(client);
    bool notify;
    {
        Midi::QueuedLockGuard guard(CounterLock);
        if (!client->IsRunning())
            return 1;
        notify = CountStop(client, RunningRenderClients, RunningHiddenRenderClients);
    }
    if (notify && Scheduler)
        Scheduler->NotifyActivity();
    return 0;
}

void MidiPortManager::OnConfigurationChanged(const MidiStreamerConfiguration& configuration)
{
    MidiStreamerConfiguration copy = configuration;
    const ULONG id = configuration.ConfigurationID;
    {
        Midi::QueuedLockGuard guard(ConfigLock);
        std::swap(Configuration, copy);
    }
    // The new configuration is stored before anyone is told, so a callback that asks for the
    // layout gets the new one. Callbacks run with ListLock held and must not open or close
    // clients, which would take it again.
    Midi::QueuedLockGuard guard(ListLock);
    for (MidiRenderClient* c = RenderClients; c; c = NextOf(c)) {
        if (c->IsRunning() && c->GetLayoutId() != id && c->GetCallbacks())
            c->GetCallbacks()->OnRenderLayout(c, id);
    }
    for (MidiCaptureClient* c = CaptureClients; c; c = NextOf(c)) {
        if (c->IsRunning() && c->GetLayoutId() != id && c->GetCallbacks())
            c->GetCallbacks()->OnCaptureLayout(c, id);
    }
}

HRESULT MidiPortManager::DeliverCapture(ULONG configurationID, int64_t timestamp, ULONG port, const MidiEvent& event)
{
    {
        Midi::QueuedLockGuard guard(CounterLock);
        // Running render clients count here too, so with only those running the event reaches no
        // client but the result is still 0.
        if (RunningRenderClients + RunningCaptureClients == 0)
            return -1;
    }
    {
        Midi::QueuedLockGuard guard(ConfigLock);
        if (configurationID != Configuration.ConfigurationID)
            return -1;
    }
    Midi::QueuedLockGuard guard(ListLock);
    for (MidiCaptureClient* c = CaptureClients; c; c = NextOf(c)) {
        // A client opened under another layout gets the new identifier instead of the event,
        // whether or not it is running, and again for each event until its own identifier matches.
        if (c->GetLayoutId() != configurationID) {
            if (c->GetCallbacks())
                c->GetCallbacks()->OnCaptureLayout(c, configurationID);
        } else if (c->IsRunning() && c->GetPort() == port) {
            c->DeliverPacket(timestamp, event);
        }
    }
    return 0;
}

bool MidiPortManager::AnyClientRunning()
{
    Midi::QueuedLockGuard guard(CounterLock);
    return RunningRenderClients + RunningCaptureClients != 0;
}

bool MidiPortManager::AnyHiddenClientRunning()
{
    Midi::QueuedLockGuard guard(CounterLock);
    return RunningHiddenRenderClients + RunningHiddenCaptureClients != 0;
}

bool MidiPortManager::AnyHiddenClientOpen()
{
    Midi::QueuedLockGuard guard(ListLock);
    return OpenHiddenRenderClients + OpenHiddenCaptureClients != 0;
}

bool MidiPortManager::IsListedRender(const MidiRenderClient* client) const
{
    // ListLock must be held. Only addresses are compared and `client` is not dereferenced, because
    // short messages kept after a stop can outlive the client whose key they carry.
    for (const MidiRenderClient* c = RenderClients; c; c = NextOf(c)) {
        if (c == client)
            return true;
    }
    return false;
}

void MidiPortManager::ReleaseBuffer(void* client, const uint8_t* buffer)
{
    auto* render = static_cast<MidiRenderClient*>(client);
    // The lock is held through the call as well as the search, so a close cannot unlink and delete
    // the client in between.
    Midi::QueuedLockGuard guard(ListLock);
    if (IsListedRender(render))
        render->ReleaseBuffer(buffer);
}

void MidiPortManager::RegisterBuffer(void* client, uint32_t count, const uint8_t* buffer)
{
    auto* render = static_cast<MidiRenderClient*>(client);
    Midi::QueuedLockGuard guard(ListLock);
    if (IsListedRender(render))
        render->RegisterBuffer(count, buffer);
}

RenderParseState* MidiPortManager::GetParseState(void* client)
{
    auto* render = static_cast<MidiRenderClient*>(client);
    Midi::QueuedLockGuard guard(ListLock);
    // The parse state lives inside the client and is used after ListLock is released, so a client
    // must not be closed while one of its submits is running.
    return IsListedRender(render) ? &render->ParseState : nullptr;
}
