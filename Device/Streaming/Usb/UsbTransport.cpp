/*
 * Carries a USB audio device's control traffic and keeps the table of its endpoints. Control
 * requests become URBs or IRPs that are sent down the stack under one mutex and waited for.
 * Configuring reads the descriptors, selects the configuration and then the alternate settings of
 * the streaming interfaces; each selection rebuilds the pipe list that the streaming engine and
 * the rate code search. The list is changed under a spin lock, while a per-pipe hold count decides
 * whether a removed pipe is freed at once or by its last completion. Capture buffers of a removed
 * pipe can wait in a cache for the same setting to return. The speed learnt from the bus interface
 * comes first, because packet counts, clock lookup and the rate path depend on it.
 */
#include "Device/Streaming/Usb/UsbTransport.h"

#include <algorithm>
#include <cstring>

#include "Device/Streaming/Usb/EndpointClassParser.h"
#include "Platform/Usb/UsbdLib.h"

namespace {

constexpr ULONG DescriptorTag = PoolTag("HUSB");
constexpr ULONG UrbTag = PoolTag("Urb ");
constexpr ULONG PipeTag = PoolTag("Pipe");
constexpr ULONG DataTag = PoolTag("Data");
constexpr ULONG InterfaceListTag = PoolTag("Info");
constexpr USHORT EnglishLanguage = 0x0409;
constexpr USHORT SamplingFrequencyControl = 0x0100;
constexpr UCHAR SetCur = 0x01;
constexpr UCHAR GetCur = 0x81;
constexpr UCHAR Uac2Cur = 0x01;
constexpr UCHAR Uac2Range = 0x02;
constexpr LONGLONG PacingWait100ns = 15 * 10'000LL;
constexpr ULONG MaxInterfaceNumbersTried = 256;

// The remove lock's tag: one address for every request of the transport.
char removeLockTag[] = "HYDE";

// The size is given in bytes, not elements, because URBs and interface lists are longer or shorter
// than their C++ type. ExAllocatePool2 zeroes the block, and non-paged pool is needed because some
// of these blocks are made or used under PipeListLock at DISPATCH_LEVEL. Returns null when pool
// runs out.
template <class T>
T* AllocateZeroed(SIZE_T bytes, ULONG tag)
{
    return static_cast<T*>(ExAllocatePool2(POOL_FLAG_NON_PAGED, bytes, tag));
}

// STATUS_MORE_PROCESSING_REQUIRED stops the I/O manager from finishing the IRP, so the sender
// still owns it after the wait, can read its status and must free it itself.
NTSTATUS SignalCompletion(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS WaitForever(PKEVENT event)
{
    return KeWaitForSingleObject(event, Executive, KernelMode, FALSE, nullptr);
}

// Holds PipeListLock for a scope. The lock raises to DISPATCH_LEVEL, so code inside must not wait,
// send a synchronous request or touch paged memory. It is not recursive: calling RemoveAllPipes,
// FindPipe or another method that takes this guard from inside the scope would deadlock.
class PipeListGuard {
public:
    explicit PipeListGuard(KSPIN_LOCK& lock) { KeAcquireInStackQueuedSpinLock(&lock, &handle_); }
    ~PipeListGuard() { KeReleaseInStackQueuedSpinLock(&handle_); }
    PipeListGuard(const PipeListGuard&) = delete;
    PipeListGuard& operator=(const PipeListGuard&) = delete;

private:
    // The queue entry the lock links to while it is held; it must stay at one address until the
    // release, which is one reason the guard cannot be copied.
    KLOCK_QUEUE_HANDLE handle_;
};

// ControlMutex for the lifetime of a request; the owner may take it again.
class ControlMutexHold {
public:
    explicit ControlMutexHold(KMUTEX& mutex) : mutex_(mutex)
    {
        KeWaitForSingleObject(&mutex_, Executive, KernelMode, FALSE, nullptr);
    }
    ~ControlMutexHold() { KeReleaseMutex(&mutex_, FALSE); }
    ControlMutexHold(const ControlMutexHold&) = delete;
    ControlMutexHold& operator=(const ControlMutexHold&) = delete;

private:
    KMUTEX& mutex_;
};

} // namespace

UsbTransport::UsbTransport(UsbTransportOwner* device) : Device(device)
{
    // A kernel mutex rather than a spin lock, since its holders wait for I/O. The owning thread
    // may take it again, which the class requests rely on: they hold it and then reach
    // CallLowerDriver, which takes it once more.
    KeInitializeMutex(&ControlMutex, 0);
    KeInitializeEvent(&IsoCompletionEvent, NotificationEvent, FALSE);
    KeInitializeSpinLock(&PipeListLock);
}

UsbTransport::~UsbTransport()
{
    ReleaseMidiOutSlots(); // also a MIDI output buffer gathered but never sent
    // Must run while the Iso member still exists, because FreePipe hands each pipe's transfers to
    // it.
    RemoveAllPipes();
    FreeDescriptors();
    // Gives back the reference that came with the interface in QueryBusInterface.
    if (BusInterface.InterfaceDereference != nullptr)
        BusInterface.InterfaceDereference(BusInterface.BusContext);
}

// --- submission -----------------------------------------------------------

NTSTATUS UsbTransport::CallLowerDriver(PIRP irp, bool paced)
{
    // Held until IoCallDriver returns, not until the request completes. A caller that needs its
    // whole exchange kept apart from others takes ControlMutex around the call as well, as
    // ClassInterfaceTransfer does.
    ControlMutexHold hold(ControlMutex);
    // Pacing can block for several milliseconds, so it applies only at PASSIVE_LEVEL, while
    // streaming at high speed, and when the caller allows it.
    if (HighSpeed && Running && paced && KeGetCurrentIrql() == PASSIVE_LEVEL) {
        // While streaming at high speed, control traffic follows a clock-master
        // completion so that it does not compete with the isochronous schedule.
        LONGLONG frames = FramesPerTransfer > 1 ? FramesPerTransfer - 1 : FramesPerTransfer;
        // Interrupt time counts 100-ns units, so dividing by 100 gives units of 10 us, and 100 of
        // those make one millisecond. With FramesPerTransfer 8, frames is 7 and the request waits
        // once more than 4 ms have passed since the last completion. With 1 or 2, the limit is
        // -200, so an elapsed time of zero or more already waits.
        LONGLONG elapsed10us = (static_cast<LONGLONG>(KeQueryInterruptTime()) - LastIsoCompletionTime) / 100;
        if (elapsed10us > (frames - 3) * 100) {
            // The event is a notification event and stays set after an earlier completion; without
            // the clear the wait would return at once.
            KeClearEvent(&IsoCompletionEvent);
            LARGE_INTEGER timeout;
            // Negative means relative to now. After 15 ms the request goes out even if no
            // completion arrived, so a stalled stream delays control traffic but does not block
            // it.
            timeout.QuadPart = -PacingWait100ns;
            KeWaitForSingleObject(&IsoCompletionEvent, Executive, KernelMode, FALSE, &timeout);
        }
    }
    return IoCallDriver(Device->GetNextLowerDevice(), irp);
}

// Sends one URB and returns after its IRP has completed. The URB stays the caller's, and the
// results the stack writes into it can be read on return. Because it waits, it must not be called
// at DISPATCH_LEVEL, so not under PipeListGuard.
NTSTATUS UsbTransport::SubmitUrbSync(PURB urb)
{
    PDEVICE_OBJECT lower = Device->GetNextLowerDevice();
    PIRP irp = IoAllocateIrp(static_cast<CCHAR>(lower->StackSize + 1), FALSE);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    IoSetCompletionRoutine(irp, &SignalCompletion, &event, TRUE, TRUE, TRUE);

    // The remove lock is held from before the send until the IRP is finished, so that device
    // removal cannot go past a request still in the lower stack.
    if (!NT_SUCCESS(IoAcquireRemoveLock(Device->GetRemoveLock(), removeLockTag))) {
        IoFreeIrp(irp);
        return STATUS_UNSUCCESSFUL; // the device is going away: nothing is sent
    }
    // Any result other than STATUS_PENDING means the IRP has already completed, and that result is
    // the final status; no wait is needed.
    NTSTATUS status = CallLowerDriver(irp, true);
    if (status == STATUS_PENDING) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = -ControlTimeout100ns;
        if (KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout) == STATUS_TIMEOUT) {
            // Cancelling only asks for an early end. The event and the URB must outlive the IRP,
            // so the method waits again before it frees or returns. The caller gets
            // STATUS_IO_TIMEOUT even if the request happened to succeed just before the cancel.
            IoCancelIrp(irp);
            WaitForever(&event); // the IRP is ours again only once it has completed
            status = STATUS_IO_TIMEOUT;
        } else {
            status = irp->IoStatus.Status;
        }
    }
    IoReleaseRemoveLock(Device->GetRemoveLock(), removeLockTag);
    IoFreeIrp(irp);
    return status;
}

