/*
 * Makes a folder short of room or closed to writing, either by its mode or by mounting a tmpfs
 * over it, and undoes in the destructor only what the constructor managed to do.
 */
#include "Platform/Testing/ScarceFolder.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Platform::Testing {

ScarceFolder::ScarceFolder(std::string folder, Kind kind, size_t bytes) : folder_(std::move(folder))
{
    // Mode bits do not stop the superuser, who goes on to the read-only mount below.
    if (kind == Kind::ReadOnly && ::geteuid() != 0) {
        closed_ = ::chmod(folder_.c_str(), 0555) == 0;
        if (!closed_)
            problem_ = folder_ + " cannot be closed: " + std::strerror(errno);
        return;
    }
    if (::geteuid() != 0) {
        problem_ = "a full disk is a small file system of the test's own, which only the superuser may mount here";
        return;
    }
    // The default size gives "size=65536,mode=0755".
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", kind == Kind::ReadOnly ? MS_RDONLY : 0, options.c_str()) == 0;
    if (!mounted_) {
        problem_ = "a small file system cannot be mounted at " + folder_ + " here: " + std::strerror(errno);
        return;
    }
}

ScarceFolder::~ScarceFolder()
{
    // A detached mount leaves the folder at once, even while a program still has a file open in
    // it.
    if (mounted_)
        ::umount2(folder_.c_str(), MNT_DETACH);
    if (closed_)
        ::chmod(folder_.c_str(), 0755);
}

void ScarceFolder::Fill()
{
    // Appending lets a second call go on from the end of an existing filler.
    const int fd = ::open((folder_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // Whole pages first, then single bytes for what is left of the last one.
    const std::string page(4096, 'f');
    // A short or failed write ends the loop.
    while (::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size())) {
    }
    while (::write(fd, "f", 1) == 1) {
    }
    ::close(fd);
}

void ScarceFolder::MakeRoom() { ::unlink((folder_ + "/filler").c_str()); }

} // namespace Platform::Testing
