// USB request blocks: the request records a client driver hands to the USB
// stack inside an internal device-control IRP, the USBD status codes the stack
// answers with, pipe and interface information, and the UsbBuild* helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Platform/Base/BaseTypes.h"
#include "Platform/Usb/UsbDescriptors.h"

using USBD_STATUS = LONG;

// Tests the sign bit only, so a pending status counts as success too; check USBD_PENDING first
// where the difference matters.
constexpr bool USBD_SUCCESS(USBD_STATUS status) { return status >= 0; }
// Looks at the top two bits, unsigned so that the shift brings in zeros: 0x40000000 gives 1, while
// error codes starting with 0x8 or 0xC give 2 or 3.
constexpr bool USBD_PENDING(USBD_STATUS status) { return (static_cast<ULONG>(status) >> 30) == 1; }
constexpr bool USBD_ERROR(USBD_STATUS status) { return status < 0; }

// The error codes do not fit a positive 32-bit LONG. The cast turns them negative, which
// USBD_ERROR relies on: 0xC0000001 becomes -1073741823.
constexpr USBD_STATUS MakeUsbdStatus(uint32_t value) { return static_cast<USBD_STATUS>(value); }

constexpr USBD_STATUS USBD_STATUS_SUCCESS = 0;
constexpr USBD_STATUS USBD_STATUS_PENDING = MakeUsbdStatus(0x40000000u);
// Errors reported by the host controller for a transaction on the bus.
constexpr USBD_STATUS USBD_STATUS_CRC = MakeUsbdStatus(0xC0000001u);
constexpr USBD_STATUS USBD_STATUS_BTSTUFF = MakeUsbdStatus(0xC0000002u);
constexpr USBD_STATUS USBD_STATUS_STALL_PID = MakeUsbdStatus(0xC0000004u);
constexpr USBD_STATUS USBD_STATUS_DEV_NOT_RESPONDING = MakeUsbdStatus(0xC0000005u);
constexpr USBD_STATUS USBD_STATUS_DATA_OVERRUN = MakeUsbdStatus(0xC0000008u);
constexpr USBD_STATUS USBD_STATUS_DATA_UNDERRUN = MakeUsbdStatus(0xC0000009u);
constexpr USBD_STATUS USBD_STATUS_BUFFER_OVERRUN = MakeUsbdStatus(0xC000000Cu);
constexpr USBD_STATUS USBD_STATUS_NOT_ACCESSED = MakeUsbdStatus(0xC000000Fu);
constexpr USBD_STATUS USBD_STATUS_XACT_ERROR = MakeUsbdStatus(0xC0000011u);
constexpr USBD_STATUS USBD_STATUS_BABBLE_DETECTED = MakeUsbdStatus(0xC0000012u);
constexpr USBD_STATUS USBD_STATUS_ENDPOINT_HALTED = MakeUsbdStatus(0xC0000030u);
// Errors of the request itself, found by the stack before the bus.
constexpr USBD_STATUS USBD_STATUS_INVALID_URB_FUNCTION = MakeUsbdStatus(0x80000200u);
// Codes starting with 0x8 and with 0xC both have the sign bit set, so USBD_ERROR accepts either.
constexpr USBD_STATUS USBD_STATUS_INVALID_PARAMETER = MakeUsbdStatus(0x80000300u);
constexpr USBD_STATUS USBD_STATUS_ERROR_BUSY = MakeUsbdStatus(0x80000400u);
constexpr USBD_STATUS USBD_STATUS_INVALID_PIPE_HANDLE = MakeUsbdStatus(0x80000600u);
constexpr USBD_STATUS USBD_STATUS_NO_BANDWIDTH = MakeUsbdStatus(0x80000700u);
constexpr USBD_STATUS USBD_STATUS_INTERNAL_HC_ERROR = MakeUsbdStatus(0x80000800u);
constexpr USBD_STATUS USBD_STATUS_ERROR_SHORT_TRANSFER = MakeUsbdStatus(0x80000900u);
constexpr USBD_STATUS USBD_STATUS_BAD_START_FRAME = MakeUsbdStatus(0xC0000A00u);
constexpr USBD_STATUS USBD_STATUS_ISOCH_REQUEST_FAILED = MakeUsbdStatus(0xC0000B00u);
constexpr USBD_STATUS USBD_STATUS_NOT_SUPPORTED = MakeUsbdStatus(0xC0000E00u);
constexpr USBD_STATUS USBD_STATUS_INAVLID_CONFIGURATION_DESCRIPTOR = MakeUsbdStatus(0xC0000F00u);
constexpr USBD_STATUS USBD_STATUS_INSUFFICIENT_RESOURCES = MakeUsbdStatus(0xC0001000u);
constexpr USBD_STATUS USBD_STATUS_SET_CONFIG_FAILED = MakeUsbdStatus(0xC0002000u);
constexpr USBD_STATUS USBD_STATUS_BUFFER_TOO_SMALL = MakeUsbdStatus(0xC0003000u);
constexpr USBD_STATUS USBD_STATUS_INTERFACE_NOT_FOUND = MakeUsbdStatus(0xC0004000u);
constexpr USBD_STATUS USBD_STATUS_TIMEOUT = MakeUsbdStatus(0xC0006000u);
constexpr USBD_STATUS USBD_STATUS_DEVICE_GONE = MakeUsbdStatus(0xC0007000u);
constexpr USBD_STATUS USBD_STATUS_CANCELED = MakeUsbdStatus(0xC0010000u);
// Per-packet statuses of isochronous transfers.
constexpr USBD_STATUS USBD_STATUS_ISO_NOT_ACCESSED_BY_HW = MakeUsbdStatus(0xC0020000u);
constexpr USBD_STATUS USBD_STATUS_ISO_TD_ERROR = MakeUsbdStatus(0xC0030000u);
constexpr USBD_STATUS USBD_STATUS_ISO_NA_LATE_USBPORT = MakeUsbdStatus(0xC0040000u);
constexpr USBD_STATUS USBD_STATUS_ISO_NOT_ACCESSED_LATE = MakeUsbdStatus(0xC0050000u);

