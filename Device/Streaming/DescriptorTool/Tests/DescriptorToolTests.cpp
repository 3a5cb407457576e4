// Reading descriptor files and describing what the driver makes of them.
#include <gtest/gtest.h>

#include "Device/Streaming/DescriptorTool/ConfigurationJson.h"
#include "Device/Streaming/DescriptorTool/DescriptorFile.h"
#include "Platform/Kernel/Kernel.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string Fixture(const std::string& name) { return std::string(ZQ_FIXTURE_DIR) + "/" + name; }

Bytes LoadHex(const std::string& path)
{
    std::string error;
    const auto bytes = ParseHexBytes(ReadTextFile(path).value_or(""), error);
    EXPECT_TRUE(bytes) << error;
    return bytes.value_or(Bytes{});
}

std::map<UCHAR, std::u16string> gStrings;

std::vector<uint8_t> Fetch(void*, UCHAR index)
{
    const auto found = gStrings.find(index);
    return found == gStrings.end() ? std::vector<uint8_t>{} : MakeStringDescriptor(found->second);
}

} // namespace

TEST(DescriptorFile, HexTextAsItIsPublished)
{
    struct Case {
        const char* text;
        std::optional<Bytes> bytes;
        const char* error;
    };
    const Case cases[] = {
        {"12 01 00 02", Bytes{0x12, 0x01, 0x00, 0x02}, nullptr},
        {"0x12, 0X01,0x0a\n", Bytes{0x12, 0x01, 0x0A}, nullptr},
        {"# a comment 12\n12 # trailing 34\r\n 56", Bytes{0x12, 0x56}, nullptr},
        {"12010002 A", Bytes{0x12, 0x01, 0x00, 0x02, 0x0A}, nullptr},
        {"", Bytes{}, nullptr},
        {"12 zz", std::nullopt, "line 1: \"zz\" is not a hex byte"},
        {"12\n\n123", std::nullopt, "line 3: \"123\" is not a hex byte"},
        {"0x", std::nullopt, "line 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_EQ(ParseHexBytes(c.text, error), c.bytes);
        if (c.error) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

TEST(DescriptorFile, SplitsTheDeviceDescriptorAndEachConfiguration)
{
    const Bytes product = LoadHex(Fixture("zq5100-uac1.hex"));
    const Bytes dac = LoadHex(Fixture("render-feedback.hex"));
    Bytes two = product;
    two.insert(two.end(), dac.begin() + 18, dac.end());

    DescriptorSet set = SplitDescriptorSet(two);
    EXPECT_TRUE(set.Problems.empty());
    ASSERT_EQ(set.Configurations.size(), 2u);
    EXPECT_EQ(set.Configurations[0].size(), 292u);
    EXPECT_EQ(set.Configurations[1].size(), 115u);
    // The device declares one configuration: the driver takes that one.
    EXPECT_EQ(DriverConfigurationIndex(set), 0u);
    set.Device[17] = 2;
    EXPECT_EQ(DriverConfigurationIndex(set), 1u);
    set.Device[17] = 4;
    EXPECT_EQ(DriverConfigurationIndex(set), 1u);

    // A wTotalLength that overruns the input, or is too small to step over, takes the rest.
    Bytes lying = two;
    lying[18 + 2] = 0xFF;
    lying[18 + 3] = 0xFF;
    EXPECT_EQ(SplitDescriptorSet(lying).Configurations.size(), 1u);
    lying[18 + 2] = 3;
    lying[18 + 3] = 0;
    EXPECT_EQ(SplitDescriptorSet(lying).Configurations[0].size(), two.size() - 18);

    EXPECT_FALSE(SplitDescriptorSet(Bytes(product.begin(), product.begin() + 10)).Problems.empty());
    EXPECT_FALSE(SplitDescriptorSet(Bytes(product.begin(), product.begin() + 18)).Problems.empty());
}

TEST(DescriptorFile, StringTables)
{
    std::string error;
    const auto table = ParseStringTable("# strings\n1 Kavro DJ\n2\tZQ5100\r\n\n 255 \xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xB9\n3\n", error);
    ASSERT_TRUE(table) << error;
    EXPECT_EQ(table->at(1), u"Kavro DJ");
    EXPECT_EQ(table->at(2), u"ZQ5100");
    EXPECT_EQ(table->at(255), u"\u00E9t\u00E9 \U0001F3B9");
    EXPECT_EQ(table->at(3), u"");
    for (const char* bad : {"0 zero", "256 big", "x text", "12x text"}) {
        EXPECT_FALSE(ParseStringTable(bad, error)) << bad;
        EXPECT_NE(error.find("line 1"), std::string::npos);
    }
    EXPECT_EQ(WidenUtf8("a\xFF" "b\xE0\x80\x80"), u"a\uFFFDb\uFFFD\uFFFD\uFFFD");

    const Bytes descriptor = MakeStringDescriptor(std::u16string(200, u'x'));
    EXPECT_EQ(descriptor.size(), 254u);
    EXPECT_EQ(descriptor[0], 254);
    EXPECT_EQ(descriptor[1], 3);
}

TEST(ConfigurationJson, DescribesTheProductSet)
{
    const DescriptorSet set = SplitDescriptorSet(LoadHex(Fixture("zq5100-uac1.hex")));
    std::string error;
    gStrings = ParseStringTable(ReadTextFile(Fixture("zq5100-uac1.strings")).value_or(""), error).value();
    DriverConfig config;
    config.Initialize(set.Device, set.Configurations.at(0), Fetch, nullptr, 2, true, 0, nullptr);
    const auto json = DescribeDriverConfiguration(config);

    EXPECT_TRUE(json["valid"]);
    EXPECT_EQ(json["device"]["hardwareId"], "USB\\VID_2B7A&PID_8001");
    EXPECT_EQ(json["device"]["product"], "ZQ5100");
    ASSERT_EQ(json["audioConfigurations"].size(), 1u);
    const auto& audio = json["audioConfigurations"][0];
    EXPECT_EQ(audio["render"]["channels"], 4);
    EXPECT_EQ(audio["render"]["interface"], 1);
    EXPECT_EQ(audio["render"]["format"], "SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN");
    EXPECT_EQ(audio["render"]["formatId"], "0x80000002");
    EXPECT_EQ(audio["render"]["feedbackEndpoint"], false);
    EXPECT_EQ(audio["capture"]["channelNames"][3], "Channel 4");
    EXPECT_EQ(audio["rates"][1]["rate"], 48000);
    EXPECT_EQ(audio["rates"][1]["maxPacketFrames"], 50);
    EXPECT_EQ(audio["rates"][1]["minBufferFrames"], 16);
    EXPECT_EQ(json["sampleRates"], nlohmann::ordered_json({44100, 48000}));
    EXPECT_EQ(json["midi"]["renderPorts"][0]["name"], "ZQ5100 Port 1");
    EXPECT_EQ(json["midi"]["capturePorts"][1]["groupId"], -201);
    EXPECT_TRUE(json["errors"].empty());
}

TEST(ConfigurationJson, ReportsWhatIsWrongWithASet)
{
    Bytes truncated = LoadHex(Fixture("zq5100-uac1.hex"));
    truncated.resize(18 + 40);
    const DescriptorSet set = SplitDescriptorSet(truncated);
    DriverConfig config;
    Platform::Kernel::DebugLogCapture quiet;
    config.Initialize(set.Device, set.Configurations.at(0), Fetch, nullptr, 2, true, 0, nullptr);
    const auto json = DescribeDriverConfiguration(config);
    EXPECT_TRUE(json["audioConfigurations"].empty());
    ASSERT_FALSE(json["errors"].empty());
    EXPECT_NE(json["errors"][0].get<std::string>().find("wTotalLength is 292 but only 40 bytes"), std::string::npos);
}

TEST(DescriptorFile, FuzzSeedsAreTheFixtureSets)
{
    for (const char* name : {"zq5100-uac1", "uac2-hs", "midi-only", "render-feedback"}) {
        SCOPED_TRACE(name);
        const auto seed = ReadBinaryFile(std::string(ZQ_SEED_DIR) + "/" + name + ".bin");
        ASSERT_TRUE(seed);
        EXPECT_EQ(*seed, LoadHex(Fixture(std::string(name) + ".hex")));
    }
}
