#include "Device/Streaming/Driver/ControlClient.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Device/Streaming/Driver/DeviceContext.h"
#include "Device/Streaming/Streamer/ClientEndpoint.h"
#include "Device/Streaming/Streamer/ClientEndpointManager.h"
#include "Device/Streaming/Utilities/MutexGuard.h"
#include "Device/Streaming/Utilities/RemoveLockWrappers.h"
#include "Platform/Kernel/Dispatcher.h"

namespace {

// The priority boost the program's buffer events are signalled with.
constexpr KPRIORITY BufferEventIncrement = 8;
constexpr ULONG ReadyInputs = 1;
constexpr ULONG ReadyOutputs = 2;
constexpr ULONG ReadyEvents = 4;
constexpr ULONG ReadyBuffers = ReadyInputs | ReadyOutputs;

template <class T>
T ReadAt(const void* data, size_t offset)
{
    T value;
    std::memcpy(&value, static_cast<const uint8_t*>(data) + offset, sizeof value);
    return value;
}

} // namespace

AsioBufferList AsioBufferList::Read(const void* payload, bool is32bit)
{
    AsioBufferList list;
    for (ULONG entry = 0; entry < 2 * Channels; ++entry)
        list.Addresses[entry] = is32bit ? ULONGLONG(ReadAt<uint32_t>(payload, 4 * entry))
                                        : ReadAt<ULONGLONG>(payload, 8 * entry);
    list.HalfBytes = ReadAt<ULONG>(payload, is32bit ? 256 : 512);
    return list;
}

std::array<ULONGLONG, 2> ReadAsioEventPair(const void* payload, bool is32bit)
{
    if (is32bit)
        return {ULONGLONG(LONGLONG(ReadAt<int32_t>(payload, 0))), ULONGLONG(LONGLONG(ReadAt<int32_t>(payload, 4)))};
    return {ReadAt<ULONGLONG>(payload, 0), ReadAt<ULONGLONG>(payload, 8)};
}

ControlClient::ControlClient(DeviceContext* device, PDEVICE_OBJECT deviceObject) : Device(device)
{
    KeInitializeMutex(&Mutex, 0);
    KeInitializeSpinLock(&EndpointPointerLock);
    KeInitializeSpinLock(&WaitQueueLock);
    CapsWorkPending.Initialize();
    if (deviceObject != nullptr)
        CapsWork = IoAllocateWorkItem(deviceObject);
}

ControlClient::~ControlClient()
{
    Teardown();
    if (CapsWork != nullptr)
        IoFreeWorkItem(CapsWork);
}

// --- buffers and events --------------------------------------------------------------------

NTSTATUS ControlClient::MapInputBuffers(const AsioBufferList& list, PFILE_OBJECT fileObject)
{
    return MapBuffers(true, list, fileObject);
}

NTSTATUS ControlClient::MapOutputBuffers(const AsioBufferList& list, PFILE_OBJECT fileObject)
{
    return MapBuffers(false, list, fileObject);
}

