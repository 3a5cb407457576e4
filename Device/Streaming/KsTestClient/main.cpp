// The kernel-streaming test client: through device files on the transport the
// user chose (the driver service, or a driver loaded in this process on a
// simulated ZQ5100 in loopback with its MIDI thru on), opens the "Line 1/2"
// render and capture filters, plays a sine through a render pin while a
// capture pin records, and reports the round-trip delay it measured, how many
// frames came back unchanged, every place where frames were lost or repeated
// (a dropout), and the render pin's position, then a verdict. While the sine
// plays it sends a few notes through the MIDI filter's plain-MIDI render pin
// and checks that its capture pin gives every one of them back, in order and
// unchanged, and how late each came.
//
//   zq5100-ks-client [--rate 44100|48000] [--seconds N]
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Device/Streaming/ControlTool/DeviceControlCalls.h"
#include "Device/Streaming/ControlTool/InProcessDriver.h"
#include "Device/Streaming/KsTestClient/LoopbackReport.h"
#include "Device/Streaming/KsTestClient/MidiReport.h"
#include "Device/Streaming/KsTestClient/PinFileClient.h"
#include "Platform/Base/AddressSpace.h"
#include "Platform/Base/ThreadStart.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Clock/SystemThreads.h"
#include "Platform/CommandLine/ProgramOptions.h"
#include "Platform/DriverService/Client/ServiceClient.h"
#include "Platform/Kernel/SystemThreadStart.h"
#include "Platform/KS/KsAudio.h"
#include "Platform/KS/KsMusic.h"
#include "Platform/Win32/DeviceFiles/DeviceFiles.h"
#include "Platform/Win32/Transport/DriverTransport.h"

