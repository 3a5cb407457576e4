// Builds USB descriptor sets byte by byte for simulated devices: device,
// configuration (with its interfaces, endpoints and class-specific blocks,
// lengths and counts filled in), string and language descriptors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Usb {

// Field bytes in wire order (little-endian), for descriptor bodies.
class Bytes {
public:
    Bytes() = default;
    Bytes(std::initializer_list<uint8_t> bytes) : bytes_(bytes) {}

    Bytes& U8(uint32_t v);
    Bytes& U16(uint32_t v);
    Bytes& U24(uint32_t v);
    Bytes& U32(uint32_t v);
    Bytes& Append(std::span<const uint8_t> bytes);

    const std::vector<uint8_t>& Data() const { return bytes_; }
    size_t Size() const { return bytes_.size(); }

private:
    std::vector<uint8_t> bytes_;
};

struct DeviceDescriptorFields {
    uint16_t bcdUSB = 0x0200;
    uint8_t bDeviceClass = 0;
    uint8_t bDeviceSubClass = 0;
    uint8_t bDeviceProtocol = 0;
    uint8_t bMaxPacketSize0 = 64;
    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    uint16_t bcdDevice = 0;
    uint8_t iManufacturer = 0;
    uint8_t iProduct = 0;
    uint8_t iSerialNumber = 0;
    uint8_t bNumConfigurations = 1;
};

std::vector<uint8_t> BuildDeviceDescriptor(const DeviceDescriptorFields& fields);
// String descriptor of UTF-16 text (at most 126 characters are kept).
std::vector<uint8_t> BuildStringDescriptor(std::u16string_view text);
// String descriptor 0: the supported language identifiers.
std::vector<uint8_t> BuildLanguageDescriptor(std::span<const uint16_t> languages);

// One configuration descriptor block. Interfaces, endpoints and class-specific
// descriptors are appended in bus order; Build() fills wTotalLength,
// bNumInterfaces (distinct interface numbers) and each interface's
// bNumEndpoints from what was appended.
class ConfigurationBuilder {
public:
    explicit ConfigurationBuilder(uint8_t configurationValue, uint8_t attributes = 0x80, uint8_t maxPower = 50,
                                  uint8_t iConfiguration = 0);

    ConfigurationBuilder& Association(uint8_t firstInterface, uint8_t interfaceCount, uint8_t functionClass,
                                      uint8_t functionSubClass, uint8_t functionProtocol, uint8_t iFunction = 0);
    ConfigurationBuilder& Interface(uint8_t number, uint8_t alternateSetting, uint8_t interfaceClass,
                                    uint8_t interfaceSubClass, uint8_t interfaceProtocol, uint8_t iInterface = 0);
    // Audio-class endpoints pass bRefresh and bSynchAddress as extra bytes.
    ConfigurationBuilder& Endpoint(uint8_t address, uint8_t attributes, uint16_t maxPacketSize, uint8_t interval,
                                   const Bytes& extra = {});
    ConfigurationBuilder& ClassInterface(uint8_t subtype, const Bytes& body);
    ConfigurationBuilder& ClassEndpoint(uint8_t subtype, const Bytes& body);
    // Any descriptor: bLength and the type are prefixed to body.
    ConfigurationBuilder& Descriptor(uint8_t type, const Bytes& body);

    // A class-specific interface header whose 16-bit total length sits at
    // byte lengthOffset of the header and covers the header and everything
    // appended until EndBlock. Returns the header's position for EndBlock.
    size_t BeginClassBlock(uint8_t subtype, const Bytes& body, size_t lengthOffset);
    ConfigurationBuilder& EndBlock(size_t headerPosition);

    std::vector<uint8_t> Build() const;

private:
    struct Block {
        size_t header;
        size_t lengthOffset;
        size_t end = 0;
        bool closed = false;
    };

    std::vector<uint8_t> bytes_;
    std::vector<size_t> interfaceOffsets_;
    std::vector<Block> blocks_;
};

// A device's complete descriptor set as the device returns it.
struct UsbDescriptorSet {
    std::vector<uint8_t> device;
    std::vector<std::vector<uint8_t>> configurations;
    std::vector<uint16_t> languages{0x0409};
    std::map<uint8_t, std::u16string> strings;

    // Descriptor bytes for a GET_DESCRIPTOR(type, index, language); empty
    // when the device has no such descriptor.
    std::vector<uint8_t> Find(uint8_t type, uint8_t index) const;
    // Device descriptor followed by every configuration block, as the
    // descriptor tools read sets from files.
    std::vector<uint8_t> Concatenated() const;
};

// Parses whitespace-separated hexadecimal bytes ("12 01 00 02"), ignoring
// "#" comments to the end of a line; false on any other text.
bool ParseHexBytes(std::string_view text, std::vector<uint8_t>& bytes);

} // namespace Usb
