// A file that several programs share and each replaces whole (the registry file, a settings
// file): it is replaced atomically (FileReplacement.h: a temporary file beside it, flushed,
// renamed over it, never through what another user could change), read
// whole up to a bound, and updated under a lock that every writer takes, so that a writer
// re-reads what the file holds now, applies its own changes to that and replaces it, and the
// changes of the other programs survive.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Files/FileReplacement.h"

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
// it is and the error returned), lets `merge` make the new text and replaces the file with it
// (WriteFileAtomically, which removes what writers killed while writing left). False with
// `error` set when nothing was written; a file another user could change is neither locked
// nor read.
bool UpdateSharedFile(const std::string& path, size_t maxSize, const SharedFileMerge& merge, std::string& error);

// Under the file's lock, replaces it with `content` whatever it holds now.
bool ReplaceSharedFile(const std::string& path, std::string_view content, std::string& error);

} // namespace Platform
