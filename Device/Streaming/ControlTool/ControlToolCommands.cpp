/*
 * Turns the words of a command line into one request to the driver's control filter and prints the
 * answer as text or JSON, with an exit status that tells done, refused, misused and deferred
 * apart. The words are first checked against one command table, which also supplies the help text.
 * Only then are the devices listed, the chosen one opened and the command's branch run. An Output
 * object travels along that path: a branch fills its Document or writes text, then ends with Done
 * or Refused, whose return value becomes the exit status. The two setting commands ask the driver
 * for its rates or sizes as well, so that a refusal can say what would be accepted.
 */
#include "Device/Streaming/ControlTool/ControlToolCommands.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <variant>

#include <nlohmann/json.hpp>

#include "Device/Streaming/Configuration/StreamerConfiguration.h"
#include "Device/Streaming/ControlTool/DeviceControlCalls.h"
#include "Platform/Clock/Clock.h"
#include "Platform/CommandLine/ProgramOptions.h"
#include "Platform/DriverService/Client/ServiceClient.h"
#include "Platform/KS/KsStreaming.h"
#include "Platform/Win32/DeviceFiles/DeviceFiles.h"

namespace {

using nlohmann::json;

// One row feeds three places: the help text, the lookup by name and the check of how many values
// were given.
struct Command {
    const char* name;
    const char* operand; // null: the command takes none
    const char* help;
};

// A new row is accepted and shown in the help at once, but it also needs its own branch in
// RunOnDevice. That function ends in the MIDI port listing without testing the name, so a row with
// no branch would print the ports. "list" is the exception, answered before a device is chosen.
constexpr Command kCommands[] = {
    {"list", nullptr, "the devices (control filters) present, by number"},
    {"info", nullptr, "product, product id, and the inputs and outputs with their types"},
    {"rates", nullptr, "the sample rates and the current one (locked: held while a program streams)"},
    {"buffer-sizes", nullptr, "the buffer size range and step, the preferred and the current size"},
    {"clock-sources", nullptr, "the clock sources and which one is in use"},
    {"set-rate", "HZ", "change the sample rate (one of those \"rates\" lists)"},
    {"set-buffer-size", "FRAMES", "change the driver's buffer size (within \"buffer-sizes\")"},
    {"peaks", nullptr, "read (and clear) the input and output peak levels"},
    {"midi-ports", nullptr, "every MIDI port: those published as MIDI filters and the hidden ones"},
};

// ReadCommandLine takes an option that is not --json to be --device and parses its value as a
// number, so a third option needs its own test there.
constexpr Platform::CommandLine::Option kOptions[] = {
    {"--json", nullptr, "print the answer, or the refusal, as JSON on stdout"},
    {"--device", "N", "the device to ask: its number in \"list\" (default 0)"},
};

// Built afresh for parsing, for the help and for a mistake, so the three share the same commands,
// options and usage status.
Platform::CommandLine::ProgramDescription Description()
{
    std::string commands = "commands:\n";
    for (const Command& command : kCommands) {
        std::string name = command.name;
        if (command.operand != nullptr)
            name += std::string(" ") + command.operand;
        // Pads the name to 24 columns so that the help texts line up, and by at least one space
        // when the name is longer. "set-buffer-size FRAMES" has 22 characters and gets two spaces
        // here, plus the fixed one added below.
        name.resize(std::max<size_t>(name.size() + 1, 24), ' ');
        commands += "  " + name + " " + command.help + "\n";
    }
    commands += "With ZQ5100_DRIVER_TRANSPORT=service the commands go to the driver service (zq5100-driverd)\n"
                "and change the device every program shares. Otherwise the driver runs inside zq5100-ctl on a\n"
                "simulated ZQ5100 of its own, and a setting lasts only as long as the command.\n"
                "exit status: 0 done, 1 the driver refused or no device answered, 2 usage error,\n"
                "             3 the rate is held while a program streams and changes when it stops\n";
    Platform::CommandLine::ProgramDescription program{
        "zq5100-ctl", "COMMAND [VALUE]", "The driver's control filter from the command line.", kOptions,
        std::move(commands)};
    // How many values a command takes is the command's to say.
    program.maxOperands = SIZE_MAX;
    // The same value Mistake returns, so a usage error ends with one status whoever finds it.
    program.usageStatus = kControlToolUsage;
    return program;
}

std::string Usage() { return Platform::CommandLine::HelpText(Description()); }

// A mistake in the command line, told as every program of the suite tells one.
int Mistake(std::ostream& err, const std::string& mistake)
{
    err << Platform::CommandLine::MistakeText(Description(), mistake);
    return kControlToolUsage;
}

// The match is exact and case-sensitive. The result points into the constant table, so it stays
// valid for the whole run; null means the command is unknown.
const Command* FindCommand(const std::string& name)
{
    for (const Command& command : kCommands)
        if (name == command.name)
            return &command;
    return nullptr;
}

// The digits are a minimum width filled with zeros, not a limit: 0x7F with 4 digits gives
// "0x007F", while a longer value keeps its digits. The buffer has room for the prefix, the 8
// digits of a 32-bit value and the terminator.
std::string Hex(ULONG value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}

// The codes the driver and the device files answer with.
struct StatusText {
    NTSTATUS status;
    const char* name;
    const char* words;
};
// DescribeStatus searches this from the top and takes the first match. A code without a row is
// still reported, but by its number alone.
constexpr StatusText kStatusTexts[] = {
    {STATUS_UNSUCCESSFUL, "STATUS_UNSUCCESSFUL", "the driver refused the request"},
    {STATUS_NOT_IMPLEMENTED, "STATUS_NOT_IMPLEMENTED", "the driver does not implement this request"},
    {STATUS_INVALID_HANDLE, "STATUS_INVALID_HANDLE", "the device's handle is not open"},
    {STATUS_INVALID_PARAMETER, "STATUS_INVALID_PARAMETER", "the driver does not accept the value"},
    {STATUS_INVALID_PARAMETER_1, "STATUS_INVALID_PARAMETER_1", "the driver does not accept the value"},
    {STATUS_INVALID_DEVICE_REQUEST, "STATUS_INVALID_DEVICE_REQUEST", "the driver does not know this request"},
    {STATUS_ACCESS_DENIED, "STATUS_ACCESS_DENIED", "the driver does not allow this"},
    {STATUS_BUFFER_TOO_SMALL, "STATUS_BUFFER_TOO_SMALL", "the answer does not fit the space given for it"},
    {STATUS_BUFFER_OVERFLOW, "STATUS_BUFFER_OVERFLOW", "the answer was cut to the space given for it"},
    {STATUS_INVALID_BUFFER_SIZE, "STATUS_INVALID_BUFFER_SIZE", "the request has the wrong size"},
    {STATUS_INSUFFICIENT_RESOURCES, "STATUS_INSUFFICIENT_RESOURCES", "the driver is out of memory"},
    {STATUS_NO_MEMORY, "STATUS_NO_MEMORY", "the driver is out of memory"},
    {STATUS_TOO_MANY_OPENED_FILES, "STATUS_TOO_MANY_OPENED_FILES",
     "this program has no file descriptor left (Too many open files)"},
    {STATUS_DEVICE_NOT_READY, "STATUS_DEVICE_NOT_READY", "the device is not ready (starting or going)"},
    {STATUS_DEVICE_NOT_CONNECTED, "STATUS_DEVICE_NOT_CONNECTED",
     "the device, or the driver service, is no longer connected"},
    {STATUS_DEVICE_REMOVED, "STATUS_DEVICE_REMOVED", "the device was removed"},
    {STATUS_INVALID_DEVICE_STATE, "STATUS_INVALID_DEVICE_STATE", "the device cannot do this in its present state"},
    {STATUS_NOT_FOUND, "STATUS_NOT_FOUND", "the driver has no such item"},
    {STATUS_NO_MATCH, "STATUS_NO_MATCH", "nothing the driver has matches"},
    {STATUS_OBJECT_NAME_NOT_FOUND, "STATUS_OBJECT_NAME_NOT_FOUND", "the device's path does not exist"},
    {STATUS_NOT_SUPPORTED, "STATUS_NOT_SUPPORTED", "the driver does not support this"},
    {STATUS_CANCELLED, "STATUS_CANCELLED", "the request was cancelled"},
    {STATUS_IO_TIMEOUT, "STATUS_IO_TIMEOUT", "the device did not answer in time"},
};

// A channel's four-character type code as a word.
std::string ChannelType(ULONG code)
{
    if (code == CHANNEL_TYPE_LINE)
        return "line";
    if (code == CHANNEL_TYPE_SPDIF || code == CHANNEL_TYPE_SPDO)
        return "S/PDIF";
    std::string text;
    // Takes the bytes from the highest to the lowest, so the text reads in the order of the
    // hexadecimal digits: 0x41424344 becomes 'ABCD'.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((code >> shift) & 0xFF);
        // One byte outside printable ASCII turns the whole code into hexadecimal, so control
        // characters never reach the terminal: 0x41420044 is shown as "0x41420044". Bytes from
        // 0x80 up fail one of the two comparisons whether char is signed or not.
        if (c < 0x20 || c > 0x7E)
            return Hex(code, 8);
        text += c;
    }
    return "'" + text + "'";
}

