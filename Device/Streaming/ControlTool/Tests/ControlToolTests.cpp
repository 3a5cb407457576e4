#include "Device/Streaming/ControlTool/ControlToolCommands.h"

#include "Device/Streaming/Driver/Tests/DriverTestBench.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

namespace {

struct ToolRun {
    int Code;
    std::string Out;
    std::string Err;
};

class ControlToolTest : public DriverTest::DriverBench {
protected:
    void SetUp() override
    {
        DriverBench::SetUp();
        ASSERT_EQ(PlugIn(), STATUS_SUCCESS);
    }
    ToolRun Tool(std::vector<std::string> arguments)
    {
        return Passive([&] {
            std::ostringstream out;
            std::ostringstream err;
            const int code = RunControlTool(arguments, out, err);
            return ToolRun{code, out.str(), err.str()};
        });
    }
    nlohmann::json Json(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), "--json");
        const ToolRun run = Tool(arguments);
        EXPECT_EQ(run.Code, 0) << run.Err;
        return nlohmann::json::parse(run.Out);
    }
};

TEST_F(ControlToolTest, ShowsTheDeviceAndItsSettings)
{
    const auto devices = Json({"list"})["devices"];
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_NE(devices[0].get<std::string>().find("{8D61740A-65A6-442B-8519-347F21027D95}"), std::string::npos);

    const auto info = Json({"info"});
    EXPECT_EQ(info["productId"], 0x8001);
    EXPECT_GT(info["captureChannels"].get<int>(), 0);
    EXPECT_EQ(info["captureTypes"].size(), info["captureChannels"].get<size_t>());

    const auto sizes = Json({"buffer-sizes"});
    EXPECT_LT(sizes["minimum"].get<int>(), sizes["maximum"].get<int>());

    const auto clocks = Json({"clock-sources"})["clockSources"];
    ASSERT_EQ(clocks.size(), 1u);
    EXPECT_EQ(clocks[0]["name"], "Internal");
    EXPECT_EQ(clocks[0]["current"], true);

    const auto peaks = Json({"peaks"});
    EXPECT_EQ(peaks["input"].size(), info["captureChannels"].get<size_t>());

    const auto midi = Json({"midi-ports"});
    EXPECT_TRUE(midi["render"].is_array());
    EXPECT_TRUE(midi["capture"].is_array());

    const ToolRun text = Tool({"info"});
    EXPECT_EQ(text.Code, 0);
    EXPECT_NE(text.Out.find("product id 8001"), std::string::npos) << text.Out;
}

TEST_F(ControlToolTest, ChangesTheRateAndBufferSize)
{
    const auto rates = Json({"rates"});
    ASSERT_GE(rates["rates"].size(), 2u);
    const ULONG other = rates["rates"][0] == rates["current"] ? rates["rates"][1] : rates["rates"][0];
    EXPECT_EQ(Json({"set-rate", std::to_string(other)})["rate"], other);
    EXPECT_EQ(Json({"rates"})["current"], other);

    const auto sizes = Json({"buffer-sizes"});
    const ULONG wanted = sizes["maximum"];
    EXPECT_EQ(Tool({"set-buffer-size", std::to_string(wanted)}).Code, 0);
    EXPECT_EQ(Json({"buffer-sizes"})["current"], wanted);
}

TEST_F(ControlToolTest, RefusalsAndMistakesAreReported)
{
    struct Case {
        std::vector<std::string> arguments;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {{"set-rate", "12345"}, 1, "setting the sample rate to 12345 Hz failed (status 0xC0000001)"},
        {{"set-buffer-size", "3"}, 1, "setting the buffer size to 3 frames failed"},
        {{"set-rate", "fast"}, 2, "takes one whole number"},
        {{"set-rate"}, 2, "takes one whole number"},
        {{"--device", "4", "info"}, 1, "there is no device 4"},
        {{"--device"}, 2, "--device takes a device number"},
        {{"frobnicate"}, 2, "unknown command \"frobnicate\""},
        {{}, 2, "usage:"},
    };
    for (const Case& c : cases) {
        const ToolRun run = Tool(c.arguments);
        EXPECT_EQ(run.Code, c.code) << c.message;
        EXPECT_NE(run.Err.find(c.message), std::string::npos) << run.Err;
    }
    const ToolRun json = Tool({"--json", "set-rate", "12345"});
    EXPECT_EQ(nlohmann::json::parse(json.Out)["status"], "0xC0000001");
}

} // namespace
