// The concrete audio device object of a USB device: the AudioDevice over an
// embedded USB device core, and the factory the device context calls at start
// to create it with the client endpoint manager on its streamer and the MIDI
// port manager on its MIDI event scheduler.
#pragma once

#include <memory>

#include "Device/Streaming/Core/UsbDeviceCore.h"
#include "Device/Streaming/Device/AudioDevice.h"
#include "Device/Streaming/Midi/MidiPortManager.h"
#include "Device/Streaming/Streamer/ClientEndpointManager.h"

class UsbAudioDevice final : public AudioDevice {
public:
    // lockHolder: the device context (started state, remove lock, device object for
    // work items); usb: its USB side; registryPath: the driver's registry path.
    UsbAudioDevice(TimerOwner* lockHolder, UsbTransportOwner& usb, PCWSTR registryPath);
    ~UsbAudioDevice() override;

    UsbDeviceCore* GetCaptureCore() override { return &DeviceCore; }
    UsbDeviceCore* GetRenderCore() override { return &DeviceCore; }

    // Kept in non-paged pool under the device object's tag; null when the pool refuses.
    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* block) noexcept;

protected:
    DeviceCoreOperations& Core() override { return DeviceCore; }

private:
    // What the core asks of the device object and of the device context.
    class CoreHost final : public CoreDeviceHost {
    public:
        CoreHost(AudioDevice& device, TimerOwner* context) : Device(device), Context(context) {}
        const StreamingInterfaceTable* GetStreamingInterfaceTable(ULONG rate) override;
        const StreamingInterfaceTable* GetEmptyInterfaceTable() override;
        bool IsExternalClock() override;
        ULONG GetClockInfoFirst() override;
        bool IsStarted() override;
        PIO_REMOVE_LOCK GetRemoveLock() override;
        PDEVICE_OBJECT GetDeviceObject() override;

    private:
        AudioDevice& Device;
        TimerOwner* Context;
    };

    CoreHost Host;
    UsbDeviceCore DeviceCore;
};

// The objects of one device context. The managers work on the device's core:
// they go first.
struct CreatedDevice {
    CreatedDevice() = default;
    CreatedDevice(const CreatedDevice&) = delete;
    CreatedDevice& operator=(const CreatedDevice&) = delete;
    ~CreatedDevice() { Reset(); }
    void Reset()
    {
        MidiPorts.reset();
        EndpointManager.reset();
        Device.reset();
    }

    std::unique_ptr<UsbAudioDevice> Device;
    std::unique_ptr<ClientEndpointManager> EndpointManager;
    std::unique_ptr<MidiPortManager> MidiPorts;
};

// Creates the device object of a device context: the device (told about the
// context through its event sink), the client endpoint manager on the core's
// streamer (reporting to `listener`) and the MIDI port manager on the core's
// MIDI event scheduler. STATUS_INSUFFICIENT_RESOURCES when the device cannot
// be allocated; a manager that cannot be allocated is left null.
NTSTATUS CreateDevice(TimerOwner* lockHolder, UsbTransportOwner& usb, DeviceEventSink* sink,
                      IStreamerListener* listener, PCWSTR registryPath, CreatedDevice& created);
