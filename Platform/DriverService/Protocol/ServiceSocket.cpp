#include "Platform/DriverService/Protocol/ServiceSocket.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "Platform/DriverService/Protocol/FrameMemory.h"

namespace Platform::DriverService {

void UniqueFd::Reset(int fd)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

namespace {

bool FillAddress(const std::string& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

constexpr int64_t NoDeadline = -1;

int64_t NowMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The cut of waits (CutWaits): its length (-1: none) and when it was made.
// Waits that follow it watch `CutSignal` while there is none, and are woken
// by it when one is made.
std::atomic<int> cutMs{-1};
std::atomic<int64_t> cutAtMs{0};

int CutSignal()
{
    static const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd;
}

// Waits for `events` until the deadline, or the end the cut sets when it is
// followed; false when that passed first or the socket failed.
bool WaitUntil(int fd, short events, int64_t deadline, bool followsCut)
{
    for (;;) {
        int64_t end = deadline;
        const int cut = followsCut ? cutMs.load() : -1;
        if (cut >= 0) {
            const int64_t cutEnd = cutAtMs.load() + cut;
            end = end == NoDeadline ? cutEnd : std::min(end, cutEnd);
        }
        int timeout = -1;
        if (end != NoDeadline) {
            const int64_t left = end - NowMs();
            timeout = left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, INT32_MAX));
        }
        pollfd waiting[2] = {{fd, events, 0}, {-1, POLLIN, 0}};
        const bool watchCut = followsCut && cut < 0 && CutSignal() >= 0;
        if (watchCut)
            waiting[1].fd = CutSignal();
        const int ready = ::poll(waiting, watchCut ? 2 : 1, timeout);
        if (ready < 0 && errno == EINTR)
            continue;
        // The cut came: the wait looks again with it.
        if (ready > 0 && waiting[0].revents == 0)
            continue;
        return ready > 0;
    }
}

} // namespace

void CutWaits(int milliseconds)
{
    if (milliseconds < 0) {
        // Taken back first, so that no wait watches a signal that stays up.
        if (CutSignal() >= 0) {
            uint64_t count;
            [[maybe_unused]] const ssize_t read = ::read(CutSignal(), &count, sizeof count);
        }
        cutMs = -1;
        return;
    }
    cutAtMs = NowMs();
    cutMs = milliseconds;
    if (CutSignal() >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(CutSignal(), &one, sizeof one);
    }
}

bool WaitsAreCut() { return cutMs.load() >= 0; }

int64_t MessageSocket::FrameDeadline() const
{
    return frameLimitMs_ < 0 ? NoDeadline : NowMs() + frameLimitMs_;
}

bool MessageSocket::Await(short events, int64_t deadline) const
{
    return WaitUntil(fd_.Get(), events, deadline, followsCut_);
}

bool MessageSocket::Send(std::span<const uint8_t> frame, int passFd)
{
    // One deadline for the whole frame: a peer that takes a byte now and then
    // cannot hold the sender for longer than one frame's time.
    const int64_t deadline = FrameDeadline();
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
        const ssize_t written = ::sendmsg(fd_.Get(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && Await(POLLOUT, deadline))
                continue;
            return false;
        }
        sent += static_cast<size_t>(written);
    }
    return true;
}

// One read of what has arrived, up to `length` bytes, waiting for it until
// the deadline.
ReceiveResult MessageSocket::ReadSome(uint8_t* into, size_t length, size_t& got, ReceivedFrame& frame,
                                      int64_t deadline)
{
    // Room for as many descriptors as one message can carry: a message whose
    // descriptors were cut short (MSG_CTRUNC) is then one whose descriptors
    // this process had no room for.
    constexpr size_t MostDescriptors = 253;
    for (;;) {
        iovec part{into, length};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * MostDescriptors)];
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t read = ::recvmsg(fd_.Get(), &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!Await(POLLIN, deadline))
                return ReceiveResult::Stalled;
            continue;
        }
        if (read <= 0)
            return ReceiveResult::Closed;
        if ((message.msg_flags & MSG_CTRUNC) != 0)
            frame.DescriptorDropped = true;
        // Descriptors are taken whatever else happens, so none leaks into this
        // process; only the first one that comes with a frame is kept.
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
                continue;
            const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
                if (!frame.Fd)
                    frame.Fd.Reset(fd);
                else
                    ::close(fd);
            }
        }
        got = static_cast<size_t>(read);
        return ReceiveResult::Frame;
    }
}

ReceiveResult MessageSocket::ReadFully(uint8_t* into, size_t length, ReceivedFrame& frame, int64_t deadline)
{
    for (size_t got = 0; got < length;) {
        size_t read = 0;
        if (ReceiveResult result = ReadSome(into + got, length - got, read, frame, deadline);
            result != ReceiveResult::Frame)
            return result;
        got += read;
    }
    return ReceiveResult::Frame;
}

