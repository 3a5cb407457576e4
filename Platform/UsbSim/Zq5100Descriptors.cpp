/*
 * Builds the descriptor bytes with which the simulated device enumerates. The product set is
 * parsed once from embedded text and kept; the other variants borrow its identity and strings, and
 * the Add helpers assemble their blocks interface by interface. The helpers share fixed terminal,
 * clock, jack and string numbers, so a number changed in a control interface must also change in
 * the streaming interface that names it. Malformed sets start from a finished set and are then
 * edited in place, with FindDescriptor locating the bytes.
 */
#include "Platform/UsbSim/Zq5100Descriptors.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <string_view>

#include "Platform/Usb/UsbDescriptors.h"
#include "Platform/UsbSim/Zq5100ProductSet.h"

namespace UsbSim {

namespace {

using Usb::Bytes;
using Usb::ConfigurationBuilder;

// Audio class codes.
constexpr uint8_t AudioClass = 0x01;
constexpr uint8_t AudioControl = 0x01;
constexpr uint8_t AudioStreaming = 0x02;
constexpr uint8_t MidiStreaming = 0x03;
constexpr uint8_t Uac2Protocol = 0x20;
constexpr uint8_t AcHeader = 0x01;
constexpr uint8_t AcInputTerminal = 0x02;
constexpr uint8_t AcOutputTerminal = 0x03;
constexpr uint8_t AcClockSource = 0x0A;
constexpr uint8_t AcClockSelector = 0x0B;
constexpr uint8_t AsGeneral = 0x01;
constexpr uint8_t AsFormatType = 0x02;
constexpr uint8_t EpGeneral = 0x01;
constexpr uint8_t MsHeader = 0x01;
constexpr uint8_t MidiInJack = 0x02;
constexpr uint8_t MidiOutJack = 0x03;
constexpr uint16_t UsbStreamingTerminal = 0x0101;
constexpr uint16_t LineConnectorTerminal = 0x0603;

constexpr uint8_t IsoAsyncOut = USB_ENDPOINT_TYPE_ISOCHRONOUS | USB_ENDPOINT_SYNC_ASYNCHRONOUS;
constexpr uint8_t IsoAsyncImplicitIn =
    USB_ENDPOINT_TYPE_ISOCHRONOUS | USB_ENDPOINT_SYNC_ASYNCHRONOUS | USB_ENDPOINT_USAGE_IMPLICIT_FEEDBACK;

constexpr uint8_t MidiJackString = 4;
constexpr uint8_t FirstChannelNameString = 5; // UAC2: 4 output names, then 4 input names

// Bytes per 1-ms packet of the highest rate plus one sample of slack.
uint16_t PacketBytes(uint32_t maxRate, uint32_t channels, uint32_t subslot, uint32_t packetsPerMs)
{
    // Rounds up to whole samples, then adds one. At 44100 Hz with one packet per ms this gives 45
    // + 1 = 46 samples; at 96000 Hz with eight packets per ms, 12 + 1 = 13 samples, so four
    // channels of 4 bytes need 208 bytes.
    uint32_t samples = (maxRate + 1000 * packetsPerMs - 1) / (1000 * packetsPerMs) + 1;
    return static_cast<uint16_t>(samples * channels * subslot);
}

// UAC1 audio control interface with an input and an output terminal pair
// for each direction present; terminal 1 feeds the render stream's output,
// terminal 4 is the capture stream's source.
void AddUac1Control(ConfigurationBuilder& c, std::initializer_list<uint8_t> collection, uint8_t channels,
                    bool render, bool capture)
{
    c.Interface(0, 0, AudioClass, AudioControl, 0);
    Bytes header;
    header.U16(0x0100).U16(0).U8(static_cast<uint32_t>(collection.size()));
    for (uint8_t n : collection)
        header.U8(n);
    // The zero word above is wTotalLength; 5 is its offset in the finished descriptor, three lead
    // bytes plus the two version bytes. Whatever the total must cover goes between this call and
    // EndBlock.
    size_t block = c.BeginClassBlock(AcHeader, header, 5);
    if (render) {
        c.ClassInterface(AcInputTerminal, Bytes{}.U8(1).U16(UsbStreamingTerminal).U8(0).U8(channels).U16(0).U8(0).U8(0));
        c.ClassInterface(AcOutputTerminal, Bytes{}.U8(2).U16(LineConnectorTerminal).U8(0).U8(1).U8(0));
    }
    if (capture) {
        c.ClassInterface(AcInputTerminal, Bytes{}.U8(3).U16(LineConnectorTerminal).U8(0).U8(channels).U16(0).U8(0).U8(0));
        c.ClassInterface(AcOutputTerminal, Bytes{}.U8(4).U16(UsbStreamingTerminal).U8(0).U8(3).U8(0));
    }
    c.EndBlock(block);
}

// UAC1 streaming interface: alternate setting 0 without endpoints, setting 1
// with the data endpoint (and a feedback endpoint when syncAddress is set).
void AddUac1Streaming(ConfigurationBuilder& c, uint8_t number, uint8_t terminal, uint8_t address, uint8_t attributes,
                      uint8_t channels, uint8_t subframe, uint8_t bits, std::initializer_list<uint32_t> rates,
                      uint8_t syncAddress = 0)
{
    c.Interface(number, 0, AudioClass, AudioStreaming, 0);
    c.Interface(number, 1, AudioClass, AudioStreaming, 0);
    c.ClassInterface(AsGeneral, Bytes{}.U8(terminal).U8(1).U16(0x0001));
    Bytes format;
    // A rate count of 0 would mean a continuous range in UAC1, so at least one rate must be
    // passed.
    format.U8(1).U8(channels).U8(subframe).U8(bits).U8(static_cast<uint32_t>(rates.size()));
    uint32_t maxRate = 0;
    for (uint32_t rate : rates) {
        format.U24(rate);
        maxRate = rate > maxRate ? rate : maxRate;
    }
    c.ClassInterface(AsFormatType, format);
    // The size comes from the highest rate, whatever the list's order: four channels of 3 bytes at
    // 48000 Hz give 49 * 12 = 588 bytes. The two extra bytes are bRefresh and bSynchAddress; the
    // second names the feedback endpoint, 0 meaning none.
    c.Endpoint(address, attributes, PacketBytes(maxRate, channels, subframe, 1), 1, Bytes{0, syncAddress});
    c.ClassEndpoint(EpGeneral, Bytes{}.U8(0x01).U8(0).U16(0));
    if (syncAddress != 0) {
        // Full-speed feedback: 3 bytes of 10.14 samples per frame every 2^bRefresh ms.
        c.Endpoint(syncAddress, USB_ENDPOINT_TYPE_ISOCHRONOUS, 3, 1, Bytes{1, 0});
    }
}

// Two paths cross in the jacks: host data enters embedded jack 1 and leaves at external jack 4,
// while the socket's data enters at jack 2 and reaches the host from jack 3. The class endpoint
// descriptors tie each bulk endpoint to its embedded jack, so renumbering a jack means changing
// its source reference and its endpoint as well. At high speed maxPacket must be 512.
void AddMidiStreaming(ConfigurationBuilder& c, uint8_t number, uint16_t maxPacket)
{
    c.Interface(number, 0, AudioClass, MidiStreaming, 0);
    size_t block = c.BeginClassBlock(MsHeader, Bytes{}.U16(0x0100).U16(0), 5);
    c.ClassInterface(MidiInJack, Bytes{1, 1, MidiJackString});   // embedded IN jack 1: from the host
    c.ClassInterface(MidiInJack, Bytes{2, 2, 0});                // external IN jack 2: the MIDI IN socket
    c.ClassInterface(MidiOutJack, Bytes{1, 3, 1, 2, 1, MidiJackString}); // embedded OUT jack 3 <- jack 2
    c.ClassInterface(MidiOutJack, Bytes{2, 4, 1, 1, 1, 0});     // external OUT jack 4 <- jack 1
    c.Endpoint(Zq5100MidiOutEndpoint, USB_ENDPOINT_TYPE_BULK, maxPacket, 0, Bytes{0, 0});
    c.ClassEndpoint(EpGeneral, Bytes{1, 1});
    c.Endpoint(Zq5100MidiInEndpoint, USB_ENDPOINT_TYPE_BULK, maxPacket, 0, Bytes{0, 0});
    c.ClassEndpoint(EpGeneral, Bytes{1, 3});
    c.EndBlock(block);
}

// The report length is taken from the report descriptor itself, so the two cannot drift apart. At
// high speed the interval is an exponent: 4 means 2^3 = 8 microframes, or 1 ms.
void AddHid(ConfigurationBuilder& c, uint8_t number, uint8_t interval)
{
    c.Interface(number, 0, USB_DEVICE_CLASS_HUMAN_INTERFACE, 0, 0);
    auto report = Zq5100HidReportDescriptor();
    c.Descriptor(USB_HID_DESCRIPTOR_TYPE, Bytes{}.U16(0x0111).U8(0).U8(1).U8(0x22).U16(static_cast<uint32_t>(report.size())));
    // Input report 1 takes 9 bytes (its ID, four bytes of buttons, four controls) and so fits into
    // one packet.
    c.Endpoint(Zq5100HidInEndpoint, USB_ENDPOINT_TYPE_INTERRUPT, 16, interval);
}

// UAC2 control interface: clock source 0x29 (internal, programmable) first,
// an external clock 0x2A, a selector 0x28 over both, and the terminals.
void AddUac2Control(ConfigurationBuilder& c, uint8_t channels, bool capture, uint8_t clockAttributes = 0x03)
{
    c.Interface(0, 0, AudioClass, AudioControl, Uac2Protocol);
    size_t block = c.BeginClassBlock(AcHeader, Bytes{}.U16(0x0200).U8(0x0A).U16(0).U8(0), 6);
    // Each clock control takes two bits, 01 for read only and 11 for host programmable. 0x07
    // therefore makes the frequency settable and the validity readable; the external clock's 0x05
    // makes both read only.
    c.ClassInterface(AcClockSource, Bytes{}.U8(Zq5100ClockSourceId).U8(clockAttributes).U8(0x07).U8(0).U8(0));
    c.ClassInterface(AcClockSource, Bytes{}.U8(Zq5100ExternalClockId).U8(0x00).U8(0x05).U8(0).U8(0));
    // The terminals refer to this selector and not to a clock source, so switching it changes the
    // clock of render and capture together.
    c.ClassInterface(AcClockSelector,
                     Bytes{}.U8(Zq5100ClockSelectorId).U8(2).U8(Zq5100ClockSourceId).U8(Zq5100ExternalClockId).U8(0x03).U8(0));
    c.ClassInterface(AcInputTerminal, Bytes{}.U8(1).U16(UsbStreamingTerminal).U8(0).U8(Zq5100ClockSelectorId).U8(channels)
                                          .U32(0).U8(FirstChannelNameString).U16(0).U8(0));
    c.ClassInterface(AcOutputTerminal,
                     Bytes{}.U8(2).U16(LineConnectorTerminal).U8(0).U8(1).U8(Zq5100ClockSelectorId).U16(0).U8(0));
    if (capture) {
        // The capture names start after the output names: with four channels at 5 + 4 = 9, where
        // the Uac2HighSpeed case stores "In 1".
        c.ClassInterface(AcInputTerminal, Bytes{}.U8(3).U16(LineConnectorTerminal).U8(0).U8(Zq5100ClockSelectorId)
                                              .U8(channels).U32(0).U8(FirstChannelNameString + channels).U16(0).U8(0));
        c.ClassInterface(AcOutputTerminal,
                         Bytes{}.U8(4).U16(UsbStreamingTerminal).U8(0).U8(3).U8(Zq5100ClockSelectorId).U16(0).U8(0));
    }
    c.EndBlock(block);
}

// There is no rate list here: in UAC2 the host asks the clock source for its rates. The packet
// size is therefore fixed for 96000 Hz and has to grow if the clock is to offer much higher rates.
void AddUac2Streaming(ConfigurationBuilder& c, uint8_t number, uint8_t terminal, uint8_t address, uint8_t attributes,
                      uint8_t channels, uint8_t feedbackAddress = 0)
{
    c.Interface(number, 0, AudioClass, AudioStreaming, Uac2Protocol);
    c.Interface(number, 1, AudioClass, AudioStreaming, Uac2Protocol);
    c.ClassInterface(AsGeneral, Bytes{}.U8(terminal).U8(0).U8(1).U32(1).U8(channels).U32(0).U8(0));
    c.ClassInterface(AsFormatType, Bytes{}.U8(1).U8(4).U8(24));
    c.Endpoint(address, attributes, PacketBytes(96000, channels, 4, 8), 1);
    c.ClassEndpoint(EpGeneral, Bytes{}.U8(0).U8(0).U8(0).U16(0));
    if (feedbackAddress != 0) {
        // High-speed feedback: 4 bytes of 16.16 samples per microframe, once per ms.
        c.Endpoint(feedbackAddress, USB_ENDPOINT_TYPE_ISOCHRONOUS | USB_ENDPOINT_USAGE_FEEDBACK, 4, 4);
    }
}

// Text of the strings file: UTF-8, one "index text" per line.
std::u16string Utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        uint32_t code = c;
        // The lead byte tells how many continuation bytes follow, and shifting 0x3F by that number
        // leaves its payload mask: 0x1F, 0x0F or 0x07. For E2 82 AC the code grows from 0x2 over
        // 0x82 to 0x20AC. A sequence cut off by the end of the text ends early instead of reading
        // past it.
        size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra > 0)
            code = c & (0x3F >> extra);
        for (size_t k = 1; k <= extra && i + k < text.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += extra + 1;
        // Codes above 0xFFFF become a surrogate pair: 0x1F3B5 leaves 0xF3B5, giving 0xD83C and
        // 0xDFB5.
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return out;
}

// Blank lines and lines starting with # are skipped. A line without a space, or with an index
// outside 1 to 255, is dropped without an error: "300 Name" sets nothing. Index 0 cannot be a
// text, since USB reserves it for the language list. When an index repeats, the later line wins.
std::map<uint8_t, std::u16string> ParseStrings(std::string_view text)
{
    std::map<uint8_t, std::u16string> strings;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line[0] == '#')
            continue;
        size_t space = line.find(' ');
        unsigned index = 0;
        for (char c : line.substr(0, space))
            index = index * 10 + static_cast<unsigned>(c - '0');
        if (space != std::string_view::npos && index > 0 && index < 256)
            strings[static_cast<uint8_t>(index)] = Utf8ToUtf16(line.substr(space + 1));
    }
    return strings;
}

