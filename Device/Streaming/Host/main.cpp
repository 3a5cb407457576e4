// The driver host: plugs the simulated ZQ5100 into the simulated USB bus, in
// real time, reads its descriptors through the driver's USB transport and
// shows the driver configuration built from them, then starts the device
// object on it and shows what it offers its clients. It grows into the host
// that loads the whole driver as the driver's layers are completed.
#include <cstdio>
#include <cstring>
#include <vector>

#include "Device/Streaming/Configuration/DriverConfig.h"
#include "Device/Streaming/Device/UsbAudioDevice.h"
#include "Platform/Base/Utf.h"
#include "Device/Streaming/Usb/UsbTransport.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Usb/SimulatedHostController.h"
#include "Platform/UsbSim/SimulatedZq5100.h"

namespace {

int Fail(const char* what, NTSTATUS status);

constexpr char16_t kDriverKey[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\KavroDJZQ5100";

// The parts of a device context the transport, the timers and the device
// object need: the bus below, a remove lock, a device object for work items,
// and someone to tell of device and streamer events.
class HostDeviceContext : public TimerOwner,
                          public UsbTransportOwner,
                          public DeviceEventSink,
                          public IStreamerListener {
public:
    explicit HostDeviceContext(PDEVICE_OBJECT lower) : lower_(lower)
    {
        IoInitializeRemoveLock(&removeLock_, PoolTag("Host"), 0, 0);
    }
    PDEVICE_OBJECT GetNextLowerDevice() override { return lower_; }
    PIO_REMOVE_LOCK GetRemoveLock() override { return &removeLock_; }
    bool IsStarted() const override { return true; }
    PDEVICE_OBJECT GetDeviceObject() override { return &deviceObject_; }
    void OnTimerWorkItem(WorkItemTimer&) override {}

    void OnSyncStatusChanged(const ClockInfo&, ULONG, ULONG) override {}
    void OnStreamFormatChanged() override {}
    void OnClockChanged() override {}
    void OnDeviceStarted() override {}
    void OnDeviceChanged() override {}
    void OnStreamerChanged(ULONG) override {}
    void OnStreamerIdle(ULONG, ULONG) override {}

private:
    PDEVICE_OBJECT lower_;
    IO_REMOVE_LOCK removeLock_;
    DEVICE_OBJECT deviceObject_{};
};

void PrintChannels(const char* direction, const ChannelSet& channels)
{
    std::printf("  %s channels: %llu", direction, static_cast<unsigned long long>(channels.Count));
    for (const std::u16string& name : channels.Names)
        std::printf(" \"%s\"", Platform::Utf16ToUtf8(name).c_str());
    std::printf("\n");
    for (size_t g = 0; g < channels.GroupNames.size(); ++g)
        std::printf("  %s group %zu: \"%s\"\n", direction, g, Platform::Utf16ToUtf8(channels.GroupNames[g]).c_str());
}

// Starts the device object on the device and shows what its clients get.
int StartDeviceObject(HostDeviceContext& context)
{
    CreatedDevice created;
    NTSTATUS status = CreateDevice(&context, context, &context, &context, kDriverKey, created);
    if (!NT_SUCCESS(status))
        return Fail("creating the device object", status);
    status = created.Device->StartDevice();
    if (!NT_SUCCESS(status))
        return Fail("starting the device", status);

    AudioDevice& device = *created.Device;
    AudioStreamerConfiguration caps;
    device.GetStreamCaps(caps);
    std::printf("\nDevice started: %s, %s speed, sample rate %u Hz\n", device.GetProductNameA(),
                device.IsHighSpeed() ? "high" : "full", static_cast<unsigned>(device.GetSampleRate()));
    PrintChannels("capture", caps.CaptureChannels);
    PrintChannels("render", caps.RenderChannels);
    for (size_t r = 0; r < caps.SampleRates.size(); ++r) {
        ULONG input = 0, output = 0;
        const ULONG frames = r < caps.PreferredBufferFrames.size() && caps.PreferredBufferFrames[r] > 0
                                 ? static_cast<ULONG>(caps.PreferredBufferFrames[r])
                                 : 256;
        device.GetLatencies(caps.SampleRates[r], frames, &input, &output);
        std::printf("  %u Hz: buffers of %d to %u frames (preferred %u), latency in %u / out %u frames\n",
                    static_cast<unsigned>(caps.SampleRates[r]),
                    r < caps.MinBufferFrames.size() ? static_cast<int>(caps.MinBufferFrames[r]) : 0,
                    static_cast<unsigned>(caps.MaxBufferFrames), static_cast<unsigned>(frames),
                    static_cast<unsigned>(input), static_cast<unsigned>(output));
    }
    MidiStreamerConfiguration midi;
    if (NT_SUCCESS(device.GetMidiPortLayout(midi))) {
        for (const std::u16string& name : midi.RenderPortNames)
            std::printf("  MIDI out: \"%s\"\n", Platform::Utf16ToUtf8(name).c_str());
        for (const std::u16string& name : midi.CapturePortNames)
            std::printf("  MIDI in: \"%s\"\n", Platform::Utf16ToUtf8(name).c_str());
    }
    device.StopDevice(0);
    return 0;
}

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
    if (result == 0)
        result = StartDeviceObject(context);
    return result;
}
