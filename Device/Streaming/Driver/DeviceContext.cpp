/*
 * Ties one KS device to its audio core: it carries plug and play and power changes to the device,
 * publishes or hides filter factories, and passes device events on to open filters. Add builds the
 * context, hands it to the device's object bag and stores it in the KS device, and the other calls
 * find it through FromDevice. Three linked lists of open filters, each under its own spin lock,
 * serve both the notifications and the questions about who is streaming. Work that arrives above
 * passive level goes through Defer to a system worker thread, which checks the state again before
 * most kinds of work. The state must be set before such work runs, because refreshes, format
 * notices and rate changes act only while it is Started.
 */
#include "Device/Streaming/Driver/DeviceContext.h"
#include "Device/Streaming/Driver/MidiFilterFactory.h"

#include <algorithm>
#include <new>

#include "Device/Streaming/Driver/AudioFilterFactory.h"
#include "Device/Streaming/Driver/StreamFilter.h"
#include "Device/Streaming/Utilities/RegistryPath.h"
#include "Device/Streaming/Utilities/RemoveLockWrappers.h"
#include "Device/Streaming/Utilities/WorkItemTimer.h"
#include "Platform/KS/KsHost.h"

namespace {

// Covers the context block and the list nodes alike; each free must name the tag its allocation
// used.
constexpr ULONG ContextTag = PoolTag("PcNw");
constexpr ULONG WorkTag = PoolTag("HyDe");
constexpr ULONG RemoveLockTag = PoolTag("HYDE");
constexpr ULONG RemoveLockHighWatermark = 1000;
// Priority boost for a thread that wakes from waiting on a client's notification event.
constexpr KPRIORITY ClientEventIncrement = 8;

} // namespace

// Gives null for a null device and while no context has been attached, so callers must test the
// result.
DeviceContext* DeviceContext::FromDevice(PKSDEVICE device)
{
    return device != nullptr ? static_cast<DeviceContext*>(device->Context) : nullptr;
}

DeviceContext* DeviceContext::FromObject(PVOID ksObject)
{
    return ksObject != nullptr ? FromDevice(KsGetDevice(ksObject)) : nullptr;
}

// Runs on memory that Add has already zeroed. Only the mutexes are set up here; the spin locks and
// the remove lock follow in Initialize.
DeviceContext::DeviceContext(PKSDEVICE device) : Device(device)
{
    KeInitializeMutex(&PowerMutex, 0);
    KeInitializeMutex(&PinStartMutex, 0);
}

DeviceContext::~DeviceContext()
{
    // The managers work on the device's core: they go before the device object.
    Created.EndpointManager.reset();
    Created.MidiPorts.reset();
    Created.Device.reset();
    // The lists are freed without their locks, so no filter may be opening, closing or being
    // walked by now. Only the nodes go; the filters they point to are not touched.
    FreeList(ControlFilters);
    FreeList(AudioFilters);
    FreeList(MidiFilters);
}

// The object was built with placement new in pool memory, so its destructor is called by hand
// before the block is returned. The bag calls this at the end of the device's life, and Add calls
// it directly when the bag refuses the item.
void DeviceContext::FreeFromBag(PVOID context)
{
    auto* self = static_cast<DeviceContext*>(context);
    self->~DeviceContext();
    ExFreePoolWithTag(self, ContextTag);
}

// Ownership passes to the bag before Initialize runs. If Initialize fails, the status is returned
// without freeing anything here, because the bag will release the context; freeing it here as well
// would release it twice.
NTSTATUS DeviceContext::Add(PKSDEVICE device)
{
    void* block = ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(DeviceContext), ContextTag);
    if (block == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    std::memset(block, 0, sizeof(DeviceContext));
    auto* context = new (block) DeviceContext(device);
    KsAcquireDevice(device);
    const NTSTATUS status = KsAddItemToObjectBag(device->Bag, context, FreeFromBag);
    KsReleaseDevice(device);
    // The bag did not take the block, so it is still ours to free. The device's context pointer
    // has not been set yet and cannot be left dangling.
    if (!NT_SUCCESS(status)) {
        FreeFromBag(context);
        return status;
    }
    device->Context = context;
    return context->Initialize();
}