// Keeps the order and gives one word per code, so an entry's position is still the channel's
// position.
std::vector<std::string> ChannelTypes(const std::vector<ULONG>& codes)
{
    std::vector<std::string> words;
    for (const ULONG code : codes)
        words.push_back(ChannelType(code));
    return words;
}

// Accepts plain decimal digits only. A sign, a leading space, an empty text or a value too large
// for ULONG gives nothing.
std::optional<ULONG> Number(const std::string& text)
{
    ULONG value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing stops at the first character that is no digit without calling that an error, so the
    // end must be compared too. "48000Hz" stops after 48000 and is rejected here.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Holds references to the caller's streams, so it must not outlive them. Text is written by the
// commands themselves as they go, while JSON is gathered in Document and printed once at the end.
struct Output {
    bool Json = false;
    std::ostream& Out;
    std::ostream& Err;
    // The driver runs inside this program: a setting ends with the run.
    bool SettingsEndWithRun = false;
    // Starts as an object, so that Done prints "{}" rather than "null" for a command that sets
    // nothing.
    json Document = json::object();

    // `hint`: what the user can do instead, when known.
    int Refused(const std::string& what, NTSTATUS status, const std::string& hint = {})
    {
        // With JSON the refusal goes to the normal output as an object of its own, so a program
        // reading it finds valid JSON either way. Whatever Document holds by then is dropped. In
        // text form the refusal goes to the error stream.
        if (Json) {
            json answer{{"error", what}, {"status", Hex(static_cast<ULONG>(status), 8)}, {"reason", DescribeStatus(status)}};
            if (!hint.empty())
                answer["hint"] = hint;
            Out << answer.dump(2) << "\n";
        } else {
            Err << "zq5100-ctl: " << what << " failed: " << DescribeStatus(status) << "\n";
            if (!hint.empty())
                Err << "zq5100-ctl: " << hint << "\n";
        }
        return kControlToolRefused;
    }
    // The status is a parameter because a deferred rate change is a full answer too, yet must end
    // with a different status from a completed one.
    int Done(int code = kControlToolDone)
    {
        if (Json)
            Out << Document.dump(2) << "\n";
        return code;
    }
};

std::string Join(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : ", ") + word;
    return text;
}

