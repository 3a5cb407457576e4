// The engine's only way to the device: owns the bound device-control library,
// remembers the connected device, answers a few pseudo parameters itself and
// routes the values the library reports, through a queue and a thread of its
// own, to one receiver (the root module).
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <thread>

#include "Device/DeviceControl/Binding/TessarcInterface.h"
#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/System/EventGatedThreader.h"
#include "Device/ZIRurivarov/Utilities/Storage/Array.h"
#include "Device/ZIRurivarov/Utilities/Storage/ParamValue.h"
#include "Device/ZIRurivarov/Utilities/Storage/RCPtrQueue.h"
#include "Device/ZIRurivarov/Utilities/Storage/Synchronization.h"
#include "Device/ZIRurivarov/Utilities/Storage/Wrapper.h"

namespace HY {

// The pseudo parameters: negative IDs that belong to no module.
namespace PseudoParam {
inline constexpr int32_t kReady = -2;
inline constexpr int32_t kConnectKey = -3;
inline constexpr int32_t kLoopBack = -4;
inline constexpr int32_t kConnectState = -8;
inline constexpr int32_t kMakerName = -9;
inline constexpr int32_t kProductName = -10;
inline constexpr int32_t kProtocol = -11;
} // namespace PseudoParam

// Whether two device lists hold equal devices in the same order.
bool SameDeviceLists(const IArray<VariantBase>& a, const IArray<VariantBase>& b);

// What the communication layer hands reported values to.
class DeviceCommunicationReceiver {
public:
    virtual void ReceiveParamValues(const ParamValuesT<VariantFast>& values) = 0;
    virtual HRESULT ReceiveOther(void*, void*, void*) { return E_FAIL; }

protected:
    ~DeviceCommunicationReceiver() = default;
};

class LDeviceCommunicationBase : public virtual LRefCountedObject {
public:
    LDeviceCommunicationBase();
    ~LDeviceCommunicationBase() override;

    virtual int32_t GetInterfaceKind() const = 0;
    void SetReceiver(DeviceCommunicationReceiver* receiver) { receiver_.store(receiver, std::memory_order_release); }
    DeviceCommunicationReceiver* GetReceiver() const { return receiver_.load(std::memory_order_acquire); }
    virtual HRESULT LoadLibraryInterface() { return E_FAIL; }
    virtual bool IsReady() { return true; }
    // Hands the value straight back to the receiver as a report of the
    // loop-back pseudo parameter; false without receiver.
    bool LoopBackValue(int64_t value);
    // Returns once any thread inside the communication lock has left it.
    void Synchronize();
    virtual void SetReceiveEnabled(bool enabled);
    bool IsReceiveEnabled() const { return receiveEnabled_.load(std::memory_order_acquire); }

    int32_t FindDevices(const IArray<GUID>* filter, IArray<VariantBase>& devices);
    // Asks the library every 250 ms until the list differs from `devices`
    // (0, `devices` holds the new list) or the time-out has passed (1); an
    // interruption ends the pauses at once, as a time-out.
    int32_t FindRemoteDevices(const IArray<GUID>* filter, IArray<VariantBase>& devices, uint32_t timeoutMs, int32_t b,
                              int32_t c, int32_t d, int32_t e, int32_t f);
    // While interrupted, FindRemoteDevices asks the library once and never pauses: the engine's
    // stop request never waits for a scan to run out.
    void SetRemoteScanInterrupted(bool interrupted);
    int32_t ScanRemoteDevices(const IArray<GUID>* filter, IArray<VariantBase>& devices, int32_t a, int32_t b);
    // Zeroes both integers, then asks the library for the number of local
    // addresses (`count`) and the first of them (`first`).
    int32_t GetLocalIPAddresses(int32_t a, int32_t b, int32_t* count, int32_t* first);
    int32_t GetLocalNetworkDeviceInfo(int32_t a, int32_t b, int32_t c);
    int32_t GetLocalNetworkDevices(const IArray<GUID>* filter, IArray<VariantBase>& devices);
    virtual int32_t ConnectDevice(const VariantBase& device) { (void)device; return -1; }
    int32_t RequestParamRanges(const IArray<ParamRange>& ranges);
    int32_t RequestParamValue(const ParamDescriptorT<VariantFast>& descriptor);
    int32_t RequestParamValues(const ParamDescriptorsT<VariantFast>& descriptors);
    // Read the listed parameters of the connected device now: `values` becomes
    // the library's answer (empty when it gave none); the library's result.
    int32_t GetParamRanges(const IArray<ParamRange>& ranges, ParamValuesT<VariantFast>& values);
    int32_t GetParamValues(const ParamDescriptorsT<VariantFast>& descriptors, ParamValuesT<VariantFast>& values);
    int32_t GetParamValue(const ParamDescriptorT<VariantFast>& descriptor, IVariant& value);
    int32_t SetParamValue(const ParamDescriptorT<VariantFast>& descriptor, const IVariant& value);
    int32_t SetParamValues(const ParamValuesT<VariantFast>& values);
    bool IsDeviceConnected(int32_t flag, int32_t timeoutMs);
    int32_t GetConnectedDevice(VariantBase& device);
    int32_t DisconnectDevice();
    int32_t GetDeviceInfo(const VariantBase& device, uint8_t* block);
    int32_t GetPseudoParamValue(IVariant& value);
    int32_t SetPseudoParamValue(const IVariant& value);
    int32_t GetDeviceIndex(int32_t* index);

