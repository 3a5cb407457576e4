/*
 * Creates, runs and tears down the KS pins that join MIDI streams to port clients. The static
 * dispatch functions find the pin object through its context and use the data flow to pick the
 * capture or render class. For capture, empty frames are held as clones, and the client's messages
 * fill the oldest, either straight from its callback or from a drain that reads what the client
 * has stored. For render, events are cut out of the frames and submitted in place, with one clone
 * per event keeping its bytes valid until the client is done. StateLock orders state changes
 * against processing, and CloneLock guards the clone list; where both are needed, StateLock is
 * taken first.
 */
#include "Device/Streaming/Driver/MidiPin.h"

#include <algorithm>
#include <cstring>

#include "Device/Streaming/Driver/DeviceContext.h"
#include "Device/Streaming/Driver/MidiFilterFactory.h"
#include "Device/Streaming/Midi/MidiCaptureClient.h"
#include "Device/Streaming/Midi/MidiPortManager.h"
#include "Device/Streaming/Midi/MidiRenderClient.h"
#include "Device/Streaming/Streamer/QueuedSpinLock.h"

namespace {

constexpr ULONG DirectMusicReadBytes = 44;
// Also the size of the read buffer that DrainCapture puts on the kernel stack, so it has to stay
// small.
constexpr ULONG MaxCaptureBytes = 256;

// Gives null for a pin without a device; the acquire step checks for that before it opens a
// client.
MidiPortManager* Ports(DeviceContext* device) { return device != nullptr ? device->GetMidiPortManager() : nullptr; }

} // namespace

// ---------------------------------------------------------------------------
// The common part

MidiPin::MidiPin(PKSPIN pin, StreamFilter* filter, DeviceContext* device) : Pin(pin), Filter(filter), Device(device)
{
    KeInitializeSpinLock(&CloneLock);
    KeInitializeSpinLock(&StateLock);
    // A missing connection format or any other subtype leaves the pin at PlainMidi, which decides
    // the header both directions use in front of each event.
    if (pin->ConnectionFormat != nullptr && pin->ConnectionFormat->SubFormat == KSDATAFORMAT_SUBTYPE_DIRECTMUSIC)
        FormatKind = DirectMusic;
}


// Relies on the order of the device states: whatever comes after Started counts as gone, while the
// states before it do not.
bool MidiPin::DeviceGone() const { return Device == nullptr || Device->GetState() > Started; }

NTSTATUS MidiPin::Create(PKSPIN pin, PIRP)
{
    DeviceContext* device = DeviceContext::FromObject(pin);
    StreamFilter* filter = StreamFilter::FromFilter(KsPinGetParentFilter(pin));
    // Data flowing out of the filter is captured data. Close, Process and SetDeviceState repeat
    // this test, and their static casts are valid only because the same test chose the class here.
    const bool capture = pin->DataFlow == KSPIN_DATAFLOW_OUT;
    MidiPin* object = capture ? static_cast<MidiPin*>(new MidiCapturePin(pin, filter, device))
                              : static_cast<MidiPin*>(new MidiRenderPin(pin, filter, device));
    if (const NTSTATUS attached = AttachToPin(pin, object); !NT_SUCCESS(attached))
        return attached;
    // SetUp registers the pin with its filter without a null check, so this test has to come
    // first.
    if (filter == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The factory knows which device port this filter stands for. Without a factory, or with port
    // -1, the pin is still created and changes state normally, but acquire opens no client for it.
    MidiFilterFactory* factory = MidiFilterFactory::FromObject(pin);
    if (capture)
        static_cast<MidiCapturePin*>(object)->SetUp(factory != nullptr ? factory->CapturePort : -1);
    else
        static_cast<MidiRenderPin*>(object)->SetUp(factory != nullptr ? factory->RenderPort : -1);
    return STATUS_SUCCESS;
}

NTSTATUS MidiPin::Close(PKSPIN pin, PIRP)
{
    if (MidiPin* object = FromPin(pin)) {
        if (pin->DataFlow == KSPIN_DATAFLOW_OUT)
            static_cast<MidiCapturePin*>(object)->Shutdown();
        else
            static_cast<MidiRenderPin*>(object)->Shutdown();
    }
    return STATUS_SUCCESS;
}

NTSTATUS MidiPin::Process(PKSPIN pin)
{
    MidiPin* object = FromPin(pin);
    // STATUS_PENDING tells KS not to call again until something new triggers processing;
    // STATUS_SUCCESS would let it go on while frames remain.
    if (object == nullptr)
        return STATUS_PENDING;
    return pin->DataFlow == KSPIN_DATAFLOW_OUT ? static_cast<MidiCapturePin*>(object)->ProcessFrames()
                                                : static_cast<MidiRenderPin*>(object)->ProcessFrames();
}

NTSTATUS MidiPin::SetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE from)
{
    MidiPin* object = FromPin(pin);
    if (object == nullptr)
        return STATUS_SUCCESS;
    return pin->DataFlow == KSPIN_DATAFLOW_OUT ? static_cast<MidiCapturePin*>(object)->SetDeviceState(to, from)
                                                : static_cast<MidiRenderPin*>(object)->SetDeviceState(to, from);
}

