// Standard USB descriptor layouts and the setup packet, as they travel on the
// bus: packed little-endian structures with their sizes checked, plus the
// request, descriptor-type and endpoint-attribute codes drivers compare with.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform/Base/BaseTypes.h"

// Descriptor types.
constexpr UCHAR USB_DEVICE_DESCRIPTOR_TYPE = 0x01;
constexpr UCHAR USB_CONFIGURATION_DESCRIPTOR_TYPE = 0x02;
constexpr UCHAR USB_STRING_DESCRIPTOR_TYPE = 0x03;
constexpr UCHAR USB_INTERFACE_DESCRIPTOR_TYPE = 0x04;
constexpr UCHAR USB_ENDPOINT_DESCRIPTOR_TYPE = 0x05;
constexpr UCHAR USB_DEVICE_QUALIFIER_DESCRIPTOR_TYPE = 0x06;
constexpr UCHAR USB_INTERFACE_ASSOCIATION_DESCRIPTOR_TYPE = 0x0B;
constexpr UCHAR USB_HID_DESCRIPTOR_TYPE = 0x21;
// The class-specific types are the standard ones with 0x20 added: 0x04 (interface) gives 0x24 and
// 0x05 (endpoint) gives 0x25.
constexpr UCHAR USB_CS_INTERFACE_DESCRIPTOR_TYPE = 0x24;
constexpr UCHAR USB_CS_ENDPOINT_DESCRIPTOR_TYPE = 0x25;

// Standard requests (bRequest).
constexpr UCHAR USB_REQUEST_GET_STATUS = 0x00;
constexpr UCHAR USB_REQUEST_CLEAR_FEATURE = 0x01;
constexpr UCHAR USB_REQUEST_SET_FEATURE = 0x03;
constexpr UCHAR USB_REQUEST_SET_ADDRESS = 0x05;
constexpr UCHAR USB_REQUEST_GET_DESCRIPTOR = 0x06;
constexpr UCHAR USB_REQUEST_SET_DESCRIPTOR = 0x07;
constexpr UCHAR USB_REQUEST_GET_CONFIGURATION = 0x08;
constexpr UCHAR USB_REQUEST_SET_CONFIGURATION = 0x09;
constexpr UCHAR USB_REQUEST_GET_INTERFACE = 0x0A;
constexpr UCHAR USB_REQUEST_SET_INTERFACE = 0x0B;
constexpr USHORT USB_FEATURE_ENDPOINT_STALL = 0x0000;

// bmRequestType bits.
constexpr UCHAR BMREQUEST_HOST_TO_DEVICE = 0x00;
// A bmRequestType byte ORs one direction, one type and one recipient: 0x80 | 0x20 | 0x01 = 0xA1 is
// a class request that reads from an interface. The zero-valued choices have no bit to test, so
// mask first and then compare.
constexpr UCHAR BMREQUEST_DEVICE_TO_HOST = 0x80;
constexpr UCHAR BMREQUEST_STANDARD = 0x00;
constexpr UCHAR BMREQUEST_CLASS = 0x20;
constexpr UCHAR BMREQUEST_VENDOR = 0x40;
constexpr UCHAR BMREQUEST_TO_DEVICE = 0x00;
constexpr UCHAR BMREQUEST_TO_INTERFACE = 0x01;
constexpr UCHAR BMREQUEST_TO_ENDPOINT = 0x02;
constexpr UCHAR BMREQUEST_TO_OTHER = 0x03;
constexpr UCHAR BMREQUEST_TYPE_MASK = 0x60;
constexpr UCHAR BMREQUEST_RECIPIENT_MASK = 0x1F;