NTSTATUS ControlClient::MapBuffers(bool input, const AsioBufferList& list, PFILE_OBJECT fileObject)
{
    MutexGuard serialised(Mutex);
    ClientFileObject = fileObject;
    ULONG& mask = input ? InputChannelMask : OutputChannelMask;
    std::array<PMDL, 64>& mdls = input ? InputMdls : OutputMdls;
    std::array<uint8_t*, 64>& buffers = input ? InputBuffers : OutputBuffers;
    const ULONG bit = input ? ReadyInputs : ReadyOutputs;
    mask = 0;
    // A mapped direction is never remapped: the endpoint may be using its buffers.
    const bool mapped = (ReadyBits & bit) != 0 || std::any_of(mdls.begin(), mdls.end(), [](PMDL m) { return m; });
    if (mapped)
        return input ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;

    const ULONG halfBytes = list.HalfBytes;
    if (CapacityFrames == 0 || CapacityFrames > halfBytes / 4)
        CapacityFrames = halfBytes / 4;
    for (ULONG c = 0; c < AsioBufferList::Channels; ++c) {
        for (ULONG h = 0; h < 2; ++h) {
            buffers[32 * h + c] = nullptr;
            const ULONGLONG address = list.Addresses[2 * c + h];
            if (address == 0 || halfBytes < 4)
                continue;
            PMDL mdl = IoAllocateMdl(reinterpret_cast<PVOID>(static_cast<uintptr_t>(address)), halfBytes, FALSE, FALSE,
                                     nullptr);
            if (mdl == nullptr)
                continue;
            // Memory that is not the program's own writable memory is left out:
            // the channel stays silent and nothing is written there.
            if (!NT_SUCCESS(MmProbeAndLockPages(mdl, UserMode, IoWriteAccess))) {
                IoFreeMdl(mdl);
                continue;
            }
            auto* system = static_cast<uint8_t*>(
                MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmCached, nullptr, FALSE, NormalPagePriority));
            if (system == nullptr) {
                MmUnlockPages(mdl);
                IoFreeMdl(mdl);
                continue;
            }
            mdls[2 * c + h] = mdl;
            buffers[32 * h + c] = system;
            mask |= 1u << c;
        }
    }
    SetReady(bit);
    return STATUS_SUCCESS;
}

NTSTATUS ControlClient::ReleaseInputBuffers()
{
    MutexGuard serialised(Mutex);
    ReleaseBuffers(true);
    return STATUS_SUCCESS;
}

NTSTATUS ControlClient::ReleaseOutputBuffers()
{
    MutexGuard serialised(Mutex);
    ReleaseBuffers(false);
    return STATUS_SUCCESS;
}

void ControlClient::ReleaseBuffers(bool input)
{
    // The endpoint goes first: it must not write into or read from pages that
    // are being unlocked.
    ClearReady(input ? ReadyInputs : ReadyOutputs);
    std::array<PMDL, 64>& mdls = input ? InputMdls : OutputMdls;
    std::array<uint8_t*, 64>& buffers = input ? InputBuffers : OutputBuffers;
    buffers.fill(nullptr);
    for (PMDL& mdl : mdls) {
        if (mdl == nullptr)
            continue;
        MmUnlockPages(mdl);
        IoFreeMdl(mdl);
        mdl = nullptr;
    }
    (input ? InputChannelMask : OutputChannelMask) = 0;
}

void ControlClient::SetReady(ULONG bits)
{
    ReadyBits |= bits;
    if ((ReadyBits & ReadyBuffers) != ReadyBuffers || Endpoint != nullptr || Device == nullptr)
        return;
    ClientEndpointManager* manager = Device->GetEndpointManager();
    if (manager == nullptr)
        return;
    ClientEndpoint* endpoint = manager->CreateAsioEndpoint(this);
    if (endpoint == nullptr)
        return;
    endpoint->SetOutputSink(manager);
    KIRQL irql;
    KeAcquireSpinLock(&EndpointPointerLock, &irql);
    Endpoint = endpoint;
    KeReleaseSpinLock(&EndpointPointerLock, irql);
    // Its buffers hold the rate again.
    EndResetHold();
    // An identifier other than the one held, so that the endpoint is configured at once.
    OnCapsChanged(Caps.ConfigurationID + 1);
}

