// zq5100-ctl's commands against the driver on the simulated ZQ5100, through
// the device files, in virtual time: what they show, what they change, and
// how they answer mistakes, refusals and a rate held by a streaming program.
#include "Device/Streaming/ControlTool/ControlToolCommands.h"

#include "Device/Streaming/Driver/Tests/ControlWireBench.h"
#include "Device/Streaming/Driver/Tests/DriverTestBench.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <sstream>

namespace {

struct ToolRun {
    int Code;
    std::string Out;
    std::string Err;
};

// Runs a command line at passive level while the bench's clock moves.
template <class Bench>
ToolRun RunTool(Bench& bench, const std::vector<std::string>& arguments,
                ControlToolDriver driver = ControlToolDriver::InProcess)
{
    return bench.Passive([&] {
        std::ostringstream out;
        std::ostringstream err;
        const int code = RunControlTool(arguments, out, err, driver);
        return ToolRun{code, out.str(), err.str()};
    });
}

class ControlToolTest : public DriverTest::DriverBench {
public:
    using DriverBench::Passive;

protected:
    void SetUp() override
    {
        DriverBench::SetUp();
        ASSERT_EQ(PlugIn(), STATUS_SUCCESS);
    }
    ToolRun Tool(const std::vector<std::string>& arguments) { return RunTool(*this, arguments); }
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
    // Each unit with its name, serial number and state, not only its path.
    const auto devices = Json({"list"})["devices"];
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_NE(devices[0]["path"].get<std::string>().find("{8D61740A-65A6-442B-8519-347F21027D95}"), std::string::npos);
    EXPECT_EQ(devices[0]["name"], "ZQ5100");
    EXPECT_EQ(devices[0]["serial"], "1");
    EXPECT_EQ(devices[0]["state"], "idle");
    const ToolRun listed = Tool({"list"});
    EXPECT_EQ(listed.Out.rfind("0: ZQ5100, serial 1, idle at " + std::to_string(devices[0]["rate"].get<int>()) +
                                   " Hz\n   " + devices[0]["path"].get<std::string>() + "\n",
                               0),
              0u)
        << listed.Out;

    // The product id in one base, text and JSON alike; channel types as words.
    const auto info = Json({"info"});
    EXPECT_EQ(info["productId"], "0x8001");
    EXPECT_EQ(info["captureChannels"], 4);
    EXPECT_EQ(info["captureTypes"], nlohmann::json({"line", "line", "line", "line"}));
    EXPECT_EQ(info["renderTypes"].size(), 4u);
    const ToolRun text = Tool({"info"});
    EXPECT_EQ(text.Code, 0);
    EXPECT_NE(text.Out.find("(product id 0x8001)\nInputs: 4 (line, line, line, line)\nOutputs: 4 (line, line, line, "
                            "line)\n"),
              std::string::npos)
        << text.Out;

    const auto sizes = Json({"buffer-sizes"});
    EXPECT_LT(sizes["minimum"].get<int>(), sizes["maximum"].get<int>());

    const auto clocks = Json({"clock-sources"})["clockSources"];
    ASSERT_EQ(clocks.size(), 1u);
    EXPECT_EQ(clocks[0]["name"], "Internal");
    EXPECT_EQ(clocks[0]["current"], true);

