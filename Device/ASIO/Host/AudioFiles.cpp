#include "Device/ASIO/Host/AudioFiles.h"

#include <sndfile.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

#include <sys/stat.h>

namespace Quavix::Host {

namespace {
struct CloseFile {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using FilePointer = std::unique_ptr<SNDFILE, CloseFile>;
// More would not fit a session's memory; a longer file is cut.
constexpr sf_count_t kMostFrames = sf_count_t(192000) * 60 * 30;
// Samples read at once.
constexpr sf_count_t kChunkSamples = sf_count_t(1) << 18;
// libsndfile's text as part of a sentence: without its closing full stop.
std::string Said(const char* text)
{
    std::string said = text != nullptr ? text : "";
    while (!said.empty() && (said.back() == '.' || said.back() == ' '))
        said.pop_back();
    return said;
}

} // namespace

bool ReadAudioFile(const std::string& path, AudioFile& file, std::string& error)
{
    SF_INFO info{};
    FilePointer handle(sf_open(path.c_str(), SFM_READ, &info));
    if (!handle) {
        error = path + ": " + sf_strerror(nullptr);
        return false;
    }
    if (info.channels <= 0 || info.frames <= 0 || info.samplerate <= 0) {
        error = path + ": the file holds no audio";
        return false;
    }
    // What the header claims is no measure of what follows (a FLAC file of a few bytes may claim
    // hours): the channels grow by what is really read, a bounded chunk at a time.
    const sf_count_t frames = std::min(info.frames, kMostFrames);
    const size_t channels = static_cast<size_t>(info.channels);
    const sf_count_t chunk = std::max<sf_count_t>(1, kChunkSamples / info.channels);
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    const bool floating = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
    std::vector<int32_t> interleaved;
    std::vector<double> samples;
    file.clippedSamples = 0;
    file.channels.assign(channels, {});
    for (sf_count_t done = 0; done < frames;) {
        const sf_count_t wanted = std::min(chunk, frames - done);
        interleaved.resize(static_cast<size_t>(wanted) * channels);
        sf_count_t read = 0;
        if (floating) {
            samples.resize(interleaved.size());
            read = sf_readf_double(handle.get(), samples.data(), wanted);
            for (size_t i = 0; i < static_cast<size_t>(std::max<sf_count_t>(read, 0)) * channels; ++i) {
                const double scaled = std::nearbyint(samples[i] * 2147483648.0);
                // NaN counts as beyond full scale and plays as silence.
                const bool inside = scaled >= -2147483648.0 && scaled <= 2147483647.0;
                file.clippedSamples += inside ? 0 : 1;
                interleaved[i] = inside ? static_cast<int32_t>(scaled)
                                 : scaled > 0 ? INT32_MAX
                                 : scaled < 0 ? INT32_MIN
                                              : 0;
            }
        } else {
            read = sf_readf_int(handle.get(), interleaved.data(), wanted);
        }
        if (read <= 0)
            break;
        for (size_t c = 0; c < channels; ++c)
            for (sf_count_t f = 0; f < read; ++f)
                file.channels[c].push_back(interleaved[static_cast<size_t>(f) * channels + c]);
        done += read;
    }
    if (file.channels[0].empty()) {
        error = path + ": the file holds no audio";
        return false;
    }
    file.rate = info.samplerate;
    file.framesInFile = static_cast<uint64_t>(info.frames);
    return true;
}

uint64_t RecordingFile::SizeOf(uint64_t frames, size_t channels)
{
    // Three bytes a sample, and room for the longest header libsndfile writes.
    return frames * channels * 3 + 4096;
}

bool RecordingFile::Begin(const std::string& path, uint64_t bytes, std::string& error)
{
    path_ = path;
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        error = "the recording cannot be written to " + path + ": it is a folder";
        return false;
    }
    std::string why;
    // A folder that does not exist is a mistake in the path, not one to make.
    if (!replacement_.Begin(path, false, why) || !replacement_.Reserve(bytes, why)) {
        error = "the recording cannot be written to " + path + ": " + why;
        return false;
    }
    return true;
}

bool RecordingFile::Write(const AudioFile& file, std::string& error)
{
    const std::string kept = "; the file there is left as it was";
    if (file.channels.empty()) {
        error = "the recording was not written to " + path_ + ": nothing was recorded" + kept;
        return false;
    }
    SF_INFO info{};
    info.samplerate = static_cast<int>(file.rate);
    info.channels = static_cast<int>(file.channels.size());
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    FilePointer handle(sf_open_fd(replacement_.Descriptor(), SFM_WRITE, &info, SF_FALSE));
    if (!handle) {
        error = "the recording was not written to " + path_ + ": " + Said(sf_strerror(nullptr)) + kept;
        return false;
    }
    const size_t frames = file.channels[0].size();
    std::vector<int32_t> interleaved(frames * file.channels.size());
    for (size_t f = 0; f < frames; ++f)
        for (size_t c = 0; c < file.channels.size(); ++c)
            interleaved[f * file.channels.size() + c] = f < file.channels[c].size() ? file.channels[c][f] : 0;
    if (sf_writef_int(handle.get(), interleaved.data(), sf_count_t(frames)) != sf_count_t(frames)) {
        error = "the recording was not written to " + path_ + ": " + Said(sf_strerror(handle.get())) + kept;
        return false;
    }
    // Closing writes the header's lengths: a failure there leaves a file that lies about them.
    if (const int closed = sf_close(handle.release()); closed != SF_ERR_NO_ERROR) {
        error = "the recording was not written to " + path_ + ": " + Said(sf_error_number(closed)) + kept;
        return false;
    }
    std::string why;
    if (!replacement_.Commit(why)) {
        error = "the recording was not written to " + path_ + ": " + why + kept;
        return false;
    }
    return true;
}

} // namespace Quavix::Host