// Endpoint address and attributes.
constexpr UCHAR USB_ENDPOINT_DIRECTION_MASK = 0x80;
constexpr UCHAR USB_ENDPOINT_ADDRESS_MASK = 0x0F;
// Compare for equality after masking. Interrupt (0x03) contains the bits of both isochronous and
// bulk, so testing for the bulk bit alone would also accept interrupt endpoints.
constexpr UCHAR USB_ENDPOINT_TYPE_MASK = 0x03;
constexpr UCHAR USB_ENDPOINT_TYPE_CONTROL = 0x00;
constexpr UCHAR USB_ENDPOINT_TYPE_ISOCHRONOUS = 0x01;
constexpr UCHAR USB_ENDPOINT_TYPE_BULK = 0x02;
constexpr UCHAR USB_ENDPOINT_TYPE_INTERRUPT = 0x03;
// The synchronization bits have meaning for isochronous endpoints only: attributes 0x05 are
// isochronous (0x01) plus asynchronous (0x04). Synchronous sets both bits, so this field too needs
// an equality test.
constexpr UCHAR USB_ENDPOINT_SYNC_MASK = 0x0C;
constexpr UCHAR USB_ENDPOINT_SYNC_ASYNCHRONOUS = 0x04;
constexpr UCHAR USB_ENDPOINT_SYNC_ADAPTIVE = 0x08;
constexpr UCHAR USB_ENDPOINT_SYNC_SYNCHRONOUS = 0x0C;
constexpr UCHAR USB_ENDPOINT_USAGE_MASK = 0x30;
constexpr UCHAR USB_ENDPOINT_USAGE_DATA = 0x00;
constexpr UCHAR USB_ENDPOINT_USAGE_FEEDBACK = 0x10;
constexpr UCHAR USB_ENDPOINT_USAGE_IMPLICIT_FEEDBACK = 0x20;

// Address 0x81 is endpoint 1 IN and 0x01 is endpoint 1 OUT. Endpoint 0 given as 0x00 counts as
// OUT, although the control pipe carries data both ways.
constexpr bool USB_ENDPOINT_DIRECTION_IN(UCHAR address) { return (address & USB_ENDPOINT_DIRECTION_MASK) != 0; }
constexpr bool USB_ENDPOINT_DIRECTION_OUT(UCHAR address) { return (address & USB_ENDPOINT_DIRECTION_MASK) == 0; }

// Interface classes the driver meets.
constexpr UCHAR USB_DEVICE_CLASS_AUDIO = 0x01;
constexpr UCHAR USB_DEVICE_CLASS_HUMAN_INTERFACE = 0x03;
constexpr UCHAR USB_DEVICE_CLASS_VENDOR_SPECIFIC = 0xFF;

#pragma pack(push, 1)

// The head shared by the descriptors below. Code walking a descriptor block reads these two bytes,
// then steps by bLength; it must refuse a bLength below 2, since zero would never advance.
struct USB_COMMON_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
};
static_assert(sizeof(USB_COMMON_DESCRIPTOR) == 2);

struct USB_DEVICE_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    USHORT bcdUSB;
    UCHAR bDeviceClass;
    UCHAR bDeviceSubClass;
    UCHAR bDeviceProtocol;
    UCHAR bMaxPacketSize0;
    USHORT idVendor;
    USHORT idProduct;
    USHORT bcdDevice;
    UCHAR iManufacturer;
    UCHAR iProduct;
    UCHAR iSerialNumber;
    UCHAR bNumConfigurations;
};
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18);
static_assert(offsetof(USB_DEVICE_DESCRIPTOR, bcdUSB) == 2);
static_assert(offsetof(USB_DEVICE_DESCRIPTOR, idVendor) == 8);
static_assert(offsetof(USB_DEVICE_DESCRIPTOR, bcdDevice) == 12);
static_assert(offsetof(USB_DEVICE_DESCRIPTOR, iManufacturer) == 14);
static_assert(offsetof(USB_DEVICE_DESCRIPTOR, bNumConfigurations) == 17);

struct USB_CONFIGURATION_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    // Counts this descriptor and the interface, endpoint and class descriptors that follow it, so
    // a host can read these 9 bytes first to learn how large a buffer the whole set needs.
    USHORT wTotalLength;
    UCHAR bNumInterfaces;
    UCHAR bConfigurationValue;
    UCHAR iConfiguration;
    UCHAR bmAttributes;
    // In units of 2 mA at full and high speed: 50 means 100 mA.
    UCHAR MaxPower;
};
// Holds only because of the packing: the alignment of wTotalLength would otherwise pad the
// structure to 10 bytes.
static_assert(sizeof(USB_CONFIGURATION_DESCRIPTOR) == 9);
static_assert(offsetof(USB_CONFIGURATION_DESCRIPTOR, wTotalLength) == 2);
static_assert(offsetof(USB_CONFIGURATION_DESCRIPTOR, bNumInterfaces) == 4);