// URB functions.
constexpr USHORT URB_FUNCTION_SELECT_CONFIGURATION = 0x0000;
// The function code tells the receiver which member of the URB union to read, so the code and the
// filled member must agree.
constexpr USHORT URB_FUNCTION_SELECT_INTERFACE = 0x0001;
constexpr USHORT URB_FUNCTION_ABORT_PIPE = 0x0002;
constexpr USHORT URB_FUNCTION_GET_CURRENT_FRAME_NUMBER = 0x0007;
constexpr USHORT URB_FUNCTION_CONTROL_TRANSFER = 0x0008;
constexpr USHORT URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER = 0x0009;
constexpr USHORT URB_FUNCTION_ISOCH_TRANSFER = 0x000A;
constexpr USHORT URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE = 0x000B;
constexpr USHORT URB_FUNCTION_SET_FEATURE_TO_ENDPOINT = 0x000F;
constexpr USHORT URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT = 0x0012;
constexpr USHORT URB_FUNCTION_GET_STATUS_FROM_DEVICE = 0x0013;
constexpr USHORT URB_FUNCTION_VENDOR_DEVICE = 0x0017;
constexpr USHORT URB_FUNCTION_VENDOR_INTERFACE = 0x0018;
constexpr USHORT URB_FUNCTION_VENDOR_ENDPOINT = 0x0019;
constexpr USHORT URB_FUNCTION_CLASS_DEVICE = 0x001A;
constexpr USHORT URB_FUNCTION_CLASS_INTERFACE = 0x001B;
constexpr USHORT URB_FUNCTION_CLASS_ENDPOINT = 0x001C;
constexpr USHORT URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL = 0x001E;
constexpr USHORT URB_FUNCTION_CLASS_OTHER = 0x001F;
constexpr USHORT URB_FUNCTION_VENDOR_OTHER = 0x0020;
constexpr USHORT URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT = 0x0024;
constexpr USHORT URB_FUNCTION_GET_CONFIGURATION = 0x0026;
constexpr USHORT URB_FUNCTION_GET_INTERFACE = 0x0027;
constexpr USHORT URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE = 0x0028;
constexpr USHORT URB_FUNCTION_SYNC_RESET_PIPE = 0x0030;
constexpr USHORT URB_FUNCTION_SYNC_CLEAR_STALL = 0x0031;

// Transfer flags.
constexpr ULONG USBD_TRANSFER_DIRECTION_OUT = 0x00;
// Direction is this single bit. OUT is zero and cannot be tested with a mask; an OUT transfer is
// one where this bit is clear.
constexpr ULONG USBD_TRANSFER_DIRECTION_IN = 0x01;
// Lets an IN transfer that returns less than the buffer holds end without an error.
constexpr ULONG USBD_SHORT_TRANSFER_OK = 0x02;
constexpr ULONG USBD_START_ISO_TRANSFER_ASAP = 0x04;
constexpr ULONG USBD_DEFAULT_PIPE_TRANSFER = 0x08;

