// Where the user's own files go, by the XDG base directory rules: $XDG_CONFIG_HOME, else the home's
// ".config"; the home is $HOME, else the one the user database gives. A variable that is unset,
// empty or not an absolute path is ignored (a relative one would name a place that moves with the
// working folder), and so is a home that is not an existing folder (nothing is made where it would
// be, such as /nonexistent at the root). Where there is no home at all, the answer says why
// instead of naming the root of the file system. Every program that keeps files of the user's finds them here.
#pragma once

#include <optional>
#include <string>

namespace Platform {

// A folder of the user's, or (with an empty path) why there is none.
struct UserFolder {
    std::string path;
    std::string problem;
};

// $HOME when absolute and a folder, else the home of the user database's entry for this user when
// absolute and a folder.
UserFolder HomeFolder();
// $XDG_CONFIG_HOME when absolute, else HomeFolder() + "/.config".
UserFolder ConfigHomeFolder();
// $XDG_DOCUMENTS_DIR when absolute, else HomeFolder() + "/Documents".
UserFolder DocumentsFolder();

// For tests: the user database's answer for this user's home (nothing: it names none) for the
// scope's lifetime.
class UserDatabaseHomeScope {
public:
    explicit UserDatabaseHomeScope(std::optional<std::string> home);
    ~UserDatabaseHomeScope();
    UserDatabaseHomeScope(const UserDatabaseHomeScope&) = delete;
    UserDatabaseHomeScope& operator=(const UserDatabaseHomeScope&) = delete;

private:
    std::optional<std::optional<std::string>> previous_;
};

} // namespace Platform