struct USB_INTERFACE_ASSOCIATION_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    // The function owns a contiguous run of interfaces: first 1 with count 2 covers interfaces 1
    // and 2.
    UCHAR bFirstInterface;
    UCHAR bInterfaceCount;
    UCHAR bFunctionClass;
    UCHAR bFunctionSubClass;
    UCHAR bFunctionProtocol;
    UCHAR iFunction;
};
static_assert(sizeof(USB_INTERFACE_ASSOCIATION_DESCRIPTOR) == 8);

struct USB_INTERFACE_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bInterfaceNumber;
    // Descriptors that repeat a bInterfaceNumber with different values here are alternatives, of
    // which one is active at a time.
    UCHAR bAlternateSetting;
    UCHAR bNumEndpoints;
    UCHAR bInterfaceClass;
    UCHAR bInterfaceSubClass;
    UCHAR bInterfaceProtocol;
    UCHAR iInterface;
};
static_assert(sizeof(USB_INTERFACE_DESCRIPTOR) == 9);

// Audio-class endpoints append bRefresh and bSynchAddress (9 bytes); the
// structure holds the 7 standard bytes every endpoint descriptor has.
struct USB_ENDPOINT_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bEndpointAddress;
    UCHAR bmAttributes;
    // At high speed, bits 0-10 hold the packet size and bits 11-12 the extra transactions per
    // microframe: 0x1400 is 1024 bytes with 2 extra, 3072 in all.
    USHORT wMaxPacketSize;
    UCHAR bInterval;
};
static_assert(sizeof(USB_ENDPOINT_DESCRIPTOR) == 7);
static_assert(offsetof(USB_ENDPOINT_DESCRIPTOR, wMaxPacketSize) == 4);

struct USB_STRING_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    // The text runs on past this one element and has no terminator. Its length is (bLength - 2) /
    // 2 units, so bLength 10 means 4; an empty string has bLength 2, less than the structure's
    // size.
    WCHAR bString[1];
};
static_assert(sizeof(USB_STRING_DESCRIPTOR) == 4);

// The 8-byte setup packet of a control transfer.
struct USB_DEFAULT_PIPE_SETUP_PACKET {
    UCHAR bmRequestType;
    UCHAR bRequest;
    // For a get-descriptor request the high byte is the descriptor type and the low byte its
    // index: 0x0200 asks for configuration 0.
    USHORT wValue;
    USHORT wIndex;
    // An upper limit for device-to-host data, which may come back shorter; zero means there is no
    // data stage.
    USHORT wLength;
};
static_assert(sizeof(USB_DEFAULT_PIPE_SETUP_PACKET) == 8);

#pragma pack(pop)

using PUSB_COMMON_DESCRIPTOR = USB_COMMON_DESCRIPTOR*;
using PUSB_DEVICE_DESCRIPTOR = USB_DEVICE_DESCRIPTOR*;
using PUSB_CONFIGURATION_DESCRIPTOR = USB_CONFIGURATION_DESCRIPTOR*;
using PUSB_INTERFACE_DESCRIPTOR = USB_INTERFACE_DESCRIPTOR*;
using PUSB_ENDPOINT_DESCRIPTOR = USB_ENDPOINT_DESCRIPTOR*;
using PUSB_STRING_DESCRIPTOR = USB_STRING_DESCRIPTOR*;

// Little-endian field access for descriptor bytes that arrive as plain buffers.
namespace Usb {

// Going byte by byte works at any alignment; the caller guarantees that two bytes are readable.
// Bytes 0x44, 0xAC give 0xAC44 = 44100.
inline uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t ReadLe24(const uint8_t* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)); }
inline uint32_t ReadLe32(const uint8_t* p)
{
    // Each byte is widened before its shift, because a top byte of 0x80 or more shifted by 24 as a
    // signed int would run into the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline void WriteLe16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
// Bits 24-31 of v are dropped without notice, so a value must be below 0x1000000 to survive a
// round trip through ReadLe24.
inline void WriteLe24(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
}
inline void WriteLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace Usb