NTSTATUS DeviceContext::Initialize()
{
    PreviousState = NotStarted;
    State = NotStarted;
    // The zero sets no limit on how long a reference may be held. The structure size must be the
    // same one that Remove passes when it acquires and releases.
    IoInitializeRemoveLockEx(&RemoveLock, RemoveLockTag, 0, RemoveLockHighWatermark, sizeof(IO_REMOVE_LOCK));
    KeInitializeSpinLock(&AudioFilterLock);
    KeInitializeSpinLock(&MidiFilterLock);
    KeInitializeSpinLock(&ControlFilterLock);
    // A manager that could not be made stays null; the device object is what Start needs.
    const NTSTATUS status = CreateDevice(this, *this, this, this, GetRegistryPath(), Created);
    return NT_SUCCESS(status) ? STATUS_SUCCESS : status;
}

void DeviceContext::OnTimerWorkItem(WorkItemTimer& timer)
{
    timer.Callback(timer.Context);
}

// Plug and play.

NTSTATUS DeviceContext::Start(PCM_RESOURCE_LIST)
{
    // The earlier state is kept before the new one is stored, a pattern the other transitions
    // repeat.
    PreviousState = State.load();
    State = Started;
    if (Device->Started)
        return STATUS_SUCCESS;
    AudioDevice* audio = GetAudioDevice();
    if (audio == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status = audio->PrepareHardware();
    if (NT_SUCCESS(status))
        status = audio->StartDevice();
    if (!NT_SUCCESS(status)) {
        // Either step may have failed halfway, so the device is stopped to undo whatever was
        // begun.
        audio->StopDevice(StopReasonFailedStart);
        return status;
    }
    // Filters are published only after the hardware runs, since their rates and channels are read
    // from the started device.
    RefreshAudioFilters();
    MidiFilterFactory::ReconcileMidiFilters(*this);
    return status;
}

// Saves the current state for CancelStop. From Started, the pair becomes previous Started and
// current StopPending, and a cancel brings Started back.
NTSTATUS DeviceContext::QueryStop()
{
    PreviousState = State.load();
    State = StopPending;
    return STATUS_SUCCESS;
}

void DeviceContext::CancelStop()
{
    // If another transition has replaced StopPending in the meantime, that newer state must not be
    // overwritten.
    if (State.load() == StopPending)
        State = PreviousState.load();
}

// Finding SurpriseRemoved here means that SurpriseRemoval ran above passive level and returned
// early, so its device stop is made up now. In either case the dynamic factories are then switched
// off, the clients are woken and the state ends as Stopped.
void DeviceContext::Stop()
{
    AudioDevice* audio = GetAudioDevice();
    if (State.load() == SurpriseRemoved) {
        if (audio != nullptr)
            audio->StopDevice(StopReasonSurpriseRemoval);
        PreviousState = State.load();
        State = SurpriseStopped;
        SignalClientEvents();
    } else if (audio != nullptr) {
        audio->StopDevice(StopReasonStop);
    }
    DisableDriverFactories();
    SignalClientEvents();
    PreviousState = State.load();
    State = Stopped;
}

NTSTATUS DeviceContext::QueryRemove()
{
    PreviousState = State.load();
    State = RemovePending;
    return STATUS_SUCCESS;
}

// Goes back to Started rather than to the state QueryRemove saved, and records RemovePending as
// the previous one.
void DeviceContext::CancelRemove()
{
    if (State.load() == RemovePending) {
        PreviousState = RemovePending;
        State = Started;
    }
}

// Blocks until every outstanding remove lock reference has been released; later attempts to
// acquire the lock fail. It must therefore not be called from code that itself still holds a
// reference.
NTSTATUS DeviceContext::Remove()
{
    PreviousState = State.load();
    State = Removed;
    const NTSTATUS status = IoAcquireRemoveLockEx(&RemoveLock, this, __FILE__, __LINE__, sizeof(IO_REMOVE_LOCK));
    // Only a successful acquire holds a reference to hand back; a removal
    // already under way (STATUS_DELETE_PENDING) holds none.
    if (NT_SUCCESS(status))
        IoReleaseRemoveLockAndWaitEx(&RemoveLock, this, sizeof(IO_REMOVE_LOCK));
    return status;
}

void DeviceContext::SurpriseRemoval()
{
    PreviousState = State.load();
    State = SurpriseRemoved;
    if (KeGetCurrentIrql() > PASSIVE_LEVEL)
        return; // the stop that follows does the work
    if (AudioDevice* audio = GetAudioDevice())
        audio->StopDevice(StopReasonSurpriseRemoval);
    State = SurpriseStopped;
    SignalClientEvents();
}

// Only crossing the D0 boundary counts. D0 to D3 is a power-down and D3 to D0 a power-up, while D1
// to D3 changes nothing here.
NTSTATUS DeviceContext::SetPower(DEVICE_POWER_STATE to, DEVICE_POWER_STATE from)
{
    bool up;
    if (from == PowerDeviceD0 && to != PowerDeviceD0)
        up = false;
    else if (from != PowerDeviceD0 && to == PowerDeviceD0)
        up = true;
    else
        return STATUS_SUCCESS;
    // Running at once is allowed only when no power work is queued. Otherwise a power-up at
    // passive level could overtake a power-down still waiting in the queue, and the late
    // power-down would switch off a device that should be running.
    if (KeGetCurrentIrql() == PASSIVE_LEVEL && PowerWorkCount.load() == 0)
        RunPowerTransition(up);
    else
        Defer(up ? Deferred::PowerUp : Deferred::PowerDown, nullptr);
    return STATUS_SUCCESS;
}

void DeviceContext::RunPowerTransition(bool up)
{
    // Keeps two transitions from interleaving their stop and start calls. The wait has no timeout,
    // so the caller must be at passive level.
    KeWaitForSingleObject(&PowerMutex, Executive, KernelMode, FALSE, nullptr);
    AudioDevice* audio = GetAudioDevice();
    if (!up) {
        if (audio != nullptr)
            audio->StopDevice(StopReasonPowerDown);
        PreviousState = State.load();
        State = PoweredDown;
    } else {
        PreviousState = State.load();
        State = Started;
        if (audio != nullptr) {
            audio->PrepareHardware();
            audio->StartDevice();
        }
    }
    KeReleaseMutex(&PowerMutex, FALSE);
}

// Deferred work.

bool DeviceContext::Defer(Deferred what, PVOID argument)
{
    // The reference keeps removal from completing while the work is queued. It is released by
    // WorkRoutine on success, and by the failure path below otherwise.
    if (!AcquireRemoveLock(this))
        return false;
    auto* record = static_cast<WorkRecord*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(WorkRecord), WorkTag));
    // Without a record no work item is requested, so the single null test below covers both failed
    // allocations.
    PIO_WORKITEM item = record != nullptr ? IoAllocateWorkItem(Device->FunctionalDeviceObject) : nullptr;
    if (item == nullptr) {
        if (record != nullptr)
            ExFreePoolWithTag(record, WorkTag);
        ReleaseRemoveLock(this);
        return false;
    }
    *record = {item, this, what, argument};
    // Counted before queueing, because the worker may run and count down before IoQueueWorkItem
    // returns, and SetPower must see the pending work.
    if (what == Deferred::PowerUp || what == Deferred::PowerDown)
        ++PowerWorkCount;
    IoQueueWorkItem(item, WorkRoutine, DelayedWorkQueue, record);
    return true;
}