// ---------------------------------------------------------------------------
// Capture

MidiCapturePin::MidiCapturePin(PKSPIN pin, StreamFilter* filter, DeviceContext* device) : MidiPin(pin, filter, device)
{
    DrainsPending.Initialize();
}

// Sets the read limits by format: 44 bytes and one message per drain for DirectMusic; otherwise
// eight messages of up to 256 bytes, or 4 bytes on systems below 0x06000000. The Filter must not
// be null.
void MidiCapturePin::SetUp(LONG port)
{
    Filter->AddCapturePin(this);
    Port = port;
    OsVersion = Device != nullptr ? Device->GetOsVersion() : 0x06000000;
    if (FormatKind == DirectMusic) {
        MaxReadBytes = DirectMusicReadBytes;
        MaxMessagesPerDrain = 1;
    } else {
        MaxReadBytes = OsVersion < 0x06000000 ? 4 : MaxCaptureBytes;
        MaxMessagesPerDrain = 8;
    }
    // If the allocation fails the pin still works, but QueueDrainWork then does nothing, so only
    // direct writes and drains at PASSIVE_LEVEL deliver messages.
    if (Device != nullptr)
        DrainItem = IoAllocateWorkItem(Device->GetDeviceObject());
}

void MidiCapturePin::Shutdown()
{
    // A drain queued or running still uses the pin: it ends (and finds the
    // pin stopped) before the pin and its work item go.
    DrainsPending.WaitForNone();
    if (DrainItem != nullptr) {
        IoFreeWorkItem(DrainItem);
        DrainItem = nullptr;
    }
    // Still set only if the pin closes without having gone through stop, which closes the client
    // itself. Each pointer here is cleared once released, so a second call finds nothing left to
    // do.
    if (Client != nullptr) {
        Ports(Device)->CloseCaptureClient(Client);
        QueuedSpinLockGuard state(StateLock);
        Client = nullptr;
    }
    if (ReferenceClock != nullptr) {
        ReferenceClock->Release();
        ReferenceClock = nullptr;
    }
    if (Filter != nullptr) {
        Filter->RemoveCapturePin(this);
        Filter = nullptr;
    }
}

bool MidiCapturePin::IsRunning() { return Client != nullptr && Client->IsRunning(); }

