// zq5100-asio-host: an ASIO host program. It loads the ASIO driver library
// through its class factory, on the simulated ZQ5100 in loopback mode, and
// either lists what the driver offers or runs a session: it plays a test
// signal or a WAV file to chosen outputs, records chosen inputs (optionally
// to a WAV file), shows a level meter and the progress while it runs, and
// prints a summary: the round trip it measured against the latency the
// driver reports, whether the samples came back bit-exact, and how many
// buffer switches came, were missed or late, with their wake-up delays.
// When the driver asks for a reset, the host streams again for the rest of
// the time at the rate and buffer size the driver then prefers. With the
// driver service chosen, the device is the service's, shared with other
// programs.
//
//   zq5100-asio-host [--list] [--rate HZ] [--buffer FRAMES] [--seconds S]
//                    [--outputs 0,1] [--inputs 0,1] [--play FILE.wav]
//                    [--record FILE.wav] [--driver LIBRARY] [--json] [--quiet]
//                    [--trace]
// --trace stamps the path from each USB frame to the host's buffer switch
// and prints after the run which hop of that chain made switches late.
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Device/ASIO/Common/HalcyraASIO.h"
#include "Device/ASIO/Host/AsioSession.h"
#include "Device/ASIO/Host/AudioFiles.h"
#include "Device/ASIO/Host/SimulatedRig.h"
#include "Device/ASIO/Host/SwitchChainReport.h"
#include "Platform/Asio/AsioHost.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Clock/LatencyTrace.h"
#include "Platform/Clock/SystemThreads.h"

namespace {

using namespace Quavix::Host;

struct Options {
    bool list = false;
    bool json = false;
    bool quiet = false;
    bool trace = false;
    std::string driver = QUAVIX_LIBRARY;
    std::string play;
    std::string record;
    SessionOptions session;
};

constexpr const char* kUsage =
    "usage: zq5100-asio-host [--list] [--rate HZ] [--buffer FRAMES] [--seconds S] [--outputs 0,1]\n"
    "                        [--inputs 0,1] [--play FILE.wav] [--record FILE.wav] [--driver LIBRARY]\n"
    "                        [--json] [--quiet] [--trace]\n";

std::optional<double> Number(const char* text, double low, double high)
{
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != 0 || !(value >= low && value <= high))
        return std::nullopt;
    return value;
}

bool Channels(const char* text, std::vector<int32_t>& channels)
{
    channels.clear();
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ',')) {
        const std::optional<double> value = Number(item.c_str(), 0, Quavix::kMaxChannels - 1);
        if (!value || *value != std::floor(*value))
            return false;
        channels.push_back(static_cast<int32_t>(*value));
    }
    return !channels.empty();
}

bool Parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--list") {
            options.list = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--trace") {
            options.trace = true;
        } else if (!hasValue) {
            return false;
        } else if (arg == "--rate") {
            const auto value = Number(argv[++i], 8000, 384000);
            if (!value)
                return false;
            options.session.rate = *value;
        } else if (arg == "--buffer") {
            const auto value = Number(argv[++i], 16, 8192);
            if (!value)
                return false;
            options.session.bufferSize = static_cast<int32_t>(*value);
        } else if (arg == "--seconds") {
            const auto value = Number(argv[++i], 0.1, 3600);
            if (!value)
                return false;
            options.session.seconds = *value;
        } else if (arg == "--outputs") {
            if (!Channels(argv[++i], options.session.outputs))
                return false;
        } else if (arg == "--inputs") {
            if (!Channels(argv[++i], options.session.inputs))
                return false;
        } else if (arg == "--play") {
            options.play = argv[++i];
        } else if (arg == "--record") {
            options.record = argv[++i];
        } else if (arg == "--driver") {
            options.driver = argv[++i];
        } else {
            return false;
        }
    }
    return true;
}