void ControlClient::ClearReady(ULONG bits)
{
    const ULONG before = ReadyBits;
    ReadyBits &= ~bits;
    if ((ReadyBits & ReadyBuffers) == 0)
        CapacityFrames = 0;
    if ((before & ReadyBuffers) != ReadyBuffers || (ReadyBits & ReadyBuffers) == ReadyBuffers || Endpoint == nullptr)
        return;
    // A stream that still runs ends as a stop ends it, so that the other
    // filters and the program hear of it.
    if (IsRunning())
        StopLocked();
    KIRQL irql;
    KeAcquireSpinLock(&EndpointPointerLock, &irql);
    ClientEndpoint* endpoint = Endpoint.exchange(nullptr);
    KeReleaseSpinLock(&EndpointPointerLock, irql);
    if (ClientEndpointManager* manager = Device->GetEndpointManager()) {
        // A program that lets its buffers go to reset as the driver asked
        // still streams: it holds the rate until it has them again.
        if (endpoint != nullptr && ResetAsked.exchange(false) && !ResetHold.exchange(true))
            manager->HoldRateThroughReset();
        manager->DestroyAsioEndpoint(endpoint);
        // The stream held the rate: one asked for meanwhile may be due now.
        if (endpoint != nullptr)
            Device->ApplyWantedSampleRateLater();
    }
}

NTSTATUS ControlClient::SetEvents(ULONGLONG handle0, ULONGLONG handle1, PFILE_OBJECT fileObject)
{
    MutexGuard serialised(Mutex);
    ClientFileObject = fileObject;
    if (EventHandles[0] != 0 || EventHandles[1] != 0)
        return STATUS_SUCCESS;
    // Both events or neither: a handle that names no event the program may
    // set refuses the pair with the lookup's status, and nothing is kept.
    const std::array<ULONGLONG, 2> handles{handle0, handle1};
    std::array<PVOID, 2> objects{};
    for (size_t i = 0; i < 2; ++i) {
        const NTSTATUS status =
            ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handles[i])), EVENT_MODIFY_STATE,
                                      ExEventObjectType, UserMode, &objects[i], nullptr);
        if (!NT_SUCCESS(status)) {
            if (i == 1)
                ObDereferenceObject(objects[0]);
            return status;
        }
    }
    EventHandles = handles;
    for (size_t i = 0; i < 2; ++i)
        Events[i] = static_cast<PKEVENT>(objects[i]);
    SetReady(ReadyEvents);
    return STATUS_SUCCESS;
}

NTSTATUS ControlClient::ReleaseEvents(PFILE_OBJECT fileObject)
{
    MutexGuard serialised(Mutex);
    ClientFileObject = fileObject;
    ReleaseEventsLocked();
    return STATUS_SUCCESS;
}

void ControlClient::ReleaseEventsLocked()
{
    PKEVENT released[2] = {Events[0].exchange(nullptr), Events[1].exchange(nullptr)};
    // A period that read an event before the exchange signals it under the
    // endpoint lock: once the lock has been taken and let go, none still can.
    if (Endpoint != nullptr && (released[0] != nullptr || released[1] != nullptr)) {
        Endpoint.load()->Lock();
        Endpoint.load()->Unlock();
    }
    for (PKEVENT event : released)
        if (event != nullptr)
            ObDereferenceObject(event);
    EventHandles = {0, 0};
    ClearReady(ReadyEvents);
}

// --- streaming -----------------------------------------------------------------------------

ULONG ControlClient::ChunksFor(ULONG bufferFrames, ULONG ringThreshold)
{
    ULONG chunks = 1;
    for (ULONG frames = bufferFrames; ringThreshold != 0 && frames > ringThreshold; frames /= 2)
        chunks *= 2;
    return chunks;
}

void ControlClient::UpdateChunks()
{
    ChunksPerHalf = ChunksFor(BufferFrames.load(), Caps.RingThresholdFrames);
    InputChunk = ChunksPerHalf - 1;
}

void ControlClient::ComputeInputTransfer()
{
    const ULONGLONG chunkBytes = 4ull * (CapacityFrames / ChunksPerHalf) * InputChunk;
    for (ULONG c = 0; c < AsioBufferList::Channels; ++c) {
        uint8_t* base = InputBuffers[32 * InHalf + c];
        InputTransfer[c] = base != nullptr ? base + chunkBytes : nullptr;
    }
}

