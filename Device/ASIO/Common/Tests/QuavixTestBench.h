// The world an ASIO driver test runs in: the kernel driver hosted in this
// process on a simulated ZQ5100 (in real time), a registry of its own in
// memory with the driver family's values, and libTessarc.so with units that a
// test plugs in and registers under the family key, each pointing at a
// control-filter path of the test's choice.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Base/BaseTypes.h"
#include "Platform/Tessarc/TessarcTestControl.h"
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

} // namespace Quavix::Testing