// What a setting made on the driver inside this program is worth.
constexpr const char* ForThisRunOnly =
    " for this run only: no driver service runs, so the driver ran inside zq5100-ctl and the setting ended "
    "with it";

// Returns one of three results: set, deferred until the streaming stops, or refused.
int SetRate(ControlCalls::ControlDevice& device, ULONG rate, Output& output)
{
    // The rates are read after the attempt, whether or not it succeeded, so that Current and
    // LockedIndex describe the driver as the attempt left it.
    const NTSTATUS status = device.SetSampleRate(rate);
    ControlCalls::RateInfo rates;
    const bool known = NT_SUCCESS(device.GetRates(rates));
    // When the rates could not be read, this stays false, which rules out both the deferred answer
    // and the list of offered rates below.
    const bool listed = known && std::find(rates.Rates.begin(), rates.Rates.end(), rate) != rates.Rates.end();
    // All four conditions must hold. With 44100 running and locked, asking for a listed 96000 is
    // deferred; an unlisted 12345 is a plain refusal, as is a listed rate refused while nothing is
    // locked or one that is already current.
    if (!NT_SUCCESS(status) && listed && rates.LockedIndex >= 0 && rates.Current != rate) {
        // The driver keeps a listed rate it refused while a program streams
        // (a program it asked to reset streams on) and changes to it once the
        // streaming has stopped; a rate asked for later, by any program,
        // replaces it.
        output.Document = {{"rate", rate},
                           {"current", rates.Current},
                           {"takesEffect", "when the streaming stops, unless a program asks for another rate first"}};
        if (!output.Json)
            output.Out << "Sample rate stays " << rates.Current << " Hz while a program streams; " << rate
                       << " Hz takes effect when it stops, unless a program asks for another rate first\n";
        return output.Done(kControlToolDeferred);
    }
    // The hint names the offered rates only when the requested one is missing from them, since the
    // list would not explain why a listed rate was refused. If 44100 and 48000 are offered, asking
    // for 12345 gives "the device runs at 44100 48000 Hz".
    if (!NT_SUCCESS(status)) {
        std::string offered;
        for (const ULONG r : rates.Rates) {
            offered += ' ';
            offered += std::to_string(r);
        }
        return output.Refused("setting the sample rate to " + std::to_string(rate) + " Hz", status,
                              known && !listed && !offered.empty() ? "the device runs at" + offered + " Hz"
                                                                    : std::string());
    }
    // Reports the rate that was asked for, relying on the driver's success status rather than on
    // the rates read above.
    output.Document = {{"rate", rate}, {"endsWithThisRun", output.SettingsEndWithRun}};
    if (!output.Json)
        output.Out << "Sample rate set to " << rate << " Hz" << (output.SettingsEndWithRun ? ForThisRunOnly : "")
                   << "\n";
    return output.Done();
}