// Runs at passive level on a system worker thread. The state may have changed since the work was
// queued, so each kind except the power transitions is done only if the device is still Started.
void DeviceContext::WorkRoutine(PDEVICE_OBJECT, PVOID opaque)
{
    auto* record = static_cast<WorkRecord*>(opaque);
    DeviceContext* self = record->Context;
    switch (record->What) {
    case Deferred::Refresh:
        // A refresh the state no longer allows still ends the busy time, or
        // every later format check would find the device busy for good.
        if (self->State.load() == Started)
            self->RefreshNow();
        else
            self->Busy = false;
        break;
    case Deferred::FormatChange:
        if (self->State.load() == Started)
            self->NotifyFormatChangeNow(record->Argument);
        break;
    case Deferred::PowerUp:
    case Deferred::PowerDown:
        self->RunPowerTransition(record->What == Deferred::PowerUp);
        // Lowered only after the transition has finished, so SetPower keeps queueing behind it
        // until then.
        --self->PowerWorkCount;
        break;
    case Deferred::SampleRate:
        if (self->State.load() == Started)
            self->ApplyWantedSampleRate();
        break;
    }
    // The remove lock is released last: once it is gone, Remove may finish and the context may be
    // freed, so nothing may use it afterwards.
    IoFreeWorkItem(record->Item);
    ExFreePoolWithTag(record, WorkTag);
    ReleaseRemoveLock(self);
}

