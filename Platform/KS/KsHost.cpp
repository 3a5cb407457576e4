/*
 * Plays the plug and play side of the system for one kernel streaming driver: it runs the entry
 * routine, builds the device objects for each device plugged in and calls the driver's dispatch
 * routines through CallDriver. Load comes first, because PlugIn needs the descriptor that
 * KsInitializeDriver stores under the driver object. A hosted device starts as Added, moves
 * between the started, stopped and pending states as the driver agrees, and is destroyed in
 * FinishRemoval, where both Unplug and Remove end. The descriptor map is shared by all hosts under
 * a lock.
 */
#include "Platform/KS/KsHost.h"

#include <map>
#include <mutex>

#include "Platform/KS/DeviceInterfaces.h"
#include "Platform/KS/KsIrp.h"
#include "Platform/Kernel/BugCheck.h"
#include "Platform/Kernel/SystemThreadStart.h"

namespace {

using Platform::Kernel::CallDriver;
constexpr char kPlugAndPlay[] = "the kernel driver's plug and play work";

std::mutex& DriversLock()
{
    static std::mutex lock;
    return lock;
}

// The device descriptor each loaded driver registered.
std::map<PDRIVER_OBJECT, const KSDEVICE_DESCRIPTOR*>& Drivers()
{
    static std::map<PDRIVER_OBJECT, const KSDEVICE_DESCRIPTOR*> drivers;
    return drivers;
}

void KsUnloadDriver(PDRIVER_OBJECT driverObject)
{
    std::lock_guard lock(DriversLock());
    Drivers().erase(driverObject);
}

const KSDEVICE_DESCRIPTOR* DescriptorOf(PDRIVER_OBJECT driverObject)
{
    std::lock_guard lock(DriversLock());
    auto it = Drivers().find(driverObject);
    return it == Drivers().end() ? nullptr : it->second;
}

} // namespace

NTSTATUS KsInitializeDriver(PDRIVER_OBJECT driverObject, PCUNICODE_STRING, const KSDEVICE_DESCRIPTOR* descriptor)
{
    // Dispatch is checked once here; the host later reads Descriptor->Dispatch without a test,
    // though it tests each routine in it for null.
    if (driverObject == nullptr || descriptor == nullptr || descriptor->Dispatch == nullptr)
        return STATUS_INVALID_PARAMETER;
    {
        std::lock_guard lock(DriversLock());
        // Only the pointer is kept, so the descriptor must outlive the registration. A second call
        // for the same driver replaces the first.
        Drivers()[driverObject] = descriptor;
    }
    driverObject->DriverUnload = KsUnloadDriver;
    return STATUS_SUCCESS;
}

