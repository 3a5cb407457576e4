// Replacing a file whole, the one way every file the programs write is written: a temporary
// file beside it is written, flushed and renamed over it, so that a reader, a crash or a full
// disk sees the old file or the new one, never a part. The file is reached along a path that
// nobody but this user and the superuser can change (OwnedPaths.h): nothing is ever written
// through a folder or link another user could change, and a file the user keeps behind a link
// of their own is replaced where it lives, the link staying.
#pragma once

#include <string>
#include <string_view>

namespace Platform {

// Replaces the file at `path` with `content`. The replaced file keeps its permission bits, its
// access control list (and its owner, when allowed); a new file gets them from the umask and the
// folder. Missing folders are made.
// Refuses anything but a regular file, and every path another user could change. False with
// `error` set (what failed, naming the file, folder or link to blame), the old file left as it
// was and no temporary file left.
// Takes no lock: SharedFile.h's UpdateSharedFile and ReplaceSharedFile do.
bool WriteFileAtomically(const std::string& path, std::string_view content, std::string& error);

// Removes the temporary files that writers of `path` left behind when they were killed while
// writing: those whose writer process no longer exists. Temporary files are named
// "<file>.tmp-<process id>-<suffix>", the file's name cut short where the whole would be longer
// than a name may be.
void RemoveStaleTemporaryFiles(const std::string& path);

} // namespace Platform