NTSTATUS MidiCapturePin::SetDeviceState(KSSTATE to, KSSTATE from)
{
    {
        // ProcessFrames and DrainCapture hold this lock while they work. Once it is released here,
        // no pass begun under the old state is still running, and later ones see the new state
        // before they queue or read anything.
        QueuedSpinLockGuard lock(StateLock);
        KsState = to;
    }
    MidiPortManager* ports = Ports(Device);
    switch (to) {
    case KSSTATE_STOP: {
        // The flush comes before the close because it still needs the client, to deactivate it if
        // it is running.
        const NTSTATUS flushed = FlushMidiCapture();
        if (HasClient()) {
            if (ReferenceClock != nullptr)
                ReferenceClock->Release();
            ReferenceClock = nullptr;
            ports->CloseCaptureClient(Client);
            // The drain's work item reads the pointer under the state lock.
            QueuedSpinLockGuard state(StateLock);
            Client = nullptr;
        }
        return flushed;
    }
    case KSSTATE_ACQUIRE:
        // Only the step up from stop opens a client; coming back down from pause keeps the one
        // already open. Failing to get a clock or a client does not fail the transition.
        if (from == KSSTATE_STOP && ports != nullptr) {
            if (!NT_SUCCESS(KsPinGetReferenceClockInterface(Pin, &ReferenceClock)))
                ReferenceClock = nullptr;
            MidiCaptureClient* client = Port >= 0 ? ports->OpenCaptureClient(this, static_cast<ULONG>(Port)) : nullptr;
            // The client is opened outside the lock and only the pointer is published under it,
            // since ProcessFrames and the drain read it there.
            QueuedSpinLockGuard state(StateLock);
            Client = client;
        }
        return STATUS_SUCCESS;
    case KSSTATE_PAUSE:
        if (from == KSSTATE_RUN) {
            if (Client != nullptr)
                ports->SetCaptureClientActive(Client, false);
            FlushMidiCapture();
        }
        return STATUS_SUCCESS;
    case KSSTATE_RUN:
        // Set before the client becomes active, so that the first message is already timed against
        // this run and not the previous one.
        StartTime = MidiNow100ns();
        if (Client != nullptr)
            ports->SetCaptureClientActive(Client, true);
        return STATUS_SUCCESS;
    }
    return STATUS_SUCCESS;
}

// Returns the queued frames empty. The client is deactivated first so that new messages do not
// compete for the frames being given back. If the device is gone, each frame also carries
// STATUS_DEVICE_NOT_CONNECTED, and so does the result.
NTSTATUS MidiCapturePin::FlushMidiCapture()
{
    if (IsRunning())
        Ports(Device)->SetCaptureClientActive(Client, false);
    const bool gone = DeviceGone();
    QueuedSpinLockGuard clones(CloneLock);
    // Deleting a clone removes it from the list, so asking for the first one again walks through
    // them all.
    while (PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(Pin)) {
        clone->StreamHeader->DataUsed = 0;
        if (gone)
            KsStreamPointerSetStatusCode(clone, STATUS_DEVICE_NOT_CONNECTED);
        KsStreamPointerDelete(clone);
    }
    return gone ? STATUS_DEVICE_NOT_CONNECTED : STATUS_SUCCESS;
}

// KS calls this when the request behind a queued frame is cancelled. Deleting the clone lets go of
// the frame, and the lock keeps that from happening while a message is being written into it.
void MidiCapturePin::CloneCancelled(PKSSTREAM_POINTER clone)
{
    auto* self = static_cast<MidiCapturePin*>(FromPin(clone->Pin));
    QueuedSpinLockGuard clones(self->CloneLock);
    KsStreamPointerDelete(clone);
}

// Takes up to 128 frames from the leading edge and leaves an unlocked clone on each. The clone
// keeps the frame from completing after the edge has moved on, until a message is written or a
// flush deletes it. Called with StateLock held.
NTSTATUS MidiCapturePin::QueueCaptureFrames()
{
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG i = 0; i < QueuedFramesPerPass; ++i) {
        PKSSTREAM_POINTER edge = KsPinGetLeadingEdgeStreamPointer(Pin, KSSTREAM_POINTER_STATE_LOCKED);
        if (edge == nullptr)
            break;
        edge->StreamHeader->DataUsed = 0;
        PKSSTREAM_POINTER clone = nullptr;
        {
            QueuedSpinLockGuard clones(CloneLock);
            status = KsStreamPointerClone(edge, CloneCancelled, sizeof(PVOID), &clone);
            // Unlocked at once, because the writers lock the clone themselves when they have a
            // message for it.
            if (NT_SUCCESS(status))
                KsStreamPointerUnlock(clone, FALSE);
        }
        if (!NT_SUCCESS(status)) {
            KsStreamPointerUnlock(edge, FALSE);
            break;
        }
        status = KsStreamPointerAdvance(edge);
        // After a failed advance the edge is no longer locked on a frame, so this path leaves
        // without unlocking it.
        if (status != STATUS_SUCCESS) {
            // Running out of frames is the normal end of the pass.
            if (status == STATUS_DEVICE_NOT_READY)
                status = STATUS_SUCCESS;
            break;
        }
        KsStreamPointerUnlock(edge, FALSE);
    }
    return status;
}