// Filter lists.

DeviceContext::FilterNode* DeviceContext::PushNode(FilterNode*& head, PKSPIN_LOCK lock, PKSFILTER filter,
                                                   ControlFilterClient* client)
{
    // Allocated before the lock is taken. On failure the filter is simply not listed and the
    // caller gets null.
    auto* node = static_cast<FilterNode*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(FilterNode), ContextTag));
    if (node == nullptr)
        return nullptr;
    node->Filter = filter;
    node->Client = client;
    node->Previous = nullptr;
    KLOCK_QUEUE_HANDLE handle;
    KeAcquireInStackQueuedSpinLock(lock, &handle);
    // The link to the old head is made under the lock, since another thread may be inserting at
    // the same moment.
    node->Next = head;
    if (head != nullptr)
        head->Previous = node;
    head = node;
    KeReleaseInStackQueuedSpinLock(&handle);
    return node;
}

// Searches by filter pointer and does nothing if the filter is not listed. The node is unlinked
// under the lock and freed after it, when no walk can reach it any more.
void DeviceContext::RemoveNode(FilterNode*& head, PKSPIN_LOCK lock, PKSFILTER filter)
{
    FilterNode* found = nullptr;
    KLOCK_QUEUE_HANDLE handle;
    KeAcquireInStackQueuedSpinLock(lock, &handle);
    for (FilterNode* node = head; node != nullptr && found == nullptr; node = node->Next)
        if (node->Filter == filter)
            found = node;
    if (found != nullptr)
        Unlink(head, found);
    KeReleaseInStackQueuedSpinLock(&handle);
    if (found != nullptr)
        ExFreePoolWithTag(found, ContextTag);
}

// Skips the search, so the node must really be in this list and must not have been removed
// already.
void DeviceContext::RemoveNodeAt(FilterNode*& head, PKSPIN_LOCK lock, FilterNode* node)
{
    KLOCK_QUEUE_HANDLE handle;
    KeAcquireInStackQueuedSpinLock(lock, &handle);
    Unlink(head, node);
    KeReleaseInStackQueuedSpinLock(&handle);
    ExFreePoolWithTag(node, ContextTag);
}

// The caller holds the list's lock. With A, B, C in the list, removing B points A at C and C back
// at A; removing A has no previous node, so the head itself moves to B.
void DeviceContext::Unlink(FilterNode*& head, FilterNode* node)
{
    (node->Previous != nullptr ? node->Previous->Next : head) = node->Next;
    if (node->Next != nullptr)
        node->Next->Previous = node->Previous;
}

void DeviceContext::FreeList(FilterNode*& head)
{
    // The head advances before its node is freed, and it ends as null, so a second call finds an
    // empty list.
    while (FilterNode* node = head) {
        head = node->Next;
        ExFreePoolWithTag(node, ContextTag);
    }
}

// DisableDriverFactories reads this count to decide whether create items may be freed, so opens
// and closes must be paired.
void DeviceContext::FilterOpened() { ++OpenFilterCount; }
void DeviceContext::FilterClosed() { --OpenFilterCount; }
void DeviceContext::AddAudioFilter(PKSFILTER filter) { PushNode(AudioFilters, &AudioFilterLock, filter, nullptr); }
void DeviceContext::RemoveAudioFilter(PKSFILTER filter) { RemoveNode(AudioFilters, &AudioFilterLock, filter); }
void DeviceContext::AddMidiFilter(PKSFILTER filter) { PushNode(MidiFilters, &MidiFilterLock, filter, nullptr); }
void DeviceContext::RemoveMidiFilter(PKSFILTER filter) { RemoveNode(MidiFilters, &MidiFilterLock, filter); }