constexpr ULONG USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE = 0xFFFFFFFFu;
// How far ahead of the current frame an explicit isochronous start frame may lie.
constexpr ULONG USBD_ISO_START_FRAME_RANGE = 1024;

// The values equal the low two bits of an endpoint descriptor's bmAttributes: 0x05 & 3 = 1 is
// isochronous. The fixed underlying type keeps the field at four bytes inside
// USBD_PIPE_INFORMATION.
enum USBD_PIPE_TYPE : int32_t {
    UsbdPipeTypeControl = 0,
    UsbdPipeTypeIsochronous = 1,
    UsbdPipeTypeBulk = 2,
    UsbdPipeTypeInterrupt = 3,
};
static_assert(sizeof(USBD_PIPE_TYPE) == 4);

using USBD_PIPE_HANDLE = void*;
using USBD_CONFIGURATION_HANDLE = void*;
using USBD_INTERFACE_HANDLE = void*;

// One endpoint of a selected interface. The client sets MaximumTransferSize and PipeFlags before
// the selection; the stack fills in the rest.
struct USBD_PIPE_INFORMATION {
    USHORT MaximumPacketSize;
    UCHAR EndpointAddress;
    UCHAR Interval;
    USBD_PIPE_TYPE PipeType;
    // Set by a successful selection; the client copies it into the PipeHandle of later transfer
    // and pipe requests.
    USBD_PIPE_HANDLE PipeHandle;
    ULONG MaximumTransferSize;
    ULONG PipeFlags;
};
using PUSBD_PIPE_INFORMATION = USBD_PIPE_INFORMATION*;

// One interface of a selection request; `Pipes` holds NumberOfPipes entries.
struct USBD_INTERFACE_INFORMATION {
    // Bytes in this block including its pipes, that is GET_USBD_INTERFACE_SIZE(NumberOfPipes).
    // Adding it to the block's address gives the next block, so a wrong value misplaces every
    // block after it.
    USHORT Length;
    UCHAR InterfaceNumber;
    UCHAR AlternateSetting;
    UCHAR Class;
    UCHAR SubClass;
    UCHAR Protocol;
    UCHAR Reserved;
    USBD_INTERFACE_HANDLE InterfaceHandle;
    ULONG NumberOfPipes;
    // Declared with one entry but sized by the allocation. With 8-byte pointers an interface
    // without pipes takes 24 bytes although sizeof gives 48, so copying or clearing a block by
    // sizeof would run into its neighbour.
    USBD_PIPE_INFORMATION Pipes[1];
};
using PUSBD_INTERFACE_INFORMATION = USBD_INTERFACE_INFORMATION*;

// An entry with a null InterfaceDescriptor ends the list.
struct USBD_INTERFACE_LIST_ENTRY {
    PUSB_INTERFACE_DESCRIPTOR InterfaceDescriptor;
    // Filled in by USBD_CreateConfigurationRequestEx. It points into the URB, so it is valid only
    // until the URB is freed.
    PUSBD_INTERFACE_INFORMATION Interface;
};
using PUSBD_INTERFACE_LIST_ENTRY = USBD_INTERFACE_LIST_ENTRY*;

struct USBD_ISO_PACKET_DESCRIPTOR {
    // Counted from the start of TransferBuffer. The room for a packet runs to the next packet's
    // Offset, or to TransferBufferLength for the last one.
    ULONG Offset;
    // For IN packets, the number of bytes received, set on completion.
    ULONG Length;
    USBD_STATUS Status;
};
// Twelve bytes without padding: GET_ISO_URB_SIZE and indexing past IsoPacket[0] both depend on
// this stride.
static_assert(sizeof(USBD_ISO_PACKET_DESCRIPTOR) == 12);
using PUSBD_ISO_PACKET_DESCRIPTOR = USBD_ISO_PACKET_DESCRIPTOR*;

union URB;
using PURB = URB*;

// Comes first in every request structure, so UrbHeader can be read whichever union member is in
// use.
struct _URB_HEADER {
    // Size of the whole request, trailing pipes or packets included. Being 16 bits wide, it limits
    // a request to 65535 bytes.
    USHORT Length;
    USHORT Function;
    // The builders leave this zero, which equals USBD_STATUS_SUCCESS, so it tells nothing until
    // the request has completed.
    USBD_STATUS Status;
    void* UsbdDeviceHandle;
    ULONG UsbdFlags;
};

