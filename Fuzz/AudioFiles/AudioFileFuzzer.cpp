// Feeds arbitrary bytes, as a file named by --play or given to the judge, to the host's WAV
// reader (libsndfile opens whatever format the bytes are), then judges the first channel as
// played against the last as recorded, as zq5100-judge does with two files. Checks that the
// channels are as long as each other, that no more frames were read than the file holds (less
// what it is said to be cut short of),
// that the clipped count stays within the samples, and that the memory taken is bounded by
// the bytes given, not by what a header claims (libFuzzer's malloc limit).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "Device/ASIO/Host/AudioFiles.h"
#include "Device/ASIO/Judge/RecordingJudge.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

int file = -1;
std::string path;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A file in memory, named by a path as the reader wants one.
    file = memfd_create("AudioFileFuzzer", MFD_CLOEXEC);
    Check(file >= 0);
    path = "/proc/self/fd/" + std::to_string(file);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Check(ftruncate(file, 0) == 0);
    Check(pwrite(file, data, size, 0) == static_cast<ssize_t>(size));
    Quavix::Host::AudioFile audio;
    std::string error;
    if (!Quavix::Host::ReadAudioFile(path, audio, error)) {
        Check(!error.empty());
        return 0;
    }
    Check(!audio.channels.empty() && audio.rate > 0);
    const size_t frames = audio.channels[0].size();
    for (const auto& channel : audio.channels)
        Check(channel.size() == frames);
    // What was read is what the file holds past any frames it is said to be cut short of.
    Check(audio.framesMissing <= audio.framesInFile && frames <= audio.framesInFile - audio.framesMissing);
    Check(audio.clippedSamples <= frames * audio.channels.size());
    // The judge over a short stretch: its search is what costs, not the reading.
    const size_t judged = std::min<size_t>(frames, 4096);
    const Quavix::Judge::Verdict verdict = Quavix::Judge::JudgeRecording(
        std::span(audio.channels.front()).first(judged), std::span(audio.channels.back()).first(judged),
        Quavix::Judge::JudgeOptions{.searchFrames = 1024, .anchorFrames = 8});
    Check(verdict.matchedFrames <= verdict.comparedFrames || !verdict.found);
    return 0;
}