// The lock is held for the whole walk, so no listed node can be unlinked and freed during it. The
// answer may be out of date as soon as the lock is released.
bool DeviceContext::IsMidiCapturePinOpen(const StreamPin* pin)
{
    bool open = false;
    KLOCK_QUEUE_HANDLE lock;
    KeAcquireInStackQueuedSpinLock(&MidiFilterLock, &lock);
    for (FilterNode* node = MidiFilters; node != nullptr && !open; node = node->Next)
        if (auto* filter = StreamFilter::FromFilter(node->Filter))
            open = filter->HasCapturePin(pin);
    KeReleaseInStackQueuedSpinLock(&lock);
    return open;
}

// Returns the node so that the owner can later remove it without a search; null means the filter
// was not listed.
DeviceContext::FilterNode* DeviceContext::AddControlFilter(PKSFILTER filter, ControlFilterClient* client)
{
    return PushNode(ControlFilters, &ControlFilterLock, filter, client);
}

void DeviceContext::RemoveControlFilter(PKSFILTER filter) { RemoveNode(ControlFilters, &ControlFilterLock, filter); }

void DeviceContext::RemoveControlFilter(FilterNode* node)
{
    // Accepts the null that a failed AddControlFilter returned.
    if (node != nullptr)
        RemoveNodeAt(ControlFilters, &ControlFilterLock, node);
}

// Fires the matching enabled events on every open control filter. No data is sent and no callback
// narrows the choice, so clients must query the driver to learn what changed.
void DeviceContext::RaiseControlEvent(const GUID& eventSet, ULONG id)
{
    KLOCK_QUEUE_HANDLE handle;
    KeAcquireInStackQueuedSpinLock(&ControlFilterLock, &handle);
    for (FilterNode* node = ControlFilters; node != nullptr; node = node->Next)
        KsGenerateEvents(node->Filter, &eventSet, id, 0, nullptr, nullptr, nullptr);
    KeReleaseInStackQueuedSpinLock(&handle);
}

// NotificationEvent is called at dispatch level under the list lock, so an implementation must not
// block. Clients without an event are skipped.
void DeviceContext::SignalClientEvents()
{
    KLOCK_QUEUE_HANDLE handle;
    KeAcquireInStackQueuedSpinLock(&ControlFilterLock, &handle);
    for (FilterNode* node = ControlFilters; node != nullptr; node = node->Next)
        if (node->Client != nullptr)
            if (PKEVENT event = node->Client->NotificationEvent())
                KeSetEvent(event, ClientEventIncrement, FALSE);
    KeReleaseInStackQueuedSpinLock(&handle);
}

// The empty acquire and release is the whole point: it returns only after a walk already holding
// the lock has finished. A client that has first withdrawn something the walks use can then let go
// of it.
void DeviceContext::WaitForControlWalks()
{
    KLOCK_QUEUE_HANDLE handle;
    KeAcquireInStackQueuedSpinLock(&ControlFilterLock, &handle);
    KeReleaseInStackQueuedSpinLock(&handle);
}

bool DeviceContext::IsAsioStreaming()
{
    bool streaming = false;
    KLOCK_QUEUE_HANDLE handle;
    KeAcquireInStackQueuedSpinLock(&ControlFilterLock, &handle);
    for (FilterNode* node = ControlFilters; node != nullptr && !streaming; node = node->Next)
        streaming = node->Client != nullptr && node->Client->IsEndpointRunning();
    KeReleaseInStackQueuedSpinLock(&handle);
    return streaming;
}

// The client is called with the list lock held at dispatch level. It must not wait, nor call back
// into anything here that takes the same lock, which would deadlock.
void DeviceContext::ApplyClientBufferFlags(ULONG bits)
{
    KLOCK_QUEUE_HANDLE handle;
    KeAcquireInStackQueuedSpinLock(&ControlFilterLock, &handle);
    for (FilterNode* node = ControlFilters; node != nullptr; node = node->Next)
        if (node->Client != nullptr)
            node->Client->ApplyBufferFlags(bits);
    KeReleaseInStackQueuedSpinLock(&handle);
}

