/*
 * Turns a command line into settings, runs the ASIO driver through one or more streaming sessions,
 * and turns the outcome into a report, a verdict and an exit status. ParseHostOptions fills a
 * HostOptions; its session part goes to RunSessions, after PlayFile has loaded samples into it
 * when a file is played. RunSessions gathers the summaries, the joined recording and the time left
 * over in a HostRun, and calls the caller's hooks along the way. DescribeRun, RunVerdict and
 * HostExitStatus then only read that HostRun. The report and the exit status share
 * RunCameBackExact and LostOrAltered, so a change to either helper moves both.
 */
#include "Device/ASIO/Host/HostProgram.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "Device/ASIO/Common/HalcyraASIO.h"
#include "Device/ASIO/Judge/RecordingJudge.h"
#include "Platform/CommandLine/ProgramOptions.h"
#include "Platform/Format/CNumberText.h"
#include "Platform/Format/Format.h"

namespace Quavix::Host {

namespace {

// A number for people: at most two decimals, none that are zero.
std::string Seconds(double value)
{
    // The format always writes a point and two digits, which is what stops the loop below from
    // eating zeros of the whole part: 100 becomes "100.00", then "100.", then "100", while 2.5
    // becomes "2.50" and then "2.5".
    std::string text = Platform::Format("%.2f", value);
    while (text.back() == '0')
        text.pop_back();
    // Whole values have only the point left by now.
    if (text.back() == '.')
        text.pop_back();
    return text;
}

// Reads the entire text as one number between low and high, both included; `whole` also refuses
// fractions. Anything else gives nullopt, so callers need just one check before they word their
// own error.
std::optional<double> Number(const std::string& text, double low, double high, bool whole)
{
    const char* end = nullptr;
    const double value = Platform::ReadCDouble(text.c_str(), &end);
    // The end pointer must reach the end of the text, so "48000x" is refused instead of being read
    // as 48000. The range is written as a negated "inside" test because a NaN fails both
    // comparisons and is refused too; "value < low || value > high" would let it through.
    if (text.empty() || end != text.c_str() + text.size() || !(value >= low && value <= high))
        return std::nullopt;
    if (whole && value != std::floor(value))
        return std::nullopt;
    return value;
}

// Splits the text at commas and replaces the contents of `channels`. Order and duplicates are
// kept. On false the list may hold the items read before the bad one, so it must not be used then.
bool Channels(const std::string& text, std::vector<int32_t>& channels)
{
    channels.clear();
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ',')) {
        // An empty item, as in "0,,1", is refused here because Number takes no empty text. A comma
        // at the very end yields no further item, so "0,1," reads as 0 and 1.
        const std::optional<double> value = Number(item, 0, Quavix::kMaxChannels - 1, true);
        if (!value)
            return false;
        channels.push_back(static_cast<int32_t>(*value));
    }
    // An empty text never enters the loop and is refused here.
    return !channels.empty();
}

} // namespace

namespace {

// ParseHostOptions compares against these names by hand. An option added here needs its own branch
// there, or its value ends up as the driver library in the final else.
constexpr Platform::CommandLine::Option kHostOptions[] = {
    {"--list", nullptr, "describe the driver (channels, rates, buffer sizes, clocks, latencies), then stop"},
    {"--control-panel", nullptr, "ask the driver to show its control panel (it starts the panel program, or\n"
                                 "brings the running one to the front), then stop"},
    {"--rate", "HZ", "the sample rate, a whole number of Hz (default 48000)"},
    {"--buffer", "FRAMES", "frames per buffer half, a whole number the driver takes (default: the\n"
                           "driver's preferred size; --list shows the sizes it takes)"},
    {"--seconds", "S", "how long to stream, 0.1 to 3600 (default 2)"},
    {"--outputs", "LIST", "the outputs to play to, channel numbers from 0 with commas (default 0,1)"},
    {"--inputs", "LIST", "the inputs to record (default 0,1); in loopback input n hears output n"},
    {"--play", "FILE.wav", "play the file instead of the test signal; its channels go to the outputs\n"
                           "in turn, at the stream's rate"},
    {"--record", "FILE.wav", "write what the inputs recorded over the whole run (24-bit WAV)"},
    {"--driver", "LIBRARY", "the ASIO driver library to load (default: the libQuavix.so built with it)"},
    {"--json", nullptr, "the report as JSON on stdout"},
    {"--quiet", nullptr, "no level meter"},
    {"--trace", nullptr, "follow each buffer switch back to its USB frame and say which hop made\n"
                         "switches late"},
    {"--reset-rounds", "N", "instead of a run, make and dispose of the buffers N times as a host that\n"
                            "resets does (streaming to the first switch every hundredth round), then\n"
                            "say how many rounds were done and how long one took"},
};

} // namespace