namespace {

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

// A handle closed with the object.
class File {
public:
    explicit File(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    ~File() { Reset(); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File& operator=(HANDLE handle)
    {
        Reset();
        handle_ = handle;
        return *this;
    }
    HANDLE Get() const { return handle_; }
    HANDLE Release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
    explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }
    void Reset()
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_;
};

// The filter of a category whose interface has the reference string given.
HANDLE OpenFilter(const GUID& category, std::string_view reference)
{
    for (const std::string& path : Platform::Win32::ListInterfacePaths(category))
        if (path.ends_with("\\" + std::string(reference)))
            return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED, nullptr);
    return INVALID_HANDLE_VALUE;
}

// A pin of the filter with the format given; INVALID_HANDLE_VALUE with the
// driver's status in *error.
HANDLE CreatePin(HANDLE filter, ULONG pinId, const void* format, size_t formatBytes, NTSTATUS* error)
{
    std::vector<uint8_t> request(sizeof(KSPIN_CONNECT) + formatBytes);
    KSPIN_CONNECT connect{};
    connect.Interface = {KSINTERFACESETID_Standard, 0, 0}; // streaming
    connect.Medium = {KSMEDIUMSETID_Standard, 0, 0};       // any instance
    connect.PinId = pinId;
    connect.Priority = {KSPRIORITY_NORMAL, 1};
    std::memcpy(request.data(), &connect, sizeof connect);
    std::memcpy(request.data() + sizeof connect, format, formatBytes);
    HANDLE pin = INVALID_HANDLE_VALUE;
    *error = KsCreatePin(filter, reinterpret_cast<const KSPIN_CONNECT*>(request.data()), GENERIC_READ | GENERIC_WRITE,
                         &pin) == ERROR_SUCCESS
                 ? STATUS_SUCCESS
                 : Platform::Win32::LastDeviceStatus();
    return pin;
}

// Why the pins at `rate` were refused, in the user's terms. A format the driver
// does not take at a rate it offers is a rate held by another program's stream.
std::string PinRefusal(NTSTATUS status, ULONG rate)
{
    if (status == STATUS_NO_MATCH) {
        for (const std::string& path : ControlCalls::ListDevices()) {
            ControlCalls::ControlDevice device(path);
            ControlCalls::RateInfo rates;
            if (device.IsOpen() && NT_SUCCESS(device.GetRates(rates)) && rates.LockedIndex >= 0 &&
                rates.Current != 0 && rates.Current != rate)
                return "the device runs at " + std::to_string(rates.Current) +
                       " Hz while another program streams (try --rate " + std::to_string(rates.Current) + ")";
        }
        return "the driver does not take 2 channels of 24 bits at " + std::to_string(rate) + " Hz";
    }
    if (status == STATUS_INSUFFICIENT_RESOURCES || status == STATUS_NO_MEMORY)
        return "no memory or thread left for them";
    if (const char* service = Platform::DriverService::ServiceFailureText(status))
        return service;
    char text[32];
    std::snprintf(text, sizeof text, "status 0x%08X", static_cast<unsigned>(status));
    return text;
}

NTSTATUS SetPinState(HANDLE pin, KSSTATE state)
{
    KSPROPERTY property{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET};
    DWORD returned = 0;
    return DeviceIoControl(pin, IOCTL_KS_PROPERTY, &property, sizeof property, &state, sizeof state, &returned,
                           nullptr)
               ? STATUS_SUCCESS
               : Platform::Win32::LastDeviceStatus();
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
            "Plays a sine through the Line 1/2 render pin of the driver while the capture pin records, with the\n"
            "simulated ZQ5100 in loopback, and reports the round trip and whether every sample came back; while\n"
            "it plays, sends notes through the MIDI filter and the device's MIDI thru and checks that every one\n"
            "came back in order and unchanged, and how late. With ZQ5100_DRIVER_TRANSPORT=service (or the\n"
            "registry's choice) it goes through the running driver service (started with --loopback); otherwise\n"
            "it loads the driver itself on a simulated ZQ5100 of its own.",
            kOptions,
            "exit status: 0 everything came back, 1 a step failed or samples or notes were lost, altered or out of "
            "order, 2 usage error"};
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

// Plays and records through the two pins, running `beside` on a thread of its
// own while the sine plays; returns the program's exit code.
int RunLoopback(const Options& options, const std::function<void()>& beside)
{
    File renderFilter(OpenFilter(KSCATEGORY_RENDER, "LINE12O"));
    File captureFilter(OpenFilter(KSCATEGORY_CAPTURE, "LINE12I"));
    if (!renderFilter || !captureFilter)
        return Fail("opening the Line 1/2 filters", STATUS_OBJECT_NAME_NOT_FOUND);
    const auto format = StereoFormat(options.Rate);
    NTSTATUS error = STATUS_SUCCESS;
    File render(CreatePin(renderFilter.Get(), 0, &format, sizeof format, &error));
    File capture;
    if (render)
        capture = CreatePin(captureFilter.Get(), 0, &format, sizeof format, &error);
    if (!capture) {
        std::fprintf(stderr, "zq5100-ks-client: creating the pins failed: %s\n", PinRefusal(error, options.Rate).c_str());
        return 1;
    }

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
    PinFileClient player(render.Get(), true, frameFrames * BlockBytes, 8);
    PinFileClient recorder(capture.Get(), false, frameFrames * BlockBytes, 8);
    player.SetSource([&](std::span<uint8_t> frame) {
        ULONG used = 0;
        for (; used + BlockBytes <= frame.size() && played < silence + total; used += BlockBytes, ++played) {
            const int32_t sample = played < silence ? 0 : Sine(played - silence, options.Rate);
            std::memcpy(frame.data() + used, &sample, 4);
            std::memcpy(frame.data() + used + 4, &sample, 4);
        }
        return used;
    });
    // The sink runs on the recorder's thread, one frame at a time, and neither
    // waits for this thread nor allocates.
    recorder.SetSink([&](std::span<const uint8_t> data) {
        size_t frames = recordedFrames.load(std::memory_order_relaxed);
        for (size_t at = 0; at + BlockBytes <= data.size() && frames < recorded.size(); at += BlockBytes)
            std::memcpy(&recorded[frames++], data.data() + at, 4);
        recordedFrames.store(frames, std::memory_order_release);
    });
    NTSTATUS status = player.Start();
    if (NT_SUCCESS(status))
        status = recorder.Start();
    if (NT_SUCCESS(status))
        status = SetPinState(render.Get(), KSSTATE_RUN);
    if (NT_SUCCESS(status))
        status = SetPinState(capture.Get(), KSSTATE_RUN);
    if (!NT_SUCCESS(status))
        std::fprintf(stderr, "zq5100-ks-client: running the pins failed: %s\n", PinRefusal(status, options.Rate).c_str());
    else
        std::printf("Playing %u s of a %.0f Hz sine at %u Hz through \"Line 1/2\" and recording it back\n",
                    options.Seconds, kSineHz, static_cast<unsigned>(options.Rate));
    std::thread besideThread;
    if (std::string why; NT_SUCCESS(status) && beside && !Platform::StartThread(besideThread, why, beside)) {
        std::fprintf(stderr, "zq5100-ks-client: note: %s: the notes are sent before the stream is checked\n",
                     why.c_str());
        beside();
    }
    // The device takes a while to start streaming.
    const auto until = Platform::Clock::now() + limit;
    while (NT_SUCCESS(status) && recordedFrames.load(std::memory_order_acquire) < wanted &&
           Platform::Clock::now() <= until)
        Platform::Clock::SleepFor(std::chrono::milliseconds(50));
    if (besideThread.joinable())
        besideThread.join();

    KSPROPERTY request{KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, KSPROPERTY_TYPE_GET};
    uint64_t position[2] = {};
    DWORD returned = 0;
    DeviceIoControl(render.Get(), IOCTL_KS_PROPERTY, &request, sizeof request, position, sizeof position, &returned,
                    nullptr);
    // Closed pins return every request they hold, those of frames the driver
    // was still playing or filling too; then nothing is sent again.
    SetPinState(render.Get(), KSSTATE_STOP);
    SetPinState(capture.Get(), KSSTATE_STOP);
    render.Reset();
    capture.Reset();
    player.Stop();
    recorder.Stop();
    // Pins that never ran recorded nothing to judge: the reason above is the outcome.
    if (!NT_SUCCESS(status))
        return 1;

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

// The MIDI filter with both a plain-MIDI render pin (0) and capture pin (4):
// the one whose capture pin can be made. Both pins are made.
HANDLE OpenMidiFilter(File& render, File& capture)
{
    const KSDATAFORMAT midi{sizeof(KSDATAFORMAT), 0, 0, 0, KSDATAFORMAT_TYPE_MUSIC, KSDATAFORMAT_SUBTYPE_MIDI,
                            KSDATAFORMAT_SPECIFIER_NONE};
    for (const std::string& path : Platform::Win32::ListInterfacePaths(KSCATEGORY_AUDIO)) {
        File filter(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr));
        NTSTATUS error = STATUS_SUCCESS;
        if (!filter)
            continue;
        capture = CreatePin(filter.Get(), 4, &midi, sizeof midi, &error);
        if (!capture)
            continue;
        render = CreatePin(filter.Get(), 0, &midi, sizeof midi, &error);
        if (!render) {
            capture.Reset();
            continue;
        }
        return filter.Release();
    }
    return INVALID_HANDLE_VALUE;
}

// Sends four notes queued at once, each due 10 ms after the one before, and
// checks that the capture pin gives back every one, in order and unchanged.
int RunMidi()
{
    File render;
    File capture;
    File filter(OpenMidiFilter(render, capture));
    if (!filter)
        return Fail("opening the MIDI filter and its pins", STATUS_OBJECT_NAME_NOT_FOUND);
    constexpr int Notes = 4;
    constexpr ULONG SpacingMs = 10;
    std::vector<SentNote> sent(Notes);
    for (int i = 0; i < Notes; ++i)
        sent[size_t(i)].Bytes = {0x90, static_cast<uint8_t>(0x3C + i), 0x64};
    const auto now = [] { return Platform::Clock::now().time_since_epoch(); };
    std::mutex receivedLock;
    std::condition_variable arrived;
    std::vector<ReceivedMessage> received;
    int queued = 0;
    PinFileClient sender(render.Get(), true, 16, Notes);
    PinFileClient receiver(capture.Get(), false, 64, 8);
    sender.SetSource([&](std::span<uint8_t> frame) -> ULONG {
        if (queued == Notes)
            return 0;
        // The time given is from when the driver takes the note: now.
        const ULONG delay = SpacingMs * ULONG(queued);
        SentNote& note = sent[size_t(queued)];
        note.DelayMs = delay;
        note.At = now();
        const KSMUSICFORMAT header{delay, static_cast<ULONG>(note.Bytes.size())};
        std::memcpy(frame.data(), &header, sizeof header);
        std::memcpy(frame.data() + sizeof header, note.Bytes.data(), note.Bytes.size());
        ++queued;
        return static_cast<ULONG>(sizeof header + note.Bytes.size());
    });
    receiver.SetSink([&](std::span<const uint8_t> data) {
        if (data.size() < sizeof(KSMUSICFORMAT))
            return;
        KSMUSICFORMAT header{};
        std::memcpy(&header, data.data(), sizeof header);
        ReceivedMessage message{{}, header.TimeDeltaMs, now()};
        for (size_t i = 0; i < header.ByteCount && sizeof header + i < data.size(); ++i)
            message.Bytes.push_back(data[sizeof header + i]);
        std::lock_guard lock(receivedLock);
        received.push_back(std::move(message));
        arrived.notify_all();
    });
    NTSTATUS status = receiver.Start();
    if (NT_SUCCESS(status))
        status = SetPinState(capture.Get(), KSSTATE_RUN);
    if (NT_SUCCESS(status))
        status = SetPinState(render.Get(), KSSTATE_RUN);
    if (NT_SUCCESS(status))
        status = sender.Start();
    if (!NT_SUCCESS(status))
        std::fprintf(stderr, "zq5100-ks-client: running the MIDI pins failed: %s\n", PinRefusal(status, 0).c_str());
    else
        std::printf("Sending %d notes through the MIDI filter's plain-MIDI pin, %u ms apart\n", Notes,
                    static_cast<unsigned>(SpacingMs));
    {
        std::unique_lock lock(receivedLock);
        Platform::Clock::WaitFor(lock, arrived, std::chrono::seconds(3), [&] { return received.size() >= Notes; });
    }
    SetPinState(render.Get(), KSSTATE_STOP);
    SetPinState(capture.Get(), KSSTATE_STOP);
    render.Reset();
    capture.Reset();
    sender.Stop();
    receiver.Stop();
    std::lock_guard lock(receivedLock);
    const MidiReport report = DescribeMidi(sent, received);
    std::fputs(report.Text.c_str(), stdout);
    // A step that failed stays failed though the notes came back (a pin's own thread may be what
    // the system refused).
    return NT_SUCCESS(status) && report.Exact ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    Platform::FitAllocatorToAddressSpace();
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
    std::optional<InProcessDriver> driver;
    if (Platform::Win32::DriverServiceSelected()) {
        if (const NTSTATUS status = Platform::DriverService::CheckService(); status != STATUS_SUCCESS) {
            std::fprintf(stderr, "zq5100-ks-client: %s\n",
                         Platform::DriverService::DescribeServiceFailure(status).c_str());
            return 1;
        }
        const std::optional<Platform::DriverService::StatisticsReplyMessage> service =
            Platform::DriverService::QueryServiceStatistics();
        std::printf("Through the driver service%s\n",
                    service && !service->LoopsBack ? " (its device does not play back what it plays: start it with "
                                                     "--loopback)"
                                                   : "");
    } else {
        // The threads the driver runs on, before it starts: without one it could not finish its work.
        if (std::string why; !Platform::Kernel::StartSystemThreads(why)) {
            std::fprintf(stderr, "zq5100-ks-client: the driver could not be started: %s\n", why.c_str());
            return 1;
        }
        if (const NTSTATUS status = driver.emplace(true).Start(); !NT_SUCCESS(status))
            return Fail("starting the driver on the simulated ZQ5100", status);
    }
    int midi = 1;
    // The notes go on a thread of their own: a run of them that cannot get
    // the memory it needs fails the notes' verdict alone. What runs on this
    // thread (the recording's room, the comparison at the end) and cannot get
    // it ends the run, said as such.
    int audio = 1;
    try {
        audio = RunLoopback(options, [&] {
            try {
                midi = RunMidi();
            } catch (const std::bad_alloc&) {
                std::fprintf(stderr, "zq5100-ks-client: no memory left to send the notes\n");
                midi = 1;
            }
        });
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "zq5100-ks-client: no memory left to go on%s\n", Platform::AddressSpaceLimitNote().c_str());
        return 1;
    }
    return audio != 0 ? audio : midi;
}
