// The driver host: plugs the simulated ZQ5100 into the simulated USB bus, in
// real time, reads its descriptors through the driver's USB transport, and
// shows the driver configuration built from them. It grows into the host that
// loads the whole driver as the driver's layers are completed.
#include <cstdio>
#include <cstring>
#include <vector>

#include "Device/Streaming/Configuration/DriverConfig.h"
#include "Device/Streaming/Usb/UsbTransport.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Usb/SimulatedHostController.h"
#include "Platform/UsbSim/SimulatedZq5100.h"

namespace {

// The parts of a device context the transport needs: the bus below and a
// remove lock.
class HostDeviceContext : public UsbTransportOwner {
public:
    explicit HostDeviceContext(PDEVICE_OBJECT lower) : lower_(lower)
    {
        IoInitializeRemoveLock(&removeLock_, PoolTag("Host"), 0, 0);
    }
    PDEVICE_OBJECT GetNextLowerDevice() override { return lower_; }
    PIO_REMOVE_LOCK GetRemoveLock() override { return &removeLock_; }

private:
    PDEVICE_OBJECT lower_;
    IO_REMOVE_LOCK removeLock_;
};

// String descriptors for the configuration's names, read from the device.
std::vector<uint8_t> FetchString(void* context, UCHAR index)
{
    auto* transport = static_cast<UsbTransport*>(context);
    PUSB_STRING_DESCRIPTOR string = transport->ReadStringDescriptor(index);
    if (string == nullptr)
        return {};
    const auto* bytes = reinterpret_cast<const uint8_t*>(string);
    std::vector<uint8_t> copy(bytes, bytes + string->bLength);
    ExFreePoolWithTag(string, PoolTag("HUSB"));
    return copy;
}

int Fail(const char* what, NTSTATUS status)
{
    std::fprintf(stderr, "zq5100-driver-host: %s failed (status 0x%08X)\n", what, static_cast<unsigned>(status));
    return 1;
}

} // namespace

int main()
{
    Usb::SimulatedHostController host;
    UsbSim::SimulatedZq5100 device;
    if (!host.Attach(device)) {
        std::fputs("zq5100-driver-host: the simulated ZQ5100 could not be attached\n", stderr);
        return 1;
    }
    HostDeviceContext context(host.DeviceObject());
    int result = 0;
    {
        UsbTransport transport(&context);
        const NTSTATUS status = transport.ReadDeviceDescriptors();
        if (!NT_SUCCESS(status))
            return Fail("reading the device descriptors", status);

        const auto* deviceBytes = reinterpret_cast<const uint8_t*>(transport.DeviceDescriptor);
        const ULONG index = transport.ConfigIndex;
        const PUSB_CONFIGURATION_DESCRIPTOR configuration = transport.ConfigDescriptors[index];
        if (configuration == nullptr)
            return Fail("reading the configuration descriptor", STATUS_UNSUCCESSFUL);
        const auto* configBytes = reinterpret_cast<const uint8_t*>(configuration);

        std::printf("Plugged in: USB device %04X:%04X, configuration %u of %u\n",
                    transport.DeviceDescriptor->idVendor, transport.DeviceDescriptor->idProduct,
                    static_cast<unsigned>(index + 1), transport.DeviceDescriptor->bNumConfigurations);

        DriverConfig config;
        std::string dump;
        {
            Platform::Kernel::DebugLogCapture capture;
            config.Initialize(std::span(deviceBytes, transport.DeviceDescriptor->bLength),
                              std::span(configBytes, configuration->wTotalLength), FetchString, &transport, 2, true, 0,
                              nullptr);
            config.DumpConfigurations();
            dump = capture.Text();
        }
        std::fputs(dump.c_str(), stdout);
        for (const std::string& problem : config.GetProblems())
            std::fprintf(stderr, "zq5100-driver-host: descriptor problem: %s\n", problem.c_str());
        if (!config.IsValid()) {
            std::fputs("zq5100-driver-host: the driver would not use this device\n", stderr);
            result = 1;
        }
        transport.Shutdown();
    }
    return result;
}
