/*
 * Lets a program read and write hidden MIDI ports through its own buffers, locked and mapped so
 * that callbacks can reach them. Opening a port turns the program's number into an index of the
 * current layout and stores the engine's client in a table the callbacks search. A read is
 * answered at once or waits in a cancelable queue until OnCaptureData finds data; a write keeps a
 * slot until the engine or a close hands it back. Mutex serialises requests, the spin lock guards
 * tables, slots and event against callbacks, and Mutex is taken first.
 */
#include "Device/Streaming/Driver/MidiControlClient.h"

#include <cstring>

#include "Device/Streaming/Driver/ControlFilter.h"
#include "Device/Streaming/Driver/DeviceContext.h"
#include "Device/Streaming/Midi/MidiPortManager.h"
#include "Device/Streaming/Streamer/QueuedSpinLock.h"
#include "Device/Streaming/Utilities/MutexGuard.h"
#include "Device/Streaming/Utilities/PerfCounter.h"

namespace {

// The priority boost KeSetEvent gives to a thread waiting on the data event.
constexpr KPRIORITY DataEventIncrement = 8;

// A locked MDL over `size` bytes of the caller's memory, mapped; null when the
// memory is not the caller's to write.
PMDL LockUserBuffer(ULONGLONG address, ULONG size, LOCK_OPERATION operation, uint8_t** mapped)
{
    *mapped = nullptr;
    // The system mapping made below is valid in any process and at dispatch level, where the
    // callbacks use it; the program's own address is valid only in its process.
    PMDL mdl = IoAllocateMdl(reinterpret_cast<PVOID>(static_cast<uintptr_t>(address)), size, FALSE, FALSE, nullptr);
    if (mdl == nullptr)
        return nullptr;
    // No pages are locked when this fails, so only the MDL is freed. From here on, every way out
    // must also unlock them.
    if (!NT_SUCCESS(MmProbeAndLockPages(mdl, UserMode, operation))) {
        IoFreeMdl(mdl);
        return nullptr;
    }
    *mapped = static_cast<uint8_t*>(MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmCached, nullptr, FALSE,
                                                                NormalPagePriority));
    if (*mapped == nullptr) {
        MmUnlockPages(mdl);
        IoFreeMdl(mdl);
        return nullptr;
    }
    return mdl;
}

void UnlockUserBuffer(PMDL mdl)
{
    if (mdl == nullptr)
        return;
    // MmUnlockPages also releases the system mapping, so no separate unmap is needed. The mapped
    // address is dead afterwards, which is why callers take it out of the tables first.
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
}

// Folds a missing device and a missing port manager into one null that callers test.
MidiPortManager* Ports(DeviceContext* device) { return device != nullptr ? device->GetMidiPortManager() : nullptr; }

} // namespace

MidiControlClient::MidiControlClient(DeviceContext* device) : Device(device)
{
    KeInitializeMutex(&Mutex, 0);
    KeInitializeSpinLock(&Lock);
    for (KSPIN_LOCK& lock : ReadQueueLocks)
        KeInitializeSpinLock(&lock);
    // -1 marks a capture port that is not open; 0 is a valid index.
    CaptureIndex.fill(-1);
}

MidiControlClient::~MidiControlClient() { Teardown(); }

void MidiControlClient::Teardown()
{
    // The other handles hear of ports that closed; a handle that had none
    // open changes nothing they see, and its close does not walk them all.
    const bool hadPorts = OpenCaptureMask() != 0 || OpenRenderMask() != 0;
    CloseAllPorts();
    // Raised after the ports are closed, so that a handle that reacts by asking again finds them
    // free.
    if (Device != nullptr && hadPorts)
        Device->RaiseControlEvent(KSPROPSETID_DriverControl, 0);
    ClearDataEvent();
}

// --- the layout ----------------------------------------------------------------------------

