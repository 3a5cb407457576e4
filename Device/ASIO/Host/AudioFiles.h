// WAV files of the ASIO host, through libsndfile: samples as 32-bit integers
// with the file's bits left-justified, one vector per channel. Integer files
// are read as integers; floating-point files as floating point, 1.0 being full
// scale (read as integers, libsndfile would round them to 0 and 1).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
// Writes 24-bit PCM WAV; false with `error` on failure.
bool WriteAudioFile(const std::string& path, const AudioFile& file, std::string& error);

} // namespace Quavix::Host