    const auto peaks = Json({"peaks"});
    EXPECT_EQ(peaks["input"].size(), info["captureChannels"].get<size_t>());
}

// Every MIDI port the driver has: the output and the input it publishes as
// MIDI filters, and the hidden input that mirrors the output.
TEST_F(ControlToolTest, ListsEveryMidiPortPublishedOrHidden)
{
    const auto midi = Json({"midi-ports"});
    ASSERT_EQ(midi["render"].size(), 1u) << midi.dump();
    ASSERT_EQ(midi["capture"].size(), 2u) << midi.dump();
    const auto& out = midi["render"][0];
    EXPECT_GE(out["group"].get<int>(), 0);
    EXPECT_EQ(out["hidden"], false);
    EXPECT_EQ(midi["capture"][0]["hidden"], false);
    EXPECT_EQ(midi["capture"][0]["spy"], false);
    const auto& spy = midi["capture"][1];
    EXPECT_EQ(spy["group"], -201);
    EXPECT_EQ(spy["hidden"], true);
    EXPECT_EQ(spy["spy"], true);
    EXPECT_EQ(spy["hiddenPort"], 0);

    const ToolRun text = Tool({"midi-ports"});
    EXPECT_EQ(text.Code, 0);
    const std::string name = out["name"];
    EXPECT_NE(text.Out.find("MIDI out 0: \"" + name + "\" (group " + std::to_string(out["group"].get<int>()) +
                            ", published as a MIDI filter)\n"),
              std::string::npos)
        << text.Out;
    EXPECT_NE(text.Out.find("MIDI in 1: \"" + spy["name"].get<std::string>() +
                            "\" (group -201, hidden port 0, reached through the control filter; mirrors what is sent "
                            "to the outputs)\n"),
              std::string::npos)
        << text.Out;
}

// A setting made by a driver inside the program ends with the program: the
// tool says so, once (beside a JSON answer, on standard error); the service's
// settings need no such note.
TEST_F(ControlToolTest, ChangesTheRateAndBufferSizeAndSaysWhenTheChangeEndsWithTheRun)
{
    const auto rates = Json({"rates"});
    ASSERT_GE(rates["rates"].size(), 2u);
    const ULONG other = rates["rates"][0] == rates["current"] ? rates["rates"][1] : rates["rates"][0];
    const ToolRun set = Tool({"set-rate", std::to_string(other)});
    EXPECT_EQ(set.Code, 0) << set.Err;
    EXPECT_EQ(set.Out, "Sample rate set to " + std::to_string(other) +
                           " Hz for this run only: no driver service runs, so the driver ran inside zq5100-ctl and "
                           "the setting ended with it\n");
    EXPECT_EQ(set.Err, "") << "said twice";
    const ToolRun json = Tool({"--json", "set-rate", std::to_string(other)});
    EXPECT_EQ(nlohmann::json::parse(json.Out)["endsWithThisRun"], true);
    EXPECT_NE(json.Err.find("note: no driver service is in use, so the driver ran inside zq5100-ctl and this setting "
                            "ended with it"),
              std::string::npos)
        << json.Err;
    EXPECT_EQ(Json({"rates"})["current"], other);

    const auto sizes = Json({"buffer-sizes"});
    const ULONG wanted = sizes["maximum"];
    const ToolRun service = RunTool(*this, {"set-buffer-size", std::to_string(wanted)}, ControlToolDriver::Service);
    EXPECT_EQ(service.Code, 0) << service.Err;
    EXPECT_EQ(service.Out, "Buffer size set to " + std::to_string(wanted) + " frames\n");
    EXPECT_EQ(service.Err, "");
    EXPECT_EQ(Json({"buffer-sizes"})["current"], wanted);
    EXPECT_EQ(Tool({"rates"}).Err, "") << "reading changes nothing";
}

TEST_F(ControlToolTest, RefusalsAndMistakesAreReported)
{
    struct Case {
        std::vector<std::string> arguments;
        int code;
        const char* message;
    };
    const Case cases[] = {
        // Refusals in words, with what the driver takes.
        {{"set-rate", "12345"}, 1,
         "setting the sample rate to 12345 Hz failed: the driver refused the request (STATUS_UNSUCCESSFUL, "
         "0xC0000001)\nzq5100-ctl: the device runs at 44100 48000 Hz\n"},
        {{"set-buffer-size", "3"}, 1, "setting the buffer size to 3 frames failed: the driver refused the request"},
        {{"set-buffer-size", "3"}, 1, "the driver takes 64 to 2048 frames in steps of 32\n"},
        // Mistakes in the command line, found before any device is looked for.
        {{"set-rate", "fast"}, 2, "set-rate takes one whole number"},
        {{"set-rate"}, 2, "set-rate takes one whole number (HZ)"},
        {{"set-rate", "48000", "now"}, 2, "set-rate takes one whole number (HZ)"},
        {{"rates", "48000"}, 2, "rates takes no value, but was given \"48000\""},
        {{"list", "all"}, 2, "list takes no value"},
        {{"--device", "4", "info"}, 1, "there is no device 4; --device takes 0 (see \"list\")\n"},
        {{"--device", "4", "frobnicate"}, 2, "unknown command \"frobnicate\""},
        {{"--device"}, 2, "--device needs a value (N)"},
        {{"--device", "x", "info"}, 2, "--device takes a device number, not x"},
        {{"--verbose", "info"}, 2, "unknown option --verbose"},
        {{}, 2, "usage:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const ToolRun run = Tool(c.arguments);
        EXPECT_EQ(run.Code, c.code);
        EXPECT_NE(run.Err.find(c.message), std::string::npos) << run.Err;
        EXPECT_EQ(run.Err.find("note:"), std::string::npos) << "nothing was set";
        if (c.code == 2) {
            EXPECT_NE(run.Err.find("usage:"), std::string::npos);
        }
    }
    const nlohmann::json json = nlohmann::json::parse(Tool({"--json", "set-rate", "12345"}).Out);
    EXPECT_EQ(json["status"], "0xC0000001");
    EXPECT_EQ(json["reason"], "the driver refused the request (STATUS_UNSUCCESSFUL, 0xC0000001)");

    const ToolRun help = Tool({"--help"});
    EXPECT_EQ(help.Code, 0);
    for (const char* word : {"--json", "--device N", "set-rate HZ", "set-buffer-size FRAMES", "midi-ports",
                             "exit status", "3 the rate is held while a program streams"})
        EXPECT_NE(help.Out.find(word), std::string::npos) << word;
    // midi-ports lists every port, not only the hidden ones.
    EXPECT_EQ(help.Out.find("the hidden MIDI ports"), std::string::npos) << help.Out;
    EXPECT_NE(help.Out.find("published as MIDI filters"), std::string::npos) << help.Out;
}

TEST(ControlToolStatus, CodesReadAsWordsWithTheirNameAndCode)
{
    EXPECT_EQ(DescribeStatus(STATUS_DEVICE_REMOVED), "the device was removed (STATUS_DEVICE_REMOVED, 0xC00002B6)");
    EXPECT_EQ(DescribeStatus(STATUS_DEVICE_NOT_CONNECTED),
              "the device, or the driver service, is no longer connected (STATUS_DEVICE_NOT_CONNECTED, 0xC000009D)");
    EXPECT_EQ(DescribeStatus(static_cast<NTSTATUS>(0xC0001234u)), "status 0xC0001234");
}

// An ASIO program streaming on the driver through its own control-filter
// handle, which holds the rate; the tool is a second program.
class ControlToolWhileAProgramStreams : public ControlWire::ControlHandleBench {
public:
    using DriverBench::Passive;

protected:
    static constexpr ULONG kFrames = 256;
    static constexpr ULONG kChannels = 4;
    bool Is32() const override { return false; }

    void SetUp() override
    {
        ControlHandleBench::SetUp();
        if (HasFatalFailure())
            return;
        Platform::Kernel::RegisterUserMemory(memory_.data(), memory_.size() * sizeof(int32_t));
    }
    void TearDown() override
    {
        ControlHandleBench::TearDown();
        Platform::Kernel::UnregisterUserMemory(memory_.data());
        for (HANDLE event : events_)
            CloseHandle(event);
    }
    NTSTATUS SetStream(ULONG id, std::vector<uint8_t> payload)
    {
        return Send(ControlWire::Request(ControlWire::SetAsioStream, id, ControlWire::Set), payload).Status;
    }
    // Buffer lists, events and buffer size, then the start.
    void StartStreaming()
    {
        for (const bool input : {true, false}) {
            std::vector<uint8_t> list(516, 0);
            for (ULONG c = 0; c < kChannels; ++c)
                for (ULONG h = 0; h < 2; ++h)
                    ControlWire::Put<uint64_t>(
                        list, 16 * c + 8 * h,
                        reinterpret_cast<uintptr_t>(memory_.data() + ((input ? 0 : 8) + 2 * c + h) * kFrames));
            ControlWire::Put<ULONG>(list, 512, kFrames * 4);
            ASSERT_EQ(SetStream(input ? 3 : 4, list), STATUS_SUCCESS);
        }
        std::vector<uint8_t> events(16, 0);
        for (ULONG k = 0; k < 2; ++k)
            ControlWire::Put<uint64_t>(events, 8 * k, reinterpret_cast<uintptr_t>(events_[k]));
        ASSERT_EQ(SetStream(5, events), STATUS_SUCCESS);
        ASSERT_EQ(SetWord(ControlWire::SetDriverControl, 5, kFrames), STATUS_SUCCESS);
        ASSERT_EQ(SetStream(10, std::vector<uint8_t>(4, 0)), STATUS_SUCCESS);
    }
    void StopStreaming() { ASSERT_EQ(SetStream(11, std::vector<uint8_t>(4, 0)), STATUS_SUCCESS); }
    // Stops and lets the events and both buffer lists go, as a program does
    // when it closes its stream.
    void CloseStream()
    {
        StopStreaming();
        for (const ULONG request : {6u, 7u, 8u})
            ASSERT_EQ(SetStream(request, std::vector<uint8_t>(4, 0)), STATUS_SUCCESS);
    }

    std::vector<int32_t> memory_ = std::vector<int32_t>(size_t(16) * kChannels * kFrames, 0);
    HANDLE events_[2] = {CreateEventA(nullptr, FALSE, FALSE, nullptr), CreateEventA(nullptr, FALSE, FALSE, nullptr)};
};

// The driver refuses a new rate while a program streams but keeps it, and
// changes to it when the program closes its stream: the tool says that, with a status of
// its own, instead of calling it a failure.
TEST_F(ControlToolWhileAProgramStreams, ARateSetWhileAProgramStreamsIsSaidToComeWhenItStops)
{
    const auto rates = nlohmann::json::parse(RunTool(*this, {"--json", "rates"}).Out);
    const ULONG current = rates["current"];
    const ULONG other = rates["rates"][0] == current ? rates["rates"][1] : rates["rates"][0];
    StartStreaming();
    ASSERT_EQ(nlohmann::json::parse(RunTool(*this, {"--json", "rates"}).Out)["locked"], true);

    const ToolRun text = RunTool(*this, {"set-rate", std::to_string(other)}, ControlToolDriver::Service);
    EXPECT_EQ(text.Code, kControlToolDeferred) << text.Err;
    EXPECT_EQ(text.Out, "Sample rate stays " + std::to_string(current) + " Hz while a program streams; " +
                            std::to_string(other) +
                            " Hz takes effect when it stops, unless a program asks for another rate first\n");
    EXPECT_EQ(text.Err, "");
    const ToolRun json = RunTool(*this, {"--json", "set-rate", std::to_string(other)}, ControlToolDriver::Service);
    EXPECT_EQ(json.Code, kControlToolDeferred);
    EXPECT_EQ(nlohmann::json::parse(json.Out)["current"], current);
    // A rate the device does not have is refused all the same.
    EXPECT_EQ(RunTool(*this, {"set-rate", "12345"}).Code, kControlToolRefused);
    EXPECT_EQ(nlohmann::json::parse(RunTool(*this, {"--json", "rates"}).Out)["current"], current);

    // Stopped, the program still has its stream open: a restart finds the rate it ran at.
    StopStreaming();
    EXPECT_EQ(nlohmann::json::parse(RunTool(*this, {"--json", "rates"}).Out)["current"], current);
    CloseStream();
    // The change runs on the driver's work queue: ask until it has (bounded
    // by the number of answers, not by time).
    nlohmann::json after;
    for (int i = 0; i < 1000 && (i == 0 || after["current"] != other); ++i)
        after = nlohmann::json::parse(RunTool(*this, {"--json", "rates"}).Out);
    EXPECT_EQ(after["current"], other);
    EXPECT_EQ(after["locked"], false);
}

// The peaks are the device's levels, input by input (the simulated unit's
// inputs carry counters, channel n's below (n + 1) / 16 of full scale and
// above n / 16), named as hosts see the channels, in dBFS and raw.
TEST_F(ControlToolWhileAProgramStreams, PeaksAreTheLevelsOfEachNamedInput)
{
    StartStreaming();
    const ToolRun json = RunTool(*this, {"--json", "peaks"});
    const ToolRun text = RunTool(*this, {"peaks"});
    StopStreaming();
    ASSERT_EQ(json.Code, 0) << json.Err;
    const auto peaks = nlohmann::json::parse(json.Out);
    ASSERT_EQ(peaks["input"].size(), kChannels) << json.Out;
    EXPECT_EQ(peaks["windowMs"], 200);
    for (ULONG c = 0; c < kChannels; ++c) {
        SCOPED_TRACE(c);
        const uint32_t raw = peaks["input"][c];
        EXPECT_GE(raw, c == 0 ? 1u : c << 28);
        EXPECT_LT(raw, (c + 1) << 28);
        const double db = peaks["inputDbfs"][c];
        EXPECT_NEAR(db, 20 * std::log10(raw / 2147483648.0), 0.05);
        EXPECT_EQ(peaks["inputNames"][c], "Channel " + std::to_string(c + 1));
    }
    EXPECT_EQ(peaks["outputNames"], nlohmann::json({"Out 1", "Out 2", "Out 3", "Out 4"}));
    // The meter: a line per channel with its name, a bar, the level and the raw value.
    // Channel 4 peaks between -8.5 and -6.0 dBFS: 17 of the bar's 20 steps of 3 dB.
    for (const char* line : {"Inputs:\n  Channel 1 [", "\n  Channel 4 [#################   ]   -", " dBFS  raw "})
        EXPECT_NE(text.Out.find(line), std::string::npos) << line << "\n" << text.Out;
    EXPECT_NE(text.Out.find("Outputs:\n  Out 1    [                    ]      silent  raw 0\n"), std::string::npos)
        << text.Out;
}

} // namespace