void MidiControlClient::RefreshLayout()
{
    MidiPortManager* ports = Ports(Device);
    if (ports == nullptr)
        return;
    // The flag is cleared before the layout is fetched. A change reported during the fetch sets it
    // again and is picked up by the next request.
    if (LayoutStale.exchange(false)) {
        MidiStreamerConfiguration current;
        ports->GetLayout(current);
        // The same ID means the same ports, so a stale flag alone closes nothing. The ports must
        // close before Layout is replaced, because CloseCapturePort works out from the old layout
        // which port references to release. The caller already holds Mutex; a kernel mutex can be
        // taken again by the thread that owns it.
        if (current.ConfigurationID != Layout.ConfigurationID) {
            // Hidden port numbers mean other ports now: nothing stays open.
            CloseAllPorts();
            Layout = std::move(current);
        }
        return;
    }
    if (Layout.ConfigurationID == CONFIGURATION_ID_UNASSIGNED)
        ports->GetLayout(Layout);
}

// Translates the program's port number, which counts only ports with a negative group ID, into an
// index over all ports. With group IDs {0, -1, 1, -1}, port 0 gives index 1 and port 1 gives index
// 3; port 2 gives -1. The count is capped by the size of the group list, so a short list is not
// read past its end.
LONG MidiControlClient::HiddenPortIndex(bool capture, ULONG port) const
{
    const std::vector<LONG>& groups = capture ? Layout.CaptureGroupIDs : Layout.RenderGroupIDs;
    const size_t count = std::min<size_t>(capture ? Layout.NumCapturePorts : Layout.NumRenderPorts, groups.size());
    ULONG hidden = 0;
    for (size_t i = 0; i < count && hidden < MaxPorts; ++i) {
        if (groups[i] >= 0)
            continue;
        if (hidden++ == port)
            return static_cast<LONG>(i);
    }
    return -1;
}

// Only records the change. The ports are closed and the layout replaced by RefreshLayout in the
// next open, read or write, which runs under Mutex as the closes require.
void MidiControlClient::OnCaptureLayout(MidiCaptureClient* client, ULONG configurationID)
{
    client->SetLayoutId(configurationID);
    LayoutStale = true;
}

void MidiControlClient::OnRenderLayout(MidiRenderClient* client, ULONG configurationID)
{
    client->SetLayoutId(configurationID);
    LayoutStale = true;
}

// --- the data event ------------------------------------------------------------------------

NTSTATUS MidiControlClient::SetDataEvent(ULONGLONG handle)
{
    // Held across both spin-lock sections, so that ClearDataEvent cannot run between storing the
    // handle and storing the event, which would leave a referenced event behind after the clear.
    MutexGuard serialised(Mutex);
    {
        QueuedSpinLockGuard guard(Lock);
        // The first handle stays in force until ClearDataEvent; a later one is ignored, with
        // success.
        if (DataEventHandle != 0)
            return STATUS_SUCCESS;
        DataEventHandle = handle;
    }
    if (handle == 0)
        return STATUS_SUCCESS;
    PVOID object = nullptr;
    // Done outside the spin lock because it must run at passive level. UserMode makes the system
    // check the caller's access to the handle, and the reference keeps the event alive if the
    // program closes it.
    if (NT_SUCCESS(ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)),
                                             EVENT_MODIFY_STATE, ExEventObjectType, UserMode, &object, nullptr))) {
        QueuedSpinLockGuard guard(Lock);
        DataEvent = static_cast<PKEVENT>(object);
    }
    return STATUS_SUCCESS;
}

void MidiControlClient::ClearDataEvent()
{
    MutexGuard serialised(Mutex);
    PKEVENT event = nullptr;
    {
        QueuedSpinLockGuard guard(Lock);
        event = DataEvent;
        DataEvent = nullptr;
        DataEventHandle = 0;
    }
    // Signallers use the event only under the lock: none still holds it here.
    if (event != nullptr)
        ObDereferenceObject(event);
}

