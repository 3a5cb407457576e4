#include "Device/ASIO/Host/SimulatedRig.h"

#include <dlfcn.h>
#include <new>

#include <optional>
#include <vector>

#include "Device/ASIO/Common/FamilyRegistry.h"
#include "Device/ASIO/Common/QuavixRegistration.h"
#include "Device/DeviceControl/Binding/TessarcInterface.h"
#include "Device/DeviceControl/Tessarc/TessarcTestControl.h"
#include "Device/Streaming/ControlTool/DeviceControlCalls.h"
#include "Device/Streaming/Driver/DriverEntry.h"
#include "Platform/DriverService/Client/ServiceClient.h"
#include "Platform/DriverService/Protocol/ServiceFolder.h"
#include "Platform/KS/KsHost.h"
#include "Platform/Kernel/BugCheck.h"
#include "Platform/Kernel/SystemThreadStart.h"
#include "Platform/Loader/Loader.h"
#include "Platform/Registry/KernelRegistry.h"
#include "Platform/Usb/SimulatedHostController.h"
#include "Platform/UsbSim/SimulatedZq5100.h"
#include "Platform/Win32/Transport/DriverTransport.h"

namespace Quavix::Host {

namespace {
constexpr char16_t kDriverKey[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\KavroDJZQ5100";
constexpr char16_t kInstanceId[] = u"USB\\VID_2B7A&PID_8001\\1";
constexpr char kSerial[] = "1";
} // namespace

struct SimulatedRig::Parts {
    // Made only when the device is this program's: the bus runs a frame
    // timer from the moment it exists, whose real-time wake-ups every
    // millisecond would only hold off the host's buffer switches when the
    // device is the driver service's.
    std::optional<Usb::SimulatedHostController> bus;
    std::optional<UsbSim::SimulatedZq5100> device;
    std::unique_ptr<Platform::Ks::DriverHost> host;
    PKSDEVICE plugged = nullptr;
    void* library = nullptr;
    Tessarc::ITestControl* units = nullptr;
    bool unitPlugged = false;
};

SimulatedRig::SimulatedRig() : parts_(std::make_unique<Parts>()) {}

SimulatedRig::~SimulatedRig()
{
    // The device's removal cannot be left half way: without the memory it needs the program
    // ends, saying so, and not by the end of an exception nobody caught.
    try {
        if (parts_->unitPlugged) {
            parts_->units->UnplugDevice(kSerial, false);
            parts_->units->WaitUntilDelivered();
        }
        if (parts_->host && parts_->plugged != nullptr)
            parts_->host->Unplug(parts_->plugged);
        parts_->host.reset();
    } catch (const std::bad_alloc&) {
        Platform::Kernel::NoMemoryLeft("the simulated device's removal");
    }
    if (parts_->library != nullptr)
        dlclose(parts_->library);
}

bool SimulatedRig::Start(std::string& error)
{
    // With the driver service chosen, the device and its driver are the
    // service's, shared with other programs; only the unit's entries are
    // this program's to make. Whether its device loops back is the
    // service's to say.
    if (Platform::Win32::DriverServiceSelected()) {
        if (const NTSTATUS status = Platform::DriverService::CheckService(); status != STATUS_SUCCESS) {
            error = Platform::DriverService::DescribeServiceFailure(status);
            return false;
        }
        const auto statistics = Platform::DriverService::QueryServiceStatistics();
        loopsBack_ = statistics && statistics->LoopsBack;
    } else {
        // The threads the driver runs on, before it starts: without one it could not finish its work.
        if (std::string why; !Platform::Kernel::StartSystemThreads(why)) {
            error = "the kernel driver could not be started: " + why;
            return false;
        }
        parts_->bus.emplace();
        parts_->device.emplace(UsbSim::Zq5100Options{.mode = UsbSim::AudioMode::Loopback, .keepRecords = false});
        if (!parts_->bus->Attach(*parts_->device)) {
            error = "the simulated ZQ5100 could not be attached";
            return false;
        }
        RtlCreateRegistryKey(RTL_REGISTRY_ABSOLUTE, kDriverKey);
        parts_->host = std::make_unique<Platform::Ks::DriverHost>(DriverEntry, kDriverKey);
        if (!NT_SUCCESS(parts_->host->Load()) ||
            !NT_SUCCESS(parts_->host->PlugIn(parts_->bus->DeviceObject(), kInstanceId, &parts_->plugged))) {
            error = "the kernel driver did not start the simulated ZQ5100";
            return false;
        }
    }
    const std::vector<std::string> paths = ControlCalls::ListDevices();
    if (paths.empty()) {
        error = Platform::Win32::DriverServiceSelected() ? "the driver service publishes no control filter"
                                                         : "the kernel driver published no control filter";
        return false;
    }
    controlFilterPath_ = paths[0];

    // The device-control library the ASIO driver will use lists the unit
    // once it is plugged in through the library's own test control.
    const std::string libraryPath = DeviceInterfaceLibPath();
    if (libraryPath.empty()) {
        error = "the driver family's registry values are missing (run quavix-install)";
        return false;
    }
    parts_->library = dlopen(Platform::SharedObjectPath(libraryPath).c_str(), RTLD_NOW);
    auto entry = parts_->library != nullptr ? reinterpret_cast<Tessarc::TestControlEntryPoint>(
                                                  dlsym(parts_->library, Tessarc::kTestControlEntryPoint))
                                            : nullptr;
    if (entry == nullptr) {
        // What the loader says names the cause (a missing file, no descriptor left).
        const char* why = dlerror();
        error = "the device-control library " + libraryPath + " cannot be loaded" +
                (why != nullptr ? std::string(": ") + why : std::string());
        return false;
    }
    parts_->units = entry();
    parts_->units->PlugDevice(kSerial, false);
    parts_->unitPlugged = true;

    AADI::TessarcInterface library(libraryPath.c_str());
    AADI::VariantBase devices;
    if (library.FindDevices(nullptr, 0, &devices) < 0) {
        error = "the device-control library lists no devices";
        return false;
    }
    for (uint32_t i = 0; i < devices.GetElementCount(); ++i) {
        AADI::VariantBase device;
        devices.GetAt(i, device);
        if (device.GetText() == nullptr || std::string(device.GetText()) != std::string("ZQ5100 ") + kSerial)
            continue;
        uint8_t info[AADI::kTessarcDeviceInfoSize] = {};
        if (library.GetDeviceInfo(&device, info, 0) != 0 ||
            WriteDeviceInstance(info, info + 152, controlFilterPath_) != ERROR_SUCCESS) {
            error = "the unit's instance entry cannot be written";
            return false;
        }
        return true;
    }
    error = "the device-control library does not list the simulated unit";
    return false;
}

void SimulatedRig::Unplug()
{
    if (parts_->unitPlugged) {
        parts_->units->UnplugDevice(kSerial, false);
        parts_->unitPlugged = false;
    }
    if (parts_->host && parts_->plugged != nullptr) {
        parts_->host->Unplug(parts_->plugged);
        parts_->plugged = nullptr;
    }
}

bool SimulatedRig::LoopsBack() const { return loopsBack_; }

std::string SimulatedRig::DriverGone() const
{
    if (!Platform::Win32::DriverServiceSelected())
        return {};
    // Only a service that no longer listens is gone: a program short of
    // descriptors, or one the service turned away, says so instead.
    const NTSTATUS status = Platform::DriverService::CheckService();
    if (status == STATUS_DEVICE_NOT_CONNECTED)
        return "the driver service (zq5100-driverd) is gone: nothing answers at " +
               Platform::DriverService::ServiceSocketPath() + " any more, so the device cannot be reached";
    if (status != STATUS_SUCCESS)
        return Platform::DriverService::DescribeServiceFailure(status);
    // Another one may have started meanwhile: the device files this program
    // opened are gone with the one they were opened on all the same.
    if (Platform::DriverService::ServiceOfOpenedFilesGone())
        return "the driver service (zq5100-driverd) is gone: the one that answers at " +
               Platform::DriverService::ServiceSocketPath() +
               " now started after it, and the device files this program had open on the old one went with it";
    return {};
}

} // namespace Quavix::Host