int SetBufferSize(ControlCalls::ControlDevice& device, ULONG frames, Output& output)
{
    const NTSTATUS status = device.SetBufferSize(frames);
    // The accepted range is fetched only after a refusal. If that call fails as well, the hint
    // stays empty and the refusal is still reported with the status of the original request.
    if (!NT_SUCCESS(status)) {
        ControlCalls::BufferSizes sizes;
        std::string hint;
        if (NT_SUCCESS(device.GetBufferSizes(sizes)))
            hint = "the driver takes " + std::to_string(sizes.Minimum) + " to " + std::to_string(sizes.Maximum) +
                   " frames" +
                   (sizes.Granularity > 0 ? " in steps of " + std::to_string(sizes.Granularity)
                                          : std::string(", doubling from the smallest"));
        return output.Refused("setting the buffer size to " + std::to_string(frames) + " frames", status, hint);
    }
    output.Document = {{"bufferSize", frames}, {"endsWithThisRun", output.SettingsEndWithRun}};
    if (!output.Json)
        output.Out << "Buffer size set to " << frames << " frames"
                   << (output.SettingsEndWithRun ? ForThisRunOnly : "") << "\n";
    return output.Done();
}

// The peaks cover this long: the first read switches the driver's meters on
// and clears what they held since the last read, the second one takes the
// levels of the window in between.
constexpr auto kPeakWindow = std::chrono::milliseconds(200);

// A peak value (a sample's magnitude in 32 bits, full scale 2^31) in dBFS;
// nothing for silence.
std::optional<double> PeakDbfs(ULONG raw)
{
    // Zero has no logarithm, so silence must leave before the formula.
    if (raw == 0)
        return std::nullopt;
    // Full scale gives 0 dBFS, and half of it, 1073741824, gives about -6.02.
    return 20.0 * std::log10(double(raw) / 2147483648.0);
}

// One meter line: the channel's name, a bar over 60 dB, the level and the raw value.
std::string MeterLine(const std::string& name, ULONG raw)
{
    const std::optional<double> db = PeakDbfs(raw);
    // Each mark stands for 3 dB, rounded down: -6.02 dBFS gives 53.98 / 3 = 17.99, so 17 marks.
    // The clamp gives levels under -60 dBFS an empty bar and holds anything above full scale at
    // 20, which also keeps the count of blanks below from going negative.
    const int bars = db ? std::clamp(static_cast<int>((*db + 60.0) / 3.0), 0, 20) : 0;
    // Both forms are 11 characters wide, six for the number and five for " dBFS", so the raw
    // values line up for silent and sounding channels alike.
    char level[32];
    if (db)
        std::snprintf(level, sizeof level, "%6.1f dBFS", *db);
    else
        std::snprintf(level, sizeof level, "%11s", "silent");
    std::string label = name;
    // Names shorter than 8 characters are padded; longer ones are kept whole and push their bar to
    // the right.
    label.resize(std::max<size_t>(label.size(), 8), ' ');
    return "  " + label + " [" + std::string(size_t(bars), '#') + std::string(size_t(20 - bars), ' ') + "] " +
           level + "  raw " + std::to_string(raw) + "\n";
}