namespace Platform::Ks {

// One device as the host sees it. PlugIn hands out the addresses of Physical, Functional and
// Header, so each Hosted sits on the heap behind a pointer and does not move when devices_ grows.
struct DriverHost::Hosted {
    PKSDEVICE Device = nullptr;
    DEVICE_OBJECT Physical{};
    DEVICE_OBJECT Functional{};
    KSDEVICE_HEADER Header = nullptr; // the functional device object's extension
    HostedState State = HostedState::Added;
    DEVICE_POWER_STATE Power = PowerDeviceD0;
    std::vector<PKSFILTERFACTORY> StaticFactories;
};

DriverHost::DriverHost(DriverEntryRoutine entry, std::u16string registryPath)
    : entry_(entry), registryPath_(std::move(registryPath))
{
    extension_.DriverObject = &driver_;
    driver_.DriverExtension = &extension_;
}

DriverHost::~DriverHost()
{
    // Each Remove erases its entry from devices_, which ends the loop. Devices go before the
    // driver because removal calls the driver's Remove routine through its descriptor.
    while (!devices_.empty())
        Remove(devices_.front()->Device);
    Unload();
}

NTSTATUS DriverHost::Load()
{
    // The driver's DPCs, work items and timers run on the kernel's own threads: a driver
    // that could not have them would stop half way through its work, so it does not load.
    if (std::string why; !Platform::Kernel::StartSystemThreads(why))
        return STATUS_INSUFFICIENT_RESOURCES;
    // Both lengths are in bytes and leave out the terminator: 30 characters give 60.
    UNICODE_STRING path{static_cast<USHORT>(registryPath_.size() * sizeof(WCHAR)),
                        static_cast<USHORT>(registryPath_.size() * sizeof(WCHAR)), registryPath_.data()};
    const NTSTATUS status = CallDriver("the kernel driver's start", [&] { return entry_(&driver_, &path); });
    loaded_ = NT_SUCCESS(status);
    return status;
}

void DriverHost::Unload()
{
    if (!loaded_)
        return;
    // Cleared first, so a second call, such as the destructor's after an explicit Unload, returns
    // at once.
    loaded_ = false;
    if (driver_.DriverUnload != nullptr)
        CallDriver("the kernel driver's unloading", [&] { driver_.DriverUnload(&driver_); });
    // Whatever the driver did, the layer forgets the driver.
    KsUnloadDriver(&driver_);
}

DriverHost::Hosted* DriverHost::Find(PKSDEVICE device)
{
    for (auto& hosted : devices_)
        if (hosted->Device == device)
            return hosted.get();
    return nullptr;
}

std::vector<PKSDEVICE> DriverHost::Devices()
{
    std::vector<PKSDEVICE> list;
    for (auto& hosted : devices_)
        list.push_back(hosted->Device);
    return list;
}

HostedState DriverHost::StateOf(PKSDEVICE device)
{
    // A removed device is erased from devices_, so an unknown pointer is reported as Removed.
    Hosted* hosted = Find(device);
    return hosted != nullptr ? hosted->State : HostedState::Removed;
}

NTSTATUS DriverHost::PlugIn(PDEVICE_OBJECT lowerDevice, std::u16string instanceId, PKSDEVICE* device)
{
    *device = nullptr;
    const KSDEVICE_DESCRIPTOR* descriptor = loaded_ ? DescriptorOf(&driver_) : nullptr;
    if (descriptor == nullptr)
        return STATUS_INVALID_DEVICE_STATE;
    auto hosted = std::make_unique<Hosted>();
    // Set before any interface is registered: RegisterDeviceInterface refuses a device object
    // without an identifier.
    SetDeviceInstanceId(&hosted->Physical, std::move(instanceId));
    PKSDEVICE created = NewDevice();
    created->Descriptor = descriptor;
    created->FunctionalDeviceObject = &hosted->Functional;
    created->PhysicalDeviceObject = &hosted->Physical;
    created->NextDeviceObject = lowerDevice;
    hosted->Device = created;
    hosted->Header = created;
    hosted->Functional.DriverObject = &driver_;
    // The extension holds a pointer to the header, not the header itself: DeviceExtension is the
    // address of Header, which in turn points to the created device.
    hosted->Functional.DeviceExtension = &hosted->Header;
    hosted->Physical.DeviceExtension = nullptr;

    // The descriptor's own filters get their factories before the driver sees the device.
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG i = 0; i < descriptor->FilterDescriptorsCount && NT_SUCCESS(status); ++i) {
        const KSFILTER_DESCRIPTOR* filter = descriptor->FilterDescriptors[i];
        const std::u16string reference = filter->ReferenceGuid != nullptr ? GuidToU16String(*filter->ReferenceGuid) : u"";
        PKSFILTERFACTORY factory = nullptr;
        status = KsCreateFilterFactory(&hosted->Functional, filter, reference.c_str(), nullptr, 0, nullptr, nullptr,
                                       &factory);
        if (NT_SUCCESS(status))
            hosted->StaticFactories.push_back(factory);
    }
    if (NT_SUCCESS(status) && descriptor->Dispatch->Add != nullptr)
        status = CallDriver(kPlugAndPlay, [&] { return descriptor->Dispatch->Add(created); });
    // A failed factory ends the loop above and skips the driver's Add; either failure undoes the
    // device here and leaves *device null.
    if (!NT_SUCCESS(status)) {
        DeleteDevice(created);
        ForgetDeviceInstanceId(&hosted->Physical);
        return status;
    }
    devices_.push_back(std::move(hosted));
    *device = created;
    // From here the device is hosted whatever Start returns: if the driver's Start routine fails,
    // the state stays Added and the device remains in devices_ until it is removed.
    return Start(created);
}