void PrintDescription(const DriverDescription& d, bool json)
{
    if (json) {
        nlohmann::json out{{"driver", d.name},
                           {"version", d.version},
                           {"inputs", d.inputNames},
                           {"outputs", d.outputNames},
                           {"rates", d.rates},
                           {"currentRate", d.currentRate},
                           {"bufferSizes",
                            {{"minimum", d.minimumSize},
                             {"maximum", d.maximumSize},
                             {"preferred", d.preferredSize},
                             {"granularity", d.granularity}}},
                           {"clockSources", d.clockSources},
                           {"latencies", {{"input", d.inputLatency}, {"output", d.outputLatency}}}};
        std::printf("%s\n", out.dump(2).c_str());
        return;
    }
    std::printf("Driver \"%s\", version %d\n", d.name.c_str(), d.version);
    std::printf("Inputs (%d):", d.inputs);
    for (size_t i = 0; i < d.inputNames.size(); ++i)
        std::printf(" %zu \"%s\"", i, d.inputNames[i].c_str());
    std::printf("\nOutputs (%d):", d.outputs);
    for (size_t i = 0; i < d.outputNames.size(); ++i)
        std::printf(" %zu \"%s\"", i, d.outputNames[i].c_str());
    std::printf("\nSample rates:");
    for (const double rate : d.rates)
        std::printf(" %.0f%s", rate, rate == d.currentRate ? "*" : "");
    std::printf("\nBuffer sizes: %d to %d frames, preferred %d, granularity %d\n", d.minimumSize, d.maximumSize,
                d.preferredSize, d.granularity);
    std::printf("Clock sources:");
    for (const std::string& clock : d.clockSources)
        std::printf(" \"%s\"", clock.c_str());
    std::printf("\nLatencies: input %d, output %d frames\n", d.inputLatency, d.outputLatency);
}

