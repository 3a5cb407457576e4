/*
 * Joins the device's parameter modules, the value cache and the device communication, and reports
 * values to one callback. Incoming values pass through ReceiveParamValues to the module that owns
 * the id, or to the callback when none does. ChangeParamValue hands a change to the owning module,
 * or only to the cache while offline_ is set. SetParamValue updates the cache and, for a change
 * that is not local, sends it to the device. Initialize has to run before Connect, which uses
 * communication_ and the first parameter id. GuardLock keeps receiving, reading and changing from
 * overlapping.
 */
#include "Device/DeviceControl/GeneratedCode/Engine/Inc/RootModule.h"

#include "Device/DeviceControl/GeneratedCode/Engine/Inc/EngineLockOrder.h"

namespace HY {

// Binary search over records sorted by unsigned id, then key. A miss returns the complement of the
// insertion position, which is negative even for position 0. With ids 2, 5, 9 and equal keys, id 5
// gives 1, while id 6 ends at position 2 and gives -3.
int32_t FindSortedDescriptor(const ParamDescriptor& key, const ParamDescriptor* records, uint32_t count)
{
    const auto less = [](const ParamDescriptor& a, const ParamDescriptor& b) {
        if (a.id != b.id)
            return static_cast<uint32_t>(a.id) < static_cast<uint32_t>(b.id);
        return a.descriptor.IsLess(b.descriptor);
    };
    uint32_t low = 0;
    uint32_t high = count;
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        if (less(records[middle], key))
            low = middle + 1;
        else
            high = middle;
    }
    if (low < count && !less(key, records[low]))
        return static_cast<int32_t>(low);
    return ~static_cast<int32_t>(low);
}

// A root without a device (the panel's mirror when its skin has no device view) links and
// finds nothing below itself.
void IRootModule::SetFirstParamID(LParameterizedModule* parent, int32_t first, int32_t flags)
{
    LParameterizedModule::SetFirstParamID(parent, first, flags);
    if (const RCPtr<IDevice> device = GetDevice())
        device->SetFirstParamID(this, first, 0);
}

RCPtr<LParameterizedModule> IRootModule::FindParamModule(int32_t id)
{
    // The unsigned difference rejects ids on both sides of the range with one comparison: with a
    // first id of 100, id 99 wraps to 4294967295.
    const uint32_t index = static_cast<uint32_t>(id) - static_cast<uint32_t>(GetFirstParamID());
    if (index >= kDeviceParamCount)
        return nullptr;
    const RCPtr<IDevice> device = GetDevice();
    return device ? device->FindParamModule(id) : nullptr;
}

void IRootModule::BroadcastHookA()
{
    if (const RCPtr<IDevice> device = GetDevice())
        device->BroadcastHookA();
}

void IRootModule::BroadcastHookB()
{
    if (const RCPtr<IDevice> device = GetDevice())
        device->BroadcastHookB();
}

LRootModule::GuardLock::GuardLock(LRootModule& owner) : owner_(owner)
{
    // The order hooks enclose the whole time the mutex is held: the first runs before locking, the
    // second after unlocking.
    EngineLockOrder::OnValueGuardLock();
    owner_.valueGuard_.Lock();
}

LRootModule::GuardLock::~GuardLock()
{
    owner_.valueGuard_.Unlock();
    EngineLockOrder::OnValueGuardUnlock();
}

RCPtr<LRootModule> LRootModule::Create(bool offline)
{
    RCPtr<LRootModule> module(new LRootModule(offline));
    // NotifyParamValue writes to element 0 without checking the size, so the list needs its one
    // record before the first notification.
    module->notifyList_.SetCount(1);
    module->CreateDevice();
    return module;
}

LRootModule::~LRootModule()
{
    if (communication_) {
        communication_->SetReceiveEnabled(false);
        communication_->DisconnectDevice();
        // The receiver must not outlive this module.
        if (communication_->GetReceiver() == this)
            communication_->SetReceiver(nullptr);
    }
}

HRESULT LRootModule::ReleaseInternalReferences()
{
    // Gives back the two references Initialize took for the receiver link. They keep the module
    // alive until this runs, so the destructor cannot be relied on to end the link. Clearing the
    // flag first keeps a second call from releasing them again.
    if (receiverLinked_) {
        communication_->SetReceiveEnabled(false);
        if (communication_->GetReceiver() == this)
            communication_->SetReceiver(nullptr);
        receiverLinked_ = false;
        DropInternalReference();
        Release();
    }
    return GetInternalRefCount() == 0 && GetRefCount() == 1 ? S_OK : E_FAIL;
}

