#include "Device/DeviceControl/GeneratedCode/Engine/Inc/RootModuleEngine.h"

#include <chrono>

#include "Device/ZIRurivarov/Utilities/Storage/Exception.h"
#include "Device/ZIRurivarov/Utilities/Storage/Holder.h"
#include "Device/ZIRurivarov/Utilities/Storage/Wrapper.h"
#include "Platform/Clock/Clock.h"

namespace HY {

namespace {

using ReportedValues = LWrapper<ParamValuesEx, LRefCountedObject>;

void CopyDevices(const IArray<VariantBase>& from, IArray<VariantBase>& to)
{
    to.SetCount(from.GetCount());
    for (uint32_t i = 0; i < from.GetCount(); ++i)
        to.GetAt(i) = from.GetAt(i);
}

class EngineLock {
public:
    explicit EngineLock(Mutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
    ~EngineLock() { mutex_.Unlock(); }
    EngineLock(const EngineLock&) = delete;
    EngineLock& operator=(const EngineLock&) = delete;

private:
    Mutex& mutex_;
};

} // namespace

// The loop holds a reference to the engine, so that a library call that
// outlasts the bounded wait of the engine's release returns into an engine
// that is still whole. The reference counts as one of the engine's internal
// references (taken in StartWorker), so the release of the last outside
// reference still stops the loop. The loop gives the reference back before it
// marks the run ended: a release that saw the run end holds the last reference
// and destroys the engine itself; only a loop that outlasted that wait lets
// the engine go on its own thread.
class LRootModuleEngine::Loop : public LThreadWorker {
public:
    explicit Loop(LRootModuleEngine* engine) : engine_(engine), run_(engine->run_) {}
    // A loop dropped without having run still gives its reference back.
    ~Loop() override
    {
        if (engine_)
            engine_->DropInternalReference();
    }
    HRESULT DoWork(RCPtr<LRefCountedObject>& parameter) override
    {
        RCPtr<LRootModuleEngine> engine = std::move(engine_);
        const HRESULT result = engine->DoWork(parameter);
        // Uncounted before it is given back; the engine may go here.
        engine->DropInternalReference();
        engine = nullptr;
        {
            std::lock_guard lock(run_->mutex);
            run_->running = false;
            run_->ending = false;
        }
        run_->changed.notify_all();
        return result;
    }

private:
    RCPtr<LRootModuleEngine> engine_;
    const std::shared_ptr<RunState> run_;
};

LRootModuleEngine::LRootModuleEngine(const RCPtr<LNotificationCenter>& center) : center_(center) {}

LRootModuleEngine::~LRootModuleEngine()
{
    // Destroyed by a loop that has ended (it held the last reference), there is
    // nothing to stop.
    bool ending = false;
    {
        std::lock_guard lock(run_->mutex);
        ending = run_->ending;
    }
    if (!ending)
        StopWorker();
    if (root_)
        root_->StopReceiving();
    root_ = nullptr;
    cache_ = nullptr;
    communication_ = nullptr;
}

HRESULT LRootModuleEngine::Initialize(int32_t firstParamID)
{
    handlers_ = RCPtr<LNotificationHandler<LRootModuleEngine>>(new LNotificationHandler<LRootModuleEngine>(this));
    if (!handlers_)
        return E_FAIL;
    HRESULT result = E_INVALIDARG;
    if (center_)
        result = handlers_->RegisterForNotification(&LRootModuleEngine::OnChangeRequest, center_,
                                                    kParamModuleChangeRequest);
    ThrowIfFailed(result);

    communication_ = CreateDeviceCommunication();
    libraryUnavailable_ = false;
    Array<VariantBase> devices;
    if (!communication_ || communication_->LoadLibraryInterface() < 0)
        libraryUnavailable_ = true;
    else
        communication_->FindDevices(nullptr, devices);

    root_ = CreateRootModule(libraryUnavailable_);
    cache_ = CreateParamCache();
    root_->Initialize(&LRootModuleEngine::OnRootModuleValues, this, cache_, communication_, firstParamID);
    initialised_ = true;
    PostAllParamValues();
    if (!libraryUnavailable_ && devices.GetCount() > 0)
        SelectDevice(devices.GetAt(0), false);
    return 0;
}

NHRESULT LRootModuleEngine::HandleNotification(const NotificationDistributorRCPtr& sender,
                                               const ConstNotificationRCPtr& notification)
{
    if (!handlers_ || !initialised_)
        return NH_FORWARD_TO_BASE;
    return handlers_->Handle(sender, notification);
}

HRESULT LRootModuleEngine::UnregisterForNotification(const NotificationDistributorRCPtr& distributor,
                                                     const char16_t* text)
{
    if (handlers_)
        handlers_->UnregisterForNotification(distributor, text);
    return LNotificationClient::UnregisterForNotification(distributor, text);
}

NHRESULT LRootModuleEngine::OnChangeRequest(const NotificationDistributorRCPtr&,
                                            const ConstNotificationRCPtr& notification)
{
    if (const auto* request = dynamic_cast<const ParamChangeRequest*>(notification->GetParameter().Get()))
        SetParamValue(request->GetKey(), request->GetValue());
    return NH_HANDLED;
}

void LRootModuleEngine::OnRootModuleValues(void* engine, const ParamValueList& values, int32_t)
{
    static_cast<LRootModuleEngine*>(engine)->PostParamModuleStateChange(values);
}

void LRootModuleEngine::Post(const char16_t* identifier, const ConstRCPtr<LRefCountedObject>& parameter)
{
    if (!center_)
        return;
    ConstRCPtr<LNotification> notification;
    LNotification::Create(notification, identifier, parameter);
    if (notification)
        center_->PostNotification(notification);
}

int32_t LRootModuleEngine::SetParamValue(const ParamDescriptor& descriptor, const VariantFast& value)
{
    if (GetConnectionState() != Connected)
        return E_FAIL;
    const int32_t result = root_->ChangeParamValue(descriptor, value);
    if (result < 0)
        UpdateConnectionState();
    return result;
}

int32_t LRootModuleEngine::GetParamValue(const ParamDescriptor& descriptor, VariantFast& value)
{
    return root_ ? root_->ReadParamValue(descriptor, value) : E_FAIL;
}

int32_t LRootModuleEngine::PostParamValues(const VariantFast& descriptors)
{
    ParamValueList values;
    for (uint32_t i = 0; i < descriptors.GetElementCount(); ++i) {
        const VariantFast element = descriptors.GetAt(i);
        ParamValueT<VariantFast> record;
        record.id = -1;
        if (element.IsArray() && element.GetElementCount() == 2) {
            record.id = element.GetAt(0).ToInt32();
            record.descriptor = element.GetAt(1);
        }
        if (IsParamExcluded(record.id))
            continue;
        root_->ReadParamValue(record, record.value);
        values.Add(record);
    }
    PostParamModuleStateChange(values);
    return 0;
}

int32_t LRootModuleEngine::PostAllParamValues()
{
    std::vector<VariantFast> descriptors;
    for (int32_t i = 0; i < kDeviceParamCount; ++i) {
        const VariantFast items[2] = {VariantFast(GetFirstParamID() + i), VariantFast()};
        descriptors.emplace_back(items, 2);
    }
    return PostParamValues(VariantFast(descriptors.data(), static_cast<uint32_t>(descriptors.size())));
}

int32_t LRootModuleEngine::GetParamValues(const ParamRange& range, ParamValueList& values, int32_t start)
{
    if (start < 0) {
        values.SetCount(0);
        start = 0;
    }
    const uint32_t end = static_cast<uint32_t>(start) + static_cast<uint32_t>(range.count);
    if (values.GetCount() < end)
        values.SetCount(end);
    for (int32_t k = 0; k < range.count; ++k) {
        ParamValueT<VariantFast>& record = values.GetAt(static_cast<uint32_t>(start + k));
        record.id = range.first + k;
        record.value.Clear();
        root_->ReadParamValue(record, record.value);
    }
    return 0;
}

void LRootModuleEngine::PostParamModuleStateChange(const ParamValueList& values)
{
    const uint32_t count = values.GetCount();
    if (count > 2) {
        std::vector<VariantFast> elements;
        elements.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            const ParamValueT<VariantFast>& record = values.GetAt(i);
            const VariantFast items[3] = {record.value, VariantFast(record.id), record.descriptor};
            elements.emplace_back(items, 3);
        }
        Post(kParamModuleStateChange, ReportedValues::Create(ParamValuesEx(elements.data(), count)));
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const ParamValueT<VariantFast>& record = values.GetAt(i);
        Post(kParamModuleStateChange,
             ParamChangeRequest::Create(ParamDescriptor{record.id, record.descriptor}, record.value));
    }
}

int32_t LRootModuleEngine::RequestParamValue(const ParamDescriptor& descriptor)
{
    const int32_t found = FindSortedDescriptor(descriptor, pendingRequests_.GetData(), pendingRequests_.GetCount());
    if (found >= 0)
        pendingRequests_.GetAt(static_cast<uint32_t>(found)) = descriptor;
    else
        pendingRequests_.InsertAt(static_cast<uint32_t>(~found), descriptor);
    if (GetConnectionState() != Connected)
        return 1;
    const uint32_t now = Platform::Clock::TickCountMs();
    if (now - lastRequestMs_ <= requestIntervalMs_)
        return 1;
    lastRequestMs_ = now;
    ParamDescriptorsT<VariantFast> list;
    list.SetDescriptors(pendingRequests_.GetData(), pendingRequests_.GetCount());
    const int32_t result = communication_->RequestParamValues(list);
    return result < 0 ? result : 0;
}

int32_t LRootModuleEngine::FindDevices(IArray<VariantBase>& devices)
{
    Array<GUID> noClasses;
    return communication_ ? communication_->FindDevices(&noClasses, devices) : E_FAIL;
}

int32_t LRootModuleEngine::GetRemoteDevices(IArray<VariantBase>& devices)
{
    if (remoteDiscoveryEnabled_) {
        EngineLock lock(engineLock_);
        CopyDevices(remoteDevices_, devices);
        return 0;
    }
    // An engine whose start-up failed has no communication layer to ask.
    if (!communication_)
        return E_FAIL;
    // The scan runs on a list of its own: the engine lock is not held across
    // a call into the library.
    Array<VariantBase> scanned;
    const int32_t result = communication_->FindRemoteDevices(nullptr, scanned, 0, 0, 1, 1, 0, 0);
    {
        EngineLock lock(engineLock_);
        CopyDevices(scanned, remoteDevices_);
    }
    return result < 0 ? result : 0;
}

int32_t LRootModuleEngine::SetIdList(const IArray<uint32_t>& ids)
{
    EngineLock lock(engineLock_);
    idList_.SetCount(ids.GetCount());
    for (uint32_t i = 0; i < ids.GetCount(); ++i)
        idList_.GetAt(i) = ids.GetAt(i);
    return 0;
}

int32_t LRootModuleEngine::SelectDevice(const VariantBase& device, bool keepTrying)
{
    selecting_ = true;
    DisconnectDevice();
    int32_t result = 0;
    bool startWorker = false;
    {
        EngineLock lock(engineLock_);
        result = root_->Connect(device);
        if (result >= 0) {
            selectedDevice_ = device;
            selectedPolled_ = IsPolledDevice(selectedDevice_);
            startWorker = selectedPolled_;
        } else if (keepTrying) {
            if (IsPolledDevice(device)) {
                retryPending_ = true;
                selectedDevice_ = device;
                selectedPolled_ = true;
                startWorker = true;
            }
        } else {
            selectedDevice_.Clear();
            selectedPolled_ = false;
        }
    }
    // The worker starts outside the engine lock: a run that is stopping may
    // be waiting for that lock, and StopWorker waits for the run to end. A
    // start that fails is reported; the stopping run then carries on instead
    // of ending (StartWorker), so the device is still watched and retried.
    if (startWorker && StartWorker() < 0 && result >= 0)
        result = E_FAIL;
    selecting_ = false;
    UpdateConnectionState();
    StopWorkerIfIdle();
    return result;
}

int32_t LRootModuleEngine::DisconnectDevice()
{
    int32_t result = -1;
    awaitingFirstDevice_ = false;
    {
        EngineLock lock(engineLock_);
        retryPending_ = false;
        rememberedDevice_.Clear();
        selectedDevice_.Clear();
        selectedPolled_ = false;
        if (communication_)
            result = communication_->DisconnectDevice();
    }
    if (!selecting_) {
        UpdateConnectionState();
        StopWorkerIfIdle();
    }
    return result;
}

void LRootModuleEngine::GetSelectedDevice(VariantBase& device)
{
    EngineLock lock(engineLock_);
    device = selectedDevice_;
}

LRootModuleEngine::DeviceConnectionState LRootModuleEngine::GetConnectionState()
{
    EngineLock lock(engineLock_);
    return connectionState_;
}

int32_t LRootModuleEngine::GetDeviceInfo(const VariantBase& device, uint8_t* info)
{
    return communication_ ? communication_->GetDeviceInfo(device, info) : -1;
}

bool LRootModuleEngine::IsPolledDevice(const VariantBase& device)
{
    if (device.IsEmpty())
        return false;
    uint8_t info[kTessarcDeviceInfoSize] = {};
    if (GetDeviceInfo(device, info) < 0)
        return false;
    return info[252] != 0;
}

bool LRootModuleEngine::IsCurrentDevicePolled()
{
    EngineLock lock(engineLock_);
    return !selectedDevice_.IsEmpty() && selectedPolled_;
}

void LRootModuleEngine::SetStateAndPost(DeviceConnectionState state)
{
    if (state == connectionState_)
        return;
    connectionState_ = state;
    Post(kDeviceConnectionStateChange, LHolder<DeviceConnectionState>::Create(state));
}

void LRootModuleEngine::UpdateConnectionState()
{
    // The library may take up to 500 ms to answer: it is asked before the
    // engine lock is taken, so other callers of the engine are not stalled.
    std::lock_guard update(updateMutex_);
    const bool connected = communication_ && communication_->IsDeviceConnected(1, kConnectionCheckTimeoutMs);
    EngineLock lock(engineLock_);
    DeviceConnectionState state = Disconnected;
    // A device whose connection is still to be retried is not connected,
    // even when the library finds it: its values only flow once the loop has
    // connected it.
    if (connected && !retryPending_) {
        state = Connected;
    } else if (retryPending_) {
        state = Connecting;
    } else if (reconnectEnabled_ && IsCurrentDevicePolled()) {
        if (connectionState_ == Connected)
            rememberedDevice_ = selectedDevice_;
        state = rememberedDevice_.IsEmpty() ? Disconnected : Reconnecting;
    }
    SetStateAndPost(state);
}

HRESULT LRootModuleEngine::StartWorker()
{
    {
        std::unique_lock lock(run_->mutex);
        if (run_->running && !run_->ending) {
            // A run asked to stop that has not decided to end takes the work up again (that
            // decision is taken under this lock), even while it is held up in the library.
            SetStopRequested(false);
            return 1;
        }
        // A run that has decided to end only lets the engine go and hands its thread back: no
        // call into the library stands between, so the start waits for that without a bound.
        run_->changed.wait(lock, [&] { return !run_->running.load(); });
    }
    threader_.WaitUntilHandedBack();
    SetStopRequested(false);
    {
        std::lock_guard lock(run_->mutex);
        run_->running = true;
    }
    // The loop's reference is taken before it is counted as internal.
    RCPtr<LThreadWorker> loop(new Loop(this));
    AddInternalReference();
    if (threader_.Trigger(loop, nullptr, 0) < 0) {
        {
            std::lock_guard lock(run_->mutex);
            run_->running = false;
            SetStopRequested(true);
        }
        return E_FAIL; // the loop, dropped here, gives its reference back
    }
    return 0;
}

void LRootModuleEngine::SetStopRequested(bool stop)
{
    stopRequested_ = stop;
    // A scan of the library in progress ends its pauses at a stop request.
    if (communication_)
        communication_->SetRemoteScanInterrupted(stop);
}

void LRootModuleEngine::StopWorkerIfIdle()
{
    if (!run_->running || stopRequested_ || remoteDiscoveryEnabled_ || selecting_ || awaitingFirstDevice_)
        return;
    const DeviceConnectionState state = GetConnectionState();
    if (state == Disconnected || (state == Connected && !IsCurrentDevicePolled())) {
        std::lock_guard lock(run_->mutex);
        SetStopRequested(true);
        run_->changed.notify_all();
    }
}

bool LRootModuleEngine::StopWorker()
{
    std::unique_lock lock(run_->mutex);
    if (!run_->running)
        return true;
    SetStopRequested(true);
    run_->changed.notify_all();
    // The loop notices the request at its next pause or round; its pauses
    // end at once, so the wait lasts no longer than a library call.
    Platform::Clock::WaitFor(lock, run_->changed, std::chrono::milliseconds(kStopWaitMs),
                             [&] { return !run_->running; });
    return !run_->running;
}

void LRootModuleEngine::PauseUnlessStopped(uint32_t ms)
{
    std::unique_lock lock(run_->mutex);
    Platform::Clock::WaitFor(lock, run_->changed, std::chrono::milliseconds(ms),
                             [&] { return stopRequested_.load(); });
}

void LRootModuleEngine::ReplaceRemoteDevices(const Array<VariantBase>& devices)
{
    {
        EngineLock lock(engineLock_);
        CopyDevices(devices, remoteDevices_);
    }
    Post(kRemoteDeviceListChange, LHolder<uint32_t>::Create(devices.GetCount()));
}

void LRootModuleEngine::ScanRemoteDevicesOnce(uint32_t& round, bool& fullScanWanted)
{
    Array<VariantBase> devices;
    if (!fullScanWanted && round < kQuickScansPerFullScan) {
        ++round;
        {
            EngineLock lock(engineLock_);
            CopyDevices(remoteDevices_, devices);
        }
        const int32_t result = communication_->FindRemoteDevices(nullptr, devices, kRemoteScanTimeoutMs, 0, 1, 1, 0, 0);
        if (result == 0 && !stopRequested_)
            ReplaceRemoteDevices(devices);
        return;
    }
    round = 0;
    const int32_t result = communication_->ScanRemoteDevices(nullptr, devices, 0, 1);
    if (stopRequested_)
        return;
    if (result >= 0) {
        fullScanWanted = result == 1;
        bool same = false;
        {
            EngineLock lock(engineLock_);
            same = SameDeviceLists(devices, remoteDevices_);
        }
        if (!same)
            ReplaceRemoteDevices(devices);
    }
    PauseUnlessStopped(kRoundPauseMs);
}

HRESULT LRootModuleEngine::DoWork(RCPtr<LRefCountedObject>&)
{
    uint32_t round = 0;
    bool fullScanWanted = false;
    for (;;) {
        RunRounds(round, fullScanWanted);
        // The decision to end is taken under the run lock, so that a start
        // which withdrew the stop request meanwhile is never lost; the loop
        // (Loop) marks the run ended once it has let the engine go.
        std::lock_guard lock(run_->mutex);
        if (!center_ || stopRequested_) {
            run_->ending = true;
            return 0;
        }
    }
}

void LRootModuleEngine::RunRounds(uint32_t& round, bool& fullScanWanted)
{
    while (center_ && !stopRequested_) {
        if (awaitingFirstDevice_)
            LookForFirstDevice();
        if (IsCurrentDevicePolled()) {
            UpdateConnectionState();
            EngineLock lock(engineLock_);
            const DeviceConnectionState state = connectionState_;
            if (state == Connecting || state == Reconnecting) {
                const VariantBase device = state == Connecting ? selectedDevice_ : rememberedDevice_;
                if (!device.IsEmpty() && root_->Connect(device) >= 0) {
                    if (state == Reconnecting)
                        rememberedDevice_.Clear();
                    else
                        retryPending_ = false;
                    SetStateAndPost(Connected);
                }
            }
        }
        if (stopRequested_)
            break;
        if (!remoteDiscoveryEnabled_) {
            PauseUnlessStopped(kRoundPauseMs);
            continue;
        }
        ScanRemoteDevicesOnce(round, fullScanWanted);
    }
}

void LRootModuleEngine::AwaitFirstDevice()
{
    if (!communication_ || libraryUnavailable_)
        return;
    {
        EngineLock lock(engineLock_);
        if (!selectedDevice_.IsEmpty())
            return;
    }
    awaitingFirstDevice_ = true;
    if (StartWorker() < 0)
        awaitingFirstDevice_ = false;
}

void LRootModuleEngine::LookForFirstDevice()
{
    // The look may take as long as the library waits for the driver; the lock is not held.
    Array<VariantBase> devices;
    if (communication_->FindDevices(nullptr, devices) < 0 || devices.GetCount() == 0)
        return;
    // A choice of the caller made meanwhile stands.
    if (!awaitingFirstDevice_.exchange(false))
        return;
    SelectDevice(devices.GetAt(0), true);
}

int32_t LRootModuleEngine::EnableRemoteDiscovery(bool on)
{
    if (remoteDiscoveryEnabled_ == on)
        return 0;
    if (on && !communication_)
        return E_FAIL;
    remoteDiscoveryEnabled_ = on;
    if (!on) {
        StopWorkerIfIdle();
        return 0;
    }
    if (!remoteDiscoveryStarted_) {
        Array<VariantBase> devices;
        remoteDiscoveryResult_ = communication_->FindRemoteDevices(nullptr, devices, 0, 0, 1, 1, 0, 0);
        remoteDiscoveryStarted_ = true;
    }
    if (remoteDiscoveryResult_ < 0)
        remoteDiscoveryEnabled_ = false;
    else
        StartWorker();
    return remoteDiscoveryResult_;
}

void LRootModuleEngine::EnableReconnect(bool on)
{
    if (on) {
        reconnectEnabled_ = true;
        return;
    }
    if (reconnectEnabled_.exchange(false) && run_->running) {
        EngineLock lock(engineLock_);
        rememberedDevice_.Clear();
    }
}

HRESULT LRootModuleEngine::ReleaseInternalReferences()
{
    StopWorker();
    // Values stop arriving here, while the engine is still whole: a delivery on
    // the communication thread must never meet the engine's destructor.
    if (root_)
        root_->StopReceiving();
    EmptyHook();
    UnregisterAllNotifications();
    return GetInternalRefCount() == 0 && GetRefCount() == 1 ? S_OK : E_FAIL;
}

} // namespace HY