void ControlClient::ComputeOutputTransfer()
{
    const ULONGLONG chunkBytes = 4ull * (CapacityFrames / ChunksPerHalf) * OutputChunk;
    for (ULONG c = 0; c < AsioBufferList::Channels; ++c) {
        const uint8_t* base = OutputBuffers[32 * OutHalf + c];
        // A render channel without a buffer plays silence: the streamer
        // refuses a chunk with a channel missing.
        OutputTransfer[c] = base != nullptr ? base + chunkBytes : c < Caps.RenderChannels.Count ? Silence.data() : nullptr;
    }
}

NTSTATUS ControlClient::Start()
{
    MutexGuard serialised(Mutex);
    RevalidateIfPending();
    return StartLocked();
}

NTSTATUS ControlClient::StartLocked(bool keepFlags)
{
    // A refusal says why, so that the program can tell its user: the device
    // not there to stream, the handle without the buffers or events a stream
    // needs, a size the device does not take now.
    if (Device == nullptr || Device->GetState() != Started || !Device->IsDeviceReady())
        return STATUS_DEVICE_NOT_READY;
    // Every period signals one of the two events: a client without both has
    // nothing the driver could signal.
    if (Endpoint == nullptr || Events[0].load() == nullptr || Events[1].load() == nullptr)
        return STATUS_INVALID_DEVICE_STATE;
    ClientEndpointManager* manager = Device->GetEndpointManager();
    if (manager == nullptr)
        return STATUS_UNSUCCESSFUL;
    // A start by the program begins without what an earlier run lost and
    // without the clock's state (the next buffer-done reads it again), but
    // keeps the news of a change it has not read yet: the program may have
    // read the sizes it starts with before another program changed them, and
    // a change made while it restarts from the one before must still reach it.
    if (!keepFlags) {
        // The program is back from a reset unless news of one is still unread.
        ResetAsked = (NotificationFlags.fetch_and(NotifyBufferSizeChanged | NotifyResetRequest) &
                      (NotifyBufferSizeChanged | NotifyResetRequest)) != 0;
    }
    KeClearEvent(Events[0]);
    KeClearEvent(Events[1]);
    UpdateChunks();
    const ULONG chunkFrames = CapacityFrames / ChunksPerHalf;
    if (chunkFrames == 0)
        return STATUS_UNSUCCESSFUL;
    // The endpoint writes chunks of the size it was configured with: a size
    // changed since then would run past the end of each half.
    if (Endpoint.load()->Stream().GetBufferFrames() != chunkFrames &&
        FAILED(Endpoint.load()->ConfigureChecked(Caps, chunkFrames, 4, 0, 0)))
        return STATUS_INVALID_BUFFER_SIZE;

    // The start runs on a request's thread or on the work thread (a change
    // of the configuration): without memory for the silence it fails, as
    // any start the driver cannot make.
    try {
        Silence.assign(size_t(chunkFrames) * 4, 0);
    } catch (const std::bad_alloc&) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }

    InHalf = 0;
    InputChunk = ChunksPerHalf - 1;
    InputState = {2, 2};
    OutHalf = 1;
    OutputChunk = 0;
    OutputReady = {0, 1};
    PendingOutputChunks = 0;
    DoneToggle = 1;
    PositionPending = true;
    ComputeInputTransfer();
    ComputeOutputTransfer();
    if (FAILED(Endpoint.load()->TransferBuffer(InputTransfer.data(), 0)))
        return STATUS_UNSUCCESSFUL;
    SamplePosition = 0;

    const bool streamedBefore = manager->IsStreaming();
    // Below the smallest buffer the device takes now.
    if (FAILED(manager->SetEndpointRunning(Endpoint.load(), true)))
        return STATUS_INVALID_BUFFER_SIZE;
    if (!streamedBefore)
        Device->NotifyFormatsChanged();
    Device->RaiseControlEvent(KSPROPSETID_DriverControl, 0);
    return STATUS_SUCCESS;
}

NTSTATUS ControlClient::Stop()
{
    MutexGuard serialised(Mutex);
    return StopLocked();
}