NTSTATUS MidiCapturePin::ProcessFrames()
{
    NTSTATUS status;
    MidiCaptureClient* client = nullptr;
    {
        QueuedSpinLockGuard state(StateLock);
        if (DeviceGone())
            return STATUS_DEVICE_NOT_CONNECTED;
        if (KsState.load() != KSSTATE_RUN)
            return STATUS_PENDING;
        status = QueueCaptureFrames();
        // A stop closes the client only after it has left run under this lock.
        if (Client != nullptr && Client->HasData())
            client = Client;
    }
    // Runs after the state lock is released, since DrainCapture takes that lock itself and a spin
    // lock cannot be taken twice. DrainCapture checks the client again, so one closed in between
    // is not used. Above PASSIVE_LEVEL the work goes to the work item.
    if (client != nullptr) {
        if (KeGetCurrentIrql() > PASSIVE_LEVEL)
            QueueDrainWork();
        else
            DrainCapture(client);
    }
    return status;
}

// On success the clone has been deleted and must not be touched again; on failure it is still
// locked and the caller has to unlock it. The caller holds CloneLock and has locked the clone.
HRESULT MidiCapturePin::WriteCaptureMessage(PKSSTREAM_POINTER clone, int64_t timestamp, const uint8_t* bytes,
                                            ULONG length, bool complete)
{
    if (clone == nullptr || clone->StreamHeader == nullptr || clone->StreamHeader->Data == nullptr || length == 0)
        return E_INVALIDARG;
    PKSSTREAM_HEADER header = clone->StreamHeader;
    const ULONG room = header->FrameExtent;
    if (room == 0)
        return E_FAIL;
    auto* data = static_cast<uint8_t*>(header->Data);
    ULONG used = 0;
    if (FormatKind == PlainMidi) {
        // A 3-byte message needs 11 bytes with its 8-byte header. One that does not fit is refused
        // whole, before anything in the frame is changed.
        used = length + sizeof(KSMUSICFORMAT);
        if (used > room)
            return E_FAIL;
        std::memset(data, 0, room);
        // Turns 100-ns units into milliseconds since the run began: a message stamped 25,000,000
        // units after StartTime gets a delta of 2500.
        const KSMUSICFORMAT music{static_cast<ULONG>(static_cast<LONG>((timestamp - StartTime.load()) / 10000)), length};
        std::memcpy(data, &music, sizeof music);
        std::memcpy(data + sizeof music, bytes, length);
    } else {
        used = DmusEventSize(length);
        if (used > room)
            return E_FAIL;
        std::memset(data, 0, room);
        const DMUS_EVENTHEADER event{length, 0, 0, complete ? 0u : DMUS_EVENT_STRUCTURED};
        std::memcpy(data, &event, sizeof event);
        std::memcpy(data + sizeof event, bytes, length);
    }
    header->DataUsed = used;
    header->Duration = 0;
    header->PresentationTime.Numerator = 1;
    header->PresentationTime.Denominator = 1;
    // The stamp comes from the pin's reference clock if it has one, and otherwise from the
    // message's own time for DirectMusic. Plain MIDI without a clock gets time 0 and no valid-time
    // flag, leaving only the delta in its header.
    if (ReferenceClock != nullptr) {
        header->PresentationTime.Time = ReferenceClock->GetTime();
        header->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_TIMEVALID;
    } else if (FormatKind == DirectMusic) {
        header->PresentationTime.Time = timestamp;
        header->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_TIMEVALID;
    } else {
        header->PresentationTime.Time = 0;
    }
    // Deleting the clone gives up its hold on the frame, which lets KS complete it with the header
    // values set above; they must therefore be written first.
    KsStreamPointerDelete(clone);
    return S_OK;
}

