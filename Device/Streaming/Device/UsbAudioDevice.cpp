/*
 * Joins the generic audio device to an embedded USB core and builds the set of objects one device
 * context needs. Calls from the core go back through CoreHost, which sends format and clock
 * questions to the device and state, lock and device object questions to the context. Capture and
 * render share the single core.
 */
#include "Device/Streaming/Device/UsbAudioDevice.h"

#include <cstring>
#include <new>

namespace {

constexpr ULONG DeviceTag = PoolTag("PcNw");

} // namespace

// Host is declared before DeviceCore because the core is constructed with it. The registry path
// comes from the AudioDevice base, which is already built at this point.
UsbAudioDevice::UsbAudioDevice(TimerOwner* lockHolder, UsbTransportOwner& usb, PCWSTR registryPath)
    : AudioDevice(lockHolder, registryPath),
      Host(*this, lockHolder),
      DeviceCore(Host, usb, GetPortPublisher().RegistryPath)
{
}

UsbAudioDevice::~UsbAudioDevice()
{
    // Runs before the members are destroyed, so the timer goes while Host and DeviceCore still
    // exist.
    DestroySyncTimer();
}

// Because this is noexcept, a null result makes the new expression skip the constructor and yield
// null, which CreateDevice tests.
void* UsbAudioDevice::operator new(std::size_t size) noexcept
{
    void* block = ExAllocatePoolWithTag(NonPagedPoolNx, size, DeviceTag);
    if (block)
        std::memset(block, 0, size);
    return block;
}

void UsbAudioDevice::operator delete(void* block) noexcept
{
    if (block)
        ExFreePoolWithTag(block, DeviceTag);
}

const StreamingInterfaceTable* UsbAudioDevice::CoreHost::GetStreamingInterfaceTable(ULONG rate)
{
    return Device.GetStreamingInterfaceTable(rate);
}

const StreamingInterfaceTable* UsbAudioDevice::CoreHost::GetEmptyInterfaceTable()
{
    return Device.GetEmptyInterfaceTable();
}

bool UsbAudioDevice::CoreHost::IsExternalClock()
{
    return Device.IsExternalClock();
}

ULONG UsbAudioDevice::CoreHost::GetClockInfoFirst()
{
    ClockInfo info;
    Device.GetClockInfo(&info);
    return info.First;
}

bool UsbAudioDevice::CoreHost::IsStarted()
{
    // A missing context counts as not started.
    return Context && Context->IsStarted();
}

PIO_REMOVE_LOCK UsbAudioDevice::CoreHost::GetRemoveLock()
{
    return Context ? Context->GetRemoveLock() : nullptr;
}

PDEVICE_OBJECT UsbAudioDevice::CoreHost::GetDeviceObject()
{
    return Context ? Context->GetDeviceObject() : nullptr;
}

NTSTATUS CreateDevice(TimerOwner* lockHolder, UsbTransportOwner& usb, DeviceEventSink* sink,
                      IStreamerListener* listener, PCWSTR registryPath, CreatedDevice& created)
{
    // Releases objects left from an earlier call, managers before their device.
    created.Reset();
    created.Device.reset(new UsbAudioDevice(lockHolder, usb, registryPath));
    if (!created.Device)
        return STATUS_INSUFFICIENT_RESOURCES;
    created.Device->SetEventSink(sink);
    UsbDeviceCore& core = *created.Device->GetCaptureCore();
    created.EndpointManager.reset(new (std::nothrow) ClientEndpointManager(core.Streamer()));
    if (created.EndpointManager)
        created.EndpointManager->SetListener(listener);
    created.MidiPorts.reset(new MidiPortManager(&core.MidiScheduler()));
    return STATUS_SUCCESS;
}