const Platform::CommandLine::ProgramDescription& HostProgramDescription()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const Platform::CommandLine::ProgramDescription program{
        "zq5100-asio-host", "",
        "Plays a test signal, or a WAV file, through the ASIO driver on the simulated ZQ5100 in loopback,\n"
        "records what comes back and reports the round trip against the latency the driver reports,\n"
        "whether the samples came back bit-exact at the device's resolution (24 bits), and the timing\n"
        "of the buffer switches. When the driver asks for a reset, the host streams on at the rate\n"
        "and buffer size the driver then prefers.",
        kHostOptions,
        "With ZQ5100_DRIVER_TRANSPORT=service the device is the driver service's, shared with other programs.\n"
        "exit status: 0 the run streamed all its time (and, in loopback, the signal came back bit-exact),\n"
        "             1 the driver, the device or a file failed, or the run was cut short, 2 usage error,\n"
        "             3 in loopback (this program's device, or a driver service started with --loopback;\n"
        "             another service's device makes its own input) the signal did not come back, or\n"
        "             came back altered"};
    return program;
}

const char* HostUsage()
{
    // Static because the caller gets a bare pointer into this string; a local one would be
    // destroyed on return and leave the pointer dangling.
    static const std::string text = Platform::CommandLine::HelpText(HostProgramDescription());
    return text.c_str();
}