// The direct path from the client into a frame. Gives 0 when the message was written, dropped,
// empty or meant for another client, and 1 when nothing was done with it because a drain is active
// or no frame could be locked.
LONG MidiCapturePin::IsCallable(MidiCaptureClient* client, int64_t timestamp, const uint8_t* bytes, uint32_t length,
                                bool complete)
{
    if (client != Client || length == 0)
        return 0;
    // Writing now could put this message ahead of older ones that the drain is still reading.
    if (DrainDepth.load() != 0)
        return 1;
    QueuedSpinLockGuard clones(CloneLock);
    PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(Pin);
    if (clone == nullptr || !NT_SUCCESS(KsStreamPointerLock(clone)))
        return 1;
    // A message that does not fit the frame is dropped.
    if (FAILED(WriteCaptureMessage(clone, timestamp, bytes, length, complete)))
        KsStreamPointerUnlock(clone, FALSE);
    return 0;
}

void MidiCapturePin::OnCaptureData(MidiCaptureClient* client)
{
    // Without a queued frame a drain could deliver nothing. The next ProcessFrames call queues
    // frames and starts the drain itself if the client still has data.
    if (client == Client && KsPinGetFirstCloneStreamPointer(Pin) != nullptr)
        QueueDrainWork();
}

// The identifier passed in is ignored: the current layout is read and its own identifier is
// reported back. If it cannot be read, the client keeps the one it had.
void MidiCapturePin::OnCaptureLayout(MidiCaptureClient* client, ULONG)
{
    MidiStreamerConfiguration layout;
    if (MidiPortManager* ports = Ports(Device); ports != nullptr && SUCCEEDED(ports->GetLayout(layout)))
        client->SetLayoutId(layout.ConfigurationID);
}

// Moves stored messages from the client into queued frames. The state lock is held throughout, so
// a stop cannot close the client in the middle; the limit on messages per drain bounds how long
// that lasts.
void MidiCapturePin::DrainCapture(MidiCaptureClient* client)
{
    bool again = false;
    {
        QueuedSpinLockGuard state(StateLock);
        if (KsState.load() != KSSTATE_RUN || client == nullptr || client != Client)
            return;
        const LONG depth = ++DrainDepth;
        // Both counts are taken before reading, so that a delivery arriving during the loop shows
        // up in the comparison at the end.
        const LONG deliveries = client->GetDeliveryCount();
        const LONG inProgress = client->GetDeliveriesInProgress();
        if (inProgress == 0 && depth == 1) {
            uint8_t buffer[MaxCaptureBytes];
            const ULONG readBytes = static_cast<ULONG>(std::min<ULONGLONG>(MaxReadBytes, sizeof buffer));
            // With 20 plain messages waiting and enough frames, three drains deliver 8, 8 and 4.
            for (ULONGLONG i = 0; i < MaxMessagesPerDrain && client->HasData(); ++i) {
                QueuedSpinLockGuard clones(CloneLock);
                PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(Pin);
                if (clone == nullptr || !NT_SUCCESS(KsStreamPointerLock(clone)))
                    break;
                int64_t timestamp = 0;
                bool complete = true;
                const HRESULT read = client->ReadMessage(timestamp, buffer, readBytes, complete);
                // A positive result is the number of bytes read. Zero or a failure leaves the
                // frame queued for a later message.
                if (read <= 0) {
                    KsStreamPointerUnlock(clone, FALSE);
                    break;
                }
                // The message has already been taken from the client, so one that does not fit is
                // lost, while the frame stays queued.
                if (FAILED(WriteCaptureMessage(clone, timestamp, buffer, static_cast<ULONG>(read), complete)))
                    KsStreamPointerUnlock(clone, FALSE);
            }
        }
        --DrainDepth;
        // Another drain is needed if a delivery kept this one from reading, data is left over, or
        // something arrived meanwhile. Requiring a queued frame stops the drain from requeuing
        // itself endlessly when there is nowhere to write.
        again = (inProgress != 0 || client->HasData() || client->GetDeliveryCount() != deliveries) &&
                KsPinGetFirstCloneStreamPointer(Pin) != nullptr;
    }
    if (again)
        QueueDrainWork();
}

