/*
 * Connects the kernel-streaming library to the device context. DriverEntry prepares the
 * driver-wide values and registers the device descriptor; from then on the library calls the
 * Dispatch functions, which look up the context DispatchAdd set up and pass the call on. Without a
 * context a start fails, the stop and remove queries succeed and the notifications do nothing.
 */
#include "Device/Streaming/Driver/DriverEntry.h"

#include "Device/Streaming/Driver/ControlClient.h"
#include "Device/Streaming/Driver/ControlFilter.h"
#include "Device/Streaming/Driver/DeviceContext.h"
#include "Device/Streaming/Utilities/RegistryPath.h"

namespace {

// The library's unload routine, run by the driver's own.
PDRIVER_UNLOAD SavedUnload = nullptr;

void DriverUnload(PDRIVER_OBJECT driverObject)
{
    // Cleared before the call, so the library's routine runs at most once for each successful
    // load.
    if (PDRIVER_UNLOAD unload = SavedUnload) {
        SavedUnload = nullptr;
        unload(driverObject);
    }
}

DeviceContext* ContextOf(PKSDEVICE device) { return DeviceContext::FromDevice(device); }

NTSTATUS DispatchAdd(PKSDEVICE device) { return DeviceContext::Add(device); }

// A null context has to fail here: success would leave a started device with nothing behind it to
// serve requests.
NTSTATUS DispatchStart(PKSDEVICE device, PIRP, PCM_RESOURCE_LIST translated, PCM_RESOURCE_LIST)
{
    DeviceContext* context = ContextOf(device);
    return context != nullptr ? context->Start(translated) : STATUS_INSUFFICIENT_RESOURCES;
}

NTSTATUS DispatchPostStart(PKSDEVICE) { return STATUS_SUCCESS; }

NTSTATUS DispatchQueryStop(PKSDEVICE device, PIRP)
{
    DeviceContext* context = ContextOf(device);
    return context != nullptr ? context->QueryStop() : STATUS_SUCCESS;
}

void DispatchCancelStop(PKSDEVICE device, PIRP)
{
    if (DeviceContext* context = ContextOf(device))
        context->CancelStop();
}

void DispatchStop(PKSDEVICE device, PIRP)
{
    if (DeviceContext* context = ContextOf(device))
        context->Stop();
}

NTSTATUS DispatchQueryRemove(PKSDEVICE device, PIRP)
{
    DeviceContext* context = ContextOf(device);
    return context != nullptr ? context->QueryRemove() : STATUS_SUCCESS;
}

void DispatchCancelRemove(PKSDEVICE device, PIRP)
{
    if (DeviceContext* context = ContextOf(device))
        context->CancelRemove();
}

// Remove returns a status, but this entry has no way to report one: a removal cannot be refused at
// this stage.
void DispatchRemove(PKSDEVICE device, PIRP)
{
    if (DeviceContext* context = ContextOf(device))
        context->Remove();
}

// SurpriseRemovalOK tells Windows that the device may be unplugged without being stopped first.
// The other capabilities stay as they were passed in.
NTSTATUS DispatchQueryCapabilities(PKSDEVICE, PIRP, PDEVICE_CAPABILITIES capabilities)
{
    capabilities->SurpriseRemovalOK = TRUE;
    return STATUS_SUCCESS;
}

void DispatchSurpriseRemoval(PKSDEVICE device, PIRP)
{
    if (DeviceContext* context = ContextOf(device))
        context->SurpriseRemoval();
}

NTSTATUS DispatchQueryPower(PKSDEVICE, PIRP, DEVICE_POWER_STATE, DEVICE_POWER_STATE) { return STATUS_SUCCESS; }

// The new state comes first: going to sleep from full power arrives as to = D3, from = D0.
void DispatchSetPower(PKSDEVICE device, PIRP, DEVICE_POWER_STATE to, DEVICE_POWER_STATE from)
{
    if (DeviceContext* context = ContextOf(device))
        context->SetPower(to, from);
}

// The entries are matched by position alone. Several share a signature, so swapping, say,
// DispatchCancelStop and DispatchStop would still compile and call the wrong one.
constexpr KSDEVICE_DISPATCH DeviceDispatch{
    DispatchAdd,         DispatchStart,        DispatchPostStart,         DispatchQueryStop,
    DispatchCancelStop,  DispatchStop,         DispatchQueryRemove,       DispatchCancelRemove,
    DispatchRemove,      DispatchQueryCapabilities, DispatchSurpriseRemoval, DispatchQueryPower,
    DispatchSetPower,    nullptr,
};

// The control filter is the descriptor's only filter; the audio filters are
// created at run time from the device's configuration.
const KSFILTER_DESCRIPTOR* const DeviceFilters[] = {&ControlFilterDescriptor()};
// The count 1 must equal the number of entries in DeviceFilters.
const KSDEVICE_DESCRIPTOR DeviceDescriptor{&DeviceDispatch, 1, DeviceFilters, KSDEVICE_DESCRIPTOR_VERSION, 0};

} // namespace

const KSDEVICE_DESCRIPTOR& DriverDeviceDescriptor() { return DeviceDescriptor; }

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath)
{
    // The string belongs to the caller and is only valid during DriverEntry, so later users need a
    // copy.
    CopyRegistryPath(registryPath);
    // A driver loaded again starts afresh, as a newly mapped image would: no rate or buffer
    // size a client of an earlier load asked for carries over.
    DeviceContext::SetDriverSampleRate(DeviceContext::InitialDriverSampleRate);
    ControlClient::ResetDriverBufferFrames(ControlClient::InitialDriverBufferFrames);
    // Comes after the resets, since devices can be added once this has succeeded.
    const NTSTATUS status = KsInitializeDriver(driverObject, registryPath, &DeviceDescriptor);
    if (NT_SUCCESS(status)) {
        // The library sets its unload routine during KsInitializeDriver, so it can be saved only
        // now. After a failure nothing is replaced.
        SavedUnload = driverObject->DriverUnload;
        driverObject->DriverUnload = DriverUnload;
    }
    return status;
}