// Syntax is left to ReadCommandLine; this function converts the values and checks their ranges.
// Options are written as they are met, so after a Mistake `options` may be partly changed, and if
// a name occurs twice in the parsed list the later value wins.
HostCommand ParseHostOptions(const std::vector<std::string>& arguments, HostOptions& options, std::string& error)
{
    const Platform::CommandLine::ParsedCommandLine line =
        Platform::CommandLine::ReadCommandLine(HostProgramDescription(), arguments);
    // Help and Mistake return before any field of `options` is touched.
    switch (line.outcome) {
    case Platform::CommandLine::ParsedCommandLine::Outcome::Help:
        return HostCommand::Help;
    case Platform::CommandLine::ParsedCommandLine::Outcome::Mistake:
        error = line.mistake;
        return HostCommand::Mistake;
    case Platform::CommandLine::ParsedCommandLine::Outcome::Run:
        break;
    }
    for (const Platform::CommandLine::ParsedOption& option : line.options) {
        const std::string& arg = option.name;
        const std::string& value = option.value;
        if (arg == "--list") {
            options.list = true;
        } else if (arg == "--control-panel") {
            options.controlPanel = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--trace") {
            options.trace = true;
        } else if (arg == "--rate") {
            // The bounds keep out values typed in kHz: 44.1 lies below 8000 and is refused.
            const auto rate = Number(value, 8000, 384000, true);
            if (!rate) {
                error = "--rate takes a whole number of Hz from 8000 to 384000, not " + value;
                return HostCommand::Mistake;
            }
            options.session.rate = *rate;
        } else if (arg == "--buffer") {
            // Zero cannot be given here. RunSessions uses a buffer size of 0 itself, after a
            // reset, to leave the size to the driver.
            const auto frames = Number(value, 16, 8192, true);
            if (!frames) {
                error = "--buffer takes a whole number of frames from 16 to 8192, not " + value;
                return HostCommand::Mistake;
            }
            options.session.bufferSize = static_cast<int32_t>(*frames);
        } else if (arg == "--seconds") {
            // Fractions are allowed. The lower bound equals the 0.1 s below which RunSessions
            // starts no further session and CutShort sees nothing missing; a smaller request could
            // never count as cut short.
            const auto seconds = Number(value, 0.1, 3600, false);
            if (!seconds) {
                error = "--seconds takes a number from 0.1 to 3600, not " + value;
                return HostCommand::Mistake;
            }
            options.session.seconds = *seconds;
        } else if (arg == "--outputs" || arg == "--inputs") {
            // The conditional yields a reference to one of the two lists, not a copy. Channels
            // clears it first, so the given list replaces the default instead of adding to it.
            if (!Channels(value, arg == "--outputs" ? options.session.outputs : options.session.inputs)) {
                error = arg + " takes channel numbers from 0 to " + std::to_string(Quavix::kMaxChannels - 1) +
                        " with commas, not " + value;
                return HostCommand::Mistake;
            }
        } else if (arg == "--play") {
            options.play = value;
        } else if (arg == "--record") {
            options.record = value;
        } else if (arg == "--reset-rounds") {
            const auto rounds = Number(value, 1, 1000000, true);
            if (!rounds) {
                error = "--reset-rounds takes a whole number from 1 to 1000000, not " + value;
                return HostCommand::Mistake;
            }
            // The range check has already limited the value to 1000000, so the conversion cannot
            // overflow.
            options.resetRounds = static_cast<uint32_t>(*rounds);
        } else {
            // Takes every name not matched above, which with the present table means --driver.
            options.driver = value;
        }
    }
    return HostCommand::Run;
}

// Reads just the frames needed, adds the warnings, then deals the file's channels out to the
// outputs. session.rate, seconds and outputs must be set beforehand, because they decide how much
// is read and who plays it. If the read fails, session.playback is left as it was.
bool PlayFile(AudioFileReader& file, const std::string& name, SessionOptions& session,
              std::vector<std::string>& warnings, std::string& error)
{
    // The frames the session plays (AsioSession's count); what lies past them is never read.
    const uint64_t played = static_cast<uint64_t>(session.rate * session.seconds);
    AudioFile read;
    // At 48000 Hz for 2 s this asks for 96000 frames, however long the file is.
    if (!file.Read(played, read, error))
        return false;
    // The frames really present, as opposed to what the header promises. With 480000 frames
    // announced at 48000 Hz and 96000 of them missing, 384000 are held, and the warning below
    // speaks of 10 s and 8 s.
    const uint64_t held = read.framesInFile - read.framesMissing;
    if (read.framesMissing > 0)
        warnings.push_back(name + " is cut short: its header says it lasts " +
                           Seconds(double(read.framesInFile) / read.rate) + " s, it holds " +
                           Seconds(double(held) / read.rate) + " s; silence plays after that");
    // Compared in frames, not seconds, since the file is played frame for frame at the stream's
    // rate. A file of 96000 frames at 48000 Hz lasts 2 s, yet in a 2 s session at 96000 Hz it
    // falls short of the 192000 frames played, so no warning is due.
    if (held > played)
        warnings.push_back(name + " lasts " + Seconds(double(held) / read.rate) + " s; only its first " +
                           Seconds(session.seconds) + " s play (--seconds)");
    if (read.clippedSamples > 0)
        warnings.push_back(name + ": " + std::to_string(read.clippedSamples) +
                           " samples lie beyond full scale and play clipped");
    // Each output its channel; a channel's samples are moved to the last output that plays it.
    const size_t channels = read.channels.size();
    // Samples from an earlier session must go, or the new ones would be added behind them and the
    // index would no longer match the output.
    session.playback.clear();
    for (size_t i = 0; i < session.outputs.size(); ++i) {
        // Channels repeat when there are more outputs than channels and the surplus goes unused
        // when there are fewer. The remainder relies on a successful Read giving at least one
        // channel.
        std::vector<int32_t>& channel = read.channels[i % channels];
        // With 2 channels and 5 outputs the channels go out as 0, 1, 0, 1, 0. Outputs 0 to 2 get
        // copies, and outputs 3 and 4, the last users of channels 1 and 0, take the samples
        // themselves. Moving any earlier would leave an empty channel for a later output.
        session.playback.push_back(i + channels >= session.outputs.size() ? std::move(channel) : channel);
    }
    return true;
}

