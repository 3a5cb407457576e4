// The root of the parameter-module tree: the one place where parameter values
// meet the cache and the device. It receives the values the device reports,
// keeps the cache current and hands every changed value to the engine; the
// engine's writes go to the cache first and then to the device.
#pragma once

#include "Device/DeviceControl/GeneratedCode/Engine/Inc/Device.h"
#include "Device/DeviceControl/GeneratedCode/Engine/Inc/DeviceCommunication.h"
#include "Device/DeviceControl/GeneratedCode/Engine/Inc/ParamCache.h"
#include "Device/ZIRurivarov/Utilities/Storage/Array.h"

namespace HY {

using ParamValueList = Array<ParamValueT<VariantFast>>;
// Called with the engine, the changed values and a reason (0 a value changed
// or arrived uncached, 2 an excluded parameter).
using RootModuleNotifyCallback = void (*)(void* userData, const ParamValueList& values, int32_t reason);

// Lower-bound search of `key` in records sorted by unsigned ID, then by the
// descriptor values' order: the index of an equal record, or the bitwise
// complement of the position where it would be inserted.
int32_t FindSortedDescriptor(const ParamDescriptor& key, const ParamDescriptor* records, uint32_t count);

class IRootModule : public LParameterizedModule {
public:
    void SetFirstParamID(LParameterizedModule* parent, int32_t first, int32_t flags) override;
    RCPtr<LParameterizedModule> FindParamModule(int32_t id) override;
    void BroadcastHookA() override;
    void BroadcastHookB() override;
    virtual void NotifyParamValue(const ParamDescriptor& descriptor, const VariantFast& value, int32_t reason) = 0;
    // No module owns a reserved ID.
    virtual RCPtr<LParameterizedModule> FindReservedParamModule(const ParamDescriptor&) { return nullptr; }
    virtual int32_t ChangeParamValue(const ParamDescriptor& descriptor, const VariantFast& value) = 0;
    virtual int32_t ReadParamValue(const ParamDescriptor& descriptor, VariantFast& out) = 0;
    virtual RCPtr<IDevice> GetDevice() = 0;

protected:
    IRootModule() : LParameterizedModule(0) {}
};

class LRootModule : public IRootModule, public DeviceCommunicationReceiver {
public:
    static RCPtr<LRootModule> Create(bool offline);
    ~LRootModule() override;
    // The communication object's receiver link counts as an internal
    // reference: when the last outside holder lets go, values stop arriving
    // (a delivery in progress is waited for) while the module is still whole,
    // so that no delivery ever takes a hold on a module being destroyed.
    HRESULT ReleaseInternalReferences() override;

    int32_t SetParamValue(const ParamDescriptor& descriptor, const VariantFast& value, bool local) override;
    int32_t GetParamValue(VariantFast& out, const ParamDescriptor& descriptor) override;
    int32_t UpdateCachedValue(const ParamDescriptor& descriptor, const VariantFast& value) override;
    int32_t GetCachedValue(VariantFast& out, const ParamDescriptor& descriptor) override;
    int32_t SendToDevice(const ParamDescriptor& descriptor, const VariantFast& value) override;
    void NotifyParamValue(const ParamDescriptor& descriptor, const VariantFast& value, int32_t reason) override;
    int32_t ChangeParamValue(const ParamDescriptor& descriptor, const VariantFast& value) override;
    int32_t ReadParamValue(const ParamDescriptor& descriptor, VariantFast& out) override;
    RCPtr<IDevice> GetDevice() override { return RCPtr<IDevice>(device_.Get()); }

    int32_t Initialize(RootModuleNotifyCallback callback, void* userData, const RCPtr<LParamCache>& cache,
                       const RCPtr<LDeviceCommunication>& communication, int32_t firstParamID);
    int32_t Connect(const VariantBase& device);
    int32_t StopReceiving();
    RCPtr<LParamCache> GetParamCache() const { return cache_; }
    RCPtr<LDeviceCommunication> GetDeviceCommunication() const { return communication_; }
    void NotifyParamValues(const ParamValueList& values, int32_t reason);
    virtual bool TestParam(int32_t) { return false; }
    virtual bool IsParamExcluded(int32_t) { return false; }
    void CreateDevice() { device_ = LDevice::Create(); }
    bool IsOffline() const { return offline_.load(); }

    // Values the device reports, on the communication thread.
    void ReceiveParamValues(const ParamValuesT<VariantFast>& values) override;

private:
    explicit LRootModule(bool offline) : offline_(offline) {}
    // The cache key of a parameter: its index in the block and its descriptor value.
    ParamDescriptorEx CacheKey(const ParamDescriptor& descriptor) const;
    RCPtr<LParameterizedModule> OwningModule(int32_t id);
    // Asks the connected device for every value of the block.
    void RequestDeviceValues();

    // The value guard: a re-entrant lock over cache updates and the notify
    // list, with the debug check of its order against the communication lock.
    class GuardLock {
    public:
        explicit GuardLock(LRootModule& owner);
        ~GuardLock();
        GuardLock(const GuardLock&) = delete;
        GuardLock& operator=(const GuardLock&) = delete;

    private:
        LRootModule& owner_;
    };

    // Set by the constructor and by Connect (engine thread), read by writes.
    std::atomic<bool> offline_;
    // The device was reported gone (communication thread): when it is back, what it holds may
    // differ from everything shown before.
    std::atomic<bool> deviceLost_{false};
    RCPtr<LDevice> device_;
    RootModuleNotifyCallback callback_ = nullptr;
    void* userData_ = nullptr;
    RCPtr<LDeviceCommunication> communication_;
    RCPtr<LParamCache> cache_;
    bool receiverLinked_ = false; // owner: the holder that initialises and the last releaser
    Mutex valueGuard_;
    ParamValueList notifyList_; // under the value guard
};

} // namespace HY
