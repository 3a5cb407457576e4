// Byte layouts of the USB descriptors the driver reads: standard ones, USB Audio
// Class 1 and 2 class-specific ones and USB-MIDI 1.0 ones. Each kind is described
// once (type, subtype, fixed size, field offsets); readers check the fixed size
// before they read a field, so a short or lying descriptor is never read past.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace UsbDescriptors {

// Standard descriptor types (byte 1).
constexpr uint8_t TYPE_DEVICE = 0x01;
constexpr uint8_t TYPE_CONFIGURATION = 0x02;
constexpr uint8_t TYPE_STRING = 0x03;
constexpr uint8_t TYPE_INTERFACE = 0x04;
constexpr uint8_t TYPE_ENDPOINT = 0x05;
constexpr uint8_t TYPE_INTERFACE_ASSOCIATION = 0x0B;
constexpr uint8_t TYPE_CS_INTERFACE = 0x24;
constexpr uint8_t TYPE_CS_ENDPOINT = 0x25;

// Type words: bytes 1 and 2 read as one little-endian value (type low, subtype high).
constexpr uint16_t TYPEWORD_CS_GENERAL = 0x0124;   // AC header, AS general, MS header
constexpr uint16_t TYPEWORD_CS_SUBTYPE_2 = 0x0224; // AS format type, MIDI IN jack
constexpr uint16_t TYPEWORD_CS_SUBTYPE_3 = 0x0324; // MIDI OUT jack
constexpr uint16_t TYPEWORD_CS_EP_GENERAL = 0x0125; // AS iso endpoint, MS bulk endpoint

// Interface class words: bInterfaceClass in the low byte, bInterfaceSubClass high.
constexpr uint32_t CLASS_AUDIO_CONTROL = 0x0101;
constexpr uint32_t CLASS_AUDIO_STREAMING = 0x0201;
constexpr uint32_t CLASS_MIDI_STREAMING = 0x0301;
constexpr uint8_t CLASS_AUDIO = 0x01;
constexpr uint8_t CLASS_HID = 0x03;
constexpr uint8_t CLASS_VENDOR_SPECIFIC = 0xFF;

// Fixed sizes: the bytes a descriptor of the kind must have before any of its
// fields is read. Variable parts (lists after the fixed part) are bounded by the
// descriptor's own length separately.
enum class Kind : uint8_t {
    Device,
    Configuration,
    Interface,
    Endpoint,
    InterfaceAssociation,
    AcHeader,      // UAC1 header without its baInterfaceNr list; UAC2 header is longer but only bcdADC is read
    AsGeneral1,    // UAC1 AS general
    AsGeneral2,    // UAC2 AS general
    FormatType1,   // UAC1 format type I/III (with bSamFreqType)
    FormatType2,   // UAC1 format type II (with bSamFreqType)
    FormatTypeV2,  // UAC2 format type I
    MsHeader,
    MsGeneral,     // MS bulk endpoint, without its jack list
    MidiInJack,
    MidiOutJack,   // without the source pin list
    String,
};

struct KindInfo {
    Kind kind;
    uint8_t fixedSize;
    const char* name;
};

constexpr KindInfo Kinds[] = {
    {Kind::Device, 18, "device"},
    {Kind::Configuration, 9, "configuration"},
    {Kind::Interface, 9, "interface"},
    {Kind::Endpoint, 7, "endpoint"},
    {Kind::InterfaceAssociation, 8, "interface association"},
    {Kind::AcHeader, 8, "audio control header"},
    {Kind::AsGeneral1, 7, "audio streaming general"},
    {Kind::AsGeneral2, 16, "audio streaming general"},
    {Kind::FormatType1, 8, "format type"},
    {Kind::FormatType2, 9, "format type"},
    {Kind::FormatTypeV2, 6, "format type"},
    {Kind::MsHeader, 7, "MIDI streaming header"},
    {Kind::MsGeneral, 4, "MIDI streaming endpoint"},
    {Kind::MidiInJack, 6, "MIDI IN jack"},
    {Kind::MidiOutJack, 7, "MIDI OUT jack"},
    {Kind::String, 2, "string"},
};