// Status carries the first failure through the steps: once one fails, the later reads and the wait
// are skipped and that code is reported.
int ShowPeaks(ControlCalls::ControlDevice& device, Output& output)
{
    ControlCalls::DeviceInfo info;
    std::vector<ULONG> input;
    std::vector<ULONG> outputPeaks;
    NTSTATUS status = device.GetDeviceInfo(info);
    if (NT_SUCCESS(status))
        status = device.ReadPeaks(true, input);
    // Both directions are read before the wait, and in the same order after it, so the inputs and
    // outputs cover windows of about the same length.
    if (NT_SUCCESS(status))
        status = device.ReadPeaks(false, outputPeaks);
    if (NT_SUCCESS(status)) {
        Platform::Clock::SleepFor(kPeakWindow);
        status = device.ReadPeaks(true, input);
    }
    if (NT_SUCCESS(status))
        status = device.ReadPeaks(false, outputPeaks);
    if (!NT_SUCCESS(status))
        return output.Refused("reading the peak levels", status);
    // The input peaks begin with one entry per render channel, which the
    // driver keeps at 0; the capture channels' levels follow.
    const size_t skipped = std::min<size_t>(info.RenderChannels, input.size());
    input.erase(input.begin(), input.begin() + std::ptrdiff_t(skipped));
    // The minimum lets the resize shrink a list but never grow it; otherwise channels the driver
    // did not report would appear as silent ones.
    input.resize(std::min<size_t>(info.CaptureChannels, input.size()));
    outputPeaks.resize(std::min<size_t>(info.RenderChannels, outputPeaks.size()));

    json document{{"windowMs", kPeakWindow.count()}};
    std::string text = "Peak levels over " + std::to_string(kPeakWindow.count()) +
                       " ms (dBFS; raw: the largest sample magnitude, full scale 2147483648)\n";
    for (const bool in : {true, false}) {
        const std::vector<ULONG>& peaks = in ? input : outputPeaks;
        json names = json::array();
        json levels = json::array();
        text += in ? "Inputs:\n" : "Outputs:\n";
        for (size_t i = 0; i < peaks.size(); ++i) {
            std::string name;
            // A name that is missing or cannot be read does not end the command. The channel is
            // named by its position counted from 1, so index 2 becomes "Input 3".
            if (!NT_SUCCESS(device.GetChannelName(in, ULONG(i), name)) || name.empty())
                name = (in ? "Input " : "Output ") + std::to_string(i + 1);
            names.push_back(name);
            const std::optional<double> db = PeakDbfs(peaks[i]);
            // Rounded to a tenth, so -6.02 becomes -6.0. Silence is null because JSON has no way
            // to write minus infinity.
            levels.push_back(db ? json(std::round(*db * 10.0) / 10.0) : json(nullptr));
            text += MeterLine(name, peaks[i]);
        }
        // The raw values, levels and names are parallel arrays: the same index means the same
        // channel in all three.
        document[in ? "input" : "output"] = peaks;
        document[in ? "inputDbfs" : "outputDbfs"] = levels;
        document[in ? "inputNames" : "outputNames"] = names;
    }
    output.Document = document;
    if (!output.Json)
        output.Out << text;
    return output.Done();
}

// Why a device could not be listed or opened: through the service, what the
// service said (it turned this program away, it does not answer), else the
// driver's answer.
std::string WhyNot(NTSTATUS status, bool service)
{
    // A status is looked up among the service's failures only when the service is in use, so that
    // a driver running in this process is never reported as a service that turned the program
    // away.
    if (service && Platform::DriverService::ServiceFailureText(status) != nullptr)
        return Platform::DriverService::DescribeServiceFailure(status);
    return DescribeStatus(status);
}

