// The panel's device-control engine: owns the communication layer, the root
// module and the parameter cache, chooses and connects the device, watches
// the connection and the network devices on a worker thread of its own, and
// reports everything as notifications posted to the application's center.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "Device/DeviceControl/GeneratedCode/Engine/Inc/RootModule.h"
#include "Device/ZIRurivarov/Notification/NotificationCenter.h"
#include "Device/ZIRurivarov/Notification/NotificationClient.h"
#include "Device/ZIRurivarov/Notification/NotificationHandler.h"
#include "Device/ZIRurivarov/System/RetriggerableThreader.h"
#include "Device/ZIRurivarov/Utilities/Storage/Pair.h"

namespace HY {

inline constexpr const char16_t* kParamModuleChangeRequest = u"NID_PARAM_MODULE_CHANGE_REQ";
inline constexpr const char16_t* kParamModuleStateChange = u"NID_PARAM_MODULE_STATE_CHANGE";
inline constexpr const char16_t* kDeviceConnectionStateChange = u"NID_DEVICE_CONNECTION_STATE_CHANGE";
inline constexpr const char16_t* kRemoteDeviceListChange = u"NID_REMOTE_DEVICE_LIST_CHANGE";

class LRootModuleEngine : public LNotificationClient, public LThreadWorker {
public:
    enum DeviceConnectionState : int32_t { Disconnected = 0, Connecting = 1, Reconnecting = 2, Connected = 3 };
    using ParamChangeRequest = LPair<ParamDescriptor, VariantFast, &ParamDescriptorToString>;

    // The polling loop's periods.
    static constexpr uint32_t kRoundPauseMs = 1500;
    static constexpr uint32_t kRemoteScanTimeoutMs = 1500;
    static constexpr uint32_t kQuickScansPerFullScan = 8;
    static constexpr uint32_t kConnectionCheckTimeoutMs = 500;
    static constexpr uint32_t kStopWaitMs = 10000;

    // `center` is the application's notification center: everything the
    // engine reports is posted to it, and change requests come from it.
    explicit LRootModuleEngine(const RCPtr<LNotificationCenter>& center);
    ~LRootModuleEngine() override;

    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT UnregisterForNotification(const NotificationDistributorRCPtr& distributor, const char16_t* text) override;
    virtual HRESULT Initialize(int32_t firstParamID);
    virtual void EmptyHook() {}
    virtual bool AlwaysTrue() { return true; }
    virtual int32_t SetParamValue(const ParamDescriptor& descriptor, const VariantFast& value);
    virtual int32_t GetParamValue(const ParamDescriptor& descriptor, VariantFast& value);
    virtual int32_t PostParamValues(const VariantFast& descriptors);
    virtual int32_t GetParamValues(const ParamRange& range, ParamValueList& values, int32_t start);
    virtual int32_t RequestParamValue(const ParamDescriptor& descriptor);
    virtual void SetRequestInterval(uint32_t ms) { requestIntervalMs_ = ms; }
    virtual uint32_t GetRequestInterval() const { return requestIntervalMs_; }
    virtual int32_t FindDevices(IArray<VariantBase>& devices);
    virtual int32_t GetRemoteDevices(IArray<VariantBase>& devices);
    virtual int32_t SetIdList(const IArray<uint32_t>& ids);
    virtual int32_t SelectDevice(const VariantBase& device, bool keepTrying);
    virtual int32_t DisconnectDevice();
    virtual void GetSelectedDevice(VariantBase& device);
    virtual DeviceConnectionState GetConnectionState();
    virtual int32_t GetDeviceInfo(const VariantBase& device, uint8_t* info);
    virtual int32_t EnableRemoteDiscovery(bool on);
    virtual void EnableReconnect(bool on);
    // While no device is selected, the worker looks for devices every round and connects the
    // first one found (retried as SelectDevice with keepTrying retries): a program started before
    // its unit can be reached (the driver service not answering yet) shows the unit once it can.
    // A choice of the caller (SelectDevice, DisconnectDevice) ends the wait.
    virtual void AwaitFirstDevice();
    // Whether the worker still looks for the first device (each look may wait as long as the
    // library waits for the driver: a caller on a window's thread leaves the looking to it).
    bool IsAwaitingFirstDevice() const { return awaitingFirstDevice_.load(); }
    virtual bool TestParam(int32_t id) { return root_ ? root_->TestParam(id) : false; }
    virtual bool IsParamExcluded(int32_t id) { return root_ ? root_->IsParamExcluded(id) : false; }
    virtual int32_t PostAllParamValues();
    virtual RCPtr<LParamCache> CreateParamCache() { return RCPtr<LParamCache>(new LParamCache()); }
    virtual RCPtr<LRootModule> CreateRootModule(bool libraryUnavailable) { return LRootModule::Create(libraryUnavailable); }
    virtual RCPtr<LDeviceCommunication> CreateDeviceCommunication() { return LDeviceCommunication::Create(); }
    virtual void PostParamModuleStateChange(const ParamValueList& values);
    virtual bool IsPolledDevice(const VariantBase& device);
    virtual bool IsCurrentDevicePolled();
    virtual void UpdateConnectionState();
    virtual HRESULT StartWorker();
    virtual void StopWorkerIfIdle();
    virtual bool StopWorker();

