// Replacing a set of files below one folder as one, as a package manager installs: every file is
// first written and flushed beside its place (FileReplacement.h), then a record naming each
// temporary file and its file is put in the folder, then each goes in place by a plain rename
// and the record is removed. Only the files written change; a killed replacement, or one whose
// rename failed once a file was in place, leaves every file whole, old or new, and the next one
// of the folder finishes what its record names. One replacement of a folder runs at a time,
// known by a lock on the folder itself and by a mark in it that every view of the folder shows.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "Platform/Files/FolderMark.h"

namespace Platform {

class FileReplacement;

class FileSetReplacement {
public:
    // The record's name in the folder.
    static constexpr const char* kRecordName = ".replacement-under-way";

    FileSetReplacement();
    // Without a Commit, the files written wait nowhere: their temporary files are removed and
    // every file stays as it was.
    ~FileSetReplacement();
    FileSetReplacement(const FileSetReplacement&) = delete;
    FileSetReplacement& operator=(const FileSetReplacement&) = delete;

    enum class Began {
        Yes,         // the calling thread's WriteFileAtomically now writes into the set
        Busy,        // another replacement of the folder runs: `why` names it; nothing was done
        Unreachable, // the folder cannot be reached or made (`why`): the writers say so themselves
    };
    // Reaches the folder at `path` along paths only this user can change, making it when
    // missing; takes the folder's lock and puts the set's mark in it; finishes what the record of
    // a killed replacement names (Notes says what was done or refused). Where the file system
    // takes neither a lock nor the mark (Notes names the reason) the set goes on unguarded.
    Began Begin(const std::string& path, std::string& why);
    // What a program that reads the folder does first: finishes what the record of a killed
    // replacement names, as Begin does, unless another replacement of the folder runs or the
    // folder is not there (nothing is made, and nothing at all without a record). Answers the
    // notes.
    static std::vector<std::string> FinishInterrupted(const std::string& path);
    // Sentences for the user: a record finished or refused, a folder that takes no lock.
    const std::vector<std::string>& Notes() const { return notes_; }
    // Once Busy: the process that holds the folder ("1234", or "1234 on host" from a lock file
    // or a mark of another machine's), empty when not known.
    const std::string& Holder() const { return holder_; }
    // The folder's path, links followed.
    const std::string& FolderPath() const { return folderPath_; }

    // Puts every file written in place: the record, each rename, the record removed; the folder
    // is then let go. False with `why` set, saying which files went in place and which did not.
    // A rename that fails before any file is in place ends the set with nothing changed (the
    // record and every temporary file removed). Once a file is in place the set is under way:
    // a file whose rename fails then waits beside its place, with the record, for the next
    // replacement of the folder (Begin, FinishInterrupted) to put it in place, as after a kill,
    // and Unfinished says so.
    bool Commit(std::string& why);
    // After a Commit that failed: files of the set wait to be put in place by the next one.
    bool Unfinished() const { return unfinished_; }

    // The set begun on the calling thread, if any.
    static FileSetReplacement* Current();
    // Takes a begun replacement whose content was written (`content`, which reads of the file
    // see until the commit): flushed and kept beside the file. A file written again replaces
    // its earlier content. False with `error` set.
    bool Adopt(std::unique_ptr<FileReplacement> replacement, std::string_view content, std::string& error);
    // What the calling thread's set holds for the file at `path` (links followed), if it holds it.
    static std::optional<std::string> StagedContent(const std::string& path);

    // For tests: called before each step of a commit that changes the folder (0 writes the
    // record, 1..n rename the files, n + 1 removes the record), where a test stops the process.
    static void SetStepObserver(std::function<void(size_t step)> observer);

private:
    struct Staged;
    Began Take(const std::string& path, bool create, std::string& why);
    void Finish(int record);
    void Release();

    int folder_ = -1;    // the folder, open for reading: the lock's descriptor too
    int lockFile_ = -1;  // the lock file, where the folder takes no lock itself
    FolderMark mark_;    // seen through every view of the folder, whose locks may not meet
    std::string folderPath_, holder_;
    std::vector<std::unique_ptr<Staged>> staged_;
    std::vector<std::string> notes_;
    FileSetReplacement* previous_ = nullptr;
    bool current_ = false;
    bool unfinished_ = false;
};

} // namespace Platform
