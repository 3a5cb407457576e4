// Test helper: sends one URB (or port request) to a USB device object the
// way a client driver does, and records how and where it completed.
#pragma once

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "Platform/Io/Irp.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Usb/UsbBusInterface.h"
#include "Platform/Usb/UsbdLib.h"

namespace UsbTest {

// Owns one IRP for its whole life. Wait for Done() before reading Status() or CompletionIrql(),
// sending again or destroying the object, because a request in flight uses both the IRP and this
// object.
class UrbSender {
public:
    UrbSender(PDEVICE_OBJECT device, ULONG ioControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB)
        : device_(device), code_(ioControlCode)
    {
        irp_ = IoAllocateIrp(device->StackSize + 1, FALSE);
    }
    ~UrbSender() { IoFreeIrp(irp_); }
    UrbSender(const UrbSender&) = delete;
    UrbSender& operator=(const UrbSender&) = delete;

    // Sends (again) with argument as the request's first argument; returns
    // what the lower driver returned.
    NTSTATUS Send(void* argument)
    {
        IoReuseIrp(irp_, STATUS_NOT_SUPPORTED);
        // Cleared before IoCallDriver, since the request may complete inside that call and a later
        // store would wipe out its result.
        done_ = false;
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp_);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        next->Parameters.DeviceIoControl.IoControlCode = code_;
        next->Parameters.Others.Argument1 = argument;
        // The three TRUE values ask for the routine on success, error and cancellation, so done_
        // is set however the request ends.
        IoSetCompletionRoutine(irp_, &Completed, this, TRUE, TRUE, TRUE);
        return IoCallDriver(device_, irp_);
    }
    bool Done() const { return done_; }
    NTSTATUS Status() const { return status_; }
    KIRQL CompletionIrql() const { return irql_; }
    bool Cancel() { return IoCancelIrp(irp_); }

private:
    static NTSTATUS Completed(PDEVICE_OBJECT, PIRP irp, PVOID context)
    {
        auto* self = static_cast<UrbSender*>(context);
        self->status_ = irp->IoStatus.Status;
        self->irql_ = KeGetCurrentIrql();
        // Set last: a thread that sees done_ true through the atomic also sees the status and IRQL
        // stored before it.
        self->done_ = true;
        // Stops the I/O manager from processing the IRP further, which leaves it with this object
        // to send again or free.
        return STATUS_MORE_PROCESSING_REQUIRED;
    }

    PDEVICE_OBJECT device_;
    ULONG code_;
    PIRP irp_;
    std::atomic<bool> done_{false};
    // Zero is also STATUS_SUCCESS, so the value means nothing until done_ is true.
    NTSTATUS status_ = 0;
    KIRQL irql_ = 0;
};

// A URB of any size, zeroed, freed with the object.
class UrbBuffer {
public:
    explicit UrbBuffer(size_t size) : bytes_(size, 0) {}
    URB* operator->() { return Get(); }
    URB* Get() { return reinterpret_cast<URB*>(bytes_.data()); }
    USHORT Size() const { return static_cast<USHORT>(bytes_.size()); }

private:
    std::vector<uint8_t> bytes_;
};

// An isochronous URB of n packets of `size` bytes each.
struct IsoUrb {
    UrbBuffer urb;
    std::vector<uint8_t> buffer;
    // Packet i starts at i * size: three packets of 192 bytes get offsets 0, 192 and 384 in a
    // 576-byte buffer. The URB keeps a raw pointer into buffer, so buffer must not be resized
    // while the URB is in use.
    IsoUrb(USBD_PIPE_HANDLE pipe, ULONG packets, ULONG size, bool in, ULONG startFrame, bool asap = false)
        : urb(GET_ISO_URB_SIZE(packets)), buffer(packets * size)
    {
        auto& t = urb->UrbIsochronousTransfer;
        t.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
        t.Hdr.Length = urb.Size();
        t.PipeHandle = pipe;
        t.TransferFlags = (in ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0) |
                          (asap ? USBD_START_ISO_TRANSFER_ASAP : 0);
        t.TransferBuffer = buffer.data();
        t.TransferBufferLength = static_cast<ULONG>(buffer.size());
        t.StartFrame = startFrame;
        t.NumberOfPackets = packets;
        for (ULONG i = 0; i < packets; ++i)
            t.IsoPacket[i].Offset = i * size;
    }
};

struct BulkUrb {
    UrbBuffer urb{sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER)};
    std::vector<uint8_t> buffer;
    // For an OUT transfer data is what gets sent; for IN its size sets the room for the answer.
    BulkUrb(USBD_PIPE_HANDLE pipe, std::vector<uint8_t> data, bool in) : buffer(std::move(data))
    {
        UsbBuildInterruptOrBulkTransferRequest(urb.Get(), urb.Size(), pipe, buffer.data(), nullptr,
                                               static_cast<ULONG>(buffer.size()),
                                               in ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0, nullptr);
    }
};

// A select-configuration URB for alternate setting 0 of every interface.
struct Configuration {
    PURB urb = nullptr;
    ~Configuration() { ExFreePool(urb); }

    void Build(PUSB_CONFIGURATION_DESCRIPTOR descriptor)
    {
        std::vector<USBD_INTERFACE_LIST_ENTRY> list;
        // A number without a setting 0 is skipped, so positions in the list can differ from
        // interface numbers.
        for (int number = 0; number < 32; ++number) {
            auto* d = USBD_ParseConfigurationDescriptorEx(descriptor, descriptor, number, 0, -1, -1, -1);
            if (d != nullptr)
                list.push_back({d, nullptr});
        }
        list.push_back({nullptr, nullptr});
        urb = USBD_CreateConfigurationRequestEx(descriptor, list.data());
    }
    // index counts blocks in request order, not interface numbers: with interfaces 0 and 2
    // present, Interface(1) is interface 2. Each step adds the block's own Length, since blocks
    // vary with their pipe count. index must be below the number of interfaces Build found.
    USBD_INTERFACE_INFORMATION* Interface(size_t index)
    {
        auto* info = &urb->UrbSelectConfiguration.Interface;
        for (size_t i = 0; i < index; ++i)
            info = reinterpret_cast<USBD_INTERFACE_INFORMATION*>(reinterpret_cast<uint8_t*>(info) + info->Length);
        return info;
    }
};

} // namespace UsbTest
