#include "Platform/DriverService/Protocol/ServiceFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/DriverService/Protocol/ServiceSocket.h"
#include "Platform/Files/FileReplacement.h"
#include "Platform/Files/UserFolders.h"

namespace Platform::DriverService {

namespace {

constexpr const char* SocketName = "driver.sock";
constexpr const char* RecordName = "runtime-folder";
constexpr size_t MaxRecordBytes = 4096;

std::string Octal(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// What keeps `folder` from being a place only this user can reach: empty
// when nothing does. Links are not followed: one could be pointed elsewhere.
std::string NotPrivate(const std::string& folder)
{
    struct stat info{};
    if (::lstat(folder.c_str(), &info) != 0)
        return std::string("cannot be looked at (") + std::strerror(errno) + ")";
    if (S_ISLNK(info.st_mode))
        return "is a symbolic link";
    if (!S_ISDIR(info.st_mode))
        return "is not a folder";
    if (info.st_uid != ::geteuid())
        return "belongs to user " + std::to_string(info.st_uid);
    if ((info.st_mode & 0077) != 0)
        return "is open to other users (mode " + Octal(info.st_mode) + ")";
    return {};
}

// Makes `folder` closed to others unless it exists; then as NotPrivate.
std::string MakePrivate(const std::string& folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::string("cannot be made (") + std::strerror(errno) + ")";
    return NotPrivate(folder);
}

// What lets another user change what `folder` holds (write in it, or in its
// parent replace it): empty when nothing does. Root's folders count as the
// system's; a folder others may write must keep their files apart (sticky).
std::string OthersMayChange(const std::string& folder)
{
    for (std::string path = folder;;) {
        struct stat info{};
        if (::lstat(path.c_str(), &info) != 0)
            return path + " cannot be looked at (" + std::strerror(errno) + ")";
        if (S_ISLNK(info.st_mode) && info.st_uid != ::geteuid() && info.st_uid != 0)
            return path + " is a symbolic link of user " + std::to_string(info.st_uid);
        if (!S_ISLNK(info.st_mode)) {
            if (info.st_uid != ::geteuid() && info.st_uid != 0)
                return path + " belongs to user " + std::to_string(info.st_uid);
            if ((info.st_mode & 0022) != 0 && (info.st_mode & S_ISVTX) == 0)
                return path + " may be written by other users (mode " + Octal(info.st_mode) + ")";
        }
        // The folder itself and the one holding it: that one decides who may
        // rename or replace it.
        if (path != folder)
            return {};
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos || slash == 0)
            return {};
        path.erase(slash);
    }
}

// The user's configuration folder of the suite, made when missing; empty
// with the reason when there is none or another user could change it.
std::string ConfigFolder(std::string& problem)
{
    const UserFolder config = ConfigHomeFolder();
    const std::string& base = config.path;
    if (base.empty()) {
        problem = "there is no configuration folder to record it in: " + config.problem;
        return {};
    }
    const std::string folder = base + "/zq5100";
    if ((::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) || (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)) {
        problem = folder + " cannot be made (" + std::strerror(errno) + ")";
        return {};
    }
    if (std::string why = OthersMayChange(folder); !why.empty()) {
        problem = "the configuration folder cannot be trusted to record it: " + why;
        return {};
    }
    return folder;
}

// The folder the record names, or empty when it names none (or cannot be read).
std::string ReadRecord(const std::string& record)
{
    UniqueFd file(::open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info{};
    if (!file || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        info.st_size > static_cast<off_t>(MaxRecordBytes))
        return {};
    char text[MaxRecordBytes + 1];
    size_t got = 0;
    for (ssize_t read; got < MaxRecordBytes && (read = ::read(file.Get(), text + got, MaxRecordBytes - got)) != 0;) {
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            return {};
        got += static_cast<size_t>(read);
    }
    std::string folder(text, got);
    while (!folder.empty() && folder.back() == '\n')
        folder.pop_back();
    if (folder.empty() || folder[0] != '/' || folder.find_first_of(std::string("\n\0", 2)) != std::string::npos)
        return {};
    return folder;
}

// Replaces the record whole (a file beside it, then a rename), as every file is written.
std::string WriteRecord(const std::string& record, const std::string& folder)
{
    std::string error;
    if (!WriteFileAtomically(record, folder + "\n", error))
        return error;
    return {};
}

// A new folder with a name nobody can guess or take first, in the
// temporary folder; empty with the reason when none can be made safely.
std::string MakeRuntimeFolder(std::string& problem)
{
    std::string base = "/tmp";
    if (const char* temporary = std::getenv("TMPDIR"); temporary != nullptr && temporary[0] == '/')
        base = temporary;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    if (std::string why = OthersMayChange(base); !why.empty()) {
        problem = "no folder can be made for it in " + base + ": " + why;
        return {};
    }
    std::string folder = base + "/zq5100-" + std::to_string(::geteuid()) + "-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
        problem = "no folder can be made for it in " + base + " (" + std::strerror(errno) + ")";
        return {};
    }
    if (std::string why = NotPrivate(folder); !why.empty()) {
        problem = folder + " " + why;
        return {};
    }
    return folder;
}

// The recorded folder, made and recorded anew when there is none that is
// this user's alone.
ServiceSocketLocation RecordedFolder(std::string passedOver)
{
    ServiceSocketLocation where;
    std::string problem;
    const std::string config = ConfigFolder(problem);
    if (config.empty()) {
        where.Problem = "no private runtime folder (" + passedOver + "), and " + problem;
        return where;
    }
    const std::string record = config + "/" + RecordName;
    // The user's programs that start at once agree on one folder.
    UniqueFd lock(::open((record + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock || ::flock(lock.Get(), LOCK_EX) != 0) {
        where.Problem = record + ".lock: " + std::strerror(errno);
        return where;
    }
    std::string folder = ReadRecord(record);
    std::string refused;
    if (!folder.empty()) {
        struct stat info{};
        if (::lstat(folder.c_str(), &info) != 0 && errno == ENOENT)
            folder.clear(); // gone with the temporary folder's cleaning: made again
        else if (std::string why = NotPrivate(folder); !why.empty()) {
            refused = "; the folder recorded before, " + folder + ", " + why + " and is left alone";
            folder.clear();
        }
    }
    if (folder.empty()) {
        folder = MakeRuntimeFolder(problem);
        if (folder.empty()) {
            where.Problem = "no private runtime folder (" + passedOver + "), and " + problem + refused;
            return where;
        }
        if (std::string failed = WriteRecord(record, folder); !failed.empty()) {
            ::rmdir(folder.c_str());
            where.Problem = "the folder made for it cannot be recorded: " + failed;
            return where;
        }
    }
    where.Path = folder + "/" + SocketName;
    where.Note = passedOver + ": the socket's folder is " + folder + ", recorded in " + record + refused;
    return where;
}

} // namespace

ServiceSocketLocation LocateServiceSocket()
{
    if (const char* explicitPath = std::getenv("ZQ5100_DRIVER_SOCKET"); explicitPath != nullptr && *explicitPath)
        return {explicitPath, {}, {}};
    // The runtime folder is used only when it is the user's alone: in a
    // folder others may write, any of them could make "zq5100" first.
    std::string passedOver;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0')
        passedOver = "$XDG_RUNTIME_DIR is not set";
    else if (runtime[0] != '/')
        passedOver = std::string("$XDG_RUNTIME_DIR (") + runtime + ") is not an absolute path";
    else if (std::string why = NotPrivate(runtime); !why.empty())
        passedOver = std::string("$XDG_RUNTIME_DIR (") + runtime + ") " + why;
    else {
        const std::string folder = std::string(runtime) + "/zq5100";
        if (std::string problem = MakePrivate(folder); !problem.empty())
            return {{}, folder + " " + problem + ": it is left alone", {}};
        return {folder + "/" + SocketName, {}, {}};
    }
    return RecordedFolder(std::move(passedOver));
}

std::string ServiceSocketPath() { return LocateServiceSocket().Path; }

} // namespace Platform::DriverService