// Streams until the time asked for is used up, restarting after each reset request for the time
// that remains. `session` is taken by value because its rate, buffer size, seconds and playback
// change between rounds. For a session that begins, the hooks come in the order beforeSession,
// started, whileStreaming, afterSession; one that cannot start skips the middle two.
HostRun RunSessions(IASIO& driver, SessionOptions session, const HostHooks& hooks)
{
    // Resets are bounded, so a driver that keeps asking cannot hold the host forever.
    constexpr size_t kMostRestarts = 8;
    // Hooks are optional, and calling an empty std::function throws, so each is tested before use.
    const auto say = [&](const std::string& text) {
        if (hooks.say)
            hooks.say(text);
    };
    const auto warn = [&](const std::string& text) {
        if (hooks.warn)
            hooks.warn(text);
    };
    const auto gone = [&] { return hooks.driverGone ? hooks.driverGone() : std::string(); };
    HostRun run;
    run.askedSeconds = session.seconds;
    // Rates already warned about, so that several restarts at one rate give a single warning about
    // the file.
    std::vector<double> warnedRates;
    // Shrinks only after a session has streamed. A break before that leaves it untouched, and the
    // unstreamed time then shows up as secondsLeft.
    double left = session.seconds;
    for (;;) {
        // Set before the playback hook runs, since the hook prepares samples for the remaining
        // time and the current rate.
        session.seconds = left;
        // Skipped in the first round, which plays the samples the caller supplied. When the hook
        // fails it has put its reason in run.error.
        if (!run.sessions.empty() && hooks.playback && !hooks.playback(session, run.error))
            break;
        if (hooks.beforeSession)
            hooks.beforeSession(session);
        // The session takes the samples it plays: with the hook, a later
        // session reads its own, and none are kept here meanwhile.
        std::vector<std::vector<int32_t>> samples = std::move(session.playback);
        // A moved-from vector has no guaranteed contents. Clearing it makes sure the copy of
        // `session` on the next line carries no samples.
        session.playback.clear();
        SessionOptions options = session;
        if (hooks.playback) {
            options.playback = std::move(samples);
        } else {
            // Without the hook the samples are needed again after a reset, so the streaming
            // session gets a copy and the originals go back into `session`.
            options.playback = samples;
            session.playback = std::move(samples);
        }
        AsioSession streaming(driver, std::move(options));
        const bool began = streaming.Start();
        if (began) {
            // A fileRate of 0 stands for the test signal and is never warned about. A file at
            // 44100 Hz streamed at 48000 Hz is reported as playing faster and higher.
            if (hooks.fileRate > 0 && hooks.fileRate != session.rate &&
                std::find(warnedRates.begin(), warnedRates.end(), session.rate) == warnedRates.end()) {
                warnedRates.push_back(session.rate);
                warn(hooks.fileName + " is at " + Platform::Format("%.0f", hooks.fileRate) + " Hz and plays at " +
                     Platform::Format("%.0f", session.rate) + " Hz, " +
                     (hooks.fileRate < session.rate ? "faster and higher" : "slower and lower") + " than it is");
            }
            if (hooks.started)
                hooks.started(session);
            if (hooks.whileStreaming)
                hooks.whileStreaming(streaming);
        }
        // Called even when Start failed, because the summary carries the error text that is used
        // below.
        const SessionSummary summary = streaming.Finish();
        if (hooks.afterSession)
            hooks.afterSession(summary);
        // The failed session is not added to run.sessions. If it was the first, the list stays
        // empty, which RunVerdict, DescribeRun and HostExitStatus treat as a run that never
        // streamed.
        if (!began) {
            // A driver whose service went away cannot start: that is the reason to give.
            const std::string why = gone();
            run.error = why.empty() ? summary.error : why;
            break;
        }

        // What the session recorded joins the recording of the run.
        const auto& recording = streaming.Recording();
        const uint64_t capacity = recording.empty() ? 0 : recording[0].size();
        // The frame count is capped at the buffer's size so that the insert below cannot run past
        // its end. With no inputs recorded both values are 0.
        const uint64_t frames = std::min(streaming.RecordedFrames(), capacity);
        // The first session fixes the number of inputs and the nominal rate. Later sessions are
        // appended without conversion, even at another rate.
        if (run.recording.empty()) {
            run.recording.resize(recording.size());
            run.recordingRate = session.rate;
        }
        for (size_t i = 0; i < recording.size() && i < run.recording.size(); ++i)
            run.recording[i].insert(run.recording[i].end(), recording[i].begin(),
                                    recording[i].begin() + static_cast<std::ptrdiff_t>(frames));
        run.sessions.push_back(summary);

        // What is left is what the reset cut off.
        left *= 1.0 - (capacity > 0 ? double(frames) / double(capacity) : 1.0);
        // Time is scaled by the share recorded: with 2 s left and 24000 of 96000 frames recorded,
        // 1.5 s remain. With no inputs there is nothing to measure by and the session counts as
        // complete. The size test allows the first session and eight restarts; stopping there
        // leaves `left` at 0.1 or more, so the run counts as cut short.
        if (!summary.resetRequested || run.sessions.size() > kMostRestarts || left < 0.1)
            break;
        // Asked before restarting, so that the run ends with the real reason instead of a failed
        // start.
        if (const std::string why = gone(); !why.empty()) {
            run.error = why;
            break;
        }
        ASIOSampleRate rate = 0;
        // The new rate is adopted only if the driver answers with a positive one; otherwise the
        // next session keeps the old rate.
        if (driver.getSampleRate(&rate) == ASE_OK && rate > 0 && rate != session.rate) {
            warn("the driver now runs at " + Platform::Format("%.0f", rate) + " Hz instead of " +
                 Platform::Format("%.0f", session.rate) + " Hz; a recording keeps " +
                 Platform::Format("%.0f", run.recordingRate) + " Hz");
            session.rate = rate;
        }
        // Zero leaves the size to the driver, so a size chosen with --buffer holds for the first
        // session only.
        session.bufferSize = 0;
        say("The driver asked for a reset; streaming again at " + Platform::Format("%.0f", session.rate) +
            " Hz for " + Seconds(left) + " s");
    }
    run.secondsLeft = left;
    return run;
}