ParamDescriptorEx LRootModule::CacheKey(const ParamDescriptor& descriptor) const
{
    // The cache counts from zero: with a first id of 100, parameter 103 is entry 3.
    return ParamDescriptorEx(descriptor.id - GetFirstParamID(), descriptor.descriptor);
}

RCPtr<LParameterizedModule> LRootModule::OwningModule(int32_t id)
{
    if (id >= 0)
        return FindParamModule(id);
    if (IsReservedParamID(id))
        return FindReservedParamModule(ParamDescriptor{id, VariantFast()});
    return nullptr;
}

int32_t LRootModule::Initialize(RootModuleNotifyCallback callback, void* userData, const RCPtr<LParamCache>& cache,
                                const RCPtr<LDeviceCommunication>& communication, int32_t firstParamID)
{
    callback_ = callback;
    userData_ = userData;
    cache_ = cache;
    communication_ = communication;
    SetFirstParamID(nullptr, firstParamID, 0);
    // Needs the cache and first id set above, and a device that supplies a module for every index.
    // Defaults are stored without notification, and before receiving is enabled, so they cannot
    // overwrite a value that has just arrived.
    for (int32_t i = 0; i < kDeviceParamCount; ++i) {
        VariantFast value;
        FindParamModule(firstParamID + i)->GetParamValueDefault(value, firstParamID + i);
        cache_->SetValue(ParamDescriptorEx(i), value, false);
    }
    cache_->IgnoreOneArgument(true);
    if (communication_) {
        communication_->SetReceiver(this);
        // A repeated Initialize must not take the references twice, because
        // ReleaseInternalReferences gives them back once.
        if (!receiverLinked_) {
            AddRef();
            AddInternalReference();
            receiverLinked_ = true;
        }
        communication_->SetReceiveEnabled(true);
    }
    return 0;
}

int32_t LRootModule::Connect(const VariantBase& device)
{
    communication_->DisconnectDevice();
    const int32_t connected = communication_->ConnectDevice(device);
    if (connected < 0) {
        offline_ = true;
        return connected;
    }
    VariantFast protocol;
    // ReadParamValue sends negative ids to communication_ before it looks at offline_, so the
    // protocol can be read while the module still counts as offline. Only a single value equal to
    // 1 is accepted.
    ReadParamValue(ParamDescriptor{PseudoParam::kProtocol, VariantFast()}, protocol);
    if (protocol.IsEmpty() || protocol.IsArray() || protocol.ToInt64() != 1) {
        offline_ = true;
        return E_INVALIDARG;
    }
    offline_ = false;
    deviceLost_ = false;
    RequestDeviceValues();
    VariantFast key;
    ReadParamValue(ParamDescriptor{PseudoParam::kConnectKey, VariantFast()}, key);
    communication_->RequestParamValue(ParamDescriptor{PseudoParam::kConnectState, key});
    return connected;
}

void LRootModule::RequestDeviceValues()
{
    Array<ParamRange> ranges;
    ranges.SetCount(1);
    ranges.GetAt(0) = ParamRange{GetFirstParamID(), kDeviceParamCount};
    communication_->RequestParamRanges(ranges);
}

int32_t LRootModule::StopReceiving()
{
    communication_->SetReceiveEnabled(false);
    return 0;
}

void LRootModule::NotifyParamValue(const ParamDescriptor& descriptor, const VariantFast& value, int32_t reason)
{
    // The same record is reused for each single value, so its content lasts only until the next
    // call.
    ParamValueT<VariantFast>& record = notifyList_.GetAt(0);
    record.id = descriptor.id;
    record.descriptor = descriptor.descriptor;
    record.value = value;
    if (callback_ != nullptr)
        callback_(userData_, notifyList_, reason);
}

void LRootModule::NotifyParamValues(const ParamValueList& values, int32_t reason)
{
    if (callback_ != nullptr)
        callback_(userData_, values, reason);
}