void MidiCapturePin::QueueDrainWork()
{
    // The exchange comes last, so the flag is not left set when there is no device or work item.
    // If it was already set, the drain waiting in the queue will also cover this request.
    if (Device == nullptr || DrainItem == nullptr || DrainQueued.exchange(true))
        return;
    // Keeps the device from being removed while the drain is outstanding. On failure the flag is
    // cleared again, or no later request would get through.
    if (!NT_SUCCESS(IoAcquireRemoveLock(Device->GetRemoveLock(), this))) {
        DrainQueued = false;
        return;
    }
    // Counted before queuing, because the item may run and call Done before IoQueueWorkItem
    // returns.
    DrainsPending.Add();
    IoQueueWorkItem(DrainItem, DrainWork, DelayedWorkQueue, this);
}

void MidiCapturePin::DrainWork(PDEVICE_OBJECT, PVOID context)
{
    auto* self = static_cast<MidiCapturePin*>(context);
    // Copied now because the remove lock is released after the pin may already be freed.
    DeviceContext* device = self->Device;
    // Cleared first: a drain asked for while this one runs queues another.
    self->DrainQueued = false;
    if (device->IsMidiCapturePinOpen(self)) {
        MidiCaptureClient* client = nullptr;
        {
            QueuedSpinLockGuard state(self->StateLock);
            client = self->Client;
        }
        // If this queues a further drain, that one is counted before Done below, so a waiting
        // close does not see the count reach zero in between.
        self->DrainCapture(client);
    }
    // The last access to the pin: its close may free it from here on.
    self->DrainsPending.Done();
    // The pin pointer serves here only as the tag the lock was acquired with; it is not
    // dereferenced.
    IoReleaseRemoveLock(device->GetRemoveLock(), self);
}

// ---------------------------------------------------------------------------
// Render

MidiRenderPin::MidiRenderPin(PKSPIN pin, StreamFilter* filter, DeviceContext* device) : MidiPin(pin, filter, device) {}

void MidiRenderPin::SetUp(LONG port)
{
    Filter->AddRenderPin(this);
    Port = port;
}

void MidiRenderPin::Shutdown()
{
    if (Client != nullptr) {
        Ports(Device)->CloseRenderClient(Client);
        Client = nullptr;
    }
    if (Filter != nullptr) {
        Filter->RemoveRenderPin(this);
        Filter = nullptr;
    }
}

bool MidiRenderPin::IsRunning() { return Client != nullptr && Client->IsRunning(); }

NTSTATUS MidiRenderPin::SetDeviceState(KSSTATE to, KSSTATE from)
{
    {
        // ProcessFrames holds this lock for its whole pass and tests the state before the client.
        // After this block no pass is still submitting, and later ones return early, so the stop
        // case can close the client.
        QueuedSpinLockGuard lock(StateLock);
        KsState = to;
    }
    MidiPortManager* ports = Ports(Device);
    switch (to) {
    case KSSTATE_STOP:
        // Closed before the flush, which deletes the event clones only once there is no client
        // that might still read their bytes.
        if (HasClient()) {
            ports->CloseRenderClient(Client);
            Client = nullptr;
        }
        return FlushMidiRender();
    case KSSTATE_ACQUIRE:
        if (from == KSSTATE_STOP && ports != nullptr)
            Client = Port >= 0 ? ports->OpenRenderClient(this, static_cast<ULONG>(Port)) : nullptr;
        return STATUS_SUCCESS;
    case KSSTATE_PAUSE:
        if (from == KSSTATE_RUN && Client != nullptr)
            ports->StopRenderClient(Client);
        return STATUS_SUCCESS;
    case KSSTATE_RUN:
        return STATUS_SUCCESS;
    }
    return STATUS_SUCCESS;
}

