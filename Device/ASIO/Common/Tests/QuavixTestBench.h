// The world an ASIO driver test runs in: the kernel driver hosted in this
// process on a simulated ZQ5100 (in real time), a registry of its own in
// memory with the driver family's values, and libTessarc.so with units that a
// test plugs in and registers under the family key, each pointing at a
// control-filter path of the test's choice.
#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "Device/DeviceControl/Tessarc/TessarcTestControl.h"
#include "Platform/Asio/Asio.h"
#include "Platform/Base/BaseTypes.h"
#include "Platform/UsbSim/Zq5100Descriptors.h"

namespace Quavix::Testing {

// How a unit's instance appears under the family key.
enum class Entry { Path, KeyWithoutPath, NoKey };

class QuavixTestBench {
public:
    // `libraryName`: the family's "DeviceInterfaceLib" value; `variant`: the
    // simulated device's descriptor set.
    explicit QuavixTestBench(const std::string& libraryName = "Tessarc.dll",
                             UsbSim::Zq5100Variant variant = UsbSim::Zq5100Variant::Product);
    ~QuavixTestBench();

    // The published control filter of the simulated device ("\\?\...").
    std::string ControlFilterPath() const { return controlFilterPath_; }
    Tessarc::ITestControl& Units() { return *control_; }

    // Plugs a unit with this serial number into the library and writes its
    // instance entry; `path` defaults to the control filter.
    void AddUnit(const std::string& serial, Entry entry = Entry::Path, const std::string& path = "");
    void UnplugUnit(const std::string& serial);

    // Stops the simulated device in the kernel driver, as a device that
    // stops answering; Restart brings it back.
    void StopDevice();
    void RestartDevice();

    // The family's folder as the registry holds it (Windows separators).
    static std::string SoftwarePath();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
    Tessarc::ITestControl* control_ = nullptr;
    void* tessarc_ = nullptr;
    std::string controlFilterPath_;
    std::vector<std::string> units_;
};

// A host's callbacks that count what the driver tells the host.
struct HostCallbacks {
    static void BufferSwitch(int32_t index, int32_t directProcess);
    static void SampleRateDidChange(double rate);
    static int32_t AsioMessage(int32_t selector, int32_t value, void* message, double* opt);
    static void Reset();
    // Called on the driver's and the library's threads.
    static inline std::atomic<int> resetRequests{0};
    static inline std::atomic<int> bufferSwitches{0};
    static inline std::atomic<double> lastRate{0};
};

// A host that holds the only reference to a driver object and lets go of it
// from inside one of the driver's calls to it: a reset request (what a host
// may do to reset: release the driver and make a new one), or a buffer switch;
// or from its own thread when the test says so. It records whether the driver
// outlived a release in a call until the call returned, and when the calling
// thread has ended.
class ReleasingHost {
public:
    enum class ReleaseOn { ResetRequest, BufferSwitch, BufferSwitchTimeInfo, OwnThread };

    // Takes over one reference to `driver` (an IASIO).
    ReleasingHost(IASIO* driver, ReleaseOn when);
    ~ReleasingHost();

    IASIO* Driver() const { return driver_.load(); }
    ASIOCallbacks* Callbacks() { return &callbacks_; }

    // Waits until the host has let go and the driver object is destroyed;
    // false when that did not happen in time (a hang guard, not a timing).
    bool WaitUntilDriverIsGone();
    // Waits until the thread that called the host when it let go has ended.
    bool WaitForCallingThreadEnd();
    // The driver was still alive when the host's Release in a call returned.
    bool DriverOutlivedTheRelease() const { return outlived_.load(); }
    // Lets go from the calling thread, which is not one the driver called.
    void LetGoNow() { LetGo(false); }
    int BufferSwitches() const { return switches_.load(); }

private:
    static void OnBufferSwitch(int32_t index, int32_t directProcess);
    static ASIOTime* OnBufferSwitchTimeInfo(ASIOTime* time, int32_t index, int32_t directProcess);
    static int32_t OnMessage(int32_t selector, int32_t value, void* message, double* opt);
    void LetGo(bool inCall);

    static inline std::atomic<ReleasingHost*> current_{nullptr};
    ReleaseOn when_;
    std::atomic<IASIO*> driver_;
    int32_t liveBefore_;
    std::atomic<bool> outlived_{false};
    std::atomic<int> switches_{0};
    // Shared with the calling thread, which may end after this host.
    std::shared_ptr<std::promise<void>> threadEnded_ = std::make_shared<std::promise<void>>();
    std::future<void> threadEndedFuture_ = threadEnded_->get_future();
    ASIOCallbacks callbacks_{};
};

} // namespace Quavix::Testing