// Builds the text from the inside out: the dropouts and damage first, then what did not come back,
// and lastly, in front of it all, that the run stopped early. "OK" is replaced by the first
// finding, and later findings are joined with "; ".
std::string RunVerdict(const HostRun& run, bool loopback)
{
    if (run.sessions.empty())
        return "failed: " + run.error;
    uint64_t dropouts = run.sessions.size() - 1; // each reset
    // The frames lost: in loopback what the judge found missing in each
    // session's recording (a loss a resync told included); otherwise only
    // the missed halves can be counted, and the verdict says so.
    uint64_t judgedLost = 0;
    uint64_t inMissedHalves = 0;
    // A single session without a judgement turns this off for the whole run, because a sum of lost
    // frames that leaves out a session would be too low.
    bool judged = loopback;
    for (const SessionSummary& s : run.sessions) {
        dropouts += s.missedSwitches + s.resyncRequests;
        // Two missed switches at 256 frames per buffer count as 512 frames. The lower limit of 0
        // keeps a negative size from turning into a huge unsigned number.
        inMissedHalves += s.missedSwitches * uint64_t(std::max(0, s.bufferSize));
        judgedLost += s.judgedLostFrames;
        judged = judged && s.judged;
    }
    const SessionSummary& last = run.sessions.back();
    std::string verdict = Quavix::Judge::PlainVerdict(
        dropouts, judged ? judgedLost : 0, loopback && !last.comparedPairs.empty() ? last.mismatchedFrames : 0);
    if (!judged && inMissedHalves > 0)
        verdict += ", " + std::to_string(inMissedHalves) + (inMissedHalves == 1 ? " frame" : " frames") +
                   " in missed halves";
    // The unmeasured case is tested before the negative round trip, so that when both hold the
    // more precise reason is given.
    std::string missing;
    if (loopback && last.comparedPairs.empty() && !last.uncomparedInputs.empty())
        missing = "no input recorded hears an output played";
    else if (loopback && !last.comparedPairs.empty() && last.roundTripUnmeasured)
        missing = "the round trip could not be measured";
    else if (loopback && !last.comparedPairs.empty() && last.measuredRoundTrip < 0)
        missing = "the signal did not come back";
    if (!missing.empty())
        verdict = verdict == "OK" ? missing : verdict + "; " + missing;
    // A run that stopped before its time is not OK, whatever streamed.
    if (run.CutShort() || !run.error.empty()) {
        // With 2 s asked for and 1.5 s left this reads "cut short: streamed 0.5 of 2 s". Plain
        // "stopped" is for an error with less than 0.1 s outstanding.
        std::string stopped = run.CutShort() ? "cut short: streamed " + Seconds(run.askedSeconds - run.secondsLeft) +
                                                   " of " + Seconds(run.askedSeconds) + " s"
                                             : std::string("stopped");
        if (!run.error.empty())
            stopped += " (" + run.error + ")";
        verdict = verdict == "OK" ? stopped : stopped + "; " + verdict;
    }
    return verdict;
}