// The caller must hold Lock: ClearDataEvent drops its reference after taking the pointer away
// under that lock, so an unlocked caller could set a freed event.
void MidiControlClient::SignalDataEvent()
{
    if (DataEvent != nullptr)
        KeSetEvent(DataEvent, DataEventIncrement, FALSE);
}

// --- ports ---------------------------------------------------------------------------------

NTSTATUS MidiControlClient::OpenCapturePort(ULONG port)
{
    MutexGuard serialised(Mutex);
    RefreshLayout();
    MidiPortManager* ports = Ports(Device);
    const LONG index = port < MaxPorts ? HiddenPortIndex(true, port) : -1;
    if (ports == nullptr || index < 0)
        return STATUS_UNSUCCESSFUL;
    {
        QueuedSpinLockGuard guard(Lock);
        // The lock is dropped before the client is opened, yet the entry stays free until it is
        // filled below, because opens and closes hold Mutex.
        if (CapturePorts[port] != nullptr)
            return STATUS_UNSUCCESSFUL;
    }
    MidiCaptureClient* client = ports->OpenCaptureClient(this, static_cast<ULONG>(index));
    if (client == nullptr)
        return STATUS_UNSUCCESSFUL;
    {
        QueuedSpinLockGuard guard(Lock);
        CapturePorts[port] = client;
        CaptureIndex[port] = index;
    }
    // The spy ports are the last capture ports, as many as there are render ports. With 6 capture
    // and 4 render ports spyStart is 2, so indexes 2 to 5 take a reference on the audio device.
    // With fewer capture than render ports spyStart is 0; the min keeps the unsigned subtraction
    // from wrapping.
    const ULONG spyStart = Layout.NumCapturePorts - std::min(Layout.NumCapturePorts, Layout.NumRenderPorts);
    if (Layout.HasSpyPorts && static_cast<ULONG>(index) >= spyStart)
        if (AudioDevice* audio = Device->GetAudioDevice())
            audio->AddPortReference(static_cast<ULONG>(index));
    // Activated only once the client is in the table: OnCaptureData finds the port by searching
    // for the client and would drop a notification that came earlier.
    ports->SetCaptureClientActive(client, true);
    return STATUS_SUCCESS;
}