NTSTATUS ControlClient::StopLocked()
{
    if (Device == nullptr || Device->GetState() != Started || !Device->IsDeviceReady() || Endpoint == nullptr)
        return STATUS_UNSUCCESSFUL;
    ClientEndpointManager* manager = Device->GetEndpointManager();
    if (manager == nullptr)
        return STATUS_UNSUCCESSFUL;
    manager->SetEndpointRunning(Endpoint.load(), false);
    if (manager->GetRunningCount() == 0)
        Device->NotifyFormatsChanged();
    Device->RaiseControlEvent(KSPROPSETID_DriverControl, 0);
    return STATUS_SUCCESS;
}

HRESULT ControlClient::PlayOutputChunk()
{
    const HRESULT result = Endpoint.load()->Service(OutputTransfer.data());
    if (++OutputChunk >= ChunksPerHalf) {
        OutputReady[OutHalf] = 0;
        OutputChunk = 0;
        OutHalf = 1 - OutHalf;
    }
    ComputeOutputTransfer();
    return result;
}

void ControlClient::OnBufferComplete(ClientEndpoint* endpoint)
{
    if (endpoint != Endpoint.load())
        return;
    const ULONG frames = endpoint->Stream().GetBufferFrames();
    SamplePosition.fetch_add(frames);
    bool halfComplete = false;
    if (++InputChunk >= ChunksPerHalf) {
        InputState[InHalf] = 1;
        InputChunk = 0;
        InHalf = 1 - InHalf;
        halfComplete = true;
    }
    ComputeInputTransfer();
    if (PositionPending) {
        Device->GetEndpointManager()->AdvanceStreamPosition(&endpoint->Stream(), frames);
        PositionPending = false;
    }
    if (OutputReady[InHalf] != 0)
        PlayOutputChunk();
    else
        ++PendingOutputChunks;
    if (halfComplete) {
        // The event of the half now being filled: the program takes the other one.
        if (PKEVENT event = Events[InHalf].load())
            KeSetEvent(event, BufferEventIncrement, FALSE);
    }
    // A half the program has not released yet is not refilled.
    if (InputState[InHalf] == 1)
        return;
    InputState[InHalf] = 0;
    endpoint->TransferBuffer(InputTransfer.data(), 0);
}

NTSTATUS ControlClient::BufferDone()
{
    MutexGuard serialised(Mutex);
    if (Device == nullptr || Device->GetState() != Started || Endpoint == nullptr || !Endpoint.load()->Stream().IsRunning())
        return STATUS_UNSUCCESSFUL;
    const ULONG t = DoneToggle;
    DoneToggle = 1 - t;
    if (AudioDevice* audio = Device->GetAudioDevice()) {
        const ULONG sync = audio->GetSyncStatus();
        if (sync == 0)
            NotificationFlags.fetch_or(NotifyNoValidClock);
        else if (sync == 2)
            NotificationFlags.fetch_or(NotifyClockRateDiffers);
    }
    Endpoint.load()->Lock();
    OutputReady[1 - t] = 1;
    while (OutputReady[OutHalf] != 0 && PendingOutputChunks > 0) {
        PlayOutputChunk();
        --PendingOutputChunks;
    }
    InputState[1 - t] = 2;
    if (!Endpoint.load()->IsBelowBufferSize()) {
        InputState[InHalf] = 0;
        Endpoint.load()->TransferBuffer(InputTransfer.data(), 0);
    }
    Endpoint.load()->Unlock();

    if (t == 0 && RestartPending.exchange(false)) {
        Device->GetEndpointManager()->NotifyEndpoint(Endpoint.load());
        // What was raised since the program last read the flags (a new buffer
        // size, a clock condition) has not been told yet: the restart keeps it
        // for this answer. A stream that does not start again signals no more
        // halves, so no later buffer-done would carry the news: the program
        // hears now that it must reset. One that starts again places the
        // program's halves anew, after the program may have read the news of
        // the stream's restart that asked for this one: it hears of the move
        // too.
        AddNotificationFlags(NT_SUCCESS(StartLocked(true)) ? NotifyStreamRestarted : NotifyResetRequest);
    }
    return NotificationFlags.load() != 0 ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
}