NTSTATUS DriverHost::Start(PKSDEVICE device)
{
    Hosted* hosted = Find(device);
    if (hosted == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    const KSDEVICE_DISPATCH* dispatch = device->Descriptor->Dispatch;
    LayerIrp request(IRP_MJ_PNP);
    NTSTATUS status = STATUS_SUCCESS;
    if (dispatch->Start != nullptr)
        status = CallDriver(kPlugAndPlay, [&] { return dispatch->Start(device, request.Get(), nullptr, nullptr); });
    if (!NT_SUCCESS(status))
        return status;
    device->Started = TRUE;
    hosted->State = HostedState::Started;
    // Interfaces are enabled only now, so that clients find filters of a device that already runs.
    // PostStart comes last, and its failure is returned with the state still Started.
    for (PKSFILTERFACTORY factory : hosted->StaticFactories)
        KsFilterFactorySetDeviceClassesState(factory, TRUE);
    if (dispatch->PostStart != nullptr)
        status = CallDriver(kPlugAndPlay, [&] { return dispatch->PostStart(device); });
    return status;
}

NTSTATUS DriverHost::QueryStop(PKSDEVICE device)
{
    Hosted* hosted = Find(device);
    if (hosted == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    LayerIrp request(IRP_MJ_PNP);
    // A missing routine counts as consent. Refusal leaves the state unchanged; consent only marks
    // the device, which is not stopped until Stop is called.
    const NTSTATUS status = device->Descriptor->Dispatch->QueryStop != nullptr
                                ? CallDriver(kPlugAndPlay, [&] { return device->Descriptor->Dispatch->QueryStop(device, request.Get()); })
                                : STATUS_SUCCESS;
    if (NT_SUCCESS(status))
        hosted->State = HostedState::StopPending;
    return status;
}

void DriverHost::CancelStop(PKSDEVICE device)
{
    Hosted* hosted = Find(device);
    if (hosted == nullptr)
        return;
    LayerIrp request(IRP_MJ_PNP);
    if (device->Descriptor->Dispatch->CancelStop != nullptr)
        CallDriver(kPlugAndPlay, [&] { return device->Descriptor->Dispatch->CancelStop(device, request.Get()); });
    if (hosted->State == HostedState::StopPending)
        hosted->State = HostedState::Started;
}

void DriverHost::Stop(PKSDEVICE device)
{
    Hosted* hosted = Find(device);
    if (hosted == nullptr)
        return;
    LayerIrp request(IRP_MJ_PNP);
    if (device->Descriptor->Dispatch->Stop != nullptr)
        CallDriver(kPlugAndPlay, [&] { return device->Descriptor->Dispatch->Stop(device, request.Get()); });
    device->Started = FALSE;
    // Only factories from the descriptor are switched off here. Unplug stops the device after its
    // surprise removal, and the state must go on saying so, hence the test below.
    for (PKSFILTERFACTORY factory : hosted->StaticFactories)
        KsFilterFactorySetDeviceClassesState(factory, FALSE);
    if (hosted->State != HostedState::SurpriseRemoved)
        hosted->State = HostedState::Stopped;
}

NTSTATUS DriverHost::QueryRemove(PKSDEVICE device)
{
    Hosted* hosted = Find(device);
    if (hosted == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    LayerIrp request(IRP_MJ_PNP);
    const NTSTATUS status = device->Descriptor->Dispatch->QueryRemove != nullptr
                                ? CallDriver(kPlugAndPlay, [&] { return device->Descriptor->Dispatch->QueryRemove(device, request.Get()); })
                                : STATUS_SUCCESS;
    if (NT_SUCCESS(status))
        hosted->State = HostedState::RemovePending;
    return status;
}

void DriverHost::CancelRemove(PKSDEVICE device)
{
    Hosted* hosted = Find(device);
    if (hosted == nullptr)
        return;
    LayerIrp request(IRP_MJ_PNP);
    if (device->Descriptor->Dispatch->CancelRemove != nullptr)
        CallDriver(kPlugAndPlay, [&] { return device->Descriptor->Dispatch->CancelRemove(device, request.Get()); });
    // QueryRemove leaves Started alone, so the flag tells which state to go back to: a running
    // device returns to Started, one stopped before the query to Stopped.
    if (hosted->State == HostedState::RemovePending)
        hosted->State = device->Started ? HostedState::Started : HostedState::Stopped;
}

void DriverHost::SurpriseRemoval(PKSDEVICE device)
{
    Hosted* hosted = Find(device);
    if (hosted == nullptr)
        return;
    LayerIrp request(IRP_MJ_PNP);
    if (device->Descriptor->Dispatch->SurpriseRemoval != nullptr)
        CallDriver(kPlugAndPlay, [&] { return device->Descriptor->Dispatch->SurpriseRemoval(device, request.Get()); });
    hosted->State = HostedState::SurpriseRemoved;
}

void DriverHost::Unplug(PKSDEVICE device)
{
    Hosted* hosted = Find(device);
    if (hosted == nullptr)
        return;
    // The driver hears of the loss before it is stopped. The state becomes SurpriseRemoved here,
    // and Stop keeps it.
    SurpriseRemoval(device);
    if (device->Started)
        Stop(device);
    // The removal waits for the clients to close what they still hold open.
    if (OpenFilterCount(device) == 0) {
        FinishRemoval(*hosted);
        return;
    }
    // Until then the device stays in devices_. The callback looks it up again because Remove may
    // have finished it in the meantime.
    SetLastFilterClosedCallback(device, [this, device] {
        if (Hosted* pending = Find(device))
            FinishRemoval(*pending);
    });
}

void DriverHost::Remove(PKSDEVICE device)
{
    Hosted* hosted = Find(device);
    if (hosted == nullptr)
        return;
    // Unlike Unplug, this does not wait for clients: FinishRemoval closes the filters still open.
    if (device->Started)
        Stop(device);
    FinishRemoval(*hosted);
}

void DriverHost::FinishRemoval(Hosted& hosted)
{
    PKSDEVICE device = hosted.Device;
    // Cleared before the filters are closed, since closing the last one could otherwise run
    // Unplug's callback and start the same removal again.
    SetLastFilterClosedCallback(device, nullptr);
    // Handles still open are closed before the removal, as the kernel would have them closed.
    CloseOpenFilters(device);
    LayerIrp request(IRP_MJ_PNP);
    if (device->Descriptor->Dispatch->Remove != nullptr)
        CallDriver(kPlugAndPlay, [&] { return device->Descriptor->Dispatch->Remove(device, request.Get()); });
    hosted.State = HostedState::Removed;
    DeleteDevice(device);
    ForgetDeviceInstanceId(&hosted.Physical);
    // Must be the last step: erasing the entry destroys hosted, along with the device object whose
    // address was the key for the identifier just dropped.
    std::erase_if(devices_, [&](const auto& entry) { return entry.get() == &hosted; });
}

NTSTATUS DriverHost::QueryCapabilities(PKSDEVICE device, DEVICE_CAPABILITIES& capabilities)
{
    // Filled before the lookup, so the caller gets a defined record even for an unknown device or
    // a driver without the routine.
    capabilities = {};
    capabilities.Size = sizeof capabilities;
    capabilities.Version = 1;
    if (Find(device) == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    LayerIrp request(IRP_MJ_PNP);
    return device->Descriptor->Dispatch->QueryCapabilities != nullptr
               ? CallDriver(kPlugAndPlay, [&] { return device->Descriptor->Dispatch->QueryCapabilities(device, request.Get(), &capabilities); })
               : STATUS_SUCCESS;
}

void DriverHost::SetPower(PKSDEVICE device, DEVICE_POWER_STATE to)
{
    Hosted* hosted = Find(device);
    if (hosted == nullptr)
        return;
    LayerIrp request(IRP_MJ_POWER);
    // Both routines get the new state first and the old one second. Only QueryPower can refuse,
    // which leaves Power as it was; without that routine the change goes ahead.
    const DEVICE_POWER_STATE from = hosted->Power;
    if (device->Descriptor->Dispatch->QueryPower != nullptr &&
        !NT_SUCCESS(CallDriver(kPlugAndPlay, [&] { return device->Descriptor->Dispatch->QueryPower(device, request.Get(), to, from); })))
        return;
    if (device->Descriptor->Dispatch->SetPower != nullptr)
        CallDriver(kPlugAndPlay, [&] { return device->Descriptor->Dispatch->SetPower(device, request.Get(), to, from); });
    hosted->Power = to;
}

} // namespace Platform::Ks
