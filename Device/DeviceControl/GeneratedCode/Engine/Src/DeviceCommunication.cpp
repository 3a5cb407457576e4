/*
 * Carries parameter traffic between the engine and the device library. Outgoing calls convert the
 * engine's variants to the library's type and go to the interface object together with a copy of
 * the connected device. Incoming reports take another path: OnReport queues them on the library's
 * side and sets a gate, and a worker thread empties the queue in Deliver and calls the receiver.
 * The loop-back pseudo parameter skips library and queue and calls the receiver directly.
 * LoadLibraryInterface has to come before ConnectDevice, and ReleaseInternalReferences stops
 * reports, interface and thread in that order.
 */
#include "Device/DeviceControl/GeneratedCode/Engine/Inc/DeviceCommunication.h"

#include <chrono>

#include "Device/DeviceControl/Binding/TessarcLibraryLocator.h"
#include "Device/DeviceControl/GeneratedCode/Engine/Inc/EngineLockOrder.h"
#include "Platform/Clock/Clock.h"

namespace HY {

namespace {

// Equals the answer of an interface object whose library did not load, so a caller handles both
// cases alike.
constexpr int32_t kNoInterface = -1;
constexpr uint32_t kRemoteScanPauseMs = 250;

// A null filter and an empty one reach the library in the same form, as a null pointer with count
// 0.
const GUID* FilterData(const IArray<GUID>* filter) { return filter != nullptr && filter->GetCount() > 0 ? filter->GetData() : nullptr; }
uint32_t FilterCount(const IArray<GUID>* filter) { return filter != nullptr ? filter->GetCount() : 0; }

// Replaces the list by the elements of a reported array value.
void StoreReportedDevices(const VariantFast& reported, IArray<VariantBase>& devices)
{
    const uint32_t count = reported.GetElementCount();
    devices.SetCount(count);
    for (uint32_t i = 0; i < count; ++i)
        reported.GetAt(i).CopyTo(devices.GetAt(i));
}

} // namespace

// Compares position by position, so the same devices reported in another order count as a
// different list.
bool SameDeviceLists(const IArray<VariantBase>& a, const IArray<VariantBase>& b)
{
    if (a.GetCount() != b.GetCount())
        return false;
    for (uint32_t i = 0; i < a.GetCount(); ++i)
        if (!a.GetAt(i).IsEqual(b.GetAt(i)))
            return false;
    return true;
}

namespace {

ParamDescriptorT<VariantBase> ToLibraryDescriptor(const ParamDescriptorT<VariantFast>& descriptor)
{
    ParamDescriptorT<VariantBase> record;
    record.id = descriptor.id;
    descriptor.descriptor.CopyTo(record.descriptor);
    return record;
}

} // namespace

LDeviceCommunicationBase::LDeviceCommunicationBase() = default;

LDeviceCommunicationBase::~LDeviceCommunicationBase()
{
    // Does nothing when ReleaseInternalReferences has already let the interface go.
    ReleaseInterface();
    receiver_.store(nullptr);
}

void LDeviceCommunicationBase::LockCommunication()
{
    communicationLock_.Lock();
    // The depth is counted per thread and only while the lock is held, so OnValueGuardLock sees a
    // depth above zero only on the thread that owns the communication lock.
    EngineLockOrder::OnCommunicationLock();
}

void LDeviceCommunicationBase::UnlockCommunication()
{
    EngineLockOrder::OnCommunicationUnlock();
    communicationLock_.Unlock();
}

// Library calls work on this copy, so the communication lock is not held while the library runs
// and another thread can store a new device meanwhile.
VariantBase LDeviceCommunicationBase::CopyConnectedDevice()
{
    LockCommunication();
    VariantBase copy(connectedDevice_);
    UnlockCommunication();
    return copy;
}

void LDeviceCommunicationBase::StoreConnectedDevice(const VariantBase& device)
{
    LockCommunication();
    connectedDevice_ = device;
    UnlockCommunication();
}

void LDeviceCommunicationBase::ReleaseInterface()
{
    if (!interface_)
        return;
    // The device is disconnected while the interface still exists; a second call finds no
    // interface and returns at once.
    const VariantBase device = CopyConnectedDevice();
    interface_->DisconnectDevice(&device);
    interface_.reset();
}

// Runs the receiver on the caller's thread and returns the readiness it reported. A value of 7
// while ready arrives as one record with the ID kLoopBack, an empty key and the pair [7, true].
// Since the communication lock is held during the call, a receiver that takes the value guard must
// already hold it on this thread, or a debug build aborts in OnValueGuardLock.
bool LDeviceCommunicationBase::LoopBackValue(int64_t value)
{
    DeviceCommunicationReceiver* receiver = GetReceiver();
    if (receiver == nullptr)
        return false;
    LockCommunication();
    const bool ready = IsReady();
    VariantFast number, readyValue;
    number.Set(value);
    readyValue.Set(ready);
    const VariantFast items[2] = {number, readyValue};
    VariantFast pair;
    pair.SetArray(items, 2);
    ParamValuesT<VariantFast> list;
    list.SetSingle(ParamDescriptorT<VariantFast>{PseudoParam::kLoopBack, VariantFast()}, pair);
    receiver->ReceiveParamValues(list);
    UnlockCommunication();
    return ready;
}

// Taking and dropping the lock is a barrier: it returns once a loop-back running on another thread
// has left the lock.
void LDeviceCommunicationBase::Synchronize()
{
    LockCommunication();
    UnlockCommunication();
}

// Sets the flag without waiting; the override in the derived class adds the wait for a running
// delivery.
void LDeviceCommunicationBase::SetReceiveEnabled(bool enabled) { receiveEnabled_.store(enabled, std::memory_order_release); }

int32_t LDeviceCommunicationBase::FindDevicesWith(TessarcEntryPoint::FindDevices, const IArray<GUID>* filter,
                                                  IArray<VariantBase>& devices, bool local)
{
    // Emptied first, so that every failure below leaves an empty list rather than the caller's old
    // one. Finding no device is a success with an empty list.
    devices.SetCount(0);
    if (!interface_)
        return kNoInterface;
    VariantFast found;
    const int32_t result = local ? interface_->GetLocalNetworkDevices(FilterData(filter), FilterCount(filter), &found)
                                 : interface_->FindDevices(FilterData(filter), FilterCount(filter), &found);
    if (result < 0)
        return E_FAIL;
    if (found.GetElementCount() > 0)
        StoreReportedDevices(found, devices);
    return 0;
}

int32_t LDeviceCommunicationBase::FindDevices(const IArray<GUID>* filter, IArray<VariantBase>& devices)
{
    return FindDevicesWith(nullptr, filter, devices, false);
}

int32_t LDeviceCommunicationBase::GetLocalNetworkDevices(const IArray<GUID>* filter, IArray<VariantBase>& devices)
{
    return FindDevicesWith(nullptr, filter, devices, true);
}

int32_t LDeviceCommunicationBase::GetLocalIPAddresses(int32_t a, int32_t b, int32_t* count, int32_t* first)
{
    // The outputs are zeroed before the interface is tested, so a caller reads 0 rather than stale
    // numbers when there is none.
    if (count != nullptr)
        *count = 0;
    if (first != nullptr)
        *first = 0;
    if (!interface_)
        return kNoInterface;
    return interface_->GetLocalIPAddresses(a, b, count, first);
}

int32_t LDeviceCommunicationBase::GetLocalNetworkDeviceInfo(int32_t a, int32_t b, int32_t c)
{
    return interface_ ? interface_->GetLocalNetworkDeviceInfo(a, b, c) : kNoInterface;
}

int32_t LDeviceCommunicationBase::ScanRemoteDevices(const IArray<GUID>* filter, IArray<VariantBase>& devices, int32_t a,
                                                    int32_t b)
{
    if (!interface_)
        return kNoInterface;
    VariantFast found;
    const int32_t result =
        interface_->FindRemoteDevices(FilterData(filter), FilterCount(filter), &found, 1, a, b, 1, 0, 0);
    // A failed scan leaves the caller's list as it was, unlike FindDevicesWith, which empties it
    // first.
    if (result >= 0)
        StoreReportedDevices(found, devices);
    return result;
}

// Scans until the result differs from the list passed in, so `devices` must hold the previously
// known devices on entry; it is overwritten by each successful scan. Answers 0 for a change, 1
// when the time ran out or the scan was interrupted, and E_FAIL when a scan fails.
int32_t LDeviceCommunicationBase::FindRemoteDevices(const IArray<GUID>* filter, IArray<VariantBase>& devices,
                                                    uint32_t timeoutMs, int32_t b, int32_t c, int32_t d, int32_t e,
                                                    int32_t f)
{
    if (!interface_)
        return kNoInterface;
    // The comparison needs a copy of its own, because the first scan already overwrites `devices`.
    Array<VariantBase> snapshot;
    snapshot.SetCount(devices.GetCount());
    for (uint32_t i = 0; i < devices.GetCount(); ++i)
        snapshot.GetAt(i) = devices.GetAt(i);
    // Only the pauses count as elapsed time, not the scans themselves. A timeout of 1500 gives
    // seven scans with six pauses of 250 between them; a timeout of 0 still gives one scan.
    for (uint32_t elapsed = 0;; elapsed += kRemoteScanPauseMs) {
        VariantFast found;
        if (interface_->FindRemoteDevices(FilterData(filter), FilterCount(filter), &found, 0, b, c, d, e, f) < 0)
            return E_FAIL;
        StoreReportedDevices(found, devices);
        if (!SameDeviceLists(devices, snapshot))
            return 0;
        if (elapsed >= timeoutMs)
            return 1;
        // The pause waits on a condition instead of sleeping, so that SetRemoteScanInterrupted can
        // end it early.
        std::unique_lock lock(scanPauseLock_);
        if (Platform::Clock::WaitFor(lock, scanPauseChanged_, std::chrono::milliseconds(kRemoteScanPauseMs),
                                     [&] { return scanInterrupted_; }))
            return 1;
    }
}

void LDeviceCommunicationBase::SetRemoteScanInterrupted(bool interrupted)
{
    {
        // The flag changes under the mutex the pause waits with; otherwise the change could fall
        // between the waiter's test and its sleep, and the wake-up would be lost. The flag stays
        // set until it is withdrawn, which also cuts later searches short at their first pause.
        std::lock_guard lock(scanPauseLock_);
        scanInterrupted_ = interrupted;
    }
    scanPauseChanged_.notify_all();
}

int32_t LDeviceCommunicationBase::RequestParamRanges(const IArray<ParamRange>& ranges)
{
    if (!interface_)
        return kNoInterface;
    const VariantBase device = CopyConnectedDevice();
    const ParamRangesT<VariantBase> list = MakeParamRangeList(ranges);
    // Only the library's result code comes back here; a caller that needs the values at once uses
    // GetParamRanges.
    return interface_->RequestParamRanges(&device, &list);
}

int32_t LDeviceCommunicationBase::RequestParamValue(const ParamDescriptorT<VariantFast>& descriptor)
{
    if (!interface_)
        return kNoInterface;
    const VariantBase device = CopyConnectedDevice();
    const ParamDescriptorT<VariantBase> record = ToLibraryDescriptor(descriptor);
    return interface_->RequestParamValue(&device, &record);
}

int32_t LDeviceCommunicationBase::RequestParamValues(const ParamDescriptorsT<VariantFast>& descriptors)
{
    if (!interface_)
        return kNoInterface;
    const VariantBase device = CopyConnectedDevice();
    ParamDescriptorsT<VariantBase> list;
    descriptors.CopyTo(list);
    return interface_->RequestParamValues(&device, &list);
}

int32_t LDeviceCommunicationBase::GetParamRanges(const IArray<ParamRange>& ranges, ParamValuesT<VariantFast>& values)
{
    if (!interface_)
        return kNoInterface;
    const VariantBase device = CopyConnectedDevice();
    const ParamRangesT<VariantBase> list = MakeParamRangeList(ranges);
    ParamValuesT<VariantBase> answer;
    const int32_t result = interface_->GetParamRanges(&device, &list, &answer);
    // Assigned whatever the result is, so the caller must check the code before using the values.
    values.Assign(answer);
    return result;
}

int32_t LDeviceCommunicationBase::GetParamValues(const ParamDescriptorsT<VariantFast>& descriptors,
                                                 ParamValuesT<VariantFast>& values)
{
    if (!interface_)
        return kNoInterface;
    const VariantBase device = CopyConnectedDevice();
    ParamDescriptorsT<VariantBase> list;
    descriptors.CopyTo(list);
    ParamValuesT<VariantBase> answer;
    const int32_t result = interface_->GetParamValues(&device, &list, &answer);
    values.Assign(answer);
    return result;
}

int32_t LDeviceCommunicationBase::GetParamValue(const ParamDescriptorT<VariantFast>& descriptor, IVariant& value)
{
    // These local answers apply only while there is no interface object. Once one is attached,
    // even for a library that did not load, the same IDs go to the interface instead.
    if (!interface_) {
        int32_t index = 0;
        switch (descriptor.id) {
        case PseudoParam::kReady:
            value.Set(IsReady());
            return 0;
        case PseudoParam::kMakerName:
            GetDeviceIndex(&index);
            value.Set("Kavro DJ");
            return 0;
        case PseudoParam::kProductName:
            GetDeviceIndex(&index);
            value.Set("ZQ5100");
            return 0;
        case PseudoParam::kProtocol:
            value.Set(uint32_t{1});
            return 0;
        case PseudoParam::kConnectState:
            return GetPseudoParamValue(value);
        default:
            return E_FAIL;
        }
    }
    const VariantBase device = CopyConnectedDevice();
    const ParamDescriptorT<VariantBase> record = ToLibraryDescriptor(descriptor);
    return interface_->GetParamValue(&device, &record, &value);
}

int32_t LDeviceCommunicationBase::SetParamValue(const ParamDescriptorT<VariantFast>& descriptor, const IVariant& value)
{
    // Tested before the interface, so the loop-back works without a library. The answer is 0 when
    // ready, 1 when delivered but not ready, and E_FAIL without a receiver.
    if (descriptor.id == PseudoParam::kLoopBack) {
        if (GetReceiver() == nullptr)
            return E_FAIL;
        return LoopBackValue(value.ToInt64()) ? 0 : 1;
    }
    if (!interface_)
        return descriptor.id == PseudoParam::kConnectState ? SetPseudoParamValue(value) : E_FAIL;
    const VariantBase device = CopyConnectedDevice();
    const ParamDescriptorT<VariantBase> record = ToLibraryDescriptor(descriptor);
    return interface_->SetParamValue(&device, &record, &value);
}

int32_t LDeviceCommunicationBase::SetParamValues(const ParamValuesT<VariantFast>& values)
{
    if (!interface_)
        return kNoInterface;
    const VariantBase device = CopyConnectedDevice();
    ParamValuesT<VariantBase> list;
    values.CopyTo(list);
    return interface_->SetParamValues(&device, &list);
}

bool LDeviceCommunicationBase::IsDeviceConnected(int32_t flag, int32_t timeoutMs)
{
    if (!interface_)
        return false;
    const VariantBase device = CopyConnectedDevice();
    return interface_->IsDeviceConnected(&device, flag, timeoutMs);
}

// The device is filled in even when the answer is -3, which means that a device is stored but did
// not pass the connection check with its timeout of 500 ms.
int32_t LDeviceCommunicationBase::GetConnectedDevice(VariantBase& device)
{
    if (!interface_)
        return kNoInterface;
    device = CopyConnectedDevice();
    return IsDeviceConnected(1, 500) ? 0 : -3;
}

// The stored device is not cleared, so GetConnectedDevice still fills it in afterwards and later
// calls still address it.
int32_t LDeviceCommunicationBase::DisconnectDevice()
{
    if (!interface_)
        return kNoInterface;
    const VariantBase device = CopyConnectedDevice();
    return interface_->DisconnectDevice(&device);
}

int32_t LDeviceCommunicationBase::GetDeviceInfo(const VariantBase& device, uint8_t* block)
{
    if (!interface_)
        return kNoInterface;
    // Asks about the device passed in, which need not be the connected one.
    return interface_->GetDeviceInfo(&device, block, 0);
}

int32_t LDeviceCommunicationBase::GetPseudoParamValue(IVariant& value)
{
    if (!interface_)
        return kNoInterface;
    const VariantBase device = CopyConnectedDevice();
    // The key stays empty, because the pseudo parameter is a plain value.
    ParamDescriptorT<VariantBase> record;
    record.id = PseudoParam::kConnectState;
    return interface_->GetParamValue(&device, &record, &value);
}

int32_t LDeviceCommunicationBase::SetPseudoParamValue(const IVariant& value)
{
    if (!interface_)
        return kNoInterface;
    const VariantBase device = CopyConnectedDevice();
    ParamDescriptorT<VariantBase> record;
    record.id = PseudoParam::kConnectState;
    return interface_->SetParamValue(&device, &record, &value);
}

// Answers index 0 in every case; `index` must not be null.
int32_t LDeviceCommunicationBase::GetDeviceIndex(int32_t* index)
{
    *index = 0;
    return 0;
}

// The communication thread's work: one pass empties the queue.
class LDeviceCommunicationInterfaceT<1>::Worker : public LThreadWorker {
public:
    HRESULT DoWork(RCPtr<LRefCountedObject>& parameter) override
    {
        // The parameter is the communication object that StartThread gave the threader; an object
        // of another type is ignored.
        if (auto* owner = dynamic_cast<LDeviceCommunicationInterfaceT<1>*>(parameter.Get()))
            owner->Deliver();
        return 0;
    }
};

RCPtr<LDeviceCommunicationInterfaceT<1>> LDeviceCommunicationInterfaceT<1>::Create()
{
    RCPtr<LDeviceCommunicationInterfaceT<1>> object(new LDeviceCommunicationInterfaceT<1>());
    // The thread starts only after `object` holds a reference, because StartThread makes counted
    // pointers to the object; doing this in the constructor could bring the count back to zero and
    // destroy it half built.
    object->StartThread();
    return object;
}

LDeviceCommunicationInterfaceT<1>::LDeviceCommunicationInterfaceT() : gate_(new LEvent()) {}

void LDeviceCommunicationInterfaceT<1>::StartThread()
{
    // The threader's reference to this object is an internal one: the last
    // outside release runs the shutdown that ends the thread.
    threader_ = RCPtr<LEventGatedThreader>(new LEventGatedThreader(
        gate_, RCPtr<LThreadWorker>(new Worker()), RCPtr<LRefCountedObject>(this), 0));
    // Balanced by DropInternalReference in ReleaseInternalReferences; the two must stay paired, or
    // the last outside release is not recognised.
    AddInternalReference();
}

LDeviceCommunicationInterfaceT<1>::~LDeviceCommunicationInterfaceT() = default;

HRESULT LDeviceCommunicationInterfaceT<1>::LoadLibraryInterface()
{
    // A library already put in place is kept. A library file that is missing
    // or does not load still leaves an interface object, whose every call
    // answers -1: only a missing object is a failure.
    if (!HasInterface())
        AttachInterface(CreateTessarcInterface());
    return HasInterface() ? S_OK : E_FAIL;
}

void LDeviceCommunicationInterfaceT<1>::SetReceiveEnabled(bool enabled)
{
    // The flag is cleared before the wait, so a pass that starts later sees it and leaves at once.
    // After a wait, no queued report reaches the receiver until receiving is enabled again.
    LDeviceCommunicationBase::SetReceiveEnabled(enabled);
    // A receiver may disable receiving from inside its own callback. That thread already holds the
    // delivery lock, so waiting for it here would never end.
    if (!enabled && deliveringThread_.load(std::memory_order_acquire) != std::this_thread::get_id()) {
        // Waits for a delivery pass in progress to end.
        FastMutexLock wait(&deliveryLock_);
    }
}

int32_t LDeviceCommunicationInterfaceT<1>::ConnectDevice(const VariantBase& device)
{
    if (!HasInterface())
        return -1;
    // Stored before the connection is made, so that a call made while connecting already addresses
    // the new device. It stays stored when the connection fails.
    StoreConnectedDevice(device);
    return Interface()->ConnectDevice(&device, &OnReport, this);
}

// Called by the library with the object that ConnectDevice passed as context. It only queues the
// report, so the receiver's work and locks do not hold up the library's thread.
void LDeviceCommunicationInterfaceT<1>::OnReport(void* context, const VariantBase*, VariantBase* values)
{
    auto* self = static_cast<LDeviceCommunicationInterfaceT<1>*>(context);
    if (self == nullptr || values == nullptr)
        return;
    ParamValuesT<VariantBase> copy;
    copy.CopyRaw(*values);
    RCPtr<ReportItem> item = ReportItem::Create(ParamValuesEx(copy));
    self->queue_.Enqueue(item);
    // Set after the report is queued; in the other order the worker could wake, find nothing and
    // sleep again with the report still waiting.
    self->gate_->Set();
}

void LDeviceCommunicationInterfaceT<1>::Deliver()
{
    FastMutexLock pass(&deliveryLock_);
    // Leaves the queue untouched, so reports that arrive while receiving is off are kept. Enabling
    // does not set the gate; they go out on a pass after the next report.
    if (!IsReceiveEnabled())
        return;
    deliveringThread_.store(std::this_thread::get_id(), std::memory_order_release);
    // Clears the thread ID on every way out, including an exception from the receiver. It is
    // declared after `pass` and so destroyed before it: the ID is cleared while the delivery lock
    // is still held and cannot wipe out that of a following pass.
    struct PassEnd {
        std::atomic<std::thread::id>& thread;
        ~PassEnd() { thread.store(std::thread::id(), std::memory_order_release); }
    } passEnd{deliveringThread_};
    while (queue_.GetCount() != 0) {
        RCPtr<ReportItem> item;
        queue_.Dequeue(item);
        if (!item)
            continue;
        ParamValuesT<VariantFast> list;
        list.Assign(static_cast<const VariantFast&>(*item));
        DeviceCommunicationReceiver* receiver = GetReceiver();
        // Tested again for each report, because the receiver may have switched receiving off
        // during this pass. The remaining reports are then taken out and dropped: if the first of
        // three switches it off, the other two are lost.
        if (IsReceiveEnabled() && receiver != nullptr)
            receiver->ReceiveParamValues(list);
    }
}

HRESULT LDeviceCommunicationInterfaceT<1>::ReleaseInternalReferences()
{
    // The order matters: first no delivery may reach the receiver, then the interface goes so that
    // the device stops being a source of reports, and only then the worker thread that served
    // them.
    SetReceiveEnabled(false);
    ReleaseInterface();
    if (threader_) {
        // The member is emptied before the threader is released, so a repeated call finds nothing
        // and does not drop the internal reference twice.
        RCPtr<LEventGatedThreader> threader = std::move(threader_);
        threader = nullptr;
        DropInternalReference();
    }
    // Success means that only the releasing caller's reference is left; any further holder gives
    // E_FAIL.
    return GetInternalRefCount() == 0 && GetRefCount() == 1 ? S_OK : E_FAIL;
}

} // namespace HY
