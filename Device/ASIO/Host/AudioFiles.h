// WAV files of the ASIO host, through libsndfile: samples as 32-bit integers
// with the file's bits left-justified, one vector per channel. Integer files
// are read as integers; floating-point files as floating point, 1.0 being full
// scale (read as integers, libsndfile would round them to 0 and 1). A file is
// read from its start as far as its reader asks (a run, what it plays), never
// more, and only a regular file is read: a FIFO nobody writes, a folder or a
// device is refused by name without being waited on. The program opens the
// file itself, so a path as long as the file system takes is read whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Files/FileReplacement.h"

namespace Quavix::Host {

struct AudioFile {
    double rate = 0;
    std::vector<std::vector<int32_t>> channels;
    // Floating-point samples beyond full scale, clipped to it.
    uint64_t clippedSamples = 0;
    // Frames the file holds as its header says; more than channels hold when
    // not all were read.
    uint64_t framesInFile = 0;
    // Frames the header promises that the file does not hold: it was cut
    // short (0 when it is whole, or cut past what was read and its header
    // cannot tell).
    uint64_t framesMissing = 0;
};

// One file of audio, open from Open on; its frames are read from its start,
// as many as each Read asks.
class AudioFileReader {
public:
    AudioFileReader();
    ~AudioFileReader();
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    // false with `error` naming the path and why: it cannot be opened, it is
    // not a regular file, libsndfile cannot read it, or it holds no audio.
    bool Open(const std::string& path, std::string& error);
    // The first `frames` frames of the file (as many as it holds, when
    // fewer) into `file`; false with `error` when it holds none.
    bool Read(uint64_t frames, AudioFile& file, std::string& error);
    // The file's sample rate, once open.
    double Rate() const;
    // Every frame taken from the file since it was opened, over all reads.
    uint64_t FramesRead() const { return framesRead_; }

private:
    struct Stream;
    std::unique_ptr<Stream> stream_;
    std::string path_;
    uint64_t framesRead_ = 0;
};

// The whole file (up to 30 minutes at 192 kHz: a longer one is cut), as a
// tool that compares files needs it; false with `error` as Open and Read say.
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
