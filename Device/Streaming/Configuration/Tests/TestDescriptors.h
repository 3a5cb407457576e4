// Descriptor sets for the configuration tests: the fixture files (hex text with
// a string side file) and a small builder for sets that show one behaviour.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Device/Streaming/Configuration/DriverConfig.h"
#include "Device/Streaming/DescriptorTool/DescriptorFile.h"

namespace TestDescriptors {

using Bytes = std::vector<uint8_t>;

// Supplies the configuration tests with descriptor bytes, either read from fixture files or put
// together by small functions that each return a byte vector. The pieces nest: descriptor builders
// feed the stream builders or Cat, and Configuration goes around them last because it derives its
// header from the finished body. The result lands in a DeviceImage, which also holds the string
// table and passes itself to DriverConfig as the context of the string callback. The builders do
// not check their arguments, so a test can describe an inconsistent set on purpose.
inline std::string FixturePath(const std::string& name) { return std::string(ZQ_FIXTURE_DIR) + "/" + name; }

// A device as the parser sees it: descriptors plus the strings it answers with.
struct DeviceImage {
    DeviceImage() = default;
    DeviceImage(Bytes device, Bytes configuration) : Device(std::move(device)), Configuration(std::move(configuration)) {}

    Bytes Device;
    Bytes Configuration;
    std::map<UCHAR, std::u16string> Strings;
    int Fetches = 0;

    static std::vector<uint8_t> Fetch(void* context, UCHAR index)
    {
        // The context must be the DeviceImage that InitializeInto passed as this. Fetches also
        // counts requests for strings that do not exist; those return an empty vector, not a
        // descriptor with no text.
        auto* self = static_cast<DeviceImage*>(context);
        ++self->Fetches;
        const auto found = self->Strings.find(index);
        return found == self->Strings.end() ? std::vector<uint8_t>{} : MakeStringDescriptor(found->second);
    }