// Expects a command name from the table and the number of operands that ReadCommandLine has
// already checked. It tests neither again.
int RunOnDevice(const std::string& command, const std::vector<std::string>& operands, const std::string& path,
                Output& output)
{
    ControlCalls::ControlDevice device(path);
    // The status of the failed open is read straight away, before another device call can replace
    // it. The negated flag tells WhyNot that the service is in use.
    if (!device.IsOpen()) {
        output.Err << "zq5100-ctl: " << path << " cannot be opened: "
                   << WhyNot(Platform::Win32::LastDeviceStatus(), !output.SettingsEndWithRun) << "\n";
        return kControlToolRefused;
    }
    if (command == "info") {
        ControlCalls::DeviceInfo info;
        if (NTSTATUS status = device.GetDeviceInfo(info); !NT_SUCCESS(status))
            return output.Refused("reading the device information", status);
        // USB ids are hexadecimal wherever they are shown.
        const std::string id = Hex(info.ProductId, 4);
        output.Document = {{"device", path},
                           {"product", info.ProductName},
                           {"productId", id},
                           {"captureChannels", info.CaptureChannels},
                           {"renderChannels", info.RenderChannels},
                           {"captureTypes", ChannelTypes(info.CaptureTypes)},
                           {"renderTypes", ChannelTypes(info.RenderTypes)}};
        if (!output.Json)
            output.Out << "Device: " << path << "\nProduct: " << info.ProductName << " (product id " << id << ")\n"
                       << "Inputs: " << info.CaptureChannels << " (" << Join(ChannelTypes(info.CaptureTypes)) << ")\n"
                       << "Outputs: " << info.RenderChannels << " (" << Join(ChannelTypes(info.RenderTypes)) << ")\n";
        return output.Done();
    }
    if (command == "rates") {
        ControlCalls::RateInfo rates;
        if (NTSTATUS status = device.GetRates(rates); !NT_SUCCESS(status))
            return output.Refused("reading the sample rates", status);
        // A LockedIndex of 0 or more means the rate is held; a negative one means it is free.
        // Index 0 therefore counts as locked, and the test must not become "greater than 0".
        output.Document = {{"current", rates.Current}, {"rates", rates.Rates}, {"locked", rates.LockedIndex >= 0}};
        if (!output.Json) {
            output.Out << "Sample rate: " << rates.Current << " Hz" << (rates.LockedIndex >= 0 ? " (locked)" : "")
                       << "\nAvailable:";
            for (ULONG rate : rates.Rates)
                output.Out << " " << rate;
            output.Out << "\n";
        }
        return output.Done();
    }
    if (command == "buffer-sizes") {
        ControlCalls::BufferSizes sizes;
        if (NTSTATUS status = device.GetBufferSizes(sizes); !NT_SUCCESS(status))
            return output.Refused("reading the buffer sizes", status);
        // JSON carries the granularity exactly as the driver gave it. The text turns a positive
        // value into a step and anything else into "doubling", the same reading SetBufferSize uses
        // in its hint.
        output.Document = {{"current", sizes.Current},     {"minimum", sizes.Minimum},
                           {"maximum", sizes.Maximum},     {"preferred", sizes.Preferred},
                           {"granularity", sizes.Granularity}};
        if (!output.Json)
            output.Out << "Buffer size: " << sizes.Current << " frames\nRange: " << sizes.Minimum << " to "
                       << sizes.Maximum << " frames, "
                       << (sizes.Granularity > 0 ? "step " + std::to_string(sizes.Granularity) : std::string("doubling"))
                       << "\nPreferred: " << sizes.Preferred << " frames\n";
        return output.Done();
    }
    if (command == "clock-sources") {
        std::vector<ControlCalls::ClockSource> sources;
        if (NTSTATUS status = device.GetClockSources(sources); !NT_SUCCESS(status))
            return output.Refused("reading the clock sources", status);
        json list = json::array();
        for (const auto& source : sources) {
            list.push_back({{"index", source.Index}, {"name", source.Name}, {"current", source.Current}});
            // The text is written source by source while the JSON list grows beside it; an
            // asterisk marks the source in use.
            if (!output.Json)
                output.Out << (source.Current ? "* " : "  ") << source.Index << " " << source.Name << "\n";
        }
        output.Document = {{"clockSources", list}};
        return output.Done();
    }
    if (command == "set-rate" || command == "set-buffer-size") {
        // The operand is there to be read because both commands have an operand in the table, and
        // ReadCommandLine turns away a line without one.
        const std::optional<ULONG> value = Number(operands[0]);
        if (!value) {
            return Mistake(output.Err, command + " takes one whole number, not " + operands[0]);
        }
        return command == "set-rate" ? SetRate(device, *value, output) : SetBufferSize(device, *value, output);
    }
    if (command == "peaks")
        return ShowPeaks(device, output);
    // midi-ports
    json document = json::object();
    // Outputs come first, then inputs, and the port numbers start again from 0 for each direction.
    for (bool capture : {false, true}) {
        std::vector<ControlCalls::MidiPort> ports;
        if (NTSTATUS status = device.GetMidiPorts(capture, ports); !NT_SUCCESS(status))
            return output.Refused("reading the MIDI ports", status);
        json list = json::array();
        for (size_t i = 0; i < ports.size(); ++i) {
            const ControlCalls::MidiPort& port = ports[i];
            json entry{{"name", port.Name}, {"group", port.Group}, {"hidden", port.Hidden}, {"spy", port.Spy}};
            // The number exists in the JSON only for hidden ports, so a reader has to look at
            // "hidden" before it asks for "hiddenPort".
            if (port.Hidden)
                entry["hiddenPort"] = port.HiddenNumber;
            list.push_back(entry);
            if (output.Json)
                continue;
            output.Out << (capture ? "MIDI in " : "MIDI out ") << i << ": \"" << port.Name << "\" (group "
                       << port.Group << ", ";
            if (port.Hidden)
                output.Out << "hidden port " << port.HiddenNumber << ", reached through the control filter";
            else
                output.Out << "published as a MIDI filter";
            if (port.Spy)
                output.Out << "; mirrors what is sent to the outputs";
            output.Out << ")\n";
        }
        // Says so in words when a direction has no ports; in JSON the empty array shows it.
        if (!output.Json && ports.empty())
            output.Out << (capture ? "MIDI in: none\n" : "MIDI out: none\n");
        document[capture ? "capture" : "render"] = list;
    }
    output.Document = document;
    return output.Done();
}

} // namespace

