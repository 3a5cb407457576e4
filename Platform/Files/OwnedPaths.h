// Paths that nobody but this user (and the superuser) can change: whatever another local user
// does, a file written or read through them is the file this user meant. A folder on the way
// must belong to this user or the superuser, and no other user may write it (by its mode or its
// access control list) unless it is sticky (then nobody may rename or remove what is not theirs); a link is followed only where
// this user or the superuser owns it. The folders are opened one name at a time from the root,
// so what is checked is what is then used.
#pragma once

#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>

namespace Platform {

// A folder reached along such a path; its descriptor (O_PATH) is closed with the object.
class OwnedFolder {
public:
    OwnedFolder() = default;
    OwnedFolder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~OwnedFolder();
    OwnedFolder(OwnedFolder&& other) noexcept;
    OwnedFolder& operator=(OwnedFolder&& other) noexcept;
    OwnedFolder(const OwnedFolder&) = delete;
    OwnedFolder& operator=(const OwnedFolder&) = delete;

    explicit operator bool() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    // The folder's absolute path, the links on the way followed.
    const std::string& Path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

// Opens the folder at `path` (relative to the working folder unless absolute). With `create`,
// missing folders are made (their mode from the umask). Empty, with `why` set to a sentence
// that names the folder or link and what is wrong with it, when another user could change it,
// it is missing (without `create`) or it cannot be opened.
OwnedFolder OpenOwnedFolder(const std::string& path, bool create, std::string& why);

// The file that a path names: the folder that holds it and its name there, the links to it
// followed where this user or the superuser owns them (at most 40 links in all).
struct OwnedFile {
    OwnedFolder folder; // empty when a folder on the way does not exist (and none was made)
    std::string name;
    std::string path; // the folder's path and the name
    bool exists = false;
    struct stat status {}; // the entry, when it exists: never a link
};

// Reaches the file at `path`, making missing folders when asked. Nothing, with `why` set, when
// a folder or link on the way is open to another user, the path ends in a link another user
// owns (it is not followed), or something cannot be opened.
std::optional<OwnedFile> ReachOwnedFile(const std::string& path, bool createFolders, std::string& why);

// Why another user could change what is written below the folder `path`, or nothing when
// nobody else can. Folders that do not exist yet pass (a writer makes them its own), and so
// does a path that cannot be walked (a file where a folder should be, no right to enter): a
// write there fails and says why itself.
std::optional<std::string> FindFolderOpenToOthers(const std::string& path);

// Why another user could have put or changed the file at `path`: a folder or link on the way
// is open to them, or the file belongs to another user or another user may write it. Nothing
// when nobody else could; a missing file passes when its folders do, and a path that cannot be
// walked as above.
std::optional<std::string> FindFileOpenToOthers(const std::string& path);

// Whether an entry with this owner and mode keeps other users out: it belongs to this user or
// the superuser, and no other user may write it, by its mode bits or through its access control
// list (a folder may be sticky instead; the members of a group named after the user that no
// other user is in, as a member or by primary group, are the user). `fd` is a descriptor of the
// entry (O_PATH will do), `entry` its status. `why` names `path` when it does not.
bool IsOwnedEntry(int fd, const struct stat& entry, const std::string& path, std::string& why);

} // namespace Platform
