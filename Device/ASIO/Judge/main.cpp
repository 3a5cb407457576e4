// zq5100-judge: compares a recorded WAV file with the WAV file that was
// played, without any counter of the program that recorded it, and prints
// the frames lost, repeated and foreign, and each place the recording parts
// from the signal.
//
//   zq5100-judge PLAYED.wav RECORDED.wav [--played-channel N] [--channel N] [--json]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "Device/ASIO/Host/AudioFiles.h"
#include "Device/ASIO/Judge/RecordingJudge.h"

int main(int argc, char** argv)
{
    std::string paths[2];
    int given = 0;
    size_t playedChannel = 0, channel = 0;
    bool json = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0)
            json = true;
        else if (std::strcmp(argv[i], "--channel") == 0 && i + 1 < argc)
            channel = std::strtoul(argv[++i], nullptr, 10);
        else if (std::strcmp(argv[i], "--played-channel") == 0 && i + 1 < argc)
            playedChannel = std::strtoul(argv[++i], nullptr, 10);
        else if (argv[i][0] != '-' && given < 2)
            paths[given++] = argv[i];
        else
            given = 3;
    }
    if (given != 2) {
        std::fputs("usage: zq5100-judge PLAYED.wav RECORDED.wav [--played-channel N] [--channel N] [--json]\n", stderr);
        return 2;
    }
    Quavix::Host::AudioFile played, recorded;
    std::string error;
    if (!Quavix::Host::ReadAudioFile(paths[0], played, error) || !Quavix::Host::ReadAudioFile(paths[1], recorded, error)) {
        std::fprintf(stderr, "zq5100-judge: %s\n", error.c_str());
        return 1;
    }
    if (playedChannel >= played.channels.size() || channel >= recorded.channels.size()) {
        std::fputs("zq5100-judge: no such channel\n", stderr);
        return 1;
    }
    const Quavix::Judge::Verdict v =
        Quavix::Judge::JudgeRecording(played.channels[playedChannel], recorded.channels[channel]);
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
        std::printf("Offset %lld frames at the start, %lld at the end\n", static_cast<long long>(v.offset),
                    static_cast<long long>(v.finalOffset));
        std::printf("Frames compared %llu, matched %llu; lost %llu, repeated %llu, foreign %llu, in %zu places\n",
                    static_cast<unsigned long long>(v.comparedFrames), static_cast<unsigned long long>(v.matchedFrames),
                    static_cast<unsigned long long>(v.lostFrames), static_cast<unsigned long long>(v.repeatedFrames),
                    static_cast<unsigned long long>(v.foreignFrames), v.events.size());
        for (size_t i = 0; i < v.events.size() && i < 20; ++i)
            std::printf("  at recorded frame %llu: %llu foreign, jump %lld\n",
                        static_cast<unsigned long long>(v.events[i].recordedFrame),
                        static_cast<unsigned long long>(v.events[i].foreignFrames),
                        static_cast<long long>(v.events[i].jump));
    }
    return v.found ? 0 : 1;
}
