#include "Platform/DriverService/Protocol/ServiceSocket.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Platform::DriverService {

void UniqueFd::Reset(int fd)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

namespace {

// The folder must be the user's own and closed to others: a socket in a folder
// another user controls could be swapped for theirs.
bool PrivateFolder(const std::string& folder)
{
    ::mkdir(folder.c_str(), 0700);
    struct stat info{};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & 0077) == 0;
}

bool FillAddress(const std::string& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

} // namespace

std::string ServiceSocketPath()
{
    if (const char* explicitPath = std::getenv("ZQ5100_DRIVER_SOCKET"); explicitPath != nullptr && *explicitPath)
        return explicitPath;
    std::string base;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime)
        base = runtime;
    else
        base = "/tmp/zq5100-" + std::to_string(::geteuid());
    // A folder that is not the user's own is not used at all: whoever owns it
    // could put a socket of theirs where the service's should be.
    if (base.starts_with("/tmp/") && !PrivateFolder(base))
        return {};
    const std::string folder = base + "/zq5100";
    if (!PrivateFolder(folder))
        return {};
    return folder + "/driver.sock";
}

bool MessageSocket::Send(std::span<const uint8_t> frame, int passFd)
{
    size_t sent = 0;
    while (sent < frame.size()) {
        iovec part{const_cast<uint8_t*>(frame.data() + sent), frame.size() - sent};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        if (passFd >= 0 && sent == 0) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(header), &passFd, sizeof(int));
        }
        const ssize_t written = ::sendmsg(fd_.Get(), &message, MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        sent += static_cast<size_t>(written);
    }
    return true;
}

bool MessageSocket::ReadFully(uint8_t* into, size_t length, UniqueFd* passedFd)
{
    size_t got = 0;
    while (got < length) {
        iovec part{into + got, length - got};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t read = ::recvmsg(fd_.Get(), &message, MSG_CMSG_CLOEXEC);
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            return false;
        // Descriptors are taken whatever else happens, so none leaks into this
        // process; only the first one that comes with a frame is kept.
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
                continue;
            const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
                if (passedFd != nullptr && !*passedFd)
                    passedFd->Reset(fd);
                else
                    ::close(fd);
            }
        }
        got += static_cast<size_t>(read);
    }
    return true;
}

ReceiveResult MessageSocket::Receive(ReceivedFrame& frame, int timeoutMs)
{
    frame.Fd.Reset();
    frame.Payload.clear();
    for (;;) {
        pollfd waiting{fd_.Get(), POLLIN, 0};
        const int ready = ::poll(&waiting, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return ReceiveResult::TimedOut;
        if (ready < 0)
            return ReceiveResult::Closed;
        break;
    }
    uint8_t header[FrameHeaderSize];
    if (!ReadFully(header, sizeof header, &frame.Fd))
        return ReceiveResult::Closed;
    std::optional<FrameHeader> decoded = DecodeFrameHeader(std::span<const uint8_t, FrameHeaderSize>(header));
    if (!decoded)
        return ReceiveResult::Malformed;
    frame.Header = *decoded;
    frame.Payload.resize(decoded->PayloadLength);
    if (!ReadFully(frame.Payload.data(), frame.Payload.size(), &frame.Fd))
        return ReceiveResult::Closed;
    return ReceiveResult::Frame;
}

void MessageSocket::SetTimeouts(int milliseconds)
{
    timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
    ::setsockopt(fd_.Get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

UniqueFd ListenAt(const std::string& path, std::string& error)
{
    sockaddr_un address;
    if (!FillAddress(path, address)) {
        error = "the socket path is empty or too long: " + path;
        return {};
    }
    if (UniqueFd live = ConnectTo(path)) {
        error = "a driver service already answers at " + path;
        return {};
    }
    ::unlink(path.c_str());
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        error = std::string("socket: ") + std::strerror(errno);
        return {};
    }
    // The socket is created closed to everyone else; the chmod states it again
    // for file systems that ignore the mask.
    const mode_t previous = ::umask(0177);
    const int bound = ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::umask(previous);
    if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd.Get(), 64) != 0) {
        error = path + ": " + std::strerror(errno);
        return {};
    }
    return fd;
}

UniqueFd ConnectTo(const std::string& path)
{
    sockaddr_un address;
    if (!FillAddress(path, address))
        return {};
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd || ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return {};
    return fd;
}

bool PeerIsSameUser(int fd)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof peer &&
           peer.uid == ::geteuid();
}

} // namespace Platform::DriverService