// The product's set from the embedded fixture: the device descriptor, then
// the configuration blocks one after another.
const Usb::UsbDescriptorSet& ProductSet()
{
    // Built on the first call and shared afterwards, so callers copy it before changing anything.
    // Text that cannot be parsed, or that holds fewer than 18 bytes, leaves the set empty.
    static const Usb::UsbDescriptorSet set = [] {
        Usb::UsbDescriptorSet s;
        std::vector<uint8_t> bytes;
        if (!Usb::ParseHexBytes(Zq5100ProductHex(), bytes) || bytes.size() < 18)
            return s;
        s.device.assign(bytes.begin(), bytes.begin() + 18);
        for (size_t p = 18; p + 4 <= bytes.size();) {
            // The minimum of 9 keeps the loop moving when a block claims a total of 0. The cap has
            // to come second, or the minimum could push the end past the data.
            size_t total = std::max<size_t>(Usb::ReadLe16(&bytes[p + 2]), 9);
            total = std::min(total, bytes.size() - p);
            s.configurations.emplace_back(bytes.begin() + static_cast<ptrdiff_t>(p),
                                          bytes.begin() + static_cast<ptrdiff_t>(p + total));
            p += total;
        }
        s.strings = ParseStrings(Zq5100ProductStrings());
        return s;
    }();
    return set;
}