// Gives words, symbol and number together, so that 0xC000000D reads "the driver does not accept
// the value (STATUS_INVALID_PARAMETER, 0xC000000D)". It never returns an empty text.
std::string DescribeStatus(NTSTATUS status)
{
    const std::string code = Hex(static_cast<ULONG>(status), 8);
    for (const StatusText& text : kStatusTexts)
        if (text.status == status)
            return std::string(text.words) + " (" + text.name + ", " + code + ")";
    return "status " + code;
}

namespace {

// A command line that is to run: its options and words, its command known and
// its operands counted.
struct CommandLine {
    bool Json = false;
    size_t DeviceIndex = 0;
    // The command itself comes first, followed by its value if it takes one.
    std::vector<std::string> Words;
    // Points into the command table and is not null in any command line that ReadCommandLine hands
    // back.
    const Command* Known = nullptr;
};

// Reads the command line whole, before any device is looked for: a mistake is
// a mistake whether or not a device is present. The exit status when it is
// done without a driver (help, or a usage error), else the command line.
std::variant<int, CommandLine> ReadCommandLine(const std::vector<std::string>& arguments, std::ostream& out,
                                               std::ostream& err)
{
    CommandLine line;
    const Platform::CommandLine::ParsedCommandLine read = Platform::CommandLine::ReadCommandLine(Description(), arguments);
    // Help counts as success and goes to the normal output, while a mistake goes to the error
    // stream with the usage status. Only Run goes on to the checks below.
    switch (read.outcome) {
    case Platform::CommandLine::ParsedCommandLine::Outcome::Help:
        out << Usage();
        return kControlToolDone;
    case Platform::CommandLine::ParsedCommandLine::Outcome::Mistake:
        return Mistake(err, read.mistake);
    case Platform::CommandLine::ParsedCommandLine::Outcome::Run:
        break;
    }
    // Options are applied in order, so if two --device values arrive here, the later one is used.
    // Whether that device exists is checked only once the devices are listed.
    for (const Platform::CommandLine::ParsedOption& option : read.options) {
        if (option.name == "--json") {
            line.Json = true;
        } else {
            const std::optional<ULONG> index = Number(option.value);
            if (!index)
                return Mistake(err, "--device takes a device number, not " + option.value);
            line.DeviceIndex = *index;
        }
    }
    line.Words = read.operands;
    // Has to come before the lookup, which reads the first word, and before the count below, where
    // subtracting 1 from an empty list would wrap around.
    if (line.Words.empty())
        return Mistake(err, "a command is missing");
    line.Known = FindCommand(line.Words[0]);
    if (line.Known == nullptr)
        return Mistake(err, "unknown command \"" + line.Words[0] + "\"");
    const size_t wanted = line.Known->operand != nullptr ? 1 : 0;
    if (line.Words.size() - 1 != wanted) {
        // When no value is wanted, a mismatch means at least one extra word, so Words[1] exists
        // and can be quoted: "rates 48000" is told that rates takes no value. The other message
        // serves both a missing value and too many.
        if (wanted == 0)
            return Mistake(err, std::string(line.Known->name) + " takes no value, but was given \"" + line.Words[1] +
                                    "\"");
        return Mistake(err, std::string(line.Known->name) + " takes one whole number (" + line.Known->operand + ")");
    }
    return line;
}

// Each unit by number: its name, serial number and state, and its path.
int ListUnits(const std::vector<std::string>& devices, Output& output)
{
    // Opens the units one after another. One that cannot be opened or does not answer is listed as
    // unavailable and the rest still follow, so the command itself ends as done.
    json list = json::array();
    for (size_t i = 0; i < devices.size(); ++i) {
        ControlCalls::ControlDevice device(devices[i]);
        ControlCalls::DeviceInfo info;
        ControlCalls::RateInfo rates;
        // A unit that did not open is given a status here and is not asked for its information.
        const NTSTATUS status = !device.IsOpen() ? STATUS_INVALID_HANDLE : device.GetDeviceInfo(info);
        // A failure to read the rates is not a failure of the unit: it is shown as idle, with no
        // rate.
        const bool rated = NT_SUCCESS(status) && NT_SUCCESS(device.GetRates(rates));
        // Taken from the path alone, so the serial number can be shown even for a unit that does
        // not open.
        const std::string serial = ControlCalls::SerialOf(devices[i]);
        std::string state;
        std::string words;
        if (!NT_SUCCESS(status)) {
            state = "unavailable";
            words = "unavailable: " + DescribeStatus(status);
        } else if (rated && rates.LockedIndex >= 0) {
            // The driver holds the rate while a program streams.
            state = "streaming";
            words = "streaming at " + std::to_string(rates.Current) + " Hz";
        } else {
            state = "idle";
            words = "idle" + (rated ? " at " + std::to_string(rates.Current) + " Hz" : std::string());
        }
        json entry{{"index", i}, {"name", info.ProductName}, {"serial", serial}, {"state", state}, {"path", devices[i]}};
        // Left out when the rate is not known, so a reader can tell that apart from a rate of 0.
        if (rated)
            entry["rate"] = rates.Current;
        list.push_back(entry);
        if (!output.Json)
            output.Out << i << ": " << (info.ProductName.empty() ? std::string("ZQ5100") : info.ProductName)
                       << ", serial " << (serial.empty() ? std::string("unknown") : serial) << ", " << words << "\n   "
                       << devices[i] << "\n";
    }
    if (!output.Json && devices.empty())
        output.Out << "No ZQ5100 is present\n";
    output.Document = {{"devices", list}};
    return output.Done();
}

} // namespace

