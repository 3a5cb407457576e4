// zq5100-judge: compares a recorded WAV file with the WAV file that was
// played, without any counter of the program that recorded it, and prints
// the frames lost, repeated and foreign, and each place the recording parts
// from the signal.
//
//   zq5100-judge PLAYED.wav RECORDED.wav [--played-channel N] [--channel N] [--json]
#include <cstdio>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Device/ASIO/Host/AudioFiles.h"
#include "Device/ASIO/Judge/RecordingJudge.h"
#include "Platform/CommandLine/ProgramOptions.h"

namespace {

// main matches these names again as strings. Its loop treats a numeric option other than --channel
// as the played channel, so a new numeric option needs a branch of its own there. A null value
// name marks an option that takes no value.
constexpr Platform::CommandLine::Option kOptions[] = {
    {"--played-channel", "N", "the channel of PLAYED.wav to look for, from 0 (default 0)"},
    {"--channel", "N", "the channel of RECORDED.wav to judge, from 0 (default 0)"},
    {"--json", nullptr, "the verdict as JSON, with every place the recording parts from the signal"},
};

Platform::CommandLine::ProgramDescription Description()
{
    Platform::CommandLine::ProgramDescription program{
        "zq5100-judge", "PLAYED.wav RECORDED.wav",
        "Compares a recording with the file that was played, by the samples alone: finds the signal in the\n"
        "recording (cross-correlation), then compares them exactly at 24 bits, and prints the frames lost,\n"
        "repeated and foreign, and each place where the recording parts from the signal.",
        kOptions, "exit status: 0 the signal was found, 1 it was not or a file could not be read, 2 usage error"};
    // main reads operands[0] and operands[1] without checking how many there are, so it relies on
    // both bounds being exactly two.
    program.minOperands = 2;
    program.maxOperands = 2;
    return program;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace Platform::CommandLine;
    const ProgramDescription program = Description();
    const ParsedCommandLine line = ReadCommandLine(program, argc, argv);
    // This has to come before the operands are touched. When it yields a value, the run ends here
    // with that value as its exit status.
    if (const std::optional<int> answered = Answer(program, line))
        return *answered;
    const std::string paths[2] = {line.operands[0], line.operands[1]};
    size_t playedChannel = 0, channel = 0;
    bool json = false;
    std::string mistake;
    // A repeated option overwrites the earlier one: "--channel 1 --channel 2" judges channel 2.
    // The range 0 to 1023 only limits the number itself; whether the file has such a channel is
    // tested once both files are read.
    for (const ParsedOption& option : line.options) {
        if (option.name == "--json")
            json = true;
        else if (const auto number = WholeNumber(option, 0, 1023, mistake))
            (option.name == "--channel" ? channel : playedChannel) = static_cast<size_t>(*number);
        // Tested after each option, so the first bad value ends the run before a later one can
        // replace its message.
        if (!mistake.empty())
            return Mistake(program, mistake);
    }
    Quavix::Host::AudioFile played, recorded;
    std::string error;
    // The second file is not read when the first fails, so error describes the file that stopped
    // the run.
    if (!Quavix::Host::ReadAudioFile(paths[0], played, error) || !Quavix::Host::ReadAudioFile(paths[1], recorded, error)) {
        std::fprintf(stderr, "zq5100-judge: %s\n", error.c_str());
        return 1;
    }
    // A file cut short is judged for what it holds, and said to be cut.
    for (const auto& [path, file] : {std::pair{paths[0], &played}, std::pair{paths[1], &recorded}})
        if (file->framesMissing > 0)
            std::fprintf(stderr, "zq5100-judge: note: %s is cut short: its header says %llu frames, it holds %llu\n",
                         path.c_str(), static_cast<unsigned long long>(file->framesInFile),
                         static_cast<unsigned long long>(file->framesInFile - file->framesMissing));
    // Channels count from 0, so a stereo file has 0 and 1. This test must stay ahead of the
    // indexing in the call below.
    if (playedChannel >= played.channels.size() || channel >= recorded.channels.size()) {
        std::fputs("zq5100-judge: no such channel\n", stderr);
        return 1;
    }
    // The played signal goes first: swapping the two would turn lost frames into repeated ones.
    // The default options apply, so the offset is looked for up to 96000 frames in and 32 equal
    // frames rejoin the signal.
    const Quavix::Judge::Verdict v =
        Quavix::Judge::JudgeRecording(played.channels[playedChannel], recorded.channels[channel]);
    // JSON is printed even when the signal was not found. The counts are then 0 and the event list
    // is empty, so a reader must look at "found" first.
    if (json) {
        nlohmann::json events = nlohmann::json::array();
        for (const auto& e : v.events)
            events.push_back({{"recordedFrame", e.recordedFrame}, {"foreignFrames", e.foreignFrames}, {"jump", e.jump}});
        nlohmann::json out{{"found", v.found},
                           {"offset", v.offset},
                           {"finalOffset", v.finalOffset},
                           {"comparedFrames", v.comparedFrames},
                           {"matchedFrames", v.matchedFrames},
                           {"lostFrames", v.lostFrames},
                           {"repeatedFrames", v.repeatedFrames},
                           {"foreignFrames", v.foreignFrames},
                           {"discontinuities", v.events.size()},
                           {"events", events}};
        std::printf("%s\n", out.dump(2).c_str());
    } else if (!v.found) {
        std::printf("The played signal is not in the recording\n");
    } else {
        // The two offsets differ by the net effect of the jumps and insertions. With a delay of
        // 137 frames and 64 frames skipped later, this prints 137 at the start and 73 at the end.
        std::printf("Offset %lld frames at the start, %lld at the end\n", static_cast<long long>(v.offset),
                    static_cast<long long>(v.finalOffset));
        // Compared is matched plus foreign; lost and repeated frames are not part of it. A stretch
        // of 256 frames replaced by silence counts as 256 lost and 256 foreign in one place, and
        // leaves the offset as it was.
        std::printf("Frames compared %llu, matched %llu; lost %llu, repeated %llu, foreign %llu, in %zu places\n",
                    static_cast<unsigned long long>(v.comparedFrames), static_cast<unsigned long long>(v.matchedFrames),
                    static_cast<unsigned long long>(v.lostFrames), static_cast<unsigned long long>(v.repeatedFrames),
                    static_cast<unsigned long long>(v.foreignFrames), v.events.size());
        // The text stops after 20 places, while the line above gives their full number and the
        // JSON lists each one.
        for (size_t i = 0; i < v.events.size() && i < 20; ++i)
            std::printf("  at recorded frame %llu: %llu foreign, jump %lld\n",
                        static_cast<unsigned long long>(v.events[i].recordedFrame),
                        static_cast<unsigned long long>(v.events[i].foreignFrames),
                        static_cast<long long>(v.events[i].jump));
    }
    // The status tells only whether the signal was found. A recording with dropouts still exits
    // with 0, so a script has to read the counts.
    return v.found ? 0 : 1;
}