// Takes vendor, release number and string indexes from the fixture, with a constant as the
// fallback for the vendor. The product ID comes from the caller, and the built variants then
// replace it with their own.
Usb::DeviceDescriptorFields VariantDevice(uint16_t productId)
{
    const auto& device = ProductSet().device;
    Usb::DeviceDescriptorFields d;
    d.bcdUSB = 0x0200;
    d.bMaxPacketSize0 = 64;
    d.idVendor = Zq5100VendorId;
    d.idProduct = productId;
    if (device.size() >= 18) {
        d.idVendor = Usb::ReadLe16(&device[8]);
        d.bcdDevice = Usb::ReadLe16(&device[12]);
        d.iManufacturer = device[14];
        d.iProduct = device[15];
    }
    d.bNumConfigurations = 1;
    return d;
}

// Offset of the n-th (0-based) descriptor of a type and, when given, of a
// class-specific subtype, in a block built above.
size_t FindDescriptor(const std::vector<uint8_t>& block, uint8_t type, int subtype, int n, size_t from = 0)
{
    // n counts down only on a descriptor whose type and subtype match, so n = 2 returns the third
    // match. from must be the start of a descriptor, since the walk follows length bytes. When
    // nothing is found the result is block.size(), which is not a valid index.
    for (size_t p = from; p + 2 <= block.size() && block[p] >= 2; p += block[p]) {
        if (block[p + 1] == type && (subtype < 0 || block[p + 2] == subtype) && n-- == 0)
            return p;
    }
    return block.size();
}