// Asks the stack below for its USBDI interface through a PnP query and takes speed-dependent
// settings from it. When the query fails, BusInterface, HighSpeed and the packet limits keep their
// earlier values.
NTSTATUS UsbTransport::QueryBusInterface()
{
    PDEVICE_OBJECT lower = Device->GetNextLowerDevice();
    PIRP irp = IoAllocateIrp(static_cast<CCHAR>(lower->StackSize + 1), FALSE);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    USB_BUS_INTERFACE_USBDI_V1 bus{};
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    // PnP requests start as not supported: a driver that doesn't know the request passes it on
    // without touching the status, so this value comes back when nobody answers.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = IRP_MN_QUERY_INTERFACE;
    next->Parameters.QueryInterface.InterfaceType = &USB_BUS_INTERFACE_USBDI_GUID;
    next->Parameters.QueryInterface.Size = sizeof(USB_BUS_INTERFACE_USBDI_V1);
    next->Parameters.QueryInterface.Version = USB_BUSIF_USBDI_VERSION_1;
    next->Parameters.QueryInterface.Interface = reinterpret_cast<INTERFACE*>(&bus);
    IoSetCompletionRoutine(irp, &SignalCompletion, &event, TRUE, TRUE, TRUE);

    if (!NT_SUCCESS(IoAcquireRemoveLock(Device->GetRemoveLock(), removeLockTag))) {
        IoFreeIrp(irp);
        return STATUS_UNSUCCESSFUL;
    }
    NTSTATUS status = CallLowerDriver(irp, true);
    if (status == STATUS_PENDING)
        WaitForever(&event);
    status = irp->IoStatus.Status;
    IoReleaseRemoveLock(Device->GetRemoveLock(), removeLockTag);
    IoFreeIrp(irp);

    if (NT_SUCCESS(status) && bus.IsDeviceHighSpeed != nullptr) {
        // On a repeated query the reference to the earlier interface is returned before it is
        // overwritten; otherwise nothing could release it any more.
        if (BusInterface.InterfaceDereference != nullptr)
            BusInterface.InterfaceDereference(BusInterface.BusContext);
        BusInterface = bus;
        HighSpeed = BusInterface.IsDeviceHighSpeed(BusInterface.BusContext) != FALSE;
        // Matches two milliseconds of packets: at high speed up to 8 packets per millisecond (see
        // SetPacketsPerMs) times 2 is 16, and at full speed 1 times 2 is 2. BufferMilliseconds
        // sizes the capture buffers for the same span.
        MaxPacketsPerUrb = HighSpeed ? 16 : 2;
        BufferMilliseconds = 2;
    }
    return status;
}

// The request comes from IoBuildDeviceIoControlRequest, so the I/O manager frees the IRP when it
// completes. After a pending send the result is therefore read from iosb and the IRP is not
// touched again. The wait has no time limit, unlike that of SubmitUrbSync.
NTSTATUS UsbTransport::ResetPort()
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_RESET_PORT, Device->GetNextLowerDevice(), nullptr, 0,
                                             nullptr, 0, TRUE, &event, &iosb);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    if (!NT_SUCCESS(IoAcquireRemoveLock(Device->GetRemoveLock(), removeLockTag))) {
        IoFreeIrp(irp);
        return STATUS_UNSUCCESSFUL;
    }
    NTSTATUS status = CallLowerDriver(irp, true);
    if (status == STATUS_PENDING) {
        WaitForever(&event);
        status = iosb.Status;
    }
    IoReleaseRemoveLock(Device->GetRemoveLock(), removeLockTag);
    return status;
}

NTSTATUS UsbTransport::GetTopologyAddress(PUSB_TOPOLOGY_ADDRESS address)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    PDEVICE_OBJECT lower = Device->GetNextLowerDevice();
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_GET_TOPOLOGY_ADDRESS, lower, nullptr, 0, nullptr, 0,
                                             TRUE, &event, &iosb);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The stack below writes its answer through this pointer, so the caller's structure must stay
    // valid until the request ends; the unlimited wait below ensures that.
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = address;
    if (!NT_SUCCESS(IoAcquireRemoveLock(Device->GetRemoveLock(), removeLockTag))) {
        IoFreeIrp(irp);
        return STATUS_UNSUCCESSFUL;
    }
    // Goes to the lower driver directly, so this query neither takes ControlMutex nor waits for a
    // streaming completion.
    NTSTATUS status = IoCallDriver(lower, irp);
    if (status == STATUS_PENDING) {
        WaitForever(&event);
        status = iosb.Status;
    }
    IoReleaseRemoveLock(Device->GetRemoveLock(), removeLockTag);
    return status;
}

// --- descriptors -------------------------------------------------------------

