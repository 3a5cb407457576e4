// Opening a file a user names for reading as a careful tool does: the open never waits (a FIFO
// nobody writes, a device slow to answer), and only a regular file is kept, whatever the name
// holds; a path as long as the file system takes is opened whole (no library's shorter limit).
#pragma once

#include <string>
#include <sys/stat.h>

namespace Platform {

// What an entry of this mode is, for a sentence: "a regular file", "a folder", "a FIFO", "a
// character device", "a block device", "a socket", "a symbolic link".
const char* FileKind(mode_t mode);

// A descriptor of the regular file at `path`, open for reading (close-on-exec, reads that
// block), its status in `status`. -1 when the open failed (errno says why, `kind` is empty) or
// the path names something else (errno 0, `kind` says what, as FileKind).
int OpenRegularFile(const std::string& path, std::string& kind, struct stat* status = nullptr);

// The sentence for a failure of OpenRegularFile: the open's error ("No such file or directory")
// or "a FIFO, not a regular file".
std::string DescribeOpenFailure(const std::string& kind, int error);

} // namespace Platform
