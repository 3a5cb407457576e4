// WAV files of the ASIO host, through libsndfile: samples as 32-bit integers
// with the file's bits left-justified, one vector per channel. Integer files
// are read as integers; floating-point files as floating point, 1.0 being full
// scale (read as integers, libsndfile would round them to 0 and 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Files/FileReplacement.h"

namespace Quavix::Host {

struct AudioFile {
    double rate = 0;
    std::vector<std::vector<int32_t>> channels;
    // Floating-point samples beyond full scale, clipped to it.
    uint64_t clippedSamples = 0;
    // Frames the file holds; more than channels hold when it was too long to read whole.
    uint64_t framesInFile = 0;
};

// false with `error` when the file cannot be read or holds no audio.
bool ReadAudioFile(const std::string& path, AudioFile& file, std::string& error);

// The WAV file (24-bit PCM) a recording goes to, replaced whole as every file is
// (Platform/Files/FileReplacement.h): begun before the run, when room for the whole recording
// is taken, so that a path that cannot be written, a full disk or the file size limit is found
// before anything streams; written and put in place after the run. Whatever fails, and when no
// Write comes, a file that was at the path stays as it was.
class RecordingFile {
public:
    // The bytes a recording of `frames` frames of `channels` channels takes at most.
    static uint64_t SizeOf(uint64_t frames, size_t channels);
    // false with `error` naming the path and why.
    bool Begin(const std::string& path, uint64_t bytes, std::string& error);
    // false with `error` naming the path and why.
    bool Write(const AudioFile& file, std::string& error);

private:
    std::string path_;
    Platform::FileReplacement replacement_;
};

} // namespace Quavix::Host