NTSTATUS MidiControlClient::OpenRenderPort(ULONG port)
{
    MutexGuard serialised(Mutex);
    RefreshLayout();
    MidiPortManager* ports = Ports(Device);
    const LONG index = port < MaxPorts ? HiddenPortIndex(false, port) : -1;
    if (ports == nullptr || index < 0)
        return STATUS_UNSUCCESSFUL;
    {
        QueuedSpinLockGuard guard(Lock);
        if (RenderPorts[port] != nullptr)
            return STATUS_UNSUCCESSFUL;
    }
    // The slots exist before the engine can hand a buffer back through them.
    auto slots = std::unique_ptr<WriteSlotArray>(new (std::nothrow) WriteSlotArray{});
    if (slots == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    MidiRenderClient* client = ports->OpenRenderClient(this, static_cast<ULONG>(index));
    if (client == nullptr)
        return STATUS_UNSUCCESSFUL;
    // Slots and client are stored in one locked section, so that Write and OnWriteDone find slots
    // wherever they find a client.
    QueuedSpinLockGuard guard(Lock);
    WriteBuffers[port] = std::move(slots);
    RenderPorts[port] = client;
    return STATUS_SUCCESS;
}

void MidiControlClient::CloseCapturePort(ULONG port)
{
    MutexGuard serialised(Mutex);
    MidiPortManager* ports = Ports(Device);
    if (port >= MaxPorts || ports == nullptr)
        return;
    MidiCaptureClient* client = nullptr;
    LONG index = -1;
    {
        QueuedSpinLockGuard guard(Lock);
        client = CapturePorts[port];
        index = CaptureIndex[port];
    }
    if (client == nullptr)
        return;
    // Called without the spin lock, which the client's callbacks take themselves.
    ports->CloseCaptureClient(client);
    // The pending read ends with success and no bytes.
    PIRP irp = KsRemoveIrpFromCancelableQueue(&ReadQueues[port], &ReadQueueLocks[port], KsListEntryHead,
                                              KsAcquireAndRemove);
    PMDL mdl = nullptr;
    {
        QueuedSpinLockGuard guard(Lock);
        CapturePorts[port] = nullptr;
        CaptureIndex[port] = -1;
        // With no request removed, either no read was waiting or a cancel has claimed it. In the
        // second case CancelRead still needs the entry to find and unlock the buffer, so it is
        // left alone.
        if (irp != nullptr) {
            mdl = ReadBuffers[port].Mdl;
            ReadBuffers[port] = {};
        }
    }
    // The pages are released before the request completes, since the program may reuse its buffer
    // from then on.
    UnlockUserBuffer(mdl);
    if (irp != nullptr) {
        irp->IoStatus.Status = STATUS_SUCCESS;
        irp->IoStatus.Information = 0;
        KsCompletePendingRequest(irp);
    }
    // Must mirror the test in OpenCapturePort, so that each reference taken there is released
    // once. The index was saved above, before its entry went back to -1.
    const ULONG spyStart = Layout.NumCapturePorts - std::min(Layout.NumCapturePorts, Layout.NumRenderPorts);
    if (Layout.HasSpyPorts && index >= 0 && static_cast<ULONG>(index) >= spyStart)
        if (AudioDevice* audio = Device->GetAudioDevice())
            audio->ReleasePortReference(static_cast<ULONG>(index));
}

void MidiControlClient::CloseRenderPort(ULONG port)
{
    MutexGuard serialised(Mutex);
    MidiPortManager* ports = Ports(Device);
    if (port >= MaxPorts || ports == nullptr)
        return;
    MidiRenderClient* client = nullptr;
    {
        QueuedSpinLockGuard guard(Lock);
        client = RenderPorts[port];
    }
    if (client == nullptr)
        return;
    ports->CloseRenderClient(client);
    {
        QueuedSpinLockGuard guard(Lock);
        // Once the entry is null OnWriteDone no longer matches this client, so the buffers still
        // in slots are left for ReleaseWriteSlots to hand back.
        RenderPorts[port] = nullptr;
    }
    ReleaseWriteSlots(port);
    // No callback finds the port any more, and writes wait for the mutex.
    std::unique_ptr<WriteSlotArray> slots;
    {
        QueuedSpinLockGuard guard(Lock);
        // The array is moved out under the lock but freed only when the function returns, after
        // the lock is released.
        slots = std::move(WriteBuffers[port]);
    }
}

// Hands back the buffers the engine did not return before the port closed. Each slot is copied and
// emptied under the lock, so a buffer is returned either here or by OnWriteDone, not by both. The
// caller holds Mutex, which keeps Write from filling slots meanwhile.
void MidiControlClient::ReleaseWriteSlots(ULONG port)
{
    for (ULONG slot = 0; slot < WriteSlots && WriteBuffers[port] != nullptr; ++slot) {
        WriteBuffer taken;
        {
            QueuedSpinLockGuard guard(Lock);
            taken = (*WriteBuffers[port])[slot];
            if (taken.Mdl == nullptr)
                continue;
            (*WriteBuffers[port])[slot] = {};
            // The buffer is the program's again: it learns that from its first byte.
            taken.Address[0] = static_cast<uint8_t>(~taken.Address[0]);
            SignalDataEvent();
        }
        // Done after the first byte is flipped, because unlocking ends the mapping that Address
        // points into.
        UnlockUserBuffer(taken.Mdl);
    }
}

void MidiControlClient::CloseAllPorts()
{
    // Only the ports open now: each close takes the client's mutex, and a
    // handle's close should not cost 64 of them when it has nothing open. A
    // port opened meanwhile is a request that raced this one, as before.
    const ULONG capture = OpenCaptureMask();
    const ULONG render = OpenRenderMask();
    for (ULONG port = 0; port < MaxPorts; ++port)
        if ((capture >> port) & 1)
            CloseCapturePort(port);
    for (ULONG port = 0; port < MaxPorts; ++port)
        if ((render >> port) & 1)
            CloseRenderPort(port);
}

// Bit n stands for port n: ports 0 and 3 open give 0x9. A ULONG has 32 bits, so MaxPorts must not
// exceed 32.
ULONG MidiControlClient::OpenRenderMask()
{
    QueuedSpinLockGuard guard(Lock);
    ULONG mask = 0;
    for (ULONG port = 0; port < MaxPorts; ++port)
        mask |= RenderPorts[port] != nullptr ? 1u << port : 0;
    return mask;
}

ULONG MidiControlClient::OpenCaptureMask()
{
    QueuedSpinLockGuard guard(Lock);
    ULONG mask = 0;
    for (ULONG port = 0; port < MaxPorts; ++port)
        mask |= CapturePorts[port] != nullptr ? 1u << port : 0;
    return mask;
}

ULONG MidiControlClient::DataMask()
{
    QueuedSpinLockGuard guard(Lock);
    ULONG mask = 0;
    for (ULONG port = 0; port < MaxPorts; ++port)
        mask |= CapturePorts[port] != nullptr && CapturePorts[port]->HasData() ? 1u << port : 0;
    return mask;
}

// --- reading -------------------------------------------------------------------------------

void MidiControlClient::ReadInto(MidiCaptureClient* client, uint8_t* buffer, ULONG size, void* result)
{
    int64_t timestamp = 0;
    bool complete = false;
    const HRESULT read = client->ReadMessage(timestamp, buffer, size, complete);
    const ULONG bytes = read > 0 ? static_cast<ULONG>(read) : 0;
    auto* reply = static_cast<uint8_t*>(result);
    std::memcpy(reply, &timestamp, 8);
    std::memcpy(reply + 8, &bytes, 4);
    const ULONG completeFlag = bytes != 0 && complete ? 1 : 0;
    std::memcpy(reply + 12, &completeFlag, 4);
}

// Answers at once when data is waiting, otherwise parks the request and returns pending. Each port
// holds one parked read; a second is refused.
NTSTATUS MidiControlClient::Read(PIRP irp, ULONG port, ULONGLONG address, ULONG size, void* result)
{
    MutexGuard serialised(Mutex);
    // A layout change may close this very port, so the table is checked only afterwards.
    RefreshLayout();
    if (port >= MaxPorts || address == 0 || size == 0)
        return STATUS_UNSUCCESSFUL;
    {
        QueuedSpinLockGuard guard(Lock);
        if (CapturePorts[port] == nullptr || ReadBuffers[port].Mdl != nullptr)
            return STATUS_UNSUCCESSFUL;
    }
    const ULONG zero = 0;
    // The count is cleared first, so that a buffer that cannot be locked leaves a reply that
    // reports no bytes.
    std::memcpy(static_cast<uint8_t*>(result) + 8, &zero, 4);
    size = std::min(size, MaxReadBytes);
    uint8_t* mapped = nullptr;
    PMDL mdl = LockUserBuffer(address, size, IoWriteAccess, &mapped);
    if (mdl == nullptr)
        return STATUS_UNSUCCESSFUL;

    MidiCaptureClient* client = nullptr;
    bool readNow = false;
    {
        QueuedSpinLockGuard guard(Lock);
        // Still not null: closes wait for Mutex, held since the check above.
        client = CapturePorts[port];
        if (client->HasData()) {
            ReadInto(client, mapped, size, result);
            readNow = true;
        } else {
            // Recorded before the request is queued, so that whoever takes it from the queue finds
            // its buffer.
            ReadBuffers[port] = {mdl, size, irp};
        }
    }
    if (readNow) {
        UnlockUserBuffer(mdl);
        irp->IoStatus.Information = 16;
        return STATUS_SUCCESS;
    }
    // Set before queuing. Once queued, the request can be completed or cancelled at any moment and
    // must not be touched here.
    irp->IoStatus.Information = 0;
    KsAddIrpToCancelableQueue(&ReadQueues[port], &ReadQueueLocks[port], irp, KsListEntryTail, CancelRead);
    // Data that arrived before the read was queued found nothing to complete.
    CompletePendingRead(port, client);
    return STATUS_PENDING;
}

// Called by the reader after queuing and by OnCaptureData when data arrives. Both may come at
// once: the one that removes the request under the lock completes it, and the other finds the
// entry empty and returns. The client is compared again because the port may have closed since the
// caller looked it up.
void MidiControlClient::CompletePendingRead(ULONG port, MidiCaptureClient* client)
{
    PIRP irp = nullptr;
    PMDL mdl = nullptr;
    {
        QueuedSpinLockGuard guard(Lock);
        if (CapturePorts[port] != client || ReadBuffers[port].Mdl == nullptr || !client->HasData())
            return;
        // The queue's lock is taken inside Lock here, so code that holds a queue lock must not ask
        // for Lock.
        irp = KsRemoveIrpFromCancelableQueue(&ReadQueues[port], &ReadQueueLocks[port], KsListEntryHead,
                                             KsAcquireAndRemove);
        if (irp == nullptr)
            return; // not queued yet (its reader looks again), or being cancelled (the cancel lets go)
        const ReadBuffer pending = ReadBuffers[port];
        // Emptied before completion, so that the program's next read finds the port free.
        ReadBuffers[port] = {};
        mdl = pending.Mdl;
        auto* mapped = static_cast<uint8_t*>(
            MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmCached, nullptr, FALSE, NormalPagePriority));
        // Clearing the reply first means that a failed mapping ends the read with a count of 0
        // instead of leftover memory.
        std::memset(irp->UserBuffer, 0, 16);
        if (mapped != nullptr)
            ReadInto(client, mapped, pending.Size, irp->UserBuffer);
    }
    UnlockUserBuffer(mdl);
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 16;
    KsCompletePendingRequest(irp);
}