// Room the host controller may use while it owns a transfer.
struct _URB_HCD_AREA {
    void* Reserved8[8];
};

struct _URB_SELECT_CONFIGURATION {
    _URB_HEADER Hdr;
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor; // null: unconfigure
    // Returned by the stack; the client passes it on in later select-interface requests.
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface; // followed by the other interfaces
};

// Changes the alternate setting of one interface, so exactly one interface block follows the
// handle, with as many pipes as the new setting has endpoints.
struct _URB_SELECT_INTERFACE {
    _URB_HEADER Hdr;
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface;
};

// Carries no data, only the pipe to act on: abort, reset and clear-stall requests use it.
struct _URB_PIPE_REQUEST {
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG Reserved;
};

struct _URB_GET_CURRENT_FRAME_NUMBER {
    _URB_HEADER Hdr;
    ULONG FrameNumber;
};

// The transfer fields every data-moving URB shares, in the same place.
struct _URB_CONTROL_TRANSFER {
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle; // ignored with USBD_DEFAULT_PIPE_TRANSFER
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    void* TransferBuffer;
    void* TransferBufferMDL; // memory descriptor lists are not used here
    URB* UrbLink;
    _URB_HCD_AREA hca;
    // The eight raw bytes of the USB setup stage, which the client fills in itself.
    UCHAR SetupPacket[8];
};

// The reference layout: UsbBuildTransferRequest writes every data-moving request through this
// view, so moving a field here means moving it in the other transfer structures too.
struct _URB_BULK_OR_INTERRUPT_TRANSFER {
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    void* TransferBuffer;
    void* TransferBufferMDL;
    URB* UrbLink;
    _URB_HCD_AREA hca;
};

// One buffer serves all packets; IsoPacket divides it up. The size depends on NumberOfPackets, so
// allocate with GET_ISO_URB_SIZE.
struct _URB_ISOCH_TRANSFER {
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    void* TransferBuffer;
    void* TransferBufferMDL;
    URB* UrbLink;
    _URB_HCD_AREA hca;
    ULONG StartFrame;
    ULONG NumberOfPackets;
    ULONG ErrorCount;
    USBD_ISO_PACKET_DESCRIPTOR IsoPacket[1]; // NumberOfPackets entries
};

// Reserved and Reserved0 lie where the bulk view has PipeHandle and TransferFlags, so a builder
// going through that view must pass null and 0 for them.
struct _URB_CONTROL_DESCRIPTOR_REQUEST {
    _URB_HEADER Hdr;
    void* Reserved;
    ULONG Reserved0;
    ULONG TransferBufferLength;
    void* TransferBuffer;
    void* TransferBufferMDL;
    URB* UrbLink;
    _URB_HCD_AREA hca;
    USHORT Reserved1;
    UCHAR Index;
    UCHAR DescriptorType;
    USHORT LanguageId;
    USHORT Reserved2;
};

// Unlike the descriptor request, this one has a real TransferFlags field, which carries the
// direction of the data stage.
struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST {
    _URB_HEADER Hdr;
    void* Reserved;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    void* TransferBuffer;
    void* TransferBufferMDL;
    URB* UrbLink;
    _URB_HCD_AREA hca;
    UCHAR RequestTypeReservedBits;
    UCHAR Request;
    USHORT Value;
    USHORT Index;
    USHORT Reserved1;
};

// A feature request moves no data; the reserved fields stand where other requests keep their
// transfer fields.
struct _URB_CONTROL_FEATURE_REQUEST {
    _URB_HEADER Hdr;
    void* Reserved;
    ULONG Reserved2;
    ULONG Reserved3;
    void* Reserved4;
    void* Reserved5;
    URB* UrbLink;
    _URB_HCD_AREA hca;
    USHORT Reserved0;
    USHORT FeatureSelector;
    USHORT Index;
    USHORT Reserved1;
};