void LRootModule::ReceiveParamValues(const ParamValuesT<VariantFast>& values)
{
    // Held for the whole delivery, released after the guard: the holder that
    // lets go of this module last may be this thread, inside the delivery.
    const RCPtr<LRootModule> self(this);
    GuardLock guard(*this);
    for (uint32_t i = 0; i < values.GetElementCount(); ++i) {
        ParamDescriptor descriptor{-1, VariantFast()};
        VariantFast value;
        const VariantFast item = values.GetAt(i);
        // An item of any other shape keeps id -1 and an empty value, and still goes through the
        // steps below.
        if (item.IsArray() && item.GetElementCount() == 3) {
            value = item.GetAt(0);
            descriptor.id = item.GetAt(1).ToInt32();
            descriptor.descriptor = item.GetAt(2);
        }
        RCPtr<LParameterizedModule> module = OwningModule(descriptor.id);
        if (!module && descriptor.id == PseudoParam::kReady && !value.IsArray()) {
            if (!value.ToBool()) {
                // Remembered until a true value arrives while online. The exchange then clears the
                // flag as it tests it, so one loss leads to one new request, however often true is
                // repeated.
                deviceLost_ = true;
            } else {
                BroadcastHookA();
                // Back after it went: every value is read again, so that nothing shown is what
                // the device held before (or what was chosen while it was gone).
                if (!offline_ && deviceLost_.exchange(false))
                    RequestDeviceValues();
            }
        }
        if (module)
            module->SetParamValueLocal(descriptor, value, true);
        else
            NotifyParamValue(descriptor, value, 0);
    }
}

int32_t LRootModule::SetParamValue(const ParamDescriptor& descriptor, const VariantFast& value, bool local)
{
    // Excluded parameters bypass both cache and device; a local change is only reported, with
    // reason 2.
    if (IsParamExcluded(descriptor.id)) {
        if (local)
            NotifyParamValue(descriptor, value, 2);
        return 0;
    }
    // The cache is updated before sending. A value that is not local is sent even when the cache
    // already held it, since the cached result is returned only for local changes.
    const int32_t cached = UpdateCachedValue(descriptor, value);
    if (local)
        return cached;
    return SendToDevice(descriptor, value);
}

int32_t LRootModule::SendToDevice(const ParamDescriptor& descriptor, const VariantFast& value)
{
    return communication_ ? communication_->SetParamValue(descriptor, value) : -1;
}

int32_t LRootModule::GetParamValue(VariantFast& out, const ParamDescriptor& descriptor)
{
    return GetCachedValue(out, descriptor);
}

int32_t LRootModule::UpdateCachedValue(const ParamDescriptor& descriptor, const VariantFast& value)
{
    const uint32_t index = static_cast<uint32_t>(descriptor.id) - static_cast<uint32_t>(GetFirstParamID());
    if (index >= kDeviceParamCount || !cache_)
        return -1;
    const ParamDescriptorEx key = CacheKey(descriptor);
    VariantFast cached;
    cache_->GetValue(key, cached);
    // Equal values stop here, so neither the cache nor the callback hears of a repeat. Otherwise
    // the cache is written first, and a callback that reads the value back gets the new one.
    if (cached.Equals(value))
        return 1;
    cache_->SetValue(key, value, true);
    NotifyParamValue(descriptor, value, 0);
    return 0;
}

// Returns 0 even for an id outside the device's range or without a cache; out is then left empty.
int32_t LRootModule::GetCachedValue(VariantFast& out, const ParamDescriptor& descriptor)
{
    out.Clear();
    const uint32_t index = static_cast<uint32_t>(descriptor.id) - static_cast<uint32_t>(GetFirstParamID());
    if (index >= kDeviceParamCount || !cache_)
        return 0;
    cache_->GetValue(CacheKey(descriptor), out);
    return 0;
}

int32_t LRootModule::ChangeParamValue(const ParamDescriptor& descriptor, const VariantFast& value)
{
    GuardLock guard(*this);
    if (descriptor.id == PseudoParam::kLoopBack)
        return communication_ && communication_->LoopBackValue(value.ToInt64()) ? 0 : 1;
    // While offline the change goes straight to the cache and callback; no module sees it and
    // nothing is sent.
    if (offline_)
        return UpdateCachedValue(descriptor, value);
    RCPtr<LParameterizedModule> module = OwningModule(descriptor.id);
    if (!module)
        return E_FAIL;
    return module->SetParamValueLocal(descriptor, value, false);
}

int32_t LRootModule::ReadParamValue(const ParamDescriptor& descriptor, VariantFast& out)
{
    GuardLock guard(*this);
    if (descriptor.id < 0)
        return communication_ ? communication_->GetParamValue(descriptor, out) : E_FAIL;
    if (offline_)
        return GetCachedValue(out, descriptor);
    RCPtr<LParameterizedModule> module = OwningModule(descriptor.id);
    if (!module) {
        out.Clear();
        return E_FAIL;
    }
    // The module's own result is dropped, so 0 means that a module was found for the id.
    module->GetParamValueLocal(out, descriptor);
    return 0;
}

} // namespace HY