void ControlClient::OnConfigurationMismatch(ClientEndpoint*, ULONG configurationID)
{
    // Called at DISPATCH_LEVEL under the manager's locks: the stop, the new
    // configuration and the restart are carried out at passive level.
    PendingCapsId = configurationID;
    if (CapsWork == nullptr || Device == nullptr || CapsWorkQueued.exchange(true))
        return;
    // The work item keeps the device from being removed under it; once
    // removal has begun the change is not carried out.
    if (!AcquireRemoveLock(Device)) {
        CapsWorkQueued = false;
        return;
    }
    CapsWorkPending.Add();
    IoQueueWorkItem(CapsWork, CapsWorkRoutine, DelayedWorkQueue, this);
}

void ControlClient::CapsWorkRoutine(PDEVICE_OBJECT, PVOID context)
{
    auto* client = static_cast<ControlClient*>(context);
    DeviceContext* device = client->Device;
    client->CapsWorkQueued = false;
    {
        MutexGuard serialised(client->Mutex);
        client->OnCapsChanged(client->PendingCapsId.load());
    }
    // The last access to the client: its teardown may free it from here on.
    client->CapsWorkPending.Done();
    ReleaseRemoveLock(device);
}

void ControlClient::OnCapsChanged(ULONG configurationID)
{
    if (configurationID == Caps.ConfigurationID || Device == nullptr)
        return;
    ClientEndpointManager* manager = Device->GetEndpointManager();
    if (manager == nullptr)
        return;
    const bool wasRunning = IsRunning();
    if (wasRunning)
        StopLocked();
    manager->GetStreamCaps(Caps);
    UpdateChunks();
    if (Endpoint != nullptr && CapacityFrames / ChunksPerHalf != 0)
        Endpoint.load()->ConfigureChecked(Caps, CapacityFrames / ChunksPerHalf, 4, 0, 0);
    if (wasRunning) {
        // A restart of the driver's own: what the program has not read yet stays.
        StartLocked(true);
        AddNotificationFlags(NotifyResetRequest);
    }
}

void ControlClient::OnEvent(ClientEndpoint*, ULONG code)
{
    ULONG bits = code & ~ConditionRestart;
    if ((code & ConditionRestart) != 0) {
        RestartPending = true;
        bits |= NotifyStreamRestarted;
    }
    AddNotificationFlags(bits);
}

void ControlClient::AddNotificationFlags(ULONG bits)
{
    // The program resets its stream on these: it holds the rate until it is back.
    if ((bits & (NotifyBufferSizeChanged | NotifyResetRequest)) != 0 && HasOpenStream())
        ResetAsked = true;
    NotificationFlags.fetch_or(bits);
}

void ControlClient::EndResetHold()
{
    ResetAsked = false;
    if (!ResetHold.exchange(false) || Device == nullptr)
        return;
    if (ClientEndpointManager* manager = Device->GetEndpointManager())
        manager->EndResetHold();
    // A rate asked for meanwhile may be due now.
    Device->ApplyWantedSampleRateLater();
}

bool ControlClient::IsRunning()
{
    KIRQL irql;
    KeAcquireSpinLock(&EndpointPointerLock, &irql);
    const bool running = Endpoint != nullptr && Endpoint.load()->Stream().IsRunning();
    KeReleaseSpinLock(&EndpointPointerLock, irql);
    return running;
}

ULONGLONG ControlClient::GetSamplePosition()
{
    if (!IsRunning()) {
        SamplePosition = 0;
        return 0;
    }
    return SamplePosition.load();
}