ReceiveResult MessageSocket::DropRest(size_t left, ReceivedFrame& frame, int64_t deadline)
{
    uint8_t scrap[4096];
    while (left > 0) {
        size_t read = 0;
        if (ReceiveResult result = ReadSome(scrap, std::min(left, sizeof scrap), read, frame, deadline);
            result != ReceiveResult::Frame)
            return result;
        left -= read;
    }
    return ReceiveResult::NoMemory;
}

ReceiveResult MessageSocket::Receive(ReceivedFrame& frame, int timeoutMs, FrameGate* gate)
{
    frame.Fd.Reset();
    frame.Payload.clear();
    frame.DescriptorDropped = false;
    if (!Await(POLLIN, timeoutMs < 0 ? NoDeadline : NowMs() + timeoutMs))
        return ReceiveResult::TimedOut;
    const int64_t deadline = FrameDeadline();
    uint8_t header[FrameHeaderSize];
    if (ReceiveResult result = ReadFully(header, sizeof header, frame, deadline); result != ReceiveResult::Frame)
        return result;
    std::optional<FrameHeader> decoded = DecodeFrameHeader(std::span<const uint8_t, FrameHeaderSize>(header));
    if (!decoded)
        return ReceiveResult::Malformed;
    frame.Header = *decoded;
    if (gate != nullptr && !gate->Admit(*decoded))
        return DropRest(decoded->PayloadLength, frame, deadline);
    // The buffer grows with what arrives, at most doubling what it holds: a
    // header that announces a large payload and sends none costs nothing.
    // Past the first step the growth is taken from the frame memory, if any,
    // and given back once the frame is whole or given up.
    constexpr size_t FirstStep = 4096;
    const size_t length = decoded->PayloadLength;
    if (frameMemory_ != nullptr)
        std::vector<uint8_t>().swap(frame.Payload); // what the buffer holds is what was taken
    size_t taken = 0; // what the buffer holds past the first step
    const auto giveBack = [&] {
        if (frameMemory_ != nullptr)
            frameMemory_->Give(frameProgram_, taken);
    };
    size_t got = 0;
    while (got < length) {
        const size_t step = std::min(length - got, std::max(FirstStep, got));
        if (const size_t wanted = got + step; wanted > frame.Payload.capacity()) {
            const size_t beyond = wanted > FirstStep ? wanted - FirstStep : 0;
            if (frameMemory_ != nullptr && beyond > taken) {
                if (!frameMemory_->Take(frameProgram_, beyond - taken, fd_.Get(), deadline)) {
                    // The socket shut down meanwhile, or the frame cannot
                    // arrive whole in time (nor ever, past the bound).
                    giveBack();
                    frame.Payload.clear();
                    pollfd state{fd_.Get(), 0, 0};
                    return ::poll(&state, 1, 0) > 0 && (state.revents & POLLHUP) != 0 ? ReceiveResult::Closed
                                                                                       : ReceiveResult::Stalled;
                }
                taken = beyond;
            }
            try {
                frame.Payload.reserve(wanted);
            } catch (const std::bad_alloc&) {
                giveBack();
                std::vector<uint8_t>().swap(frame.Payload);
                return DropRest(length - got, frame, deadline);
            }
        }
        frame.Payload.resize(got + step);
        size_t read = 0;
        if (ReceiveResult result = ReadSome(frame.Payload.data() + got, step, read, frame, deadline);
            result != ReceiveResult::Frame) {
            giveBack();
            frame.Payload.clear();
            return result;
        }
        got += read;
        frame.Payload.resize(got);
    }
    giveBack();
    return ReceiveResult::Frame;
}

ListeningSocket& ListeningSocket::operator=(ListeningSocket&& other) noexcept
{
    if (this != &other) {
        Close();
        fd_ = std::move(other.fd_);
        lock_ = std::move(other.lock_);
        path_ = std::move(other.path_);
        device_ = other.device_;
        inode_ = other.inode_;
        other.path_.clear();
    }
    return *this;
}

void ListeningSocket::Close()
{
    // The path may have been taken over by hand meanwhile (removed and bound
    // again by someone else): only the socket bound here is removed.
    struct stat standing{};
    if (fd_ && !path_.empty() && ::lstat(path_.c_str(), &standing) == 0 && standing.st_dev == device_ &&
        standing.st_ino == inode_)
        ::unlink(path_.c_str());
    fd_.Reset();
    // The lock goes last, so that the next service finds the path free.
    lock_.Reset();
    path_.clear();
}

size_t MostSocketPathBytes() { return sizeof(sockaddr_un::sun_path) - 1; }