LONG MidiControlClient::IsCallable(MidiCaptureClient*, int64_t, const uint8_t*, uint32_t, bool)
{
    // Messages wait in the client's FIFO until the program reads them.
    return 1;
}

void MidiControlClient::OnCaptureData(MidiCaptureClient* client)
{
    if (!client->HasData())
        return;
    ULONG port = 0;
    {
        QueuedSpinLockGuard guard(Lock);
        // The event is set whether or not a read is parked, for programs that wait on it and then
        // ask DataMask which ports have data.
        SignalDataEvent();
        while (port < MaxPorts && CapturePorts[port] != client)
            ++port;
    }
    // Called after the guard's scope ends, since CompletePendingRead takes the same spin lock,
    // which cannot be taken twice.
    if (port < MaxPorts)
        CompletePendingRead(port, client);
}

void MidiControlClient::CancelRead(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    // The read's buffer goes with it; the library's routine completes it.
    PMDL mdl = nullptr;
    if (ControlFilterContext* context = ControlFilterContext::FromIrp(irp)) {
        MidiControlClient& self = context->MidiClient;
        QueuedSpinLockGuard guard(self.Lock);
        // The cancel routine is given no port number, so the request itself is the key. No match
        // means that no buffer is left to unlock.
        for (ReadBuffer& pending : self.ReadBuffers)
            if (pending.Irp == irp) {
                mdl = pending.Mdl;
                pending = {};
            }
    }
    // The request must not be used after this call; the MDL was copied to a local for that reason.
    KsCancelRoutine(deviceObject, irp);
    UnlockUserBuffer(mdl);
}