    void InitializeInto(DriverConfig& config, LONG namingMode = 2, bool spyPorts = true, ULONG overrideCount = 0,
                        const ClassOverride* overrides = nullptr)
    {
        // The config receives a pointer to this image, so the image must stay alive and in place
        // for as long as the config may call Fetch.
        config.Initialize(Device, Configuration, &DeviceImage::Fetch, this, namingMode, spyPorts, overrideCount,
                          overrides);
    }
};

// Loads "<name>.hex" (and "<name>.strings" when present) from the fixture folder.
inline DeviceImage LoadFixture(const std::string& name)
{
    DeviceImage image;
    const auto text = ReadTextFile(FixturePath(name + ".hex"));
    // The checks here are EXPECT because ASSERT cannot be used in a function that returns a value.
    // A failed step therefore carries on with empty data through value_or, and the caller gets an
    // empty image and a recorded failure.
    EXPECT_TRUE(text) << name;
    std::string error;
    const auto bytes = ParseHexBytes(text.value_or(""), error);
    EXPECT_TRUE(bytes) << error;
    const DescriptorSet set = SplitDescriptorSet(bytes.value_or(Bytes{}));
    EXPECT_TRUE(set.Problems.empty());
    EXPECT_EQ(set.Configurations.size(), 1u);
    image.Device = set.Device;
    if (!set.Configurations.empty())
        image.Configuration = set.Configurations[0];
    // The string file is optional, so its absence is no failure and leaves the table empty; a file
    // that exists but does not parse is one.
    if (const auto strings = ReadTextFile(FixturePath(name + ".strings"))) {
        auto table = ParseStringTable(*strings, error);
        EXPECT_TRUE(table) << error;
        image.Strings = table.value_or(std::map<UCHAR, std::u16string>{});
    }
    return image;
}

// --- builder -------------------------------------------------------------------

inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

inline Bytes Device(uint16_t vid = 0x3F11, uint16_t pid = 0x0001)
{
    // Multi-byte fields are little-endian. The bytes 1, 2, 0 near the end are the string indices
    // of manufacturer, product and serial number, so a test names the device by filling Strings[1]
    // and Strings[2].
    return {18, 1, 0x00, 0x02, 0, 0, 0, 64, uint8_t(vid), uint8_t(vid >> 8), uint8_t(pid), uint8_t(pid >> 8),
            0, 1, 1, 2, 0, 1};
}

// The configuration descriptor in front of the parts, with wTotalLength and
// bNumInterfaces (the alternate-setting-0 interfaces) filled in.
inline Bytes Configuration(std::initializer_list<Bytes> parts)
{
    Bytes body = Cat(parts);
    uint8_t interfaces = 0;
    // The bound keeps body[i + 3] readable, and stopping at a length below 2 prevents an endless
    // loop on a zero length.
    for (size_t i = 0; i + 3 < body.size() && body[i] >= 2; i += body[i])
        if (body[i + 1] == 4 && body[i + 3] == 0)
            ++interfaces;
    const size_t total = body.size() + 9;
    Bytes out{9, 2, uint8_t(total), uint8_t(total >> 8), interfaces, 1, 0, 0x80, 50};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline Bytes Interface(uint8_t number, uint8_t alternate, uint8_t endpoints, uint8_t cls, uint8_t subclass,
                       uint8_t protocol = 0)
{
    return {9, 4, number, alternate, endpoints, cls, subclass, protocol, 0};
}

inline Bytes Endpoint(uint8_t address, uint8_t attributes, uint16_t maxPacket = 64, uint8_t length = 9)
{
    Bytes out{length, 5, address, attributes, uint8_t(maxPacket), uint8_t(maxPacket >> 8), 1};
    // A class 1 audio endpoint has two more bytes than the standard 7, and they become zero here.
    // With length 7 nothing is added.
    out.resize(length, 0);
    return out;
}

inline Bytes AcInterface(uint8_t number, uint8_t protocol = 0) { return Interface(number, 0, 0, 1, 1, protocol); }

inline Bytes AcHeader1(const Bytes& interfaces)
{
    Bytes out{uint8_t(8 + interfaces.size()), 0x24, 1, 0x00, 0x01, 0, 0, uint8_t(interfaces.size())};
    out.insert(out.end(), interfaces.begin(), interfaces.end());
    return out;
}

inline Bytes AcHeader2() { return {9, 0x24, 1, 0x00, 0x02, 0x0A, 9, 0, 0}; }

inline Bytes Association(uint8_t first, uint8_t count) { return {8, 0x0B, first, count, 1, 0, 0x20, 0}; }

inline Bytes FormatType1(uint8_t channels, uint8_t subframe, uint8_t bits, const std::vector<uint32_t>& rates)
{
    // Each rate takes three bytes, low byte first: 48000 is 0x00BB80 and is stored as 80 BB 00.
    // Two rates give a length of 8 + 6 = 14.
    Bytes out{uint8_t(8 + 3 * rates.size()), 0x24, 2, 1, channels, subframe, bits, uint8_t(rates.size())};
    for (uint32_t rate : rates) {
        out.push_back(uint8_t(rate));
        out.push_back(uint8_t(rate >> 8));
        out.push_back(uint8_t(rate >> 16));
    }
    return out;
}

// A class 1 streaming interface: alternate setting 0, and setting 1 with one
// isochronous endpoint of the given direction (0x80 for capture).
inline Bytes Stream1(uint8_t number, uint8_t endpointAddress, uint8_t channels,
                     const std::vector<uint32_t>& rates = {44100, 48000}, uint16_t formatTag = 1, uint8_t subframe = 3,
                     uint8_t bits = 24)
{
    // Each interface descriptor is 9 bytes, so setting 1 starts at offset 9; the vendor interface
    // test patches both class bytes by these offsets.
    return Cat({Interface(number, 0, 0, 1, 2), Interface(number, 1, 1, 1, 2),
                Bytes{7, 0x24, 1, 1, 1, uint8_t(formatTag), uint8_t(formatTag >> 8)},
                FormatType1(channels, subframe, bits, rates), Endpoint(endpointAddress, 0x09, 600),
                Bytes{7, 0x25, 1, 1, 0, 0, 0}});
}

// A class 2 streaming interface with one isochronous endpoint at setting 1.
inline Bytes Stream2(uint8_t number, uint8_t endpointAddress, uint8_t channels, uint8_t channelNames = 0,
                     uint32_t formats = 1, uint8_t subslot = 4, uint8_t bits = 24)
{
    return Cat({Interface(number, 0, 0, 1, 2, 0x20), Interface(number, 1, 1, 1, 2, 0x20),
                Bytes{16, 0x24, 1, 1, 0, 1, uint8_t(formats), uint8_t(formats >> 8), uint8_t(formats >> 16),
                      uint8_t(formats >> 24), channels, 0, 0, 0, 0, channelNames},
                Bytes{6, 0x24, 2, 1, subslot, bits}, Endpoint(endpointAddress, 0x05, 200, 7),
                Bytes{8, 0x25, 1, 0, 0, 0, 0, 0}});
}

inline Bytes MsHeader(uint16_t totalLength, uint16_t bcdMSC = 0x0100)
{
    // The caller supplies totalLength, which has to count these 7 bytes as well as the jacks and
    // endpoints behind them.
    return {7, 0x24, 1, uint8_t(bcdMSC), uint8_t(bcdMSC >> 8), uint8_t(totalLength), uint8_t(totalLength >> 8)};
}
inline Bytes MidiInJack(uint8_t id, uint8_t iJack) { return {6, 0x24, 2, 1, id, iJack}; }
inline Bytes MidiOutJack(uint8_t id, uint8_t iJack, uint8_t pins = 1)
{
    // The source pins stand before iJack, so its offset is 6 + 2 * pins: 8 with one pin, 10 with
    // two.
    Bytes out{uint8_t(7 + 2 * pins), 0x24, 3, 1, id, pins};
    for (uint8_t p = 0; p < pins; ++p) {
        out.push_back(uint8_t(0x40 + p));
        out.push_back(1);
    }
    out.push_back(iJack);
    return out;
}
inline Bytes MsGeneral(const Bytes& jacks)
{
    Bytes out{uint8_t(4 + jacks.size()), 0x25, 1, uint8_t(jacks.size())};
    out.insert(out.end(), jacks.begin(), jacks.end());
    return out;
}

} // namespace TestDescriptors
