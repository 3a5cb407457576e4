/*
 * Assembles USB descriptors as raw little-endian bytes and reads such bytes back from hexadecimal
 * text. Small chained field writers feed the device, string and language builders, while the
 * configuration builder appends descriptors in call order and remembers where interface and
 * class-block headers landed. Total lengths and the interface count depend on later calls, so
 * Build patches them into a copy and the builder can be extended and built again.
 */
#include "Platform/Usb/DescriptorBuilder.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "Platform/Usb/UsbDescriptors.h"

namespace Usb {

Bytes& Bytes::U8(uint32_t v)
{
    bytes_.push_back(static_cast<uint8_t>(v));
    return *this;
}

Bytes& Bytes::U16(uint32_t v)
{
    // Low byte first: 0x1234 becomes 34 12. U8 casts to one byte, so the higher bits need no
    // masking here.
    U8(v);
    return U8(v >> 8);
}

Bytes& Bytes::U24(uint32_t v)
{
    U16(v);
    return U8(v >> 16);
}

Bytes& Bytes::U32(uint32_t v)
{
    U16(v);
    return U16(v >> 16);
}

Bytes& Bytes::Append(std::span<const uint8_t> bytes)
{
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

std::vector<uint8_t> BuildDeviceDescriptor(const DeviceDescriptorFields& f)
{
    Bytes b;
    // The leading 18 is a constant that must equal the sum of the field sizes written below it, so
    // the order and widths here cannot change on their own.
    b.U8(18).U8(USB_DEVICE_DESCRIPTOR_TYPE).U16(f.bcdUSB).U8(f.bDeviceClass).U8(f.bDeviceSubClass);
    b.U8(f.bDeviceProtocol).U8(f.bMaxPacketSize0).U16(f.idVendor).U16(f.idProduct).U16(f.bcdDevice);
    b.U8(f.iManufacturer).U8(f.iProduct).U8(f.iSerialNumber).U8(f.bNumConfigurations);
    return b.Data();
}

std::vector<uint8_t> BuildStringDescriptor(std::u16string_view text)
{
    text = text.substr(0, 126); // bLength is one byte
    Bytes b;
    // Two header bytes plus two per UTF-16 unit: "AB" gives 6, and the 126-unit limit gives 254.
    // One unit more would make 256, which wraps to 0 in the single length byte.
    b.U8(static_cast<uint32_t>(2 + 2 * text.size())).U8(USB_STRING_DESCRIPTOR_TYPE);
    for (char16_t c : text)
        b.U16(c);
    return b.Data();
}

std::vector<uint8_t> BuildLanguageDescriptor(std::span<const uint16_t> languages)
{
    // The explicit minimum is needed because subspan, unlike substr on a string view, does not
    // clamp a count beyond the end.
    languages = languages.subspan(0, std::min<size_t>(languages.size(), 126));
    Bytes b;
    b.U8(static_cast<uint32_t>(2 + 2 * languages.size())).U8(USB_STRING_DESCRIPTOR_TYPE);
    for (uint16_t id : languages)
        b.U16(id);
    return b.Data();
}

ConfigurationBuilder::ConfigurationBuilder(uint8_t configurationValue, uint8_t attributes, uint8_t maxPower,
                                           uint8_t iConfiguration)
{
    Bytes b;
    // The zeros at offset 2 (total length) and offset 4 (interface count) are placeholders that
    // Build overwrites in its copy.
    b.U8(9).U8(USB_CONFIGURATION_DESCRIPTOR_TYPE).U16(0).U8(0).U8(configurationValue).U8(iConfiguration);
    b.U8(attributes).U8(maxPower);
    bytes_ = b.Data();
}

ConfigurationBuilder& ConfigurationBuilder::Descriptor(uint8_t type, const Bytes& body)
{
    // The length counts its own byte and the type byte, so a body may hold at most 253 bytes
    // before the value stops fitting.
    bytes_.push_back(static_cast<uint8_t>(2 + body.Size()));
    bytes_.push_back(type);
    bytes_.insert(bytes_.end(), body.Data().begin(), body.Data().end());
    return *this;
}

ConfigurationBuilder& ConfigurationBuilder::Association(uint8_t firstInterface, uint8_t interfaceCount,
                                                        uint8_t functionClass, uint8_t functionSubClass,
                                                        uint8_t functionProtocol, uint8_t iFunction)
{
    return Descriptor(USB_INTERFACE_ASSOCIATION_DESCRIPTOR_TYPE, Bytes{firstInterface, interfaceCount, functionClass,
                                                                        functionSubClass, functionProtocol, iFunction});
}

ConfigurationBuilder& ConfigurationBuilder::Interface(uint8_t number, uint8_t alternateSetting, uint8_t interfaceClass,
                                                      uint8_t interfaceSubClass, uint8_t interfaceProtocol,
                                                      uint8_t iInterface)
{
    // Recorded before the append, so it points at the interface's length byte; Endpoint and Build
    // address fields relative to it.
    interfaceOffsets_.push_back(bytes_.size());
    return Descriptor(USB_INTERFACE_DESCRIPTOR_TYPE, Bytes{number, alternateSetting, 0, interfaceClass,
                                                           interfaceSubClass, interfaceProtocol, iInterface});
}

ConfigurationBuilder& ConfigurationBuilder::Endpoint(uint8_t address, uint8_t attributes, uint16_t maxPacketSize,
                                                     uint8_t interval, const Bytes& extra)
{
    // An endpoint counts towards the interface appended last, which makes call order matter: each
    // alternate setting has its own header and its own count. Before the first interface, the
    // endpoint is appended but counted nowhere.
    if (!interfaceOffsets_.empty())
        ++bytes_[interfaceOffsets_.back() + 4]; // bNumEndpoints
    Bytes body;
    body.U8(address).U8(attributes).U16(maxPacketSize).U8(interval).Append(extra.Data());
    return Descriptor(USB_ENDPOINT_DESCRIPTOR_TYPE, body);
}

ConfigurationBuilder& ConfigurationBuilder::ClassInterface(uint8_t subtype, const Bytes& body)
{
    Bytes b;
    b.U8(subtype).Append(body.Data());
    return Descriptor(USB_CS_INTERFACE_DESCRIPTOR_TYPE, b);
}

ConfigurationBuilder& ConfigurationBuilder::ClassEndpoint(uint8_t subtype, const Bytes& body)
{
    Bytes b;
    b.U8(subtype).Append(body.Data());
    return Descriptor(USB_CS_ENDPOINT_DESCRIPTOR_TYPE, b);
}

size_t ConfigurationBuilder::BeginClassBlock(uint8_t subtype, const Bytes& body, size_t lengthOffset)
{
    // lengthOffset counts from this position, the header's length byte. Length, type and subtype
    // take offsets 0 to 2, so body byte 0 sits at offset 3. The body must already hold two bytes
    // for the total, since Build overwrites and does not insert.
    size_t header = bytes_.size();
    ClassInterface(subtype, body);
    blocks_.push_back(Block{header, lengthOffset});
    return header;
}

ConfigurationBuilder& ConfigurationBuilder::EndBlock(size_t headerPosition)
{
    // Blocks may nest because each is found by its own header position. An unknown position or a
    // block already closed changes nothing.
    for (Block& block : blocks_) {
        if (block.header == headerPosition && !block.closed) {
            block.end = bytes_.size();
            block.closed = true;
        }
    }
    return *this;
}

std::vector<uint8_t> ConfigurationBuilder::Build() const
{
    std::vector<uint8_t> out = bytes_;
    for (const Block& block : blocks_) {
        // A block left open runs to the end of the configuration. A header at 20 closed at 60 gets
        // a total length of 40.
        size_t end = block.closed ? block.end : out.size();
        WriteLe16(&out[block.header + block.lengthOffset], static_cast<uint16_t>(end - block.header));
    }
    // Alternate settings repeat their interface number, so a set counts them once: interface 0
    // plus two settings of interface 1 gives 2.
    std::set<uint8_t> numbers;
    for (size_t offset : interfaceOffsets_)
        numbers.insert(out[offset + 2]);
    WriteLe16(&out[2], static_cast<uint16_t>(out.size()));
    out[4] = static_cast<uint8_t>(numbers.size());
    return out;
}

std::vector<uint8_t> UsbDescriptorSet::Find(uint8_t type, uint8_t index) const
{
    switch (type) {
    case USB_DEVICE_DESCRIPTOR_TYPE:
        return index == 0 ? device : std::vector<uint8_t>{};
    case USB_CONFIGURATION_DESCRIPTOR_TYPE:
        return index < configurations.size() ? configurations[index] : std::vector<uint8_t>{};
    case USB_STRING_DESCRIPTOR_TYPE: {
        // Index 0 is the language list, so an entry stored under 0 in the strings map is not
        // returned.
        if (index == 0)
            return BuildLanguageDescriptor(languages);
        auto it = strings.find(index);
        return it == strings.end() ? std::vector<uint8_t>{} : BuildStringDescriptor(it->second);
    }
    default:
        return {};
    }
}

std::vector<uint8_t> UsbDescriptorSet::Concatenated() const
{
    std::vector<uint8_t> out = device;
    for (const auto& configuration : configurations)
        out.insert(out.end(), configuration.begin(), configuration.end());
    return out;
}

bool ParseHexBytes(std::string_view text, std::vector<uint8_t>& bytes)
{
    // Cleared first, then filled as parsing goes: after a failure it holds the bytes read before
    // the bad text.
    bytes.clear();
    size_t i = 0;
    auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    while (i < text.size()) {
        char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c)) || c == ',') {
            ++i;
        } else if (c == '#') {
            while (i < text.size() && text[i] != '\n')
                ++i;
        } else {
            if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X'))
                i += 2;
            // Two digits are required, with or without the 0x prefix, so "5" and "0x5" both fail.
            int hi = i < text.size() ? hexValue(text[i]) : -1;
            int lo = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
            if (hi < 0 || lo < 0)
                return false;
            if (i + 2 < text.size() && hexValue(text[i + 2]) >= 0)
                return false; // more than two digits: not a byte
            bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
            i += 2;
        }
    }
    return true;
}

} // namespace Usb
