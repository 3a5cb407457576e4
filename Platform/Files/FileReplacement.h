// Replacing a file whole, the one way every file the programs write is written: a temporary
// file beside it is written, flushed and renamed over it, so that a reader, a crash or a full
// disk sees the old file or the new one, never a part. The file is reached along a path that
// nobody but this user and the superuser can change (OwnedPaths.h): nothing is ever written
// through a folder or link another user could change, and a file the user keeps behind a link
// of their own is replaced where it lives, the link staying.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Files/OwnedPaths.h"

namespace Platform {

// Replaces the file at `path` with `content`. The replaced file keeps its permission bits, its
// access control list (one that said no more than the mode stays so: a folder's default list does
// not widen it), its extended attributes of the user's namespace (and its owner, when allowed); a
// new file gets them from the umask and the folder. Missing folders are made.
// While a FileSetReplacement is begun on the calling thread (FileSetReplacement.h), the file is
// written and flushed beside its place and goes in place with the set's other files at its
// commit.
// Refuses anything but a regular file, a file that may not be written (as cp does: this user may
// not write it, or its mode lets nobody), and every path another user could change. False with
// `error` set (what failed, naming the file, folder or link to blame), the old file left as it
// was and no temporary file left.
// Takes no lock: SharedFile.h's UpdateSharedFile and ReplaceSharedFile do.
bool WriteFileAtomically(const std::string& path, std::string_view content, std::string& error);

// A replacement whose content is written a piece at a time (a recording): Begin makes the
// temporary file, the caller writes it through Descriptor, Commit renames it over the file.
// Destroyed without a Commit that succeeded, it removes the temporary file and the file stays
// as it was. WriteFileAtomically is Begin, one write and Commit.
class FileReplacement {
public:
    FileReplacement() = default;
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Reaches `path` as WriteFileAtomically does (making missing folders when asked), removes
    // what killed writers of it left there (RemoveStaleTemporaryFiles) and creates the
    // temporary file; false with `error` set.
    bool Begin(const std::string& path, bool makeFolders, std::string& error);
    // The temporary file, open for writing, once begun.
    int Descriptor() const { return fd_; }
    const std::string& TemporaryPath() const { return temporaryPath_; }
    // Takes `bytes` of disk for the temporary file now, without making it longer, so that a full
    // disk or the file size limit is found before the content is made rather than after; what
    // is not written is given back by Commit. A file system that cannot take space ahead passes.
    bool Reserve(uint64_t bytes, std::string& error);
    // Flushes and closes the temporary file (what was reserved and not written given back),
    // which then waits beside the file for Commit; false with `error` set.
    bool Stage(std::string& error);
    // Stages the temporary file when not yet staged and renames it over the file; false with
    // `error` set, the file left as it was.
    bool Commit(std::string& error);
    // Once staged: leaves the temporary file beside the file when destroyed without a commit,
    // for a record that names it to put it in place later (FileSetReplacement.h).
    void KeepStaged() { kept_ = staged_; }

    // Once begun: the folder that holds the file (links followed), and the names of the file
    // and of its temporary file there.
    const OwnedFolder& Folder() const { return file_->folder; }
    const std::string& Name() const { return file_->name; }
    const std::string& Path() const { return file_->path; }
    const std::string& TemporaryName() const { return temporary_; }

private:
    std::optional<OwnedFile> file_;
    std::string temporary_;     // its name in the folder
    std::string temporaryPath_; // and its path
    int fd_ = -1;
    uint64_t reserved_ = 0;
    bool staged_ = false;
    bool committed_ = false;
    bool kept_ = false;
};

// Removes the temporary files that writers of `path` left behind when they were killed while
// writing. Temporary files are named "<file>.tmp-<process id>-<8 hex digits>", the file's name
// cut short where the whole would be longer than a name may be; one is removed only when it is
// a regular file of this user (never a link, nor another user's file), no process of that id
// runs (a reused id keeps it), and no writer holds it (a writer holds a lock on its temporary
// file while it writes, which a writer this process cannot see, in another process namespace,
// does too).
void RemoveStaleTemporaryFiles(const std::string& path);

// Whether `name` is the name of a temporary file that a writer of the file `file` makes beside it
// (see above), and of which process: its id, else 0.
long TemporaryFileWriter(const std::string& file, const std::string& name);

} // namespace Platform