std::string SocketPathProblem(const std::string& path)
{
    if (path.empty())
        return "the socket path is empty";
    if (path.size() > MostSocketPathBytes())
        return "the socket path " + path + " is " + std::to_string(path.size()) + " bytes, longer than the " +
               std::to_string(MostSocketPathBytes()) + " a socket's address holds";
    return {};
}

ListeningSocket ListenAt(const std::string& path, std::string& error)
{
    if (std::string problem = SocketPathProblem(path); !problem.empty()) {
        error = std::move(problem);
        return {};
    }
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);

    // Services started at the same moment agree through the lock: the one
    // that holds it owns the path for as long as it runs.
    ListeningSocket listening;
    listening.lock_.Reset(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!listening.lock_) {
        error = path + ".lock: " + std::strerror(errno);
        return {};
    }
    if (::flock(listening.lock_.Get(), LOCK_EX | LOCK_NB) != 0) {
        error = "a driver service already runs at " + path;
        return {};
    }
    struct stat standing{};
    if (::lstat(path.c_str(), &standing) == 0) {
        if (!S_ISSOCK(standing.st_mode)) {
            error = path + " exists and is not a socket; it is left as it is";
            return {};
        }
        // A service of another kind that does not take the lock may still answer.
        if (UniqueFd live = ConnectTo(path, 1000)) {
            error = "a driver service already answers at " + path;
            return {};
        }
    }

    // The socket is bound in a folder of its own that only this user may
    // enter, given its mode there, and moved into place whole: nobody can
    // reach it before it is closed to them, and the umask is never changed.
    // Its name is the shortest mkdtemp makes where the usual one would not fit an address.
    std::string scratch = folder + "/.zq5100-XXXXXX";
    if (scratch.size() + 2 > MostSocketPathBytes())
        scratch = folder + "/.XXXXXX";
    if (::mkdtemp(scratch.data()) == nullptr) {
        error = folder + ": " + std::strerror(errno);
        return {};
    }
    const std::string bound = scratch + "/s";
    // That folder's path may still be longer than the socket's own: where it
    // does not fit an address, the socket is bound through the folder's
    // descriptor (the kernel's name for it, /proc/self/fd/N, is short whatever
    // the path), which needs /proc.
    UniqueFd scratchFolder;
    sockaddr_un boundAddress;
    bool ready = FillAddress(bound, boundAddress);
    bool throughProc = false;
    if (!ready) {
        scratchFolder.Reset(::open(scratch.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        ready = scratchFolder && FillAddress("/proc/self/fd/" + std::to_string(scratchFolder.Get()) + "/s", boundAddress);
        throughProc = ready;
        if (scratchFolder && !ready)
            errno = ENAMETOOLONG;
    }
    UniqueFd fd;
    if (ready) {
        fd.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        struct stat mine{};
        ready = fd && ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&boundAddress), sizeof boundAddress) == 0 &&
                ::chmod(bound.c_str(), 0600) == 0 && ::listen(fd.Get(), 16) == 0 &&
                ::lstat(bound.c_str(), &mine) == 0 && ::rename(bound.c_str(), path.c_str()) == 0;
        listening.device_ = mine.st_dev;
        listening.inode_ = mine.st_ino;
    }
    const int failure = errno;
    ::unlink(bound.c_str());
    ::rmdir(scratch.c_str());
    if (!ready) {
        struct stat procFolder{};
        if (throughProc && failure == ENOENT && ::lstat(("/proc/self/fd/" + std::to_string(scratchFolder.Get())).c_str(), &procFolder) != 0)
            error = path + ": a socket whose name is this short (" + std::to_string(path.size() - slash - 1) +
                    " bytes) in a folder of this length is made through /proc/self/fd, which this process cannot see "
                    "(/proc is not mounted or is hidden): give the socket a name of at least " +
                    std::to_string(bound.size() - slash - 1) +
                    " bytes, or a shorter folder";
        else
            error = path + ": " + std::strerror(failure);
        return {};
    }
    listening.fd_ = std::move(fd);
    listening.path_ = path;
    return listening;
}

UniqueFd ConnectTo(const std::string& path, int timeoutMs)
{
    sockaddr_un address;
    if (!FillAddress(path, address)) {
        errno = path.empty() ? ENOENT : ENAMETOOLONG;
        return {};
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return {};
    // A Unix socket's connect waits only while the service's queue of new
    // connections is full, and for no longer than the send timeout.
    if (timeoutMs >= 0) {
        timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        ::setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
    for (;;) {
        if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return fd;
        if (errno != EINTR) {
            // The caller tells a full queue (EAGAIN) from no service by errno.
            const int failure = errno;
            fd.Reset();
            errno = failure;
            return {};
        }
    }
}

bool PeerIsSameUser(int fd)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof peer &&
           peer.uid == ::geteuid();
}

pid_t PeerProcess(int fd)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof peer ? peer.pid : 0;
}

} // namespace Platform::DriverService