// One line on the terminal: progress and a bar per input.
void ShowMeter(double progress, const std::vector<double>& peaks)
{
    std::string line = "\r" + std::to_string(static_cast<int>(progress * 100)) + "% ";
    for (const double peak : peaks) {
        const double db = peak > 0 ? 20.0 * std::log10(peak) : -60.0;
        const int bars = std::max(0, std::min(20, static_cast<int>((db + 60.0) / 3.0)));
        line += "[" + std::string(size_t(bars), '#') + std::string(size_t(20 - bars), ' ') + "] ";
    }
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

void PrintSummary(const SessionSummary& s, const std::vector<SessionSummary>& earlier, bool json)
{
    const int32_t reported = s.reportedInputLatency + s.reportedOutputLatency;
    if (json) {
        // The sessions a reset ended, in order; the summary is of the last one.
        nlohmann::json reset = nlohmann::json::array();
        for (const SessionSummary& e : earlier)
            reset.push_back({{"rate", e.rate},
                             {"bufferSize", e.bufferSize},
                             {"switches", e.switches},
                             {"missedSwitches", e.missedSwitches},
                             {"resyncRequests", e.resyncRequests},
                             {"recordedFrames", e.recordedFrames},
                             {"lossToldAt", e.lossToldAt},
                             {"hostMessages", e.hostMessages},
                             {"quietBeforeResetMs", e.quietBeforeResetMs}});
        nlohmann::json out{{"rate", s.rate},
                           {"bufferSize", s.bufferSize},
                           {"switches", s.switches},
                           {"missedSwitches", s.missedSwitches},
                           {"lateSwitches", s.lateSwitches},
                           {"resyncRequests", s.resyncRequests},
                           {"recordedFrames", s.recordedFrames},
                           {"lossToldAt", s.lossToldAt},
                           {"wakeUpDelayUs",
                            {{"median", s.wakeUpDelay.medianUs},
                             {"p90", s.wakeUpDelay.p90Us},
                             {"p99", s.wakeUpDelay.p99Us},
                             {"maximum", s.wakeUpDelay.maximumUs},
                             {"byPeriodFraction", s.wakeUpDelay.byPeriodFraction}}},
                           {"reportedLatency", {{"input", s.reportedInputLatency}, {"output", s.reportedOutputLatency}}},
                           {"measuredRoundTrip", s.measuredRoundTrip},
                           {"comparedFrames", s.comparedFrames},
                           {"mismatchedFrames", s.mismatchedFrames},
                           {"bitExact", s.bitExact},
                           {"inputPeakDb", s.inputPeakDb},
                           {"resetRequested", s.resetRequested},
                           {"quietBeforeResetMs", s.quietBeforeResetMs},
                           {"rateChanges", s.rateChanges},
                           {"hostMessages", s.hostMessages},
                           {"sessionsReset", reset}};
        if (!s.error.empty())
            out["error"] = s.error;
        std::printf("%s\n", out.dump(2).c_str());
        return;
    }
    if (!s.error.empty())
        std::printf("Error: %s\n", s.error.c_str());
    std::printf("Rate %.0f Hz, %d frames per buffer\n", s.rate, s.bufferSize);
    std::printf("Buffer switches: %llu, missed %llu, late %llu; samples lost or moved (resync) %llu times\n",
                static_cast<unsigned long long>(s.switches), static_cast<unsigned long long>(s.missedSwitches),
                static_cast<unsigned long long>(s.lateSwitches), static_cast<unsigned long long>(s.resyncRequests));
    std::printf("Wake-up delay: median %.0f us, 90%% %.0f us, 99%% %.0f us, max %.0f us\n", s.wakeUpDelay.medianUs,
                s.wakeUpDelay.p90Us, s.wakeUpDelay.p99Us, s.wakeUpDelay.maximumUs);
    if (s.measuredRoundTrip >= 0)
        std::printf("Round trip: measured %lld frames, reported %d (input %d + output %d), difference %lld\n",
                    static_cast<long long>(s.measuredRoundTrip), reported, s.reportedInputLatency,
                    s.reportedOutputLatency, static_cast<long long>(s.measuredRoundTrip - reported));
    if (s.measuredRoundTrip >= 0 && reported > s.measuredRoundTrip)
        std::printf("  (the report adds half a USB packet each way for the packets' granularity)\n");
    if (s.measuredRoundTrip < 0)
        std::printf("Round trip: the signal did not come back\n");
    std::printf("Bit-exact: %s (%llu frames compared, %llu differ)\n", s.bitExact ? "yes" : "no",
                static_cast<unsigned long long>(s.comparedFrames), static_cast<unsigned long long>(s.mismatchedFrames));
    std::printf("Input peaks:");
    for (const double db : s.inputPeakDb)
        std::printf(" %.1f dBFS", db);
    std::printf("\n");
    if (s.resetRequested)
        std::printf("The driver asked for a reset; the session ended early\n");
    if (!earlier.empty())
        std::printf("Sessions ended by a reset before this one: %zu\n", earlier.size());
}

// Keeps every page of the program in memory, so that no buffer switch waits
// for a page to come back from disk. Only where no limit on locked memory
// applies: with a limit, memory locked for the future makes later
// allocations fail once the limit is reached.
void LockMemory()
{
    rlimit limit{};
    const bool unlimited = getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY;
    if ((unlimited || geteuid() == 0) && mlockall(MCL_CURRENT | MCL_FUTURE) != 0)
        std::fputs("zq5100-asio-host: note: the program's memory could not be locked\n", stderr);
}

int Run(const Options& options)
{
    // The simulated bus, the kernel driver's completions and its timers run
    // on the system threads, which stand in for the machine's interrupts and
    // DPCs: at ordinary priority a busy machine, or the driver's own
    // real-time buffer-switch thread, holds them off for milliseconds, and
    // the device falls behind and restarts streaming.
    if (!Platform::SystemThreads::Raise())
        std::fputs("zq5100-asio-host: note: real-time scheduling is not allowed here; on a busy machine the "
                   "simulated device may fall behind, and switches come late\n",
                   stderr);
    LockMemory();
    SimulatedRig rig;
    std::string error;
    if (!rig.Start(error)) {
        std::fprintf(stderr, "zq5100-asio-host: %s\n", error.c_str());
        return 1;
    }
    Platform::Asio::AsioDriverLibrary library(options.driver);
    if (!library.IsLoaded()) {
        std::fprintf(stderr, "zq5100-asio-host: the driver library %s cannot be loaded\n", options.driver.c_str());
        return 1;
    }
    IASIO* driver = nullptr;
    if (FAILED(library.CreateDriver(Quavix::CLSID_HalcyraASIO, &driver)) || driver == nullptr) {
        std::fprintf(stderr, "zq5100-asio-host: the driver object cannot be made\n");
        return 1;
    }
    int code = 0;
    if (driver->init(nullptr) != ASIOTrue) {
        char message[Quavix::kErrorMessageSize] = {};
        driver->getErrorMessage(message);
        std::fprintf(stderr, "zq5100-asio-host: the driver did not start: %s\n", message);
        code = 1;
    } else if (options.list) {
        DriverDescription description;
        if (DescribeDriver(*driver, description, error)) {
            PrintDescription(description, options.json);
        } else {
            std::fprintf(stderr, "zq5100-asio-host: %s\n", error.c_str());
            code = 1;
        }
    } else {
        SessionOptions session = options.session;
        if (!options.play.empty()) {
            AudioFile file;
            if (!ReadAudioFile(options.play, file, error)) {
                std::fprintf(stderr, "zq5100-asio-host: %s\n", error.c_str());
                driver->Release();
                return 1;
            }
            if (file.rate != session.rate)
                std::fprintf(stderr, "zq5100-asio-host: %s is at %.0f Hz and plays at %.0f Hz\n",
                             options.play.c_str(), file.rate, session.rate);
            // The file's channels go to the outputs in turn.
            for (size_t i = 0; i < session.outputs.size(); ++i)
                session.playback.push_back(file.channels[i % file.channels.size()]);
        }
        // A reset request ends a session; the host then does what hosts do:
        // it takes the driver's rate and buffer size afresh and streams on for
        // the rest of the time. Resets are bounded, so a driver that keeps
        // asking cannot hold the host forever.
        constexpr int kMostRestarts = 8;
        std::vector<SessionSummary> earlier;
        SessionSummary summary;
        std::vector<std::vector<int32_t>> recording;
        for (double left = session.seconds;;) {
            session.seconds = left;
            AsioSession run(*driver, session);
            // About a dozen marks per millisecond at the smallest buffers;
            // a run longer than ten minutes keeps its last ten.
            if (options.trace)
                Platform::LatencyTrace::Enable(
                    static_cast<size_t>(std::min(session.seconds, 600.0) * 16000.0) + 100000);
            const bool meter = !options.quiet && !options.json && isatty(STDERR_FILENO);
            double progress = 0;
            if (run.Start()) {
                if (!options.json)
                    std::printf("Playing %.1f s to outputs and recording inputs through \"ZQ5100\"\n", session.seconds);
                while (!run.Finished()) {
                    Platform::Clock::SleepFor(std::chrono::milliseconds(100));
                    const double now = run.Progress();
                    if (!run.ResetRequested())
                        progress = now;
                    if (meter)
                        ShowMeter(now, run.TakePeaks());
                }
                if (meter)
                    std::fputs("\n", stderr);
            }
            summary = run.Finish();
            if (options.trace) {
                const double periodUs = 1e6 * double(summary.bufferSize) / std::max(1.0, summary.rate);
                // Beside a JSON summary the report goes to the error stream.
                std::fputs(DescribeSwitchChain(FollowSwitches(Platform::LatencyTrace::Take()), periodUs / 2).c_str(),
                           options.json ? stderr : stdout);
            }
            // The file holds every session's recording in turn, so that what a
            // reset cut off shows in it.
            recording.resize(run.Recording().size());
            for (size_t c = 0; c < recording.size(); ++c)
                recording[c].insert(recording[c].end(), run.Recording()[c].begin(),
                                    run.Recording()[c].begin() + long(std::min<uint64_t>(run.RecordedFrames(), run.Recording()[c].size())));
            // What is left is what the reset cut off (the share recorded
            // before it; Progress says 1 once the reset came).
            left *= 1.0 - progress;
            if (!summary.resetRequested || !summary.error.empty() || int(earlier.size()) >= kMostRestarts ||
                left < 0.1)
                break;
            ASIOSampleRate rate = 0;
            if (driver->getSampleRate(&rate) == ASE_OK && rate > 0)
                session.rate = rate;
            session.bufferSize = 0;
            if (!options.json)
                std::printf("The driver asked for a reset; streaming again at %.0f Hz for %.1f s\n", session.rate,
                            left);
            earlier.push_back(summary);
        }
        if (!options.record.empty() && summary.error.empty()) {
            AudioFile file{session.rate, recording};
            if (!WriteAudioFile(options.record, file, error)) {
                std::fprintf(stderr, "zq5100-asio-host: %s\n", error.c_str());
                code = 1;
            }
        }
        PrintSummary(summary, earlier, options.json);
        if (!summary.error.empty() || summary.switches == 0)
            code = 1;
    }
    driver->Release();
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!Parse(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    return Run(options);
}