// Cuts every interface of a class (all its settings and the descriptors that
// follow them) out of a configuration block, fixing the counts.
void RemoveInterfaces(std::vector<uint8_t>& block, uint8_t interfaceClass)
{
    std::vector<uint8_t> out(block.begin(), block.begin() + std::min<size_t>(9, block.size()));
    bool dropping = false;
    std::vector<uint8_t> dropped;
    for (size_t p = 9; p + 2 <= block.size() && block[p] >= 2 && p + block[p] <= block.size(); p += block[p]) {
        if (block[p + 1] == USB_INTERFACE_DESCRIPTOR_TYPE && block[p] >= 9) {
            // The flag holds until the next interface descriptor, so class descriptors and
            // endpoints go with their interface. Numbers are collected once each because
            // bNumInterfaces counts interfaces, not settings.
            dropping = block[p + 5] == interfaceClass;
            if (dropping && std::find(dropped.begin(), dropped.end(), block[p + 2]) == dropped.end())
                dropped.push_back(block[p + 2]);
        }
        if (!dropping)
            out.insert(out.end(), block.begin() + static_cast<ptrdiff_t>(p),
                       block.begin() + static_cast<ptrdiff_t>(p + block[p]));
    }
    // The interfaces that stay keep their numbers, so taking one out of the middle would leave a
    // gap.
    Usb::WriteLe16(&out[2], static_cast<uint16_t>(out.size()));
    out[4] = static_cast<uint8_t>(out[4] - std::min<size_t>(out[4], dropped.size()));
    block = std::move(out);
}

} // namespace