// Discards what was not played. Frames still ahead of the leading edge are passed over without
// being submitted, then the clones of submitted events are deleted. With the device gone, they are
// marked STATUS_DEVICE_NOT_CONNECTED first.
NTSTATUS MidiRenderPin::FlushMidiRender()
{
    const bool gone = DeviceGone();
    QueuedSpinLockGuard clones(CloneLock);
    if (PKSSTREAM_POINTER edge = KsPinGetLeadingEdgeStreamPointer(Pin, KSSTREAM_POINTER_STATE_LOCKED)) {
        do {
            if (gone)
                KsStreamPointerSetStatusCode(edge, STATUS_DEVICE_NOT_CONNECTED);
        } while (KsStreamPointerAdvance(edge) == STATUS_SUCCESS);
    }
    if (Client == nullptr) {
        while (PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(Pin)) {
            if (gone)
                KsStreamPointerSetStatusCode(clone, STATUS_DEVICE_NOT_CONNECTED);
            KsStreamPointerDelete(clone);
        }
    }
    return gone ? STATUS_DEVICE_NOT_CONNECTED : STATUS_SUCCESS;
}

void MidiRenderPin::DeleteOldestClone()
{
    QueuedSpinLockGuard clones(CloneLock);
    if (PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(Pin))
        KsStreamPointerDelete(clone);
}

// Hands one event to the client without copying it here. The clone is made first because it holds
// the frame in memory and OnWriteDone may look for it before Submit even returns. It is taken
// while the edge stands at the event's data, which is the address OnWriteDone matches.
bool MidiRenderPin::Submit(PKSSTREAM_POINTER edge, int64_t timestamp, const uint8_t* bytes, ULONG length)
{
    PKSSTREAM_POINTER clone = nullptr;
    {
        QueuedSpinLockGuard clones(CloneLock);
        if (!NT_SUCCESS(KsStreamPointerClone(edge, nullptr, 0, &clone)))
            return false;
    }
    // Called without CloneLock, since OnWriteDone takes that lock. A result of 1 means the client
    // still uses the bytes, and the clone then belongs to OnWriteDone and must not be touched
    // here.
    const HRESULT result = Client->Submit(timestamp, bytes, length);
    if (result != 1) {
        // The scheduler keeps no reference to these bytes: this event's own
        // clone goes at once (an older one may still be read from).
        QueuedSpinLockGuard clones(CloneLock);
        KsStreamPointerDelete(clone);
    }
    return result >= 0;
}

