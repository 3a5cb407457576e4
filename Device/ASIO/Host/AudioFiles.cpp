#include "Device/ASIO/Host/AudioFiles.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>

#include <sys/stat.h>

#include "Platform/Files/RegularFile.h"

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

// The bytes of one sample of a subtype whose samples all have one size; 0 for the others.
int SampleBytes(int subtype)
{
    switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        return 1;
    case SF_FORMAT_PCM_16:
        return 2;
    case SF_FORMAT_PCM_24:
        return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        return 4;
    case SF_FORMAT_DOUBLE:
        return 8;
    default:
        return 0;
    }
}

// The frames the header's data chunk says the file holds (0 when it has none, or does not say).
// libsndfile counts only the frames that are there, so this is how a file cut short is told.
uint64_t DeclaredFrames(SNDFILE* file, const SF_INFO& info)
{
    const int bytes = SampleBytes(info.format & SF_FORMAT_SUBMASK);
    SF_CHUNK_INFO wanted{};
    std::snprintf(wanted.id, sizeof wanted.id, "data");
    wanted.id_size = 4;
    SF_CHUNK_ITERATOR* chunk = bytes > 0 ? sf_get_chunk_iterator(file, &wanted) : nullptr;
    SF_CHUNK_INFO found{};
    if (chunk == nullptr || sf_get_chunk_size(chunk, &found) != SF_ERR_NO_ERROR)
        return 0;
    // 0 and all ones are what writers that could not go back to the header leave: unknown.
    if (found.datalen == 0 || found.datalen == 0xFFFFFFFFu)
        return 0;
    return found.datalen / (static_cast<uint64_t>(bytes) * static_cast<uint64_t>(info.channels));
}

} // namespace

struct AudioFileReader::Stream {
    FilePointer handle;
    SF_INFO info{};
    bool floating = false;
    // What the header says the file holds: libsndfile's count, or the data chunk's when larger.
    uint64_t headerFrames = 0;
    // Read from since it was opened.
    bool moved = false;
};

AudioFileReader::AudioFileReader() = default;
AudioFileReader::~AudioFileReader() = default;

bool AudioFileReader::Open(const std::string& path, std::string& error)
{
    stream_.reset();
    path_ = path;
    framesRead_ = 0;
    // Opened here and handed to libsndfile: its own open would wait on a FIFO and cuts paths
    // at its own limit, shorter than the file system's.
    std::string kind;
    const int fd = Platform::OpenRegularFile(path, kind);
    if (fd < 0) {
        error = path + ": " + Platform::DescribeOpenFailure(kind, errno);
        return false;
    }
    auto stream = std::make_unique<Stream>();
    stream->handle.reset(sf_open_fd(fd, SFM_READ, &stream->info, SF_TRUE));
    if (!stream->handle) {
        error = path + ": " + sf_strerror(nullptr);
        return false;
    }
    const SF_INFO& info = stream->info;
    if (info.channels <= 0 || info.frames <= 0 || info.samplerate <= 0) {
        error = path + ": the file holds no audio";
        return false;
    }
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    stream->floating = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
    stream->headerFrames = std::max(static_cast<uint64_t>(info.frames), DeclaredFrames(stream->handle.get(), info));
    stream_ = std::move(stream);
    return true;
}

double AudioFileReader::Rate() const { return stream_ ? stream_->info.samplerate : 0; }

bool AudioFileReader::Read(uint64_t wantedFrames, AudioFile& file, std::string& error)
{
    if (!stream_) {
        error = path_ + ": the file is not open";
        return false;
    }
    SNDFILE* handle = stream_->handle.get();
    const SF_INFO& info = stream_->info;
    // Each read begins at the file's start (a file just opened is there already).
    if (stream_->moved && sf_seek(handle, 0, SEEK_SET) != 0) {
        error = path_ + ": " + Said(sf_strerror(handle));
        return false;
    }
    // What the header claims is no measure of what follows (a FLAC file of a few bytes may claim
    // hours): the channels grow by what is really read, a bounded chunk at a time.
    const sf_count_t frames =
        std::min({static_cast<sf_count_t>(std::min<uint64_t>(wantedFrames, INT64_MAX)), info.frames, kMostFrames});
    const size_t channels = static_cast<size_t>(info.channels);
    const sf_count_t chunk = std::max<sf_count_t>(1, kChunkSamples / info.channels);
    std::vector<int32_t> interleaved;
    std::vector<double> samples;
    file.clippedSamples = 0;
    file.channels.assign(channels, {});
    for (std::vector<int32_t>& channel : file.channels)
        channel.reserve(static_cast<size_t>(std::min(frames, chunk)));
    sf_count_t done = 0;
    bool ended = false;
    stream_->moved = true;
    while (done < frames) {
        const sf_count_t wanted = std::min(chunk, frames - done);
        interleaved.resize(static_cast<size_t>(wanted) * channels);
        sf_count_t read = 0;
        if (stream_->floating) {
            samples.resize(interleaved.size());
            read = sf_readf_double(handle, samples.data(), wanted);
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
            read = sf_readf_int(handle, interleaved.data(), wanted);
        }
        if (read <= 0) {
            ended = true;
            break;
        }
        for (size_t c = 0; c < channels; ++c)
            for (sf_count_t f = 0; f < read; ++f)
                file.channels[c].push_back(interleaved[static_cast<size_t>(f) * channels + c]);
        done += read;
        framesRead_ += static_cast<uint64_t>(read);
    }
    if (done == 0) {
        file.channels.clear();
        error = path_ + ": the file holds no audio";
        return false;
    }
    file.rate = info.samplerate;
    file.framesInFile = stream_->headerFrames;
    // Known to be cut: the frames ended before the header's count, or libsndfile found fewer
    // than the data chunk says.
    file.framesMissing = stream_->headerFrames - (ended ? static_cast<uint64_t>(done) : static_cast<uint64_t>(info.frames));
    return true;
}

bool ReadAudioFile(const std::string& path, AudioFile& file, std::string& error)
{
    AudioFileReader reader;
    return reader.Open(path, error) && reader.Read(static_cast<uint64_t>(kMostFrames), file, error);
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
