// The kernel-streaming test client: loads the driver on the simulated ZQ5100
// (in real time, with the device in loopback mode and its MIDI thru on), opens
// the "Line 1/2" render and capture filters, plays a sine through a render pin
// while a capture pin records, and reports the round-trip delay it measured,
// how many frames came back unchanged, every place where frames were lost or
// repeated (a dropout), and the render pin's position, then a verdict.
// Then it sends a few notes through the MIDI filter's plain-MIDI render pin
// and reports what its capture pin received, with the delays stamped on them.
//
//   zq5100-ks-client [--rate 44100|48000] [--seconds N]
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Device/Streaming/Driver/DeviceContext.h"
#include "Device/Streaming/Driver/DriverEntry.h"
#include "Device/Streaming/Driver/MidiFilterFactory.h"
#include "Device/Streaming/KsTestClient/LoopbackReport.h"
#include "Device/Streaming/KsTestClient/PinStreamClient.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Clock/SystemThreads.h"
#include "Platform/CommandLine/ProgramOptions.h"
#include "Platform/KS/DeviceInterfaces.h"
#include "Platform/KS/KsAudio.h"
#include "Platform/KS/KsHost.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Usb/SimulatedHostController.h"
#include "Platform/UsbSim/SimulatedZq5100.h"

namespace {

constexpr char16_t kDriverKey[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\KavroDJZQ5100";
constexpr char16_t kInstanceId[] = u"USB\\VID_2B7A&PID_0001\\1";
constexpr ULONG Channels = 2;
constexpr ULONG BlockBytes = Channels * 4;

int Fail(const char* what, NTSTATUS status)
{
    std::fprintf(stderr, "zq5100-ks-client: %s failed (status 0x%08X)\n", what, static_cast<unsigned>(status));
    return 1;
}

// 24-bit samples left-justified in 32 bits; the first one is not zero so that its return is found.
// At 997 Hz the sine repeats only once a second: a stretch of it lost or
// repeated (a request's 10 ms, a packet's 1 ms) leaves another stretch in its
// place, where a 1 kHz sine would repeat every millisecond and hide it.
constexpr double kSineHz = 997.0;
int32_t Sine(uint64_t frame, ULONG rate)
{
    const double value = std::sin(2.0 * M_PI * kSineHz * double(frame) / rate + 0.3);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(value * 0x3FFFFF)) << 8);
}

