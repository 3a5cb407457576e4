// The device-control library's state for the whole process: the connections
// with their callbacks, the values held per device, and the report thread that
// calls the callbacks. The exported AADI_ functions are thin wrappers around
// it; its test hooks are the ITestControl behind "TessarcTestControl".
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Device/DeviceControl/Tessarc/DriverDeviceAccess.h"
#include "Device/DeviceControl/Tessarc/SimulatedDeviceAccess.h"
#include "Device/DeviceControl/Tessarc/TessarcClientForm.h"
#include "Device/DeviceControl/Tessarc/TessarcParameters.h"
#include "Device/DeviceControl/Tessarc/TessarcTestControl.h"
#include "Device/ZIRurivarov/Utilities/Storage/VariantBase.h"
#include "Platform/Base/Guid.h"

namespace Tessarc {

struct ParamDescriptor {
    int32_t id;
    HY::VariantBase descriptor;
};

class TessarcLibrary final : private IDeviceAccessListener, public ITestControl {
public:
    static TessarcLibrary& Instance();

    TessarcLibrary();
    ~TessarcLibrary();

    // --- the entry points, on the callers' objects ---------------------------------
    int32_t FindDevices(const GUID* filter, uint32_t filterCount, HY::IVariant* devices, bool remote);
    int32_t Connect(const HY::VariantBase* device, RawNotificationCallback callback, void* context);
    int32_t Disconnect(const HY::VariantBase* device);
    int32_t IsConnected(const HY::VariantBase* device);
    int32_t RequestRanges(const HY::VariantBase* device, const HY::VariantBase* ranges);
    int32_t RequestValues(const HY::VariantBase* device, const HY::VariantBase* descriptors);
    int32_t GetRanges(const HY::VariantBase* device, const HY::VariantBase* ranges, HY::VariantBase* values);
    int32_t GetValues(const HY::VariantBase* device, const HY::VariantBase* descriptors, HY::VariantBase* values);
    int32_t GetValue(const HY::VariantBase* device, const ParamDescriptor* descriptor, HY::IVariant* value);
    int32_t SetValue(const HY::VariantBase* device, const ParamDescriptor* descriptor, const HY::IVariant* value);
    int32_t SetValues(const HY::VariantBase* device, const HY::VariantBase* values);
    int32_t GetDeviceInfo(const HY::VariantBase* device, uint8_t* info);
    int32_t GetLocalAddresses(int32_t* count, int32_t* first);
    int32_t NetworkDeviceCount();
    void ReleaseAll();

    // --- ITestControl ----------------------------------------------------------------
    void PlugDevice(const char* serial, bool remote) override;
    void UnplugDevice(const char* serial, bool remote) override;
    int32_t ChangeDeviceProperty(const char* serial, bool remote, uint32_t property, uint32_t value) override;
    void HoldReports(bool hold) override;
    void DropReports(bool drop) override;
    int32_t InjectReport(const char* serial, bool remote, const uint8_t* payload, uint32_t size) override;
    void SetLocalAddresses(const uint32_t* addresses, uint32_t count) override;
    void WaitUntilDelivered() override;
    uint32_t ReportsDelivered() const override { return delivered_.load(); }
    uint32_t ReleaseAllCalls() const override { return releaseAllCalls_.load(); }
    void CheckDevices() override;

private:
    struct Connection {
        uint64_t serial;
        std::string device;
        RawNotificationCallback callback;
        void* context;
        ClientForm form;
        std::vector<uint8_t> deviceRecord;
    };
    struct Report {
        std::string device;
        std::vector<uint8_t> list;
        // One connection (its serial), or 0 for every connection of the device.
        uint64_t target = 0;
    };

    // IDeviceAccessListener
    void DevicesChanged() override;
    void PropertyChanged(const std::string& device, DriverProperty property, uint32_t value) override;

    // The description of a present device named by a caller's value; kOk, or
    // kInvalidArgument / kNotConnected.
    int32_t Resolve(const HY::VariantBase* device, DeviceDescription& description);
    // The parameter ids of a caller's range list or descriptor list (with
    // their descriptor values); kMalformedRecord for a list not of that shape.
    static int32_t ReadRanges(const HY::VariantBase* ranges, std::vector<ParamDescriptor>& ids);
    static int32_t ReadDescriptors(const HY::VariantBase* descriptors, std::vector<ParamDescriptor>& ids);
    using ListReader = int32_t (*)(const HY::VariantBase* list, std::vector<ParamDescriptor>& ids);
    // Requests (reports later) or reads now the parameters a list names.
    int32_t RequestList(const HY::VariantBase* device, const HY::VariantBase* list, ListReader read);
    int32_t GetList(const HY::VariantBase* device, const HY::VariantBase* list, ListReader read,
                    HY::VariantBase* values);
    // A parameter-values list of the ids this library knows (others skipped).
    HY::VariantBase ValuesList(const DeviceDescription& device, const std::vector<ParamDescriptor>& ids);
    // Queues a report of these parameters (or of the list) to every connection of the device.
    void QueueValues(const DeviceDescription& device, const std::vector<ParamDescriptor>& ids);
    void QueueList(const std::string& device, const HY::VariantBase& list);
    void QueueRecord(const std::string& device, std::vector<uint8_t> record);
    void StartReportThread();
    void ReportThread(uint64_t generation);
    void StopReportThread();

    // The driver's units when the process offers its device files (it hosts
    // the driver), else the units tests plug in.
    SimulatedDeviceAccess simulation_;
    std::unique_ptr<DriverDeviceAccess> driver_;
    IDeviceAccess& access_;

    // Guards everything below but the counters.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Connection> connections_;
    uint64_t nextConnection_ = 1;
    std::map<std::string, HeldValues> held_;
    std::map<std::string, bool> present_;
    std::vector<uint32_t> localAddresses_;
    std::deque<Report> reports_;
    bool hold_ = false;
    bool drop_ = false;
    // Reports taken from the queue and not yet delivered.
    uint32_t delivering_ = 0;
    // Each report thread has a generation; stopping ends those up to stoppedGeneration_.
    uint64_t generation_ = 0;
    uint64_t stoppedGeneration_ = 0;
    std::thread thread_;
    bool reportThreadMissingSaid_ = false; // that none could be started was said

    // Held by the report thread while it calls a callback, so that a
    // disconnect returns only after a call to that connection has ended.
    std::mutex deliveryMutex_;
    std::atomic<uint32_t> delivered_{0};
    std::atomic<uint32_t> releaseAllCalls_{0};
};

} // namespace Tessarc
