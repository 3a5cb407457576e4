// The ASIO host program as a user meets it: its command line, the run of
// sessions (a reset request ends one, and the host streams again at the rate
// and buffer size the driver then prefers), the recording of the whole run,
// the report and the exit status. main.cpp adds the simulated device, the
// driver library, the meter and the files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Device/ASIO/Host/AsioSession.h"
#include "Device/ASIO/Host/AudioFiles.h"
#include "Platform/CommandLine/ProgramOptions.h"

namespace Quavix::Host {

struct HostOptions {
    bool list = false;
    bool controlPanel = false; // the driver's controlPanel call instead of a run
    bool json = false;
    bool quiet = false;
    bool trace = false;
    uint32_t resetRounds = 0; // make and dispose of the buffers this many times instead of a run
    std::string driver;
    std::string play;
    std::string record;
    SessionOptions session;
};

enum class HostCommand { Run, Help, Mistake };

// Reads the command line (without the program name) into `options`; a
// Mistake comes with `error` saying what is wrong.
HostCommand ParseHostOptions(const std::vector<std::string>& arguments, HostOptions& options, std::string& error);
// The program's options as its help and its mistakes show them.
const Platform::CommandLine::ProgramDescription& HostProgramDescription();
const char* HostUsage();

// Exit statuses.
constexpr int kHostDone = 0;
constexpr int kHostFailed = 1;   // the driver, the device or a file failed; or no buffer switch came
constexpr int kHostUsage = 2;
constexpr int kHostNotExact = 3; // in loopback, what was played did not come back, or came back altered

// What a session plays of a file: its first frames, as many as the session
// plays at its rate for its time and never more, read from the file now; its
// channels go to the outputs in turn. false with `error` when the file gives
// none. Warnings (for the error stream) when the file runs longer than the
// session, when its samples were clipped, and when it was cut short.
bool PlayFile(AudioFileReader& file, const std::string& name, SessionOptions& session,
              std::vector<std::string>& warnings, std::string& error);

struct HostRun {
    // The sessions that streamed, in order: those a reset ended, then the
    // last, whose summary is the run's.
    std::vector<SessionSummary> sessions;
    // Every recorded input over the whole run, session after session.
    std::vector<std::vector<int32_t>> recording;
    double recordingRate = 0; // the first session's
    // Why the run did not start, or stopped before its time.
    std::string error;
    // The time asked for, and what of it the sessions did not stream (0 for
    // a run that streamed it all).
    double askedSeconds = 0;
    double secondsLeft = 0;
    bool CutShort() const { return secondsLeft >= 0.1; }
};

struct HostHooks {
    // Returns once the session has finished (or was asked to reset); the
    // program waits on the clock and shows a meter, tests drive the driver.
    std::function<void(AsioSession&)> whileStreaming;
    // Before each session, and after each one has been evaluated.
    std::function<void(const SessionOptions&)> beforeSession;
    std::function<void(const SessionOptions&)> started;
    std::function<void(const SessionSummary&)> afterSession;
    // Told of a restart after a reset, of a change of rate, and of a file
    // that plays at another rate than its own.
    std::function<void(const std::string&)> say;
    std::function<void(const std::string&)> warn;
    // Asked when a session cannot start or a reset came: why the driver is
    // gone, when that is known (the driver service stopped); empty otherwise.
    std::function<std::string()> driverGone;
    // The rate of the file played, 0 for the test signal, and its name.
    double fileRate = 0;
    std::string fileName;
    // What a session after a reset plays (session.playback, for its rate and
    // time); false with why ends the run. The first session plays the samples
    // given; without this hook every later one plays them again.
    std::function<bool(SessionOptions&, std::string&)> playback;
};

HostRun RunSessions(IASIO& driver, SessionOptions session, const HostHooks& hooks);

// The report of a run: the summary of its last session, text or JSON, and
// the run's verdict at its end. A run that never streamed reports its error
// alone. `loopback`: what was played comes back on the inputs, so what came
// back counts in the verdict.
std::string DescribeRun(const HostRun& run, bool json, bool loopback = true);

// The run's verdict in plain words: "OK", or the dropouts (missed halves,
// samples lost or moved as the driver told, resets) with the frames lost in
// them (in loopback as the recording judge counts them from the samples,
// else the frames of the missed halves, said as such), and in loopback what
// did not come back as played. A run cut short says so first, never "OK".
std::string RunVerdict(const HostRun& run, bool loopback);

// kHostFailed for an error, a run cut short or one without switches;
// kHostNotExact when the device loops back what is played (the simulated
// ZQ5100 of this program, or a driver service's started with --loopback),
// outputs and inputs were both chosen, and no input hears an output played
// (input n hears output n), or the signal did not come back in the last
// session, or any session of the run (one a reset ended too) lost frames or
// gave them back altered; else kHostDone. The JSON's "runBitExact" says the
// same of the run (false for a run that stopped before its time, which
// "cutShort" tells), beside the last session's "bitExact" and each earlier
// session's "exact".
int HostExitStatus(const HostRun& run, const SessionOptions& session, bool loopback);

} // namespace Quavix::Host