// sizeof(URB) has room for one pipe or one packet only. Larger selections and isochronous requests
// need the size functions below, and a request allocated smaller than the union may be touched
// only through its own member.
union URB {
    _URB_HEADER UrbHeader;
    _URB_SELECT_INTERFACE UrbSelectInterface;
    _URB_SELECT_CONFIGURATION UrbSelectConfiguration;
    _URB_PIPE_REQUEST UrbPipeRequest;
    _URB_GET_CURRENT_FRAME_NUMBER UrbGetCurrentFrameNumber;
    _URB_CONTROL_TRANSFER UrbControlTransfer;
    _URB_BULK_OR_INTERRUPT_TRANSFER UrbBulkOrInterruptTransfer;
    _URB_ISOCH_TRANSFER UrbIsochronousTransfer;
    _URB_CONTROL_DESCRIPTOR_REQUEST UrbControlDescriptorRequest;
    _URB_CONTROL_VENDOR_OR_CLASS_REQUEST UrbControlVendorClassRequest;
    _URB_CONTROL_FEATURE_REQUEST UrbControlFeatureRequest;
};

// The shared transfer fields sit at the same offsets in every transfer URB,
// so the stack can read them, and the builders write them, through any of
// the transfer views.
template <class Request>
constexpr bool SharesTransferFields()
{
    using Bulk = _URB_BULK_OR_INTERRUPT_TRANSFER;
    // PipeHandle and TransferFlags are left out because the descriptor request has reserved fields
    // under other names in those places.
    return offsetof(Request, TransferBufferLength) == offsetof(Bulk, TransferBufferLength) &&
           offsetof(Request, TransferBuffer) == offsetof(Bulk, TransferBuffer) &&
           offsetof(Request, TransferBufferMDL) == offsetof(Bulk, TransferBufferMDL) &&
           offsetof(Request, UrbLink) == offsetof(Bulk, UrbLink);
}
static_assert(SharesTransferFields<_URB_CONTROL_TRANSFER>());
static_assert(SharesTransferFields<_URB_ISOCH_TRANSFER>());
static_assert(SharesTransferFields<_URB_CONTROL_DESCRIPTOR_REQUEST>());
static_assert(SharesTransferFields<_URB_CONTROL_VENDOR_OR_CLASS_REQUEST>());
// Checked on its own because UsbBuildVendorRequest passes real flags that are written through the
// bulk view.
static_assert(offsetof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST, TransferFlags) ==
              offsetof(_URB_BULK_OR_INTERRUPT_TRANSFER, TransferFlags));

// Sizes of the variable-length requests.
constexpr size_t GET_USBD_INTERFACE_SIZE(size_t numEndpoints)
{
    // The structure already counts one pipe, so one is taken off. Adding before subtracting keeps
    // the unsigned result from wrapping at zero pipes: with 8-byte pointers, 0, 1 and 2 pipes give
    // 24, 48 and 72 bytes.
    return sizeof(USBD_INTERFACE_INFORMATION) + sizeof(USBD_PIPE_INFORMATION) * numEndpoints -
           sizeof(USBD_PIPE_INFORMATION);
}
constexpr size_t GET_SELECT_INTERFACE_REQUEST_SIZE(size_t numEndpoints)
{
    // Same scheme with the header and configuration handle in front: with 8-byte pointers, 0 pipes
    // give 56 bytes and 3 give 128.
    return sizeof(_URB_SELECT_INTERFACE) + sizeof(USBD_PIPE_INFORMATION) * numEndpoints -
           sizeof(USBD_PIPE_INFORMATION);
}
constexpr size_t GET_ISO_URB_SIZE(size_t numPackets)
{
    // With 8-byte pointers the structure is 152 bytes including one packet, so 8 packets need 152
    // + 96 - 12 = 236.
    return sizeof(_URB_ISOCH_TRANSFER) + sizeof(USBD_ISO_PACKET_DESCRIPTOR) * numPackets -
           sizeof(USBD_ISO_PACKET_DESCRIPTOR);
}

// Request builders. Each clears the request first and fills what its kind
// needs; the Windows macro argument order is kept.

// Clears `length` bytes of the request and fills its header: what every
// builder starts with.
inline void UsbBuildUrbHeader(URB* urb, USHORT function, USHORT length)
{
    // length must not exceed the allocation and must cover the structure the caller goes on to
    // fill. Anything written to the request earlier is lost here.
    std::memset(urb, 0, length);
    urb->UrbHeader.Function = function;
    urb->UrbHeader.Length = length;
}