// The same limits hold for the client's handler as in ApplyClientBufferFlags.
void DeviceContext::ApplyClientSampleRate(ULONG rate)
{
    KLOCK_QUEUE_HANDLE handle;
    KeAcquireInStackQueuedSpinLock(&ControlFilterLock, &handle);
    for (FilterNode* node = ControlFilters; node != nullptr; node = node->Next)
        if (node->Client != nullptr)
            node->Client->OnSampleRateChanged(rate);
    KeReleaseInStackQueuedSpinLock(&handle);
}

bool DeviceContext::IsPinStreaming()
{
    bool streaming = false;
    KLOCK_QUEUE_HANDLE handle;
    KeAcquireInStackQueuedSpinLock(&AudioFilterLock, &handle);
    for (FilterNode* node = AudioFilters; node != nullptr && !streaming; node = node->Next)
        if (StreamFilter* filter = StreamFilter::FromFilter(node->Filter))
            streaming = filter->IsAnyPinRunning();
    KeReleaseInStackQueuedSpinLock(&handle);
    return streaming;
}

// Asks each audio filter whether one of its pins holds the rate, passing on the pin to leave out;
// null leaves out none.
bool DeviceContext::IsRateHeldByPin(const StreamPin* except)
{
    bool held = false;
    KLOCK_QUEUE_HANDLE handle;
    KeAcquireInStackQueuedSpinLock(&AudioFilterLock, &handle);
    for (FilterNode* node = AudioFilters; node != nullptr && !held; node = node->Next)
        if (StreamFilter* filter = StreamFilter::FromFilter(node->Filter))
            held = filter->HoldsRate(except);
    KeReleaseInStackQueuedSpinLock(&handle);
    return held;
}

// A rate must be supported, and while others stream it must equal the current one. With the device
// at 48000 and another client running, 44100 is refused and 48000 accepted; with nobody else
// active, 44100 passes if the device supports it.
bool DeviceContext::MayStreamAt(const StreamPin* pin, ULONG rate)
{
    AudioDevice* audio = GetAudioDevice();
    ClientEndpointManager* manager = GetEndpointManager();
    if (audio == nullptr || manager == nullptr)
        return false;
    // Only the exact value 1 counts as a yes; any other answer refuses the rate.
    if (audio->CanSampleRate(rate) != 1)
        return false;
    const bool othersStream = manager->GetRunningCount() != 0 || IsAsioStreaming() || IsRateHeldByPin(pin);
    return !othersStream || audio->GetSampleRate() == rate;
}

// An external clock locks the rate even when nothing streams, because the device then does not
// choose it.
bool DeviceContext::IsRateLocked()
{
    AudioDevice* audio = GetAudioDevice();
    return IsAsioStreaming() || IsPinStreaming() || (audio != nullptr && audio->IsExternalClock());
}

bool DeviceContext::IsDeviceReady()
{
    AudioDevice* audio = GetAudioDevice();
    return audio != nullptr && audio->IsStarted();
}

// The value 0xFFFFFFFF marks an answer not worked out yet. Two threads may compute it together
// without harm, so no lock is needed.
ULONG DeviceContext::GetOsVersion()
{
    ULONG cached = OsVersion.load();
    if (cached != 0xFFFFFFFF)
        return cached;
    ULONG version = 0x05000000;
    // Newest first, because the check also succeeds for versions older than the running one. On
    // 0x06010000 the first test fails and the second stops the loop; in rising order 0x05010000
    // would have matched at once.
    for (ULONG candidate : {0x06020000u, 0x06010000u, 0x06000100u, 0x06000000u, 0x05020000u, 0x05010000u})
        if (RtlIsNtDdiVersionAvailable(candidate)) {
            version = candidate;
            break;
        }
    // Every caller computes the same answer; the first store wins.
    OsVersion.compare_exchange_strong(cached, version);
    return OsVersion.load();
}

// Notifications.