    // The polling loop, on the engine's worker thread.
    HRESULT DoWork(RCPtr<LRefCountedObject>& parameter) override;
    HRESULT ReleaseInternalReferences() override;

    int32_t GetFirstParamID() const { return root_ ? root_->GetFirstParamID() : 0; }
    bool IsWorkerRunning() const { return run_->running.load(); }
    RCPtr<LDeviceCommunication> GetDeviceCommunication() const { return communication_; }

private:
    NHRESULT OnChangeRequest(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    static void OnRootModuleValues(void* engine, const ParamValueList& values, int32_t reason);
    void Post(const char16_t* identifier, const ConstRCPtr<LRefCountedObject>& parameter);
    void SetStateAndPost(DeviceConnectionState state); // engine lock held
    // Sets or withdraws the stop request of the run; a stop also ends the library scan's pauses.
    void SetStopRequested(bool stop);
    // Sleeps on the project clock; a stop request ends the sleep early.
    void PauseUnlessStopped(uint32_t ms);
    // Rounds of the polling loop until a stop is requested.
    void RunRounds(uint32_t& round, bool& fullScanWanted);
    void ScanRemoteDevicesOnce(uint32_t& round, bool& fullScanWanted);
    void ReplaceRemoteDevices(const Array<VariantBase>& devices);
    // One look for the first device while it is awaited (AwaitFirstDevice).
    void LookForFirstDevice();

    RCPtr<LNotificationCenter> center_;
    RCPtr<LNotificationHandler<LRootModuleEngine>> handlers_;
    std::atomic<bool> initialised_{false};
    bool libraryUnavailable_ = false;
    // Flags that the UI thread and the worker both read and write.
    std::atomic<bool> stopRequested_{true};
    std::atomic<bool> retryPending_{false};
    std::atomic<bool> reconnectEnabled_{false};
    std::atomic<bool> remoteDiscoveryEnabled_{false};
    bool remoteDiscoveryStarted_ = false;
    std::atomic<bool> selecting_{false};
    std::atomic<bool> awaitingFirstDevice_{false};
    HRESULT remoteDiscoveryResult_ = 0;
    DeviceConnectionState connectionState_ = Disconnected;
    Array<VariantBase> remoteDevices_;
    VariantBase selectedDevice_;
    // Whether the selected device was polled when it was selected: a lost
    // device may no longer answer for its information, and must still be
    // watched so that its loss and return are noticed.
    bool selectedPolled_ = false;
    RetriggerableThreader threader_;
    VariantBase rememberedDevice_;
    Mutex engineLock_;
    // Serialises whole connection-state updates (the library's answer and
    // the state it leads to), so that a slow answer never overwrites a newer
    // one; taken before the engine lock, which it leaves free meanwhile.
    std::mutex updateMutex_;
    // Used by the one thread that requests values (the UI thread).
    Array<ParamDescriptor> pendingRequests_;
    uint32_t requestIntervalMs_ = 67;
    uint32_t lastRequestMs_ = 0;
    Array<uint32_t> idList_;
    RCPtr<LDeviceCommunication> communication_;
    RCPtr<LParamCache> cache_;
    RCPtr<LRootModule> root_;

    // What the threader runs: the loop, holding the engine and its run state.
    class Loop;
    // The loop's run state, shared by the engine and the loop: `running` is set
    // by StartWorker and cleared by the loop only after it has given its
    // reference to the engine back, so that a release that waited for the loop
    // holds the engine's last reference; `ending` is set when the loop has
    // decided to end. The condition wakes the loop's pauses and StopWorker.
    struct RunState {
        std::mutex mutex;
        std::condition_variable changed;
        std::atomic<bool> running{false};
        bool ending = false; // guarded by mutex
    };
    const std::shared_ptr<RunState> run_ = std::make_shared<RunState>();
};

} // namespace HY