// The header and the transfer fields that every data-moving request keeps in
// the same place (SharesTransferFields), written through the bulk view. A
// request kind whose flags field is reserved passes 0.
inline void UsbBuildTransferRequest(URB* urb, USHORT function, USHORT length, USBD_PIPE_HANDLE pipeHandle,
                                    ULONG transferFlags, void* transferBuffer, void* transferBufferMdl,
                                    ULONG transferBufferLength, URB* link)
{
    // Has to come first, because it zeroes the fields set below.
    UsbBuildUrbHeader(urb, function, length);
    auto& r = urb->UrbBulkOrInterruptTransfer;
    r.PipeHandle = pipeHandle;
    r.TransferFlags = transferFlags;
    r.TransferBufferLength = transferBufferLength;
    r.TransferBuffer = transferBuffer;
    r.TransferBufferMDL = transferBufferMdl;
    r.UrbLink = link;
}

inline void UsbBuildGetDescriptorRequest(URB* urb, USHORT length, UCHAR descriptorType, UCHAR descriptorIndex,
                                         USHORT languageId, void* transferBuffer, void* transferBufferMdl,
                                         ULONG transferBufferLength, URB* link)
{
    // The null handle and zero flags land in this request's reserved fields.
    UsbBuildTransferRequest(urb, URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, length, nullptr, 0, transferBuffer,
                            transferBufferMdl, transferBufferLength, link);
    auto& r = urb->UrbControlDescriptorRequest;
    r.DescriptorType = descriptorType;
    r.Index = descriptorIndex;
    // Matters for string descriptors; other types pass 0.
    r.LanguageId = languageId;
}

// Clears the interface blocks along with the rest, so they must be filled in after this call. A
// null descriptor asks the stack to unconfigure the device.
inline void UsbBuildSelectConfigurationRequest(URB* urb, USHORT length,
                                               PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor)
{
    UsbBuildUrbHeader(urb, URB_FUNCTION_SELECT_CONFIGURATION, length);
    urb->UrbSelectConfiguration.ConfigurationDescriptor = configurationDescriptor;
}

// Leaves the block's Length and NumberOfPipes zero, as well as each pipe's MaximumTransferSize;
// the caller sets them afterwards, since this call would clear them. length comes from
// GET_SELECT_INTERFACE_REQUEST_SIZE.
inline void UsbBuildSelectInterfaceRequest(URB* urb, USHORT length, USBD_CONFIGURATION_HANDLE configurationHandle,
                                           UCHAR interfaceNumber, UCHAR alternateSetting)
{
    UsbBuildUrbHeader(urb, URB_FUNCTION_SELECT_INTERFACE, length);
    urb->UrbSelectInterface.ConfigurationHandle = configurationHandle;
    urb->UrbSelectInterface.Interface.InterfaceNumber = interfaceNumber;
    urb->UrbSelectInterface.Interface.AlternateSetting = alternateSetting;
}

// The flags come after the buffer length here but before the buffer in UsbBuildTransferRequest;
// both are ULONG, so the compiler will not notice a swap with the length.
inline void UsbBuildInterruptOrBulkTransferRequest(URB* urb, USHORT length, USBD_PIPE_HANDLE pipeHandle,
                                                   void* transferBuffer, void* transferBufferMdl,
                                                   ULONG transferBufferLength, ULONG transferFlags, URB* link)
{
    UsbBuildTransferRequest(urb, URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER, length, pipeHandle, transferFlags,
                            transferBuffer, transferBufferMdl, transferBufferLength, link);
}

// Vendor and class requests share one request form; `function` picks the
// request type and recipient (URB_FUNCTION_CLASS_INTERFACE and so on).
inline void UsbBuildVendorRequest(URB* urb, USHORT function, USHORT length, ULONG transferFlags,
                                  UCHAR reservedBits, UCHAR request, USHORT value, USHORT index, void* transferBuffer,
                                  void* transferBufferMdl, ULONG transferBufferLength, URB* link)
{
    // These requests go to the default control pipe, so no handle is given; the null falls on the
    // Reserved field.
    UsbBuildTransferRequest(urb, function, length, nullptr, transferFlags, transferBuffer, transferBufferMdl,
                            transferBufferLength, link);
    auto& r = urb->UrbControlVendorClassRequest;
    r.RequestTypeReservedBits = reservedBits;
    r.Request = request;
    r.Value = value;
    r.Index = index;
}

// Takes no length: the request has a fixed size, and urb must have room for a whole
// _URB_PIPE_REQUEST. function chooses the action, for example URB_FUNCTION_ABORT_PIPE.
inline void UsbBuildPipeRequest(URB* urb, USHORT function, USBD_PIPE_HANDLE pipeHandle)
{
    UsbBuildUrbHeader(urb, function, sizeof(_URB_PIPE_REQUEST));
    urb->UrbPipeRequest.PipeHandle = pipeHandle;
}
