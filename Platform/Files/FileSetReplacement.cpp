#include "Platform/Files/FileSetReplacement.h"

#include "Platform/Files/FileReplacement.h"
#include "Platform/Files/OwnedPaths.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace Platform {

namespace {

// The lock file where the folder takes no lock itself (NFS answers a lock on a folder opened to
// read with EBADF or ENOLCK); it is kept, so that its name always stands for one file.
constexpr const char* kLockFileName = ".replacement-lock";
constexpr std::string_view kRecordHeader = "file set replacement record 1\n";
// A record is read from disk: what is larger, or names more files, is not one of ours.
constexpr size_t kMostRecordBytes = 4 << 20;
constexpr size_t kMostRecordEntries = 65536;
// The mark a set keeps in its folder (FolderMark.h).
constexpr std::string_view kMarkKind = ".replacement-holder";

thread_local FileSetReplacement* t_current = nullptr;

std::function<void(size_t)>& StepObserver()
{
    static std::function<void(size_t)> observer;
    return observer;
}

void Step(size_t step)
{
    if (StepObserver())
        StepObserver()(step);
}

// The temporary files this process left waiting beside their places when a commit failed once
// a file was in place, by their folder's device and inode and their names. A record's file of a
// process that runs is never put in place, since that process may still be writing it; these are
// this process's own, written whole and flushed, and the next set of the folder here finishes them.
class KeptTemporaries {
public:
    static KeptTemporaries& Instance()
    {
        static KeptTemporaries kept;
        return kept;
    }
    void Keep(dev_t device, ino_t inode, const std::string& name)
    {
        const std::lock_guard<std::mutex> hold(lock_);
        names_.emplace(device, inode, name);
    }
    bool IsKept(dev_t device, ino_t inode, const std::string& name)
    {
        const std::lock_guard<std::mutex> hold(lock_);
        return names_.count({device, inode, name}) != 0;
    }
    void Forget(dev_t device, ino_t inode, const std::string& name)
    {
        const std::lock_guard<std::mutex> hold(lock_);
        names_.erase({device, inode, name});
    }

private:
    std::mutex lock_;
    std::set<std::tuple<dev_t, ino_t, std::string>> names_;
};

std::string FailedTo(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string JoinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty() || name.empty())
        return folder.empty() ? name : folder;
    return folder == "/" ? "/" + name : folder + "/" + name;
}

void SyncFolder(int folder)
{
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool ReadAll(int fd, std::string& text, size_t most)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > most) {
            errno = EFBIG;
            return false;
        }
    }
}

// The process that holds a flock on the entry of this device and inode, by /proc/locks; 0 when
// not known (another machine's, or no /proc).
pid_t FlockHolder(const struct stat& status)
{
    const int fd = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::string text;
    ReadAll(fd, text, 16 << 20);
    ::close(fd);
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", ::major(status.st_dev), ::minor(status.st_dev),
                  static_cast<unsigned long long>(status.st_ino));
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line has "->" after the number.
        char kind[16] = {}, mode[16] = {}, access[16] = {}, entry[64] = {};
        long pid = 0;
        if (std::sscanf(line.c_str(), "%*[0-9]: %15s %15s %15s %ld %63s", kind, mode, access, &pid, entry) == 5 &&
            std::strcmp(kind, "FLOCK") == 0 && std::strcmp(entry, wanted) == 0 && pid > 0)
            return static_cast<pid_t>(pid);
    }
    return 0;
}

// One file of a record: the folder below the replaced folder ("" for the folder itself), the
// file's name there and its temporary file's.
struct RecordEntry {
    std::string folder, name, temporary;
};

