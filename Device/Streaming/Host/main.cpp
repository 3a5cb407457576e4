// The driver host: loads the driver, plugs the simulated ZQ5100 into the
// simulated USB bus in real time through the driver's plug-and-play entry,
// shows the configuration the driver built from the device's descriptors and
// what its device object offers, lists the filters the driver published with
// their pins and formats, and pulls the device out again.
//   zq5100-driver-host [--help]
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Device/Streaming/Driver/AudioFilterFactory.h"
#include "Device/Streaming/Driver/ControlClient.h"
#include "Device/Streaming/Driver/DeviceContext.h"
#include "Device/Streaming/Driver/DriverEntry.h"
#include "Platform/Base/AddressSpace.h"
#include "Platform/Base/Utf.h"
#include "Platform/CommandLine/ProgramOptions.h"
#include "Platform/Format/Format.h"
#include "Platform/KS/DeviceInterfaces.h"
#include "Platform/KS/KsAudio.h"
#include "Platform/KS/KsHost.h"
#include "Platform/KS/KsMusic.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Registry/RegistryStore.h"
#include "Platform/Usb/SimulatedHostController.h"
#include "Platform/UsbSim/SimulatedZq5100.h"

namespace {

constexpr char16_t kDriverKey[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\KavroDJZQ5100";

Platform::CommandLine::ProgramDescription Description()
{
    return {"zq5100-driver-host", "",
            "Loads the driver, plugs the simulated ZQ5100 in, prints the configuration the driver\n"
            "built from its descriptors, what the device offers (rates, buffer sizes, latencies,\n"
            "MIDI ports) and every published filter with its pins and data ranges, then unplugs it.\n"
            "It takes no options but --help.",
            {}, "The registry is the file of $ZQ5100_REGISTRY (else under $XDG_CONFIG_HOME/zq5100/).\n"
                "exit status: 0 the driver uses the device, 1 it does not or a step failed, 2 usage error"};
}

// The plug-and-play instance of the device, as the bus names it from the
// vendor and product of its device descriptor.
std::u16string InstanceId(const std::vector<uint8_t>& device)
{
    const auto word = [&](size_t offset) {
        return offset + 1 < device.size() ? static_cast<unsigned>(device[offset] | device[offset + 1] << 8) : 0u;
    };
    return Platform::Utf8ToUtf16(Platform::Format("USB\\VID_%04X&PID_%04X\\1", word(8), word(10)));
}

int Fail(const char* what, NTSTATUS status)
{
    std::fprintf(stderr, "zq5100-driver-host: %s failed (status 0x%08X)\n", what, static_cast<unsigned>(status));
    return 1;
}

std::string Text(std::u16string_view text) { return Platform::Utf16ToUtf8(text); }

// The names of the identifiers the listing shows; others print in registry form.
std::string NameOf(const GUID* guid)
{
    if (guid == nullptr)
        return "none";
    struct Known {
        const GUID* id;
        const char* name;
    };
    static const Known known[] = {
        {&KSCATEGORY_AUDIO, "audio"},
        {&KSCATEGORY_RENDER, "render"},
        {&KSCATEGORY_CAPTURE, "capture"},
        {&KSDATAFORMAT_TYPE_AUDIO, "audio"},
        {&KSDATAFORMAT_TYPE_MUSIC, "music"},
        {&KSDATAFORMAT_SUBTYPE_PCM, "PCM"},
        {&KSDATAFORMAT_SUBTYPE_ANALOG, "analog"},
        {&KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL, "IEC 61937 Dolby Digital"},
        {&KSDATAFORMAT_SUBTYPE_IEC61937_WMA_PRO, "IEC 61937 WMA Pro"},
        {&KSDATAFORMAT_SUBTYPE_MIDI, "MIDI"},
        {&KSDATAFORMAT_SUBTYPE_DIRECTMUSIC, "DirectMusic"},
        {&KSDATAFORMAT_SUBTYPE_MIDI_BUS, "MIDI bus"},
        {&KSMUSIC_TECHNOLOGY_PORT, "port"},
        {&KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, "WAVEFORMATEX"},
        {&KSDATAFORMAT_SPECIFIER_DSOUND, "DSOUND"},
        {&KSDATAFORMAT_SPECIFIER_NONE, "no specifier"},
        {&KSNODETYPE_SPEAKER, "speaker"},
        {&KSNODETYPE_LINE_CONNECTOR, "line connector"},
        {&KSNODETYPE_SPDIF_INTERFACE, "S/PDIF interface"},
        {&KSNODETYPE_DAC, "DAC"},
        {&KSNODETYPE_ADC, "ADC"},
    };
    for (const Known& k : known)
        if (*k.id == *guid)
            return k.name;
    return GuidToString(*guid);
}

std::string FriendlyName(std::u16string_view link)
{
    const std::u16string key = Platform::Ks::DeviceInterfaceKeyPath(link) + u"\\Device Parameters";
    Platform::RegistryStore& store = *Platform::CurrentRegistry();
    HANDLE handle = nullptr;
    Platform::RegistryValue value;
    if (NT_SUCCESS(store.OpenKey(nullptr, key, KEY_READ, Platform::RegistryView::Native,
                                 Platform::RegistryCreate::OpenExisting, nullptr, &handle))) {
        store.QueryValue(handle, u"FriendlyName", value);
        store.CloseKey(handle);
    }
    std::u16string name;
    for (size_t i = 0; i + 1 < value.data.size(); i += 2) {
        const char16_t unit = static_cast<char16_t>(value.data[i] | value.data[i + 1] << 8);
        if (unit == 0)
            break;
        name.push_back(unit);
    }
    return Text(name);
}

// One data range as its format reads: an audio range with its channels, bits
// and rates, a music range with its technology, channels and notes, any other
// by its identifiers alone. The fields of a longer range are read only when
// its format is that one and its size holds them.
void PrintRange(const KSDATARANGE& range)
{
    const std::string kind = NameOf(&range.MajorFormat) + ", " + NameOf(&range.SubFormat) + ", " +
                             NameOf(&range.Specifier);
    if (range.MajorFormat == KSDATAFORMAT_TYPE_AUDIO && range.FormatSize >= sizeof(KSDATARANGE_AUDIO)) {
        KSDATARANGE_AUDIO audio;
        std::memcpy(&audio, &range, sizeof audio);
        std::printf("      range: %s, up to %u channels, %u-%u bits, %u-%u Hz\n", kind.c_str(),
                    static_cast<unsigned>(audio.MaximumChannels), static_cast<unsigned>(audio.MinimumBitsPerSample),
                    static_cast<unsigned>(audio.MaximumBitsPerSample),
                    static_cast<unsigned>(audio.MinimumSampleFrequency),
                    static_cast<unsigned>(audio.MaximumSampleFrequency));
    } else if (range.MajorFormat == KSDATAFORMAT_TYPE_MUSIC && range.FormatSize >= sizeof(KSDATARANGE_MUSIC)) {
        KSDATARANGE_MUSIC music;
        std::memcpy(&music, &range, sizeof music);
        // 0 channels or notes: the range sets no limit.
        const auto limit = [](ULONG value) { return value == 0 ? std::string("any") : std::to_string(value); };
        std::printf("      range: %s, technology %s, %s channels, %s notes, channel mask 0x%X\n", kind.c_str(),
                    NameOf(&music.Technology).c_str(), limit(music.Channels).c_str(), limit(music.Notes).c_str(),
                    static_cast<unsigned>(music.ChannelMask));
    } else {
        std::printf("      range: %s\n", kind.c_str());
    }
}

// The pins of an open filter, their ranges, and the format a client that
// accepts any audio would be offered on each streaming audio pin.
void PrintPins(PKSFILTER filter)
{
    const KSFILTER_DESCRIPTOR& descriptor = *filter->Descriptor;
    for (ULONG p = 0; p < descriptor.PinDescriptorsCount; ++p) {
        const KSPIN_DESCRIPTOR& pin = descriptor.PinDescriptors[p].PinDescriptor;
        const bool bridge = pin.Communication == KSPIN_COMMUNICATION_NONE;
        std::printf("    pin %u: %s, data flow %s, category %s\n", static_cast<unsigned>(p),
                    bridge ? "bridge" : "streaming", pin.DataFlow == KSPIN_DATAFLOW_IN ? "in" : "out",
                    NameOf(pin.Category).c_str());
        bool audio = false;
        for (ULONG r = 0; r < pin.DataRangesCount; ++r) {
            PrintRange(*pin.DataRanges[r]);
            audio = audio || pin.DataRanges[r]->MajorFormat == KSDATAFORMAT_TYPE_AUDIO;
        }
        if (bridge || !audio)
            continue;
        KSDATARANGE_AUDIO any{};
        any.DataRange = {sizeof any, 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM,
                         KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
        any.MaximumChannels = 32;
        any.MinimumBitsPerSample = 8;
        any.MaximumBitsPerSample = 32;
        any.MinimumSampleFrequency = 8000;
        any.MaximumSampleFrequency = 192000;
        KSDATAFORMAT_WAVEFORMATEXTENSIBLE format{};
        ULONG size = 0;
        const NTSTATUS status = Platform::Ks::IntersectDataRange(filter, p, &any, sizeof any, &format, sizeof format, &size);
        if (NT_SUCCESS(status))
            std::printf("      offered: %u channels (mask 0x%X), %u Hz, %u bits in %u\n",
                        format.WaveFormat.Format.nChannels, static_cast<unsigned>(format.WaveFormat.dwChannelMask),
                        static_cast<unsigned>(format.WaveFormat.Format.nSamplesPerSec),
                        format.WaveFormat.wValidBitsPerSample, format.WaveFormat.Format.wBitsPerSample);
        else if (status != STATUS_NO_MATCH)
            std::printf("      offered: nothing (status 0x%08X)\n", static_cast<unsigned>(status));
    }
}

// Every published audio filter: its name from the interface's registry key,
// its direction from its categories, then its pins.
void PrintFilters()
{
    for (const Platform::Ks::PublishedInterface& published : Platform::Ks::ListDeviceInterfaces(KSCATEGORY_AUDIO)) {
        PKSFILTER filter = nullptr;
        const NTSTATUS status = Platform::Ks::OpenFilter(published.SymbolicLink, &filter);
        if (!NT_SUCCESS(status)) {
            std::printf("\nFilter %s cannot be opened (status 0x%08X)\n", Text(published.SymbolicLink).c_str(),
                        static_cast<unsigned>(status));
            continue;
        }
        const KSFILTER_DESCRIPTOR& descriptor = *filter->Descriptor;
        std::string categories;
        for (ULONG c = 1; c < descriptor.CategoriesCount; ++c)
            categories += (c > 1 ? ", " : "") + NameOf(&descriptor.Categories[c]);
        std::printf("\nFilter \"%s\" (%s): %s\n", FriendlyName(published.SymbolicLink).c_str(), categories.c_str(),
                    Text(published.SymbolicLink).c_str());
        PrintPins(filter);
        Platform::Ks::CloseFilter(filter);
    }
}

void PrintChannels(const char* direction, const ChannelSet& channels)
{
    std::printf("  %s channels: %llu", direction, static_cast<unsigned long long>(channels.Count));
    for (const std::u16string& name : channels.Names)
        std::printf(" \"%s\"", Text(name).c_str());
    std::printf("\n");
}

// The configuration the driver built and what the device object offers: per
// rate the buffer sizes an ASIO client may ask for (from the smallest, in steps
// of the rate's granularity) and the latencies at the size it is given unless
// it asks otherwise (the driver's buffer size, the same at every rate).
void PrintDevice(AudioDevice& device)
{
    std::string dump;
    {
        Platform::Kernel::DebugLogCapture capture;
        device.GetConfig().DumpConfigurations();
        dump = capture.Text();
    }
    std::fputs(dump.c_str(), stdout);
    for (const std::string& problem : device.GetConfig().GetProblems())
        std::fprintf(stderr, "zq5100-driver-host: descriptor problem: %s\n", problem.c_str());

    AudioStreamerConfiguration caps;
    device.GetStreamCaps(caps);
    std::printf("\nDevice started: %s (USB %04X:%04X), %s speed, sample rate %u Hz\n", device.GetProductNameA(),
                device.GetVendorId(), device.GetProductId(), device.IsHighSpeed() ? "high" : "full",
                static_cast<unsigned>(device.GetSampleRate()));
    PrintChannels("capture", caps.CaptureChannels);
    PrintChannels("render", caps.RenderChannels);
    const ULONG preferred = ControlClient::DriverBufferFrames();
    for (size_t r = 0; r < caps.SampleRates.size(); ++r) {
        ULONG input = 0, output = 0;
        device.GetLatencies(caps.SampleRates[r], preferred, &input, &output);
        const LONG step = device.GetPreferredBufferFrames(static_cast<ULONG>(r));
        std::printf("  %u Hz: buffers of %d to %u frames %s, preferred %u; latency at %u frames: in %u / out %u "
                    "frames\n",
                    static_cast<unsigned>(caps.SampleRates[r]),
                    r < caps.MinBufferFrames.size() ? static_cast<int>(caps.MinBufferFrames[r]) : 0,
                    static_cast<unsigned>(caps.MaxBufferFrames),
                    step > 0 ? ("in steps of " + std::to_string(step)).c_str() : "in powers of two",
                    static_cast<unsigned>(preferred), static_cast<unsigned>(preferred), static_cast<unsigned>(input),
                    static_cast<unsigned>(output));
    }
    MidiStreamerConfiguration midi;
    if (NT_SUCCESS(device.GetMidiPortLayout(midi))) {
        for (const std::u16string& name : midi.RenderPortNames)
            std::printf("  MIDI out: \"%s\"\n", Text(name).c_str());
        // The capture list ends with one spy port per render port: what a
        // program sends to that output, heard back. It has the output's name.
        const size_t spies = midi.HasSpyPorts ? midi.RenderPortNames.size() : 0;
        const size_t real = midi.CapturePortNames.size() - std::min(spies, midi.CapturePortNames.size());
        for (size_t p = 0; p < midi.CapturePortNames.size(); ++p) {
            if (p < real)
                std::printf("  MIDI in: \"%s\"\n", Text(midi.CapturePortNames[p]).c_str());
            else
                std::printf("  MIDI spy: \"%s\" (what programs send to MIDI out \"%s\")\n",
                            Text(midi.CapturePortNames[p]).c_str(), Text(midi.RenderPortNames[p - real]).c_str());
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    Platform::FitAllocatorToAddressSpace();
    const Platform::CommandLine::ProgramDescription program = Description();
    if (const std::optional<int> answered =
            Platform::CommandLine::Answer(program, Platform::CommandLine::ReadCommandLine(program, argc, argv)))
        return *answered;
    // The threads the driver runs on, before it starts: without one it could not finish its work.
    if (std::string why; !Platform::Kernel::StartSystemThreads(why)) {
        std::fprintf(stderr, "%s: %s\n", "zq5100-driver-host", why.c_str());
        return 1;
    }
    Usb::SimulatedHostController bus;
    UsbSim::SimulatedZq5100 zq5100;
    const std::u16string instanceId = InstanceId(zq5100.Descriptors().device);
    if (!bus.Attach(zq5100)) {
        std::fputs("zq5100-driver-host: the simulated ZQ5100 could not be attached\n", stderr);
        return 1;
    }
    Platform::Ks::DriverHost host(DriverEntry, kDriverKey);
    NTSTATUS status = host.Load();
    if (!NT_SUCCESS(status))
        return Fail("loading the driver", status);
    PKSDEVICE device = nullptr;
    status = host.PlugIn(bus.DeviceObject(), instanceId, &device);
    if (!NT_SUCCESS(status)) {
        if (device != nullptr)
            host.Remove(device);
        return Fail("starting the device", status);
    }
    std::printf("Plugged in as %s\n", Text(instanceId).c_str());
    DeviceContext* context = DeviceContext::FromDevice(device);
    if (context == nullptr || context->GetAudioDevice() == nullptr)
        return Fail("creating the device context", STATUS_INSUFFICIENT_RESOURCES);
    PrintDevice(*context->GetAudioDevice());
    const bool usable = context->GetAudioDevice()->GetConfig().IsValid();
    PrintFilters();

    host.Unplug(device);
    std::printf("\nUnplugged: %zu device(s) left, %zu filter(s) published\n", host.Devices().size(),
                Platform::Ks::ListDeviceInterfaces(KSCATEGORY_AUDIO).size());
    if (!usable) {
        std::fputs("zq5100-driver-host: the driver would not use this device\n", stderr);
        return 1;
    }
    return 0;
}