// AddHid takes the length from here, but the product fixture states its own, so a change in size
// needs the fixture changed too.
std::vector<uint8_t> Zq5100HidReportDescriptor()
{
    return {
        0x05, 0x01, 0x09, 0x05, 0xA1, 0x01,             // generic desktop, game pad, application
        0x85, 0x01,                                     // input report 1:
        0x05, 0x09, 0x19, 0x01, 0x29, 0x20, 0x15, 0x00, //   32 buttons, one bit each
        0x25, 0x01, 0x75, 0x01, 0x95, 0x20, 0x81, 0x02, //
        0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x09, 0x32, //   four 7-bit controls (jog wheels, faders)
        0x09, 0x33, 0x15, 0x00, 0x25, 0x7F, 0x75, 0x08, //
        0x95, 0x04, 0x81, 0x02,                         //
        0x85, 0x02,                                     // output report 2: four lamp bytes
        0x06, 0x00, 0xFF, 0x09, 0x01, 0x91, 0x02,       //
        0xC0,                                           // end collection
    };
}

// Prepares the strings and device fields that the built variants share, lets the case add its
// blocks, and writes the device descriptor last, when the case has settled the fields. withHid has
// an effect only for Product and Uac2HighSpeed.
Usb::UsbDescriptorSet Zq5100Descriptors(Zq5100Variant variant, bool withHid)
{
    Usb::UsbDescriptorSet set;
    set.strings = ProductSet().strings;
    set.strings[MidiJackString] = u"ZQ5100 MIDI";
    Usb::DeviceDescriptorFields device = VariantDevice(Zq5100ProductId);

    switch (variant) {
    case Zq5100Variant::Product:
        // Replaces the strings prepared above as well, and returns before the device descriptor is
        // rebuilt, so its bytes stay those of the fixture.
        set = ProductSet();
        if (!withHid && !set.configurations.empty())
            RemoveInterfaces(set.configurations[0], USB_DEVICE_CLASS_HUMAN_INTERFACE);
        return set;

    case Zq5100Variant::Uac2HighSpeed: {
        device.bDeviceClass = 0xEF; // miscellaneous: functions grouped by association
        device.bDeviceSubClass = 0x02;
        device.bDeviceProtocol = 0x01;
        device.idProduct = 0x8002;
        ConfigurationBuilder c(1, 0x80, 250);
        // The association covers interfaces 0 to 3, audio and MIDI; the HID interface 4 stays
        // outside as a function of its own.
        c.Association(0, 4, AudioClass, 0x00, Uac2Protocol);
        AddUac2Control(c, 4, true);
        AddUac2Streaming(c, 1, 1, Zq5100RenderEndpoint, IsoAsyncOut, 4);
        AddUac2Streaming(c, 2, 4, Zq5100CaptureEndpoint, IsoAsyncImplicitIn, 4);
        AddMidiStreaming(c, 3, 512);
        if (withHid)
            AddHid(c, 4, 4);
        set.configurations.push_back(c.Build());
        // The order matters: the names go to indexes 5 to 12, and the control interface points at
        // 5 for the outputs and 9 for the inputs.
        const char16_t* names[] = {u"Out 1", u"Out 2", u"Out 3", u"Out 4", u"In 1", u"In 2", u"In 3", u"In 4"};
        for (uint8_t i = 0; i < 8; ++i)
            set.strings[static_cast<uint8_t>(FirstChannelNameString + i)] = names[i];
        break;
    }

    case Zq5100Variant::RenderFeedbackFull: {
        device.bcdUSB = 0x0110; // feedback endpoints are recognised by the endpoint count below 2.0
        device.idProduct = 0x8003;
        ConfigurationBuilder c(1, 0x80, 250);
        AddUac1Control(c, {1}, 4, true, false);
        AddUac1Streaming(c, 1, 1, Zq5100RenderEndpoint, IsoAsyncOut, 4, 3, 24, {44100, 48000},
                         Zq5100FeedbackEndpoint);
        set.configurations.push_back(c.Build());
        break;
    }

    case Zq5100Variant::RenderFeedbackHigh: {
        device.idProduct = 0x8004;
        ConfigurationBuilder c(1, 0x80, 250);
        c.Association(0, 2, AudioClass, 0x00, Uac2Protocol);
        AddUac2Control(c, 4, false);
        AddUac2Streaming(c, 1, 1, Zq5100RenderEndpoint, IsoAsyncOut, 4, Zq5100FeedbackEndpoint);
        set.configurations.push_back(c.Build());
        break;
    }

    case Zq5100Variant::MidiOnly: {
        device.idProduct = 0x8005;
        ConfigurationBuilder c(1, 0x80, 100);
        // A MIDI streaming interface needs an audio control interface, here one without terminals.
        // Its header lists one interface, number 1, and the block is closed at once, so it spans
        // just the header's own 9 bytes.
        c.Interface(0, 0, AudioClass, AudioControl, 0);
        size_t block = c.BeginClassBlock(AcHeader, Bytes{}.U16(0x0100).U16(0).U8(1).U8(1), 5);
        c.EndBlock(block);
        AddMidiStreaming(c, 1, 64);
        set.configurations.push_back(c.Build());
        break;
    }

    case Zq5100Variant::TwoConfigurations: {
        device.idProduct = 0x8006;
        // Must match the two blocks added below. The first is the product's own, whatever withHid
        // says.
        device.bNumConfigurations = 2;
        set.configurations.push_back(ProductSet().configurations.at(0));
        ConfigurationBuilder c(2, 0x80, 250);
        AddUac1Control(c, {1, 2}, 2, true, true);
        AddUac1Streaming(c, 1, 1, Zq5100RenderEndpoint, IsoAsyncOut, 2, 2, 16, {44100, 48000});
        AddUac1Streaming(c, 2, 4, Zq5100CaptureEndpoint, IsoAsyncImplicitIn, 2, 2, 16, {44100, 48000});
        set.configurations.push_back(c.Build());
        break;
    }
    }
    set.device = Usb::BuildDeviceDescriptor(device);
    return set;
}

