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
//                    [--trace] [--reset-rounds N] [--control-panel] [--help]
// --trace stamps the path from each USB frame to the host's buffer switch
// and prints after the run which hop of that chain made switches late.
// --reset-rounds N instead makes and disposes of the buffers N times, as a
// host that resets does, streaming to the first switch every hundredth round,
// and prints how many rounds it did and how long one took. --control-panel
// asks the driver to show its control panel, as a host's settings button
// does. The command line, the run of sessions and the report are
// HostProgram's.
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Device/ASIO/Common/HalcyraASIO.h"
#include "Device/ASIO/Host/AsioSession.h"
#include "Device/ASIO/Host/AudioFiles.h"
#include "Device/ASIO/Host/HostProgram.h"
#include "Device/ASIO/Host/ResetRounds.h"
#include "Device/ASIO/Host/SimulatedRig.h"
#include "Device/ASIO/Host/SwitchChainReport.h"
#include "Platform/Asio/AsioHost.h"
#include "Platform/Base/AddressSpace.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Clock/LatencyTrace.h"
#include "Platform/Clock/SystemThreads.h"
#include "Platform/Kernel/Pool.h"
#include "Platform/Loader/Loader.h"

namespace {

using namespace Quavix::Host;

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
    std::printf("\nBuffer sizes: %s, preferred %d\n",
                DescribeBufferSizes(d.minimumSize, d.maximumSize, d.granularity).c_str(), d.preferredSize);
    std::printf("Clock sources:");
    for (const std::string& clock : d.clockSources)
        std::printf(" \"%s\"", clock.c_str());
    const double msPerFrame = d.currentRate > 0 ? 1000.0 / d.currentRate : 0;
    std::printf("\nLatencies: input %d frames (%.2f ms), output %d frames (%.2f ms) at %.0f Hz\n", d.inputLatency,
                d.inputLatency * msPerFrame, d.outputLatency, d.outputLatency * msPerFrame, d.currentRate);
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

// Prints a message of the program on the error stream.
void Say(const std::string& text)
{
    std::fprintf(stderr, "zq5100-asio-host: %s\n", text.c_str());
}

// A run refused before it streams: said on the error stream and, with --json,
// as the report on stdout, which then holds the error.
int Refuse(const HostOptions& options, const std::string& text)
{
    Say(text);
    if (options.json) {
        HostRun refused;
        refused.error = text;
        std::fputs(DescribeRun(refused, true).c_str(), stdout);
    }
    return kHostFailed;
}

int Run(const HostOptions& options)
{
    // The files first: a run is not started to find out that its file cannot
    // be read, or that its recording could not be kept.
    std::string error;
    // The recording is begun now, with room for the run's time (its lead of silence, four
    // buffers of a size the driver may still choose, is not counted), and put in place only
    // once it is written.
    RecordingFile recording;
    const uint64_t recordedFrames = static_cast<uint64_t>(std::ceil(options.session.rate * options.session.seconds)) +
                                    4 * static_cast<uint64_t>(std::max(options.session.bufferSize, 0));
    if (!options.record.empty() &&
        !recording.Begin(options.record, RecordingFile::SizeOf(recordedFrames, options.session.inputs.size()), error))
        return Refuse(options, error);
    // What the first session plays of the file is read now, and no more: its start and the
    // memory it holds follow the run's length, not the file's.
    AudioFileReader played;
    SessionOptions session = options.session;
    std::vector<std::string> warnings;
    if (!options.play.empty() &&
        (!played.Open(options.play, error) || !PlayFile(played, options.play, session, warnings, error)))
        return Refuse(options, error);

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
    if (!rig.Start(error))
        return Refuse(options, error);
    Platform::Asio::AsioDriverLibrary library(options.driver);
    if (!library.IsLoaded()) {
        const std::string why = Platform::LastLoadError();
        return Refuse(options,
                      "the driver library " + options.driver + " cannot be loaded" + (why.empty() ? "" : ": " + why));
    }
    IASIO* driver = nullptr;
    if (FAILED(library.CreateDriver(Quavix::CLSID_HalcyraASIO, &driver)) || driver == nullptr) {
        return Refuse(options, "the driver object cannot be made");
    }
    int code = kHostDone;
    if (driver->init(nullptr) != ASIOTrue) {
        char message[Quavix::kErrorMessageSize] = {};
        driver->getErrorMessage(message);
        const std::string gone = rig.DriverGone();
        code = Refuse(options, "the driver did not start: " + (gone.empty() ? std::string(message) : gone));
    } else if (options.resetRounds > 0) {
        ResetRoundsOptions rounds;
        rounds.rounds = options.resetRounds;
        rounds.bufferSize = options.session.bufferSize;
        rounds.inputs = options.session.inputs;
        rounds.outputs = options.session.outputs;
        const ResetRoundsSummary summary = RunResetRounds(*driver, rounds);
        if (options.json) {
            nlohmann::json out{{"rounds", summary.rounds},
                               {"streamedRounds", summary.streamed},
                               {"millisecondsPerRound", summary.millisecondsPerRound}};
            if (!summary.error.empty())
                out["error"] = summary.error;
            std::printf("%s\n", out.dump(2).c_str());
        } else {
            std::printf("Rounds: %u (%u streamed), %.2f ms each\n", summary.rounds, summary.streamed,
                        summary.millisecondsPerRound);
            if (!summary.error.empty())
                Say(summary.error);
        }
        code = summary.error.empty() ? kHostDone : kHostFailed;
    } else if (options.controlPanel) {
        // The driver starts its panel program, or brings the running one to the front, and
        // returns at once: the panel lives on by itself after this program ends.
        char name[32] = {};
        driver->getDriverName(name);
        const ASIOError result = driver->controlPanel();
        if (result == ASE_OK) {
            std::printf("Asked \"%s\" to show its control panel\n", name);
        } else {
            Say("the driver did not show its control panel (error " + std::to_string(result) + ")");
            code = kHostFailed;
        }
    } else if (options.list) {
        DriverDescription description;
        if (DescribeDriver(*driver, description, error)) {
            PrintDescription(description, options.json);
        } else {
            code = Refuse(options, error);
        }
    } else {
        for (const std::string& warning : warnings)
            Say("warning: " + warning);

        HostHooks hooks;
        hooks.fileRate = options.play.empty() ? 0 : played.Rate();
        hooks.fileName = options.play;
        if (!options.play.empty())
            hooks.playback = [&](SessionOptions& next, std::string& why) {
                std::vector<std::string> said; // the first session's warnings were said
                return PlayFile(played, options.play, next, said, why);
            };
        hooks.warn = [](const std::string& text) { Say("warning: " + text); };
        // Progress lines are flushed at once, so that a program reading the
        // output through a pipe or a file follows the run.
        hooks.say = [&](const std::string& text) {
            if (!options.json) {
                std::printf("%s\n", text.c_str());
                std::fflush(stdout);
            }
        };
        hooks.driverGone = [&] { return rig.DriverGone(); };
        hooks.beforeSession = [&](const SessionOptions& next) {
            // About a dozen marks per millisecond at the smallest buffers;
            // a run longer than ten minutes keeps its last ten.
            if (options.trace)
                Platform::LatencyTrace::Enable(static_cast<size_t>(std::min(next.seconds, 600.0) * 16000.0) + 100000);
        };
        hooks.started = [&](const SessionOptions& next) {
            if (!options.json) {
                std::printf("Playing %.1f s to outputs and recording inputs through \"ZQ5100\"\n", next.seconds);
                std::fflush(stdout);
            }
        };
        hooks.whileStreaming = [&](AsioSession& streaming) {
            const bool meter = !options.quiet && !options.json && isatty(STDERR_FILENO);
            while (!streaming.Finished()) {
                Platform::Clock::SleepFor(std::chrono::milliseconds(100));
                if (meter)
                    ShowMeter(streaming.Progress(), streaming.TakePeaks());
            }
            if (meter)
                std::fputs("\n", stderr);
        };
        hooks.afterSession = [&](const SessionSummary& summary) {
            if (!options.trace)
                return;
            const double periodUs = 1e6 * double(summary.bufferSize) / std::max(1.0, summary.rate);
            // Beside a JSON summary the report goes to the error stream.
            std::fputs(DescribeSwitchChain(FollowSwitches(Platform::LatencyTrace::Take()), periodUs / 2).c_str(),
                       options.json ? stderr : stdout);
        };
        const HostRun run = RunSessions(*driver, session, hooks);

        if (!run.error.empty())
            Say(run.error);
        // The driver in this program works on without a block its memory refused, losing what
        // needed it (a packet, a restart of the stream): the losses and a run cut short come
        // from that, and the user is told so.
        if (const uint64_t refused = Platform::Kernel::PoolAllocationsRefused(); refused != 0)
            Say("the program ran out of memory: the driver could not allocate " + std::to_string(refused) +
                (refused == 1 ? " block" : " blocks") + " as it streamed, and lost what needed them");
        if (!options.record.empty() && !run.recording.empty()) {
            AudioFile file{run.recordingRate, run.recording};
            if (!recording.Write(file, error)) {
                Say(error);
                code = kHostFailed;
            }
        }
        std::fputs(DescribeRun(run, options.json, rig.LoopsBack()).c_str(), stdout);
        if (code == kHostDone)
            code = HostExitStatus(run, session, rig.LoopsBack());
    }
    driver->Release();
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    Platform::FitAllocatorToAddressSpace();
    HostOptions options;
    options.driver = QUAVIX_LIBRARY;
    std::string error;
    switch (ParseHostOptions({argv + 1, argv + argc}, options, error)) {
    case HostCommand::Help:
        std::fputs(HostUsage(), stdout);
        return kHostDone;
    case HostCommand::Mistake:
        return Platform::CommandLine::Mistake(HostProgramDescription(), error);
    case HostCommand::Run:
        break;
    }
    // What runs on this thread (the driver's start on the simulated device
    // among it) and cannot get the memory it needs ends the run, said as
    // such, not the program by an exception nobody caught.
    try {
        return Run(options);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "zq5100-asio-host: no memory left to go on%s\n", Platform::AddressSpaceLimitNote().c_str());
        if (options.json)
            std::fputs("{\n  \"error\": \"no memory left to go on\"\n}\n", stdout);
        return kHostFailed;
    }
}