constexpr const KindInfo& Info(Kind kind) { return Kinds[static_cast<size_t>(kind)]; }
constexpr uint8_t FixedSize(Kind kind) { return Info(kind).fixedSize; }

static_assert([] {
    for (size_t i = 0; i < std::size(Kinds); ++i)
        if (static_cast<size_t>(Kinds[i].kind) != i)
            return false;
    return true;
}(), "the kind table is indexed by Kind");

// Field offsets.
namespace Device {
constexpr size_t bcdUSB = 2, bDeviceClass = 4, bDeviceSubClass = 5, bDeviceProtocol = 6, idVendor = 8,
                 idProduct = 10, iManufacturer = 14, iProduct = 15, iSerialNumber = 16, bNumConfigurations = 17;
}
namespace Configuration {
constexpr size_t wTotalLength = 2, bNumInterfaces = 4;
}
namespace Interface {
constexpr size_t bInterfaceNumber = 2, bAlternateSetting = 3, bNumEndpoints = 4, bInterfaceClass = 5,
                 bInterfaceSubClass = 6;
}
namespace Endpoint {
constexpr size_t bEndpointAddress = 2, bmAttributes = 3, wMaxPacketSize = 4, bInterval = 6;
constexpr uint8_t DIRECTION_IN = 0x80;
constexpr uint8_t TRANSFER_MASK = 0x03, TRANSFER_ISOCHRONOUS = 0x01, TRANSFER_BULK = 0x02;
constexpr uint8_t USAGE_MASK = 0x30, USAGE_FEEDBACK = 0x10;
}
namespace InterfaceAssociation {
constexpr size_t bFirstInterface = 2, bInterfaceCount = 3;
}
namespace AcHeader {
constexpr size_t bcdADC = 3, baInterfaceNr = 8; // the list runs to the end of the descriptor
constexpr size_t wTotalLength = 5, wTotalLengthV2 = 6; // Audio Class 1 and 2
}
namespace AsGeneral1 {
constexpr size_t wFormatTag = 5;
constexpr uint16_t FORMAT_PCM = 0x0001, FORMAT_IEEE_FLOAT = 0x0003;
}
namespace AsGeneral2 {
constexpr size_t bmFormats = 6, bNrChannels = 10, iChannelNames = 15;
constexpr uint32_t FORMAT_PCM = 1u << 0, FORMAT_IEEE_FLOAT = 1u << 2;
}
namespace FormatType {
constexpr size_t bFormatType = 3;
// UAC1 type I and III
constexpr size_t bNrChannels = 4, bSubframeSize = 5, bBitResolution = 6, bSamFreqType = 7, tSamFreq = 8;
// UAC1 type II
constexpr size_t bSamFreqTypeII = 8, tSamFreqII = 9;
// UAC2 type I
constexpr size_t bSubslotSize = 4, bBitResolutionV2 = 5;
}
namespace MsHeader {
constexpr size_t wTotalLength = 5;
}
namespace MsGeneral {
constexpr size_t bNumEmbMIDIJack = 3, baAssocJackID = 4;
}
namespace MidiJack {
constexpr size_t bJackID = 4;
constexpr size_t iJackIn = 5;                  // MIDI IN jack
constexpr size_t bNrInputPins = 5, baSourceID = 6; // MIDI OUT jack: pairs (source id, pin), then iJack
}

// A bounded view of one descriptor. Reads beyond the available bytes give 0, so
// even a reader that forgot a size check cannot leave the descriptor.
struct View {
    std::span<const uint8_t> bytes;

    size_t Size() const { return bytes.size(); }
    bool Has(Kind kind) const { return bytes.size() >= FixedSize(kind); }
    uint8_t U8(size_t offset) const { return offset < bytes.size() ? bytes[offset] : 0; }
    uint16_t U16(size_t offset) const { return static_cast<uint16_t>(U8(offset) | (U8(offset + 1) << 8)); }
    uint32_t U24(size_t offset) const { return U16(offset) | (static_cast<uint32_t>(U8(offset + 2)) << 16); }
    uint32_t U32(size_t offset) const { return U16(offset) | (static_cast<uint32_t>(U16(offset + 2)) << 16); }
    uint8_t Type() const { return U8(1); }
    uint16_t TypeWord() const { return U16(1); }
};

} // namespace UsbDescriptors
