#include "Device/Streaming/ControlTool/ControlToolCommands.h"

#include <charconv>
#include <cstdio>
#include <optional>

#include <nlohmann/json.hpp>

#include "Device/Streaming/ControlTool/DeviceControlCalls.h"

namespace {

using nlohmann::json;

constexpr char kUsage[] =
    "usage: zq5100-ctl [--json] [--device N] COMMAND\n"
    "commands:\n"
    "  list                     the devices (control filters) present\n"
    "  info                     product, channels and their type codes\n"
    "  rates                    the sample rates and the current one\n"
    "  buffer-sizes             the buffer size range and the current size\n"
    "  clock-sources            the clock sources and which one is in use\n"
    "  set-rate HZ              change the sample rate\n"
    "  set-buffer-size FRAMES   change the driver's buffer size\n"
    "  peaks                    read (and clear) the input and output peak levels\n"
    "  midi-ports               the hidden MIDI ports programs reach directly\n";

std::string Hex(NTSTATUS status)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
    return text;
}

std::optional<ULONG> Number(const std::string& text)
{
    ULONG value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

struct Output {
    bool Json = false;
    std::ostream& Out;
    std::ostream& Err;
    json Document = json::object();

    int Refused(const std::string& what, NTSTATUS status)
    {
        if (Json)
            Out << json{{"error", what}, {"status", Hex(status)}}.dump(2) << "\n";
        else
            Err << "zq5100-ctl: " << what << " failed (status " << Hex(status) << ")\n";
        return 1;
    }
    int Done()
    {
        if (Json)
            Out << Document.dump(2) << "\n";
        return 0;
    }
};

int RunOnDevice(const std::string& command, const std::vector<std::string>& operands, const std::string& path,
                Output& output)
{
    ControlCalls::ControlDevice device(path);
    if (!device.IsOpen()) {
        output.Err << "zq5100-ctl: " << path << " cannot be opened\n";
        return 1;
    }
    if (command == "info") {
        ControlCalls::DeviceInfo info;
        if (NTSTATUS status = device.GetDeviceInfo(info); !NT_SUCCESS(status))
            return output.Refused("reading the device information", status);
        output.Document = {{"device", path},
                           {"product", info.ProductName},
                           {"productId", info.ProductId},
                           {"captureChannels", info.CaptureChannels},
                           {"renderChannels", info.RenderChannels},
                           {"captureTypes", info.CaptureTypes},
                           {"renderTypes", info.RenderTypes}};
        if (!output.Json) {
            char id[8];
            std::snprintf(id, sizeof id, "%04X", static_cast<unsigned>(info.ProductId));
            output.Out << "Device: " << path << "\nProduct: " << info.ProductName << " (product id " << id << ")\n"
                       << "Inputs: " << info.CaptureChannels << "\nOutputs: " << info.RenderChannels << "\n";
        }
        return output.Done();
    }
    if (command == "rates") {
        ControlCalls::RateInfo rates;
        if (NTSTATUS status = device.GetRates(rates); !NT_SUCCESS(status))
            return output.Refused("reading the sample rates", status);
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
            if (!output.Json)
                output.Out << (source.Current ? "* " : "  ") << source.Index << " " << source.Name << "\n";
        }
        output.Document = {{"clockSources", list}};
        return output.Done();
    }
    if (command == "set-rate" || command == "set-buffer-size") {
        const std::optional<ULONG> value = operands.size() == 1 ? Number(operands[0]) : std::nullopt;
        if (!value) {
            output.Err << "zq5100-ctl: " << command << " takes one whole number\n" << kUsage;
            return 2;
        }
        const bool rate = command == "set-rate";
        const NTSTATUS status = rate ? device.SetSampleRate(*value) : device.SetBufferSize(*value);
        if (!NT_SUCCESS(status))
            return output.Refused(rate ? "setting the sample rate to " + operands[0] + " Hz"
                                       : "setting the buffer size to " + operands[0] + " frames",
                                  status);
        output.Document = {{rate ? "rate" : "bufferSize", *value}};
        if (!output.Json)
            output.Out << (rate ? "Sample rate set to " : "Buffer size set to ") << *value
                       << (rate ? " Hz\n" : " frames\n");
        return output.Done();
    }
    if (command == "peaks") {
        ControlCalls::DeviceInfo info;
        std::vector<ULONG> input;
        std::vector<ULONG> outputPeaks;
        NTSTATUS status = device.GetDeviceInfo(info);
        if (NT_SUCCESS(status))
            status = device.ReadPeaks(true, input);
        if (NT_SUCCESS(status))
            status = device.ReadPeaks(false, outputPeaks);
        if (!NT_SUCCESS(status))
            return output.Refused("reading the peak levels", status);
        input.resize(std::min<size_t>(info.CaptureChannels, 64));
        outputPeaks.resize(std::min<size_t>(info.RenderChannels, 64));
        output.Document = {{"input", input}, {"output", outputPeaks}};
        if (!output.Json) {
            output.Out << "Input peaks:";
            for (ULONG peak : input)
                output.Out << " " << peak;
            output.Out << "\nOutput peaks:";
            for (ULONG peak : outputPeaks)
                output.Out << " " << peak;
            output.Out << "\n";
        }
        return output.Done();
    }
    if (command == "midi-ports") {
        json document = json::object();
        for (bool capture : {false, true}) {
            std::vector<ControlCalls::MidiPort> ports;
            if (NTSTATUS status = device.GetMidiPorts(capture, ports); !NT_SUCCESS(status))
                return output.Refused("reading the MIDI ports", status);
            json list = json::array();
            for (const auto& port : ports) {
                list.push_back({{"name", port.Name}, {"group", port.Group}});
                if (!output.Json)
                    output.Out << (capture ? "MIDI in: " : "MIDI out: ") << port.Name << "\n";
            }
            document[capture ? "capture" : "render"] = list;
        }
        output.Document = document;
        return output.Done();
    }
    output.Err << "zq5100-ctl: unknown command \"" << command << "\"\n" << kUsage;
    return 2;
}

} // namespace

int RunControlTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err)
{
    Output output{false, out, err};
    size_t deviceIndex = 0;
    std::vector<std::string> words;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--json") {
            output.Json = true;
        } else if (arguments[i] == "--device") {
            const std::optional<ULONG> index = i + 1 < arguments.size() ? Number(arguments[i + 1]) : std::nullopt;
            if (!index) {
                err << "zq5100-ctl: --device takes a device number\n" << kUsage;
                return 2;
            }
            deviceIndex = *index;
            ++i;
        } else if (arguments[i] == "--help" || arguments[i] == "-h") {
            out << kUsage;
            return 0;
        } else {
            words.push_back(arguments[i]);
        }
    }
    if (words.empty()) {
        err << kUsage;
        return 2;
    }
    const std::vector<std::string> devices = ControlCalls::ListDevices();
    if (words[0] == "list") {
        output.Document = {{"devices", devices}};
        if (!output.Json)
            for (size_t i = 0; i < devices.size(); ++i)
                out << i << ": " << devices[i] << "\n";
        return output.Done();
    }
    if (deviceIndex >= devices.size()) {
        err << "zq5100-ctl: " << (devices.empty() ? std::string("no ZQ5100 is present")
                                                  : "there is no device " + std::to_string(deviceIndex))
            << "\n";
        return 1;
    }
    return RunOnDevice(words[0], {words.begin() + 1, words.end()}, devices[deviceIndex], output);
}