NTSTATUS MidiRenderPin::ProcessFrames()
{
    QueuedSpinLockGuard state(StateLock);
    if (DeviceGone())
        return STATUS_DEVICE_NOT_CONNECTED;
    // The pin's own copy of its state: the layer's fields belong to the passive-level caller.
    if (KsState.load() != KSSTATE_RUN || Client == nullptr)
        return STATUS_PENDING;
    PKSSTREAM_POINTER edge = KsPinGetLeadingEdgeStreamPointer(Pin, KSSTREAM_POINTER_STATE_LOCKED);
    if (edge == nullptr)
        return STATUS_PENDING;
    const ULONG headerBytes = FormatKind == PlainMidi ? sizeof(KSMUSICFORMAT) : sizeof(DMUS_EVENTHEADER);
    NTSTATUS status = STATUS_SUCCESS;
    while (status == STATUS_SUCCESS) {
        // What is left of the current frame, not its full size: a DirectMusic frame may hold
        // several events, and each turn of the loop takes one.
        const ULONG remaining = edge->OffsetIn.Remaining;
        if (remaining < headerBytes) {
            // A tail shorter than a header is passed over.
            status = KsStreamPointerAdvance(edge);
            continue;
        }
        const PKSSTREAM_HEADER frame = edge->StreamHeader;
        const int64_t presentation = frame->PresentationTime.Time;
        int64_t timestamp = 0;
        ULONG length = 0;
        ULONG skip = 0; // bytes after the event's data to its successor (or the frame's end)
        if (FormatKind == PlainMidi) {
            KSMUSICFORMAT music{};
            std::memcpy(&music, edge->OffsetIn.Data, sizeof music);
            // Milliseconds become 100-ns units: a presentation time of 50,000,000 with a delta of
            // 20 gives 50,200,000. A frame without a presentation time counts from now.
            timestamp = (presentation != 0 ? presentation : MidiNow100ns()) + int64_t(music.TimeDeltaMs) * 10000;
            // A byte count larger than the frame is cut to what is there. With 16 bytes remaining
            // and a count of 3, length is 3 and skip is 5.
            length = std::min(music.ByteCount, remaining - headerBytes);
            skip = remaining - headerBytes - length; // a frame carries one event
        } else {
            DMUS_EVENTHEADER event{};
            std::memcpy(&event, edge->OffsetIn.Data, sizeof event);
            timestamp = presentation != 0 ? presentation + event.rtDelta : MidiNow100ns();
            const ULONG left = remaining - headerBytes;
            length = event.cbEvent <= left ? event.cbEvent : 0;
            const ULONG padded = DmusEventSize(event.cbEvent) - headerBytes;
            // Covers the padding up to the next event, limited to the frame. If the padded size is
            // 4 for a 3-byte event and 10 bytes are left, skip is 1.
            skip = std::min(padded, left) - length;
            if (length == 0 && event.cbEvent != 0)
                skip = left; // an event longer than its frame ends the frame
        }
        // Steps over the header so that OffsetIn.Data points at the event's bytes. The FALSE keeps
        // the edge on this frame even at its end; the explicit advance below does the moving.
        KsStreamPointerAdvanceOffsets(edge, headerBytes, 0, FALSE);
        if (length != 0 && !Submit(edge, timestamp, edge->OffsetIn.Data, length)) {
            KsStreamPointerUnlock(edge, FALSE);
            return STATUS_PENDING;
        }
        KsStreamPointerAdvanceOffsets(edge, length + skip, 0, FALSE);
        if (edge->OffsetIn.Remaining == 0)
            status = KsStreamPointerAdvance(edge);
    }
    if (status == STATUS_SUCCESS)
        KsStreamPointerUnlock(edge, FALSE);
    // Running out of frames is how a normal pass ends, so it is reported as success.
    return status == STATUS_DEVICE_NOT_READY ? STATUS_SUCCESS : status;
}

// Deletes the clone of a finished event, which lets its frame complete once no other event in it
// is pending. It takes only CloneLock, so it can run while ProcessFrames holds the state lock.
void MidiRenderPin::OnWriteDone(MidiRenderClient*, const uint8_t* buffer)
{
    // The clone whose event these bytes are: events need not finish in the order they were queued.
    QueuedSpinLockGuard clones(CloneLock);
    PKSSTREAM_POINTER found = nullptr;
    for (PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(Pin); clone != nullptr && found == nullptr;
         clone = KsStreamPointerGetNextClone(clone))
        if (clone->OffsetIn.Data == buffer)
            found = clone;
    if (found == nullptr)
        found = KsPinGetFirstCloneStreamPointer(Pin);
    // Nothing is left to delete if a flush has already emptied the list.
    if (found != nullptr)
        KsStreamPointerDelete(found);
}

// As for capture, answers with the identifier of the layout read now, not the one passed in.
void MidiRenderPin::OnRenderLayout(MidiRenderClient* client, ULONG)
{
    MidiStreamerConfiguration layout;
    if (MidiPortManager* ports = Ports(Device); ports != nullptr && SUCCEEDED(ports->GetLayout(layout)))
        client->SetLayoutId(layout.ConfigurationID);
}