KSDATAFORMAT_WAVEFORMATEXTENSIBLE StereoFormat(ULONG rate)
{
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE format{};
    format.DataFormat = {sizeof format, 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM,
                         KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
    format.WaveFormat.Format = {WAVE_FORMAT_EXTENSIBLE, Channels, rate, rate * BlockBytes, BlockBytes, 32, 22};
    format.WaveFormat.wValidBitsPerSample = 24;
    format.WaveFormat.dwChannelMask = 3;
    format.WaveFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    return format;
}

PKSFILTER OpenFilter(const GUID& category, std::u16string_view reference)
{
    for (const auto& published : Platform::Ks::ListDeviceInterfaces(category)) {
        PKSFILTER filter = nullptr;
        if (published.ReferenceString == reference && NT_SUCCESS(Platform::Ks::OpenFilter(published.SymbolicLink, &filter)))
            return filter;
    }
    return nullptr;
}

struct Options {
    ULONG Rate = 48000;
    unsigned Seconds = 1;
};

constexpr Platform::CommandLine::Option kOptions[] = {
    {"--rate", "HZ", "the sample rate of the pins, 44100 or 48000 (default 48000)"},
    {"--seconds", "N", "how long the sine plays, a whole number from 1 to 60 (default 1)"},
};

Platform::CommandLine::ProgramDescription Description()
{
    return {"zq5100-ks-client", "",
            "Loads the driver on the simulated ZQ5100 in loopback, plays a sine through the Line 1/2 render pin\n"
            "while the capture pin records, and reports the round trip and whether every sample came back;\n"
            "then sends notes through the MIDI filter and the device's MIDI thru and reports what came back.",
            kOptions, "exit status: 0 everything came back, 1 a step failed or samples or notes were lost, 2 usage error"};
}

// The exit status when the command line is answered here (help or a mistake).
std::optional<int> Parse(int argc, char** argv, Options& options)
{
    using namespace Platform::CommandLine;
    const ProgramDescription program = Description();
    const ParsedCommandLine line = ReadCommandLine(program, argc, argv);
    if (const std::optional<int> answered = Answer(program, line))
        return answered;
    std::string mistake;
    constexpr long long rates[] = {44100, 48000};
    for (const ParsedOption& option : line.options) {
        if (option.name == "--rate") {
            if (const auto rate = OneOf(option, rates, mistake))
                options.Rate = static_cast<ULONG>(*rate);
        } else if (const auto seconds = WholeNumber(option, 1, 60, mistake)) {
            options.Seconds = static_cast<unsigned>(*seconds);
        }
        if (!mistake.empty())
            return Mistake(program, mistake);
    }
    return std::nullopt;
}

// Plays and records through the two pins; returns the program's exit code.
int RunLoopback(const Options& options)
{
    PKSFILTER renderFilter = OpenFilter(KSCATEGORY_RENDER, u"LINE12O");
    PKSFILTER captureFilter = OpenFilter(KSCATEGORY_CAPTURE, u"LINE12I");
    if (renderFilter == nullptr || captureFilter == nullptr)
        return Fail("opening the Line 1/2 filters", STATUS_OBJECT_NAME_NOT_FOUND);
    const auto format = StereoFormat(options.Rate);
    PKSPIN render = nullptr;
    PKSPIN capture = nullptr;
    NTSTATUS status = Platform::Ks::CreatePin(renderFilter, 0, &format, sizeof format, &render);
    if (NT_SUCCESS(status))
        status = Platform::Ks::CreatePin(captureFilter, 0, &format, sizeof format, &capture);
    if (!NT_SUCCESS(status))
        return Fail("creating the pins", status);

    // 10 ms requests, eight deep each way; the first 20 ms played are silence.
    const ULONG frameFrames = options.Rate / 100;
    const uint64_t silence = options.Rate / 50;
    const uint64_t total = uint64_t(options.Rate) * options.Seconds;
    uint64_t played = 0;
    // The recording runs until it holds everything played and 200 ms more,
    // or until a generous limit; its room is made now.
    const auto limit = std::chrono::seconds(options.Seconds + 5);
    const uint64_t wanted = silence + total + options.Rate / 5;
    std::vector<int32_t> recorded(uint64_t(options.Rate) * (options.Seconds + 6), 0);
    std::atomic<size_t> recordedFrames{0};
    PinStreamClient player(render, frameFrames * BlockBytes, 8);
    PinStreamClient recorder(capture, frameFrames * BlockBytes, 8);
    player.SetSource([&](std::span<uint8_t> frame) {
        ULONG used = 0;
        for (; used + BlockBytes <= frame.size() && played < silence + total; used += BlockBytes, ++played) {
            const int32_t sample = played < silence ? 0 : Sine(played - silence, options.Rate);
            std::memcpy(frame.data() + used, &sample, 4);
            std::memcpy(frame.data() + used + 4, &sample, 4);
        }
        return used;
    });
    // The sink runs in the capture pin's completions, on the driver's
    // real-time threads, one at a time: it neither waits for this thread
    // (which a busy machine can hold off for many milliseconds, lock and all,
    // while the device runs dry) nor allocates.
    recorder.SetSink([&](std::span<const uint8_t> data) {
        size_t frames = recordedFrames.load(std::memory_order_relaxed);
        for (size_t at = 0; at + BlockBytes <= data.size() && frames < recorded.size(); at += BlockBytes)
            std::memcpy(&recorded[frames++], data.data() + at, 4);
        recordedFrames.store(frames, std::memory_order_release);
    });
    player.Start();
    recorder.Start();
    status = Platform::Ks::SetPinState(render, KSSTATE_RUN);
    if (NT_SUCCESS(status))
        status = Platform::Ks::SetPinState(capture, KSSTATE_RUN);
    if (!NT_SUCCESS(status))
        std::fprintf(stderr, "zq5100-ks-client: running the pins failed (status 0x%08X)\n", static_cast<unsigned>(status));
    else
        std::printf("Playing %u s of a %.0f Hz sine at %u Hz through \"Line 1/2\" and recording it back\n",
                    options.Seconds, kSineHz, static_cast<unsigned>(options.Rate));
    // The device takes a while to start streaming.
    const auto until = Platform::Clock::now() + limit;
    while (recordedFrames.load(std::memory_order_acquire) < wanted && Platform::Clock::now() <= until)
        Platform::Clock::SleepFor(std::chrono::milliseconds(50));

    KSPROPERTY request{KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, KSPROPERTY_TYPE_GET};
    uint64_t position[2] = {};
    ULONG returned = 0;
    Platform::Ks::PropertyRequest(render, {reinterpret_cast<uint8_t*>(&request), sizeof request},
                                  {reinterpret_cast<uint8_t*>(position), sizeof position}, &returned);
    player.Stop();
    recorder.Stop();
    Platform::Ks::SetPinState(render, KSSTATE_STOP);
    Platform::Ks::SetPinState(capture, KSSTATE_STOP);
    Platform::Ks::CloseFilter(renderFilter);
    Platform::Ks::CloseFilter(captureFilter);

    std::printf("Render position: %llu bytes played of %llu written (%llu frames)\n",
                static_cast<unsigned long long>(position[0]), static_cast<unsigned long long>(position[1]),
                static_cast<unsigned long long>(position[0] / BlockBytes));
    if (player.Discontinuities() != 0)
        std::printf("Render: the driver returned %llu requests that were not played whole in their place\n",
                    static_cast<unsigned long long>(player.Discontinuities()));
    if (recorder.Discontinuities() != 0)
        std::printf("Capture: the driver returned %llu requests that do not follow on from the one before\n",
                    static_cast<unsigned long long>(recorder.Discontinuities()));
    // The pins are stopped: no completion writes any more.
    recorded.resize(recordedFrames.load(std::memory_order_acquire));
    std::vector<int32_t> sent(silence + total, 0);
    for (uint64_t frame = silence; frame < sent.size(); ++frame)
        sent[frame] = Sine(frame - silence, options.Rate);
    const LoopbackReport report = DescribeLoopback(sent, silence, recorded, options.Rate);
    std::fputs(report.Text.c_str(), stdout);
    return report.Exact ? 0 : 1;
}

// Sends four notes, 10 ms apart, and reports the messages that came back.
int RunMidi()
{
    PKSFILTER filter = nullptr;
    for (const auto& published : Platform::Ks::ListDeviceInterfaces(KSCATEGORY_AUDIO)) {
        PKSFILTER opened = nullptr;
        if (!NT_SUCCESS(Platform::Ks::OpenFilter(published.SymbolicLink, &opened)))
            continue;
        if (filter == nullptr && MidiFilterFactory::FromObject(opened) != nullptr &&
            opened->Descriptor->PinDescriptorsCount == 5)
            filter = opened;
        else
            Platform::Ks::CloseFilter(opened);
    }
    if (filter == nullptr)
        return Fail("opening the MIDI filter", STATUS_OBJECT_NAME_NOT_FOUND);
    const KSDATAFORMAT midi{sizeof(KSDATAFORMAT), 0, 0, 0, KSDATAFORMAT_TYPE_MUSIC, KSDATAFORMAT_SUBTYPE_MIDI,
                            KSDATAFORMAT_SPECIFIER_NONE};
    PKSPIN render = nullptr;
    PKSPIN capture = nullptr;
    NTSTATUS status = Platform::Ks::CreatePin(filter, 0, &midi, sizeof midi, &render);
    if (NT_SUCCESS(status))
        status = Platform::Ks::CreatePin(filter, 4, &midi, sizeof midi, &capture);
    if (!NT_SUCCESS(status)) {
        Platform::Ks::CloseFilter(filter);
        return Fail("creating the MIDI pins", status);
    }
    constexpr int Notes = 4;
    int sentNotes = 0;
    std::mutex receivedLock;
    std::vector<std::string> received;
    PinStreamClient sender(render, 16, 1);
    PinStreamClient receiver(capture, 64, 8);
    sender.SetSource([&](std::span<uint8_t> frame) -> ULONG {
        if (sentNotes == Notes)
            return 0;
        const KSMUSICFORMAT header{static_cast<ULONG>(10 * sentNotes), 3};
        const uint8_t note[] = {0x90, static_cast<uint8_t>(0x3C + sentNotes), 0x64};
        std::memcpy(frame.data(), &header, sizeof header);
        std::memcpy(frame.data() + sizeof header, note, sizeof note);
        ++sentNotes;
        return sizeof header + sizeof note;
    });
    receiver.SetSink([&](std::span<const uint8_t> data) {
        if (data.size() < sizeof(KSMUSICFORMAT))
            return;
        KSMUSICFORMAT header{};
        std::memcpy(&header, data.data(), sizeof header);
        std::string text = "+" + std::to_string(header.TimeDeltaMs) + " ms:";
        for (size_t i = 0; i < header.ByteCount && sizeof header + i < data.size(); ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02X", data[sizeof header + i]);
            text += hex;
        }
        std::lock_guard lock(receivedLock);
        received.push_back(text);
    });
    receiver.Start();
    status = Platform::Ks::SetPinState(capture, KSSTATE_RUN);
    if (NT_SUCCESS(status))
        status = Platform::Ks::SetPinState(render, KSSTATE_RUN);
    if (NT_SUCCESS(status))
        status = sender.Start();
    if (!NT_SUCCESS(status))
        std::fprintf(stderr, "zq5100-ks-client: running the MIDI pins failed (status 0x%08X)\n",
                     static_cast<unsigned>(status));
    else
        std::printf("Sending %d notes through the MIDI filter's plain-MIDI pin\n", Notes);
    const auto limit = Platform::Clock::now() + std::chrono::seconds(3);
    for (;;) {
        Platform::Clock::SleepFor(std::chrono::milliseconds(20));
        std::lock_guard lock(receivedLock);
        if (received.size() >= Notes || Platform::Clock::now() > limit)
            break;
    }
    sender.Stop();
    receiver.Stop();
    Platform::Ks::SetPinState(render, KSSTATE_STOP);
    Platform::Ks::SetPinState(capture, KSSTATE_STOP);
    Platform::Ks::CloseFilter(filter);
    std::lock_guard lock(receivedLock);
    for (const std::string& message : received)
        std::printf("MIDI received %s\n", message.c_str());
    std::printf("MIDI: %zu of %d notes came back\n", received.size(), Notes);
    return received.size() == Notes ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (const std::optional<int> answered = Parse(argc, argv, options))
        return *answered;
    // The simulated bus, the driver's completions and its timers run on the
    // system threads; at ordinary priority a busy machine delays them past
    // the driver's transfer lead, and the driver restarts streaming, which
    // moves the recording against the playback.
    if (!Platform::SystemThreads::Raise())
        std::fputs("zq5100-ks-client: note: real-time scheduling is not allowed here; on a busy machine the "
                   "device may fall behind and restart streaming, which breaks the comparison\n",
                   stderr);
    // The threads the driver runs on, before it starts: without one it could not finish its work.
    if (std::string why; !Platform::Kernel::StartSystemThreads(why)) {
        std::fprintf(stderr, "%s: %s\n", "zq5100-ks-client", why.c_str());
        return 1;
    }
    Usb::SimulatedHostController bus;
    UsbSim::SimulatedZq5100 zq5100(UsbSim::Zq5100Options{.mode = UsbSim::AudioMode::Loopback, .midiThru = true});
    if (!bus.Attach(zq5100)) {
        std::fputs("zq5100-ks-client: the simulated ZQ5100 could not be attached\n", stderr);
        return 1;
    }
    Platform::Ks::DriverHost host(DriverEntry, kDriverKey);
    NTSTATUS status = host.Load();
    if (!NT_SUCCESS(status))
        return Fail("loading the driver", status);
    PKSDEVICE device = nullptr;
    status = host.PlugIn(bus.DeviceObject(), kInstanceId, &device);
    if (!NT_SUCCESS(status)) {
        if (device != nullptr)
            host.Remove(device);
        return Fail("starting the device", status);
    }
    const int audio = RunLoopback(options);
    const int midi = RunMidi();
    host.Unplug(device);
    return audio != 0 ? audio : midi;
}