// An empty result means the command line is valid and needs a driver. Otherwise the help or the
// mistake has already been written, and the value is the exit status to end with. RunControlTool
// reads the arguments again and would write the same text a second time, so call it only after an
// empty result.
std::optional<int> AnswerWithoutDriver(const std::vector<std::string>& arguments, std::ostream& out,
                                       std::ostream& err)
{
    const auto line = ReadCommandLine(arguments, out, err);
    if (const int* code = std::get_if<int>(&line))
        return *code;
    return std::nullopt;
}

int RunControlTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                   ControlToolDriver driver)
{
    const auto read = ReadCommandLine(arguments, out, err);
    if (const int* code = std::get_if<int>(&read))
        return *code;
    const CommandLine& line = std::get<CommandLine>(read);
    // Filled by position in the order the members are declared: JSON flag, output, errors, then
    // whether settings end with the run. Reordering the members of Output changes what this line
    // means.
    Output output{line.Json, out, err, driver == ControlToolDriver::InProcess};
    const std::vector<std::string> devices = ControlCalls::ListDevices();
    // The status has to be read right after the listing it describes. It matters only when the
    // list is empty, where it separates a listing that failed from one that succeeded and found
    // nothing.
    if (const NTSTATUS listed = Platform::Win32::LastDeviceStatus(); devices.empty() && !NT_SUCCESS(listed)) {
        err << "zq5100-ctl: the devices cannot be listed: " << WhyNot(listed, driver == ControlToolDriver::Service)
            << "\n";
        return kControlToolRefused;
    }
    // Answered before the device number is checked, so "list" works with no device present and
    // pays no attention to --device.
    if (line.Words[0] == "list")
        return ListUnits(devices, output);
    // Guards the indexing below and covers the empty list as well, since index 0 is not less than
    // a size of 0. With two devices, --device 5 is told that it takes "0 to 1"; with one, just
    // "0".
    if (line.DeviceIndex >= devices.size()) {
        err << "zq5100-ctl: "
            << (devices.empty() ? std::string("no ZQ5100 is present")
                                : "there is no device " + std::to_string(line.DeviceIndex) + "; --device takes " +
                                      (devices.size() == 1 ? std::string("0")
                                                           : "0 to " + std::to_string(devices.size() - 1)) +
                                      " (see \"list\")")
            << "\n";
        return kControlToolRefused;
    }
    // Passes on the words after the command, which are one value for a setting and none for the
    // others.
    const int code =
        RunOnDevice(line.Words[0], {line.Words.begin() + 1, line.Words.end()}, devices[line.DeviceIndex], output);
    // The text answer says so itself; beside a JSON answer, which carries it
    // as a value, a person reading the terminal is told.
    if (code == kControlToolDone && driver == ControlToolDriver::InProcess && line.Known->operand != nullptr &&
        line.Json)
        err << "zq5100-ctl: note: no driver service is in use, so the driver ran inside zq5100-ctl and this "
               "setting ended with it; with ZQ5100_DRIVER_TRANSPORT=service it goes to the device every program "
               "shares\n";
    return code;
}
