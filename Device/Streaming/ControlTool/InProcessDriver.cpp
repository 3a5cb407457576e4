/*
 * Runs the driver inside this process against a simulated USB unit. Start writes the registry
 * keys, attaches the unit to the simulated bus, loads the driver through its DriverEntry and plugs
 * the bus's device object in; the destructor undoes the last two steps in reverse.
 */
#include "Device/Streaming/ControlTool/InProcessDriver.h"

#include "Device/Streaming/Driver/DriverEntry.h"
#include "Platform/KS/KsHost.h"
#include "Platform/Registry/KernelRegistry.h"
#include "Platform/Registry/RegistryStore.h"
#include "Platform/Usb/SimulatedHostController.h"
#include "Platform/UsbSim/SimulatedZq5100.h"

namespace {
// Start creates this key and hands the same path to the driver host, so both uses must agree.
constexpr char16_t kDriverKey[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\KavroDJZQ5100";
constexpr char16_t kInstanceId[] = u"USB\\VID_2B7A&PID_8001\\1";
constexpr char16_t kFamilyKey[] =
    u"\\Registry\\Machine\\Software\\Wow6432Node\\Velmora\\Audio\\Drivers\\{8D61740A-65A6-442B-8519-347F21027D95}";
} // namespace

// Members are destroyed in reverse order, so registry, declared first, outlives the bus, the unit
// and the host.
struct InProcessDriver::Parts {
    explicit Parts(bool loopback)
        : device(UsbSim::Zq5100Options{.mode = loopback ? UsbSim::AudioMode::Loopback : UsbSim::AudioMode::Generator,
                                       .midiThru = loopback,
                                       .keepRecords = false})
    {
    }
    Platform::RegistryScope registry;
    Usb::SimulatedHostController bus;
    UsbSim::SimulatedZq5100 device;
    std::unique_ptr<Platform::Ks::DriverHost> host;
    PKSDEVICE plugged = nullptr;
};

InProcessDriver::InProcessDriver(bool loopback) : parts_(std::make_unique<Parts>(loopback)) {}

// Start may have stopped early, so both pointers are tested. The device is unplugged while its
// host still exists.
InProcessDriver::~InProcessDriver()
{
    if (parts_->host && parts_->plugged != nullptr)
        parts_->host->Unplug(parts_->plugged);
    parts_->host.reset();
}

NTSTATUS InProcessDriver::Start()
{
    // The keys an installation leaves: the service key and the family's driver name.
    RtlCreateRegistryKey(RTL_REGISTRY_ABSOLUTE, kDriverKey);
    std::u16string driverName = u"ZQ5100";
    // The size is in bytes and counts the terminator: 6 characters give (6 + 1) * 2 = 14.
    RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kFamilyKey, u"DriverName", REG_SZ, driverName.data(),
                          static_cast<ULONG>((driverName.size() + 1) * 2));
    // A failure here leaves host null, which the destructor allows for.
    if (!parts_->bus.Attach(parts_->device))
        return STATUS_UNSUCCESSFUL;
    parts_->host = std::make_unique<Platform::Ks::DriverHost>(DriverEntry, kDriverKey);
    NTSTATUS status = parts_->host->Load();
    if (!NT_SUCCESS(status))
        return status;
    status = parts_->host->PlugIn(parts_->bus.DeviceObject(), kInstanceId, &parts_->plugged);
    return status;
}
