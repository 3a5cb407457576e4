// zq5100-descriptors: shows what the driver makes of a USB descriptor set.
// Reads the device descriptor and the configuration descriptors (raw bytes, or
// hex text with --hex), runs the driver's descriptor parser on the configuration
// the driver would select, and prints its diagnostic dump; with --json, the
// resulting driver configuration as JSON on stdout (the dump then goes to stderr).
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Device/Streaming/Configuration/DriverConfig.h"
#include "Device/Streaming/DescriptorTool/ConfigurationJson.h"
#include "Device/Streaming/DescriptorTool/DescriptorFile.h"
#include "Platform/CommandLine/ProgramOptions.h"
#include "Platform/Kernel/Kernel.h"

namespace {

constexpr Platform::CommandLine::Option kOptions[] = {
    {"--hex", nullptr, "FILE holds hex bytes as text ('#' starts a comment), as descriptor sets are published"},
    {"--json", nullptr, "print the driver configuration as JSON on stdout, the dump on stderr"},
    {"--strings", "FILE", "string descriptors, one \"index text\" per line (without it the device has none)"},
    {"--naming", "MODE", "MIDI port naming: 0 numbered, 1 jack names, 2 qualified jack names (default 2)"},
    {"--no-spy-ports", nullptr, "no capture spy ports mirroring the MIDI render ports"},
    {"--configuration", "N", "use configuration N (0-based) instead of the one the driver selects (the last)"},
};

Platform::CommandLine::ProgramDescription Description()
{
    Platform::CommandLine::ProgramDescription program{
        "zq5100-descriptors", "FILE",
        "Shows what the driver makes of a USB descriptor set: FILE holds the device descriptor followed by\n"
        "the configuration descriptor(s), as raw bytes (or hex text, with --hex); - reads standard input.\n"
        "The driver's parser reads the configuration it would select, and its dump is printed; each problem\n"
        "of the set is told once on stderr.",
        kOptions,
        "Input larger than 1 MiB (8 MiB of hex text) is refused as a file error.\n"
        "exit status: 0 the set is sound, 2 the set has problems (listed on stderr), 1 usage or file errors"};
    program.minOperands = 1;
    program.maxOperands = 1;
    program.usageStatus = 1;
    return program;
}

std::map<UCHAR, std::u16string> gStrings;

std::vector<uint8_t> FetchFromTable(void*, UCHAR index)
{
    const auto found = gStrings.find(index);
    if (found == gStrings.end())
        return {};
    return MakeStringDescriptor(found->second);
}

// The dump without the parser's own lines for the problems the tool tells
// anyway: each problem is shown once, as an error on stderr.
std::string WithoutProblemLines(const std::string& dump, const std::vector<std::string>& problems)
{
    std::string kept;
    size_t start = 0;
    while (start < dump.size()) {
        size_t end = dump.find('\n', start);
        end = end == std::string::npos ? dump.size() : end + 1;
        const std::string_view line(dump.data() + start, end - start);
        bool told = false;
        for (const std::string& problem : problems)
            told = told || line == "USBDescParser: " + problem + "\n";
        if (!told)
            kept.append(line);
        start = end;
    }
    return kept;
}

int Fail(const std::string& message)
{
    std::fprintf(stderr, "zq5100-descriptors: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace Platform::CommandLine;
    const ProgramDescription program = Description();
    const ParsedCommandLine line = ReadCommandLine(program, argc, argv);
    if (const std::optional<int> answered = Answer(program, line))
        return *answered;
    bool hex = false, json = false, spyPorts = true;
    long long naming = 2;
    long long configurationChoice = -1;
    std::string stringsPath;
    const std::string inputPath = line.operands.front();
    std::string mistake;
    for (const ParsedOption& option : line.options) {
        if (option.name == "--hex")
            hex = true;
        else if (option.name == "--json")
            json = true;
        else if (option.name == "--no-spy-ports")
            spyPorts = false;
        else if (option.name == "--strings")
            stringsPath = option.value;
        else if (option.name == "--naming")
            naming = WholeNumber(option, 0, 2, mistake).value_or(naming);
        else
            configurationChoice = WholeNumber(option, 0, 254, mistake).value_or(configurationChoice);
        if (!mistake.empty())
            return Mistake(program, mistake);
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

    // Hex text read as raw bytes makes problems that say nothing about the set
    // the text holds: what to do instead is all there is to say.
    if (!hex && !problems.empty()) {
        std::string ignored;
        const auto asHex = ParseHexBytes(*content, ignored);
        if (asHex && !asHex->empty()) {
            std::fprintf(stderr, "zq5100-descriptors: %s holds hex text: read it with --hex\n",
                         TerminalText(inputPath).c_str());
            return 2;
        }
    }
    // The dump and the problems quote names from the set and the strings file:
    // escaped, as every other piece of input the tool shows.
    std::fputs(TerminalText(WithoutProblemLines(dump, problems)).c_str(), json ? stderr : stdout);
    for (const std::string& problem : problems)
        std::fprintf(stderr, "zq5100-descriptors: error: %s\n", TerminalText(problem).c_str());
    // JSON escapes the names itself: everything outside ASCII as \u escapes
    // (C1 controls among them), text that is not UTF-8 replaced.
    if (json)
        std::cout << description.dump(2, ' ', true, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    return problems.empty() ? 0 : 2;
}
