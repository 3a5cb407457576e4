// A file that several programs share and each replaces whole (the registry file, a settings
// file): it is replaced atomically (a temporary file beside it, flushed, renamed over it), read
// whole up to a bound, and updated under a lock that every writer takes, so that a writer
// re-reads what the file holds now, applies its own changes to that and replaces it, and the
// changes of the other programs survive.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Platform {

// What a file holds: its bytes, or that it does not exist.
struct SharedFileContent {
    bool missing = false;
    std::string text;
};

// Reads the whole file into `content`. A missing file sets `missing` and is no error. Anything
// but a regular file (a folder, a FIFO, a device) is refused without blocking, and so is a file
// larger than `maxSize`; the error says why ("the file is larger than 64 MiB").
std::optional<std::string> ReadSharedFile(const std::string& path, size_t maxSize, SharedFileContent& content);

// Given what the file holds now, makes the text that replaces it; false with `error` set
// leaves the file as it is.
using SharedFileMerge =
    std::function<bool(const SharedFileContent& current, std::string& replacement, std::string& error)>;

// Under the file's lock: reads it (bounded by `maxSize`; a file that cannot be read is left as
// it is and the error returned), lets `merge` make the new text and replaces the file with it.
// Temporary files of writers that died while writing are removed first. False with `error`
// set when nothing was written.
bool UpdateSharedFile(const std::string& path, size_t maxSize, const SharedFileMerge& merge, std::string& error);

// Under the file's lock, replaces it with `content` whatever it holds now.
bool ReplaceSharedFile(const std::string& path, std::string_view content, std::string& error);

// The file that `path` names after following symbolic links (at most 40), so that a file kept
// behind a link is replaced where it lives and the link stays. `path` itself when it is no
// link; a dangling link gives its target.
std::string ResolveFileTarget(const std::string& path);

// Replaces the file at `path` (followed through symbolic links) with `content` so that a
// reader sees the old or the new file, never a part: a temporary file beside it is written,
// flushed to disk and renamed over it. The replaced file keeps its permission bits (and its
// owner, when allowed); a new file gets them from the umask. Creates the folder when needed.
// Refuses to replace anything but a regular file. Returns false with `error` set, leaving no
// temporary file. Takes no lock: UpdateSharedFile and ReplaceSharedFile do.
bool WriteFileAtomically(const std::string& path, std::string_view content, std::string& error);

// Removes the temporary files that writers of `path` left behind when they were killed while
// writing: those whose writer process no longer exists. Temporary files are named
// "<file>.tmp-<process id>-<suffix>".
void RemoveStaleTemporaryFiles(const std::string& path);

} // namespace Platform
