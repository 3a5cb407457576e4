// zq5100-descriptors: shows what the driver makes of a USB descriptor set.
// Reads the device descriptor and the configuration descriptors (raw bytes, or
// hex text with --hex), runs the driver's descriptor parser on the configuration
// the driver would select, and prints its diagnostic dump; with --json, the
// resulting driver configuration as JSON on stdout (the dump then goes to stderr).
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include "Device/Streaming/Configuration/DriverConfig.h"
#include "Device/Streaming/DescriptorTool/ConfigurationJson.h"
#include "Device/Streaming/DescriptorTool/DescriptorFile.h"
#include "Platform/Kernel/Kernel.h"

namespace {

constexpr const char* kUsage =
    "usage: zq5100-descriptors [--hex] [--json] [--strings FILE] [--naming 0|1|2] [--no-spy-ports]\n"
    "                          [--configuration N] FILE\n"
    "  FILE             the device descriptor followed by the configuration descriptor(s); - for stdin\n"
    "  --hex            FILE holds hex bytes as text ('#' starts a comment)\n"
    "  --json           print the driver configuration as JSON on stdout, the dump on stderr\n"
    "  --strings FILE   string descriptors, one \"index text\" per line (without it the device has none)\n"
    "  --naming MODE    MIDI port naming: 0 numbered, 1 jack names, 2 qualified jack names (default 2)\n"
    "  --no-spy-ports   no capture spy ports mirroring the MIDI render ports\n"
    "  --configuration N  use configuration N (0-based) instead of the one the driver selects (the last)\n"
    "input larger than 1 MiB (8 MiB of hex text) is refused as a file error\n"
    "exit status: 0 the set is sound, 2 the set has problems (listed on stderr), 1 usage or file errors\n";

std::map<UCHAR, std::u16string> gStrings;

std::vector<uint8_t> FetchFromTable(void*, UCHAR index)
{
    const auto found = gStrings.find(index);
    if (found == gStrings.end())
        return {};
    return MakeStringDescriptor(found->second);
}

int Fail(const std::string& message)
{
    std::fprintf(stderr, "zq5100-descriptors: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    bool hex = false, json = false, spyPorts = true;
    long naming = 2;
    long configurationChoice = -1;
    std::string stringsPath, inputPath;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "zq5100-descriptors: %s needs a value\n%s", name, kUsage);
                std::exit(1);
            }
            return argv[++i];
        };
        auto number = [&](const char* name, long low, long high) {
            const char* text = value(name);
            char* end = nullptr;
            const long parsed = std::strtol(text, &end, 10);
            if (*text == '\0' || *end != '\0' || parsed < low || parsed > high) {
                std::fprintf(stderr, "zq5100-descriptors: %s takes a number from %ld to %ld\n%s", name, low, high,
                             kUsage);
                std::exit(1);
            }
            return parsed;
        };
        if (arg == "--hex")
            hex = true;
        else if (arg == "--json")
            json = true;
        else if (arg == "--no-spy-ports")
            spyPorts = false;
        else if (arg == "--strings")
            stringsPath = value("--strings");
        else if (arg == "--naming")
            naming = number("--naming", 0, 2);
        else if (arg == "--configuration")
            configurationChoice = number("--configuration", 0, 255);
        else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            std::fprintf(stderr, "zq5100-descriptors: unknown option %s\n%s", arg.c_str(), kUsage);
            return 1;
        } else if (inputPath.empty())
            inputPath = arg;
        else {
            std::fprintf(stderr, "zq5100-descriptors: only one input file\n%s", kUsage);
            return 1;
        }
    }
    if (inputPath.empty()) {
        std::fputs(kUsage, stderr);
        return 1;
    }

    std::string error;
    const auto content = ReadTextFile(inputPath, &error, hex ? kMaxDescriptorTextSize : kMaxDescriptorSetSize);
    if (!content)
        return Fail("cannot read " + inputPath + ": " + error);
    std::vector<uint8_t> bytes(content->begin(), content->end());
    if (hex) {
        auto parsed = ParseHexBytes(*content, error);
        if (!parsed)
            return Fail(inputPath + ": " + error);
        bytes = std::move(*parsed);
        if (bytes.size() > kMaxDescriptorSetSize)
            return Fail(inputPath + ": holds more than " + std::to_string(kMaxDescriptorSetSize) +
                        " bytes, more than a descriptor set can be");
    }
    if (!stringsPath.empty()) {
        const auto text = ReadTextFile(stringsPath, &error, kMaxDescriptorSetSize);
        if (!text)
            return Fail("cannot read " + stringsPath + ": " + error);
        auto table = ParseStringTable(*text, error);
        if (!table)
            return Fail(stringsPath + ": " + error);
        gStrings = std::move(*table);
    }

    const DescriptorSet set = SplitDescriptorSet(bytes);
    size_t index = DriverConfigurationIndex(set);
    if (configurationChoice >= 0) {
        if (static_cast<size_t>(configurationChoice) >= set.Configurations.size())
            return Fail("the input holds " + std::to_string(set.Configurations.size()) + " configuration(s)");
        index = static_cast<size_t>(configurationChoice);
    }
    const std::vector<uint8_t> none;
    const std::vector<uint8_t>& block = set.Configurations.empty() ? none : set.Configurations[index];

    DriverConfig config;
    nlohmann::ordered_json description;
    std::string dump;
    {
        Platform::Kernel::DebugLogCapture capture;
        config.Initialize(set.Device, block, FetchFromTable, nullptr, static_cast<LONG>(naming), spyPorts, 0,
                          nullptr);
        config.DumpConfigurations();
        description = DescribeDriverConfiguration(config);
        dump = capture.Text();
    }

    std::vector<std::string> problems = set.Problems;
    for (const std::string& problem : config.GetProblems())
        problems.push_back(problem);
    if (!config.IsValid())
        problems.push_back("the driver would not use this device: its descriptors are incomplete");
    description["errors"] = problems;
    description["usbConfiguration"] = {{"index", index}, {"count", set.Configurations.size()}};

    // The dump and the problems quote names from the set and the strings file:
    // escaped, as every other piece of input the tool shows.
    std::fputs(TerminalText(dump).c_str(), json ? stderr : stdout);
    for (const std::string& problem : problems)
        std::fprintf(stderr, "zq5100-descriptors: error: %s\n", TerminalText(problem).c_str());
    // JSON escapes the names itself: everything outside ASCII as \u escapes
    // (C1 controls among them), text that is not UTF-8 replaced.
    if (json)
        std::cout << description.dump(2, ' ', true, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    return problems.empty() ? 0 : 2;
}