namespace {

// Whether a session, in loopback, lost or altered any frame it played: frames the recording judge
// found missing (where it could not find the signal, the halves missed and the losses the driver
// told), frames that came back other than played, or a start too damaged to measure the round
// trip. A reset between sessions loses nothing of either: each session's recording is judged whole.
bool LostOrAltered(const SessionSummary& s)
{
    // The judge's count outranks the driver's. A judged session with three missed switches but no
    // lost frame passes here, although RunVerdict still lists three dropouts, so a run can exit
    // with kHostDone and yet have a verdict other than "OK".
    const bool lost = s.judged ? s.judgedLostFrames > 0 : s.missedSwitches + s.resyncRequests > 0;
    return lost || s.mismatchedFrames > 0 || s.roundTripUnmeasured;
}

// Whether, in loopback, every session of the run gave back what it played as played, and the
// last one brought the signal back and compared it. A run that stopped before its time (cut
// short, or ended by an error) did not come back whole: what it never streamed never came back.
bool RunCameBackExact(const HostRun& run)
{
    // Also protects the call to back() below, which needs at least one session.
    if (run.sessions.empty() || run.CutShort() || !run.error.empty())
        return false;
    const SessionSummary& last = run.sessions.back();
    // The last session has to prove that the signal returned; earlier ones are held only to
    // LostOrAltered.
    return !last.comparedPairs.empty() && last.measuredRoundTrip >= 0 && last.bitExact &&
           std::none_of(run.sessions.begin(), run.sessions.end(), LostOrAltered);
}

} // namespace