bool IsPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Opens the folder `relative` below `top` name by name, following no link, each folder on the way
// one only this user can change. -1 with `why` set.
int OpenBelow(int top, const std::string& topPath, const std::string& relative, std::string& why)
{
    int fd = ::openat(top, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::string path = topPath;
    for (size_t start = 0; fd >= 0 && start < relative.size();) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        const std::string name = relative.substr(start, end - start);
        start = end + 1;
        path = JoinPath(path, name);
        const int next = ::openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
        struct stat status {};
        if (fd < 0) {
            why = errno == ELOOP || errno == ENOTDIR ? path + " is not a folder (a link is not followed)"
                                                     : FailedTo(path + " cannot be opened");
            return -1;
        }
        if (::fstat(fd, &status) != 0 || !IsOwnedEntry(fd, status, path, why)) {
            if (why.empty())
                why = FailedTo(path + " cannot be read");
            ::close(fd);
            return -1;
        }
    }
    if (fd < 0 && why.empty())
        why = FailedTo(topPath + " cannot be opened");
    return fd;
}

// Whether the entry can be finished: its folder below the top, a temporary file of this user's
// whose writer is gone and a file that is a regular one or none. `folder` is then open (the
// caller closes it) and `pending` says whether the temporary file is still there.
bool CheckEntry(int top, const std::string& topPath, const RecordEntry& entry, int& folder, bool& pending,
                std::string& why)
{
    folder = -1;
    if (!entry.folder.empty()) {
        if (entry.folder.front() == '/' || entry.folder.back() == '/') {
            why = "\"" + entry.folder + "\" is not a folder below it";
            return false;
        }
        for (size_t start = 0; start <= entry.folder.size();) {
            size_t end = entry.folder.find('/', start);
            if (end == std::string::npos)
                end = entry.folder.size();
            if (!IsPlainName(entry.folder.substr(start, end - start))) {
                why = "\"" + entry.folder + "\" is not a folder below it";
                return false;
            }
            start = end + 1;
        }
    }
    if (!IsPlainName(entry.name) || !IsPlainName(entry.temporary) ||
        TemporaryFileWriter(entry.name, entry.temporary) <= 0) {
        why = "\"" + entry.temporary + "\" is not a temporary file of \"" + entry.name + "\"";
        return false;
    }
    const long writer = TemporaryFileWriter(entry.name, entry.temporary);
    const std::string temporaryPath = JoinPath(JoinPath(topPath, entry.folder), entry.temporary);
    const std::string runs = temporaryPath + " is of a process that still runs (" + std::to_string(writer) + ")";
    const bool own = writer == ::getpid();
    if (!own && (::kill(static_cast<pid_t>(writer), 0) == 0 || errno != ESRCH)) {
        why = runs;
        return false;
    }
    folder = OpenBelow(top, topPath, entry.folder, why);
    if (folder < 0)
        return false;
    struct stat status {}, held {};
    pending = ::fstatat(folder, entry.temporary.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    if (!pending && errno != ENOENT) {
        why = FailedTo(temporaryPath + " cannot be read");
        return false;
    }
    if (own && pending &&
        (::fstat(folder, &held) != 0 || !KeptTemporaries::Instance().IsKept(held.st_dev, held.st_ino, entry.temporary))) {
        why = runs;
        return false;
    }
    if (pending && (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid())) {
        why = temporaryPath + " is not a file of this user's";
        return false;
    }
    // A temporary file is made new by its writer and has no other name: one that has (a hard
    // link to another file of the user's) would give that file a second name in the folder.
    if (pending && status.st_nlink != 1) {
        why = temporaryPath + " has " + std::to_string(status.st_nlink) + " names, not the one of a temporary file";
        return false;
    }
    const std::string filePath = JoinPath(JoinPath(topPath, entry.folder), entry.name);
    if (::fstatat(folder, entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(status.st_mode)) {
        why = filePath + " is not a regular file";
        return false;
    }
    return true;
}

bool ParseRecord(const std::string& text, std::vector<RecordEntry>& entries)
{
    if (text.compare(0, kRecordHeader.size(), kRecordHeader) != 0)
        return false;
    std::vector<std::string> fields;
    for (size_t start = kRecordHeader.size(); start < text.size();) {
        const size_t end = text.find('\0', start);
        if (end == std::string::npos)
            return false;
        fields.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (fields.size() % 3 != 0 || fields.size() / 3 > kMostRecordEntries)
        return false;
    for (size_t i = 0; i < fields.size(); i += 3)
        entries.push_back({fields[i], fields[i + 1], fields[i + 2]});
    return true;
}

} // namespace

struct FileSetReplacement::Staged {
    std::unique_ptr<FileReplacement> replacement;
    dev_t device = 0;
    ino_t inode = 0;
    std::string content;
    std::optional<std::string> relative; // its folder below the replaced one; none when outside
};

FileSetReplacement::FileSetReplacement() = default;

FileSetReplacement::~FileSetReplacement()
{
    staged_.clear();
    Release();
}

void FileSetReplacement::Release()
{
    if (current_ && t_current == this)
        t_current = previous_;
    current_ = false;
    mark_.Remove();
    if (lockFile_ >= 0)
        ::close(std::exchange(lockFile_, -1));
    if (folder_ >= 0)
        ::close(std::exchange(folder_, -1));
}

FileSetReplacement* FileSetReplacement::Current() { return t_current; }

void FileSetReplacement::SetStepObserver(std::function<void(size_t step)> observer)
{
    StepObserver() = std::move(observer);
}

FileSetReplacement::Began FileSetReplacement::Begin(const std::string& path, std::string& why)
{
    const Began began = Take(path, true, why);
    if (began == Began::Yes) {
        previous_ = t_current;
        t_current = this;
        current_ = true;
    }
    return began;
}

std::vector<std::string> FileSetReplacement::FinishInterrupted(const std::string& path)
{
    FileSetReplacement set;
    std::string why;
    if (set.Take(path, false, why) != Began::Yes)
        return {};
    return set.notes_;
}

FileSetReplacement::Began FileSetReplacement::Take(const std::string& path, bool create, std::string& why)
{
    why.clear();
    if (folder_ >= 0) {
        why = "a replacement of " + folderPath_ + " is already begun";
        return Began::Unreachable;
    }
    std::string folderPath = path;
    while (folderPath.size() > 1 && folderPath.back() == '/')
        folderPath.pop_back();
    OwnedFolder owned = OpenOwnedFolder(folderPath, create, why);
    if (!owned)
        return Began::Unreachable;
    folderPath_ = owned.Path();
    folder_ = ::openat(owned.Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat status {};
    if (folder_ < 0 || ::fstat(folder_, &status) != 0) {
        why = FailedTo("the folder " + folderPath_ + " cannot be opened");
        Release();
        return Began::Unreachable;
    }
    // The lock is the folder's own, whatever path reaches it (a bind mount, a link): one taken on
    // a descriptor of the folder itself.
    if (::flock(folder_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            if (const pid_t holder = FlockHolder(status); holder > 0)
                holder_ = std::to_string(holder);
            why = "another program " + (holder_.empty() ? std::string() : "(process " + holder_ + ") ") +
                  "is replacing files of the folder " + folderPath_;
            Release();
            return Began::Busy;
        }
        // A file system that takes no lock on a folder opened to read (NFS): a lock file in it,
        // held by an open file description's lock (NFS passes those to the server, so another
        // machine sees it too), and checked after locking to be the file that has the name.
        const std::string lockPath = JoinPath(folderPath_, kLockFileName);
        std::string unguarded;
        for (int attempt = 0; attempt < 8 && lockFile_ < 0 && unguarded.empty(); ++attempt) {
            const int fd = ::openat(folder_, kLockFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) {
                unguarded = FailedTo("its lock file " + lockPath + " cannot be opened");
                break;
            }
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
                const int error = errno;
                if (error == EAGAIN || error == EACCES) {
                    char text[128] = {};
                    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
                    ::close(fd);
                    std::string holder = n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
                    if (const size_t line = holder.find('\n'); line != std::string::npos)
                        holder.resize(line);
                    if (holder.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.- ") !=
                        std::string::npos)
                        holder.clear();
                    holder_ = holder;
                    why = "another program " + (holder_.empty() ? std::string() : "(process " + holder_ + ") ") +
                          "is replacing files of the folder " + folderPath_;
                    Release();
                    return Began::Busy;
                }
                ::close(fd);
                errno = error;
                unguarded = FailedTo("neither it nor its lock file " + lockPath + " takes a lock");
                break;
            }
            struct stat held {}, named {};
            if (::fstat(fd, &held) == 0 &&
                ::fstatat(folder_, kLockFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 && held.st_dev == named.st_dev &&
                held.st_ino == named.st_ino) {
                lockFile_ = fd;
                char host[256] = {};
                ::gethostname(host, sizeof host - 1);
                const std::string holder = std::to_string(::getpid()) + " on " + host + "\n";
                if (::ftruncate(fd, 0) == 0) {
                    [[maybe_unused]] const ssize_t written = ::pwrite(fd, holder.data(), holder.size(), 0);
                }
            } else {
                ::close(fd); // removed or replaced while it was locked: the name's file is the lock
            }
        }
        if (lockFile_ < 0) {
            if (unguarded.empty())
                unguarded = "its lock file " + lockPath + " keeps changing";
            notes_.push_back("The folder " + folderPath_ + " takes no lock (" + unguarded +
                             "): another program could replace its files at the same time.");
        }
    }
    // A program that only reads the folder has nothing to do without a record, and leaves the
    // folder as it is (it may not be the user's to write).
    if (struct stat existing {}; !create && ::fstatat(folder_, kRecordName, &existing, AT_SYMLINK_NOFOLLOW) != 0 &&
                                 errno == ENOENT)
        return Began::Yes;
    // A lock is the view's own: a FUSE view (bindfs) keeps locks of its own, and where an NFS
    // client's lock on a folder fails while the server's own works, the two take different locks.
    // The mark is seen through every view (FolderMark.h), so that every set of the folder meets
    // every other, whichever lock each took; the lock stays for programs that know only the lock.
    FolderMarkHolder marked;
    std::string unmarked;
    switch (mark_.Place(folder_, folderPath_, kMarkKind, "", marked, unmarked)) {
    case FolderMark::Placed::Yes:
        break;
    case FolderMark::Placed::Held:
        holder_ = marked.Describe();
        why = "another program (process " + holder_ + ") is replacing files of the folder " + folderPath_;
        Release();
        return Began::Busy;
    case FolderMark::Placed::Failed:
        notes_.push_back("The folder " + folderPath_ + " takes no mark of the replacement (" + unmarked +
                         "): another program reaching it by another view could replace its files at the same time.");
        break;
    }
    const int record = ::openat(folder_, kRecordName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (record >= 0) {
        Finish(record);
        ::close(record);
    } else if (errno != ENOENT) {
        notes_.push_back(FailedTo("The record of an interrupted replacement " + JoinPath(folderPath_, kRecordName) +
                                  " cannot be read") +
                         "; nothing of it was done.");
    }
    return Began::Yes;
}

// Puts in place what the record of a replacement killed after it wrote it names, each file
// whose temporary file is still there; the record then goes. A record that is not one of ours
// whole (too long, not parsed, naming what is outside the folder, a link, another user's file,
// a file of a process that still runs) changes nothing and is said.
void FileSetReplacement::Finish(int record)
{
    const std::string recordPath = JoinPath(folderPath_, kRecordName);
    const auto refused = [&](const std::string& why) {
        notes_.push_back("The record of an interrupted replacement " + recordPath + " was left as it is: " + why +
                         "; nothing of it was done.");
    };
    struct stat status {};
    if (::fstat(record, &status) != 0)
        return refused(std::strerror(errno));
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid())
        return refused("it is not a file of this user's");
    std::string text;
    std::vector<RecordEntry> entries;
    if (static_cast<uint64_t>(status.st_size) > kMostRecordBytes || !ReadAll(record, text, kMostRecordBytes))
        return refused(static_cast<uint64_t>(status.st_size) > kMostRecordBytes ? "it is too large"
                                                                                : std::strerror(errno));
    if (!ParseRecord(text, entries))
        return refused("it is not a record of this program's");
    for (const RecordEntry& entry : entries) {
        int folder = -1;
        bool pending = false;
        std::string why;
        const bool fine = CheckEntry(folder_, folderPath_, entry, folder, pending, why);
        if (folder >= 0)
            ::close(folder);
        if (!fine)
            return refused(why);
    }
    std::vector<std::string> finished, failed;
    for (const RecordEntry& entry : entries) {
        int folder = -1;
        bool pending = false;
        std::string why;
        const std::string filePath = JoinPath(JoinPath(folderPath_, entry.folder), entry.name);
        if (!CheckEntry(folder_, folderPath_, entry, folder, pending, why)) {
            failed.push_back(filePath + " (" + why + ")");
        } else if (pending) {
            if (::renameat(folder, entry.temporary.c_str(), folder, entry.name.c_str()) == 0) {
                finished.push_back(filePath);
                SyncFolder(folder);
                if (struct stat held {}; ::fstat(folder, &held) == 0)
                    KeptTemporaries::Instance().Forget(held.st_dev, held.st_ino, entry.temporary);
            } else {
                failed.push_back(filePath + " (" + std::strerror(errno) + ")");
            }
        }
        if (folder >= 0)
            ::close(folder);
    }
    if (!failed.empty()) {
        std::string text = "An interrupted replacement of files in " + folderPath_ + " could not be finished for";
        for (size_t i = 0; i < failed.size(); ++i)
            text += (i == 0 ? " " : ", ") + failed[i];
        notes_.push_back(text + "; the record " + recordPath + " is kept.");
        return;
    }
    ::unlinkat(folder_, kRecordName, 0);
    SyncFolder(folder_);
    if (!finished.empty()) {
        std::string text = "An interrupted replacement of files in " + folderPath_ + " was finished:";
        for (size_t i = 0; i < finished.size(); ++i)
            text += (i == 0 ? " " : ", ") + finished[i];
        notes_.push_back(text + ".");
    }
}

bool FileSetReplacement::Adopt(std::unique_ptr<FileReplacement> replacement, std::string_view content,
                               std::string& error)
{
    if (!replacement->Stage(error))
        return false;
    auto staged = std::make_unique<Staged>();
    struct stat folder {};
    if (::fstat(replacement->Folder().Fd(), &folder) != 0) {
        error = FailedTo("the folder " + replacement->Folder().Path() + " cannot be read");
        return false;
    }
    staged->device = folder.st_dev;
    staged->inode = folder.st_ino;
    staged->content.assign(content.data(), content.size());
    const std::string& held = replacement->Folder().Path();
    if (held == folderPath_)
        staged->relative = std::string();
    else if (const std::string top = folderPath_ == "/" ? "/" : folderPath_ + "/"; held.compare(0, top.size(), top) == 0)
        staged->relative = held.substr(top.size());
    // Written twice: the later content goes in place (the earlier temporary file goes).
    for (std::unique_ptr<Staged>& earlier : staged_)
        if (earlier->device == staged->device && earlier->inode == staged->inode &&
            earlier->replacement->Name() == replacement->Name()) {
            staged->replacement = std::move(replacement);
            earlier = std::move(staged);
            return true;
        }
    staged->replacement = std::move(replacement);
    staged_.push_back(std::move(staged));
    return true;
}

std::optional<std::string> FileSetReplacement::StagedContent(const std::string& path)
{
    const FileSetReplacement* const set = t_current;
    if (set == nullptr || set->staged_.empty())
        return std::nullopt;
    std::string why;
    const std::optional<OwnedFile> file = ReachOwnedFile(path, false, why);
    struct stat folder {};
    if (!file || !file->folder || ::fstat(file->folder.Fd(), &folder) != 0)
        return std::nullopt;
    for (const std::unique_ptr<Staged>& staged : set->staged_)
        if (staged->device == folder.st_dev && staged->inode == folder.st_ino && staged->replacement->Name() == file->name)
            return staged->content;
    return std::nullopt;
}

bool FileSetReplacement::Commit(std::string& why)
{
    why.clear();
    unfinished_ = false;
    if (current_ && t_current == this)
        t_current = previous_;
    current_ = false;
    if (staged_.empty()) {
        Release();
        return true;
    }
    // The record: each file below the folder with its temporary file, for the next replacement
    // to finish should this one be killed from here on. A file reached outside the folder (a link
    // of the user's to elsewhere) goes in place with the others, but only this process puts it.
    std::string record(kRecordHeader);
    for (const std::unique_ptr<Staged>& staged : staged_)
        if (staged->relative) {
            for (const std::string& field : {*staged->relative, staged->replacement->Name(),
                                             staged->replacement->TemporaryName()})
                record.append(field).push_back('\0');
        }
    Step(0);
    {
        FileReplacement writer;
        std::string error;
        const std::string recordPath = JoinPath(folderPath_, kRecordName);
        bool written = writer.Begin(recordPath, false, error);
        for (size_t at = 0; written && at < record.size();) {
            const ssize_t n = ::write(writer.Descriptor(), record.data() + at, record.size() - at);
            if (n < 0 && errno != EINTR) {
                error = FailedTo("cannot write " + writer.TemporaryPath());
                written = false;
            }
            at += n > 0 ? static_cast<size_t>(n) : 0;
        }
        if (!written || !writer.Commit(error)) {
            why = "nothing was put in place: the record of the replacement could not be written (" + error + ")";
            staged_.clear();
            Release();
            return false;
        }
    }
    // Once a file is in place the set is under way, and a failure (a network file system's EIO)
    // must not leave a mix of old and new files for good: the files that did not go wait beside
    // their places, and the record with them, for the next replacement of the folder to finish
    // as after a kill. Until then nothing has changed, and a failure ends the set there.
    std::vector<std::string> placed, failed, waiting, left;
    for (size_t i = 0; i < staged_.size(); ++i) {
        Step(i + 1);
        std::string error;
        FileReplacement& replacement = *staged_[i]->replacement;
        if (replacement.Commit(error)) {
            placed.push_back(replacement.Path());
            continue;
        }
        failed.push_back(error);
        if (placed.empty())
            break;
        if (staged_[i]->relative) {
            replacement.KeepStaged();
            KeptTemporaries::Instance().Keep(staged_[i]->device, staged_[i]->inode, replacement.TemporaryName());
            waiting.push_back(replacement.Path());
        } else {
            left.push_back(replacement.Path()); // no record names it: it stays as it was
        }
    }
    unfinished_ = !waiting.empty();
    Step(staged_.size() + 1);
    if (!unfinished_) {
        ::unlinkat(folder_, kRecordName, 0);
        SyncFolder(folder_);
    }
    staged_.clear();
    Release();
    if (failed.empty())
        return true;
    const auto list = [](const std::vector<std::string>& paths) {
        std::string text;
        for (size_t i = 0; i < paths.size(); ++i)
            text += (i == 0 ? " " : ", ") + paths[i];
        return text;
    };
    for (size_t i = 0; i < failed.size(); ++i)
        why += (i == 0 ? "" : "; ") + failed[i];
    if (placed.empty()) {
        why += "; nothing was put in place";
        return false;
    }
    why += "; put in place:" + list(placed);
    if (!waiting.empty())
        why += "; waiting beside their places, to be put in place by the next replacement of the folder:" + list(waiting);
    if (!left.empty())
        why += "; left as they were:" + list(left);
    return false;
}

} // namespace Platform