    bool HasInterface() const { return interface_ != nullptr; }
    // Why the device-control library did not load, in the loader's words; empty when it did.
    std::string GetLibraryProblem() const
    {
        if (!interface_)
            return "the device-control library has no binding";
        return interface_->IsLoaded() ? std::string() : interface_->GetLoadProblem();
    }
    // Puts a bound library in place (the locator's or a test's own).
    void AttachInterface(std::unique_ptr<TessarcInterface> binding) { interface_ = std::move(binding); }

protected:
    VariantBase CopyConnectedDevice();
    void StoreConnectedDevice(const VariantBase& device);
    TessarcInterface* Interface() const { return interface_.get(); }
    // Disconnects and frees the library; shutdown and destruction share it.
    void ReleaseInterface();

private:
    int32_t FindDevicesWith(TessarcEntryPoint::FindDevices, const IArray<GUID>* filter, IArray<VariantBase>& devices,
                            bool local);
    void LockCommunication();
    void UnlockCommunication();

    Mutex communicationLock_; // guards connectedDevice_ only
    std::mutex scanPauseLock_;
    std::condition_variable scanPauseChanged_;
    bool scanInterrupted_ = false; // guarded by scanPauseLock_
    std::unique_ptr<TessarcInterface> interface_;
    VariantBase connectedDevice_;
    // Written by the root module's thread, read by the communication thread.
    std::atomic<bool> receiveEnabled_{false};
    std::atomic<DeviceCommunicationReceiver*> receiver_{nullptr};
};

template <int Kind>
class LDeviceCommunicationInterfaceT;

template <>
class LDeviceCommunicationInterfaceT<1> : public LDeviceCommunicationBase {
public:
    using ReportItem = LWrapper<ParamValuesEx, LRefCountedObject>;

    static RCPtr<LDeviceCommunicationInterfaceT<1>> Create();
    ~LDeviceCommunicationInterfaceT() override;

    int32_t GetInterfaceKind() const override { return 1; }
    HRESULT LoadLibraryInterface() override;
    void SetReceiveEnabled(bool enabled) override;
    int32_t ConnectDevice(const VariantBase& device) override;
    HRESULT ReleaseInternalReferences() override;

    // The library's callback: copies and queues the report, wakes the thread.
    static void OnReport(void* context, const VariantBase* device, VariantBase* values);
    // For tests: queued reports and the ring's slots.
    uint32_t GetQueuedCount() const { return queue_.GetCount(); }
    uint32_t GetQueueSlotCount() const { return queue_.GetSlotCount(); }

private:
    class Worker;
    LDeviceCommunicationInterfaceT();
    void StartThread();
    void Deliver();

    FastMutex queueLock_;
    RCPtrQueue<ReportItem, 256, FastMutex> queue_{&queueLock_};
    FastMutex deliveryLock_; // held by the communication thread for a whole pass
    // The thread inside a pass, while it is: a receiver released from inside
    // its own delivery stops receiving without waiting for that pass.
    std::atomic<std::thread::id> deliveringThread_{};
    RCPtr<LEvent> gate_;
    RCPtr<LEventGatedThreader> threader_;
};

using LDeviceCommunication = LDeviceCommunicationInterfaceT<1>;

} // namespace HY