NTSTATUS UsbTransport::GetDescriptor(ULONG recipient, UCHAR type, UCHAR index, USHORT languageId, ULONG retries,
                                     ULONG length, PVOID* buffer, ULONG* returned)
{
    *buffer = nullptr;
    // On success the caller owns the buffer and frees it with DescriptorTag; on failure the buffer
    // pointer is null. The method makes at most retries + 1 attempts, so a value of 0 still asks
    // once.
    if (returned != nullptr)
        *returned = 0;
    USHORT function;
    switch (static_cast<DescriptorRecipient>(recipient)) {
    case DescriptorRecipient::Device:
        function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
        break;
    case DescriptorRecipient::Interface:
        function = URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE;
        break;
    case DescriptorRecipient::Endpoint:
        function = URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT;
        break;
    default:
        return STATUS_INVALID_PARAMETER;
    }
    // A descriptor request carries its length in 16 bits, so larger values cannot be expressed.
    if (length == 0 || length > 0xFFFF)
        return STATUS_INVALID_PARAMETER;
    // Zeroed, so the bytes a short reply leaves out read as zero.
    auto* bytes = AllocateZeroed<UCHAR>(length, DescriptorTag);
    auto* urb = AllocateZeroed<URB>(sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), UrbTag);
    if (bytes == nullptr || urb == nullptr) {
        if (bytes != nullptr)
            ExFreePoolWithTag(bytes, DescriptorTag);
        if (urb != nullptr)
            ExFreePoolWithTag(urb, UrbTag);
        return STATUS_INSUFFICIENT_RESOURCES;
    }

    NTSTATUS status = STATUS_UNSUCCESSFUL;
    for (ULONG attempt = 0; attempt <= retries; ++attempt) {
        UsbBuildGetDescriptorRequest(urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), type, index, languageId, bytes,
                                     nullptr, length, nullptr);
        // The build helper always sets the function for a device descriptor; it is replaced here,
        // after the helper, to reach an interface or endpoint instead.
        urb->UrbHeader.Function = function;
        status = SubmitUrbSync(urb);
        if (!NT_SUCCESS(status))
            continue;
        // The count reported back is limited to what was allocated, so callers may use it as a
        // bound on the buffer.
        ULONG got = std::min(urb->UrbControlDescriptorRequest.TransferBufferLength, length);
        if (returned != nullptr)
            *returned = got;
        // Strings may come back shorter than asked, because their length isn't known in advance.
        // Other descriptors must arrive in full and carry the requested type in their second byte;
        // otherwise the attempt counts as a device error and is repeated while attempts remain.
        if (type == USB_STRING_DESCRIPTOR_TYPE || (got == length && length >= 2 && bytes[1] == type))
            break;
        status = STATUS_DEVICE_DATA_ERROR;
    }
    ExFreePoolWithTag(urb, UrbTag);
    if (!NT_SUCCESS(status)) {
        ExFreePoolWithTag(bytes, DescriptorTag);
        return status;
    }
    *buffer = bytes;
    return status;
}

// Reads in two steps: the fixed 9-byte header tells wTotalLength, then the whole block of that
// size is fetched, including the interface and endpoint descriptors. Returns null on any failure;
// otherwise the caller owns the block.
PUSB_CONFIGURATION_DESCRIPTOR UsbTransport::ReadConfigurationDescriptor(ULONG index)
{
    if (index > 0xFF)
        return nullptr;
    PVOID header = nullptr;
    if (!NT_SUCCESS(GetDescriptor(0, USB_CONFIGURATION_DESCRIPTOR_TYPE, static_cast<UCHAR>(index), 0,
                                  DescriptorRetries, sizeof(USB_CONFIGURATION_DESCRIPTOR), &header)))
        return nullptr;
    USHORT total = static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(header)->wTotalLength;
    ExFreePoolWithTag(header, DescriptorTag);
    if (total < sizeof(USB_CONFIGURATION_DESCRIPTOR))
        return nullptr;
    PVOID full = nullptr;
    if (!NT_SUCCESS(GetDescriptor(0, USB_CONFIGURATION_DESCRIPTOR_TYPE, static_cast<UCHAR>(index), 0,
                                  DescriptorRetries, total, &full)))
        return nullptr;
    auto* configuration = static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(full);
    // Everything later walks this block up to its own wTotalLength: the block
    // must hold that many bytes.
    if (configuration->wTotalLength > total || configuration->wTotalLength < sizeof(USB_CONFIGURATION_DESCRIPTOR)) {
        ExFreePoolWithTag(full, DescriptorTag);
        return nullptr;
    }
    return configuration;
}

// The first request fetches only the head to learn bLength, the second the whole string with two
// bytes to spare for a terminator. Returns null for index 0, a failed request or a length below 2;
// the caller owns the result.
PUSB_STRING_DESCRIPTOR UsbTransport::ReadStringDescriptor(UCHAR index)
{
    if (index == 0)
        return nullptr; // index 0 means "no string"; descriptor 0 is the language list
    PVOID head = nullptr;
    if (!NT_SUCCESS(GetDescriptor(0, USB_STRING_DESCRIPTOR_TYPE, index, EnglishLanguage, DescriptorRetries, 4, &head)))
        return nullptr;
    UCHAR length = static_cast<const UCHAR*>(head)[0];
    ExFreePoolWithTag(head, DescriptorTag);
    if (length < 2)
        return nullptr;
    PVOID full = nullptr;
    ULONG returned = 0;
    if (!NT_SUCCESS(GetDescriptor(0, USB_STRING_DESCRIPTOR_TYPE, index, EnglishLanguage, DescriptorRetries,
                                  length + 2u, &full, &returned)))
        return nullptr;
    // The second reply may say another length than the first: the string is
    // what both the block (sized from the first) and the bytes actually
    // returned hold, and bLength is set to that, so every later copy that
    // trusts it stays inside the block.
    auto* bytes = static_cast<UCHAR*>(full);
    // For example, a first length of 7 gives a 9-byte block. If 7 bytes come back, valid is 7 and
    // end is 6, so the zeros go to bytes 6 and 7. As valid never exceeds the first length, end + 1
    // stays inside the block.
    ULONG valid = std::min<ULONG>({length, bytes[0], returned});
    if (valid < 2) {
        ExFreePoolWithTag(full, DescriptorTag);
        return nullptr;
    }
    bytes[0] = static_cast<UCHAR>(valid);
    // The two spare bytes hold the terminating zero character, placed after
    // the last whole character (an odd bLength leaves half a character out).
    ULONG end = valid & ~1u;
    bytes[end] = 0;
    bytes[end + 1] = 0;
    return static_cast<PUSB_STRING_DESCRIPTOR>(full);
}

