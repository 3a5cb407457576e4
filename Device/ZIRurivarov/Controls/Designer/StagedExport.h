// An export whose files go into the skin folder together and change nothing else there: while a
// StagedExport is begun, each file the storage and the generators write is written and flushed
// beside its place (Platform::FileSetReplacement), and Commit puts them all in place by plain
// renames after a record naming them, so that a designer killed meanwhile, or a rename that
// fails once a file is in place, leaves every file whole and the next export finishes what the
// record names. One export of a skin folder runs at
// a time, whatever path reaches it: another designer's is refused by name and writes nothing.
#pragma once

#include <memory>
#include <string>

namespace Platform {
class FileSetReplacement;
}

namespace HY {

class StagedExport {
public:
    StagedExport();
    // Without a Commit, nothing written goes in place.
    ~StagedExport();
    StagedExport(const StagedExport&) = delete;
    StagedExport& operator=(const StagedExport&) = delete;

    // Over the configured skin folder (nothing to do without one). False with `refusal` set when
    // another designer exports into that folder: nothing may be written. Where the folder cannot
    // be reached, the files are written each in place and their writers say what failed; what
    // the next export finished or could not is said on standard error.
    bool Begin(std::string& refusal);
    // Puts what was written in place (true at once when nothing waits); false with `why` set,
    // naming the files put in place and those that were not.
    bool Commit(std::string& why);
    // After a Commit that failed once a file was in place: the files that did not go wait beside
    // their places, for the next export or the panel's next start to put in place.
    bool Unfinished() const;

private:
    std::unique_ptr<Platform::FileSetReplacement> set_;
};

} // namespace HY
