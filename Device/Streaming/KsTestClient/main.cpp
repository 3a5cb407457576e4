// The kernel-streaming test client: loads the driver on the simulated ZQ5100
// (in real time, with the device in loopback mode), opens the "Line 1/2"
// render and capture filters, plays a sine through a render pin while a
// capture pin records, and reports the round-trip delay it measured, whether
// every sample came back unchanged, and the render pin's position.
//
//   zq5100-ks-client [--rate 44100|48000] [--seconds N]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Device/Streaming/Driver/DeviceContext.h"
#include "Device/Streaming/Driver/DriverEntry.h"
#include "Device/Streaming/KsTestClient/PinStreamClient.h"
#include "Platform/Clock/Clock.h"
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
int32_t Sine(uint64_t frame, ULONG rate)
{
    const double value = std::sin(2.0 * M_PI * 1000.0 * double(frame) / rate + 0.3);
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

bool Parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--rate" || arg == "--seconds") && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long value = std::strtoul(argv[++i], &end, 10);
            if (end == nullptr || *end != 0)
                return false;
            if (arg == "--rate") {
                if (value != 44100 && value != 48000)
                    return false;
                options.Rate = static_cast<ULONG>(value);
            } else {
                if (value < 1 || value > 60)
                    return false;
                options.Seconds = static_cast<unsigned>(value);
            }
        } else {
            return false;
        }
    }
    return true;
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
    std::mutex recordedLock;
    std::vector<int32_t> recorded;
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
    recorder.SetSink([&](std::span<const uint8_t> data) {
        std::lock_guard lock(recordedLock);
        for (size_t at = 0; at + BlockBytes <= data.size(); at += BlockBytes) {
            int32_t sample = 0;
            std::memcpy(&sample, data.data() + at, 4);
            recorded.push_back(sample);
        }
    });
    player.Start();
    recorder.Start();
    status = Platform::Ks::SetPinState(render, KSSTATE_RUN);
    if (NT_SUCCESS(status))
        status = Platform::Ks::SetPinState(capture, KSSTATE_RUN);
    if (!NT_SUCCESS(status))
        std::fprintf(stderr, "zq5100-ks-client: running the pins failed (status 0x%08X)\n", static_cast<unsigned>(status));
    else
        std::printf("Playing %u s of a 1 kHz sine at %u Hz through \"Line 1/2\" and recording it back\n",
                    options.Seconds, static_cast<unsigned>(options.Rate));
    // The device takes a while to start streaming: the recording runs until it
    // holds everything played and 200 ms more, or until a generous limit.
    const auto limit = Platform::Clock::now() + std::chrono::seconds(options.Seconds + 5);
    for (;;) {
        Platform::Clock::SleepFor(std::chrono::milliseconds(50));
        std::lock_guard lock(recordedLock);
        if (recorded.size() >= silence + total + options.Rate / 5 || Platform::Clock::now() > limit)
            break;
    }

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
    std::lock_guard lock(recordedLock);
    size_t first = 0;
    while (first < recorded.size() && recorded[first] == 0)
        ++first;
    if (first == recorded.size()) {
        std::puts("Recorded: nothing came back");
        return 1;
    }
    uint64_t matching = 0;
    while (first + matching < recorded.size() && matching < total &&
           recorded[first + matching] == Sine(matching, options.Rate))
        ++matching;
    std::printf("Recorded: %zu frames; the sine came back after %zu frames (%.2f ms, counted from the capture start)\n",
                recorded.size(), first, 1000.0 * double(first) / options.Rate);
    std::printf("Bit-exact: %llu of %llu frames%s\n", static_cast<unsigned long long>(matching),
                static_cast<unsigned long long>(total), matching == total ? " (all)" : "");
    return matching == total ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!Parse(argc, argv, options)) {
        std::fputs("usage: zq5100-ks-client [--rate 44100|48000] [--seconds 1-60]\n", stderr);
        return 2;
    }
    Usb::SimulatedHostController bus;
    UsbSim::SimulatedZq5100 zq5100(UsbSim::Zq5100Options{.mode = UsbSim::AudioMode::Loopback});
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
    const int result = RunLoopback(options);
    host.Unplug(device);
    return result;
}