NTSTATUS UsbTransport::ReadDeviceDescriptors()
{
    // Descriptors are read once and kept; a new read happens only after FreeDescriptors has
    // cleared this pointer.
    if (DeviceDescriptor != nullptr)
        return STATUS_SUCCESS;
    PVOID device = nullptr;
    NTSTATUS status = GetDescriptor(0, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, DescriptorRetries,
                                    sizeof(USB_DEVICE_DESCRIPTOR), &device);
    if (!NT_SUCCESS(status))
        return status;
    DeviceDescriptor = static_cast<PUSB_DEVICE_DESCRIPTOR>(device);

    PUSB_STRING_DESCRIPTOR* strings[] = {&ManufacturerString, &ProductString};
    UCHAR indexes[] = {DeviceDescriptor->iManufacturer, DeviceDescriptor->iProduct};
    for (int i = 0; i < 2; ++i) {
        *strings[i] = ReadStringDescriptor(indexes[i]);
        // A missing or unreadable string becomes four zero bytes, so after success both string
        // pointers are set and callers need no null check. Only a failed allocation here makes the
        // whole read fail.
        if (*strings[i] == nullptr)
            *strings[i] = AllocateZeroed<USB_STRING_DESCRIPTOR>(4, DescriptorTag); // an empty string
        if (*strings[i] == nullptr) {
            FreeDescriptors();
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    ULONG count = std::min<ULONG>(DeviceDescriptor->bNumConfigurations, MaxConfigurations);
    for (ULONG i = 0; i < count; ++i) {
        ConfigDescriptors[i] = ReadConfigurationDescriptor(i);
        // The first unreadable configuration ends the list but not the call: the method still
        // succeeds, and selecting a configuration that was not read fails later in
        // SelectConfiguration.
        if (ConfigDescriptors[i] == nullptr)
            break;
    }
    return STATUS_SUCCESS;
}

// Resets each pointer after freeing, so a second call does nothing and ReadDeviceDescriptors can
// read again. Pointers obtained from CurrentConfiguration end here.
void UsbTransport::FreeDescriptors()
{
    for (PUSB_STRING_DESCRIPTOR* s : {&ManufacturerString, &ProductString}) {
        if (*s != nullptr)
            ExFreePoolWithTag(*s, DescriptorTag);
        *s = nullptr;
    }
    for (auto& configuration : ConfigDescriptors) {
        if (configuration != nullptr)
            ExFreePoolWithTag(configuration, DescriptorTag);
        configuration = nullptr;
    }
    if (DeviceDescriptor != nullptr)
        ExFreePoolWithTag(DeviceDescriptor, DescriptorTag);
    DeviceDescriptor = nullptr;
}

void UsbTransport::Shutdown()
{
    // Input reads still running (a stop that never came) are cancelled first;
    // unconfiguring then ends in the USB stack whatever a refused cancel left
    // there, and only then do the pipes and transfers go (Unconfigure removes
    // the pipes once every read has ended).
    CancelAllBulkReads();
    FreeDescriptors();
    Unconfigure();
}

// Selecting a null configuration puts the device into the unconfigured state and ends use of its
// pipes. The handle and the pipe list are dropped even when the request could not be built or
// failed, so no old pipe handle stays in use; the status only tells how the request went.
NTSTATUS UsbTransport::Unconfigure()
{
    auto* urb = AllocateZeroed<URB>(sizeof(_URB_SELECT_CONFIGURATION), UrbTag);
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    if (urb != nullptr) {
        UsbBuildSelectConfigurationRequest(urb, sizeof(_URB_SELECT_CONFIGURATION), nullptr);
        status = SubmitUrbSync(urb);
        ExFreePoolWithTag(urb, UrbTag);
    }
    ConfigurationHandle = nullptr;
    RemoveAllPipes();
    return status;
}

// Null when the index is out of range or that configuration was never read.
PUSB_CONFIGURATION_DESCRIPTOR UsbTransport::CurrentConfiguration() const
{
    return ConfigIndex < MaxConfigurations ? ConfigDescriptors[ConfigIndex] : nullptr;
}

// Falls back to USB 2.0 while no device descriptor is loaded; endpoint parsing receives this
// value.
USHORT UsbTransport::BcdUsb() const { return DeviceDescriptor != nullptr ? DeviceDescriptor->bcdUSB : 0x0200; }

// --- configuration -----------------------------------------------------------

NTSTATUS UsbTransport::Configure(ULONG configIndex, const StreamingInterfaceTable& streamingTable,
                                 USHORT controlInterface, bool selectNow)
{
    // Stored first because clock requests put this interface number into the low byte of their
    // index.
    ControlInterface = controlInterface;
    // Comes before everything that depends on HighSpeed: rate control detection, packets per
    // millisecond and the clock search. Its status isn't checked, so configuration goes on with
    // the earlier settings when the query fails.
    QueryBusInterface();
    NTSTATUS status = ReadDeviceDescriptors();
    if (!NT_SUCCESS(status))
        return status;
    ConfigIndex = configIndex;
    status = SelectConfiguration();
    if (!NT_SUCCESS(status))
        return status;
    SelectAltSettingsAtStart = !selectNow;
    FeedbackEnabled = streamingTable.FeedbackEnabled != 0;
    TolerateFeedbackLoss = streamingTable.TolerateFeedbackLoss != 0;
    SetStreamingInterfaces(streamingTable);
    // Every streaming interface goes to setting 0 first, which reserves no isochronous bandwidth.
    // With selectNow false it stays there, and SelectAltSettingsAtStart records that the working
    // settings are still to be chosen.
    SelectStreamingAltSettings(false);
    if (selectNow)
        SelectStreamingAltSettings(true);
    ParseAudioControlClocks();
    return status;
}

NTSTATUS UsbTransport::SelectConfiguration()
{
    PUSB_CONFIGURATION_DESCRIPTOR configuration = CurrentConfiguration();
    if (configuration == nullptr)
        return STATUS_UNSUCCESSFUL;

    ULONG wanted = configuration->bNumInterfaces;
    // The extra zeroed entry has a null descriptor and ends the list for
    // USBD_CreateConfigurationRequestEx.
    auto* list = AllocateZeroed<USBD_INTERFACE_LIST_ENTRY>((wanted + 1) * sizeof(USBD_INTERFACE_LIST_ENTRY),
                                                           InterfaceListTag);
    if (list == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    ULONG found = 0;
    // Interface numbers may have gaps, so numbers are tried until as many interfaces are found as
    // the configuration declares. With three interfaces numbered 0, 1 and 3, number 2 finds
    // nothing and the loop ends after 3. An interface number is one byte, so past 255 the declared
    // count cannot be reached.
    for (ULONG number = 0; found < wanted; ++number) {
        if (number >= MaxInterfaceNumbersTried) {
            ExFreePoolWithTag(list, InterfaceListTag);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        auto* d = USBD_ParseConfigurationDescriptorEx(configuration, configuration, static_cast<LONG>(number), 0, -1,
                                                      -1, -1);
        if (d != nullptr)
            list[found++].InterfaceDescriptor = d;
    }
    PURB urb = USBD_CreateConfigurationRequestEx(configuration, list);
    ExFreePoolWithTag(list, InterfaceListTag);
    if (urb == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;

    NTSTATUS status = SubmitUrbSync(urb);
    if (NT_SUCCESS(status)) {
        ConfigurationHandle = urb->UrbSelectConfiguration.ConfigurationHandle;
        // The new configuration makes the old pipe handles invalid, so the old pipes go first.
        // This call takes PipeListLock itself and must therefore stay ahead of the guard.
        RemoveAllPipes();
        PipeListGuard guard(PipeListLock);
        const auto* urbEnd = reinterpret_cast<const uint8_t*>(urb) + urb->UrbHeader.Length;
        auto* info = &urb->UrbSelectConfiguration.Interface;
        for (ULONG i = 0; i < found; ++i) {
            auto* infoBytes = reinterpret_cast<const uint8_t*>(info);
            // The entries have variable length and follow each other in the URB. Each is checked
            // against the URB's end before it is used, and a length below the fixed part, zero
            // included, ends the walk instead of repeating the same entry.
            if (urbEnd - infoBytes < static_cast<ptrdiff_t>(GET_USBD_INTERFACE_SIZE(0)) ||
                info->Length < GET_USBD_INTERFACE_SIZE(0) || info->Length > urbEnd - infoBytes)
                break;
            auto* d = USBD_ParseConfigurationDescriptorEx(configuration, configuration, info->InterfaceNumber, 0, -1, -1,
                                                          -1);
            // The pipe count an entry states is cut to the number of pipe records that fit into
            // its own length.
            ULONG pipes = std::min<ULONG>(info->NumberOfPipes,
                                          (info->Length - GET_USBD_INTERFACE_SIZE(0)) / sizeof(USBD_PIPE_INFORMATION));
            for (ULONG j = 0; d != nullptr && j < pipes && PipeCount < MaxPipes; ++j) {
                EndpointClassInfo classInfo;
                ParseEndpointClassInfo(configuration, d, j, &classInfo); // keeps whatever was parsed
                UsbPipe* pipe = NewPipe(info->Pipes[j], info->InterfaceNumber, 0, classInfo);
                if (pipe == nullptr) {
                    status = STATUS_INSUFFICIENT_RESOURCES;
                    break;
                }
                Pipes[PipeCount++] = pipe;
            }
            info = reinterpret_cast<USBD_INTERFACE_INFORMATION*>(reinterpret_cast<uint8_t*>(info) + info->Length);
        }
    }
    ExFreePool(urb);
    return status;
}

// Returns an unlisted pipe that the caller must put into Pipes or free. Busy starts at 1 for the
// list's own hold; DeletePipe takes that back, and submissions add theirs on top, so the count can
// reach 0 only after the pipe has left the list.
UsbPipe* UsbTransport::NewPipe(const USBD_PIPE_INFORMATION& info, ULONG interfaceNumber, UCHAR alternateSetting,
                               const EndpointClassInfo& classInfo)
{
    auto* pipe = AllocateZeroed<UsbPipe>(sizeof(UsbPipe), PipeTag);
    if (pipe == nullptr)
        return nullptr;
    pipe->Info = info;
    pipe->InterfaceNumber = interfaceNumber;
    pipe->AlternateSetting = alternateSetting;
    pipe->FirstChannel = 0;
    pipe->Class = classInfo;
    pipe->LastSlot = -1;
    pipe->Owner = this;
    pipe->Busy = 1;
    KeInitializeEvent(&pipe->IdleEvent, NotificationEvent, FALSE);
    KeInitializeSpinLock(&pipe->PendingOutLock);
    return pipe;
}

NTSTATUS UsbTransport::ParseEndpointClassInfo(PUSB_CONFIGURATION_DESCRIPTOR configuration,
                                              PUSB_INTERFACE_DESCRIPTOR interfaceDescriptor, ULONG endpointIndex,
                                              EndpointClassInfo* info)
{
    return ParseEndpointClass(configuration, interfaceDescriptor, endpointIndex, BcdUsb(), info);
}

NTSTATUS UsbTransport::SetStreamingInterfaces(const StreamingInterfaceTable& streamingTable)
{
    StreamingInterfaces = streamingTable;
    if (!HighSpeed)
        DetectEndpointRateControl();
    return STATUS_SUCCESS;
}

// Decides whether SetSampleRateEndpoint must send the rate to the endpoints. One audio data
// endpoint with several rates and a settable sampling frequency is enough: rates 44100 and 48000
// give RateCount 2, and with CsAttributes bit 0 set the answer is true. A chosen setting missing
// from the descriptors also gives true. High-speed devices are left out.
void UsbTransport::DetectEndpointRateControl()
{
    if (HighSpeed)
        return;
    EndpointRateControl = false;
    PUSB_CONFIGURATION_DESCRIPTOR configuration = CurrentConfiguration();
    for (ULONG i = 0; i < StreamingInterfaceSlots; ++i) {
        UCHAR alternate = StreamingInterfaces.AlternateSettings[i];
        if (alternate == 0)
            continue;
        auto* d = USBD_ParseConfigurationDescriptorEx(configuration, configuration, static_cast<LONG>(i), alternate,
                                                      -1, -1, -1);
        if (d == nullptr) {
            EndpointRateControl = true;
            return;
        }
        for (ULONG j = 0; j < d->bNumEndpoints; ++j) {
            EndpointClassInfo info;
            ParseEndpointClassInfo(configuration, d, j, &info);
            if (info.IsAudioData && info.RateCount > 1 && (info.CsAttributes & 0x01)) {
                EndpointRateControl = true;
                return;
            }
        }
    }
}

// The table is indexed by interface number, and an entry of 0 means the interface isn't used for
// streaming. Passing false sends those interfaces to setting 0, which releases their bandwidth.
// The first failure ends the loop, but channel offsets are still recomputed, as the pipe list has
// changed by then.
NTSTATUS UsbTransport::SelectStreamingAltSettings(bool active)
{
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG i = 0; i < StreamingInterfaceSlots; ++i) {
        UCHAR alternate = StreamingInterfaces.AlternateSettings[i];
        if (alternate == 0)
            continue;
        status = SelectInterface(static_cast<UCHAR>(i), active ? alternate : 0);
        if (!NT_SUCCESS(status))
            break;
    }
    AssignChannelOffsets();
    AltSettingsActive = active;
    return status;
}

// Switches one interface and replaces its pipes. The old pipes leave the list even when the
// request fails, since their handles can't be relied on afterwards. Pointers from FindPipe to
// pipes of this interface are no longer valid after this call.
NTSTATUS UsbTransport::SelectInterface(UCHAR interfaceNumber, UCHAR alternateSetting)
{
    PUSB_CONFIGURATION_DESCRIPTOR configuration = CurrentConfiguration();
    auto* d = USBD_ParseConfigurationDescriptorEx(configuration, configuration, interfaceNumber, alternateSetting, -1,
                                                  -1, -1);
    if (d == nullptr)
        return STATUS_INVALID_PARAMETER;
    // The request and its interface part grow with the endpoint count; the stack fills one pipe
    // record per endpoint, with the handle, packet size and interval.
    USHORT size = static_cast<USHORT>(GET_SELECT_INTERFACE_REQUEST_SIZE(d->bNumEndpoints));
    auto* urb = AllocateZeroed<URB>(size, UrbTag);
    if (urb == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    UsbBuildSelectInterfaceRequest(urb, size, ConfigurationHandle, interfaceNumber, alternateSetting);
    auto& info = urb->UrbSelectInterface.Interface;
    info.Length = static_cast<USHORT>(GET_USBD_INTERFACE_SIZE(d->bNumEndpoints));
    info.NumberOfPipes = d->bNumEndpoints;
    for (ULONG j = 0; j < d->bNumEndpoints; ++j)
        info.Pipes[j].MaximumTransferSize = 0xFFFFFFFFu;

    NTSTATUS status = SubmitUrbSync(urb);
    {
        PipeListGuard guard(PipeListLock);
        ULONG kept = 0;
        for (ULONG i = 0; i < PipeCount; ++i) {
            // Deleting comes before creating, because DeletePipe puts the capture buffers into the
            // cache, from which PrepareDataBuffers below can take them for the same setting. Pipes
            // of other interfaces move up and keep their order.
            if (Pipes[i]->InterfaceNumber == interfaceNumber)
                DeletePipe(Pipes[i], false);
            else
                Pipes[kept++] = Pipes[i];
        }
        for (ULONG i = kept; i < PipeCount; ++i)
            Pipes[i] = nullptr;
        PipeCount = kept;

        if (NT_SUCCESS(status) && alternateSetting != 0) {
            ULONG pipes = std::min<ULONG>(info.NumberOfPipes, d->bNumEndpoints);
            for (ULONG j = 0; j < pipes && PipeCount < MaxPipes; ++j) {
                EndpointClassInfo classInfo;
                ParseEndpointClassInfo(configuration, d, j, &classInfo);
                // Only audio data and feedback endpoints are listed from a streaming setting;
                // others get no pipe.
                if (!classInfo.IsAudioData && !classInfo.IsFeedback)
                    continue;
                UsbPipe* pipe = NewPipe(info.Pipes[j], interfaceNumber, alternateSetting, classInfo);
                if (pipe == nullptr)
                    continue;
                // Has to precede PrepareDataBuffers, which multiplies the packet size by
                // PacketsPerMs.
                SetPacketsPerMs(pipe);
                if (pipe->Class.IsAudioData && pipe->Class.Channels != 0) {
                    NTSTATUS prepared = PrepareDataBuffers(pipe);
                    if (!NT_SUCCESS(prepared)) {
                        // The plain free is enough: PrepareDataBuffers has released its own
                        // allocations, and the pipe was neither listed nor given transfers.
                        ExFreePoolWithTag(pipe, PipeTag);
                        status = prepared;
                        break;
                    }
                }
                Pipes[PipeCount++] = pipe;
            }
        }
    }
    ExFreePoolWithTag(urb, UrbTag);
    return status;
}

// A high-speed interval n means one packet every 2^(n-1) microframes of 125 us: 1 gives 8 packets
// per millisecond, 2 gives 4, 3 gives 2 and 4 gives 1. At full speed an audio data pipe has one
// packet per frame. Feedback pipes are left as they are.
void UsbTransport::SetPacketsPerMs(UsbPipe* pipe)
{
    if (!pipe->Class.IsAudioData)
        return;
    ULONG packets = 1;
    if (HighSpeed) {
        switch (pipe->Info.Interval) {
        case 1:
            packets = 8;
            break;
        case 2:
            packets = 4;
            break;
        case 3:
            packets = 2;
            break;
        default:
            packets = 1;
            break;
        }
    }
    pipe->Class.PacketsPerMs = packets;
}

// Frees the cached buffers of one interface and closes the gaps, keeping the order of the rest.
// The positions left at the end are cleared, because their pointers were copied to lower entries
// and would otherwise appear to have two owners.
void UsbTransport::DropCachedBuffers(ULONG interfaceNumber)
{
    ULONG kept = 0;
    for (ULONG k = 0; k < BufferCacheCount; ++k) {
        PipeBufferCacheEntry& entry = BufferCache[k];
        if (entry.InterfaceNumber == interfaceNumber) {
            for (PVOID& buffer : entry.DataBuffers) {
                if (buffer != nullptr)
                    ExFreePoolWithTag(buffer, DataTag);
                buffer = nullptr;
            }
        } else {
            BufferCache[kept++] = entry;
        }
    }
    for (ULONG k = kept; k < BufferCacheCount; ++k)
        BufferCache[k] = PipeBufferCacheEntry{};
    BufferCacheCount = kept;
}

// Takes buffers from the cache when interface, setting and endpoint address match; otherwise
// allocates them for capture pipes. Going from setting 1 to 0 and back to 1 reuses them, while
// going from 1 through 0 to 2 frees them and allocates new ones. Runs under PipeListLock, so
// non-paged pool is required.
NTSTATUS UsbTransport::PrepareDataBuffers(UsbPipe* pipe)
{
    for (ULONG k = 0; k < BufferCacheCount; ++k) {
        PipeBufferCacheEntry& entry = BufferCache[k];
        if (entry.InterfaceNumber != pipe->InterfaceNumber)
            continue;
        if (entry.AlternateSetting != pipe->AlternateSetting) {
            DropCachedBuffers(pipe->InterfaceNumber); // another setting: its buffers will not come back
            // DropCachedBuffers has moved the cache entries, so the search can't go on with this
            // index.
            break;
        }
        if (entry.EndpointAddress == pipe->Info.EndpointAddress) {
            pipe->BufferBytes = entry.BufferBytes;
            std::memcpy(pipe->DataBuffers, entry.DataBuffers, sizeof pipe->DataBuffers);
            // The buffers now belong to the pipe. Removing the entry keeps a later cache cleanup
            // from freeing them a second time.
            for (ULONG m = k + 1; m < BufferCacheCount; ++m)
                BufferCache[m - 1] = BufferCache[m];
            BufferCache[--BufferCacheCount] = PipeBufferCacheEntry{};
            return STATUS_SUCCESS;
        }
    }
    // With 104-byte packets and 8 packets per millisecond, BufferBytes is 832; at two
    // BufferMilliseconds each capture slot gets 1664 bytes.
    pipe->BufferBytes = pipe->Info.MaximumPacketSize * pipe->Class.PacketsPerMs;
    if (pipe->Class.IsInput) {
        // Capture data lands in these; render data comes from the render callback.
        for (ULONG slot = 0; slot < MaxTransferSlots; ++slot) {
            pipe->DataBuffers[slot] = ExAllocatePoolWithTag(NonPagedPoolNx, pipe->BufferBytes * BufferMilliseconds, DataTag);
            if (pipe->DataBuffers[slot] == nullptr) {
                // Undoes the slots already allocated, so a failure leaves the pipe without buffers
                // and the caller has only the pipe to free.
                for (ULONG s = 0; s < slot; ++s) {
                    ExFreePoolWithTag(pipe->DataBuffers[s], DataTag);
                    pipe->DataBuffers[s] = nullptr;
                }
                return STATUS_INSUFFICIENT_RESOURCES;
            }
        }
    }
    return STATUS_SUCCESS;
}

void UsbTransport::DeletePipe(UsbPipe* pipe, bool freeBuffers)
{
    // After a stop that gave up waiting, the USB stack may still own
    // transfers of the pipe, which point into it (its data buffers, its
    // feedback cells, its counters): the pipe leaves the list now, and the
    // completion of its last transfer frees it with them.
    if (pipe == MidiOut.Pipe)
        ReleaseMidiOutSlots();
    // Gives up the list's hold. If submissions or reads still hold the pipe, it must not be
    // touched any more, because the last of them may free it at any moment. Its buffers then go
    // with it and do not reach the cache.
    if (InterlockedDecrement(&pipe->Busy) != 0)
        return;
    // feedback pipes use the pointer cells themselves as receive buffers
    if (!pipe->Class.IsFeedback && !freeBuffers && BufferCacheCount < MaxPipes) {
        PipeBufferCacheEntry& entry = BufferCache[BufferCacheCount++];
        entry.InterfaceNumber = pipe->InterfaceNumber;
        entry.AlternateSetting = pipe->AlternateSetting;
        entry.EndpointAddress = pipe->Info.EndpointAddress;
        entry.IsOutput = pipe->Class.IsOutput;
        entry.BufferBytes = pipe->BufferBytes;
        std::memcpy(entry.DataBuffers, pipe->DataBuffers, sizeof entry.DataBuffers);
        // The cache owns the buffers from here on; clearing the pipe's pointers stops FreePipe
        // from freeing them. When the cache is full, this block is skipped and FreePipe releases
        // them instead.
        std::memset(pipe->DataBuffers, 0, sizeof pipe->DataBuffers);
    }
    FreePipe(pipe);
}

// Runs only once nothing in the USB stack refers to the pipe, as FreeIdleTransfers requires. In a
// feedback pipe the buffer cells hold received data instead of pointers and must not be passed to
// the pool.
void UsbTransport::FreePipe(UsbPipe* pipe)
{
    Iso.FreeIdleTransfers(pipe);
    if (!pipe->Class.IsFeedback) {
        for (PVOID& buffer : pipe->DataBuffers) {
            if (buffer != nullptr)
                ExFreePoolWithTag(buffer, DataTag);
            buffer = nullptr;
        }
    }
    ExFreePoolWithTag(pipe, PipeTag);
}

void UsbTransport::RemoveAllPipes()
{
    // The reads point into their pipes and are freed with them: they end first.
    EndAllBulkReads();
    PipeListGuard guard(PipeListLock);
    for (ULONG i = 0; i < PipeCount; ++i) {
        // Asks for the buffers to be freed, not cached, because the loop further down empties the
        // cache and no setting is expected back.
        DeletePipe(Pipes[i], true);
        Pipes[i] = nullptr;
    }
    PipeCount = 0;
    AltSettingsActive = false;
    for (ULONG k = 0; k < BufferCacheCount; ++k) {
        for (PVOID& buffer : BufferCache[k].DataBuffers) {
            if (buffer != nullptr)
                ExFreePoolWithTag(buffer, DataTag);
            buffer = nullptr;
        }
        BufferCache[k] = PipeBufferCacheEntry{};
    }
    BufferCacheCount = 0;
}

// Numbers the channels of each direction through its pipes in list order: two capture pipes with 8
// channels each start at channels 0 and 8. It starts from zero each time and must run again
// whenever the list changes.
void UsbTransport::AssignChannelOffsets()
{
    PipeListGuard guard(PipeListLock);
    ULONG captureChannels = 0, renderChannels = 0;
    CapturePipeCount = RenderPipeCount = 0;
    for (ULONG i = 0; i < PipeCount; ++i) {
        UsbPipe* pipe = Pipes[i];
        if (!pipe->Class.IsAudioData)
            continue;
        if (pipe->Class.IsInput) {
            pipe->FirstChannel = captureChannels;
            captureChannels += pipe->Class.Channels;
            ++CapturePipeCount;
        } else {
            pipe->FirstChannel = renderChannels;
            renderChannels += pipe->Class.Channels;
            ++RenderPipeCount;
        }
    }
}

// Clears the earlier result first. At full speed the ids then stay 0, which SetClockFrequency and
// SetClockSelector take as nothing to do and GetClockRange as a failure.
void UsbTransport::ParseAudioControlClocks()
{
    ClockSourceId = 0;
    ClockFixed = false;
    ClockSelectorId = 0;
    if (!HighSpeed)
        return;
    AudioControlClocks clocks = FindAudioControlClocks(CurrentConfiguration());
    ClockSourceId = clocks.ClockSourceId;
    ClockFixed = clocks.ClockFixed;
    ClockSelectorId = clocks.ClockSelectorId;
}

// Looks at the listed pipes first. While the streaming settings are inactive their audio pipes
// don't exist, so the descriptors of the settings chosen in the table are searched too. MIDI is
// judged from the listed pipes alone.
void UsbTransport::QueryStreamingPresence(bool* hasAudioData, bool* hasMidi)
{
    *hasAudioData = false;
    *hasMidi = false;
    {
        PipeListGuard guard(PipeListLock);
        for (ULONG i = 0; i < PipeCount; ++i) {
            *hasAudioData = *hasAudioData || Pipes[i]->Class.IsAudioData;
            *hasMidi = *hasMidi || Pipes[i]->Class.IsMidi;
        }
    }
    if (AltSettingsActive)
        return;
    PUSB_CONFIGURATION_DESCRIPTOR configuration = CurrentConfiguration();
    for (ULONG i = 0; i < StreamingInterfaceSlots && !*hasAudioData; ++i) {
        UCHAR alternate = StreamingInterfaces.AlternateSettings[i];
        if (alternate == 0)
            continue;
        auto* d = USBD_ParseConfigurationDescriptorEx(configuration, configuration, static_cast<LONG>(i), alternate,
                                                      -1, -1, -1);
        for (ULONG j = 0; d != nullptr && j < d->bNumEndpoints; ++j) {
            EndpointClassInfo info;
            ParseEndpointClassInfo(configuration, d, j, &info);
            if (info.IsAudioData)
                *hasAudioData = true;
        }
    }
}

// Searches from the end, so the pipe listed last wins when several match. The lock covers only the
// search: the pointer is good until the pipe is deleted, for instance by SelectInterface or
// RemoveAllPipes, so look it up again after a setting change.
UsbPipe* UsbTransport::FindPipe(bool (*match)(const UsbPipe&))
{
    PipeListGuard guard(PipeListLock);
    for (ULONG i = PipeCount; i-- > 0;) {
        if (match(*Pipes[i]))
            return Pipes[i];
    }
    return nullptr;
}

UsbPipe* UsbTransport::FindCapturePipe()
{
    return FindPipe([](const UsbPipe& p) { return p.Class.IsAudioData && p.Class.IsInput; });
}

UsbPipe* UsbTransport::FindRenderPipe()
{
    return FindPipe([](const UsbPipe& p) { return p.Class.IsAudioData && !p.Class.IsInput; });
}

UsbPipe* UsbTransport::FindFeedbackPipe()
{
    return FindPipe([](const UsbPipe& p) { return p.Class.IsFeedback != 0; });
}

// Capture is preferred and render is used only when there is no capture pipe.
UsbPipe* UsbTransport::FindMasterPipe()
{
    UsbPipe* capture = FindCapturePipe();
    return capture != nullptr ? capture : FindRenderPipe();
}

// Steps through the list without holding the lock between calls; start with a null cursor and stop
// on false. The cursor is only compared, never followed, so it may point to a pipe already freed.
// From A, B, C, D with the cursor on C at index 2: if B goes, C is found at 1 and D follows; if C
// itself goes, index 2 now holds D.
bool UsbTransport::NextPipe(UsbPipe** cursor, ULONG* index)
{
    PipeListGuard guard(PipeListLock);
    ULONG next;
    if (*cursor == nullptr) {
        next = 0;
    } else if (*index < PipeCount && Pipes[*index] == *cursor) {
        next = *index + 1;
    } else {
        next = *index; // the cursor is gone: the entry now at its place is next
        for (ULONG i = PipeCount; i-- > 0;) {
            if (Pipes[i] == *cursor) {
                next = i + 1;
                break;
            }
        }
    }
    if (next >= PipeCount) {
        *cursor = nullptr;
        return false;
    }
    *cursor = Pipes[next];
    *index = next;
    return true;
}

// --- sample rate and clock -----------------------------------------------------

NTSTATUS UsbTransport::SetSampleRateEndpoint(ULONG rate, bool force)
{
    // A rate already set is skipped unless forced. Without endpoint rate control nothing is sent
    // and the rate is only recorded.
    if (rate == SampleRate && !force)
        return STATUS_SUCCESS;
    if (!EndpointRateControl) {
        SampleRate = EffectiveRate = rate;
        return STATUS_SUCCESS;
    }
    bool wasActive = AltSettingsActive;
    // The endpoints accept a rate only while their setting is selected. This must come before the
    // pipe lookups, because selecting the settings creates the pipes.
    if (!wasActive)
        SelectStreamingAltSettings(true);
    NTSTATUS status = STATUS_SUCCESS;
    UsbPipe* render = FindRenderPipe();
    UsbPipe* capture = FindCapturePipe();
    if (render == nullptr && capture == nullptr) {
        status = STATUS_UNSUCCESSFUL;
    } else {
        for (UsbPipe* pipe : {render, capture}) {
            // An endpoint with a single rate, or without a settable sampling frequency, is passed
            // over and leaves the status a success.
            if (pipe == nullptr || pipe->Class.RateCount == 1 || !(pipe->Class.CsAttributes & 0x01))
                continue;
            UCHAR value[3];
            // The endpoint request carries the rate as three bytes, lowest first: 48000 is
            // 0x00BB80 and goes out as 80 BB 00.
            Usb::WriteLe24(value, rate);
            status = EndpointSamplingFrequency(pipe, value, true);
            if (!NT_SUCCESS(status))
                break;
        }
    }
    // The settings go back to what they were on every path, so a failed
    // request does not leave the streaming bandwidth reserved.
    if (!wasActive)
        SelectStreamingAltSettings(false);
    if (NT_SUCCESS(status))
        SampleRate = EffectiveRate = rate;
    return status;
}

// The buffer must hold three bytes in either direction. The endpoint's address goes into the
// request's index, which tells the device which endpoint is meant.
NTSTATUS UsbTransport::EndpointSamplingFrequency(UsbPipe* pipe, PVOID buffer, bool set)
{
    if (pipe == nullptr)
        return STATUS_UNSUCCESSFUL;
    ULONG length = 3;
    return ControlTransfer(URB_FUNCTION_CLASS_ENDPOINT, set ? 0 : USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK,
                           set ? SetCur : GetCur, SamplingFrequencyControl, pipe->Info.EndpointAddress, buffer, &length);
}

// SampleRate changes only after the request succeeded, so a failed attempt is sent again the next
// time the same rate is asked for.
NTSTATUS UsbTransport::SetSampleRateClock(ULONG rate, bool force)
{
    if (rate == SampleRate && !force)
        return STATUS_SUCCESS;
    NTSTATUS status = SetClockFrequency(rate);
    if (NT_SUCCESS(status))
        SampleRate = EffectiveRate = rate;
    return status;
}

NTSTATUS UsbTransport::SetClockFrequency(ULONG rate)
{
    // With no clock source, or one of fixed rate, there is nothing to send. This counts as
    // success, so SetSampleRateClock still records the rate.
    if (ClockSourceId == 0 || ClockFixed)
        return STATUS_SUCCESS;
    UCHAR value[4];
    Usb::WriteLe32(value, rate);
    // The index holds the clock's id in the high byte and the control interface in the low byte:
    // id 5 on interface 0 gives 0x0500. The rate itself takes four bytes here, not the three of
    // the endpoint request.
    return ClassInterfaceRequest(SamplingFrequencyControl, static_cast<USHORT>(ClockSourceId << 8 | ControlInterface),
                                 value, sizeof value, true);
}

NTSTATUS UsbTransport::SetClockSelector(ULONG value)
{
    if (ClockSelectorId == 0)
        return STATUS_SUCCESS;
    UCHAR pin = static_cast<UCHAR>(value);
    return ClassInterfaceRequest(0x0100, static_cast<USHORT>(ClockSelectorId << 8 | ControlInterface), &pin, 1, true);
}

// On entry length is the room in the buffer, on return the number of bytes transferred. Unlike the
// setters, this fails when there is no clock source, as there is no range to report.
NTSTATUS UsbTransport::GetClockRange(PVOID buffer, ULONG* length)
{
    if (ClockSourceId == 0)
        return STATUS_UNSUCCESSFUL;
    return ClassInterfaceGetRange(SamplingFrequencyControl, static_cast<USHORT>(ClockSourceId << 8 | ControlInterface),
                                  buffer, length);
}

// --- generic requests ----------------------------------------------------------

NTSTATUS UsbTransport::ControlTransfer(USHORT function, ULONG transferFlags, UCHAR request, USHORT value, USHORT index,
                                       PVOID buffer, ULONG* length)
{
    // The common end of the class requests. A null length or a length of 0 sends a request without
    // data, and the buffer is then ignored. A given length is overwritten with the transferred
    // count, on failure too, so it must be set again before a retry.
    auto* urb = AllocateZeroed<URB>(sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), UrbTag);
    if (urb == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    ULONG bytes = length != nullptr ? *length : 0;
    UsbBuildVendorRequest(urb, function, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), transferFlags, 0, request, value,
                          index, bytes != 0 ? buffer : nullptr, nullptr, bytes, nullptr);
    NTSTATUS status = SubmitUrbSync(urb);
    if (length != nullptr)
        *length = urb->UrbControlVendorClassRequest.TransferBufferLength;
    ExFreePoolWithTag(urb, UrbTag);
    return status;
}

NTSTATUS UsbTransport::ClassInterfaceTransfer(bool hostToDevice, UCHAR request, USHORT value, USHORT index,
                                              PVOID buffer, ULONG length)
{
    // Taken here although CallLowerDriver takes it again: this outer hold lasts until the request
    // has completed, so requests from other threads can't come between. The thread that owns the
    // mutex may nest it.
    ControlMutexHold hold(ControlMutex);
    ULONG flags = hostToDevice ? 0 : USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
    return ControlTransfer(URB_FUNCTION_CLASS_INTERFACE, flags, request, value, index, buffer, &length);
}

NTSTATUS UsbTransport::ClassInterfaceRequest(USHORT value, USHORT index, PVOID buffer, ULONG length,
                                             bool hostToDevice)
{
    // The same request code serves reading and writing; the direction in the transfer flags tells
    // them apart, unlike the separate SetCur and GetCur codes of the endpoint request.
    return ClassInterfaceTransfer(hostToDevice, Uac2Cur, value, index, buffer, length);
}

NTSTATUS UsbTransport::ClassInterfaceGetRange(USHORT value, USHORT index, PVOID buffer, ULONG* length)
{
    ControlMutexHold hold(ControlMutex);
    return ControlTransfer(URB_FUNCTION_CLASS_INTERFACE, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK,
                           Uac2Range, value, index, buffer, length);
}

// The direction comes from the caller's transferFlags, and the buffer must hold TransferLength
// bytes. The transferred count stays in the local variable, so the caller learns only the status.
NTSTATUS UsbTransport::SendClassRequest(ULONG transferFlags, const ControlSetup* setup, PVOID buffer)
{
    if (setup == nullptr || buffer == nullptr)
        return STATUS_INVALID_PARAMETER;
    ControlMutexHold hold(ControlMutex);
    ULONG length = setup->TransferLength;
    return ControlTransfer(URB_FUNCTION_CLASS_INTERFACE, transferFlags,
                           setup->bRequest, setup->wValue, setup->wIndex, buffer, &length);
}

NTSTATUS UsbTransport::SendClassCommand(USHORT value, USHORT index, bool vendorFlag)
{
    ControlMutexHold hold(ControlMutex);
    // An index with bit 15 set is sent as 4: 0x8001 becomes 4, while 0x0003 goes out unchanged.
    if (index & 0x8000)
        index = 4;
    return ControlTransfer(URB_FUNCTION_CLASS_INTERFACE, 0, vendorFlag ? 0xF2 : 0, value, index, nullptr,
                           nullptr);
}

NTSTATUS UsbTransport::SendInterfaceCommand(bool resetAfter, USHORT value, USHORT index, bool vendorFlag)
{
    NTSTATUS status = SendClassCommand(value, index, vendorFlag);
    // The port is reset only after the command was accepted. The status returned is then that of
    // the third reset.
    if (NT_SUCCESS(status) && resetAfter) {
        for (int i = 0; i < 3; ++i)
            status = ResetPort();
    }
    return status;
}

// With clearStall the pipe is reset and the endpoint's halt condition cleared. Without it the
// request is an abort, which cancels the transfers pending on the pipe and does not reset it. Both
// wait for completion, so this can't be called at DISPATCH_LEVEL.
NTSTATUS UsbTransport::ResetPipe(USBD_PIPE_HANDLE pipeHandle, bool clearStall)
{
    auto* urb = AllocateZeroed<URB>(sizeof(_URB_PIPE_REQUEST), UrbTag);
    if (urb == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    UsbBuildPipeRequest(urb, clearStall ? URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL : URB_FUNCTION_ABORT_PIPE,
                        pipeHandle);
    NTSTATUS status = SubmitUrbSync(urb);
    ExFreePoolWithTag(urb, UrbTag);
    return status;
}
