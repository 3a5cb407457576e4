// The descriptor sets the simulated ZQ5100 serves: the product's own set
// (USB Audio Class 1 at full speed, embedded from the driver's descriptor
// fixture) and the variants tests use to reach other paths of the driver
// (Audio Class 2 at high speed, explicit feedback, MIDI only, two
// configurations, and a family of malformed sets), built here.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "Platform/Usb/DescriptorBuilder.h"

namespace UsbSim {

enum class Zq5100Variant {
    Product,               // UAC1, full speed: 4 out / 4 in, 24-bit, 44.1/48 kHz, MIDI, HID
    Uac2HighSpeed,         // UAC2, high speed: clock source 0x29, clock selector, 8 packets per ms
    RenderFeedbackFull,    // UAC1 render only, explicit feedback endpoint (10.14), full speed
    RenderFeedbackHigh,    // UAC2 render only, explicit feedback endpoint (16.16), high speed
    MidiOnly,              // one USB-MIDI port each way, no audio streaming
    TwoConfigurations,     // the product set plus a 2-channel 16-bit configuration
};

// Broken sets, each the product set with one fault of the kind a device
// may really send.
enum class Zq5100Malformed {
    ZeroLengthDescriptor,  // the render format descriptor has bLength 0
    TotalLengthTooLong,    // wTotalLength claims 64 bytes more than the device returns
    TotalLengthTooShort,   // the block ends inside the capture endpoint descriptor
    TooManyRates,          // the render format descriptor lists 14 rates (bLength agrees)
    RateCountLie,          // bSamFreqType 20 while bLength holds 2 rates
    EndpointCountLie,      // the capture setting claims 3 endpoints and has 1
    ShortMidiJacks,        // MIDI OUT jack descriptors shorter than their fields
    ClassHeaderOverrun,    // Audio Class 2 set whose control header runs past the block
};

// Product identity, as the embedded descriptor set carries it.
constexpr uint16_t Zq5100VendorId = 0x2B7A;
constexpr uint16_t Zq5100ProductId = 0x8001;
constexpr uint8_t Zq5100ProductString = 2;
constexpr std::u16string_view Zq5100ProductName = u"ZQ5100";

// Endpoints and interfaces of the product set.
constexpr uint8_t Zq5100RenderEndpoint = 0x01;
constexpr uint8_t Zq5100CaptureEndpoint = 0x82;
constexpr uint8_t Zq5100MidiOutEndpoint = 0x03;
constexpr uint8_t Zq5100MidiInEndpoint = 0x84;
constexpr uint8_t Zq5100HidInEndpoint = 0x85;
constexpr uint8_t Zq5100FeedbackEndpoint = 0x81; // render-only variants
constexpr uint8_t Zq5100ClockSourceId = 0x29;    // Audio Class 2 variants
constexpr uint8_t Zq5100ExternalClockId = 0x2A;
constexpr uint8_t Zq5100ClockSelectorId = 0x28;

// The HID report descriptor of the HID interface (54 bytes, as the HID
// descriptor announces).
std::vector<uint8_t> Zq5100HidReportDescriptor();

Usb::UsbDescriptorSet Zq5100Descriptors(Zq5100Variant variant, bool withHid = true);
Usb::UsbDescriptorSet Zq5100MalformedDescriptors(Zq5100Malformed kind);

} // namespace UsbSim