// --- writing -------------------------------------------------------------------------------

NTSTATUS MidiControlClient::Write(ULONG port, ULONGLONG address, ULONG size)
{
    MutexGuard serialised(Mutex);
    RefreshLayout();
    if (port >= MaxPorts)
        return STATUS_UNSUCCESSFUL;
    MidiRenderClient* client = nullptr;
    WriteSlotArray* slots = nullptr;
    LONG slot = -1;
    {
        QueuedSpinLockGuard guard(Lock);
        client = RenderPorts[port];
        // An open port has its slots, until a close, which waits for the mutex.
        slots = client != nullptr ? WriteBuffers[port].get() : nullptr;
        // Takes the highest free slot; the test on slot ends the search at the first hit. With all
        // slots reserved the write fails at once instead of waiting.
        for (LONG s = WriteSlots - 1; slots != nullptr && s >= 0 && slot < 0; --s)
            if (!(*slots)[s].Reserved)
                slot = s;
        if (slots == nullptr || slot < 0)
            return STATUS_UNSUCCESSFUL;
        (*slots)[slot].Reserved = true;
    }
    // Nothing to send, nothing to hand back: the buffer stays as it is.
    if (size == 0 || address == 0) {
        QueuedSpinLockGuard guard(Lock);
        (*slots)[slot] = {};
        // Size is tested first, so an empty write succeeds even with a null address.
        return size == 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    }
    // Read before the pages are locked, so that the time this takes does not shift the message's
    // timestamp.
    const int64_t now = PerfCounterNow100ns();
    uint8_t* mapped = nullptr;
    // Modify access, because the message is read from the buffer and the hand-back writes its
    // first byte.
    PMDL mdl = LockUserBuffer(address, size, IoModifyAccess, &mapped);
    if (mdl == nullptr) {
        QueuedSpinLockGuard guard(Lock);
        (*slots)[slot] = {};
        return STATUS_UNSUCCESSFUL;
    }
    {
        // Filled before Submit, because the engine may finish and call OnWriteDone before Submit
        // returns; with an empty slot that call would find nothing to hand back.
        QueuedSpinLockGuard guard(Lock);
        (*slots)[slot] = {mdl, mapped, true};
    }
    if (client->Submit(now, mapped, size) == 1)
        return STATUS_SUCCESS; // OnWriteDone hands it back
    {
        QueuedSpinLockGuard guard(Lock);
        // Handed back already when the engine finished with it meanwhile.
        if ((*slots)[slot].Mdl != mdl)
            return STATUS_SUCCESS;
        (*slots)[slot] = {};
        mapped[0] = static_cast<uint8_t>(~mapped[0]);
    }
    // Reached only when this thread emptied the slot itself, so the MDL is unlocked once.
    UnlockUserBuffer(mdl);
    return STATUS_SUCCESS;
}

// Finds the slot by the mapped address given to Submit. If the port or its slots are gone, a close
// is handing the buffers back instead.
void MidiControlClient::OnWriteDone(MidiRenderClient* client, const uint8_t* buffer)
{
    PMDL mdl = nullptr;
    {
        QueuedSpinLockGuard guard(Lock);
        ULONG port = 0;
        while (port < MaxPorts && RenderPorts[port] != client)
            ++port;
        if (port == MaxPorts || WriteBuffers[port] == nullptr)
            return;
        for (WriteBuffer& slot : *WriteBuffers[port]) {
            if (slot.Mdl == nullptr || slot.Address != buffer)
                continue;
            // Inverted before the event is set, so that a program woken by it already sees the
            // change.
            slot.Address[0] = static_cast<uint8_t>(~slot.Address[0]);
            mdl = slot.Mdl;
            slot = {};
            break;
        }
        if (mdl != nullptr)
            SignalDataEvent();
    }
    // A null MDL, when no slot matched, is ignored. Emptying the slot under the lock first keeps a
    // close from unlocking the same pages again.
    UnlockUserBuffer(mdl);
}
