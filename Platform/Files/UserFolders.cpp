#include "Platform/Files/UserFolders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {
namespace {

std::mutex g_lock;
std::optional<std::optional<std::string>> g_databaseHome; // set by a test's scope

bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

// Why a variable was passed over, for the answer that finds no folder.
std::string PassedOver(const char* name, const char* value)
{
    if (value == nullptr || *value == '\0')
        return std::string("$") + name + " is not set";
    return std::string("$") + name + " (" + value + ") is not an absolute path";
}

// The home the user database gives this user, when it names one.
std::optional<std::string> DatabaseHome()
{
    {
        std::lock_guard guard(g_lock);
        if (g_databaseHome)
            return *g_databaseHome;
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    int error = 0;
    while ((error = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (error != 0 || found == nullptr || entry.pw_dir == nullptr)
        return std::nullopt;
    return std::string(entry.pw_dir);
}

// Why a home is no folder to keep files in (it is missing, or another kind of file), or nothing:
// nothing is made where a home that is not there would be.
std::optional<std::string> NoFolder(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return std::string(std::strerror(errno));
    if (!S_ISDIR(status.st_mode))
        return std::string("not a folder");
    return std::nullopt;
}

} // namespace

UserFolder HomeFolder()
{
    const char* home = std::getenv("HOME");
    std::string why;
    if (IsAbsolute(home)) {
        const std::optional<std::string> missing = NoFolder(home);
        if (!missing)
            return {home, {}};
        why = std::string("$HOME (") + home + ") names no folder (" + *missing + ")";
    } else {
        why = PassedOver("HOME", home);
    }
    const std::optional<std::string> database = DatabaseHome();
    if (!database || !IsAbsolute(database->c_str()))
        return {{}, why + ", and the user database names no home folder for user " + std::to_string(::geteuid())};
    const std::optional<std::string> missing = NoFolder(*database);
    if (!missing)
        return {*database, {}};
    return {{}, why + ", and the home folder the user database gives user " + std::to_string(::geteuid()) + " (" +
                    *database + ") is not there (" + *missing + ")"};
}

namespace {

// $variable when absolute, else the home's folder of that name.
UserFolder VariableOrBelowHome(const char* variable, const char* belowHome)
{
    const char* value = std::getenv(variable);
    if (IsAbsolute(value))
        return {value, {}};
    UserFolder home = HomeFolder();
    if (home.path.empty())
        return {{}, PassedOver(variable, value) + ", " + home.problem};
    home.path += belowHome;
    return home;
}

} // namespace

UserFolder ConfigHomeFolder() { return VariableOrBelowHome("XDG_CONFIG_HOME", "/.config"); }

UserFolder DocumentsFolder() { return VariableOrBelowHome("XDG_DOCUMENTS_DIR", "/Documents"); }

UserDatabaseHomeScope::UserDatabaseHomeScope(std::optional<std::string> home)
{
    std::lock_guard guard(g_lock);
    previous_ = g_databaseHome;
    g_databaseHome = std::move(home);
}

UserDatabaseHomeScope::~UserDatabaseHomeScope()
{
    std::lock_guard guard(g_lock);
    g_databaseHome = previous_;
}

} // namespace Platform