void DeviceContext::NotifyFormatChange(PKSFILTER filter)
{
    // The filter is only compared by its factory, which is taken now: a
    // deferred notification never touches a filter that may have closed.
    PVOID factory = filter != nullptr ? KsGetParent(filter) : nullptr;
    // Queued notices carry the factory pointer purely for comparison, and it is not dereferenced
    // later.
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
        Defer(Deferred::FormatChange, factory);
        return;
    }
    NotifyFormatChangeNow(factory);
}

// Tells the audio filters of every other factory that their formats changed; null excludes none.
// The factory that caused the change is left out.
void DeviceContext::NotifyFormatChangeNow(PVOID exceptFactory)
{
    KLOCK_QUEUE_HANDLE handle;
    KeAcquireInStackQueuedSpinLock(&AudioFilterLock, &handle);
    for (FilterNode* node = AudioFilters; node != nullptr; node = node->Next)
        if (exceptFactory == nullptr || KsGetParent(node->Filter) != exceptFactory)
            KsGenerateEvents(node->Filter, &KSEVENTSETID_PinCapsChange, KSEVENT_PINCAPS_FORMATCHANGE, 0, nullptr,
                             nullptr, nullptr);
    KeReleaseInStackQueuedSpinLock(&handle);
}

// Other filters need to hear only of the first start and the last stop, as those fix or free the
// rate. On a start the running count must be 1, so a second stream, making it 2, sends nothing; on
// a stop it must be 0.
void DeviceContext::NotifyRateLockChange(bool starting, PKSPIN pin)
{
    ClientEndpointManager* manager = GetEndpointManager();
    if (manager == nullptr)
        return;
    AudioStreamerConfiguration caps;
    manager->GetStreamCaps(caps);
    // With fewer than two rates, locking the rate takes no choice away.
    if (caps.SampleRates.size() < 2)
        return;
    const LONG running = manager->GetRunningCount();
    if (running != (starting ? 1 : 0))
        return;
    NotifyFormatChange(pin != nullptr ? KsPinGetParentFilter(pin) : nullptr);
}

void DeviceContext::NotifyFormatsChanged()
{
    ClientEndpointManager* manager = GetEndpointManager();
    if (manager == nullptr)
        return;
    AudioStreamerConfiguration caps;
    manager->GetStreamCaps(caps);
    if (caps.SampleRates.size() > 1)
        NotifyFormatChange(nullptr);
}

void DeviceContext::RefreshAudioFilters()
{
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
        // Set before queueing so that format checks see a busy device until the refresh has run.
        // If queueing fails, no worker would clear it, so it is cleared here.
        Busy = true;
        if (!Defer(Deferred::Refresh, nullptr))
            Busy = false;
        return;
    }
    RefreshNow();
}

// Rebuilds the published audio filters from the current stream capabilities. Every way out clears
// Busy.
void DeviceContext::RefreshNow()
{
    ClientEndpointManager* manager = GetEndpointManager();
    AudioDevice* audio = GetAudioDevice();
    if (manager == nullptr || audio == nullptr) {
        Busy = false;
        return;
    }
    AudioStreamerConfiguration caps;
    manager->GetStreamCaps(caps);
    // Every audio factory is switched off first; the groups of the current
    // configuration switch theirs on again. A smaller auxiliary value (which
    // the configuration never produces) is handled the same way.
    DisableAudioFactories();

    EndpointDescription description{};
    description.OsVersion = GetOsVersion();
    ULONG count = 0;
    const ULONG* rates = nullptr;
    audio->GetRateList(&count, &rates);
    // Takes the list to be in rising order: 44100, 48000, 96000 gives a minimum of 44100 and a
    // maximum of 96000. An empty list gives 44100 for both.
    description.MinRate = count > 0 ? rates[0] : 44100;
    description.MaxRate = count > 0 ? rates[count - 1] : 44100;
    description.Enabled = 1;
    AddEndpointFilters(*this, description, caps.RenderChannels, true);
    AddEndpointFilters(*this, description, caps.CaptureChannels, false);

    // Cleared before the event, so a client that reacts to it at once no longer finds the device
    // busy.
    Busy = false;
    RaiseControlEvent(KSPROPSETID_DriverControl, 0);
}