NTSTATUS ControlClient::QueueWait(PIRP irp)
{
    if (Device == nullptr || Device->GetState() != Started)
        return STATUS_UNSUCCESSFUL;
    irp->IoStatus.Information = 0;
    KsAddIrpToCancelableQueue(&WaitQueue, &WaitQueueLock, irp, KsListEntryTail, nullptr);
    return STATUS_PENDING;
}

NTSTATUS ControlClient::ReleaseWait()
{
    if (PIRP irp = KsRemoveIrpFromCancelableQueue(&WaitQueue, &WaitQueueLock, KsListEntryHead, KsAcquireAndRemove)) {
        irp->IoStatus.Status = STATUS_SUCCESS;
        irp->IoStatus.Information = 0;
        KsCompletePendingRequest(irp);
    }
    return STATUS_SUCCESS;
}

NTSTATUS ControlClient::CanSampleRate(ULONG rate)
{
    AudioDevice* audio = Device != nullptr ? Device->GetAudioDevice() : nullptr;
    ClientEndpointManager* manager = Device != nullptr ? Device->GetEndpointManager() : nullptr;
    if (audio == nullptr)
        return STATUS_UNSUCCESSFUL;
    // The only running client may change the rate it runs at itself.
    if (manager != nullptr && manager->GetRunningCount() == 1 && IsRunning() && !audio->IsExternalClock()) {
        AudioStreamerConfiguration caps;
        if (!NT_SUCCESS(audio->GetStreamCaps(caps)))
            return STATUS_UNSUCCESSFUL;
        const auto found = std::find(caps.SampleRates.begin(), caps.SampleRates.end(), rate);
        return found != caps.SampleRates.end() ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    }
    return audio->CanSampleRate(rate) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

void ControlClient::Teardown()
{
    {
        MutexGuard serialised(Mutex);
        // Every queued wait ends; one being cancelled is ended by its cancel.
        while (PIRP irp = KsRemoveIrpFromCancelableQueue(&WaitQueue, &WaitQueueLock, KsListEntryHead, KsAcquireAndRemove)) {
            irp->IoStatus.Status = STATUS_SUCCESS;
            irp->IoStatus.Information = 0;
            KsCompletePendingRequest(irp);
        }
        // The other handles hear of a stream that ends; a handle that had
        // none changes nothing they see, and its close does not walk them all.
        const bool hadStream = ReadyBits != 0 || HasStreamResources();
        if (IsRunning())
            StopLocked();
        if (Device != nullptr && hadStream)
            Device->RaiseControlEvent(KSPROPSETID_DriverControl, 0);
        ReleaseBuffers(true);
        ReleaseBuffers(false);
        ReleaseEventsLocked();
        ClientFileObject = nullptr;
        EndResetHold();
    }
    // The endpoint is gone, so no configuration change can be queued any
    // more; one already queued must have run before the client goes.
    CapsWorkPending.WaitForNone();
}

// --- buffer size ---------------------------------------------------------------------------

ULONG ControlClient::NearestInRange(ULONG request, ULONG minimum, ULONG maximum, LONG step)
{
    if (request <= minimum)
        return minimum;
    if (request >= maximum)
        return maximum;
    ULONG lower = 0;
    bool haveLower = false;
    for (ULONGLONG candidate = minimum; candidate <= maximum;) {
        if (candidate == request)
            return request;
        if (candidate > request) {
            if (haveLower && request - lower < candidate - request)
                return lower;
            return static_cast<ULONG>(candidate);
        }
        lower = static_cast<ULONG>(candidate);
        haveLower = true;
        const ULONGLONG next = step > 0 ? candidate + static_cast<ULONGLONG>(step) : candidate * 2;
        if (next == candidate) // a zero minimum never doubles
            break;
        candidate = next;
    }
    return 0;
}

ULONG ControlClient::GetBufferFrames()
{
    RevalidateIfPending();
    const ULONG own = BufferFrames.load();
    return !HasStreamResources() || own == 0 ? DriverBufferFrames() : own;
}

ULONG ControlClient::NearestBufferSize(ULONG request)
{
    if (Device == nullptr || !Device->IsDeviceReady())
        return 0;
    AudioDevice* device = Device->GetAudioDevice();
    if (device == nullptr)
        return 0;
    MutexGuard serialised(Mutex);
    if (IsRunning()) {
        if (BufferFrames.load() != 0)
            return BufferFrames.load();
        return NearestInRange(request, 1, 0, 0);
    }
    AudioStreamerConfiguration caps;
    ULONG index = 0;
    // The rate list may change between the two reads: repeat until they agree.
    for (int attempt = 0; attempt < 16; ++attempt) {
        if (!NT_SUCCESS(device->GetStreamCaps(caps)))
            return 0;
        ULONG identifier = 1;
        index = device->GetCurrentRateIndex(&identifier);
        if (identifier == caps.ConfigurationID)
            break;
    }
    if (index >= caps.NumSampleRates || index >= caps.MinBufferFrames.size())
        return 0;
    ULONG maximum = caps.MaxBufferFrames;
    if (Endpoint != nullptr)
        maximum = std::min(maximum, CapacityFrames);
    return NearestInRange(request, static_cast<ULONG>(caps.MinBufferFrames[index]), maximum,
                          device->GetPreferredBufferFrames(index));
}

bool ControlClient::IsValidBufferSize(ULONG frames)
{
    if (Device == nullptr || !Device->IsDeviceReady() || Device->GetAudioDevice() == nullptr)
        return false;
    bool hasAudio = false;
    bool hasMidi = false;
    if (!NT_SUCCESS(Device->GetAudioDevice()->GetStreamSupport(&hasAudio, &hasMidi)) || !hasAudio)
        return false;
    return frames != 0 && NearestBufferSize(frames) == frames;
}

NTSTATUS ControlClient::SetBufferFrames(ULONG frames)
{
    MutexGuard serialised(Mutex);
    if (!IsValidBufferSize(frames))
        return STATUS_UNSUCCESSFUL;
    if (frames != DriverBufferFrames() && !HasStreamResources()) {
        SharedBufferFrames.store(frames);
        Device->ApplyClientBufferFlags(NotifyBufferSizeChanged);
    } else if (frames == BufferFrames.load() || !HasStreamResources()) {
        return STATUS_SUCCESS;
    }
    BufferFrames.store(frames);
    // A running stream keeps its chunks until its next start.
    if (!IsRunning())
        UpdateChunks();
    Device->RaiseControlEvent(KSPROPSETID_DriverControl, 0);
    return STATUS_SUCCESS;
}

void ControlClient::OnSampleRateBroadcast(ULONG rate)
{
    DeviceContext::SetDriverSampleRate(rate);
    RevalidatePending.store(true);
}

void ControlClient::OnSampleRateChanged(ULONG rate)
{
    DeviceContext::SetDriverSampleRate(rate);
    RevalidatePending.store(true);
    RevalidateIfPending();
}

void ControlClient::RevalidateIfPending()
{
    if (KeGetCurrentIrql() != PASSIVE_LEVEL || !RevalidatePending.exchange(false))
        return;
    MutexGuard serialised(Mutex);
    if (IsRunning())
        return;
    if (!HasStreamResources()) {
        // A handle without buffers or events uses the driver-wide size, which
        // every program without a size of its own takes: it must stay one the
        // device accepts at the new rate. The nearest valid size replaces it,
        // and every client hears that the size changed.
        const ULONG shared = DriverBufferFrames();
        if (!IsValidBufferSize(shared))
            SetBufferFrames(NearestBufferSize(shared));
        return;
    }
    const ULONG own = BufferFrames.load();
    if (own != 0 && IsValidBufferSize(own))
        return;
    const ULONG shared = DriverBufferFrames();
    SetBufferFrames(IsValidBufferSize(shared) ? shared : NearestBufferSize(own));
}
