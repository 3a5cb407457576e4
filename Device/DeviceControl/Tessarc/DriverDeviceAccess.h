// The devices as the driver shows them: every ZQ5100 whose control filter is
// published, opened once through the process's device files and kept open
// while its interface is enabled. Driver properties are read and written with
// the control filter's private property sets. Changes made by others (another
// program, the device) and units arriving or leaving are found by looking at
// the devices when the driver tells of a change, or on a beat (a second while
// the driver tells of every unit's changes, else a quarter second), or when
// asked, and told to the listener.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Device/DeviceControl/Tessarc/DeviceAccess.h"
#include "Device/DeviceControl/Tessarc/ProcessDeviceFiles.h"

namespace Tessarc {

class DriverDeviceAccess final : public IDeviceAccess {
public:
    // How the devices are looked at: every quarter second on a thread of its own, or only when
    // Poll is called (a caller that drives the looks itself, as the fuzzer does, and so
    // starts no thread for each instance).
    enum class Looking { Periodically, WhenAsked };
    explicit DriverDeviceAccess(IDeviceFiles& files, Looking looking = Looking::Periodically);
    ~DriverDeviceAccess() override;
    DriverDeviceAccess(const DriverDeviceAccess&) = delete;
    DriverDeviceAccess& operator=(const DriverDeviceAccess&) = delete;

    // The first call starts the periodic look at the devices (Looking::Periodically).
    std::vector<DeviceDescription> Devices() override;
    // None: the driver's units are all on the machine's own bus. Asked without
    // looking at the driver (the engine asks four times a second while it scans).
    std::vector<DeviceDescription> RemoteDevices() override { return {}; }
    bool Read(const std::string& device, DriverProperty property, uint32_t& value) override;
    int32_t Write(const std::string& device, DriverProperty property, uint32_t value) override;
    bool ReadLatencies(const std::string& device, int32_t& input, int32_t& output) override;
    void SetListener(IDeviceAccessListener* listener) override;

    // One look at the devices: units that arrived or left, and properties
    // that changed since they were last seen, are told to the listener.
    void Poll();
    // Stops looking and closes every handle; the next call opens them again.
    void CloseAll();

private:
    struct Unit {
        std::string path;
        void* handle = nullptr;
        DeviceDescription description;
        // The values last seen or written, so that only others' changes are told.
        std::array<uint32_t, kDriverPropertyCount> known{};
        // The driver sets changed_ at every change of the unit.
        bool notifies = false;
    };
    struct Change {
        std::string device;
        DriverProperty property;
        uint32_t value;
    };

    // The control filters published now, opening the new ones and closing
    // those gone; true when the set changed. Called with listenerMutex_ held.
    bool RefreshUnits();
    // Reads what a unit says of itself once; false when it cannot answer yet.
    bool Describe(Unit& unit);
    bool ReadBufferRange(void* handle, DeviceDescription& description);
    bool Get(void* handle, DriverProperty property, uint32_t& value);
    // One property request: the kernel status; `returned` bounds what may be read.
    int32_t Request(void* handle, const GUID& set, uint32_t id, uint32_t flags, void* data, uint32_t size,
                    uint32_t& returned, uint32_t index = kNoIndex);
    Unit* Find(const std::string& device);
    void StartWatcher();
    void StartWatchLoop();
    void StopWatcher();
    void WatchLoop(uint64_t generation);
    bool EveryUnitNotifies();

    static constexpr uint32_t kNoIndex = ~0u;

    IDeviceFiles& files_;
    const Looking looking_;
    // Guards units_ and listener_.
    std::mutex mutex_;
    std::vector<Unit> units_;
    IDeviceAccessListener* listener_ = nullptr;
    // Held while the unit set is refreshed and the listener is told, so that
    // every change is told once and SetListener(null) returns only once no
    // call is running. Taken before mutex_, never inside it.
    std::recursive_mutex listenerMutex_;
    // Looks at the devices ended so far (RefreshUnits), so that a call that waited for a look
    // takes its result.
    std::atomic<uint64_t> looks_{0};

    // Set by the driver at every change of a unit, and to stop the watcher;
    // null when the process has no events.
    void* const changed_;
    std::mutex watchMutex_;
    std::condition_variable watchChanged_;
    // Watchers being stopped and joined: none starts meanwhile, one asked for
    // starts when the last of them ended.
    int stopping_ = 0;
    bool startWanted_ = false;
    // Each watcher has a generation; stopping ends those up to stoppedGeneration_.
    uint64_t watchGeneration_ = 0;
    uint64_t stoppedGeneration_ = 0;
    std::thread watcher_;
    bool watcherMissingSaid_ = false; // that none could be started was said (under watchMutex_)
};

} // namespace Tessarc