// Both formats describe the last session in detail and the earlier ones briefly.
std::string DescribeRun(const HostRun& run, bool json, bool loopback)
{
    // In text form a run without sessions gives an empty string; the JSON form carries the error.
    if (run.sessions.empty()) {
        if (json)
            return nlohmann::json{{"error", run.error}}.dump(2) + "\n";
        return {};
    }
    const SessionSummary& s = run.sessions.back();
    const std::vector<SessionSummary> earlier(run.sessions.begin(), run.sessions.end() - 1);
    // Input and output latency together, in frames, are what the measured round trip is held
    // against.
    const int32_t reported = s.reportedInputLatency + s.reportedOutputLatency;
    // 480 frames at 48000 Hz give 10 ms. A rate of 0 gives 0 rather than a division by zero.
    const auto ms = [&](int64_t frames) { return s.rate > 0 ? 1000.0 * double(frames) / s.rate : 0.0; };
    nlohmann::json pairs = nlohmann::json::array();
    std::string compared;
    for (const auto& [input, output] : s.comparedPairs) {
        // The library turns a braced list into an object only when every element is a pair
        // starting with a string; otherwise it would become an array.
        pairs.push_back({{"input", input}, {"output", output}});
        compared += Platform::Format("%sinput %d with output %d", compared.empty() ? "" : ", ", input, output);
    }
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
                             {"comparedFrames", e.comparedFrames},
                             {"mismatchedFrames", e.mismatchedFrames},
                             {"lostFrames", e.judgedLostFrames},
                             {"exact", !LostOrAltered(e)},
                             {"lossToldAt", e.lossToldAt},
                             {"hostMessages", e.hostMessages},
                             {"quietBeforeResetMs", e.quietBeforeResetMs}});
        // "bitExact" speaks of the last session alone, while "runBitExact" covers the whole run
        // and is false whenever the device does not loop back.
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
                           {"roundTripUnmeasured", s.roundTripUnmeasured},
                           {"comparedPairs", pairs},
                           {"uncomparedInputs", s.uncomparedInputs},
                           {"comparedFrames", s.comparedFrames},
                           {"mismatchedFrames", s.mismatchedFrames},
                           {"bitExact", s.bitExact},
                           {"lostFrames", s.judgedLostFrames},
                           {"runBitExact", loopback && RunCameBackExact(run)},
                           {"cutShort", run.CutShort()},
                           {"comparedBits", s.comparedBits},
                           {"playedBitsBelowDevice", s.playedFinerThanDevice},
                           {"inputPeakDb", s.inputPeakDb},
                           {"resetRequested", s.resetRequested},
                           {"quietBeforeResetMs", s.quietBeforeResetMs},
                           {"rateChanges", s.rateChanges},
                           {"hostMessages", s.hostMessages},
                           {"sessionsReset", reset},
                           {"verdict", RunVerdict(run, loopback)}};
        // The key exists only when there is an error, so readers should test for its presence.
        if (!run.error.empty())
            out["error"] = run.error;
        return out.dump(2) + "\n";
    }
    std::string text;
    text += Platform::Format("Rate %.0f Hz, %d frames per buffer\n", s.rate, s.bufferSize);
    // The casts match %llu on platforms where uint64_t is not unsigned long long.
    text += Platform::Format("Buffer switches: %llu, missed %llu, late %llu; samples lost or moved (resync) %llu times\n",
                             static_cast<unsigned long long>(s.switches),
                             static_cast<unsigned long long>(s.missedSwitches),
                             static_cast<unsigned long long>(s.lateSwitches),
                             static_cast<unsigned long long>(s.resyncRequests));
    text += Platform::Format("Wake-up delay: median %.0f us, 90%% %.0f us, 99%% %.0f us, max %.0f us\n",
                             s.wakeUpDelay.medianUs, s.wakeUpDelay.p90Us, s.wakeUpDelay.p99Us,
                             s.wakeUpDelay.maximumUs);
    if (!s.comparedPairs.empty())
        text += "Compared: " + compared + "\n";
    if (!s.uncomparedInputs.empty()) {
        std::string inputs;
        for (const int32_t input : s.uncomparedInputs)
            inputs += Platform::Format("%s%d", inputs.empty() ? "" : ", ", input);
        text += "Not compared: input " + inputs + " (no output played loops back to it)\n";
    }
    if (s.measuredRoundTrip >= 0) {
        // The difference is measured minus reported: 600 measured against 624 reported at 48000 Hz
        // prints -24 frames (-0.50 ms), and the note below then explains the surplus.
        text += Platform::Format("Round trip: measured %lld frames (%.2f ms), reported %d frames (%.2f ms: input %d + "
                                 "output %d), difference %lld frames (%.2f ms)\n",
                                 static_cast<long long>(s.measuredRoundTrip), ms(s.measuredRoundTrip), reported,
                                 ms(reported), s.reportedInputLatency, s.reportedOutputLatency,
                                 static_cast<long long>(s.measuredRoundTrip - reported),
                                 ms(s.measuredRoundTrip - reported));
        if (reported > s.measuredRoundTrip)
            text += "  (the report adds half of the largest USB packet each way for the packets' granularity: a\n"
                    "  packet carries the frames of a millisecond, and 2 more at most as the clocks drift apart)\n";
        text += Platform::Format("Bit-exact at the device's %d bits: %s (%llu frames compared, %llu differ)\n",
                                 s.comparedBits, s.bitExact ? "yes" : "no",
                                 static_cast<unsigned long long>(s.comparedFrames),
                                 static_cast<unsigned long long>(s.mismatchedFrames));
        if (s.playedFinerThanDevice)
            text += Platform::Format("  (what was played has bits below the device's %d, which it does not carry: "
                                     "they are not compared)\n",
                                     s.comparedBits);
    } else if (s.comparedPairs.empty()) {
        text += "Round trip: no input recorded hears an output played, so nothing was compared\n";
    } else if (s.roundTripUnmeasured) {
        text += "Round trip: could not be measured: what came back first is not the start of the signal played "
                "(the run was damaged there), so nothing was compared\n";
    } else {
        text += "Round trip: the signal did not come back, so nothing was compared\n";
    }
    text += "Input peaks:";
    for (const double db : s.inputPeakDb)
        text += Platform::Format(" %.1f dBFS", db);
    text += "\n";
    // This can hold for the last session too, when RunSessions did not stream again: the restarts
    // were used up, under 0.1 s was left, the driver was gone or the next session could not begin.
    if (s.resetRequested)
        text += "The driver asked for a reset; the session ended early\n";
    if (!earlier.empty()) {
        // count_if returns a signed count, hence the cast before it is printed with %zu.
        const auto damaged = std::count_if(earlier.begin(), earlier.end(), LostOrAltered);
        text += Platform::Format("Sessions ended by a reset before this one: %zu", earlier.size());
        if (loopback && damaged > 0)
            text += Platform::Format(", %zu of them lost or altered frames", static_cast<size_t>(damaged));
        text += "\n";
    }
    text += "Verdict: " + RunVerdict(run, loopback) + "\n";
    return text;
}

int HostExitStatus(const HostRun& run, const SessionOptions& session, bool loopback)
{
    // Tested first, so a run that was cut short and also damaged its signal returns kHostFailed,
    // not kHostNotExact. The test for empty sessions has to precede back().
    if (!run.error.empty() || run.CutShort() || run.sessions.empty() || run.sessions.back().switches == 0)
        return kHostFailed;
    // Outputs played and inputs recorded of which none hears the other is
    // nothing come back either; a session a reset ended counts as much as the last.
    if (loopback && !session.outputs.empty() && !session.inputs.empty() && !RunCameBackExact(run))
        return kHostNotExact;
    // Also reached without loopback, or with no outputs or no inputs chosen, where no comparison
    // is demanded.
    return kHostDone;
}

} // namespace Quavix::Host