Usb::UsbDescriptorSet Zq5100MalformedDescriptors(Zq5100Malformed kind)
{
    Usb::UsbDescriptorSet set = Zq5100Descriptors(Zq5100Variant::Product);
    std::vector<uint8_t>& block = set.configurations.at(0);
    auto setTotal = [&block](size_t total) { Usb::WriteLe16(&block[2], static_cast<uint16_t>(total)); };
    // The render format descriptor: the first format type after interface 1's setting 1.
    auto format = [&block] {
        // The third interface descriptor (n = 2) is interface 1, setting 1, after 0/0 and 1/0. The
        // search for the format starts there because input terminals in interface 0 share its
        // subtype 0x02.
        size_t setting = FindDescriptor(block, USB_INTERFACE_DESCRIPTOR_TYPE, -1, 2);
        return FindDescriptor(block, USB_CS_INTERFACE_DESCRIPTOR_TYPE, AsFormatType, 0, setting);
    };

    switch (kind) {
    case Zq5100Malformed::ZeroLengthDescriptor:
        block[format()] = 0;
        break;
    case Zq5100Malformed::TotalLengthTooLong:
        setTotal(block.size() + 64);
        break;
    case Zq5100Malformed::TotalLengthTooShort: {
        // Keeps four bytes of the second endpoint descriptor and sets the total to the shortened
        // size, so the total agrees with the data and the cut shows only in that descriptor's own
        // length.
        size_t endpoint = FindDescriptor(block, USB_ENDPOINT_DESCRIPTOR_TYPE, -1, 1);
        block.resize(endpoint + 4);
        setTotal(block.size());
        break;
    }
    case Zq5100Malformed::TooManyRates: {
        size_t at = format();
        Bytes rates;
        rates.U8(1).U8(4).U8(3).U8(24).U8(14);
        for (uint32_t rate : {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000, 176400,
                              192000, 384000})
            rates.U24(rate);
        std::vector<uint8_t> descriptor{static_cast<uint8_t>(3 + rates.Size()), USB_CS_INTERFACE_DESCRIPTOR_TYPE,
                                        AsFormatType};
        descriptor.insert(descriptor.end(), rates.Data().begin(), rates.Data().end());
        // The old length has to be read before the erase removes the byte that holds it. The new
        // descriptor is 3 + 5 + 14 * 3 = 50 bytes long.
        uint8_t old = block[at];
        block.erase(block.begin() + static_cast<ptrdiff_t>(at), block.begin() + static_cast<ptrdiff_t>(at + old));
        block.insert(block.begin() + static_cast<ptrdiff_t>(at), descriptor.begin(), descriptor.end());
        setTotal(block.size());
        break;
    }
    case Zq5100Malformed::RateCountLie:
        // Offset 7 is the rate count; the descriptor's length stays, so the count promises more
        // rates than there are bytes for.
        block[format() + 7] = 20;
        break;
    case Zq5100Malformed::EndpointCountLie:
        // n = 4 counts settings: 0/0, 1/0, 1/1, 2/0, 2/1. Byte 4 is bNumEndpoints.
        block[FindDescriptor(block, USB_INTERFACE_DESCRIPTOR_TYPE, -1, 4) + 4] = 3; // interface 2, setting 1
        break;
    case Zq5100Malformed::ShortMidiJacks: {
        // The two OUT jacks shrink to 6 bytes: their source list and iJack are
        // cut off; the MIDI header's total and the block's total follow the cut.
        size_t removed = 0;
        for (int n = 0; n < 2; ++n) {
            size_t jack = FindDescriptor(block, USB_CS_INTERFACE_DESCRIPTOR_TYPE, MidiOutJack, n);
            uint8_t length = block[jack];
            block[jack] = 6;
            block.erase(block.begin() + static_cast<ptrdiff_t>(jack + 6),
                        block.begin() + static_cast<ptrdiff_t>(jack + length));
            removed += length - 6u;
        }
        size_t midi = FindDescriptor(block, USB_INTERFACE_DESCRIPTOR_TYPE, -1, 5); // interface 3
        size_t header = FindDescriptor(block, USB_CS_INTERFACE_DESCRIPTOR_TYPE, MsHeader, 0, midi);
        Usb::WriteLe16(&block[header + 5], static_cast<uint16_t>(Usb::ReadLe16(&block[header + 5]) - removed));
        setTotal(block.size());
        break;
    }
    case Zq5100Malformed::ClassHeaderOverrun: {
        // Assigning the set makes block stale, so this case works through its own reference.
        set = Zq5100Descriptors(Zq5100Variant::Uac2HighSpeed);
        std::vector<uint8_t>& uac2 = set.configurations[0];
        size_t header = FindDescriptor(uac2, USB_CS_INTERFACE_DESCRIPTOR_TYPE, AcHeader, 0);
        // The header lies behind the configuration descriptor, so a total as large as the whole
        // block ends past it. In UAC2 wTotalLength is at offset 6, because a category byte comes
        // before it.
        Usb::WriteLe16(&uac2[header + 6], static_cast<uint16_t>(uac2.size()));
        break;
    }
    }
    return set;
}

} // namespace UsbSim
