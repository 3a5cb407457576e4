// Replacing a folder whole, as FileReplacement replaces a file: a staging folder beside it, made
// as a copy of it, takes what is written, and is exchanged with the folder in one rename (the
// folder's name then holds the new content, the staging name the old, which is removed after).
// A reader, or a writer killed at any moment, finds the folder as it was or as it was written,
// never a mix of the two; what a killed replacement left at the staging name is removed by the
// next one of the folder.
//
// The copy costs no file's content: its files, links and other entries are hard links to the
// folder's own (so they keep their owners, modes and access lists), which a FileReplacement in
// the staging folder replaces by new files without touching the folder's; its folders are made
// again with their modes, owners and access lists. The staging folder is reached as
// OwnedPaths.h reaches a file: its parent is the folder's own, through links this user owns.
#pragma once

#include <string>

namespace Platform {

class FolderReplacement {
public:
    FolderReplacement() = default;
    // Without a Commit that exchanged the folders, the staging folder is removed.
    ~FolderReplacement();
    FolderReplacement(const FolderReplacement&) = delete;
    FolderReplacement& operator=(const FolderReplacement&) = delete;

    // Makes the staging folder for the folder at `path` (which need not exist: its parent is
    // made, and the staging folder starts empty), after removing what a killed replacement left
    // at its name. False with `why` set, naming what could not be copied or made, and nothing
    // left behind: the folder, a file where a folder should be, an entry that cannot be linked
    // (another user's, where the system protects hard links), a folder whose owner cannot be kept.
    bool Begin(const std::string& path, std::string& why);
    // Both absolute, the links on the way followed: the staging folder, and the folder it replaces.
    const std::string& StagingPath() const { return stagingPath_; }
    const std::string& FolderPath() const { return folderPath_; }
    // Puts the staging folder in the folder's place in one rename, then removes the old content
    // (a removal that fails is said on standard error: the next replacement removes it). False
    // with `why` set, the folder left as it was (the staging folder is then removed).
    bool Commit(std::string& why);

    // The staging folder's name for a folder's name: "." + name + ".staged", cut short (at a
    // character's start) with a hash of the whole name where it would be longer than a name may be.
    static std::string StagingName(const std::string& name);

private:
    void Discard();

    int parent_ = -1; // the folder that holds both (O_PATH)
    std::string name_, stagingName_;
    std::string folderPath_, stagingPath_;
    bool existed_ = false;
    bool staged_ = false;
};

} // namespace Platform