void DeviceContext::DisableAudioFactories()
{
    KsAcquireDevice(Device);
    for (PVOID child = KsGetFirstChild(Device); child != nullptr; child = KsGetNextSibling(child)) {
        auto* factory = static_cast<PKSFILTERFACTORY>(child);
        // Factories that are not audio ones yield null and are passed over. The flag is cleared
        // only if KS did switch the interfaces off, so it keeps matching their real state.
        if (AudioFilterFactory* audio = AudioFilterFactory::FromFactory(factory))
            if (NT_SUCCESS(KsFilterFactorySetDeviceClassesState(factory, FALSE)))
                audio->Enabled = false;
    }
    KsReleaseDevice(Device);
}

void DeviceContext::DisableDriverFactories()
{
    KsAcquireDevice(Device);
    const KSDEVICE_DESCRIPTOR* descriptor = Device->Descriptor;
    for (PVOID child = KsGetFirstChild(Device); child != nullptr;) {
        // Fetched before the child is changed, so the walk does not depend on it afterwards.
        PVOID next = KsGetNextSibling(child);
        auto* factory = static_cast<PKSFILTERFACTORY>(child);
        // The descriptor's own (control) filter keeps its factory: the layer
        // switches its interfaces with the device's start and stop.
        const bool isStatic =
            descriptor != nullptr &&
            std::find(descriptor->FilterDescriptors, descriptor->FilterDescriptors + descriptor->FilterDescriptorsCount,
                      factory->FilterDescriptor) != descriptor->FilterDescriptors + descriptor->FilterDescriptorsCount;
        if (!isStatic) {
            KsFilterFactorySetDeviceClassesState(factory, FALSE);
            if (AudioFilterFactory* audio = AudioFilterFactory::FromFactory(factory))
                audio->Enabled = false;
            // The create items are what new opens go through; they are freed only when no filter
            // is open.
            if (OpenFilterCount.load() == 0)
                KsFreeObjectCreateItemsByContext(*static_cast<KSDEVICE_HEADER*>(
                                                     Device->FunctionalDeviceObject->DeviceExtension),
                                                 factory);
        }
        child = next;
    }
    KsReleaseDevice(Device);
}

// Device events.

void DeviceContext::OnSyncStatusChanged(const ClockInfo&, ULONG, ULONG) { RaiseControlEvent(KSPROPSETID_DriverControl, 0); }
void DeviceContext::OnStreamFormatChanged() { RefreshAudioFilters(); }
void DeviceContext::OnClockChanged() { RaiseControlEvent(KSPROPSETID_DriverControl, 0); }
void DeviceContext::OnDeviceStarted() { RaiseControlEvent(KSPROPSETID_DeviceRequest, 0); }
void DeviceContext::OnDeviceChanged() { RaiseControlEvent(KSPROPSETID_DriverControl, 0); }

// State 0 is the moment to retry a wanted rate that could not be applied earlier.
void DeviceContext::OnStreamerChanged(ULONG state)
{
    RaiseControlEvent(KSPROPSETID_DriverControl, 0);
    if (state == 0)
        ApplyWantedSampleRate();
}

// Applies the stored driver rate only if no pin or client holds the current one; a stored 0 means
// there is nothing to apply. A rate missing from the current configuration is ignored.
void DeviceContext::ApplyWantedSampleRate()
{
    const ULONG rate = GetDriverSampleRate();
    ClientEndpointManager* manager = GetEndpointManager();
    if (RateLockedByPin.load() || rate == 0 || manager == nullptr || manager->IsRateHeld(false) ||
        IsRateHeldByPin(nullptr))
        return;
    AudioStreamerConfiguration caps;
    manager->GetStreamCaps(caps);
    auto it = std::find(caps.SampleRates.begin(), caps.SampleRates.end(), rate);
    if (it == caps.SampleRates.end())
        return;
    ULONG configurationID = caps.ConfigurationID;
    // The manager takes an index, not a rate: with 44100, 48000, 96000 and a wanted 48000, the
    // distance from the start is 1.
    manager->SelectSampleRate(configurationID, static_cast<ULONG>(it - caps.SampleRates.begin()));
}

void DeviceContext::OnStreamerIdle(ULONG, ULONG) {}
