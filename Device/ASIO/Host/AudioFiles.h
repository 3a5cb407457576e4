// WAV files of the ASIO host, through libsndfile: samples as 32-bit integers
// with the file's bits left-justified, one vector per channel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Quavix::Host {

struct AudioFile {
    double rate = 0;
    std::vector<std::vector<int32_t>> channels;
};

// false with `error` when the file cannot be read or holds no audio.
bool ReadAudioFile(const std::string& path, AudioFile& file, std::string& error);
// Writes 24-bit PCM WAV; false with `error` on failure.
bool WriteAudioFile(const std::string& path, const AudioFile& file, std::string& error);

} // namespace Quavix::Host
