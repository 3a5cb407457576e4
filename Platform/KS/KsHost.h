// The kernel-streaming driver side and the host that loads a driver: the
// driver registers its device descriptor (KsInitializeDriver); the host calls
// the driver's entry, plugs devices in and out, and sends the plug-and-play
// and power requests in the order the kernel sends them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/KS/KsObjects.h"

// Registers the descriptor of every device the driver will be given and puts
// the layer's own unload routine in the driver object.
NTSTATUS KsInitializeDriver(PDRIVER_OBJECT driverObject, PCUNICODE_STRING registryPath,
                            const KSDEVICE_DESCRIPTOR* descriptor);

namespace Platform::Ks {

// Layer-internal: devices are made and freed only by the host.
PKSDEVICE NewDevice();
void DeleteDevice(PKSDEVICE device);
void CloseOpenFilters(PKSDEVICE device);
void SetLastFilterClosedCallback(PKSDEVICE device, std::function<void()> callback);

using DriverEntryRoutine = NTSTATUS (*)(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

// Where a device is in the host's plug-and-play sequence.
enum class HostedState { Added, Started, StopPending, Stopped, RemovePending, SurpriseRemoved, Removed };

class DriverHost {
public:
    DriverHost(DriverEntryRoutine entry, std::u16string registryPath);
    // Unplugs every device still present (closing filters still open, as
    // their handles would be closed) and unloads the driver.
    ~DriverHost();
    DriverHost(const DriverHost&) = delete;
    DriverHost& operator=(const DriverHost&) = delete;

    // Starts the kernel's own threads and calls the driver's entry. Its status
    // (STATUS_INSUFFICIENT_RESOURCES without the threads); nothing else works
    // after a failure.
    NTSTATUS Load();
    // Calls the driver's unload routine (once).
    void Unload();
    PDRIVER_OBJECT DriverObject() { return &driver_; }

    // A device arrives: its objects are made, the driver's Add runs, then
    // Start and PostStart. `lowerDevice` is the bus device requests go to;
    // `instanceId` names the device ("USB\VID_2B7A&PID_0001\1").
    NTSTATUS PlugIn(PDEVICE_OBJECT lowerDevice, std::u16string instanceId, PKSDEVICE* device);
    // The device is pulled out: surprise removal, stop, and the removal
    // itself as soon as no filter is open any more (at once when none is).
    void Unplug(PKSDEVICE device);

    // The single requests, each at PASSIVE_LEVEL unless the caller raised it.
    NTSTATUS Start(PKSDEVICE device);
    NTSTATUS QueryStop(PKSDEVICE device);
    void CancelStop(PKSDEVICE device);
    void Stop(PKSDEVICE device);
    NTSTATUS QueryRemove(PKSDEVICE device);
    void CancelRemove(PKSDEVICE device);
    // An orderly removal: a started device is stopped first; open filters are closed.
    void Remove(PKSDEVICE device);
    void SurpriseRemoval(PKSDEVICE device);
    NTSTATUS QueryCapabilities(PKSDEVICE device, DEVICE_CAPABILITIES& capabilities);
    void SetPower(PKSDEVICE device, DEVICE_POWER_STATE to);

    HostedState StateOf(PKSDEVICE device);
    std::vector<PKSDEVICE> Devices();

private:
    struct Hosted;
    Hosted* Find(PKSDEVICE device);
    void FinishRemoval(Hosted& hosted);

    DriverEntryRoutine entry_;
    std::u16string registryPath_;
    DRIVER_OBJECT driver_{};
    DRIVER_EXTENSION extension_{};
    bool loaded_ = false;
    ULONG nextInstance_ = 1;
    std::vector<std::unique_ptr<Hosted>> devices_;
};

} // namespace Platform::Ks
